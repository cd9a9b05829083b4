// Rows of half-float layouts: the halves of a chunk of pixels are converted
// in bulk (F16C when the processor has it, else the scalar conversion, which
// gives the same bits), and the chunk then runs the float layout's kernel.

#include "RowKernels.hpp"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace pixfmt::detail {

namespace {

// Reads and writes half-float rows by staging them, a chunk at a time, in a stack buffer of
// ordinary floats. Reading widens the halves and then runs the float kernel; writing runs the
// kernel first and narrows its result. Both use a plan in host byte order, because swapping is
// done where the halves are converted. The chunk size bounds the buffers: 256 pixels of up to four
// channels are 1024 values.
constexpr size_t kHalfChunkPixels = 256;

inline uint16_t halfRowsLoad(const uint8_t* at, bool swap) noexcept {
    uint16_t value;
    // Copied bytewise because the row may be unaligned. With swap, a loaded 0x003C becomes 0x3C00,
    // the half for 1.0.
    std::memcpy(&value, at, 2);
    return swap ? static_cast<uint16_t>((value >> 8) | (value << 8)) : value;
}

// Call only after halfRowsHaveF16c returned true, since the instructions fault on processors
// without them. Eight values go at a time and the scalar loop takes the remainder, so 20 values
// are 16 and 4.
__attribute__((target("avx,f16c"))) void halfRowsToFloatF16c(const uint16_t* in, float* out, size_t n) noexcept {
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
    for (; i < n; ++i) out[i] = halfToFloat(in[i]);
}

// Has the same processor requirement. The rounding mode is fixed in the instruction, so the
// thread's floating-point rounding setting does not alter the result.
__attribute__((target("avx,f16c"))) void halfRowsFromFloatF16c(const float* in, uint16_t* out, size_t n) noexcept {
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    for (; i < n; ++i) out[i] = floatToHalf(in[i]);
}

bool halfRowsHaveF16c() noexcept {
    static const bool available = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        const bool osxsave = c & (1u << 27), avx = c & (1u << 28), f16c = c & (1u << 29);
        if (!osxsave || !avx || !f16c) return false;
        unsigned low = 0, high = 0;
        // xgetbv may run only once the OSXSAVE bit has been seen. Bits 1 and 2 of its result stand
        // for the SSE and AVX register state, and both must be on.
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        return (low & 6u) == 6u;  // the system saves the vector registers
    }();
    return available;
}

/// The plan of the same layout with float components in host order.
RowPlan halfRowsFloatPlan(const RowPlan& plan) noexcept {
    // Channel order and alpha mode carry over; only the storage side changes.
    RowPlan floats = plan;
    floats.storage = 3;
    floats.swapBytes = false;
    // Four channels are RGB with alpha or pad, or CMYK; three are RGB.
    floats.kernel = plan.channels == 4 ? kKernelQuadF : plan.channels == 3 ? kKernelTripleF : kKernelPerPixel;
    return floats;
}

}  // namespace

void halvesToFloats(const uint8_t* source, float* destination, size_t values, bool swap) noexcept {
    // Swapped input takes the scalar loop below, which reorders the bytes of each value as it
    // loads it.
    if (!swap && halfRowsHaveF16c()) {
        uint16_t halves[4 * kHalfChunkPixels];
        // A count of 2500 values is handled as 1024, 1024 and 452.
        for (size_t done = 0; done < values;) {
            const size_t n = std::min(values - done, std::size(halves));
            std::memcpy(halves, source + 2 * done, 2 * n);
            halfRowsToFloatF16c(halves, destination + done, n);
            done += n;
        }
        return;
    }
    for (size_t i = 0; i < values; ++i) destination[i] = halfToFloat(halfRowsLoad(source + 2 * i, swap));
}

void floatsToHalves(const float* source, uint8_t* destination, size_t values, bool swap) noexcept {
    uint16_t halves[4 * kHalfChunkPixels];
    for (size_t done = 0; done < values;) {
        const size_t n = std::min(values - done, std::size(halves));
        if (halfRowsHaveF16c()) {
            halfRowsFromFloatF16c(source + done, halves, n);
        } else {
            for (size_t i = 0; i < n; ++i) halves[i] = floatToHalf(source[done + i]);
        }
        // Swapped only after conversion, while the halves are still in the local buffer; the copy
        // below then copes with an unaligned destination.
        if (swap)
            for (size_t i = 0; i < n; ++i) halves[i] = static_cast<uint16_t>((halves[i] >> 8) | (halves[i] << 8));
        std::memcpy(destination + 2 * done, halves, 2 * n);
        done += n;
    }
}

void readHalfRows(const RowPlan& plan, const void* source, float* destination, size_t count) noexcept {
    const RowPlan floats = halfRowsFloatPlan(plan);
    const auto* s = static_cast<const uint8_t*>(source);
    float stored[4 * kHalfChunkPixels];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, kHalfChunkPixels);
        // Source offsets depend on the channel count, while the destination has four floats a
        // pixel: with three channels, pixel 256 starts at source byte 1536 and at float 1024 of
        // the destination.
        halvesToFloats(s + 2 * plan.channels * done, stored, n * plan.channels, plan.swapBytes);
        if (floats.kernel != kKernelPerPixel)
            readHighway(floats, stored, destination + 4 * done, n);
        else
            readPerPixel(floats, stored, destination + 4 * done, n);
        done += n;
    }
}

void writeHalfRows(const RowPlan& plan, const float* source, void* destination, size_t count) noexcept {
    const RowPlan floats = halfRowsFloatPlan(plan);
    auto* d = static_cast<uint8_t*>(destination);
    float stored[4 * kHalfChunkPixels];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, kHalfChunkPixels);
        // Mirrors readHalfRows with the steps reversed: the kernel packs four-float pixels into
        // the layout's own channels, and only those n * channels values are narrowed.
        if (floats.kernel != kKernelPerPixel)
            writeHighway(floats, source + 4 * done, stored, n);
        else
            writePerPixel(floats, source + 4 * done, stored, n);
        floatsToHalves(stored, d + 2 * plan.channels * done, n * plan.channels, plan.swapBytes);
        done += n;
    }
}

}  // namespace pixfmt::detail
