// The picture-cache writer.

#include "TavoloRenderer/Source/engine/images/TROperationImageDiskCache.hpp"

#include "TavoloRenderer/Source/engine/images/TRFittedPicture.hpp"
#include "TavoloRenderer/Source/engine/images/TRPictureCache.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "cg/Image.hpp"
#include "fnd/AutoreleasePool.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "pixfmt/PixelFormat.hpp"

#include <cmath>

namespace {

// Truncates to whole pixels: 640.7 gives 640 and 0.5 gives 0. NaN, negative values and anything
// from 65536 up also give 0, which writePicture() refuses as no size.
size_t trPixels(float v) { return v > 0 && v < 65536 ? size_t(v) : 0; }

// The two skip layouts carry a fourth component that holds no alpha, so they count as opaque here.
bool trHasAlpha(const cg::Image& image)
{
    uint32_t alpha = image.alphaInfo();
    return alpha != pixfmt::kAlphaNone && alpha != pixfmt::kAlphaNoneSkipFirst && alpha != pixfmt::kAlphaNoneSkipLast;
}

} // namespace

fnd::Ref<TROperationImageDiskCache> TROperationImageDiskCache::operationWithOriginalPath(
    std::string originalPath, TRFloatSize size, std::string destinationPath)
{
    return fnd::Ref<TROperationImageDiskCache>::adopt(
        new TROperationImageDiskCache(std::move(originalPath), size, std::move(destinationPath)));
}

TROperationImageDiskCache::TROperationImageDiskCache(std::string originalPath, TRFloatSize size, std::string destinationPath)
    : mOriginalPath(std::move(originalPath))
    , mSize(size)
    , mDestinationPath(std::move(destinationPath))
{
    setQueuePriority(fnd::QueuePriority::VeryLow);
}

// The result of writePicture() is dropped, so a failure shows only in the log.
void TROperationImageDiskCache::main()
{
    fnd::AutoreleasePool pool;
    writePicture();
}

bool TROperationImageDiskCache::writePicture()
{
    auto fail = [this](const std::string& cause) {
        fnd::log("TRImageManager: no cached picture of \"%s\": %s\n", mOriginalPath, cause);
        return false;
    };
    size_t width = trPixels(mSize.width), height = trPixels(mSize.height);
    // Taken before decoding starts. If the file changes during the decode, the stamp holds the old
    // size and time, and TRValidPictureStamp() then finds a mismatch. A symbolic link counts as no
    // regular file here, so the path must already be resolved.
    std::optional<TRFileIdentity> source = TRRegularFileIdentity(mOriginalPath);
    if (width == 0 || height == 0)
        return fail("the picture has no size");
    if (!source)
        return fail("not a regular file");
    // Decoded straight to the picture's size where the decoder can; drawn (and scaled when it could not) below.
    fnd::Ref<iio::ImageSource> reader = iio::ImageSource::createWithURL(mOriginalPath);
    std::string error;
    fnd::Ref<cg::Image> image = reader ? TRFittedSourceImage(*reader, width, height, &error) : nullptr;
    if (!image)
        return fail(reader ? error : std::string("the file cannot be opened"));
    // Asked of the decoded image, because the bitmap below has an alpha channel whatever the
    // source had and would turn every picture into a PNG.
    bool alpha = trHasAlpha(*image);

    // Four bytes per pixel, rounded up to a multiple of 16: a width of 5 needs 20 bytes and gets
    // 32.
    size_t rowBytes = (4 * width + 15) & ~size_t(15);
    fnd::Ref<cg::Context> bitmap = cg::Context::createBitmap(nullptr, width, height, 8, rowBytes,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), pixfmt::kAlphaPremultipliedFirst);
    if (!bitmap)
        return fail("no bitmap of " + std::to_string(width) + " x " + std::to_string(height));
    bitmap->setInterpolationQuality(cg::kCGInterpolationHigh);
    fnd::Ref<cg::Image> picture;
    // The image is stretched over the whole bitmap, so the proportions must already be right in
    // mSize.
    if (bitmap->drawImage(cg::Rect { { 0, 0 }, { double(width), double(height) } }, *image))
        picture = bitmap->createImage();
    if (!picture)
        return fail("the picture does not draw");

    fnd::Ref<fnd::Data> bytes = fnd::Data::createMutable();
    fnd::Ref<iio::ImageDestination> destination
        = iio::ImageDestination::createWithData(bytes, alpha ? iio::kUTTypePNG : iio::kUTTypeJPEG, 1);
    if (!destination)
        return fail("no encoder");
    fnd::Ref<fnd::Dictionary> properties = fnd::Dictionary::createMutable();
    properties->setObject(0.9, fnd::String(iio::kCGImageDestinationLossyCompressionQuality));
    destination->addImage(picture, fnd::Value(properties));
    // The encoded bytes are complete only once finalize() has succeeded, so they are read after
    // it.
    if (!destination->finalize())
        return fail("the picture does not encode");

    // A view into `bytes`, not a copy; `bytes` must stay alive and unchanged until the picture is
    // written.
    std::string_view content(reinterpret_cast<const char*>(bytes->bytes()), bytes->length());
    if (!TRWriteFileAtomically(mDestinationPath, content, &error)) {
        fnd::log("TRImageManager: cannot write the cached picture \"%s\": %s\n", mDestinationPath, error);
        return false;
    }
    TRPictureStamp stamp { mOriginalPath, source->size, source->mtimeNs, uint64_t(content.size()), uint32_t(width),
        uint32_t(height) };
    // Written after the picture, since it vouches for a finished file. The suffix must equal
    // kTRStampSuffix in TRPictureCache.cpp, by which the validity check and the cleaner find the
    // stamp.
    if (!TRWriteFileAtomically(mDestinationPath + ".stamp", TRFormatPictureStamp(stamp), &error)) {
        fnd::log("Unable to set cache image mod/creation dates at '%s', error '%s'\n", mDestinationPath, error);
        return false;
    }
    return true;
}
