#pragma once
// Gray images of three or four planes handled as one ARGB image, as the repair
// entry points do: plane p of the gray view is channel p + k of the ARGB
// pixels, k = 1 for three planes (no alpha channel) and 0 for four.
// Ownership: every view is the caller's and borrowed for the call.
// Threads: plain helpers on the caller's thread.

#include "ostrite/repair/CGrNavigator.hpp"

#include <cstdint>
#include <cstring>

namespace repair_detail {

/// The ARGB channel of plane 0 for a gray view of the given planes.
inline uint32_t FirstArgbChannel(uint32_t planes) noexcept { return planes == 3 ? 1 : 0; }

/// Copies channel c (samples of T) of every pixel of an ARGB view into a
/// one-sample view, over the one-sample view's size.
template <typename T>
void ArgbChannelOut(const CGrNavigator& argb, uint32_t c, const CGrNavigator& plane)
{
    for (int y = 0; y < int(plane.height); ++y)
        for (int x = 0; x < int(plane.width); ++x)
            std::memcpy(plane.Pixel(x, y), argb.Pixel(x, y) + c * sizeof(T), sizeof(T));
}

/// Copies a one-sample view into channel c of an ARGB view, over its own size.
template <typename T>
void ArgbChannelIn(const CGrNavigator& plane, const CGrNavigator& argb, uint32_t c)
{
    for (int y = 0; y < int(plane.height); ++y)
        for (int x = 0; x < int(plane.width); ++x)
            std::memcpy(argb.Pixel(x, y) + c * sizeof(T), plane.Pixel(x, y), sizeof(T));
}

/// Plane p of gray into channel p + k of argb, for the planes that have one.
template <typename T>
void PlanesToArgb(const CGrNavigator& gray, const CGrNavigator& argb, uint32_t k)
{
    for (uint32_t p = 0; p < gray.planes && p + k < 4; ++p)
        ArgbChannelIn<T>(CGrNavigator(gray, p, nullptr), argb, p + k);
}

/// Channel p + k of argb back into plane p of gray.
template <typename T>
void ArgbToPlanes(const CGrNavigator& argb, const CGrNavigator& gray, uint32_t k)
{
    for (uint32_t p = 0; p < gray.planes && p + k < 4; ++p)
        ArgbChannelOut<T>(argb, p + k, CGrNavigator(gray, p, nullptr));
}

} // namespace repair_detail
