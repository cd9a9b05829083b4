#pragma once
// Conversions between 3-byte RGB and 4-byte ARGB pixels.

#include "vimage/Types.hpp"

namespace vimage {

/// RGB888 -> ARGB8888: alpha from the 8-bit plane `alphaSource` when given, else `alpha`;
/// with `premultiply`, each colour becomes round(c × a / 255). The destination may be smaller
/// than the source (its own size is converted), not larger.
vImage_Error vImageConvert_RGB888toARGB8888(const vImage_Buffer* rgbSource, const vImage_Buffer* alphaSource,
                                            Pixel_8 alpha, const vImage_Buffer* argbDestination, bool premultiply,
                                            vImage_Flags flags) noexcept;

/// ARGB8888 -> RGB888: alpha is dropped, colours are copied as stored. May run in place
/// (the same data and row bytes).
vImage_Error vImageConvert_ARGB8888toRGB888(const vImage_Buffer* argbSource, const vImage_Buffer* rgbDestination,
                                            vImage_Flags flags) noexcept;

}  // namespace vimage
