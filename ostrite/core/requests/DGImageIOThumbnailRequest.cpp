// Thumbnail requests: the ImageIO request with thumbnail options and flags.

#include "ostrite/core/requests/DGImageIOThumbnailRequest.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "iio/ImageIOKeys.hpp"
#include "ostrite/core/keys/DGFileKey.hpp"

#include <algorithm>

// Builds image I/O requests that ask the decoder for a thumbnail bounded by the longer side of a
// file key's size. The factory sets up the base request and its flags, and the base class then
// calls back into addRequestOptions when it assembles the options dictionary. That dictionary is
// kept until extendRAW changes or the source is closed, so the embedded-JPEG flag has to be set
// before the options are first built.
FND_DEFINE_CLASS(DGImageIOThumbnailRequest)

namespace {

const char* dgThumbnailYesNo(bool flag) { return flag ? "YES" : "NO"; }

} // namespace

fnd::Ref<DGImageIOThumbnailRequest> DGImageIOThumbnailRequest::createWithFileKey(
    const DGFileKey* key, fnd::Ref<iio::ImageSource> source)
{
    if (!key)
        return nullptr;
    auto request = fnd::Ref<DGImageIOThumbnailRequest>::adopt(new DGImageIOThumbnailRequest());
    fnd::Ref<XTCacheKey> cacheKey = fnd::Ref<XTCacheKey>::retain(const_cast<DGFileKey*>(key));
    // Subsample 1 is passed because 0 would make the base compute a factor from the key's size.
    if (!request->initWithKey(
            cacheKey, key->file(), key->size(), 1, std::nullopt, nullptr, nullptr))
        return nullptr;
    request->setExtendRAW(false);
    request->setCanTile(false);
    // Without a source, the base opens one from the file's path on first use.
    if (source)
        request->setCGImageSource(std::move(source));
    request->setIsUserInteractionTask(true);
    return request;
}

DGImageIOThumbnailRequest::~DGImageIOThumbnailRequest() = default;

uint64_t DGImageIOThumbnailRequest::thumbnailMaxPixelSize() const
{
    const DGSize_st size = this->size();
    // A 160 by 120 request gives 160, which bounds both sides whatever the image's orientation.
    return std::max(size.width, size.height);
}

// Replaces the base version without calling it, so no subsample factor enters the options.
void DGImageIOThumbnailRequest::addRequestOptions(fnd::Dictionary& options)
{
    if (useEmbeddedJPEG_) {
        options.setObject(fnd::Value(false),
            fnd::Value(fnd::String(iio::kCGImageSourceCreateThumbnailFromImageIfAbsent)));
        options.setObject(fnd::Value(fnd::String("ImportOnly")),
            fnd::Value(fnd::String(iio::kCGImageSourceRawPropertiesHint)));
    }
    options.setObject(fnd::Value(thumbnailMaxPixelSize()),
        fnd::Value(fnd::String(iio::kCGImageSourceThumbnailMaxPixelSize)));
}

bool DGImageIOThumbnailRequest::initCopyOfRequest(const DGImageRequest& source)
{
    if (!DGImageIORequest::initCopyOfRequest(source))
        return false;
    // A source of another request class still copies successfully; the four flags then keep their
    // defaults.
    if (const auto* other = dynamic_cast<const DGImageIOThumbnailRequest*>(&source)) {
        useEmbeddedJPEG_ = other->useEmbeddedJPEG_;
        embeddedJPEGOnly_ = other->embeddedJPEGOnly_;
        keepJPEGCompressed_ = other->keepJPEGCompressed_;
        allowSmallerSize_ = other->allowSmallerSize_;
    }
    return true;
}

fnd::Ref<XTCacheRequest> DGImageIOThumbnailRequest::copyRequest() const
{
    auto copy = fnd::Ref<DGImageIOThumbnailRequest>::adopt(new DGImageIOThumbnailRequest());
    if (!copy->initCopyOfRequest(*this))
        return nullptr;
    return copy;
}

fnd::String DGImageIOThumbnailRequest::description() const
{
    return fnd::String::format(
        "<DGImageIOThumbnailRequest: Use Embedded JPEG: %s Embedded JPEG Only: %s Keep JPEG "
        "Compressed: %s Allow Smaller Size: %s\n\t%@>",
        dgThumbnailYesNo(useEmbeddedJPEG_), dgThumbnailYesNo(embeddedJPEGOnly_),
        dgThumbnailYesNo(keepJPEGCompressed_), dgThumbnailYesNo(allowSmallerSize_),
        DGImageIORequest::descriptionWithPrefix(fnd::String()));
}

fnd::String DGImageIOThumbnailRequest::descriptionWithPrefix(const fnd::String& prefix) const
{
    return prefix.appending(description());
}
