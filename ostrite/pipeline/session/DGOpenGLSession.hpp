#pragma once
// DGOpenGLSession: the one concrete session, the engine side of the host's
// image view. It keeps the photo (master image, the host's description and
// the copy every render uses), the view's geometry, two drawing surfaces
// (render and display: textures with the graphics card, ARGB8 bitmaps on
// the processor path) and turns description changes into preparation
// requests.
// Surfaces: setMaximumInRectSize grows them to each side plus at least 256
// pixels, rounded to whole 256-pixel tiles, and never shrinks them.
// View geometry: the from-rectangle in medium pixels, widened to whole
// 256-pixel tiles of the medium frame, is the display region; a change of
// it, or of the medium size, makes the display not valid.
// Render-factory gate: while the renderer runs or an operation is dragged
// (and the host did not ask for the factory), background renders wait on
// the session's condition; a page the drawing itself needs is fetched with
// the gate opened for the time of the fetch (safeNewPageRef).
// Preparation: every change posts requests (index 1 preview, 2 thumbnail)
// and schedules one preparation on the main thread, which runs the pipeline
// over the proxies (the master itself when they are too small) and queues
// the jobs; their hand-over to the renderer and the finished jobs coming
// back are performed on the main thread too. While a control is dragged the
// previews fill and reuse a dough, and after two full previews slower than
// 0.2 s they drop to half resolution until a pause of the user (a delayed
// request on the main run loop) brings the full one.
// Ownership: the shared session lives for the process; sessions made with
// create() (tests) work alone, without installing the render factory's
// gate or the proxies' page source.
// Threads: settings, master and description calls on the main thread,
// whose run loop the host (or the test) serves;
// description notifications from the editing thread take the session
// mutex, which also guards the surfaces. The gate's mutex guards only the
// rendering flag and its broadcasts and is never held while waiting for a
// page.

#include "ostrite/core/pixels/DGImageProcessor.hpp"
#include "ostrite/pipeline/description/DGDescriptionDelegate.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"
#include "ostrite/pipeline/session/DGRenderer.hpp"
#include "ostrite/pipeline/session/DGSession.hpp"
#include "gl/Framebuffer.hpp"

#include <array>
#include <atomic>
#include <vector>
#include <condition_variable>
#include <mutex>

class DGCachedImageProvider;
struct DGPipelineArguments;
class XTMessage;
class DGOperation;
class XTCachePageRef;

class DGOpenGLSession final : public DGSession,
                              public DGDescriptionDelegate,
                              public DGRendererClient,
                              public DGConstImageProcessor,
                              public DGImageProcessor {
    FND_CLASS(DGOpenGLSession, DGSession)
public:
    /// The shared session (the same object as DGSession::sharedInstance()).
    static DGOpenGLSession& sharedInstance();
    /// A session drawing through `renderer` (the shared one when null).
    static fnd::Ref<DGOpenGLSession> create(DGRenderer* renderer = nullptr);

    // DGSession.
    void setMaximumInRectSize(DGSize_st size) override;
    void setNeedsThumbnail(bool needs) override;
    bool needsThumbnail() const;
    void setNeedsRenderFactory(bool needs) override;
    bool needsRenderFactory() const override;
    void setRenderType(int32_t type) override;
    void setShowMaskMode(int32_t mode, uint32_t operationIndex) override;
    int32_t showMaskMode() const override;
    void setMasterImage(fnd::Ref<DGImage> masterImage, DGSize_st masterSize, fnd::Ref<fnd::Dictionary> rawDictionary,
        fnd::String uuid, bool displayStillValid, fnd::Ref<fnd::Object> replyTarget) override;
    void setMasterDescription(fnd::Ref<DGMutableDescription> description) override;
    bool showLoadingIndicator() const override;
    bool isInteractive() const override;
    void clearReplyTarget(fnd::Object* replyTarget) override;
    void clear() override;

    // Drawing and medium images.
    /// Draws the display into `context`'s surface: the part of the view's
    /// in-rectangle inside `dirtyRect`, clipped to it when they differ.
    /// With mainView the view test runs first (a moved display region makes
    /// the display not valid and, unless prefetching, asks for a preview);
    /// without it the session is never changed. False when nothing is shown.
    bool drawInContext(DGContext* context, const cg::Rect& fromRect, DGSize_st imageSize, DGRect_st inRect,
        DGRect_st dirtyRect, DGSize_st mediumSize, bool mainView, bool prefetching) override;
    /// Fills both surfaces from the host's medium image (ARGB8 only; other
    /// formats are refused and the display stays not valid); nothing while a
    /// mask is shown or when the display is already valid for this view.
    void readMediumImage(DGImage* mediumImage, const cg::Rect& fromRect, DGSize_st imageSize, DGRect_st inRect) override;
    /// Copies the display into the medium image when the view is unchanged,
    /// no mask is shown and the display is valid (ARGB8 images only).
    void writeMediumImage(DGImage* mediumImage, const cg::Rect& fromRect, DGSize_st imageSize, DGRect_st inRect) override;
    /// The image the view is drawn from: the display surface placed at the
    /// display region in medium pixels; null without a surface.
    fnd::Ref<DGImage> displayImage() const;
    /// Copies of a block into the surfaces, clipped to them.
    void processConstArea(DGRect_st area, const void* bufferPtr, int64_t rowBytes, int format) override;
    /// Copies of the display surface out into a block, clipped to it.
    void processArea(DGRect_st area, void* bufferPtr, int64_t rowBytes, int format) override;
    /// How many blocks were copied into the surfaces so far.
    uint64_t mediumBlocksRead() const noexcept { return mediumBlocksRead_.load(); }
    /// Whether the last draw clipped to the dirty rectangle.
    bool lastDrawClipped() const noexcept { return lastDrawClipped_.load(); }

    // Off-screen render.
    /// Renders `rect` (the target's pixels, origin top left) of the photo
    /// with `description` into `target` through the 2048 x 2048 render
    /// buffer, chunk by chunk, skipping what the target already has (a chunk
    /// with two or more ready tiles goes tile by tile). False for a missing
    /// argument, a pipeline that yields no image (the target untouched), or
    /// an asynchronous render stopped by a description change; a synchronous
    /// one cannot be stopped.
    bool renderImage(DGImage* target, DGRect_st rect, DGImage* masterImage, DGSize_st masterSize,
        fnd::Dictionary* rawDictionary, DGDescription* description, int32_t tileSize, bool sync) override;
    /// The pieces the last off-screen render drew, in order.
    std::vector<DGRect_st> lastRenderPieces() const;
    /// Stops a running asynchronous off-screen render (description changes do).
    void stopOffScreenRender();

    // Proxies, from the engine's proxy cache (null without a master; a proxy
    // over no image when the engine has no proxy cache, so renders read the
    // master itself).
    /// The plain proxy of the master at the proxy size rule's size.
    static fnd::Ref<DGProxy> newProxyWithoutGeometryFromMasterImage(DGImage* masterImage, DGSize_st masterSize);
    /// The proxy with the description's crop and straighten worked in; the
    /// plain proxy when the description has neither.
    static fnd::Ref<DGProxy> newProxyWithGeometryFromMasterImage(
        DGImage* masterImage, DGSize_st masterSize, DGDescription* description);
    fnd::Ref<DGProxy> proxyWithGeometry() const;
    fnd::Ref<DGProxy> proxyWithoutGeometry() const;

    // Preparation (main thread).
    /// Builds the jobs that were asked for (a preview, a thumbnail) and
    /// schedules their hand-over to the renderer.
    void invokePrepare();
    /// Hands the waiting job of `type` to the renderer.
    void invokeRender(int32_t type);
    /// The job of `type` waiting to be handed to the renderer (tests).
    fnd::Ref<DGJob> waitingJob(int32_t type) const;
    /// Whether a hand-over of `type` is scheduled.
    bool postedRenderRequest(int32_t type) const;
    /// A full-resolution preview replaces the half-resolution ones (the
    /// timer that fires when the user pauses while dragging).
    void cancelDownsample();

    bool isReadyToDraw() const;
    int32_t renderType() const;

    // Render-factory gate.
    void validateRenderingCondition() override;
    bool isRendering() const;
    /// Blocks while the session renders (the render factory's wait).
    void waitUntilNotRendering();
    /// A new page reference of `provider`; while the session renders, the
    /// gate is opened for the fetch and closed again after it.
    fnd::Ref<XTCachePageRef> safeNewPageRef(DGCachedImageProvider& provider);

    // Renderer client (the preparation step takes the finished jobs).
    void finishedJob(const fnd::Ref<DGJob>& job) override;

    // Description delegate.
    void dgDescriptionDidChangeRotation(DGDescription* description) override;
    void dgDescriptionChanged(DGDescription* description) override;
    void dgDescriptionOperationChangedRequiresRAWReconstruction(
        DGDescription* description, DGOperation* operation, bool requiresRAWReconstruction) override;
    void dgDescriptionOperationChangedRegion(
        DGDescription* description, DGOperation* operation, const DGRect_st* region) override;
    void dgDescriptionDidInsertOperationAtIndex(DGDescription* description, DGOperation* operation, int32_t) override;
    void dgDescriptionDidRemoveOperationFromIndex(DGDescription* description, DGOperation* operation, int32_t) override;
    void dgDescriptionDidMoveOperation(DGDescription* description, DGOperation* operation, int32_t, int32_t) override;

    /// The view test: when the view differs from the last one given, the
    /// geometry is worked out again and the display made not valid if the
    /// display region or the medium size changed. Non-finite or negative
    /// rectangles count as empty. Answers whether the view changed; `moved`
    /// tells whether the display region or the medium size moved with it.
    bool updateViewGeometry(const cg::Rect& fromRect, DGSize_st imageSize, DGRect_st inRect, DGSize_st mediumSize,
        bool* moved = nullptr);

    // State, for the preparation step and tests.
    struct Geometry {
        cg::Rect inputFromRect {};
        DGRect_st inputInRect {};
        DGSize_st inputImageSize {};
        DGSize_st inputMediumSize {};
        DGSize_st proxySize {};
        cg::Rect mediumFromRect {};
        cg::Rect alignedFromRect {};
        DGRect_st alignedInRect {};
        cg::Rect renderFromRect {};
        DGRect_st renderInRect {};
        bool zoomed = false;
    };
    Geometry geometry() const;
    DGSize_st maximumAlignedFromRectSize() const;
    /// The surfaces: bitmaps on the processor path, textures otherwise.
    fnd::Ref<fnd::Object> renderSurface() const;
    fnd::Ref<fnd::Object> displaySurface() const;
    bool postedPrepareRequest(int index) const;
    /// Takes the finished jobs, oldest first, so that the newest preview is
    /// what the display keeps; each is still reported.
    void process() override;
    /// How a thumbnail message leaves (tests watch it); the main thread's
    /// sendMessage by default.
    using MessagePoster = void (*)(const fnd::Ref<XTMessage>& message);
    static void setThumbnailPosterForTesting(MessagePoster poster);
    /// Takes the posted requests (the preparation step's start).
    void takePostedPrepareRequests(bool* preview, bool* thumbnail);
    bool doDownsample() const;
    bool allowDownsample() const;
    bool generateThumbnail() const;
    bool onlyThumbnail() const;
    bool doMakeDough() const;
    /// Draw times of the last two full-resolution previews (newest second).
    void recordFullPreviewWallClock(double seconds);
    void setDisplayValid(bool valid);
    void setTransform(const cg::AffineTransform& transform);
    const fnd::Ref<DGMutableDescription>& renderDescriptionCopy() const noexcept { return renderDescriptionCopy_; }
    int32_t masterId() const;

    ~DGOpenGLSession() override;

private:
    DGOpenGLSession() = default;
    void init(DGRenderer* renderer);
    void updateProxyWithGeometry();
    void updateProxyWithoutGeometry();
    /// The preview image of the render region; the proxy it reads (null when
    /// the master is read) and the dough it fills.
    bool prepareImage(fnd::Ref<ci::Image>* image, fnd::Ref<DGProxy>* proxy, fnd::Ref<DGDough>* dough,
        DGColorSpace* working, DGColorSpace* output);
    /// The thumbnail image (at most 1024 a side) and the proxy it reads.
    bool prepareThumbnail(fnd::Ref<ci::Image>* image, fnd::Ref<DGProxy>* proxy, DGColorSpace* working,
        DGColorSpace* output);
    fnd::Ref<DGDough> currentDough(DGColorSpace* working);
    DGPipelineArguments pipelineArguments(const fnd::Ref<ci::Image>& input, DGSize_st proxySize,
        DGColorSpace* inputSpace, DGColorSpace* working, DGColorSpace* output, bool geometryIntoMaster) const;
    DGJobParameters jobParameters(int32_t type, fnd::Ref<ci::Image> image, fnd::Ref<DGProxy> proxy,
        fnd::Ref<fnd::Object> target, DGColorSpace* working, DGColorSpace* output, double now) const;
    fnd::Ref<DGJob> newPreviewJob(fnd::Ref<ci::Image> image, fnd::Ref<DGProxy> proxy, fnd::Ref<DGDough> dough,
        DGColorSpace* working, DGColorSpace* output, double now);
    fnd::Ref<DGJob> newThumbnailJob(fnd::Ref<ci::Image> image, fnd::Ref<DGProxy> proxy, DGColorSpace* working,
        DGColorSpace* output, double now);
    void addJob(fnd::Ref<DGJob> job);
    void scheduleDownsampleEnd(double delay);
    void cancelScheduledDownsampleEnd();
    void setRenderDescription(fnd::Ref<DGMutableDescription> description);
    void calculateGeometry(const cg::Rect& fromRect, DGSize_st imageSize, DGRect_st inRect, DGSize_st mediumSize);
    void updateDescription(DGDescription* description, DGOperation* operation, const DGRect_st* region,
        bool rotationChanged);
    void prepare();
    void processFinishedJob(const fnd::Ref<DGJob>& job);
    void takeFinishedPreview(DGJob& job);
    void takeFinishedThumbnail(DGJob& job);
    void copyRenderSurfaceIntoDisplay(const cg::Rect& inRect);
    void clearLocked(fnd::Ref<fnd::Object>* releasedTarget);
    DGSessionReplyProtocol* reply() const;
    DGRect_st mediumArea(DGSize_st mediumSize) const;
    bool viewUnchanged(const cg::Rect& fromRect, DGSize_st imageSize, DGRect_st inRect, DGSize_st mediumSize) const;

    mutable std::recursive_mutex lock_;
    std::atomic<uint64_t> mediumBlocksRead_ { 0 };
    std::atomic<bool> lastDrawClipped_ { false };
    std::atomic<bool> interactive_ { false };
    std::vector<fnd::Ref<DGJob>> finishedJobs_;
    fnd::Ref<DGRenderer> renderer_;
    fnd::Ref<gl::Context> cglContext_;
    /// The session context's framebuffer for moving previews into the display texture.
    gl::Framebuffer fbo_;
    int32_t masterId_ = 0;
    fnd::Ref<DGImage> masterImage_;
    DGSize_st masterSize_ {};
    cg::AffineTransform transform_ {};
    fnd::String uuid_;
    fnd::Ref<fnd::Object> renderTexture_;
    fnd::Ref<fnd::Object> displayTexture_;
    bool displayValid_ = false;
    bool displayStillValid_ = false;
    fnd::Ref<DGOperation> interactiveOperation_;
    fnd::Ref<DGMutableDescription> renderDescription_;
    fnd::Ref<DGMutableDescription> renderDescriptionCopy_;
    fnd::Ref<fnd::Dictionary> rawDictionary_;
    Geometry geometry_;
    DGSize_st maximumAlignedFromRectSize_ {};
    bool generateThumbnail_ = false;
    bool onlyThumbnail_ = false;
    bool allowDownsample_ = false;
    bool doDownsample_ = false;
    bool doMakeDough_ = false;
    bool needsThumbnail_ = false;
    std::array<bool, 3> postedPrepareRequest_ {};
    bool isOnlyUseCpuForImageProcessing_ = true;
    double prevJobWallClock_ = 0, jobWallClock_ = 0;
    int32_t renderType_ = 0;
    fnd::Ref<fnd::Object> replyTarget_;
    int32_t renderId_ = 0;
    int32_t showMaskMode_ = 0;
    uint32_t showMaskOperationIndex_ = 0x7fffffff;

    // Preparation.
    fnd::Ref<DGProxy> proxyWithGeometry_;
    fnd::Ref<DGProxy> proxyWithoutGeometry_;
    fnd::Ref<DGDough> doughStandard_;
    fnd::Ref<DGDough> doughDownsample_;
    fnd::Ref<DGBitmap> doughStandardBitmap_;
    fnd::Ref<DGBitmap> doughDownsampleBitmap_;
    std::array<bool, 3> postedRenderRequest_ {};
    std::array<fnd::Ref<DGJob>, 3> jobs_;
    bool preparePosted_ = false;

    mutable std::mutex renderLock_; // guards the off-screen render's state below
    fnd::Ref<DGBitmap> renderBuffer_;
    fnd::Ref<ci::Context> renderContext_;
    bool renderCanceled_ = true;
    std::vector<DGRect_st> renderPieces_;

    mutable std::mutex renderingLock_;
    std::condition_variable renderCondition_;
    bool rendering_ = false;
    bool needsRenderFactory_ = false;
};
