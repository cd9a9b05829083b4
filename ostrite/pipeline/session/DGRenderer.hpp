#pragma once
// DGRenderer: draws the session's jobs on its own thread, the "Ostrite
// Dispatch Thread" (priority 4), and hands each finished job back to its
// client (the interactive session). One waiting job per type (slot 0, 1,
// 2, served lowest first): a new job replaces the waiting one of its type,
// taking over its area when merge() allows, so the latest change wins.
// A job whose start time lies ahead holds the loop in a timed wait on a
// condition, woken early by new jobs and by cancel; the loop never looks
// at a later slot meanwhile.
// Drawing: a dough the job carries is filled first (its input image
// rendered into its float bitmap; a dough without an input image stays not
// ready). Bitmap targets draw through the bitmap's own context. On the
// graphics card, texture targets are drawn with the renderer's OpenGL
// context (which shares the engine's objects) current for the whole job:
// the texture is attached to the renderer's framebuffer, the projection maps
// one unit to one texel (half-size jobs draw at half the coordinates and are
// stretched over the whole texture), and the job's image is drawn through a
// cached OpenGL drawing context, blended over what the texture holds; the
// texture's memory is not touched. On the processor (forced by
// forceCpuForImageProcessing:), texture targets render into the texture's
// memory (bottom row first, half size for downsampled jobs) and are
// uploaded. A texture job that could not be drawn (no drawing context, no
// texture image) is not reported finished.
// cancel() drops the waiting jobs and abandons the one being drawn: its
// render is aborted and it is never reported finished; a dough it was
// filling stays not ready.
// Ownership: the shared renderer lives for the process; renderers made with
// create() stop their thread in shutdown() or when released.
// Threads: render() and cancel() from any thread (the session's main
// thread); drawing on the dispatch thread. One mutex guards the slots and
// flags; it is never held across drawing or a client call.

#include "corwick/base/XTObject.hpp"
#include "fnd/Ref.hpp"
#include "gl/Framebuffer.hpp"
#include "ostrite/pipeline/session/DGJob.hpp"

#include <array>
#include <condition_variable>
#include <mutex>

class XTMessage;
class XTThread;

namespace ci {
class Context;
}
namespace gl {
class Context;
class PixelFormat;
}

/// What the renderer tells its client (the interactive session).
class DGRendererClient {
public:
    virtual ~DGRendererClient() = default;
    /// After every change that can start or stop the dispatch loop.
    virtual void validateRenderingCondition() = 0;
    /// A drawn job, on the dispatch thread.
    virtual void finishedJob(const fnd::Ref<DGJob>& job) = 0;
};

class DGRenderer final : public XTObject {
    FND_CLASS(DGRenderer, XTObject)
public:
    /// The process's renderer; its client is set by the session.
    static DGRenderer& sharedInstance();
    /// A renderer with its own dispatch thread (tests and tools).
    static fnd::Ref<DGRenderer> create(DGRendererClient* client);

    void setClient(DGRendererClient* client);

    /// Queues a job (replacing and merging the waiting one of its type); returns at once.
    void render(fnd::Ref<DGJob> job);
    /// Drops the waiting jobs and abandons the one being drawn; nothing while
    /// the loop is not running.
    void cancel();
    /// The dispatch loop runs or has been woken.
    bool running() const;
    /// Whether a job is being drawn.
    bool rendering() const;
    void changedIsOnlyUseCpuForImageProcessing() { }
    /// Stops the dispatch thread (waiting jobs are dropped).
    void shutdown();

    /// The seconds-since-reference-date clock the start times are read on.
    using Clock = double (*)();
    static double now();

    /// The message handler of the dispatch thread (one loop per wake-up).
    void backgroundDispatch(const fnd::Ref<XTMessage>& message);

    ~DGRenderer() override;

private:
    DGRenderer() = default;
    bool start();
    void backgroundRender(const fnd::Ref<DGJob>& job);
    /// Draws the job; false when it was abandoned.
    bool renderJob(DGJob& job);
    bool fillDough(DGDough& dough);
    bool renderJobSteps(DGJob& job);
    /// Whether jobs draw on the graphics card (this job's verdict, a context and its framebuffer).
    bool drawsOnCard() const;
    bool drawIntoTextureOnCard(DGJob& job);
    bool drawIntoTexture(DGJob& job);
    bool abortRequested();
    /// Stops the loop, abandons the drawing and drops the waiting jobs (lock held).
    void abandonLocked();
    void setDrawingContext(ci::Context* context);
    DGRendererClient* client() const;

    mutable std::mutex lock_;
    std::condition_variable jobsChanged_;
    bool cancelDispatch_ = false;
    bool rendering_ = false;
    bool abort_ = false;
    bool running_ = false;
    bool stopped_ = false;
    ci::Context* context_ = nullptr; // the context drawing now, not retained
    std::array<fnd::Ref<DGJob>, 3> jobs_;
    DGRendererClient* client_ = nullptr;

    // Dispatch thread only.
    bool isOnlyUseCpuForImageProcessing_ = true;
    fnd::Ref<gl::PixelFormat> renderPixelFormat_;
    fnd::Ref<gl::Context> renderGlContext_;
    gl::Framebuffer renderFbo_; // of renderGlContext_; released before it
    fnd::Ref<XTThread> dispatchThread_;
};
