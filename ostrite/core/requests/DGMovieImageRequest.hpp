#pragma once
// DGMovieImageRequest: asks the tier-3 cache for the frame of a movie file
// shown at a time; the movie factory fills its page. A request may instead
// carry an image handed in by its creator.
// Ownership: the request owns its file and its image (a reference each,
// kept for its life, so the image stays valid whatever its creator does).
// Threads: as DGImageRequest; the fields are set before the request is
// handed to a cache (setFile included).

#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/files/XTFile.hpp"

#include "media/MovieTime.hpp"

namespace cg {
class Image;
}

class DGMovieImageRequest final : public DGImageRequest {
    FND_CLASS(DGMovieImageRequest, DGImageRequest)
    /// initWithKey:file:timestamp: a render (tier-3) request for the frame of
    /// `file` at `timestamp`; nil for a null key.
    static fnd::Ref<DGMovieImageRequest> createWithKey(
        const fnd::Ref<XTCacheKey>& key, fnd::Ref<XTFile> file, const media::MovieTime& timestamp);
    /// initWithKey:path:timestamp: the same over a new file for `path`.
    static fnd::Ref<DGMovieImageRequest> createWithKey(
        const fnd::Ref<XTCacheKey>& key, const fnd::String& path, const media::MovieTime& timestamp);
    /// initWithKey:imageRef: a render request carrying `image`.
    static fnd::Ref<DGMovieImageRequest> createWithKey(const fnd::Ref<XTCacheKey>& key, fnd::Ref<cg::Image> image);

    /// Borrowed; null when the request has none.
    XTFile* file() const noexcept { return file_.get(); }
    void setFile(fnd::Ref<XTFile> file);
    /// The file's path; empty without a file.
    fnd::String path() const;
    const media::MovieTime& timestamp() const noexcept { return timestamp_; }
    /// The image handed in (borrowed); null when none was.
    cg::Image* imageRef() const noexcept { return imageRef_.get(); }

    /// The image-request copy plus the file, the time and the image.
    fnd::Ref<XTCacheRequest> copyRequest() const override;
    /// "<DGMovieImageRequest, path: %@, timestamp: %@, Master Dender Description\n\t%@>".
    fnd::String description() const override;

protected:
    bool initCopyOfRequest(const DGImageRequest& source) override;

private:
    DGMovieImageRequest() = default;
    ~DGMovieImageRequest() override;
    using DGImageRequest::initWithKey;

    fnd::Ref<XTFile> file_;
    media::MovieTime timestamp_ {};
    fnd::Ref<cg::Image> imageRef_;
};
