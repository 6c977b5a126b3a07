#include "platform/memory_limit.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace portcheck {
namespace {

// A number read from the first word of a cgroup file; nullopt for "max", a missing file or
// anything else that is no number.
std::optional<std::size_t> readNumber(const std::string& path) {
    std::ifstream file(path);
    std::string word;
    if (!(file >> word) || word.empty() ||
        word.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<std::size_t>(std::strtoull(word.c_str(), nullptr, 10));
}

struct Hierarchy {
    std::string directory;  // where the process's cgroup is in the file system
    std::string top;        // the mount point: the walk up ends there
};

// Where the memory controller's hierarchy is mounted, v1 or v2 (/proc/self/mountinfo: the
// mount's root, its mount point, and after " - " the file system type and its options).
std::optional<Hierarchy> memoryHierarchy(bool v2, const std::string& cgroupPath) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream before(line.substr(0, dash));
        std::istringstream after(line.substr(dash + 3));
        std::string id, parent, device, root, point, type, source, options;
        before >> id >> parent >> device >> root >> point;
        after >> type >> source >> options;
        const bool fits =
            v2 ? type == "cgroup2"
               : type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos;
        if (!fits) continue;
        // Inside a cgroup namespace the mount's root is the path's start.
        std::string relative = cgroupPath;
        if (root != "/" && relative.rfind(root, 0) == 0) relative = relative.substr(root.size());
        if (relative == "/") relative.clear();
        return Hierarchy{point + relative, point};
    }
    return std::nullopt;
}

// The least room left over the cgroup and each of its parents up to the mount point.
std::optional<std::size_t> roomAlongThePath(const Hierarchy& hierarchy, const char* limitFile,
                                            const char* usageFile) {
    std::optional<std::size_t> least;
    std::string directory = hierarchy.directory;
    for (;;) {
        const std::optional<std::size_t> limit = readNumber(directory + "/" + limitFile);
        // cgroup v1 writes "no limit" as the largest page-aligned number a long holds.
        if (limit && *limit < (std::size_t{1} << 62)) {
            const std::size_t used = readNumber(directory + "/" + usageFile).value_or(0);
            const std::size_t room = *limit > used ? *limit - used : 0;
            least = least ? std::min(*least, room) : room;
        }
        if (directory.size() <= hierarchy.top.size()) break;
        directory = directory.substr(0, directory.rfind('/'));
    }
    return least;
}

}  // namespace

// What one probe charges to its memory cgroup while it waits for a handshake: the pages of its
// stack that it touches, and in the kernel its task, kernel stack and socket: about 36 KiB,
// three quarters of it in the kernel, measured over 10,000 dropped ports and taken with room
// (docs/measurements.md).
std::size_t probeMemoryBytes() {
    return std::size_t{48} << 10;
}

std::optional<std::size_t> memoryLeftBytes() {
    // /proc/self/cgroup: "0::PATH" for v2, "N:memory:PATH" (or with other controllers
    // beside memory) for v1.
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    std::optional<std::size_t> least;
    while (std::getline(groups, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        std::optional<std::size_t> room;
        if (controllers.empty()) {
            if (const auto hierarchy = memoryHierarchy(true, path))
                room = roomAlongThePath(*hierarchy, "memory.max", "memory.current");
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            if (const auto hierarchy = memoryHierarchy(false, path))
                room =
                    roomAlongThePath(*hierarchy, "memory.limit_in_bytes", "memory.usage_in_bytes");
        }
        if (room) least = least ? std::min(*least, *room) : *room;
    }
    return least;
}

}  // namespace portcheck
