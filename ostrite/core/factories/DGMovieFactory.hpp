#pragma once
// DGMovieFactory: the tier-3 cache's factory for movie frame requests. On a
// miss it opens the request's movie, takes the frame shown at the request's
// time (a zero time means the movie's poster frame, or without a poster time
// the frame one unit of the movie's time scale in) and copies it, scaled,
// into the page; the copy's result is the fill's result. It also gives the
// host the JPEG data of a frame.
// DGMovieJob: the parcel of one fill: the movie's path and time in, the
// frame out.
// Movies are opened and decoded on the calling thread: the movie library
// needs no particular thread, so the job runs inline (it keeps the name it
// had when it ran on the main thread). No movie stays open between calls.
// Ownership: the job owns its path and frame; pointer parameters are
// borrowed for the call.
// Threads: the factory has no fields and no threads: any thread, any
// number at once. A job belongs to the thread that runs it.

#include "corwick/cache/XTCacheFactory.hpp"
#include "fnd/Data.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include "media/MovieTime.hpp"

class DGImage;
class XTCachePageRef;
class XTCacheRequest;

namespace media {
class Movie;
}

class DGMovieJob final : public fnd::Object {
    FND_CLASS(DGMovieJob, fnd::Object)
public:
    static fnd::Ref<DGMovieJob> create();

    const fnd::String& path() const noexcept { return path_; }
    void setPath(const fnd::String& path) { path_ = path; }
    /// The frame taken; null until one was.
    DGImage* frame() const noexcept { return frame_.get(); }
    void setFrame(fnd::Ref<DGImage> frame);
    const media::MovieTime& timestamp() const noexcept { return timestamp_; }
    void setTimestamp(const media::MovieTime& time) noexcept { timestamp_ = time; }

private:
    DGMovieJob() = default;
    ~DGMovieJob() override;
    fnd::String path_;
    fnd::Ref<DGImage> frame_;
    media::MovieTime timestamp_ {};
};

class DGMovieFactory final : public XTCacheFactory {
    FND_CLASS(DGMovieFactory, XTCacheFactory)
public:
    /// init: no threads.
    static fnd::Ref<DGMovieFactory> create();

    /// YES for a movie frame request.
    bool canHandleRequest(XTCacheRequest* request) override;
    /// A pixel page for a movie frame request; none otherwise.
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override;
    /// Runs a job for the request's path and time and copies its frame into
    /// the page's region (the page locked by the caller); YES when the copy
    /// succeeded. NO, the page not ready, for a request that is not handled,
    /// a movie that does not open, no frame or a failed copy.
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache* cache, XTCacheStore* cacheStore,
        XTCacheRequest* request, XTCachePageRef* intoPageRef) override;

    /// Opens the job's movie and stores the frame at the job's time (or none)
    /// as its frame. Runs on the calling thread.
    void createMovieOnMainThreadWithPath(DGMovieJob* job);
    /// The frame of an open movie for a requested time, as an engine image
    /// (rotation 0): a zero time (value 0, scale 0) takes the poster time,
    /// else one unit of the movie's time scale. Null when there is no frame;
    /// the reason goes to the log.
    static fnd::Ref<DGImage> frameOfMovie(media::Movie& movie, const media::MovieTime& time);
    /// The frame of the movie at `path` at `time` (taken as it is) as JPEG
    /// data at compression 1.0 with an sRGB profile; null when the movie
    /// does not open or has no frame then.
    static fnd::Ref<fnd::Data> jpegDataFromFrameAtTime(const media::MovieTime& time, const fnd::String& path);

private:
    DGMovieFactory() = default;
    ~DGMovieFactory() override = default;
};
