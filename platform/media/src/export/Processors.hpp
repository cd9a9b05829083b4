#pragma once
// The processors this process may run on now (its affinity set, which
// taskset and cgroups narrow), at least 1.

#include <sched.h>
#include <thread>

namespace media::detail {

inline int schedulableProcessors() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int(n) : 1;
}

} // namespace media::detail
