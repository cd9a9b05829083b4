#pragma once
// What the processor offers beyond the x86-64 baseline, for the kernels that
// choose their vector code at run time; false on other processors. The
// AVX-512 check includes the system's saving of the 512-bit registers.

namespace repair_detail {

inline bool processorHasAvx2() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

/// AVX-512 F and BW (byte and word lanes) beside AVX2.
inline bool processorHasAvx512bw() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
    return false;
#endif
}

inline bool processorHasPopcnt() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

} // namespace repair_detail
