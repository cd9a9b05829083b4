// DGOpenGLSession: finished jobs taken back from the renderer: previews into
// the display and the reply target, thumbnails into messages.

#include "ostrite/pipeline/session/DGOpenGLSession.hpp"

#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTThread.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "gl/Context.hpp"
#include "ostrite/pipeline/session/DGBitmap.hpp"
#include "ostrite/pipeline/session/DGOpenGLTexture.hpp"
#include "ostrite/pipeline/contexts/DGOpenGLTextureCopy.hpp"
#include "ostrite/pipeline/session/detail/DGSessionSupport.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

/// After a half-resolution preview: its draw time plus this, without a
/// further change, brings the full-resolution preview.
constexpr double kDownsampleEndDelay = 0.2;

std::atomic<DGOpenGLSession::MessagePoster> gThumbnailPoster { nullptr };

void postThumbnail(const fnd::Ref<XTMessage>& message)
{
    if (DGOpenGLSession::MessagePoster poster = gThumbnailPoster.load(std::memory_order_acquire)) {
        poster(message);
        return;
    }
    if (fnd::Ref<XTThread> main = XTThread::mainThread())
        main->sendMessage(message);
}

} // namespace

void DGOpenGLSession::setThumbnailPosterForTesting(MessagePoster poster)
{
    gThumbnailPoster.store(poster, std::memory_order_release);
}

void DGOpenGLSession::process()
{
    // Jobs waiting for their hand-over go to the renderer first.
    for (int32_t type = 0; type < 3; ++type)
        if (postedRenderRequest(type))
            invokeRender(type);
    std::vector<fnd::Ref<DGJob>> jobs;
    {
        std::lock_guard held(lock_);
        jobs = std::exchange(finishedJobs_, {});
    }
    // Oldest first: the last preview taken is the newest, and the display keeps it.
    for (const fnd::Ref<DGJob>& job : jobs)
        processFinishedJob(job);
}

void DGOpenGLSession::processFinishedJob(const fnd::Ref<DGJob>& job)
{
    std::lock_guard held(lock_);
    if (job->masterId() != masterId_)
        return;
    if (job->jobType() == 1)
        takeFinishedPreview(*job);
    else if (job->jobType() == 2)
        takeFinishedThumbnail(*job);
}

void DGOpenGLSession::takeFinishedPreview(DGJob& job)
{
    displayStillValid_ = false;
    if (!job.downsample()) {
        prevJobWallClock_ = jobWallClock_;
        jobWallClock_ = job.wallClock();
    }
    cg::Rect from = job.fromRect();
    if (job.downsample())
        from = fnd::makeRect(from.origin.x * 2, from.origin.y * 2, from.size.width * 2, from.size.height * 2);
    displayValid_ = job.displayFromRect() == geometry_.alignedFromRect
        && job.displayImageSize() == geometry_.inputMediumSize;

    copyRenderSurfaceIntoDisplay(job.inRect());
    // While dragging at half resolution, a pause of the user brings the
    // full-resolution preview.
    if (job.downsample())
        scheduleDownsampleEnd(jobWallClock_ + kDownsampleEndDelay);

    // The ready rectangle in view pixels.
    double x0 = from.origin.x, y0 = from.origin.y, x1 = x0 + from.size.width, y1 = y0 + from.size.height;
    const DGSize_st ms = geometry_.inputMediumSize, is = geometry_.inputImageSize;
    if (ms.width != 0 && ms.height != 0) {
        const double sx = double(is.width) / double(ms.width), sy = double(is.height) / double(ms.height);
        x0 *= sx, x1 *= sx, y0 *= sy, y1 *= sy;
    }
    const cg::Rect& fr = geometry_.inputFromRect;
    const DGRect_st& ir = geometry_.inputInRect;
    if (fr.size.width != 0 && fr.size.height != 0) {
        const double sx = double(ir.size.width) / fr.size.width, sy = double(ir.size.height) / fr.size.height;
        x0 = (x0 - fr.origin.x) * sx + double(ir.origin.x);
        x1 = (x1 - fr.origin.x) * sx + double(ir.origin.x);
        y0 = (y0 - fr.origin.y) * sy + double(ir.origin.y);
        y1 = (y1 - fr.origin.y) * sy + double(ir.origin.y);
    }
    const cg::Rect integral = cg::rectIntegral(fnd::makeRect(x0, y0, x1 - x0, y1 - y0));
    const DGRect_st ready = DGIntersectionRect(
        DGRect_st { { dgsession::truncated(integral.origin.x), dgsession::truncated(integral.origin.y) },
            { dgsession::truncatedSize(integral.size.width), dgsession::truncatedSize(integral.size.height) } },
        ir);
    const bool final = job.renderId() == renderId_;
    if (DGSessionReplyProtocol* target = reply())
        target->sessionReadyToDrawInRect(this, ready, final);
}

void DGOpenGLSession::copyRenderSurfaceIntoDisplay(const cg::Rect& inRect)
{
    // Processor path: the render bitmap becomes the display.
    auto* rendered = dynamic_cast<DGBitmap*>(renderTexture_.get());
    auto* shown = dynamic_cast<DGBitmap*>(displayTexture_.get());
    if (rendered && shown && rendered->backingLength() == shown->backingLength()) {
        std::memcpy(shown->backing(), rendered->backing(), shown->backingLength());
        return;
    }
    // Graphics card: the rendered part of the render texture is drawn into
    // the display texture at the same place, through the session context's
    // framebuffer; the display texture's memory then takes it, since the
    // display image and the medium image's write-back read that memory.
    auto* renderTexture = dynamic_cast<DGOpenGLTexture*>(renderTexture_.get());
    auto* displayTexture = dynamic_cast<DGOpenGLTexture*>(displayTexture_.get());
    if (!renderTexture || !displayTexture || !cglContext_)
        return;
    gl::ScopedCurrent current(*cglContext_);
    if (!current.ok())
        return;
    if (!fbo_)
        fbo_ = gl::Framebuffer::create();
    if (fbo_
        && DGCopyTextureRect(
            fbo_.name(), renderTexture->textureId(), displayTexture->textureId(), displayTexture->size(), inRect))
        displayTexture->readback();
}

void DGOpenGLSession::takeFinishedThumbnail(DGJob& job)
{
    needsThumbnail_ = false;
    DGBitmap* bitmap = job.bitmap();
    const cg::Rect from = job.fromRect();
    if (!bitmap || !dgsession::usableRect(from))
        return;
    const uint64_t rows = std::min<uint64_t>(uint64_t(from.size.height), bitmap->size().height);
    const size_t bytes = bitmap->bpr() * size_t(rows);
    // The drawing put the thumbnail in the bitmap's last rows.
    auto copy = fnd::Data::create(bitmap->backing() + bitmap->backingLength() - bytes, bytes);
    const DGSize_st size { uint64_t(std::ceil(from.size.width)), uint64_t(std::ceil(from.size.height)) };
    const DGRect_st extent { { dgsession::truncated(from.origin.x), dgsession::truncated(from.origin.y) },
        { dgsession::truncatedSize(from.size.width), dgsession::truncatedSize(from.size.height) } };
    fnd::Ref<DGImage> image = DGImage::imageWithBitmap(
        copy, bitmap->bpr(), size, bitmap->format(), job.outputColorSpace(), extent, job.rotation());
    // The host hears of a thumbnail only for a photo it named.
    if (!image || uuid_.isEmpty())
        return;
    DGSession::initializeMessages();
    auto message = XTMessage::createWithCategory(kDGSessionCategory, kDGSessionThumbnailTask);
    fnd::Ref<fnd::Dictionary> payload = message->payload();
    payload->setObject(fnd::Value(fnd::Ref<fnd::Object>(image)), fnd::Value(kDG_SessionThumbnailImage));
    payload->setObject(fnd::Value(isInteractive()), fnd::Value(kDG_SessionThumbnailIsInteractive));
    payload->setObject(fnd::Value(uuid_), fnd::Value(kDG_SessionThumbnailUuid));
    postThumbnail(message);
}
