// Image destinations: one image encoded at finalize, metadata written after.

#include "iio/ImageDestination.hpp"

#include "Codec.hpp"
#include "Metadata.hpp"
#include "SourceBytes.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"

// Collects one image with its properties and turns them into encoded bytes in a single step. The
// public create functions each wrap their target in a data consumer and meet in createWith, which
// settles that an encoder exists for the type. addImage and setProperties only store what they are
// given; finalize encodes into memory, adds the metadata to those bytes, hands them to the
// consumer and closes it. Both setters have an effect only before finalize, which works once.
FND_DEFINE_CLASS_NAMED(iio::ImageDestination, "CGImageDestination", nullptr)

namespace iio {

fnd::Ref<ImageDestination> ImageDestination::createWith(fnd::Ref<cg::DataConsumer> consumer, std::string_view type,
    size_t count, std::string name)
{
    if (!consumer || count != 1 || !detail::encoderForType(type))
        return {};
    auto destination = fnd::Ref<ImageDestination>::adopt(new ImageDestination());
    destination->consumer_ = std::move(consumer);
    destination->type_ = std::string(type);
    destination->name_ = std::move(name);
    return destination;
}

fnd::Ref<ImageDestination> ImageDestination::createWithURL(std::string_view path, std::string_view type, size_t count)
{
    // Tested before the consumer is made, so that a request createWith would refuse does not touch
    // the path.
    if (count != 1 || !detail::encoderForType(type))
        return {};
    auto consumer = cg::DataConsumer::createWithURL(fnd::String(path));
    std::string name;
    name.reserve(path.size() + 2);
    name.append(1, '"').append(path).append(1, '"');
    return createWith(std::move(consumer), type, count, std::move(name));
}

fnd::Ref<ImageDestination> ImageDestination::createWithData(fnd::Ref<fnd::Data> data, std::string_view type, size_t count)
{
    if (!data || !data->isMutable())
        return {};
    return createWith(cg::DataConsumer::createWithData(std::move(data)), type, count, "data");
}

fnd::Ref<ImageDestination> ImageDestination::createWithDataConsumer(fnd::Ref<cg::DataConsumer> consumer,
    std::string_view type, size_t count)
{
    return createWith(std::move(consumer), type, count, "consumer");
}

void ImageDestination::addImage(fnd::Ref<cg::Image> image, const fnd::Value& properties)
{
    if (finalized_ || !image)
        return;
    // A second image spoils the whole destination: refused_ makes finalize fail even though the
    // first image is still held, and this error is the one it keeps.
    if (image_) {
        refused_ = true;
        lastError_ = detail::makeError(name_, "a destination holds one image");
        return;
    }
    image_ = std::move(image);
    imageProperties_ = properties;
}

void ImageDestination::setProperties(const fnd::Value& properties)
{
    if (!finalized_)
        metadata_ = properties;
}

bool ImageDestination::finalize()
{
    if (finalized_)
        return false;
    // Set before any work, so a failed attempt cannot be repeated either.
    finalized_ = true;
    if (!image_ || refused_) {
        if (!lastError_)
            lastError_ = detail::makeError(name_, "no image was added");
        consumer_->close();
        return false;
    }
    detail::EncodeRequest request;
    request.name = name_;
    if (auto dict = imageProperties_.asDictionary()) {
        if (auto q = dict->objectForKey(fnd::Value(kCGImageDestinationLossyCompressionQuality)); q.isNumber())
            request.quality = q.doubleValue();
        // Only an explicit false drops the alpha channel; a missing key or a value that is not a
        // number leaves the request at its default.
        if (auto a = dict->objectForKey(fnd::Value(kCGImagePropertyHasAlpha)); a.isNumber() && !a.boolValue())
            request.dropAlpha = true;
        if (auto tiff = dict->objectForKey(fnd::Value(kCGImagePropertyTIFFDictionary)).asDictionary())
            if (auto c = tiff->objectForKey(fnd::Value(kCGImagePropertyTIFFCompression)); c.isNumber())
                request.tiffCompression = int(c.integerValue());
    }
    std::vector<uint8_t> bytes;
    fnd::Ref<fnd::Error> error;
    bool ok = detail::encoderForType(type_)(*image_, request, bytes, &error);
    if (ok && metadata_.hasValue()) {
        std::string message;
        // The metadata goes into the bytes in memory, before anything is written, so a failure
        // here leaves the consumer without a partial image.
        if (!detail::writeMetadata(bytes, metadata_, message)) {
            error = detail::makeError(name_, message);
            ok = false;
        }
    }
    if (ok)
        ok = consumer_->putBytes(bytes.data(), bytes.size()) == bytes.size();
    if (!ok) {
        // A file consumer that got nothing, or a short write, removes its temporary file.
        lastError_ = error ? error : detail::makeError(name_, "cannot write the encoded image");
    }
    // The consumer is closed on failure too, and success needs both a full write and a successful
    // close.
    const bool closed = consumer_->close();
    image_ = nullptr;
    consumer_ = nullptr;
    return ok && closed;
}

} // namespace iio
