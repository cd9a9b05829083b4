/*
 * Turns view changes, new photos and edits to a description into preparation requests that run on
 * the main thread, and passes finished jobs there too. Each change updates the flags and geometry
 * under lock_ and then calls prepare(), which folds requests together until they are taken. A
 * second lock, renderingLock_, guards a gate that makes the render factory wait while the session
 * renders or an operation is dragged. The geometry keeps its last inputs, so it can be
 * recalculated whenever the photo, description or render type changes.
 */
#include "ostrite/pipeline/session/DGOpenGLSession.hpp"

#include "fnd/ClassInfo.hpp"
#include "gl/Context.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/providers/DGCachedImageProvider.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/render/DGRenderFactory.hpp"
#include "ostrite/pipeline/session/DGBitmap.hpp"
#include "ostrite/pipeline/session/DGOpenGLTexture.hpp"
#include "ostrite/pipeline/session/DGProxy.hpp"
#include "ostrite/pipeline/session/detail/DGSessionSupport.hpp"

#include "corwick/cache/XTCachePageRef.hpp"

#include "fnd/RunLoop.hpp"

#include <algorithm>
#include <cmath>

FND_DEFINE_CLASS(DGOpenGLSession)

namespace {

constexpr uint64_t kDisplayTile = 256;
constexpr uint32_t kNoMaskOperation = 0x7fffffff;
constexpr double kDownsampleWallClock = 0.2;

// Rounds up to a multiple of 256 and adds one more tile: 1024 gives 1280 and 1025 gives 1536. The
// extra tile leaves room for a rectangle that starts between two tile edges and so touches one
// tile more than its size suggests.
uint64_t surfaceSide(uint64_t side) { return (side + 511) & ~uint64_t(255); }


fnd::Ref<XTCachePageRef> sharedSafeNewPageRef(DGCachedImageProvider& provider)
{
    return DGOpenGLSession::sharedInstance().safeNewPageRef(provider);
}

} // namespace

DGOpenGLSession& DGOpenGLSession::sharedInstance()
{
    // The static initializer runs once, even when several threads arrive together. The reference
    // is leaked on purpose, because the gate's lambdas keep the raw pointer and would dangle if
    // the session were released.
    static DGOpenGLSession* const shared = [] {
        auto session = fnd::Ref<DGOpenGLSession>::adopt(new DGOpenGLSession());
        DGRenderer& renderer = DGRenderer::sharedInstance();
        session->init(&renderer);
        renderer.setClient(session.get());
        DGOpenGLSession* raw = session.leak(); // lives for the process
        DGRenderFactory::sharedInstance()->setSessionGate(DGRenderSessionGate {
            [raw] { return raw->isRendering(); }, [raw] { raw->waitUntilNotRendering(); } });
        DGProxyDownsampleProvider::setPageRefSource(&sharedSafeNewPageRef);
        return raw;
    }();
    return *shared;
}

// A session made here shares the renderer when none is given, but it is not installed as the
// renderer's client, the factory's gate or the page source. Only sharedInstance() does that.
fnd::Ref<DGOpenGLSession> DGOpenGLSession::create(DGRenderer* renderer)
{
    auto session = fnd::Ref<DGOpenGLSession>::adopt(new DGOpenGLSession());
    session->init(renderer ? renderer : &DGRenderer::sharedInstance());
    return session;
}

void DGOpenGLSession::init(DGRenderer* renderer)
{
    DGSession::initializeMessages();
    renderer_ = fnd::Ref<DGRenderer>::retain(renderer);
    DGOpenGL& state = DGOpenGL::sharedInstance();
    cglContext_ = state.newSharedCGLContextObj(state.sharedCGLPixelFormatObj());
    isOnlyUseCpuForImageProcessing_ = state.isOnlyUseCpuForImageProcessing();
    // This comes last because the choice between textures and bitmaps depends on cglContext_. The
    // starting size of 1024 by 1024 becomes surfaces of 1280 by 1280.
    setMaximumInRectSize({ 1024, 1024 });
}

DGOpenGLSession::~DGOpenGLSession() = default;

// Surfaces.

void DGOpenGLSession::setMaximumInRectSize(DGSize_st size)
{
    std::lock_guard held(lock_);
    const DGSize_st wanted { surfaceSide(size.width), surfaceSide(size.height) };
    bool cpu = DGOpenGL::sharedInstance().isOnlyUseCpuForImageProcessing() || !cglContext_;
    // Surfaces are kept while they are large enough and of the right kind. After a fallback to
    // bitmaps the stored flag differs from the fresh test, so the next call tries textures again.
    if (wanted.width <= maximumAlignedFromRectSize_.width && wanted.height <= maximumAlignedFromRectSize_.height
        && cpu == isOnlyUseCpuForImageProcessing_ && renderTexture_)
        return;
    // Each side grows on its own and does not shrink, so alternating between a wide and a tall
    // view settles on one size that holds both.
    maximumAlignedFromRectSize_ = { std::max(wanted.width, maximumAlignedFromRectSize_.width),
        std::max(wanted.height, maximumAlignedFromRectSize_.height) };
    fnd::Ref<fnd::Object> render, display;
    if (!cpu) {
        gl::ScopedCurrent current(*cglContext_);
        if (current.ok()) {
            render = DGOpenGLTexture::create(maximumAlignedFromRectSize_, kDGFormatARGB8);
            display = DGOpenGLTexture::create(maximumAlignedFromRectSize_, kDGFormatARGB8);
        }
        // If either texture fails, both surfaces become bitmaps, so the render and display
        // surfaces are of the same kind and the flag describes both.
        cpu = !render || !display;
    }
    if (cpu) {
        render = DGBitmap::create(kDGFormatARGB8, maximumAlignedFromRectSize_);
        display = DGBitmap::create(kDGFormatARGB8, maximumAlignedFromRectSize_);
    }
    isOnlyUseCpuForImageProcessing_ = cpu;
    renderTexture_ = std::move(render);
    displayTexture_ = std::move(display);
}

DGSize_st DGOpenGLSession::maximumAlignedFromRectSize() const
{
    std::lock_guard held(lock_);
    return maximumAlignedFromRectSize_;
}

fnd::Ref<fnd::Object> DGOpenGLSession::renderSurface() const
{
    std::lock_guard held(lock_);
    return renderTexture_;
}

fnd::Ref<fnd::Object> DGOpenGLSession::displaySurface() const
{
    std::lock_guard held(lock_);
    return displayTexture_;
}

// View geometry.

void DGOpenGLSession::calculateGeometry(
    const cg::Rect& fromRect, DGSize_st imageSize, DGRect_st inRect, DGSize_st mediumSize)
{
    // The raw inputs are stored first because other methods call this again with the same view
    // when only the photo, description or render type has changed. The caller must hold lock_.
    Geometry& g = geometry_;
    g.inputFromRect = fromRect;
    g.inputInRect = inRect;
    g.inputImageSize = imageSize;
    g.inputMediumSize = mediumSize;

    // Medium pixels, in 32-bit floats as the view hands them.
    float left = float(fromRect.origin.x), bottom = float(fromRect.origin.y);
    float right = float(fromRect.origin.x + fromRect.size.width);
    float top = float(fromRect.origin.y + fromRect.size.height);
    // A zero image size leaves the coordinates unscaled, which avoids a division by zero.
    // Otherwise a 4000-pixel image shown 1000 wide gives a factor of 0.25, so an x of 800 becomes
    // 200.
    if (imageSize.width != 0 && imageSize.height != 0) {
        const float sx = float(mediumSize.width) / float(imageSize.width);
        const float sy = float(mediumSize.height) / float(imageSize.height);
        left *= sx, right *= sx, bottom *= sy, top *= sy;
    }
    g.mediumFromRect = fnd::makeRect(left, bottom, double(right) - left, double(top) - bottom);

    // Tile alignment counts from the top while the view counts from the bottom, so y is flipped
    // before and after it. In a medium 750 high, a bottom of 100 and a height of 200 give 750 -
    // 300 = 450; if alignment changed nothing, flipping back gives 750 - 200 - 450 = 100.
    const double height = g.mediumFromRect.size.height;
    const DGRect_st topOrigin { { dgsession::truncated(left), dgsession::truncated(double(mediumSize.height) - (bottom + height)) },
        { dgsession::truncatedSize(g.mediumFromRect.size.width), dgsession::truncatedSize(height) } };
    const DGRect_st a = DGRectTileAlign(topOrigin, mediumSize, kDisplayTile);
    g.alignedFromRect = fnd::makeRect(double(a.origin.x),
        double(mediumSize.height) - double(a.size.height) - double(a.origin.y), double(a.size.width),
        double(a.size.height));
    g.alignedInRect = DGRect_st { { 0, 0 }, a.size };

    g.proxySize = {};
    // The proxy size needs a description to know the crop and straighten, so it stays zero without
    // one. The render type decides which of these the size leaves out.
    if (renderDescriptionCopy_) {
        if (renderType_ == 1 || renderType_ == 2)
            g.proxySize = renderDescriptionCopy_->proxySizeForViewSizeWithoutStraighten(mediumSize, masterSize_);
        else if (renderType_ == 3)
            g.proxySize = renderDescriptionCopy_->proxySizeForViewSizeWithoutCrop(mediumSize, masterSize_);
        else
            g.proxySize = renderDescriptionCopy_->proxySizeForViewSize(mediumSize, masterSize_);
    }
    // Every recalculation asks for the whole aligned area again. A region edit narrows these two
    // rectangles later, in updateDescription().
    g.renderFromRect = g.alignedFromRect;
    g.renderInRect = g.alignedInRect;
    g.zoomed = double(imageSize.width) > fromRect.size.width || double(imageSize.height) > fromRect.size.height;
}

bool DGOpenGLSession::updateViewGeometry(
    const cg::Rect& fromRect, DGSize_st imageSize, DGRect_st inRect, DGSize_st mediumSize, bool* moved)
{
    // Returns true when any input changed, while moved is set only when the aligned rectangle or
    // the medium size did. A small scroll inside the same tiles therefore leaves the displayed
    // pixels valid. No preparation is posted here; that is left to the caller.
    std::lock_guard held(lock_);
    if (moved)
        *moved = false;
    if (viewUnchanged(fromRect, imageSize, inRect, mediumSize))
        return false;
    // Both values must be saved before calculateGeometry() overwrites them, or the comparison
    // below would find no difference.
    const cg::Rect previousAligned = geometry_.alignedFromRect;
    const DGSize_st previousMedium = geometry_.inputMediumSize;
    // Outside geometry that cannot be a rectangle counts as empty.
    calculateGeometry(dgsession::usableRect(fromRect) ? fromRect : cg::Rect {}, imageSize, inRect, mediumSize);
    if (!(previousAligned == geometry_.alignedFromRect) || !(previousMedium == mediumSize)) {
        displayValid_ = false;
        if (moved)
            *moved = true;
    }
    return true;
}

DGOpenGLSession::Geometry DGOpenGLSession::geometry() const
{
    std::lock_guard held(lock_);
    return geometry_;
}

// Settings.

void DGOpenGLSession::setNeedsThumbnail(bool needs)
{
    std::lock_guard held(lock_);
    needsThumbnail_ = needs;
}

bool DGOpenGLSession::needsThumbnail() const
{
    std::lock_guard held(lock_);
    return needsThumbnail_;
}

void DGOpenGLSession::setNeedsRenderFactory(bool needs)
{
    {
        // The lock is released at the end of this block because validateRenderingCondition() takes
        // it again.
        std::lock_guard held(renderingLock_);
        if (needsRenderFactory_ == needs)
            return;
        needsRenderFactory_ = needs;
    }
    validateRenderingCondition();
}

bool DGOpenGLSession::needsRenderFactory() const
{
    std::lock_guard held(renderingLock_);
    return needsRenderFactory_;
}

void DGOpenGLSession::setRenderType(int32_t type)
{
    std::lock_guard held(lock_);
    if (type == renderType_)
        return;
    // Switching between types 2 and 3 keeps the current display valid while the new one is
    // prepared; any other switch marks it invalid.
    const bool cropFree = (type == 2 || type == 3) && (renderType_ == 2 || renderType_ == 3);
    if (!cropFree)
        displayValid_ = false;
    renderType_ = type;
    generateThumbnail_ = needsThumbnail_;
    onlyThumbnail_ = false;
    // The recalculation is needed because the proxy size depends on the render type just stored.
    // The inputs come from a copy, since calculateGeometry() writes to geometry_ while it still
    // reads its rectangle argument by reference.
    const Geometry g = geometry_;
    calculateGeometry(g.inputFromRect, g.inputImageSize, g.inputInRect, g.inputMediumSize);
    prepare();
}

int32_t DGOpenGLSession::renderType() const
{
    std::lock_guard held(lock_);
    return renderType_;
}

void DGOpenGLSession::setShowMaskMode(int32_t mode, uint32_t operationIndex)
{
    std::lock_guard held(lock_);
    if (mode == showMaskMode_ && operationIndex == showMaskOperationIndex_)
        return;
    showMaskMode_ = mode;
    showMaskOperationIndex_ = operationIndex;
    generateThumbnail_ = needsThumbnail_;
    onlyThumbnail_ = false;
    // The view has not moved, but an earlier region edit may have narrowed the render area. The
    // mask affects the whole display, so the full aligned area is restored.
    geometry_.renderFromRect = geometry_.alignedFromRect;
    geometry_.renderInRect = geometry_.alignedInRect;
    prepare();
}

int32_t DGOpenGLSession::showMaskMode() const
{
    std::lock_guard held(lock_);
    return showMaskMode_;
}

bool DGOpenGLSession::isReadyToDraw() const
{
    std::lock_guard held(lock_);
    return displayValid_;
}

bool DGOpenGLSession::showLoadingIndicator() const { return !isReadyToDraw(); }
bool DGOpenGLSession::isInteractive() const { return interactive_.load(std::memory_order_acquire); }

void DGOpenGLSession::setDisplayValid(bool valid)
{
    std::lock_guard held(lock_);
    displayValid_ = valid;
}

void DGOpenGLSession::setTransform(const cg::AffineTransform& transform)
{
    std::lock_guard held(lock_);
    transform_ = transform;
}

int32_t DGOpenGLSession::masterId() const
{
    std::lock_guard held(lock_);
    return masterId_;
}

// The photo.

DGSessionReplyProtocol* DGOpenGLSession::reply() const
{
    // The cast gives null both when there is no target and when the target does not implement the
    // protocol, so callers must test the result.
    return dynamic_cast<DGSessionReplyProtocol*>(replyTarget_.get());
}

void DGOpenGLSession::setMasterImage(fnd::Ref<DGImage> masterImage, DGSize_st masterSize,
    fnd::Ref<fnd::Dictionary> rawDictionary, fnd::String uuid, bool displayStillValid,
    fnd::Ref<fnd::Object> replyTarget)
{
    // The previous target is cleared before the new values are stored, because clearing also wipes
    // the uuid, image and description. clearReplyTarget() takes lock_ a second time on this
    // thread, so lock_ has to stay a recursive mutex.
    std::lock_guard held(lock_);
    if (replyTarget_ && replyTarget_.get() != replyTarget.get())
        clearReplyTarget(replyTarget_.get());
    uuid_ = std::move(uuid);
    masterImage_ = std::move(masterImage);
    rawDictionary_ = std::move(rawDictionary);
    replyTarget_ = std::move(replyTarget);
    masterSize_ = masterSize;
    // The new number sets this photo's jobs apart from earlier ones, and DGJob::merge() refuses to
    // join jobs whose numbers differ. The wall clocks restart too, so slow previews of the last
    // photo cannot cause downsampling in this one.
    ++masterId_;
    jobWallClock_ = prevJobWallClock_ = 0;
    doDownsample_ = false;
    displayValid_ = false;
    displayStillValid_ = displayStillValid;
    onlyThumbnail_ = false;
    generateThumbnail_ = needsThumbnail_;
    const Geometry g = geometry_;
    calculateGeometry(g.inputFromRect, g.inputImageSize, g.inputInRect, g.inputMediumSize);
    prepare();
}

void DGOpenGLSession::setMasterDescription(fnd::Ref<DGMutableDescription> description)
{
    std::lock_guard held(lock_);
    if (description.get() == renderDescription_.get())
        return;
    setRenderDescription(std::move(description));
}

void DGOpenGLSession::setRenderDescription(fnd::Ref<DGMutableDescription> description)
{
    // The old description is detached before it is let go, so its later edits no longer reach this
    // session.
    if (renderDescription_)
        renderDescription_->setSessionDelegate(nullptr);
    renderDescription_ = std::move(description);
    if (renderDescription_)
        renderDescription_->setSessionDelegate(fnd::Ref<fnd::Object>::retain(static_cast<DGSession*>(this)));
    interactiveOperation_ = renderDescription_ ? renderDescription_->interactiveOperation() : nullptr;
    interactive_.store(bool(interactiveOperation_), std::memory_order_release);
    // Rendering works from this copy, which changes only when the session updates it. It must
    // exist before the geometry is recalculated below, because the proxy size is read from it.
    renderDescriptionCopy_ = renderDescription_ ? renderDescription_->mutableCopyDescription() : nullptr;
    updateProxyWithGeometry();
    updateProxyWithoutGeometry();
    const Geometry g = geometry_;
    calculateGeometry(g.inputFromRect, g.inputImageSize, g.inputInRect, g.inputMediumSize);
    prepare();
}

// The caller must hold lock_ and supplies a place for the reply target. Moving the reference out
// lets the caller decide when the last release, and any destructor it runs, takes place.
void DGOpenGLSession::clearLocked(fnd::Ref<fnd::Object>* releasedTarget)
{
    if (renderer_)
        renderer_->cancel();
    *releasedTarget = std::move(replyTarget_);
    if (renderDescription_)
        renderDescription_->setSessionDelegate(nullptr);
    renderDescription_ = nullptr;
    renderDescriptionCopy_ = nullptr;
    displayValid_ = displayStillValid_ = false;
    uuid_ = fnd::String();
    masterImage_ = nullptr;
    showMaskMode_ = 0;
    showMaskOperationIndex_ = kNoMaskOperation;
}

void DGOpenGLSession::clear()
{
    // Declared outside the locked block, so the target is released after lock_ is given up.
    fnd::Ref<fnd::Object> released;
    {
        std::lock_guard held(lock_);
        clearLocked(&released);
    }
}

void DGOpenGLSession::clearReplyTarget(fnd::Object* replyTarget)
{
    // Declared before the guard and therefore destroyed after it. A target that is no longer the
    // current one clears nothing, so a late call from an old owner cannot wipe the session of a
    // new one.
    fnd::Ref<fnd::Object> released;
    std::lock_guard held(lock_);
    if (!replyTarget || replyTarget != replyTarget_.get())
        return;
    clearLocked(&released);
}

// Change handling.

void DGOpenGLSession::dgDescriptionDidChangeRotation(DGDescription* description)
{
    std::lock_guard held(lock_);
    updateDescription(description, nullptr, nullptr, true);
}

void DGOpenGLSession::dgDescriptionChanged(DGDescription* description)
{
    dgDescriptionOperationChanged(description, nullptr);
}

void DGOpenGLSession::dgDescriptionOperationChangedRegion(
    DGDescription* description, DGOperation* operation, const DGRect_st* region)
{
    std::lock_guard held(lock_);
    updateDescription(description, operation, region, false);
}

void DGOpenGLSession::dgDescriptionOperationChangedRequiresRAWReconstruction(
    DGDescription* description, DGOperation* operation, bool requiresRAWReconstruction)
{
    std::lock_guard held(lock_);
    // The decoded photo no longer matches the settings, so it is dropped and running work is
    // cancelled before the target is told. The target is called with lock_ held.
    if (requiresRAWReconstruction) {
        masterImage_ = nullptr;
        if (renderer_)
            renderer_->cancel();
        if (DGSessionReplyProtocol* target = reply())
            target->sessionRequiresRAWReconstruction(this, true);
    }
    updateDescription(description, operation, nullptr, false);
}

void DGOpenGLSession::dgDescriptionDidInsertOperationAtIndex(
    DGDescription* description, DGOperation* operation, int32_t)
{
    dgDescriptionOperationChanged(description, operation);
}

void DGOpenGLSession::dgDescriptionDidRemoveOperationFromIndex(
    DGDescription* description, DGOperation* operation, int32_t)
{
    dgDescriptionOperationChanged(description, operation);
}

void DGOpenGLSession::dgDescriptionDidMoveOperation(
    DGDescription* description, DGOperation* operation, int32_t, int32_t)
{
    dgDescriptionOperationChanged(description, operation);
}

// Brings the session's copy up to date, then chooses between no preparation, a patch of one region
// and a full render. The caller must hold lock_.
void DGOpenGLSession::updateDescription(
    DGDescription* description, DGOperation* operation, const DGRect_st* region, bool rotationChanged)
{
    if (!description)
        return;
    stopOffScreenRender();
    const int32_t g = operation ? operation->geometryOperationType() : -1;
    fnd::Ref<DGOperation> io = description->interactiveOperation();
    // A drag counts as running only once its operation has been recorded by an earlier call. The
    // first event therefore takes the other branch, which makes a full copy, and later events copy
    // just the dragged operation.
    const bool same = io.get() == interactiveOperation_.get();
    const bool dragging = io && same;

    if (dragging) {
        if (renderDescriptionCopy_ && io->descriptionIndex() >= 0)
            renderDescriptionCopy_->updateOperationAtIndexFromDescription(uint64_t(io->descriptionIndex()), *description);
    } else {
        const bool dragStarts = io && !interactiveOperation_;
        renderDescriptionCopy_ = renderDescription_ ? renderDescription_->mutableCopyDescription() : nullptr;
        interactiveOperation_ = io;
        interactive_.store(bool(io), std::memory_order_release);
        // A dough caches the image below the dragged operation, so an operation at index 0 has
        // nothing to cache.
        if (dragStarts)
            doMakeDough_ = io->descriptionIndex() > 0 && io->allowDough();
        // Existing doughs were made for another interactive operation or an older state below it,
        // so they cannot be continued from.
        doughStandard_ = nullptr;
        doughDownsample_ = nullptr;
        if (g == kDGGeometryOperationCrop || g == kDGGeometryOperationStraighten)
            updateProxyWithGeometry();
        if ((g != -1 && renderType_ == 0) || rotationChanged || !operation)
            displayValid_ = false;
    }
    // This follows the update of interactive_, because an active drag alone keeps the gate closed.
    validateRenderingCondition();

    const bool retouch = operation && operation->identifier() == fnd::String(kDGOperationIdentifier_Retouch);
    // The call stops here when an operation has just become interactive, or when a retouch edit
    // arrives outside a drag. Work continues for events within a drag and for other edits with no
    // interactive operation, such as the one that ends a drag.
    if (!dragging && !(!io && !retouch))
        return;

    generateThumbnail_ = needsThumbnail_;
    onlyThumbnail_ = g == 0 || (g == 1 && renderType_ != 2);
    const bool wholeMaster = !region
        || (region->size.width == masterSize_.width && region->size.height == masterSize_.height);
    // An edit to the whole photo requests a thumbnail even when needsThumbnail_ is off, unless it
    // is a rotation or a geometry operation with an interactive operation set.
    if (!rotationChanged && wholeMaster && (g == -1 || !io))
        generateThumbnail_ = true;

    Geometry& geo = geometry_;
    // Patching one region makes sense only while the rest of the display is valid; otherwise the
    // full area is rendered below. With an identity transform and a scale of 0.25, a region at
    // (1200, 1200) sized 200 by 200 maps to (300, 300) sized 50 by 50. If the aligned rectangle
    // starts at (256, 238), the patch lands at (44, 62) on the surface.
    if (region && displayValid_) {
        const DGRect_st r = DGRectClampRect(*region, DGRect_st { { 0, 0 }, masterSize_ });
        cg::Rect mapped = fnd::affineTransformRect(transform_,
            fnd::makeRect(double(r.origin.x), double(r.origin.y), double(r.size.width), double(r.size.height)));
        const DGSize_st ms = geo.inputMediumSize, is = geo.inputImageSize;
        if (is.width != 0 && is.height != 0) {
            const double sx = double(ms.width) / double(is.width), sy = double(ms.height) / double(is.height);
            mapped = fnd::makeRect(mapped.origin.x * sx, mapped.origin.y * sy, mapped.size.width * sx,
                mapped.size.height * sy);
        }
        cg::Rect area = cg::rectIntersection(cg::rectIntegral(mapped), geo.alignedFromRect);
        // A region outside the display leaves the null rectangle, whose origin is no usable
        // position. An empty one at the aligned origin gives a patch of zero size at (0, 0).
        if (cg::rectIsNull(area))
            area = fnd::makeRect(geo.alignedFromRect.origin.x, geo.alignedFromRect.origin.y, 0, 0);
        geo.renderFromRect = area;
        geo.renderInRect = DGRect_st { { dgsession::truncated(area.origin.x - geo.alignedFromRect.origin.x),
                                           dgsession::truncated(area.origin.y - geo.alignedFromRect.origin.y) },
            { dgsession::truncatedSize(area.size.width), dgsession::truncatedSize(area.size.height) } };
        // A patch sits beside full-resolution pixels, so it must not be downsampled.
        allowDownsample_ = false;
        doDownsample_ = false;
        prepare();
        return;
    }
    geo.renderFromRect = geo.alignedFromRect;
    geo.renderInRect = geo.alignedInRect;
    allowDownsample_ = operation && operation->allowDownsample() && !region;
    // Both of the last two full previews must have taken more than 0.2 seconds: 0.3 and 0.25 allow
    // downsampling, 0.3 and 0.15 do not. A single slow preview is thus not enough to lower the
    // quality of a drag. A zoomed view keeps full resolution.
    doDownsample_ = dragging && jobWallClock_ > kDownsampleWallClock && prevJobWallClock_ > kDownsampleWallClock
        && allowDownsample_ && !geo.zoomed;
    prepare();
}

void DGOpenGLSession::prepare()
{
    // Slot 2 stands for the thumbnail and slot 1 for the preview. Slots are only switched on here,
    // so a later thumbnail-only change cannot cancel a preview already requested. The caller must
    // hold lock_.
    if (generateThumbnail_)
        postedPrepareRequest_[2] = true;
    if (!onlyThumbnail_)
        postedPrepareRequest_[1] = true;
    // One preparation serves every request posted before it runs.
    if (preparePosted_)
        return;
    preparePosted_ = true;
    // The block holds its own reference, so the session outlives the wait for the main thread.
    fnd::Ref<DGOpenGLSession> self = fnd::Ref<DGOpenGLSession>::retain(this);
    fnd::performOnMainThread([self] { self->invokePrepare(); }, false);
}

bool DGOpenGLSession::postedPrepareRequest(int index) const
{
    std::lock_guard held(lock_);
    return index >= 0 && index < 3 && postedPrepareRequest_[size_t(index)];
}

void DGOpenGLSession::takePostedPrepareRequests(bool* preview, bool* thumbnail)
{
    // Reading and clearing happen under one lock, so a request posted in between cannot be lost.
    // Both slots are cleared even when a null pointer is passed for one of them.
    std::lock_guard held(lock_);
    if (preview)
        *preview = postedPrepareRequest_[1];
    if (thumbnail)
        *thumbnail = postedPrepareRequest_[2];
    postedPrepareRequest_ = {};
}

bool DGOpenGLSession::doDownsample() const
{
    std::lock_guard held(lock_);
    return doDownsample_;
}

bool DGOpenGLSession::allowDownsample() const
{
    std::lock_guard held(lock_);
    return allowDownsample_;
}

bool DGOpenGLSession::generateThumbnail() const
{
    std::lock_guard held(lock_);
    return generateThumbnail_;
}

bool DGOpenGLSession::onlyThumbnail() const
{
    std::lock_guard held(lock_);
    return onlyThumbnail_;
}

bool DGOpenGLSession::doMakeDough() const
{
    std::lock_guard held(lock_);
    return doMakeDough_;
}

void DGOpenGLSession::recordFullPreviewWallClock(double seconds)
{
    std::lock_guard held(lock_);
    // The older time is shifted back before the new one is stored. After a photo change both are
    // zero, so downsampling needs two slow previews first.
    prevJobWallClock_ = jobWallClock_;
    jobWallClock_ = seconds;
}

// Render-factory gate.

void DGOpenGLSession::validateRenderingCondition()
{
    // The busy state is read before renderingLock_ is taken, so the renderer is not called with
    // that lock held. A need for the render factory overrides it and keeps the gate open. Waiters
    // are woken only when the gate goes from closed to open.
    const bool busy = (renderer_ && renderer_->running()) || isInteractive();
    std::lock_guard held(renderingLock_);
    const bool was = rendering_;
    rendering_ = needsRenderFactory_ ? false : busy;
    if (was && !rendering_)
        renderCondition_.notify_all();
}

bool DGOpenGLSession::isRendering() const
{
    std::lock_guard held(renderingLock_);
    return rendering_;
}

void DGOpenGLSession::waitUntilNotRendering()
{
    std::unique_lock held(renderingLock_);
    // The condition is tested again after each wake-up, so a spurious one, or a gate that has
    // closed again, does not let the caller through.
    renderCondition_.wait(held, [&] { return !rendering_; });
}

fnd::Ref<XTCachePageRef> DGOpenGLSession::safeNewPageRef(DGCachedImageProvider& provider)
{
    std::unique_lock held(renderingLock_);
    // The fetch may depend on the render factory, which itself waits at this gate. Holding the
    // gate closed would leave each side waiting for the other, so it is opened first, and
    // renderingLock_ is released so the factory can pass.
    if (!rendering_) {
        held.unlock();
        return provider.newPageRef();
    }
    // Open the gate for the fetch, which may wait for the render factory.
    rendering_ = false;
    renderCondition_.notify_all();
    held.unlock();
    fnd::Ref<XTCachePageRef> ref = provider.newPageRef();
    // Closed again from the state as it is now: a render that ended during
    // the fetch leaves the gate open.
    validateRenderingCondition();
    return ref;
}

// Finished jobs.

void DGOpenGLSession::finishedJob(const fnd::Ref<DGJob>& job)
{
    {
        // The job is queued before the main-thread call is posted, so process() can find it when
        // it runs. The lock covers only the queue, and the block's reference keeps the session
        // alive until then.
        std::lock_guard held(lock_);
        finishedJobs_.push_back(job);
    }
    fnd::Ref<DGOpenGLSession> self = fnd::Ref<DGOpenGLSession>::retain(this);
    fnd::performOnMainThread([self] { self->process(); }, false);
}

