#pragma once
// Codec: one file format behind one interface. A codec over a file's bytes
// reads the header, hands out lazy images (rowSource), the embedded thumbnail
// and its format-specific properties; encode writes an image in the format.
// The codec table maps type identifiers to codecs; detectType finds a type
// from the content.
// Ownership: a codec is owned by its source and shares the bytes with every
// image it makes. Threads: confined to the source's thread; the images it
// makes are immutable.

#include "SourceBytes.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace iio::detail {

/// What the header tells about image 0 (full size, before any subsampling).
struct HeaderInfo {
    size_t width = 0;
    size_t height = 0;
    bool hasAlpha = false;
    int orientation = 1;         ///< 1-8, from the file's own tag where it has one
    bool complete = true;        ///< false when the stream ends before its image data does (see streamComplete)
    fnd::Ref<fnd::Data> icc;     ///< embedded profile bytes, or null
};

/// How to decode: the reduction factor, the 32-bit preference and, for RAW
/// files, the extended (camera-linear) output, the method version and the
/// reconstruction options (the caller's dictionary, kept as given).
struct DecodeRequest {
    unsigned subsample = 1;      ///< 1 or more; each side becomes ceil(side / factor)
    bool preferRGB32 = false;
    bool skipFirst = false;      ///< with preferRGB32: X R G B where the codec can write it
    bool extendRaw = false;
    fnd::Value methodVersion;    ///< number 0 or 1, or a string such as "2" or "3.dng"; nil for the default
    fnd::Value reconstruction;   ///< dictionary of reconstruction options, or nil
    size_t fitWidth = 0;         ///< with fitHeight: decode straight to this size where the codec can (0: no)
    size_t fitHeight = 0;
};

/// How to encode.
struct EncodeRequest {
    double quality = -1;         ///< 0-1, negative for the format's default
    bool dropAlpha = false;      ///< HasAlpha false: write no alpha channel
    int tiffCompression = 1;     ///< TIFF compression tag value
    std::string name;            ///< how errors name the output
};

class Codec {
public:
    explicit Codec(fnd::Ref<SourceBytes> bytes) : bytes_(std::move(bytes)) { }
    virtual ~Codec() = default;
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    /// Reads and checks the header (sizes against the library's limits).
    virtual bool readHeader(fnd::Ref<fnd::Error>* outError) = 0;
    /// A lazy image of image 0 decoded as asked; null with an error on failure.
    virtual fnd::Ref<cg::Image> rowSource(const DecodeRequest& request, fnd::Ref<fnd::Error>* outError) = 0;
    /// The embedded thumbnail as JPEG bytes, or null.
    virtual fnd::Ref<fnd::Data> thumbnail() const { return {}; }
    /// The embedded thumbnail as an image (by default the decoded thumbnail()), or null.
    virtual fnd::Ref<cg::Image> embeddedThumbnail() const;
    /// The RAW dictionary of image 0 decoded as asked; nil for formats other than RAW.
    virtual fnd::Value rawDictionary(const DecodeRequest& request) const { (void)request; return {}; }
    /// Whether the stream holds all of image 0's data. It may read the whole
    /// stream, so it is asked only when a caller wants the status.
    virtual bool streamComplete() const { return header_.complete; }
    /// Whether image 0's rows decode in one pass over the stream (see
    /// ImageSource::decodesInOnePass).
    virtual bool decodesInOnePass() const { return true; }
    /// Adds what only this format knows to the properties of image 0.
    virtual void properties(fnd::Dictionary& into) const { (void)into; }

    const HeaderInfo& header() const noexcept { return header_; }
    const fnd::Ref<SourceBytes>& bytes() const noexcept { return bytes_; }
    std::string name() const { return bytes_->displayName(); }

protected:
    fnd::Ref<SourceBytes> bytes_;
    HeaderInfo header_;
};

/// Encodes `image` into `out`; false with an error naming the output.
using EncodeFunction = bool (*)(const cg::Image& image, const EncodeRequest& request, std::vector<uint8_t>& out,
    fnd::Ref<fnd::Error>* outError);

/// The type of the bytes from their content, empty when none matches. RAW
/// files are recognised after the magic bytes of the other formats.
std::string detectType(const uint8_t* bytes, size_t size);
/// A codec for `type` over `bytes`, or null when the type has no decoder.
std::unique_ptr<Codec> makeCodec(std::string_view type, fnd::Ref<SourceBytes> bytes);
/// The encoder of `type`, or null.
EncodeFunction encoderForType(std::string_view type);

std::unique_ptr<Codec> makeJPEGCodec(fnd::Ref<SourceBytes> bytes);
std::unique_ptr<Codec> makePNGCodec(fnd::Ref<SourceBytes> bytes);
std::unique_ptr<Codec> makeTIFFCodec(fnd::Ref<SourceBytes> bytes);
std::unique_ptr<Codec> makeRAWCodec(fnd::Ref<SourceBytes> bytes);
bool encodeJPEG(const cg::Image&, const EncodeRequest&, std::vector<uint8_t>&, fnd::Ref<fnd::Error>*);
bool encodePNG(const cg::Image&, const EncodeRequest&, std::vector<uint8_t>&, fnd::Ref<fnd::Error>*);
bool encodeTIFF(const cg::Image&, const EncodeRequest&, std::vector<uint8_t>&, fnd::Ref<fnd::Error>*);

/// Checks a decoded size against the limits; false with an error naming `name`.
bool checkDecodeSize(size_t width, size_t height, size_t bytesPerPixel, const std::string& name,
    fnd::Ref<fnd::Error>* outError);

/// The colour space of embedded ICC bytes when they are valid and match the
/// component count, else the device space of that count (1, 3 or 4).
fnd::Ref<cg::ColorSpace> spaceForComponents(const fnd::Ref<fnd::Data>& icc, size_t components);

} // namespace iio::detail
