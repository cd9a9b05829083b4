#pragma once
// Image additions of the print-ordering library over the ImageIO and
// graphics stand-ins: images scaled to a wanted size (JPEG files decoded
// straight to it), pixel sizes of image files, and the fit of a size in a box.
// Ownership: answers are new images owned by the caller.
// Threads: safe from any thread (each call has its own decoder).

#include "fnd/Bundle.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/String.hpp"

namespace cg {
class Image;
}

/// The image size scaled to fit in the box, keeping its proportions; sides
/// rounded to the nearest integer; smaller images are scaled up.
fnd::Size ISSizeOfImageOfSizeScaledToFitInSize(fnd::Size imageSize, fnd::Size boxSize);
/// The image decoded from the JPEG file; null for an empty path or a file that
/// cannot be read.
fnd::Ref<cg::Image> ISCGImageCreateForJPEGAtPath(const fnd::String& path);

namespace ISNSImageExtensions {
/// The file's image drawn to fill `size` (pixels). JPEG paths take the JPEG
/// decoder directly; `tookJPEGPath` (when given) tells which way was taken.
/// Null when the file is not an image or the size is empty.
fnd::Ref<cg::Image> imageAtPath(const fnd::String& path, fnd::Size size, bool* tookJPEGPath = nullptr);
fnd::Ref<cg::Image> fastJPEGImageAtPath(const fnd::String& path, fnd::Size size);
/// Pixel width and height of the image file; zero when it cannot be read.
fnd::Size sizeOfImageAtPath(const fnd::String& path);
fnd::Size fastJPEGSizeOfImageAtPath(const fnd::String& path);
/// A new empty (transparent) image of the size; null for an empty size.
fnd::Ref<cg::Image> imageWithSize(fnd::Size size);
/// The image file the bundle's resources hold for the name (the name as it
/// stands, else with the usual image extensions: png, tiff, tif, jpg, jpeg,
/// gif, bmp, icns), at its own pixel size; null when there is none or the
/// file is not a valid image.
fnd::Ref<cg::Image> imageNamedInBundle(const fnd::String& name, const fnd::Bundle& bundle);
/// The image drawn to fill `size` (pixels); null for an empty size.
fnd::Ref<cg::Image> imageScaledToSize(const cg::Image& image, fnd::Size size);
/// Pixels wide and high of the image (its one representation is the screen's).
fnd::Size pixelSizeForScreen(const cg::Image& image);
} // namespace ISNSImageExtensions
