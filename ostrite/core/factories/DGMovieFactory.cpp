// The movie frame factory: frames of movie files into tier-3 pages, and the
// JPEG data of a frame for the host.

#include "ostrite/core/factories/DGMovieFactory.hpp"

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/requests/DGMovieImageRequest.hpp"

#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePageRef.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/Image.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "fnd/Value.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "media/Movie.hpp"

// Fills a cache page by way of a job: the request's path and time go in, a decoded frame comes
// out, and the copy of that frame decides whether the page becomes ready. The fill and the JPEG
// export open movies through the same helper but treat time differently: the fill goes through
// frameOfMovie, which replaces a zero time, while the export hands its time to the movie
// unchanged. Nothing is kept between calls, so each call opens its movie anew. Failures come back
// as null or false.
FND_DEFINE_CLASS(DGMovieJob)
FND_DEFINE_CLASS(DGMovieFactory)

namespace {

// The movie at `path` with its non-visual tracks disabled; null (the
// reason logged) when it does not open.
fnd::Ref<media::Movie> openMovieForFrames(const fnd::String& path)
{
    fnd::Ref<fnd::Error> error;
    fnd::Ref<media::Movie> movie = media::Movie::createWithFile(path, &error);
    if (!movie) {
        fnd::log("DGMovieFactory: %@", error ? error->localizedDescription() : fnd::String("no movie"));
        return nullptr;
    }
    movie->disableNonVisualTracks();
    return movie;
}

// The frame tagged sRGB when its space is the main display's (a JPEG for
// other programs carries the standard profile).
fnd::Ref<cg::Image> frameForJPEG(fnd::Ref<cg::Image> frame)
{
    // Retagging rebuilds the image over the same data provider with the same layout, so the
    // samples keep their values and only their colour label changes. A frame in another space goes
    // out with the space it has.
    if (DGColorSpace::colorSpaceNameForRef(frame->colorSpace().get()) != fnd::String("DGMainDisplayColorSpace"))
        return frame;
    auto sRGB = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto tagged = cg::Image::create(frame->width(), frame->height(), frame->bitsPerComponent(), frame->bitsPerPixel(),
        frame->bytesPerRow(), sRGB, frame->bitmapInfo(), frame->dataProvider(), frame->decode(),
        frame->shouldInterpolate(), frame->renderingIntent());
    // When the rebuild fails, the untouched frame is used, so the export still goes on.
    return tagged ? tagged : frame;
}

// The frame into the page's region: its bytes straight in when it has the
// page's size, format and colour space, else drawn scaled.
bool copyFrameIntoPage(DGImage& frame, DGImageCachePage& page)
{
    fnd::Ref<cg::Image> pixels = frame.newStreamingCGImage();
    const fnd::Ref<DGColorSpace> pageSpace = page.colorSpace();
    const fnd::Ref<DGColorSpace> frameSpace
        = pixels ? DGColorSpace::newColorSpaceWithColorSpaceRef(pixels->colorSpace()) : nullptr;
    // A frame without pixels or a space missing on either side also takes the drawing road; bytes
    // go in directly only when both spaces are known and equal.
    if (!pixels || !pageSpace || !frameSpace || !pageSpace->isEqualToColorSpace(frameSpace.get()))
        return page.copyImage(frame, page.roi());
    if (!page.setBytesFromCGImage(pixels.get()))
        return false;
    // The flags are set only after the bytes are in, so a refused byte copy never marks the page
    // ready.
    page.setIsModified(true);
    page.setIsReady(true);
    return true;
}

} // namespace

fnd::Ref<DGMovieJob> DGMovieJob::create() { return fnd::Ref<DGMovieJob>::adopt(new DGMovieJob()); }

DGMovieJob::~DGMovieJob() = default;

void DGMovieJob::setFrame(fnd::Ref<DGImage> frame) { frame_ = std::move(frame); }

fnd::Ref<DGMovieFactory> DGMovieFactory::create() { return fnd::Ref<DGMovieFactory>::adopt(new DGMovieFactory()); }

bool DGMovieFactory::canHandleRequest(XTCacheRequest* request)
{
    return dynamic_cast<DGMovieImageRequest*>(request) != nullptr;
}

fnd::Ref<XTCachePage> DGMovieFactory::newCachePageForRequest(XTCacheRequest* request)
{
    auto* movie = dynamic_cast<DGMovieImageRequest*>(request);
    return movie ? DGImageCachePage::createWithRequest(*movie) : nullptr;
}

bool DGMovieFactory::cacheCacheStoreOnFulfillRequestIntoPageRef(
    XTCache*, XTCacheStore*, XTCacheRequest* request, XTCachePageRef* intoPageRef)
{
    auto* movieRequest = dynamic_cast<DGMovieImageRequest*>(request);
    auto* page = intoPageRef ? dynamic_cast<DGImageCachePage*>(intoPageRef->page()) : nullptr;
    if (!movieRequest || !page)
        return false;
    fnd::Ref<DGMovieJob> job = DGMovieJob::create();
    job->setPath(movieRequest->path());
    job->setTimestamp(movieRequest->timestamp());
    // The call returns only when the job is done, so the frame can be read in the next statement
    // without waiting.
    createMovieOnMainThreadWithPath(job.get());
    // The copy decides: a page is never ready over pixels nobody wrote.
    const bool copied = job->frame() && copyFrameIntoPage(*job->frame(), *page);
    // The length is reset along with the ready flag, so bytes of a broken-off copy do not count as
    // content.
    if (!copied) {
        if (fnd::Ref<XTCacheMemory> memory = page->backing())
            memory->setMemoryLength(0);
        page->setIsReady(false);
    }
    return copied;
}

void DGMovieFactory::createMovieOnMainThreadWithPath(DGMovieJob* job)
{
    if (!job)
        return;
    // Clearing first keeps a reused job from handing out its previous frame when the path is empty
    // or the movie does not open.
    job->setFrame(nullptr);
    if (job->path().isEmpty())
        return;
    fnd::Ref<media::Movie> movie = openMovieForFrames(job->path());
    if (movie)
        job->setFrame(frameOfMovie(*movie, job->timestamp()));
}

fnd::Ref<DGImage> DGMovieFactory::frameOfMovie(media::Movie& movie, const media::MovieTime& time)
{
    media::MovieTime at = time;
    // With a time scale of 600 and no poster time, a zero time becomes 1/600 s. A time that is not
    // zero passes unchanged.
    if (time.isZero())
        at = movie.posterTime().value_or(media::makeMovieTime(1, movie.timeScale()));
    fnd::Ref<fnd::Error> error;
    fnd::Ref<cg::Image> frame = movie.frameImageAtTime(at, &error);
    if (!frame) {
        // The log names the time actually asked of the movie, which for a zero request is the
        // substitute.
        fnd::log("DGMovieFactory: %@ at %@", error ? error->localizedDescription() : fnd::String("no frame"),
            media::movieTimeDescription(at));
        return nullptr;
    }
    return DGImage::imageWithCGImage(std::move(frame), 0);
}

fnd::Ref<fnd::Data> DGMovieFactory::jpegDataFromFrameAtTime(const media::MovieTime& time, const fnd::String& path)
{
    fnd::Ref<media::Movie> movie = openMovieForFrames(path);
    if (!movie)
        return nullptr;
    fnd::Ref<cg::Image> frame = movie->frameImageAtTime(time);
    if (!frame)
        return nullptr;
    auto data = fnd::Data::createMutable();
    auto destination = iio::ImageDestination::createWithData(data, iio::kUTTypeJPEG, 1);
    if (!destination)
        return nullptr;
    auto properties = fnd::Dictionary::createMutable();
    properties->setObject(fnd::Value(1.0), fnd::Value(iio::kCGImageDestinationLossyCompressionQuality));
    destination->addImage(frameForJPEG(std::move(frame)), fnd::Value(properties));
    // The JPEG data is complete only once finalize succeeds; on failure the buffer is dropped and
    // the caller gets null, never a partial file.
    return destination->finalize() ? data : nullptr;
}
