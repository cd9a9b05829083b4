#pragma once
// Graphics image helpers between the engine and the platform's image
// libraries: decoding JPEG bytes, copying an image's bytes into a buffer,
// removing the alpha channel, reading the skipped fourth byte of an RGB image
// as alpha, scaling, stamping a text label onto an image, and converting
// 16-bit pixel data between two colour profiles in place.
// Buffers are rows of pixels, memory row 0 the top row; row bytes count from
// the start of one row to the next.
// Ownership: functions named create/copy/new (and the ones documented so)
// hand the caller a reference (a Ref); image arguments are borrowed unless a
// function says it takes the caller's reference.
// Threads: every function may be called from any thread. A strip-alpha
// provider is read sequentially by one reader.

#include "ostrite/core/formats/DGImageData.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Geometry.hpp"
#include "cg/Image.hpp"
#include "cs/Profile.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace iio {
class ImageSource;
}

/// An image decoding the JPEG bytes (not copied: they must outlive the image),
/// with no decode array, interpolation on and `intent`; null for null bytes, a
/// zero length or bytes that do not decode.
fnd::Ref<cg::Image> CGImageWithJPEGData(const void* bytes, size_t length, cg::ColorRenderingIntent intent);

/// Copies the image's rows into `destination`, rows of `rowBytes` bytes: one
/// block when the image's row bytes equal `rowBytes`, else min(rowBytes, image
/// row bytes) bytes per row (skipping the rest of longer image rows). Answers
/// the bytes stored: the count delivered for one block, height x rowBytes when
/// every row was read, 0 when a row could not be read, for a null image, a
/// null destination or an image whose bytes cannot be read. `destination` must
/// hold height x rowBytes bytes.
size_t DGCopyCGImageToBuffer(const cg::Image* image, void* destination, size_t rowBytes);

/// A new image of the same size without alpha, read on demand from `image`
/// through a sequential provider: RGB16 for sources of 16 bits per component,
/// else RGB8, rows padded to multiples of 64 bytes. Null for a null image, one
/// without a provider, and sources whose layout has no engine format or is not
/// in host order.
fnd::Ref<cg::Image> DGStripAlphaFromCGImage(const cg::Image* image);

/// The strip-alpha provider's state (its information pointer), owned by the
/// provider: the source image, an access session on its bytes, a scratch
/// buffer for source rows and the source and output row layouts.
struct DGImageStripAlphaState;
/// Sequential provider callbacks over a DGImageStripAlphaState*.
extern const cg::DataProviderSequentialCallbacks DGImageStripAlphaCallbacks;
/// Delivers whole output rows: for `count` bytes, count / output row bytes rows
/// are read from the source and converted; the bytes past those rows (row
/// padding, a partial last row) are zero-filled. Answers `count`, or 0 for a
/// null state, destination or count, no whole row, a failed allocation or no
/// converter.
size_t DGImageStripAlphaGetBytesCallback(void* state, void* destination, size_t count);
/// Skipping is not supported: 0.
int64_t DGImageStripAlphaSkipForwardCallback(void* state, int64_t count);
/// Rewinds the access session (nothing for a null state or session).
void DGImageStripAlphaRewindCallback(void* state);
/// Frees the scratch buffer, the session, the image reference and the state.
void DGImageStripAlphaReleaseInfoCallback(void* state);

/// Reads the skipped fourth byte of a 32-bit RGB image as alpha: for an image
/// with none-skip-last (5) or none-skip-first (6) alpha info, a new image over
/// the same provider with premultiplied-last (1) or premultiplied-first (2) in
/// their place (the other bitmap-info bits and every other property kept).
/// The caller's reference passes to the function and the result carries it:
/// the image is answered unchanged when null, not 32 bits per pixel, of other
/// alpha info, when the new image cannot be made, or when `force` is false and
/// `source` (needed then) is not a "public.jpeg" source.
fnd::Ref<cg::Image> DGEnableRGB8AlphaChannel(fnd::Ref<cg::Image> image, const iio::ImageSource* source, bool force);

/// A new image of `width` x `height` pixels drawn from `image` with high
/// interpolation: RGBA16 for 16-bit sources, else ARGB8; rows of bits per pixel
/// / 8 x width bytes rounded up to a multiple of 16; one-channel sources are
/// drawn in generic RGB, others in their own space. Null for a null image, a
/// zero size, a buffer that cannot be allocated or a layout that cannot be drawn.
fnd::Ref<cg::Image> DGCGImageScale(const cg::Image* image, size_t width, size_t height);
/// Frees the pixels of a scaled image: the release callback of its provider.
void DGCGImageScaleFreeImageMemory(void* info, const void* data, size_t size);

/// Measures a label's text as the label stamp lays it out: the width and
/// height of `message` in the white system font of size 12, in points.
using DGLabelTextMeasurer = std::function<cg::Size(const fnd::String& message)>;
/// Installs the measurer of the label stamp's text; an empty function puts
/// back the default, the graphics library's text (the widest line's advance
/// and a line height per line of the system font at 12 points).
void DGSetLabelTextMeasurer(DGLabelTextMeasurer measurer);

/// An image showing `image` with a black band at alpha 0.5 along its bottom
/// eighth and `message` in white, outlined in black, inside it; a copy,
/// independent of the source's bytes. When no drawing context can be made,
/// `image` itself is answered. The references are the Refs' own: `release`
/// (whether the caller gives up its reference) is carried by passing the Ref
/// by move, and the flag changes nothing else.
fnd::Ref<cg::Image> replaceCGImageAddingMessage(fnd::Ref<cg::Image> image, const fnd::String& message, bool release);

/// Converts 48-bit RGB or 64-bit RGBA pixels of 16-bit little-endian samples
/// in place from `source` to `destination`, with a ColorSync rendering intent
/// (-1 the profile's own, 0-3) and optional black point compensation. False,
/// with the buffer untouched, for another intent or depth, missing profiles
/// or a colour world that cannot be built.
bool DGConvert16BitImageData(const cs::Profile* source, const cs::Profile* destination, void* buffer, size_t width,
    size_t height, size_t rowBytes, size_t bitsPerPixel, int intent, bool blackPointCompensation);
