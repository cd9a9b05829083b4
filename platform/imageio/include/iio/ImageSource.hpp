#pragma once
// ImageSource: an image file read from a path, from data or from a data
// provider. Its type is found from the content (a type hint only breaks a
// tie); image 0 is the only image. Images made by the source are lazy: the
// header is read at once, the pixels are decoded row by row whenever a reader
// asks for them (an access session over the image's provider holds one row).
// Options (a dictionary keyed by the kCGImageSource… constants) are those of
// ImageIOKeys.hpp. RAW files (type "public.camera-raw-image") decode through
// LibRaw: with ShouldExtendRaw to camera-linear RGB16 (black subtracted, 1.0
// at the white level, not white-balanced, generic HDR space), else to
// rendered sRGB RGB16 with the camera's white balance; decoded RAW images are
// kept in a process-wide cache (see iio/Library.hpp) even when ShouldCache is
// false. PDF sources are recognised and refused; only image 0 exists.
// Ownership: reference counted; the source holds the file's bytes (mapped or
// copied) and every image it makes keeps them alive on its own.
// Threads: confined (one thread at a time); the images it hands out are
// immutable and may be read from any thread.

#include "cg/Image.hpp"
#include "cg/DataProvider.hpp"
#include "fnd/Data.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"
#include "iio/ImageIOKeys.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace iio {

namespace detail {
class Codec;
struct SourceBytes;
}

class ImageSource final : public fnd::Object {
    FND_CLASS(ImageSource, fnd::Object)
    /// A source over the file at `path` (a path or a "file:" URL). Null when
    /// the file cannot be opened; a file of unknown type gives a source whose
    /// status is kCGImageStatusUnknownType.
    static fnd::Ref<ImageSource> createWithURL(std::string_view path, const fnd::Value& options = {});
    /// A source over `data` (retained, not copied); null for null data.
    static fnd::Ref<ImageSource> createWithData(fnd::Ref<fnd::Data> data, const fnd::Value& options = {});
    /// A source over all bytes of `provider` (copied once); null when they cannot be read.
    static fnd::Ref<ImageSource> createWithDataProvider(fnd::Ref<cg::DataProvider> provider,
        const fnd::Value& options = {});

    /// The type identifier ("public.jpeg", …), empty for an unknown type.
    std::string type() const;
    /// kCGImageStatusComplete once the header reads; kCGImageStatusIncomplete
    /// when the file ends before its image data does (the image decodes, the
    /// missing rows filled by the decoder); an error status otherwise.
    int status() const;
    /// The status of image `index`: image 0 as status(), others unknown.
    int statusAtIndex(size_t index) const;
    /// Images in the source: 1 when the header reads (complete or not), else 0.
    size_t count() const;

    /// Whether image 0's rows decode in one pass over its stream, so that
    /// several decoders may each pass over the rows above a strip of their
    /// own (every format but a JPEG of several scans, which holds the whole
    /// image's coefficients and decodes every scan before its first row).
    bool decodesInOnePass() const;

    /// Properties of image 0: "PixelWidth", "PixelHeight", "Orientation", "HasAlpha",
    /// "ProfileName", and "{Exif}", "{TIFF}", "{Raw}" where the file has them.
    /// Nil for another index or an unreadable file.
    fnd::Value copyPropertiesAtIndex(size_t index, const fnd::Value& options = {}) const;
    /// Image 0, decoded lazily with the options; null (and lastError()) on failure,
    /// for PDF sources and for any other index.
    fnd::Ref<cg::Image> createImageAtIndex(size_t index, const fnd::Value& options = {});
    /// A thumbnail of image 0 in the 32-bit RGBX layout (alpha info 5, pad 0xFF):
    /// the embedded one unless CreateThumbnailFromImageAlways; else one made from
    /// the image when CreateThumbnailFromImageIfAbsent or Always is set. Its longer
    /// side is at most ThumbnailMaxPixelSize, the aspect kept; never turned by
    /// the orientation.
    fnd::Ref<cg::Image> createThumbnailAtIndex(size_t index, const fnd::Value& options = {});
    /// The RAW dictionary of a RAW source's image 0 for the decode the options
    /// describe (method version, reconstruction options); nil for other types.
    /// Keys: "version" 2; "wx", "wy", the CIE xy of the as-shot white (the
    /// camera's multipliers through its colour matrix); "bamt" and "bphamt",
    /// the tone curve's boost and boost-hue defaults (1 and 0); private keys,
    /// handed on unchanged by the caller: "_cameraMatrix" (XYZ → camera, nine
    /// numbers row by row), "_asShotNeutral" (camera coordinates of the as-shot
    /// white, green 1), "_baselineExposure" (EV), "_methodVersion" (the version
    /// decoded with) and "_reconstructionOptions" (the options as given, when
    /// given). The "filters" entry, the RAW role filters in slot order, is not
    /// made here: the Core Image side, which owns those filters, adds it.
    fnd::Value copyRAWDictionaryAtIndex(size_t index, const fnd::Value& options = {});

    /// The last failure, naming the file or data; null when none occurred.
    fnd::Ref<fnd::Error> lastError() const { return lastError_; }

    ~ImageSource() override;

private:
    ImageSource();
    static fnd::Ref<ImageSource> createWithBytes(fnd::Ref<detail::SourceBytes> bytes, const fnd::Value& options);
    void fail(fnd::Ref<fnd::Error> error) const { lastError_ = std::move(error); }

    fnd::Ref<detail::SourceBytes> bytes_;
    std::unique_ptr<detail::Codec> codec_;
    std::string type_;
    mutable int status_ = kCGImageStatusUnknownType; // for a read header: set once by status()
    bool headerRead_ = false;
    mutable std::once_flag completeness_;
    mutable fnd::Ref<fnd::Error> lastError_;
};

} // namespace iio
