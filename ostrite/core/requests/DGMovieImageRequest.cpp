// Movie frame requests.

#include "ostrite/core/requests/DGMovieImageRequest.hpp"

#include "corwick/files/XTFile.hpp"

#include "cg/Image.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

FND_DEFINE_CLASS(DGMovieImageRequest)

fnd::Ref<DGMovieImageRequest> DGMovieImageRequest::createWithKey(
    const fnd::Ref<XTCacheKey>& key, fnd::Ref<XTFile> file, const media::MovieTime& timestamp)
{
    // adopt takes over the new object's first reference, so the early return below frees the
    // request.
    auto request = fnd::Ref<DGMovieImageRequest>::adopt(new DGMovieImageRequest());
    if (!request->initWithKey(key))
        return nullptr;
    request->setIsRenderRequest(true);
    // A null file is accepted here; path() is then empty and setFile can supply one later.
    request->file_ = std::move(file);
    request->timestamp_ = timestamp;
    return request;
}

fnd::Ref<DGMovieImageRequest> DGMovieImageRequest::createWithKey(
    const fnd::Ref<XTCacheKey>& key, const fnd::String& path, const media::MovieTime& timestamp)
{
    // The file object is made before the key is checked, so a null key still costs one, which is
    // dropped again.
    return createWithKey(key, XTFile::fileWithPath(path), timestamp);
}

fnd::Ref<DGMovieImageRequest> DGMovieImageRequest::createWithKey(
    const fnd::Ref<XTCacheKey>& key, fnd::Ref<cg::Image> image)
{
    auto request = fnd::Ref<DGMovieImageRequest>::adopt(new DGMovieImageRequest());
    if (!request->initWithKey(key))
        return nullptr;
    request->setIsRenderRequest(true);
    // file_ stays null and timestamp_ keeps its default value, so file() and path() give nothing
    // for such a request.
    request->imageRef_ = std::move(image);
    return request;
}

// Defined here because the header just forward declares cg::Image, and releasing imageRef_ needs
// the full type.
DGMovieImageRequest::~DGMovieImageRequest() = default;

void DGMovieImageRequest::setFile(fnd::Ref<XTFile> file) { file_ = std::move(file); }

fnd::String DGMovieImageRequest::path() const { return file_ ? file_->path() : fnd::String(); }

fnd::Ref<XTCacheRequest> DGMovieImageRequest::copyRequest() const
{
    auto copy = fnd::Ref<DGMovieImageRequest>::adopt(new DGMovieImageRequest());
    // A failed initialisation gives null; the half-made copy is freed with its reference.
    return copy->initCopyOfRequest(*this) ? copy : nullptr;
}

bool DGMovieImageRequest::initCopyOfRequest(const DGImageRequest& source)
{
    if (!DGImageRequest::initCopyOfRequest(source))
        return false;
    // The parameter is the base type, so the movie fields are copied when the source really is a
    // movie request. File and image are shared with the source, not duplicated.
    if (const auto* movie = dynamic_cast<const DGMovieImageRequest*>(&source)) {
        file_ = movie->file_;
        timestamp_ = movie->timestamp_;
        imageRef_ = movie->imageRef_;
    }
    return true;
}

fnd::String DGMovieImageRequest::description() const
{
    return fnd::format("<DGMovieImageRequest, path: %@, timestamp: %@, Master Dender Description\n\t%@>", path(),
        media::movieTimeDescription(timestamp_), DGImageRequest::description());
}
