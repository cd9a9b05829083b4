#pragma once
// Row kernels behind RowConverter: the per-pixel path that handles every
// layout, and the vectorised kernels for the common layouts in two forms
// (Highway with run-time target dispatch, and plain GCC vector types).
// Every form computes the same per-pixel maths, operation for operation, so
// their results agree bit for bit.
// Threads: pure functions.

#include "pixfmt/PixelFormat.hpp"

#include <cstddef>
#include <cstdint>

namespace pixfmt::detail {

/// Vectorised kernels (RowPlan::kernel).
enum RowKernel : uint8_t {
    kKernelPerPixel = 0,
    kKernelQuad8,     ///< four 8-bit channels: RGB with alpha or pad, CMYK
    kKernelTriple8,   ///< RGB, 8-bit
    kKernelSingle8,   ///< gray, 8-bit
    kKernelQuad16,    ///< four 16-bit channels
    kKernelTriple16,  ///< RGB, 16-bit
    kKernelSingle16,  ///< gray, 16-bit
    kKernelQuadF,     ///< four floats in host order
    kKernelTripleF,   ///< RGB floats in host order
    kKernelCount
};

/// Alpha modes (RowPlan::alphaMode).
enum RowAlphaMode : uint8_t { kRowAlphaNone = 0, kRowAlphaPremultiplied = 1, kRowAlphaStraight = 2, kRowAlphaSkip = 3 };

/// The plan of a layout that describe() accepted.
RowPlan makeRowPlan(const Layout& layout) noexcept;

/// The per-pixel path (px4 vector types); handles every plan.
void readPerPixel(const RowPlan& plan, const void* source, float* destination, size_t count) noexcept;
void writePerPixel(const RowPlan& plan, const float* source, void* destination, size_t count) noexcept;

/// Highway kernels, dispatched to the best target of the running machine. plan.kernel != 0.
void readHighway(const RowPlan& plan, const void* source, float* destination, size_t count) noexcept;
void writeHighway(const RowPlan& plan, const float* source, void* destination, size_t count) noexcept;

/// The same kernels in plain GCC vector types (baseline instruction set). plan.kernel != 0.
void readVector(const RowPlan& plan, const void* source, float* destination, size_t count) noexcept;
void writeVector(const RowPlan& plan, const float* source, void* destination, size_t count) noexcept;

/// Rows of half-float layouts (plan.storage == 2): bulk conversion, then the float kernels.
void readHalfRows(const RowPlan& plan, const void* source, float* destination, size_t count) noexcept;
void writeHalfRows(const RowPlan& plan, const float* source, void* destination, size_t count) noexcept;

/// Bulk half <-> float conversions of `values` components (F16C where available); bit for bit
/// the scalar conversions below. `swap` reverses the bytes of each stored half.
void halvesToFloats(const uint8_t* source, float* destination, size_t values, bool swap) noexcept;
void floatsToHalves(const float* source, uint8_t* destination, size_t values, bool swap) noexcept;

/// IEEE half conversions; float to half rounds to nearest even, NaNs become quiet with their
/// payload's top bits kept (as the F16C instructions do).
float halfToFloat(uint16_t half) noexcept;
uint16_t floatToHalf(float value) noexcept;

}  // namespace pixfmt::detail
