// DGImage encoding: the stream, file and data forms.

#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/image/detail/DGImageEncodingSupport.hpp"
#include "ostrite/core/io/DGCGImageHelpers.hpp"
#include "ostrite/core/io/DGImageStreamAdapters.hpp"
#include "ostrite/core/providers/detail/DGProviderSupport.hpp"

#include "cg/DataConsumer.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"

namespace {

// The image to encode after the alpha rule: kCGImagePropertyHasAlpha present
// and false removes the alpha of a format that has one; null when that fails.
fnd::Ref<cg::Image> encodableImage(fnd::Ref<cg::Image> image, int format, const fnd::Value& options)
{
    // Without an options dictionary the image passes through unchanged.
    auto dictionary = options.asDictionary();
    if (!dictionary)
        return image;
    const fnd::Value hasAlpha = dictionary->objectForKey(fnd::Value(iio::kCGImagePropertyHasAlpha));
    // An absent key and a true value both keep the alpha. The mask picks the alpha part of the
    // Core Graphics bitmap information; 0 there means the format has none, so there is nothing to
    // strip.
    if (!hasAlpha.hasValue() || hasAlpha.boolValue()
        || (dgprovider::bitmapInfo(format) & 0x1F) == 0)
        return image;
    return DGStripAlphaFromCGImage(image.get());
}

// Adds `image` with `options`, sets "exportMetadata" as the file's properties and finalizes.
bool encodeImageToDestination(
    iio::ImageDestination& destination, fnd::Ref<cg::Image> image, const fnd::Value& options)
{
    // The order matters: ImageIO accepts images and properties only until the destination is
    // finalized.
    destination.addImage(std::move(image), options);
    if (auto dictionary = options.asDictionary()) {
        const fnd::Value metadata = dictionary->objectForKey(fnd::Value(kDGExportMetadataKey));
        // Metadata of another type is ignored and does not fail the encode.
        if (metadata.asDictionary())
            destination.setProperties(metadata);
    }
    // The one result that decides success; the steps before it report nothing here.
    return destination.finalize();
}

} // namespace

bool DGImage::encodeIntoStream(
    XTOStream& stream, std::string_view uti, DGImage* image, const fnd::Value& options)
{
    // The overload that takes a size passes its scaled image on unchecked, so a failed scale ends
    // here.
    if (!image)
        return false;
    // Only the streaming form is used; there is no fall back to a fully made image as in
    // encodeImageOntoConsumer.
    auto picture = encodableImage(streamingCGImageFromDGImage(image), image->format(), options);
    if (!picture)
        return false;
    // The consumer retains and locks the stream; its release cuts, closes and unlocks it.
    auto consumer = DGCreateOutputStreamDataConsumer(stream);
    if (!consumer)
        return false;
    auto destination = iio::ImageDestination::createWithDataConsumer(consumer, uti, 1);
    // Dropped so that this function does not itself keep the consumer, and with it the stream's
    // lock, any longer than the destination does.
    consumer = nullptr;
    if (!destination)
        return false;
    return encodeImageToDestination(*destination, std::move(picture), options);
}

bool dgimage::encodeImageOntoConsumer(fnd::Ref<cg::DataConsumer> consumer, std::string_view uti,
    DGImage& image, const fnd::Value& options)
{
    auto picture = DGImage::streamingCGImageFromDGImage(&image);
    // Images that cannot be streamed are made whole instead, at the cost of holding all their
    // pixels.
    if (!picture)
        picture = DGImage::newCGImageFromDGImage(&image);
    picture = picture ? encodableImage(std::move(picture), image.format(), options) : nullptr;
    // streamDataForUTI and dumpImage hand over their consumer without a test, so a file that could
    // not be opened ends here.
    if (!picture || !consumer)
        return false;
    auto destination = iio::ImageDestination::createWithDataConsumer(std::move(consumer), uti, 1);
    // Finalizing closes the consumer: a file appears under its name only when every byte arrived.
    return destination && encodeImageToDestination(*destination, std::move(picture), options);
}

bool DGImage::streamDataForUTI(
    std::string_view uti, const fnd::String& pathOrURL, DGImage* image, const fnd::Value& options)
{
    if (!image)
        return false;
    // The path becomes a consumer, so the file form shares its fallback and alpha rule with the
    // TIFF dump.
    return dgimage::encodeImageOntoConsumer(
        cg::DataConsumer::createWithURL(pathOrURL), uti, *image, options);
}

fnd::Ref<fnd::Data> DGImage::dataForUTI(
    std::string_view uti, DGImage* image, const fnd::Value& options)
{
    if (!image)
        return nullptr;
    // The result is held in memory anyway, so the whole image is made at once and no streaming
    // form is tried.
    auto picture = newCGImageFromDGImage(image);
    picture = picture ? encodableImage(std::move(picture), image->format(), options) : nullptr;
    // Null means there was no picture to encode; failures further down return a data object
    // instead.
    if (!picture)
        return nullptr;
    auto data = fnd::Data::createMutable();
    auto destination = iio::ImageDestination::createWithData(data, uti, 1);
    if (!destination)
        return data;
    // Bytes written before the failure are discarded, so a partial file is not mistaken for a
    // finished one.
    if (!encodeImageToDestination(*destination, std::move(picture), options))
        data->setLength(0);
    return data;
}

bool DGImage::encodeIntoStream(
    XTOStream& stream, std::string_view uti, DGSize_st size, const fnd::Value& options)
{
    // The local keeps the scaled image alive while the other overload works on its raw pointer.
    auto scaled = imageOfSize(size);
    return encodeIntoStream(stream, uti, scaled.get(), options);
}

bool DGImage::streamDataForUTI(
    std::string_view uti, const fnd::String& pathOrURL, DGSize_st size, const fnd::Value& options)
{
    auto scaled = imageOfSize(size);
    return streamDataForUTI(uti, pathOrURL, scaled.get(), options);
}

fnd::Ref<fnd::Data> DGImage::dataForUTI(
    std::string_view uti, DGSize_st size, const fnd::Value& options)
{
    auto scaled = imageOfSize(size);
    auto data = dataForUTI(uti, scaled.get(), options);
    // Null from the other overload becomes new empty data, so callers of this form test the length
    // and not the pointer.
    return data ? data : fnd::Data::create();
}
