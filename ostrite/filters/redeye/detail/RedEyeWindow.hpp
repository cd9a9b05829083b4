#pragma once
// Shared pieces of the red-eye family: the check of a window record, typed
// access to its 16-bit pixels, the colour classifiers of the first
// generation and the markers, and the repairs' entries with an explicit
// memory environment (the exported functions make one for each call; tests
// hand in one that cannot allocate).
// Ownership: views borrow the caller's pixels. Threads: pure functions.

#include "ostrite/filters/redeye/redeyeImageRef.hpp"
#include "ostrite/repair/CMemEnv.hpp"

#include <cmath>
#include <cstdint>

namespace redeye::detail {

/// The float nearest 1/65535: normalises 16-bit components.
inline constexpr float kUnit = 1.0f / 65535.0f;

/// False for a record the family refuses (see redeyeImageRef.hpp).
bool isUsableWindow(const redeyeImageRef* image) noexcept;

/// The 16-bit pixels of a window: red of pixel (x, y) at red0 + y × rowStride
/// + x × pixelStride, x and y relative to the reference pixel.
struct Window16 {
    uint16_t* red0 = nullptr;
    intptr_t rowStride = 0;
    intptr_t pixelStride = 0;
    intptr_t width = 0;
    intptr_t height = 0;

    explicit Window16(const redeyeImageRef& image) noexcept;
    uint16_t* at(intptr_t x, intptr_t y) const noexcept
    {
        return red0 + y * rowStride + x * pixelStride;
    }
};

/// A pixel's colour normalised to 0..1.
struct Rgb {
    float r = 0;
    float g = 0;
    float b = 0;
};

inline Rgb readRgb(const uint16_t* red) noexcept
{
    return { float(red[0]) * kUnit, float(red[1]) * kUnit, float(red[2]) * kUnit };
}

/// Writes 65535 × each value rounded to the nearest integer, held to 0..65535.
void writeRgb(uint16_t* red, double r, double g, double b) noexcept;
inline void paint(uint16_t* red, uint16_t r, uint16_t g, uint16_t b) noexcept
{
    red[0] = r;
    red[1] = g;
    red[2] = b;
}

/// 1 when (r, g, b) lies in the red region of `mode` (-1 to 2), else 0: the
/// chromaticity (r/s, g/s) must lie above and below the mode's lines.
int pixel_is_red(int mode, float r, float g, float b) noexcept;
/// Weighted count of the non-zero neighbours of (row, column) in a byte map
/// of width × height, rows contiguous: 2 per edge neighbour, 1 per corner;
/// 0 on the first row and column and on the last two of each.
int countRedNeighbors(const uint8_t* map, int width, int height, int row, int column) noexcept;

// Classification tests (r, g, b normalised).
/// (r + g + b) / sqrt(r² + g² + b²): sqrt(3) for grey, 0 for black.
double flatness(const Rgb& c) noexcept;
bool isSkin(const Rgb& c) noexcept;
bool isReddish(const Rgb& c) noexcept;
bool isNeutral(const Rgb& c) noexcept;
bool isEyeGreen(const Rgb& c) noexcept;
bool isEyeReddish(const Rgb& c) noexcept;

// The repairs with the memory environment their work buffers come from.
void fixRedeyeNearPointIn(CMemEnv& env, const redeyeImageRef* image, DGFloat redBias,
    DGFloat greenBias, int force) noexcept;
/// False when a work buffer could not be had: the image is then unchanged.
bool kmFixRedEye2In(
    CMemEnv& env, float* image, intptr_t width, intptr_t height, DGFloat grow) noexcept;
void fixRedeyeNearPoint2In(CMemEnv& env, const redeyeImageRef* image, DGFloat grow) noexcept;
void fixRedeyeNearPoint3In(CMemEnv& env, const redeyeImageRef* image, DGFloat strength) noexcept;

} // namespace redeye::detail
