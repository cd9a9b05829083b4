// DGOpenGLSession: the off-screen render of a region into a target image.

#include "ostrite/pipeline/session/DGOpenGLSession.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/pixels/DGBufferProcessors.hpp"
#include "ostrite/pipeline/description/DGDescription.hpp"
#include "ostrite/pipeline/pipeline/DGDescriptionPipeline.hpp"
#include "ostrite/pipeline/session/DGBitmap.hpp"
#include "ostrite/pipeline/session/DGProxy.hpp"
#include "ostrite/pipeline/session/detail/DGSessionSupport.hpp"

#include <algorithm>
#include <atomic>

namespace {

// An area larger than this is drawn block by block: 5000 x 3000 pixels take 3 x 2 blocks.
constexpr uint64_t kRenderBufferSide = 2048;

} // namespace

// Ends a render started with sync false: the flag stops it before its next piece, and abort()
// reaches the one being drawn. A sync render ignores the flag and never publishes its context
// here.
void DGOpenGLSession::stopOffScreenRender()
{
    std::lock_guard held(renderLock_);
    // Also true after a render has ended, because finish sets it.
    if (renderCanceled_)
        return;
    if (renderContext_)
        renderContext_->abort();
    renderCanceled_ = true;
}

std::vector<DGRect_st> DGOpenGLSession::lastRenderPieces() const
{
    // The copy is taken under the lock because a running render appends to the list.
    std::lock_guard held(renderLock_);
    return renderPieces_;
}

bool DGOpenGLSession::renderImage(DGImage* target, DGRect_st rect, DGImage* masterImage, DGSize_st masterSize,
    fnd::Dictionary* rawDictionary, DGDescription* description, int32_t tileSize, bool sync)
{
    // A tile size of 0 would keep the tile loops below from ever advancing.
    if (!target || !masterImage || !description || tileSize <= 0)
        return false;
    {
        std::lock_guard held(renderLock_);
        // Undoes what the previous finish left; otherwise a render with sync false would stop
        // before its first piece.
        renderCanceled_ = false;
        renderPieces_.clear();
        if (!renderBuffer_)
            renderBuffer_ = DGBitmap::create(kDGFormatARGB8, { kRenderBufferSide, kRenderBufferSide });
    }
    // Takes renderLock_ itself, so the code below leaves its locked scopes before calling it.
    // Every later return goes through here, so no context stays published after the render.
    const auto finish = [&](bool answer) {
        std::lock_guard held(renderLock_);
        renderCanceled_ = true;
        renderContext_ = nullptr;
        return answer;
    };
    fnd::Ref<DGColorSpace> input = masterImage->colorSpace();
    fnd::Ref<DGColorSpace> working = DGColorSpace::newWorkingColorSpace();
    fnd::Ref<DGColorSpace> output = DGColorSpace::newAdobeRGB1998ColorSpace();

    const DGSize_st targetSize = target->size();
    const uint64_t W = targetSize.width, H = targetSize.height;
    if (W == 0 || H == 0)
        return finish(false);
    const DGSize_st p = description->proxySizeForViewSize(targetSize, masterSize);

    fnd::Ref<DGProxy> proxy;
    DGSize_st need = p;
    if (description->isGeometryPresent()) {
        proxy = newProxyWithGeometryFromMasterImage(masterImage, masterSize, description);
        need = DGSizeRotate(targetSize, int64_t(description->rotation()));
    } else {
        proxy = newProxyWithoutGeometryFromMasterImage(masterImage, masterSize);
    }
    const DGSize_st have = proxy ? proxy->proxySize() : DGSize_st {};
    fnd::Ref<ci::Image> in;
    bool geometryIntoMaster;
    // The proxy must cover the need in both directions: for 1000 x 800, one of 1200 x 700 is
    // refused. The master is then used at size p, and the flag tells the pipeline to apply the
    // geometry to it.
    if (!proxy || need.width > have.width || need.height > have.height) {
        in = masterImage->CIImageOfSize(p);
        geometryIntoMaster = true;
    } else {
        in = proxy->proxyImageOfSize(need, true);
        geometryIntoMaster = false;
    }
    proxy = nullptr;

    DGPipelineArguments arguments;
    arguments.image = in;
    arguments.format = masterImage->format();
    arguments.masterSize = masterSize;
    arguments.proxySize = p;
    arguments.inputColorSpace = input.get();
    arguments.workingColorSpace = working.get();
    arguments.outputColorSpace = output.get();
    arguments.rawDictionary = rawDictionary;
    arguments.applyGeometryToMaster = geometryIntoMaster;
    arguments.acceleratedHistogram = true;
    fnd::Ref<ci::Image> out
        = in ? dgsession::fittedTo(DGDescriptionProcessImage(*description, arguments), targetSize) : nullptr;
    // Nothing to draw: the buffer would hand the target stale pixels.
    if (!out)
        return finish(false);

    DGBitmap& buffer = *renderBuffer_;
    ci::Context* context = buffer.CIContext();
    if (!context)
        return finish(false);
    const uint64_t BW = buffer.size().width, BH = buffer.size().height;
    // When nothing of rect lies in the target, the loops don't run and the answer is true.
    const DGRect_st area = DGIntersectionRect(rect, DGRect_st { { 0, 0 }, targetSize });
    const uint64_t ts = uint64_t(tileSize);
    const int64_t right = area.origin.x + int64_t(area.size.width);
    const int64_t bottom = area.origin.y + int64_t(area.size.height);

    for (int64_t y0 = area.origin.y; y0 < bottom; y0 += int64_t(BH)) {
        for (int64_t x0 = area.origin.x; x0 < right; x0 += int64_t(BW)) {
            const uint64_t cw = std::min<uint64_t>(BW, uint64_t(right - x0));
            const uint64_t ch = std::min<uint64_t>(BH, uint64_t(bottom - y0));
            int ready = 0;
            for (uint64_t ty = 0; ty < ch; ty += ts)
                for (uint64_t tx = 0; tx < cw; tx += ts)
                    if (target->isReadyForRect(DGRect_st { { x0 + int64_t(tx), y0 + int64_t(ty) }, { ts, ts } }))
                        ++ready;
            // With fewer than two tiles ready the block is drawn as one piece; otherwise it goes
            // tile by tile so that ready ones are skipped. With 512-pixel tiles a full block has
            // 16: one ready gives a single 2048 piece, five ready leave 11 to draw.
            const uint64_t step = ready < 2 ? std::max(BW, BH) : ts;
            for (uint64_t py = 0; py < ch; py += step) {
                for (uint64_t px = 0; px < cw; px += step) {
                    const DGRect_st piece { { x0 + int64_t(px), y0 + int64_t(py) },
                        { std::min(step, cw - px), std::min(step, ch - py) } };
                    if (target->isReadyForRect(piece))
                        continue;
                    bool stopped = false;
                    {
                        std::lock_guard held(renderLock_);
                        // The flag is read and the context published under one lock, so a stop is
                        // either seen here or finds a context to abort.
                        stopped = !sync && renderCanceled_;
                        if (!sync && !stopped)
                            renderContext_ = fnd::Ref<ci::Context>::retain(context);
                    }
                    if (stopped)
                        return finish(false);
                    const double w = double(piece.size.width), h = double(piece.size.height);
                    // Pieces count y from the target's top, the image from its bottom. The drawing
                    // lands in the buffer's top rows, which come first in memory. For H 3000 and a
                    // piece at y 2048, 952 high, the source starts at 0 and the destination at
                    // 2048 - 952 = 1096.
                    buffer.drawImage(*out, fnd::makeRect(0, double(BH) - h, w, h),
                        fnd::makeRect(double(piece.origin.x), double(H) - (h + double(piece.origin.y)), w, h));
                    {
                        std::lock_guard held(renderLock_);
                        // An aborted drawing may leave the buffer incomplete, so a stop seen here
                        // keeps the piece out of the target and the list.
                        stopped = !sync && renderCanceled_;
                        renderContext_ = nullptr;
                        if (!stopped)
                            renderPieces_.push_back(piece);
                    }
                    if (stopped)
                        return finish(false);
                    auto setter = DGSetPixelsProcessor::initWithArea(piece, buffer.backing(), int64_t(buffer.bpr()));
                    target->replacePixelsInArea(piece, setter.get());
                    // Pieces already copied stay in the target when this fails.
                    if (!setter->copiedAll())
                        return finish(false);
                }
            }
        }
    }
    return finish(true);
}
