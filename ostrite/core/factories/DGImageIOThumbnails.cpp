// The file-read factory's thumbnails: made by the image library, or the
// embedded JPEG preview read from the file, and the whole file kept as a
// JPEG page's stream.

#include "ostrite/core/factories/DGImageIOFactory.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/Image.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Number.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/engine/OstriteMessages.hpp"
#include "ostrite/core/factories/detail/DGImageIOSupport.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/io/DGCGImageHelpers.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/factories/DGImageJPEGCachePage.hpp"
#include "ostrite/core/providers/DGCGImageProvider.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGImageIOThumbnailRequest.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Fills one cache page with a thumbnail, or with a whole file's JPEG bytes, for a request whose
// image source is open. fulfillThumbnailRequest tries up to three ways in order of cost: the
// embedded JPEG found through the raw properties, the library's thumbnail, then one made from the
// full image. Pixel results go through ioPutThumbnail, which fits them to the page, while JPEG
// pages can take file bytes unchanged. Both fulfil methods settle the page's memory length before
// its ready flag and close the request's image source at the end, so the ways must run before
// that.
fnd::Value ioNumber(bool value) { return fnd::Value(value); }

// A mutable copy of the request's options with `changes` applied (nil removes).
fnd::Ref<fnd::Dictionary> ioOptionsWith(DGImageIORequest& request,
    std::initializer_list<std::pair<std::string_view, fnd::Value>> changes)
{
    // Changes go into a copy, so the request's own options stay as they were for the next way that
    // reads them.
    fnd::Dictionary* base = request.imageSourceOptions();
    fnd::Ref<fnd::Dictionary> options
        = base ? fnd::dynamicRefCast<fnd::Dictionary>(base->mutableCopy()) : fnd::Dictionary::createMutable();
    if (!options)
        options = fnd::Dictionary::createMutable();
    // A nil value is the signal to drop a key, so a caller can remove one of the request's options
    // as well as override it.
    for (const auto& [key, value] : changes) {
        if (value.isNil())
            options->removeObjectForKey(fnd::Value(fnd::String(key)));
        else
            options->setObject(value, fnd::Value(fnd::String(key)));
    }
    return options;
}

// Puts a thumbnail into the page: drawn (scaled) into the page's region when
// the sizes differ and the formats agree, else set as the page's bytes. A
// JPEG page always takes the image through its encoder.
// The largest rectangle of `image`'s aspect ratio inside `area`, centred in it.
DGRect_st ioFittedRect(DGSize_st image, DGRect_st area)
{
    // An empty side on either rectangle returns the area unchanged. This keeps the divisions below
    // from dividing by zero and gives the clamps a valid upper bound of at least 1.
    if (image.width == 0 || image.height == 0 || area.size.width == 0 || area.size.height == 0)
        return area;
    // The smaller of the two scales makes both sides fit. A 4000x3000 image in a 200x200 area
    // gives min(0.05, 0.067) = 0.05, so 200x150 placed 25 rows from the area's origin.
    const double scale = std::min(double(area.size.width) / double(image.width),
        double(area.size.height) / double(image.height));
    // Rounding can reach 0 for a very long image: 10000x10 in 100x100 scales the height to 0.1,
    // which the lower bound turns into 1. The upper bound stops rounding from passing the area's
    // edge.
    const uint64_t w = std::clamp<uint64_t>(uint64_t(std::llround(double(image.width) * scale)), 1, area.size.width);
    const uint64_t h = std::clamp<uint64_t>(uint64_t(std::llround(double(image.height) * scale)), 1, area.size.height);
    // Halving drops the remainder, so with an odd number of spare pixels the extra one lies on the
    // far side.
    return DGMakeRect(area.origin.x + int64_t((area.size.width - w) / 2), area.origin.y + int64_t((area.size.height - h) / 2),
        w, h);
}

// The thumbnail into the page: fitted inside the page with its aspect ratio
// kept, centred, the rest of a pixel page transparent; a page of the
// thumbnail's size takes its bytes as they are.
bool ioPutThumbnail(DGImageCachePage& page, DGImageIORequest& request, fnd::Ref<cg::Image> thumbnail)
{
    const DGSize_st size = dgimageio::imageSize(thumbnail.get());
    const bool compressed = page.isCompressedPage();
    // A compressed page goes this way even when the sizes match, because raw pixels may not stand
    // as its bytes; copyImage runs the encoder.
    if (compressed || !(size == page.size())) {
        auto provider = DGCGImageProvider::createWithCGImage(thumbnail, request.rotation());
        auto image = provider ? DGImage::createWithImageProvider(provider) : nullptr;
        if (!image)
            return false;
        const DGRect_st roi = page.roi();
        // A JPEG page gets its whole region and no border. Its own copyImage ignores the
        // rectangles and encodes the full image.
        const DGRect_st fitted = compressed ? roi : ioFittedRect(image->extent().size, roi);
        // The fitted image covers just part of the page, so the page is zeroed first; otherwise
        // old bytes of the reused memory would show in the border. The length is capped by the
        // capacity to stay inside the backing.
        if (!(fitted.size == roi.size)) {
            fnd::Ref<XTCacheMemory> memory = page.backing();
            if (!memory || !memory->bytes())
                return false;
            std::memset(memory->bytes(), 0, std::min<uint64_t>(memory->capacity(), uint64_t(page.bpr()) * roi.size.height));
        }
        return page.copyImage(*image, fitted);
    }
    return page.setBytesFromCGImage(thumbnail.get());
}

} // namespace

bool DGEmbeddedJPEGRangeInFile(const fnd::String& jpegThumbnail, const fnd::String& path, uint64_t* offset,
    uint64_t* length)
{
    // The size parser is borrowed for a pair that is no size: width holds the offset and height
    // the length.
    const DGSize_st range = DGSizeFromString(jpegThumbnail);
    // An offset of 0 is refused as well, and a length of 2 would hold nothing beyond the marker.
    if (range.width == 0 || range.height <= 2)
        return false;
    std::FILE* file = std::fopen(std::string(path.utf8()).c_str(), "rb");
    if (!file)
        return false;
    bool valid = false;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        // A failed ftell returns a negative value; counted as size 0, it makes the range test
        // below fail.
        const uint64_t fileSize = end < 0 ? 0 : uint64_t(end);
        // Comparing the length with fileSize - offset avoids the sum, which could wrap round in 64
        // bits. The first test keeps that subtraction from going below zero. In a file of 1000
        // bytes, offset 900 accepts length 100 and refuses 101.
        if (range.width < fileSize && range.height <= fileSize - range.width
            && std::fseek(file, long(range.width), SEEK_SET) == 0) {
            unsigned char marker[2] = { 0, 0 };
            valid = std::fread(marker, 1, 2, file) == 2 && marker[0] == 0xFF && marker[1] == 0xD8;
        }
    }
    std::fclose(file);
    // The outputs are written on success alone, so a caller's values survive a refusal.
    if (valid) {
        *offset = range.width;
        *length = range.height;
    }
    return valid;
}

bool DGImageIOFactory::thumbnailFromImageIO(DGImageIOThumbnailRequest* request, DGImageCachePage* page, bool fromImage)
{
    iio::ImageSource* source = request->CGImageSource();
    if (!source)
        return false;
    const DGSize_st requested = request->size();
    // The library takes one limit for both sides, so the longer side is passed: a 160x120 request
    // asks for 160.
    const uint64_t longer = std::max(requested.width, requested.height);
    // Making the thumbnail from the full image is capped at 1024 pixels. A 3000x2000 request
    // therefore gets at most 1024 on the longer side, and ioPutThumbnail scales it up to the page.
    fnd::Ref<fnd::Dictionary> options = fromImage
        ? ioOptionsWith(*request,
            { { iio::kCGImageSourceCreateThumbnailFromImageAlways, ioNumber(true) },
                { iio::kCGImageSourceShouldPreferRGB32, ioNumber(false) },
                { iio::kCGImageSourceShouldCache, ioNumber(false) },
                { iio::kCGImageSourceThumbnailMaxPixelSize, fnd::Value(int64_t(std::min<uint64_t>(longer, 1024))) } })
        : ioOptionsWith(*request,
            { { iio::kCGImageSourceThumbnailMaxPixelSize, fnd::Value(int64_t(longer)) },
                { iio::kCGImageSourceShouldCache, ioNumber(false) } });
    fnd::Ref<cg::Image> thumbnail = source->createThumbnailAtIndex(0, fnd::Value(options));
    if (thumbnail)
        thumbnail = DGEnableRGB8AlphaChannel(thumbnail, source, true);
    if (!thumbnail || thumbnail->width() == 0 || thumbnail->height() == 0)
        return false;
    // A thumbnail made from the full image skips the size and ratio checks below, since no further
    // way follows it.
    if (fromImage) {
        if (!page->isCompressedPage() && dgimageio::imageSize(thumbnail.get()) == page->size()
            && DGFormatFromCGImage(thumbnail.get()) == page->format())
            return page->setBytesFromCGImage(thumbnail.get());
        return ioPutThumbnail(*page, *request, thumbnail);
    }
    // When the request does not allow a smaller size, this refusal lets fulfillThumbnailRequest go
    // on to the full image, unless the request accepts embedded JPEGs only.
    if (DGCompareSizes(requested, dgimageio::imageSize(thumbnail.get())) == 1 && !request->allowSmallerSize())
        return false;
    // A thumbnail whose orientation disagrees with the file's is brought to the file's ratio.
    double ratio = 0;
    if (fnd::Dictionary* properties = request->imageProperties()) {
        const double width = properties->objectForKey(fnd::String(iio::kCGImagePropertyPixelWidth)).doubleValue();
        const double height = properties->objectForKey(fnd::String(iio::kCGImagePropertyPixelHeight)).doubleValue();
        // The ratio is computed when the orientations agree, too. For a 6000x4000 file, a 160x120
        // thumbnail gets 1.5, and a 120x160 one gets the inverse, 0.667, matching its own
        // orientation. A square counts as not landscape.
        const bool fileLandscape = width > height;
        const bool thumbLandscape = thumbnail->height() < thumbnail->width();
        if (fileLandscape != thumbLandscape)
            ratio = width != 0 ? height / width : 0;
        else
            ratio = height != 0 ? width / height : 0;
    }
    // Ratio 0 means there were no properties or a divisor was zero; the thumbnail is then used as
    // it came, as it is when the fitting returns null.
    if (ratio > 0) {
        fnd::Ref<cg::Image> fitted = cgImageOfAspectRatioFromImage(thumbnail, ratio);
        if (fitted)
            thumbnail = fitted;
    }
    return ioPutThumbnail(*page, *request, thumbnail);
}

namespace {

// The file's bytes [offset, offset + length) read into `destination`; false on a short read.
bool ioReadFileRange(const fnd::String& path, uint64_t offset, uint64_t length, uint8_t* destination)
{
    std::FILE* file = std::fopen(std::string(path.utf8()).c_str(), "rb");
    if (!file)
        return false;
    // fseek takes a long, so a larger offset is refused before the cast could change it. The
    // destination must have room for `length` bytes.
    const bool complete = offset <= uint64_t(LONG_MAX) && std::fseek(file, long(offset), SEEK_SET) == 0
        && std::fread(destination, 1, length, file) == length;
    std::fclose(file);
    return complete;
}

cg::ColorRenderingIntent ioRequestIntent(DGImageIORequest& request)
{
    // Decoding follows the rendering intent of the request's colour space, or the default intent
    // when it has none.
    fnd::Ref<DGColorSpace> space = request.colorSpace();
    return cg::ColorRenderingIntent(space ? space->intent() : cg::kCGRenderingIntentDefault);
}

// The embedded JPEG's byte range from the "{Raw}" properties, checked against the file.
bool ioEmbeddedJPEGRange(DGImageIOThumbnailRequest& request, uint64_t* offset, uint64_t* length)
{
    fnd::Ref<fnd::Dictionary> options = ioOptionsWith(request,
        { { iio::kCGImageSourceShouldExtendRaw, ioNumber(true) }, { iio::kCGImageSourceShouldCache, ioNumber(false) } });
    // The source must not be null here; fulfillThumbnailRequest checks it before this way is
    // tried.
    fnd::Value properties = request.CGImageSource()->copyPropertiesAtIndex(0, fnd::Value(options));
    auto dictionary = properties.as<fnd::Dictionary>();
    // A missing dictionary at either level ends as a nil value, which the string test below turns
    // into false.
    auto raw = dictionary ? dictionary->objectForKey(fnd::String(iio::kCGImagePropertyRawDictionary)).as<fnd::Dictionary>()
                          : nullptr;
    fnd::Value text = raw ? raw->objectForKey(fnd::String(iio::kCGImagePropertyRawJPEGThumbnail)) : fnd::Value();
    return text.isString() && DGEmbeddedJPEGRangeInFile(text.stringValue(), request.path(), offset, length);
}

// The embedded JPEG copied byte for byte into a JPEG page; the page is
// re-keyed to the JPEG's size when it differs. Bytes that do not decode are
// not kept.
bool ioCopyEmbeddedJPEG(DGImageIOThumbnailRequest& request, DGImageJPEGCachePage& page, uint64_t offset, uint64_t length)
{
    if (length > UINT32_MAX)
        return false;
    // The required size is set before the backing is fetched, so that the memory can be provided
    // for this length; the capacity is still checked before the read.
    page.setRequiredBackingSize(uint32_t(length));
    fnd::Ref<XTCacheMemory> backing = page.backing();
    if (!backing)
        return false;
    backing->lockFocusForUpdate();
    fnd::Ref<cg::Image> decoded;
    uint8_t* bytes = backing->bytes();
    if (bytes && length <= backing->capacity() && ioReadFileRange(request.path(), offset, length, bytes)) {
        backing->setMemoryLength(uint32_t(length));
        // Decoding is the test that the copied bytes are a usable JPEG. The image then serves just
        // for its size.
        decoded = CGImageWithJPEGData(bytes, size_t(length), ioRequestIntent(request));
    }
    // Length 0 marks the backing as empty, so a partial read or undecodable bytes are not taken
    // for a stream.
    if (!decoded)
        backing->setMemoryLength(0);
    page.setIsModified(true);
    backing->unlockFocusForPage(&page);
    if (!decoded)
        return false;
    const DGSize_st size = dgimageio::imageSize(decoded.get());
    if (!(size == page.size())) {
        fnd::Ref<DGImageKey> key = page.imageKey();
        // The JPEG's size becomes both size and resolution, while rotation and format stay. If
        // 160x120 was asked for and the embedded JPEG is 1616x1080, the page is keyed as
        // 1616x1080.
        fnd::Ref<DGImageKey> resized = key ? key->newKeyWithSize(size, size, key->rotation(), key->format()) : nullptr;
        if (!resized)
            return false;
        // Page and request get the same new key; changing one alone would leave the request naming
        // a size the page does not have.
        page.setKey(resized);
        request.setKey(resized);
    }
    return true;
}

} // namespace

bool DGImageIOFactory::embeddedJPEGThumbnail(DGImageIOThumbnailRequest* request, DGImageCachePage* page)
{
    uint64_t offset = 0, length = 0;
    if (!ioEmbeddedJPEGRange(*request, &offset, &length))
        return false;
    // For a JPEG page the copy's result is final here; there is no fall back to decoding these
    // bytes.
    if (auto* jpegPage = dynamic_cast<DGImageJPEGCachePage*>(page))
        return ioCopyEmbeddedJPEG(*request, *jpegPage, offset, length);
    // A pixel page (no JPEG page could be made) gets the JPEG decoded.
    std::vector<uint8_t> bytes(length);
    if (!ioReadFileRange(request->path(), offset, length, bytes.data()))
        return false;
    // The decoded image may read its rows from `bytes` only when it is drawn, so the vector has to
    // live until ioPutThumbnail returns.
    fnd::Ref<cg::Image> decoded = CGImageWithJPEGData(bytes.data(), bytes.size(), ioRequestIntent(*request));
    return decoded && ioPutThumbnail(*page, *request, DGEnableRGB8AlphaChannel(decoded, nullptr, true));
}

bool DGImageIOFactory::fulfillImageRequestAsJPEGData(DGImageIORequest* request, DGImageJPEGCachePage* page)
{
    if (!request || !page)
        return false;
    const fnd::String path = request->path();
    std::error_code error;
    // With the error code overload a missing file sets `error` instead of throwing.
    const uintmax_t fileSize = std::filesystem::file_size(std::string(path.utf8()), error);
    bool result = false;
    // The backing counts its length in 32 bits, which sets the upper limit; anything of 2 bytes or
    // less cannot hold more than the marker.
    if (!error && fileSize > 2 && fileSize <= UINT32_MAX) {
        page->setRequiredBackingSize(uint32_t(fileSize));
        if (fnd::Ref<XTCacheMemory> backing = page->backing()) {
            backing->lockFocusForUpdate();
            uint8_t* bytes = backing->bytes();
            // Only a JPEG stream may stand as the page's bytes.
            result = bytes && fileSize <= backing->capacity() && ioReadFileRange(path, 0, fileSize, bytes)
                && bytes[0] == 0xFF && bytes[1] == 0xD8;
            // The length is set while the backing is still locked, so no reader sees the new bytes
            // with the old length.
            backing->setMemoryLength(result ? uint32_t(fileSize) : 0);
            page->setIsModified(true);
            backing->unlockFocusForPage(page);
        }
    }
    request->closeImageSource();
    page->setIsRequested(false);
    page->setIsReady(result);
    // An error already on the request is kept, since it tells more about the cause than this
    // general one.
    if (!result && !request->error())
        request->setErrorCreatingCGImage("keeping the file as JPEG bytes");
    return result;
}

bool DGImageIOFactory::fulfillThumbnailRequest(DGImageIOThumbnailRequest* request, DGImageCachePage* page)
{
    if (!request || !page || !request->CGImageSource())
        return false;
    bool result = false;
    // The byte-range way needs keepJPEGCompressed even if the page turned out to be a pixel page,
    // which then gets the JPEG decoded.
    if (request->keepJPEGCompressed() && request->useEmbeddedJPEG() && request->file())
        result = embeddedJPEGThumbnail(request, page);
    // This also runs after a failed embedded copy and overwrites whatever that attempt left in the
    // page.
    if (!result && request->useEmbeddedJPEG())
        result = thumbnailFromImageIO(request, page, false);
    // The costly way comes last. A request limited to embedded JPEGs stops before it and fails.
    if (!result && !request->embeddedJPEGOnly())
        result = thumbnailFromImageIO(request, page, true);
    request->closeImageSource();
    page->setIsInterpolated(true);
    page->setIsRequested(false);
    if (!result) {
        // A failed way may have left bytes behind; length 0 keeps the page that is not ready empty
        // as well.
        if (fnd::Ref<XTCacheMemory> backing = page->backing())
            backing->setMemoryLength(0);
        if (!request->error())
            request->setErrorCreatingCGImage("making the thumbnail");
    }
    page->setIsReady(result);
    return result;
}
