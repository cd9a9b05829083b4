#pragma once
// Histogram equalisation of 4-channel images: each channel (alpha included,
// all four alike) is remapped through its own cumulative histogram so that
// its values spread over the whole range. A channel of one value keeps it.
// Source and destination have the same size; they may be the same buffer.

#include "vimage/Types.hpp"

namespace vimage {

using Pixel_F = float;

/// 8-bit channels: v becomes round(255 × (cdf(v) − cdf(min)) ÷ (n − cdf(min))),
/// with cdf the cumulative count and n the pixel count.
vImage_Error vImageEqualization_ARGB8888(const vImage_Buffer* source, const vImage_Buffer* destination,
                                         vImage_Flags flags) noexcept;

/// Float channels over `histogramEntries` bins spanning [minValue, maxValue]
/// (values outside are clamped into the end bins); each value becomes the
/// lower edge of its bin's equalised position in that range. `tempBuffer` is
/// the caller's scratch (it may be null: nothing is kept in it).
vImage_Error vImageEqualization_ARGBFFFF(const vImage_Buffer* source, const vImage_Buffer* destination, void* tempBuffer,
                                         unsigned int histogramEntries, Pixel_F minValue, Pixel_F maxValue,
                                         vImage_Flags flags) noexcept;

}  // namespace vimage
