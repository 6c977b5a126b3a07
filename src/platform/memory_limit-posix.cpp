#include "platform/process.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace portcheck {
namespace {

// The first word of a cgroup file as a number; nullopt for "max", a missing file or no number.
std::optional<std::size_t> readNumber(const std::string& path) {
    std::ifstream file(path);
    std::string word;
    if (!(file >> word) || word.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(std::stoull(word));
}

// The value of `key` in a memory.stat file, or 0.
std::size_t statValue(const std::string& path, const std::string& key) {
    std::ifstream file(path);
    std::string name;
    std::size_t value = 0;
    while (file >> name >> value) {
        if (name == key) return value;
    }
    return 0;
}

// The least room along the path from the process's group up to the mount point `top`.
std::optional<std::size_t> roomAlong(std::string directory, const std::string& top, bool v2) {
    const char* limitFile = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usageFile = v2 ? "/memory.current" : "/memory.usage_in_bytes";
    const char* cacheKey = v2 ? "inactive_file" : "total_inactive_file";
    std::optional<std::size_t> least;
    for (;;) {
        const std::optional<std::size_t> limit = readNumber(directory + limitFile);
        // cgroup v1 writes "no limit" as the largest page-aligned number a long holds.
        if (limit && *limit < (std::size_t{1} << 62)) {
            const std::size_t used = readNumber(directory + usageFile).value_or(0);
            const std::size_t cache = statValue(directory + "/memory.stat", cacheKey);
            const std::size_t charged = used > cache ? used - cache : 0;
            const std::size_t room = *limit > charged ? *limit - charged : 0;
            least = std::min(least.value_or(room), room);
        }
        if (directory.size() <= top.size()) return least;
        directory.erase(directory.rfind('/'));
    }
}

// Where the hierarchy of the group `path` is mounted (/proc/self/mountinfo: root and mount point
// fourth and fifth, and after " - " the file system type and its options), and the room there.
std::optional<std::size_t> roomOfGroup(const std::string& path, bool v2) {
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
        if (v2 ? type != "cgroup2"
               : type != "cgroup" || ("," + options + ",").find(",memory,") == std::string::npos) {
            continue;
        }
        // Inside a cgroup namespace the mount's root is the path's start.
        std::string relative = path;
        if (root != "/" && relative.rfind(root, 0) == 0) relative.erase(0, root.size());
        if (relative == "/") relative.clear();
        return roomAlong(point + relative, point, v2);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> memoryLeftBytes() {
    // /proc/self/cgroup: "0::PATH" for v2, "N:memory:PATH" (maybe with other controllers) for v1.
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    std::optional<std::size_t> least;
    while (std::getline(groups, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool v2 = controllers.empty();
        if (!v2 && ("," + controllers + ",").find(",memory,") == std::string::npos) continue;
        if (const auto room = roomOfGroup(line.substr(second + 1), v2)) {
            least = std::min(least.value_or(*room), *room);
        }
    }
    return least;
}

}  // namespace portcheck
