/*
 * Turns queued jobs into pixels on one dispatch thread. render() puts a job in its type's slot
 * and, when no loop is running, sends the message that starts backgroundDispatch(); the loop takes
 * due jobs and passes each through backgroundRender(), renderJob() and renderJobSteps() to a
 * bitmap or texture. The slots, the flags and the pointer to the context now drawing are shared
 * under one mutex. Cancelling works from two sides: it aborts that context and sets a flag that
 * the drawing steps test between stages.
 */
#include "ostrite/pipeline/session/DGRenderer.hpp"

#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"
#include "gl/Context.hpp"
#include "gl/PixelFormat.hpp"
#include "platform/opengl/GL.h"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/pipeline/session/detail/DGSessionSupport.hpp"
#include "ostrite/pipeline/contexts/DGContextMgr.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

FND_DEFINE_CLASS(DGRenderer)

namespace {

constexpr const char* kDGRenderCategory = "OstriteRenderCategoryName";
constexpr const char* kDGInteractiveRenderTask = "OstriteInteractiveRenderTask";
constexpr const char* kDGInteractiveDispatchTask = "OstriteInteractiveDispatchTask";

struct RenderMessages {
    uint32_t category = 0;
    uint32_t renderTask = 0;
    uint32_t dispatchTask = 0;
};

const RenderMessages& renderMessages()
{
    static const RenderMessages messages = [] {
        RenderMessages m;
        m.category = XTMessage::registerMessageCategoryForName(fnd::String(kDGRenderCategory));
        m.renderTask = XTMessage::registerMessageTaskForName(fnd::String(kDGInteractiveRenderTask), m.category);
        m.dispatchTask
            = XTMessage::registerMessageTaskForName(fnd::String(kDGInteractiveDispatchTask), m.category);
        return m;
    }();
    return messages;
}

} // namespace

double DGRenderer::now() { return fnd::absoluteTimeNow(); }

DGRenderer& DGRenderer::sharedInstance()
{
    static DGRenderer* const shared = [] {
        fnd::Ref<DGRenderer> renderer = create(nullptr);
        return renderer.leak(); // lives for the process
    }();
    return *shared;
}

fnd::Ref<DGRenderer> DGRenderer::create(DGRendererClient* client)
{
    auto renderer = fnd::Ref<DGRenderer>::adopt(new DGRenderer());
    renderer->client_ = client;
    if (!renderer->start())
        return nullptr;
    return renderer;
}

bool DGRenderer::start()
{
    // The renderer's own context, sharing the engine's objects.
    const DGOpenGL& state = DGOpenGL::sharedInstance();
    const std::array<int, 3> attributes { int(gl::Attr::Window), int(gl::Attr::NoRecovery), 0 };
    // OpenGL is optional: if the format, context or framebuffer cannot be made, start() still goes
    // on, drawsOnCard() stays false and jobs take the processor path.
    renderPixelFormat_ = gl::PixelFormat::choose(attributes);
    if (renderPixelFormat_)
        renderGlContext_ = state.newSharedCGLContextObj(renderPixelFormat_.get());
    if (renderGlContext_) {
        gl::ScopedCurrent current(*renderGlContext_);
        if (current.ok()) {
            // Premultiplied pixels composite over what the target holds.
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            renderFbo_ = gl::Framebuffer::create();
            glClearColor(0, 0, 0, 1);
        }
    }
    changedIsOnlyUseCpuForImageProcessing();

    const RenderMessages& messages = renderMessages();
    dispatchThread_ = XTThread::createWithName(fnd::String("Ostrite Dispatch Thread"));
    if (!dispatchThread_)
        return false;
    dispatchThread_->setPriority(4);
    dispatchThread_->start();
    dispatchThread_->addSubscriber(fnd::Ref<fnd::Object>::retain(this), fnd::Selector("_backgroundDispatch:"),
        XTHandlerFor(&DGRenderer::backgroundDispatch), messages.category, messages.dispatchTask, true);
    return true;
}

DGRenderer::~DGRenderer()
{
    // Reached only once shutdown() dropped the thread's subscription.
    if (dispatchThread_ && !dispatchThread_->isCurrentThread() && !stopped_)
        dispatchThread_->stop();
}

void DGRenderer::shutdown()
{
    fnd::Ref<XTThread> thread;
    {
        std::lock_guard held(lock_);
        if (stopped_)
            return;
        // A second call returns at this flag, which also makes render() refuse later jobs.
        stopped_ = true;
        abandonLocked();
        // Copied so the thread can be stopped after the lock is released; the loop needs that lock
        // to notice the cancel and leave.
        thread = dispatchThread_;
    }
    jobsChanged_.notify_all();
    if (thread) {
        thread->removeSubscriber(fnd::Ref<fnd::Object>::retain(this));
        if (!thread->isCurrentThread())
            thread->stop();
    }
}

void DGRenderer::setClient(DGRendererClient* client)
{
    std::lock_guard held(lock_);
    client_ = client;
}

DGRendererClient* DGRenderer::client() const
{
    std::lock_guard held(lock_);
    return client_;
}

bool DGRenderer::running() const
{
    std::lock_guard held(lock_);
    return running_;
}

bool DGRenderer::rendering() const
{
    std::lock_guard held(lock_);
    return rendering_;
}

void DGRenderer::render(fnd::Ref<DGJob> job)
{
    if (!job)
        return;
    bool wake = false;
    {
        std::lock_guard held(lock_);
        if (stopped_)
            return;
        fnd::Ref<DGJob>& slot = jobs_[size_t(job->jobType())];
        if (slot)
            job->merge(*slot);
        slot = std::move(job);
        // A cancel may have left this set. Clearing it lets a loop still busy with the abandoned
        // job carry on to this one, while abort_ stays set and still ends the old drawing.
        cancelDispatch_ = false;
        // running_ flips under the lock, so of several concurrent callers only one sends the
        // wake-up message.
        if (!running_) {
            running_ = true;
            wake = true;
        }
    }
    // A loop waiting for a start time looks again.
    jobsChanged_.notify_all();
    if (wake) {
        const RenderMessages& messages = renderMessages();
        auto message = XTMessage::createWithCategory(messages.category, messages.dispatchTask);
        fnd::Ref<XTThread> main = XTThread::mainThread();
        if (main)
            main->sendLocalMessage(message, dispatchThread_);
        else
            dispatchThread_->postMessage(message);
    }
    // The client is called with the lock released: it may call back into running() or cancel(),
    // which take the same non-recursive mutex.
    if (DGRendererClient* c = client())
        c->validateRenderingCondition();
}

void DGRenderer::cancel()
{
    {
        std::lock_guard held(lock_);
        if (!running_)
            return;
        abandonLocked();
    }
    jobsChanged_.notify_all();
}

void DGRenderer::backgroundDispatch(const fnd::Ref<XTMessage>&)
{
    {
        std::lock_guard held(lock_);
        rendering_ = false;
        running_ = true;
    }
    if (DGRendererClient* c = client())
        c->validateRenderingCondition();
    for (;;) {
        fnd::Ref<DGJob> job;
        {
            std::unique_lock held(lock_);
            for (;;) {
                if (cancelDispatch_) {
                    running_ = false;
                    break;
                }
                size_t index = 0;
                while (index < jobs_.size() && !jobs_[index])
                    ++index;
                // running_ is cleared under the same lock that found no job. A render() arriving
                // afterwards sees false and sends a new message, so its job is not stranded.
                if (index == jobs_.size()) {
                    running_ = false;
                    break;
                }
                // Only the lowest filled slot counts: with slot 0 due in 0.5 s and slot 1 due now,
                // the loop still waits. Slot, start time and clock are read afresh after each
                // wake-up, so early or spurious ones do no harm.
                const double startTime = jobs_[index]->startTime();
                const double current = now();
                if (current >= startTime) {
                    // Taken and marked running under one lock, so a cancel
                    // from now on reaches this job.
                    job = std::move(jobs_[index]);
                    rendering_ = true;
                    // Drops an abort left over from a cancel that came while nothing was being
                    // drawn; otherwise this job would be abandoned at its first check.
                    abort_ = false;
                    break;
                }
                // Not due yet: wait until it is, or until the slots change.
                const auto wait = std::chrono::duration<double>(startTime - current);
                jobsChanged_.wait_for(held, std::chrono::duration_cast<std::chrono::nanoseconds>(wait));
            }
        }
        if (!job) {
            if (DGRendererClient* c = client())
                c->validateRenderingCondition();
            return;
        }
        backgroundRender(job);
    }
}

void DGRenderer::backgroundRender(const fnd::Ref<DGJob>& job)
{
    // Read once per job, so drawsOnCard() gives one answer from the first step to the last even if
    // the setting changes meanwhile.
    isOnlyUseCpuForImageProcessing_ = DGOpenGL::sharedInstance().isOnlyUseCpuForImageProcessing();
    const bool drawn = renderJob(*job);
    bool aborted;
    {
        std::lock_guard held(lock_);
        // The verdict and the reset are one locked step. A cancel before it suppresses
        // finishedJob(); a later one no longer affects this job, which is still reported.
        aborted = abort_ || !drawn;
        abort_ = false;
        rendering_ = false;
    }
    if (!aborted)
        if (DGRendererClient* c = client())
            c->finishedJob(job);
}

// The context cannot go stale under abort(), because the dispatch thread must take the same lock
// in setDrawingContext(nullptr) before it lets the context go. cancelDispatch_ then stays set
// until the next render().
void DGRenderer::abandonLocked()
{
    cancelDispatch_ = true;
    abort_ = true;
    if (context_)
        context_->abort();
    for (auto& slot : jobs_)
        slot = nullptr;
}

bool DGRenderer::abortRequested()
{
    std::lock_guard held(lock_);
    return abort_;
}

// Registering a context does not look at abort_. A cancel that lands just before it is caught by
// the abortRequested() test after the drawing.
void DGRenderer::setDrawingContext(ci::Context* context)
{
    std::lock_guard held(lock_);
    context_ = context;
}

// Returns false only when the job was abandoned. Other failures return true and leave the dough
// not ready, and the job goes on.
bool DGRenderer::fillDough(DGDough& dough)
{
    fnd::Ref<ci::Image> input = dough.inputImage();
    DGBitmap* bitmap = dough.bitmap();
    // Without an input image there is nothing to continue from.
    if (!input || !bitmap)
        return true;
    const cg::Rect r = dough.fromRect();
    // On the card the renderer's OpenGL context renders (into memory, so
    // without OpenGL work); on the processor a bitmap context.
    fnd::Ref<DGContext> handle = drawsOnCard()
        ? DGContextMgr::newDrawingContextForCGLContext(renderGlContext_.get(), renderPixelFormat_.get(), true,
              bitmap->format(), dough.workingColorSpace(), dough.outputColorSpace())
        : DGContextMgr::newBitmapContextCached(
              true, bitmap->format(), dough.workingColorSpace(), dough.outputColorSpace(), false);
    if (!handle)
        return true;
    handle->updateLastAccess();
    fnd::Ref<ci::Image> moved
        = input->imageByApplyingTransform(cg::AffineTransform { 1, 0, 0, 1, -r.origin.x, -r.origin.y });
    ci::Context* context = handle->context();
    setDrawingContext(context);
    // The smaller of area and bitmap on each side keeps the render inside the bitmap's memory: a
    // 300 x 200 area with a 256 x 256 bitmap renders 256 x 200.
    const cg::Rect bounds = fnd::makeRect(0, 0, std::min(r.size.width, double(bitmap->size().width)),
        std::min(r.size.height, double(bitmap->size().height)));
    bool rendered = false;
    if (moved && context)
        rendered = context->render(*moved, bitmap->backing(), bitmap->bpr(), bounds,
            ci::Format(DGFormatsPtr[bitmap->format()]), dgsession::cgSpaceOf(dough.outputColorSpace()).get());
    setDrawingContext(nullptr);
    // Tested before setIsReady(), because an aborted render may have filled only part of the
    // bitmap.
    if (abortRequested())
        return false;
    if (rendered)
        dough.setIsReady(true);
    return true;
}

bool DGRenderer::drawsOnCard() const { return !isOnlyUseCpuForImageProcessing_ && renderGlContext_ && renderFbo_; }

// Needs the renderer's context current, which renderJob() arranges, and a job whose texture and
// image are set, which renderJobSteps() checks.
bool DGRenderer::drawIntoTextureOnCard(DGJob& job)
{
    DGOpenGLTexture& texture = *job.texture();
    const DGSize_st size = texture.size();
    if (size.width == 0 || size.height == 0 || !texture.textureId())
        return false;
    cg::Rect inRect = job.inRect();
    if (job.downsample())
        inRect = fnd::makeRect(inRect.origin.x * 0.5, inRect.origin.y * 0.5, inRect.size.width * 0.5,
            inRect.size.height * 0.5);
    const double w = double(size.width), h = double(size.height);
    // OpenGL leaves the result undefined when a texture is sampled while it is being rendered
    // into, so the rectangle target is unbound before the attach.
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    renderFbo_.bind();
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE_ARB, texture.textureId(), 0);
    glViewport(0, 0, GLsizei(size.width), GLsizei(size.height));
    // Half-size jobs draw at half the coordinates, stretched over the whole texture.
    const double scale = job.downsample() ? 0.5 : 1.0;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // For a 1000 x 600 texture a half-size job spans 500 x 300 units over the same viewport. Its
    // target (200, 100, 400, 200) was halved to (100, 50, 200, 100) and so lands on texels 200 to
    // 600 by 100 to 300, as at full size.
    glOrtho(0, w * scale, 0, h * scale, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor4f(0, 0, 0, 1);
    // Each return after the attach must run this, so the framebuffer does not keep hold of a
    // texture that belongs to the job.
    const auto detach = [] { glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE_ARB, 0, 0); };
    fnd::Ref<DGContext> handle = DGContextMgr::newDrawingContextForCGLContext(renderGlContext_.get(),
        renderPixelFormat_.get(), true, kDGFormatARGB8, job.workingColorSpace(), job.outputColorSpace());
    ci::Context* context = handle ? handle->context() : nullptr;
    if (!context) {
        detach();
        return false;
    }
    handle->updateLastAccess();
    setDrawingContext(context);
    const bool drawn = context->drawImage(*job.image(), inRect, job.fromRect());
    setDrawingContext(nullptr);
    handle = nullptr;
    if (abortRequested()) {
        detach();
        return false;
    }
    // Waits until the card has carried out the commands, so the texture is complete before the job
    // is reported finished.
    glFinish();
    detach();
    return drawn;
}

// Renders into a temporary band and copies that into the texture's memory. Unlike the card path
// this replaces the covered pixels rather than blending, and a halved target is not stretched.
bool DGRenderer::drawIntoTexture(DGJob& job)
{
    DGOpenGLTexture& texture = *job.texture();
    cg::Rect inRect = job.inRect();
    if (job.downsample())
        inRect = fnd::makeRect(inRect.origin.x * 0.5, inRect.origin.y * 0.5, inRect.size.width * 0.5,
            inRect.size.height * 0.5);
    const DGSize_st size = texture.size();
    // Clipped first, then rounded out to whole pixels: an edge at 10.4 becomes 10 and one at 50.6
    // becomes 51. The texture's own edges are whole, so rounding cannot leave it and the row
    // copies below stay in range.
    const cg::Rect bounds = cg::rectIntegral(
        cg::rectIntersection(inRect, fnd::makeRect(0, 0, double(size.width), double(size.height))));
    if (cg::rectIsNull(bounds) || cg::rectIsEmpty(bounds) || !texture.backing())
        return true;
    // The texture's memory is BGRA bytes (GL_BGRA, 8_8_8_8_REV) for the
    // session's 8-bit surfaces; other formats are not drawn into here.
    if (DGFormatBytesPerPixel(texture.format()) != 4)
        return true;
    const cg::Rect& fromRect = job.fromRect();
    fnd::Ref<ci::Image> placed
        = job.image()->imageByApplyingTransform(dgsession::transformFromRectToRect(fromRect, inRect));
    fnd::Ref<DGContext> handle = DGContextMgr::newBitmapContextCached(
        true, kDGFormatARGB8, job.workingColorSpace(), job.outputColorSpace(), false);
    ci::Context* context = handle ? handle->context() : nullptr;
    if (!placed || !context)
        return true;
    handle->updateLastAccess();
    const size_t width = size_t(bounds.size.width), height = size_t(bounds.size.height);
    std::vector<uint8_t> band(width * 4 * height);
    setDrawingContext(context);
    const bool rendered = context->render(*placed, band.data(), width * 4, bounds, ci::kCIFormatBGRA8,
        dgsession::cgSpaceOf(job.outputColorSpace()).get());
    setDrawingContext(nullptr);
    // Only the band has been written so far, so an abandoned job leaves the texture's memory as it
    // was.
    if (abortRequested())
        return false;
    if (!rendered)
        return true;
    // Texture rows go bottom first; the band holds its top row first.
    const size_t bpr = size_t(texture.bpr());
    for (size_t row = 0; row < height; ++row) {
        // With bounds at y 50 and height 100, band row 0 goes to texture row 149 and row 99 to row
        // 50.
        const size_t textureRow = size_t(bounds.origin.y) + (height - 1 - row);
        std::memcpy(texture.backing() + textureRow * bpr + size_t(bounds.origin.x) * 4,
            band.data() + row * width * 4, width * 4);
    }
    if (!isOnlyUseCpuForImageProcessing_ && renderGlContext_) {
        gl::ScopedCurrent current(*renderGlContext_);
        if (current.ok())
            texture.update();
    }
    return true;
}

bool DGRenderer::renderJob(DGJob& job)
{
    // On the card the whole job runs with the renderer's context current;
    // the texture and framebuffer are unbound after it.
    std::optional<gl::ScopedCurrent> current;
    // The optional outlives the drawing and the unbinding below, so those OpenGL calls still have
    // the context. If it cannot be made current, the job is given up and not reported.
    if (drawsOnCard()) {
        current.emplace(*renderGlContext_);
        if (!current->ok())
            return false;
    }
    const bool drawn = renderJobSteps(job);
    if (current) {
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_TEXTURE_RECTANGLE_ARB);
    }
    return drawn;
}

bool DGRenderer::renderJobSteps(DGJob& job)
{
    if (DGProxy* proxy = job.proxy(); proxy && !proxy->isReady())
        proxy->prefetch();
    if (abortRequested())
        return false;
    if (DGDough* dough = job.dough(); dough && !dough->isReady())
        if (!fillDough(*dough))
            return false;
    // Started after prefetch and dough filling, so the wall-clock time covers the target drawing
    // alone.
    const double t0 = now();
    // A job without an image or with unusable rectangles draws nothing, yet unless cancelled it
    // returns true and is reported finished.
    if (job.image() && dgsession::usableRect(job.inRect()) && dgsession::usableRect(job.fromRect())) {
        if (DGBitmap* bitmap = job.bitmap()) {
            // Registered so that a cancel can abort this context; no result is taken from
            // drawImage(), so the check after the drawing is what finds an aborted one.
            setDrawingContext(bitmap->CIContext());
            bitmap->drawImage(*job.image(), job.inRect(), job.fromRect(), nullptr,
                dgsession::cgSpaceOf(job.outputColorSpace()).get());
            setDrawingContext(nullptr);
        } else if (job.texture()) {
            if (!(drawsOnCard() ? drawIntoTextureOnCard(job) : drawIntoTexture(job)))
                return false;
        }
    }
    if (abortRequested())
        return false;
    job.setWallClock(now() - t0);
    return true;
}
