#pragma once
// What the processor offers beyond the x86-64 baseline, for the kernels that
// choose their vector code at run time.

namespace repair_detail {

inline bool processorHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

inline bool processorHasPopcnt() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt");
}

} // namespace repair_detail
