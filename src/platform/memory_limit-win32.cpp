#include "platform/memory_limit.h"

#include <algorithm>
#include <cstdint>

#include "platform/win32.h"

namespace portcheck {

// What one probe commits: the committed part of its stack and the thread's environment block,
// and the socket. Not measured under a job limit; taken large (docs/measurements.md).
std::size_t probeMemoryBytes() {
    return std::size_t{64} << 10;
}

std::optional<std::size_t> memoryLeftBytes() {
    // The job the process is in, if any: its limits on the process's and the whole job's
    // committed memory. Without psapi, the process's commit now is not known here; the job's
    // peak stands in for what the job has used.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits, nullptr)) {
        return std::nullopt;  // in no job
    }
    std::optional<std::size_t> least;
    const DWORD flags = limits.BasicLimitInformation.LimitFlags;
    if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) {
        const SIZE_T used = limits.PeakProcessMemoryUsed;
        least = limits.ProcessMemoryLimit > used ? limits.ProcessMemoryLimit - used : 0;
    }
    if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) {
        const SIZE_T used = limits.PeakJobMemoryUsed;
        const std::size_t room = limits.JobMemoryLimit > used ? limits.JobMemoryLimit - used : 0;
        least = least ? std::min(*least, room) : room;
    }
    return least;
}

}  // namespace portcheck
