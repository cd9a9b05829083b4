// Image sources: type detection, options, lazy image 0, thumbnails, properties.

#include "iio/ImageSource.hpp"

#include "Codec.hpp"
#include "Metadata.hpp"
#include "SourceBytes.hpp"
#include "Thumbnail.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/Library.hpp"

#include <algorithm>
#include <new>

// Opens encoded images from a path, data or a provider, and answers questions about image 0
// through a codec. Every successful way in ends in createWithBytes, which detects the type, makes
// the codec and reads only the header. Images, thumbnails and properties are then asked of that
// codec, with the options dictionary read anew for each call that uses it. A source can exist
// without a codec, after a failure or for a PDF, so the methods test codec_ before using it.
FND_DEFINE_CLASS_NAMED(iio::ImageSource, "CGImageSource", nullptr)

namespace iio {

namespace {

// The options of one call, read from its dictionary.
struct SourceCallOptions {
    unsigned subsample = 1;
    bool preferRGB32 = false;
    bool skipFirst = false;
    bool thumbnailIfAbsent = false;
    bool thumbnailAlways = false;
    size_t thumbnailMax = 0;
    std::string typeHint;
    bool extendRaw = false;
    fnd::Value methodVersion;
    fnd::Value reconstruction;
    size_t fitWidth = 0, fitHeight = 0;

    // The factor and the RGB32 choice are parameters because callers may override the options:
    // copyRAWDictionaryAtIndex passes 1 and false.
    detail::DecodeRequest decodeRequest(unsigned factor, bool rgb32) const
    {
        detail::DecodeRequest r;
        r.subsample = factor;
        r.preferRGB32 = rgb32;
        // Skipping first only has a meaning within the RGB32 form, so it is dropped when that form
        // is not requested.
        r.skipFirst = rgb32 && skipFirst;
        r.extendRaw = extendRaw;
        r.methodVersion = methodVersion;
        r.reconstruction = reconstruction;
        // A fitted size counts only when both sides are given; a single side leaves the request
        // unfitted.
        if (fitWidth > 0 && fitHeight > 0) {
            r.fitWidth = fitWidth;
            r.fitHeight = fitHeight;
        }
        return r;
    }
};

// Reads the dictionary into plain fields. Without a dictionary the defaults stand, and a number,
// string or dictionary option of the wrong kind is ignored.
SourceCallOptions sourceOptionsFrom(const fnd::Value& options)
{
    SourceCallOptions o;
    auto dict = options.asDictionary();
    if (!dict)
        return o;
    auto value = [&](std::string_view key) { return dict->objectForKey(fnd::Value(key)); };
    // Clamped while still signed and 64 bits wide, so the narrowing cast cannot wrap: 0 and -4
    // give 1, and 5000 gives 1024.
    if (auto v = value(kCGImageSourceSubsampleFactor); v.isNumber())
        o.subsample = unsigned(std::clamp<int64_t>(v.integerValue(), 1, 1024));
    o.preferRGB32 = value(kCGImageSourceShouldPreferRGB32).boolValue();
    o.skipFirst = value(kCGImageSourceShouldPreferRGB32SkipFirst).boolValue();
    o.thumbnailIfAbsent = value(kCGImageSourceCreateThumbnailFromImageIfAbsent).boolValue();
    o.thumbnailAlways = value(kCGImageSourceCreateThumbnailFromImageAlways).boolValue();
    if (auto v = value(kCGImageSourceThumbnailMaxPixelSize); v.isNumber())
        o.thumbnailMax = size_t(std::clamp<int64_t>(v.integerValue(), 0, int64_t(kMaxPixelsPerSide)));
    if (auto v = value(kCGImageSourceFittedPixelWidth); v.isNumber())
        o.fitWidth = size_t(std::clamp<int64_t>(v.integerValue(), 0, int64_t(kMaxPixelsPerSide)));
    if (auto v = value(kCGImageSourceFittedPixelHeight); v.isNumber())
        o.fitHeight = size_t(std::clamp<int64_t>(v.integerValue(), 0, int64_t(kMaxPixelsPerSide)));
    if (auto v = value(kCGImageSourceTypeIdentifierHint); v.isString())
        o.typeHint = v.asString().str();
    o.extendRaw = value(kCGImageSourceShouldExtendRaw).boolValue();
    if (auto v = value(kCGImageSourceShouldUseMethodVersion); v.isNumber() || v.isString())
        o.methodVersion = v;
    if (auto v = value(kCGImageSourceRawReconstructionOptions); v.asDictionary())
        o.reconstruction = v;
    return o;
}

std::string pathFromURL(std::string_view path)
{
    constexpr std::string_view scheme = "file://";
    if (path.starts_with(scheme))
        return std::string(path.substr(scheme.size()));
    if (path.starts_with("file:"))
        return std::string(path.substr(5));
    return std::string(path);
}

} // namespace

ImageSource::ImageSource() = default;
ImageSource::~ImageSource() = default;

fnd::Ref<ImageSource> ImageSource::createWithURL(std::string_view path, const fnd::Value& options)
{
    fnd::Ref<fnd::Error> error;
    auto bytes = detail::SourceBytes::readFile(pathFromURL(path), &error);
    if (!bytes)
        return {};
    return createWithBytes(std::move(bytes), options);
}

fnd::Ref<ImageSource> ImageSource::createWithData(fnd::Ref<fnd::Data> data, const fnd::Value& options)
{
    auto bytes = detail::SourceBytes::withData(std::move(data));
    if (!bytes)
        return {};
    return createWithBytes(std::move(bytes), options);
}

fnd::Ref<ImageSource> ImageSource::createWithDataProvider(fnd::Ref<cg::DataProvider> provider,
    const fnd::Value& options)
{
    if (!provider)
        return {};
    auto data = provider->copyData();
    if (!data)
        return {};
    return createWithData(std::move(data), options);
}

// Always returns a source, even for bytes it cannot decode; the caller learns of that from the
// status and the recorded error. Only the callers above return null, when there are no bytes at
// all.
fnd::Ref<ImageSource> ImageSource::createWithBytes(fnd::Ref<detail::SourceBytes> bytes, const fnd::Value& options)
{
    auto source = fnd::Ref<ImageSource>::adopt(new ImageSource());
    const SourceCallOptions o = sourceOptionsFrom(options);
    source->bytes_ = bytes;
    source->type_ = detail::detectType(bytes->bytes, bytes->size);
    // The hint is used only if the bytes themselves are not recognised, and only if a codec can be
    // made for it, so it cannot override a detected type.
    if (source->type_.empty() && !o.typeHint.empty() && detail::makeCodec(o.typeHint, bytes))
        source->type_ = o.typeHint;
    if (source->type_.empty()) {
        source->status_ = kCGImageStatusUnknownType;
        source->fail(detail::makeError(bytes->displayName(), "unknown image type", kCGImageStatusUnknownType));
        return source;
    }
    // A PDF counts as complete without having a codec, so count() gives 1 while createImageAtIndex
    // refuses it.
    if (source->type_ == kUTTypePDF) {
        // Recognised; pages are not rasterised.
        source->status_ = kCGImageStatusComplete;
        return source;
    }
    source->codec_ = detail::makeCodec(source->type_, bytes);
    if (!source->codec_) {
        source->status_ = kCGImageStatusInvalidData;
        source->fail(detail::makeError(bytes->displayName(), "no decoder for " + source->type_));
        return source;
    }
    fnd::Ref<fnd::Error> error;
    bool read = false;
    try {
        read = source->codec_->readHeader(&error);
    } catch (const std::bad_alloc&) {
        error = detail::makeError(bytes->displayName(), "not enough memory to read the header");
    }
    if (!read) {
        source->status_ = kCGImageStatusInvalidData;
        source->fail(error);
        // Dropping the codec makes later calls stop at their codec_ test instead of using a header
        // that was not read.
        source->codec_.reset();
        return source;
    }
    // Whether the stream is complete is found when first asked.
    source->headerRead_ = true;
    return source;
}

std::string ImageSource::type() const { return type_; }
int ImageSource::status() const
{
    // Without a header read, the status was settled at creation. Otherwise the codec is asked
    // once, on the first call, and call_once makes simultaneous callers wait for that one answer.
    if (!headerRead_)
        return status_;
    std::call_once(completeness_, [this] {
        status_ = codec_->streamComplete() ? kCGImageStatusComplete : kCGImageStatusIncomplete;
    });
    return status_;
}
int ImageSource::statusAtIndex(size_t index) const { return index == 0 ? status() : kCGImageStatusUnknownType; }
size_t ImageSource::count() const
{
    // Tests headerRead_ first and does not call status(), so counting does not set off the check
    // for a complete stream.
    return headerRead_ || status_ == kCGImageStatusComplete || status_ == kCGImageStatusIncomplete ? 1 : 0;
}

bool ImageSource::decodesInOnePass() const { return codec_ && codec_->decodesInOnePass(); }

fnd::Value ImageSource::copyPropertiesAtIndex(size_t index, const fnd::Value&) const
{
    if (index != 0 || !codec_)
        return {};
    const auto& header = codec_->header();
    auto dict = fnd::Dictionary::createMutable();
    dict->setObject(fnd::Value(int64_t(header.width)), fnd::Value(kCGImagePropertyPixelWidth));
    dict->setObject(fnd::Value(int64_t(header.height)), fnd::Value(kCGImagePropertyPixelHeight));
    dict->setObject(fnd::Value(int64_t(header.orientation)), fnd::Value(kCGImagePropertyOrientation));
    dict->setObject(fnd::Value(header.hasAlpha), fnd::Value(kCGImagePropertyHasAlpha));
    if (header.icc) {
        // A profile that yields no colour space just leaves the name out.
        if (auto space = cg::ColorSpace::createWithICCData(*header.icc))
            dict->setObject(fnd::Value(space->descriptionText()), fnd::Value(kCGImagePropertyProfileName));
    }
    // Both calls add to the dictionary that already holds the header's values, the codec last, so
    // their order matters wherever keys coincide.
    detail::readMetadata(*bytes_, *dict);
    codec_->properties(*dict);
    return fnd::Value(dict);
}

fnd::Ref<cg::Image> ImageSource::createImageAtIndex(size_t index, const fnd::Value& options)
{
    if (index != 0) {
        fail(detail::makeError(bytes_ ? bytes_->displayName() : "source", "only image 0 exists", kCGImageStatusUnknownType));
        return {};
    }
    if (type_ == kUTTypePDF) {
        fail(detail::makeError(bytes_->displayName(), "PDF pages are not rasterised"));
        return {};
    }
    // Nothing new is reported here: createWithBytes has already called fail in each case, other
    // than PDF, that leaves no codec.
    if (!codec_)
        return {};
    const SourceCallOptions o = sourceOptionsFrom(options);
    fnd::Ref<fnd::Error> error;
    fnd::Ref<cg::Image> image;
    try {
        image = codec_->rowSource(o.decodeRequest(o.subsample, o.preferRGB32), &error);
    } catch (const std::bad_alloc&) {
        error = detail::makeError(bytes_->displayName(), "not enough memory to decode the image");
    }
    if (!image)
        fail(error);
    return image;
}

fnd::Ref<cg::Image> ImageSource::createThumbnailAtIndex(size_t index, const fnd::Value& options)
{
    if (index != 0 || !codec_)
        return {};
    const SourceCallOptions o = sourceOptionsFrom(options);
    // The embedded thumbnail is preferred unless the caller insists on one made from the image. If
    // there is none, or it cannot be converted, the image is decoded only when one of the two
    // flags allows it.
    if (!o.thumbnailAlways) {
        if (auto image = codec_->embeddedThumbnail())
            if (auto thumb = detail::makeRGBXThumbnail(*image, o.thumbnailMax))
                return thumb;
    }
    if (!o.thumbnailAlways && !o.thumbnailIfAbsent)
        return {};
    // Decode at the coarsest power-of-two reduction that still covers the wanted size.
    const auto& header = codec_->header();
    const size_t longer = std::max(header.width, header.height);
    const size_t wanted = o.thumbnailMax == 0 ? longer : std::min(longer, o.thumbnailMax);
    unsigned factor = 1;
    // Doubles the factor while the next reduction, rounded up, still reaches the wanted size, and
    // stops at 8. For a longer side of 4000, wanting 500 gives 8, as 4000 / 8 is just enough;
    // wanting 600 stops at 4, and the 1000 pixels are then scaled down.
    while (factor < 8 && (longer + 2 * factor - 1) / (2 * factor) >= wanted)
        factor *= 2;
    fnd::Ref<fnd::Error> error;
    // Thumbnails are made from the rendered image, whatever the RAW options say.
    detail::DecodeRequest request;
    request.subsample = factor;
    fnd::Ref<cg::Image> image;
    fnd::Ref<cg::Image> thumb;
    try {
        image = codec_->rowSource(request, &error);
        // Made inside the try block because this step also allocates, and running out of memory
        // should end in an empty result, not an exception.
        if (image)
            thumb = detail::makeRGBXThumbnail(*image, wanted);
    } catch (const std::bad_alloc&) {
        error = detail::makeError(bytes_->displayName(), "not enough memory to decode the image");
    }
    // No image means the codec refused, so its error is passed on; an image without a thumbnail
    // gets an error of its own below.
    if (!image) {
        fail(error);
        return {};
    }
    if (!thumb)
        fail(detail::makeError(bytes_->displayName(), "cannot decode the image for its thumbnail"));
    return thumb;
}

fnd::Value ImageSource::copyRAWDictionaryAtIndex(size_t index, const fnd::Value& options)
{
    if (index != 0 || !codec_)
        return {};
    // The subsampling and RGB32 options are overridden here, while the RAW options and the fitted
    // size still reach the codec.
    return codec_->rawDictionary(sourceOptionsFrom(options).decodeRequest(1, false));
}

} // namespace iio
