// DGOpenGLSession: preparation. On the main thread the session runs the
// pipeline for the display region (the preview) and, when wanted, for a
// thumbnail, wraps each image in a job and hands the jobs to the renderer.
// While a control is dragged the previews go through a dough and, after two
// slow full-resolution frames, drop to half resolution until the user
// pauses (a delayed request on the main run loop ends it).

#include "ostrite/pipeline/session/DGOpenGLSession.hpp"

#include "fnd/RunLoop.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/pipeline/DGDescriptionPipeline.hpp"
#include "ostrite/pipeline/session/DGBitmap.hpp"
#include "ostrite/pipeline/session/DGDough.hpp"
#include "ostrite/pipeline/session/DGProxy.hpp"
#include "ostrite/pipeline/session/detail/DGSessionSupport.hpp"

#include <cmath>
#include <limits>

namespace {

// Names the pending end of the half-resolution phase. scheduleDownsampleEnd and
// cancelScheduledDownsampleEnd must pass this same selector with the same session, or the cancel
// misses the request. The work itself is the block handed over with the request.
const fnd::Selector kCancelDownsampleSelector("_cancelDownsample");

/// The pipeline's view of a session dough.
class PipelineDough final : public DGPipelineDough {
public:
    // Holds a plain reference, so the dough must outlive the adapter. prepareImage sees to that by
    // keeping its own reference to the dough during the pipeline call.
    explicit PipelineDough(DGDough& dough) : dough_(dough) { }
    void setInputImage(const fnd::Ref<ci::Image>& image) override { dough_.setInputImage(image); }
    fnd::Ref<ci::Image> outputImage() override { return dough_.outputImage(); }

private:
    DGDough& dough_;
};

// The shift drops an odd pixel: 1025 × 767 becomes 512 × 383, and a side of 1 becomes 0.
DGSize_st halved(DGSize_st size) { return { size.width >> 1, size.height >> 1 }; }

/// A rectangle at half resolution: origin halved, sides halved and truncated.
cg::Rect halvedRect(const cg::Rect& r)
{
    // Only the sides are truncated, the origin may end on a half pixel: (3, 5, 101, 67) becomes
    // (1.5, 2.5, 50, 33).
    return fnd::makeRect(r.origin.x * 0.5, r.origin.y * 0.5, std::trunc(r.size.width * 0.5),
        std::trunc(r.size.height * 0.5));
}

bool atLeastOnePixel(const fnd::Ref<ci::Image>& image)
{
    if (!image)
        return false;
    const cg::Rect e = image->extent();
    return !cg::rectIsNull(e) && e.size.width >= 1.0 && e.size.height >= 1.0;
}

/// A float bitmap for a dough of `rect`, the kept one when it is large enough.
fnd::Ref<DGBitmap> doughBitmapFor(const cg::Rect& rect, fnd::Ref<DGBitmap>& kept)
{
    // Grown to whole pixels first, so that a rectangle starting between pixels is covered: x 0.5
    // with width 10 touches 11 columns.
    const cg::Rect b = cg::rectIntegral(rect);
    const DGSize_st size { dgsession::truncatedSize(std::ceil(b.size.width)),
        dgsession::truncatedSize(std::ceil(b.size.height)) };
    // One short side is enough to replace the bitmap, and the new one has just the size asked for
    // now: a kept 800 × 600 gives way to 400 × 700 when that is wanted. `kept` is the session's
    // own member, so the next dough finds the replacement there.
    if (!kept || kept->size().width < size.width || kept->size().height < size.height)
        kept = DGBitmap::create(kDGFormatRGBAf, size);
    return kept;
}

} // namespace

// Jobs.

void DGOpenGLSession::invokePrepare()
{
    fnd::Ref<DGColorSpace> working = DGColorSpace::newWorkingColorSpace();
    fnd::Ref<DGColorSpace> output = DGColorSpace::newAdobeRGB1998ColorSpace();
    // Held for the whole pass, pipeline runs included, so the geometry, proxies and flags cannot
    // change between the preview and the thumbnail.
    std::lock_guard held(lock_);
    preparePosted_ = false;
    // A new pass means the user has not paused yet, so the waiting switch back to full resolution
    // is withdrawn.
    if (doDownsample_)
        cancelScheduledDownsampleEnd();
    const double now = DGRenderer::now();
    // Marks the job types that got a new job in this pass, since only those need a render call.
    // Nothing here fills type 0.
    std::array<bool, 3> added {};

    // The request index is also the job type: 1 for the preview, 2 for the thumbnail. The flag is
    // cleared before the work, so a preparation that fails is not repeated until it is asked for
    // again.
    if (postedPrepareRequest_[1]) {
        postedPrepareRequest_[1] = false;
        fnd::Ref<ci::Image> image;
        fnd::Ref<DGProxy> proxy;
        fnd::Ref<DGDough> dough;
        if (prepareImage(&image, &proxy, &dough, working.get(), output.get())) {
            if (fnd::Ref<DGJob> job = newPreviewJob(image, proxy, dough, working.get(), output.get(), now)) {
                addJob(std::move(job));
                added[1] = true;
            }
        }
    }
    if (postedPrepareRequest_[2]) {
        postedPrepareRequest_[2] = false;
        fnd::Ref<ci::Image> image;
        fnd::Ref<DGProxy> proxy;
        if (prepareThumbnail(&image, &proxy, working.get(), output.get())) {
            if (fnd::Ref<DGJob> job = newThumbnailJob(image, proxy, working.get(), output.get(), now)) {
                addJob(std::move(job));
                added[2] = true;
            }
        }
    }
    for (int32_t type = 0; type < 3; ++type) {
        // One render call per type is enough. If one is still waiting, it will take whatever job
        // is in the slot when it runs, so two quick passes end in one render of the newer job.
        if (!added[size_t(type)] || postedRenderRequest_[size_t(type)])
            continue;
        postedRenderRequest_[size_t(type)] = true;
        // The block keeps the session alive until it has run. invokeRender takes lock_ itself, so
        // it is posted and not called from here.
        fnd::Ref<DGOpenGLSession> self = fnd::Ref<DGOpenGLSession>::retain(this);
        fnd::performOnMainThread([self, type] { self->invokeRender(type); }, false);
    }
}

// The caller holds lock_. Each type has one slot, so a job that was not rendered in time is
// replaced by the newer one. The job type is used as an index unchecked and must be 0 to 2.
void DGOpenGLSession::addJob(fnd::Ref<DGJob> job)
{
    fnd::Ref<DGJob>& slot = jobs_[size_t(job->jobType())];
    // A preview takes over the area of the preview it replaces, when it can.
    if (slot && job->jobType() == 1)
        job->merge(*slot);
    slot = std::move(job);
}

void DGOpenGLSession::invokeRender(int32_t type)
{
    if (type < 0 || type > 2)
        return;
    fnd::Ref<DGJob> job;
    {
        // Taking the job and clearing the flag are one step under the lock. Were they apart,
        // invokePrepare could fill the slot while the flag still stood, and no call would come to
        // render that job.
        std::lock_guard held(lock_);
        job = std::move(jobs_[size_t(type)]);
        postedRenderRequest_[size_t(type)] = false;
    }
    // Rendered after the lock is released, so a slow render does not hold up a preparation.
    // Without a renderer the job is dropped, as it has already left its slot.
    if (job && renderer_)
        renderer_->render(std::move(job));
}

fnd::Ref<DGJob> DGOpenGLSession::waitingJob(int32_t type) const
{
    // The job stays in its slot; the caller gets a reference of its own. A type outside 0 to 2
    // gives null.
    std::lock_guard held(lock_);
    return type >= 0 && type < 3 ? jobs_[size_t(type)] : nullptr;
}

bool DGOpenGLSession::postedRenderRequest(int32_t type) const
{
    std::lock_guard held(lock_);
    return type >= 0 && type < 3 && postedRenderRequest_[size_t(type)];
}

// Fills in what the preview and the thumbnail have in common; rectangles, display size and render
// id are left to the two callers. The colour spaces come in as borrowed pointers and are retained
// for the job, which outlives the pass that made them.
DGJobParameters DGOpenGLSession::jobParameters(int32_t type, fnd::Ref<ci::Image> image, fnd::Ref<DGProxy> proxy,
    fnd::Ref<fnd::Object> target, DGColorSpace* working, DGColorSpace* output, double now) const
{
    DGJobParameters p;
    p.masterId = masterId_;
    p.jobType = type;
    p.proxy = std::move(proxy);
    p.image = std::move(image);
    p.target = std::move(target);
    p.workingColorSpace = fnd::Ref<DGColorSpace>::retain(working);
    p.outputColorSpace = fnd::Ref<DGColorSpace>::retain(output);
    p.startTime = now;
    p.renderType = renderType_;
    p.rotation = renderDescriptionCopy_ ? int32_t(renderDescriptionCopy_->rotation()) : 0;
    return p;
}

fnd::Ref<DGJob> DGOpenGLSession::newPreviewJob(fnd::Ref<ci::Image> image, fnd::Ref<DGProxy> proxy,
    fnd::Ref<DGDough> dough, DGColorSpace* working, DGColorSpace* output, double now)
{
    const Geometry& g = geometry_;
    DGJobParameters p = jobParameters(1, std::move(image), std::move(proxy), renderTexture_, working, output, now);
    p.dough = std::move(dough);
    p.inRect = fnd::makeRect(double(g.renderInRect.origin.x), double(g.renderInRect.origin.y),
        double(g.renderInRect.size.width), double(g.renderInRect.size.height));
    // The source rectangle must match the resolution the image was made at. With downsampling (0,
    // 0, 800, 600) becomes (0, 0, 400, 300) while inRect stays, so the half-size image is drawn
    // twice as large.
    p.fromRect = doDownsample_ ? halvedRect(g.renderFromRect) : g.renderFromRect;
    // The two display values stay in full-resolution units even when the image is half size.
    p.displayFromRect = g.alignedFromRect;
    p.displayImageSize = g.inputMediumSize;
    p.downsample = doDownsample_;
    // Frames of a running drag share the id -1 and leave the counter alone; other previews get a
    // number of their own.
    if (interactiveOperation_) {
        p.renderId = -1;
    } else {
        // After the largest value the count goes on at 1, because adding to it would overflow a
        // signed integer.
        renderId_ = renderId_ == std::numeric_limits<int32_t>::max() ? 1 : renderId_ + 1;
        p.renderId = renderId_;
    }
    return DGJob::create(std::move(p));
}

fnd::Ref<DGJob> DGOpenGLSession::newThumbnailJob(
    fnd::Ref<ci::Image> image, fnd::Ref<DGProxy> proxy, DGColorSpace* working, DGColorSpace* output, double now)
{
    // Read before the image is moved into the parameters below.
    const cg::Rect extent = image->extent();
    // A bitmap of its own: the main thread copies a finished thumbnail out of
    // its job's bitmap while the renderer may already draw the next one.
    auto bitmap = DGBitmap::create(kDGFormatARGB8, { dgsession::kThumbnailSide, dgsession::kThumbnailSide });
    if (!bitmap)
        return nullptr;
    DGJobParameters p = jobParameters(2, std::move(image), std::move(proxy), std::move(bitmap), working, output, now);
    // The image is drawn one to one. It fits the bitmap because prepareThumbnail has already
    // brought it to at most kThumbnailSide a side, starting at the origin.
    p.inRect = p.fromRect = p.displayFromRect = extent;
    p.displayImageSize = { dgsession::truncatedSize(std::ceil(extent.size.width)),
        dgsession::truncatedSize(std::ceil(extent.size.height)) };
    p.renderId = -1;
    return DGJob::create(std::move(p));
}

// Images.

fnd::Ref<DGDough> DGOpenGLSession::currentDough(DGColorSpace* working)
{
    const fnd::Ref<DGColorSpace> space = fnd::Ref<DGColorSpace>::retain(working);
    // Doughs are made on first use and then returned without being compared with this rectangle,
    // so they have to be dropped whenever it changes. Full and half resolution have a dough and a
    // bitmap each. If no bitmap can be had the result is null, and prepareImage goes on without a
    // dough.
    const cg::Rect& aligned = geometry_.alignedFromRect;
    if (!doDownsample_) {
        if (!doughStandard_)
            if (fnd::Ref<DGBitmap> bitmap = doughBitmapFor(aligned, doughStandardBitmap_))
                doughStandard_ = DGDough::create(bitmap, aligned, space, space);
        return doughStandard_;
    }
    if (!doughDownsample_) {
        const cg::Rect r = halvedRect(aligned);
        if (fnd::Ref<DGBitmap> bitmap = doughBitmapFor(r, doughDownsampleBitmap_))
            doughDownsample_ = DGDough::create(bitmap, r, space, space);
    }
    return doughDownsample_;
}

// The colour spaces and the raw dictionary are passed as borrowed pointers, so the arguments are
// good only while the caller and the session hold those objects. masterImage_ is used unchecked;
// both callers test it first.
DGPipelineArguments DGOpenGLSession::pipelineArguments(const fnd::Ref<ci::Image>& input, DGSize_st proxySize,
    DGColorSpace* inputSpace, DGColorSpace* working, DGColorSpace* output, bool geometryIntoMaster) const
{
    DGPipelineArguments arguments;
    arguments.image = input;
    arguments.format = masterImage_->format();
    arguments.masterSize = masterSize_;
    arguments.proxySize = proxySize;
    arguments.inputColorSpace = inputSpace;
    arguments.workingColorSpace = working;
    arguments.outputColorSpace = output;
    arguments.rawDictionary = rawDictionary_.get();
    arguments.applyGeometryToMaster = geometryIntoMaster;
    arguments.acceleratedHistogram = false;
    return arguments; // render type 0, no mask, no dough
}

bool DGOpenGLSession::prepareImage(fnd::Ref<ci::Image>* image, fnd::Ref<DGProxy>* proxyOut,
    fnd::Ref<DGDough>* doughOut, DGColorSpace* working, DGColorSpace* output)
{
    if (!masterImage_ || !renderDescriptionCopy_)
        return false;
    fnd::Ref<DGColorSpace> input = masterImage_->colorSpace();
    fnd::Ref<DGDescription> description = renderType_ == 1
        ? fnd::Ref<DGDescription>(renderDescriptionCopy_->newOriginalRenderDescription())
        : fnd::Ref<DGDescription>(renderDescriptionCopy_);
    if (!description)
        return false;

    DGSize_st p = geometry_.proxySize;
    if (doDownsample_)
        p = halved(p);
    fnd::Ref<DGProxy> proxy;
    // `need` is the size the proxy has to deliver, while `p` is the proxy size the pipeline is
    // told about.
    DGSize_st need = p;
    if (description->isGeometryPresent() && renderType_ == 0) {
        proxy = proxyWithGeometry_;
        // The proxy with geometry is cropped but not yet rotated, so the size on screen is turned
        // to the proxy's orientation before the two are compared.
        need = DGSizeRotate(geometry_.inputMediumSize, int64_t(description->rotation()));
        if (doDownsample_)
            need = halved(need);
    } else {
        proxy = proxyWithoutGeometry_;
    }
    // A missing proxy counts as size zero.
    const DGSize_st have = proxy ? proxy->proxySize() : DGSize_st {};
    fnd::Ref<ci::Image> in;
    bool geometryIntoMaster;
    if (!proxy || have.width < need.width || have.height < need.height) {
        // The proxy is too small (or there is none): read the master itself.
        in = masterImage_->CIImageOfSize(p);
        geometryIntoMaster = true;
        // The job must not refer to a proxy its image was not made from.
        proxy = nullptr;
    } else {
        in = doDownsample_ ? proxy->downsampleImageOfSize(need) : proxy->proxyImageOfSize(need, true);
        // For render type 0 nothing is left to apply: either the chosen proxy has the geometry
        // worked in or the description has none. The other types start from the proxy without
        // geometry, so the pipeline has to apply it.
        geometryIntoMaster = renderType_ != 0;
    }
    if (!in)
        return false;
    // Taken from the session's own description, even when the image is rendered from the original
    // one.
    transform_ = renderDescriptionCopy_->CGAffineTransformForMasterSize(masterSize_);

    fnd::Ref<DGDough> dough = interactiveOperation_ && doMakeDough_ ? currentDough(working) : nullptr;
    // The adapter is needed just for the pipeline call, so it lives on the stack and exists only
    // when there is a dough.
    std::optional<PipelineDough> pipelineDough;
    if (dough)
        pipelineDough.emplace(*dough);

    DGPipelineArguments arguments = pipelineArguments(in, p, input.get(), working, output, geometryIntoMaster);
    arguments.dough = pipelineDough ? &*pipelineDough : nullptr;
    arguments.sessionRenderType = renderType_;
    arguments.showMaskMode = showMaskMode_;
    arguments.showMaskOperationIndex = showMaskOperationIndex_;
    fnd::Ref<ci::Image> out = DGDescriptionProcessImage(*description, arguments);

    *image = out;
    *proxyOut = std::move(proxy);
    *doughOut = std::move(dough);
    // The outputs are already set at this point, even for an empty result, so callers may use them
    // only when this returns true.
    return atLeastOnePixel(out);
}

bool DGOpenGLSession::prepareThumbnail(
    fnd::Ref<ci::Image>* image, fnd::Ref<DGProxy>* proxyOut, DGColorSpace* working, DGColorSpace* output)
{
    if (!masterImage_ || !renderDescriptionCopy_ || renderType_ == 2)
        return false;
    fnd::Ref<DGColorSpace> input = masterImage_->colorSpace();
    const DGDescription& description = *renderDescriptionCopy_;

    DGSize_st s = description.unrotatedProcessedSizeFromMasterSize(masterSize_);
    // Only shrinks: a result of 600 × 400 keeps its size, a side above 1024 is fitted into the
    // square.
    if (s.width > dgsession::kThumbnailSide || s.height > dgsession::kThumbnailSide)
        s = DGSizeFitSizeInSize(s, { dgsession::kThumbnailSide, dgsession::kThumbnailSide });
    const bool geometry = description.isGeometryPresent();
    fnd::Ref<DGProxy> proxy = geometry ? proxyWithGeometry_ : proxyWithoutGeometry_;
    *proxyOut = proxy;

    DGSize_st view = s;
    // A quarter turn either way (90 or 270) swaps the sides, so 1024 × 768 is seen as 768 × 1024.
    if (description.rotation() % 180 == 90)
        view = { s.height, s.width };
    const DGSize_st q = description.proxySizeForViewSize(view, masterSize_);
    // A proxy can exist without an image, when the proxy cache had no answer, so both are tested.
    fnd::Ref<ci::Image> proxyImage = proxy ? proxy->proxyImage() : nullptr;
    fnd::Ref<ci::Image> in;
    bool geometryIntoMaster = false;
    // The proxy with geometry already shows the cropped picture and is scaled to its unrotated
    // size; the other one shows the whole master and is scaled to the proxy size.
    if (proxyImage) {
        in = DGImage::CIImageScaled(proxyImage, geometry ? s : q, true);
    } else {
        // No proxy cache to ask: the master itself, the geometry worked into it.
        in = masterImage_->CIImageOfSize(q);
        geometryIntoMaster = true;
    }
    if (!in)
        return false;

    const DGPipelineArguments arguments = pipelineArguments(in, q, input.get(), working, output, geometryIntoMaster);
    // Forces the exact view size, taking up any rounding in the pipeline, so the thumbnail cannot
    // reach beyond its bitmap.
    fnd::Ref<ci::Image> out = dgsession::fittedTo(DGDescriptionProcessImage(description, arguments), view);
    *image = out;
    return atLeastOnePixel(out);
}

// The half-resolution cycle.

void DGOpenGLSession::cancelDownsample()
{
    std::lock_guard held(lock_);
    // If the phase is already over, a late call must not cause another preparation.
    if (!doDownsample_)
        return;
    // Cleared before prepare() so that the pass it asks for runs at full resolution.
    doDownsample_ = false;
    prepare();
}

void DGOpenGLSession::scheduleDownsampleEnd(double delay)
{
    // Keeps the session alive while the request waits.
    fnd::Ref<DGOpenGLSession> self = fnd::Ref<DGOpenGLSession>::retain(this);
    // The tracking and modal modes are named as well because a request for the default mode alone
    // would not fire while a control is tracking the mouse or a modal panel is open.
    fnd::RunLoop::main().performAfterDelay(*this, kCancelDownsampleSelector, fnd::Value(), delay,
        { fnd::RunLoopMode::defaultMode(), fnd::RunLoopMode::modalPanelMode(), fnd::RunLoopMode::eventTrackingMode() },
        [self] { self->cancelDownsample(); });
}

void DGOpenGLSession::cancelScheduledDownsampleEnd()
{
    fnd::RunLoop::main().cancelPreviousPerformRequests(*this, kCancelDownsampleSelector);
}
