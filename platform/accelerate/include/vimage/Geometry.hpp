#pragma once
// Rotations of 4-channel 8-bit images (any channel order: all four are alike).

#include "vimage/Types.hpp"

namespace vimage {

/// Quarter turns: `rotationConstant` 0-3 turns the image that many quarters counter-clockwise;
/// other values give kvImageInvalidParameter. The destination is the turned size exactly
/// (width and height swapped for 1 and 3), else kvImageBufferSizeMismatch; it may not overlap
/// the source. Every destination pixel comes from the source, so `backgroundColor` (which may be
/// null) is never used.
vImage_Error vImageRotate90_ARGB8888(const vImage_Buffer* source, const vImage_Buffer* destination,
                                     uint8_t rotationConstant, const Pixel_8888 backgroundColor,
                                     vImage_Flags flags) noexcept;

/// Rotation by `angleInRadians` counter-clockwise about the centres of both images (the
/// destination may have any size). Samples are bilinear, bicubic with
/// kvImageHighQualityResampling; exactly one of kvImageEdgeExtend and kvImageBackgroundColorFill
/// says what lies outside the source (else kvImageInvalidEdgeStyle). `temporaryBuffer` is not
/// used and may be null.
vImage_Error vImageRotate_ARGB8888(const vImage_Buffer* source, const vImage_Buffer* destination,
                                   void* temporaryBuffer, float angleInRadians, const Pixel_8888 backgroundColor,
                                   vImage_Flags flags) noexcept;

}  // namespace vimage
