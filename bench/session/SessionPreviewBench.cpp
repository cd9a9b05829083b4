// The session's interactive road on a 24-MP JPEG (6000 x 4000, written once
// per run through the image I/O library and read through the engine's
// caches; proxies from the proxy cache):
// - a drag: the host's description holds the engine's sharpen and, above
//   it, the dragged colour operation; each iteration changes the dragged
//   operation and serves the main thread's loop until the session answers
//   session:readyToDrawInRect:final: for the 1280 x 1024 display region
//   (a medium of 2400 x 1600, the proxy's own size, the view zoomed onto its
//   top-left corner). With the dough the sharpen is rendered once into it
//   and each frame starts from it; without (the same operation, refusing
//   one) every frame renders the sharpen again. Previews stay at full
//   resolution (the operation refuses half resolution), so every iteration
//   is one full preview;
// - on the processor (the engine forced onto it) and on the machine's OpenGL
//   renderer (llvmpipe here; skipped without EGL);
// - an off-screen render of a 3000 x 2000 target of the same photo.
// At the end the milliseconds per preview and the dough's gain (without /
// with) are printed.

#include "../pipeline/PipelineBenchSupport.hpp"

#include "ostrite/core/engine/DGEngineRegistrations.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGFileKey.hpp"
#include "ostrite/core/providers/DGMediumProvider.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"
#include "ostrite/pipeline/operations/finedetail/DGSharpenOperation.hpp"
#include "ostrite/pipeline/session/DGOpenGLSession.hpp"

#include "ci/Filter.hpp"
#include "ci/FilterRegistry.hpp"
#include "corwick/files/XTFile.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/RunLoop.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace sessionbench {

/// The dragged operation: a saturation change through the colour controls.
class DragOperation : public DGOperation {
    FND_CLASS(DragOperation, DGOperation)
public:
    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary*) override
    {
        fnd::Ref<ci::Filter> controls = ci::filterWithName("CIColorControls");
        if (!image || !controls)
            return image;
        controls->setValue(fnd::Value(fnd::Ref<fnd::Object>(image)), "inputImage");
        controls->setValue(fnd::Value(1.2), "inputSaturation");
        return controls->outputImage();
    }
    bool allowDownsample() const override { return false; }
};

/// The same operation, refusing a dough (it asks for its input without geometry).
class DragOperationWithoutDough : public DragOperation {
    FND_CLASS(DragOperationWithoutDough, DragOperation)
public:
    bool needsInputImageWithoutGeometry() const override { return true; }
};

} // namespace sessionbench

FND_DEFINE_CLASS_NAMED(sessionbench::DragOperation, "SessionBenchDragOperation", nullptr)
FND_DEFINE_CLASS_NAMED(sessionbench::DragOperationWithoutDough, "SessionBenchDragOperationWithoutDough", nullptr)

namespace {

using sessionbench::DragOperation;
using sessionbench::DragOperationWithoutDough;

constexpr uint64_t kMasterWidth = pipelinebench::kBenchWidth, kMasterHeight = pipelinebench::kBenchHeight;
constexpr uint64_t kRegionWidth = 1280, kRegionHeight = 1024;
constexpr DGSize_st kMediumSize { 2400, 1600 };

// The engine and the master, once per run.
fnd::Ref<DGImage> benchMaster()
{
    static fnd::Ref<DGImage> master = [] {
        DGSetSessionMessagesInitializer(&DGSession::initializeMessages);
        Ostrite* engine = &pipelinebench::benchEngine();
        fnd::Ref<XTFile> file = XTFile::fileWithPath(fnd::String(pipelinebench::benchJPEG()));
        const DGSize_st size { kMasterWidth, kMasterHeight };
        fnd::Ref<DGColorSpace> space = DGImageIORequest::colorSpaceForFile(file.get(), kDGFormatARGB8);
        auto key = DGFileKey::createWithFile(file.get(), size, kDGFormatARGB8, 1, 0, space.get());
        return engine->imageForRequest(
            DGImageIORequest::createWithKey(key, file.get(), size, 1, std::nullopt, nullptr, nullptr));
    }();
    return master;
}

class ReadyCounter final : public fnd::Object, public DGSessionReplyProtocol {
public:
    void sessionReadyToDrawInRect(DGSession*, DGRect_st, bool) override { ready.fetch_add(1); }
    void sessionRequiresRAWReconstruction(DGSession*, bool) override { }
    std::atomic<int> ready { 0 };
};

/// Serves the main thread until the host has heard of `count` previews; false after a minute.
bool untilReady(const ReadyCounter& host, int count)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (host.ready.load() < count) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.002));
    }
    return true;
}

fnd::Ref<DGMutableDescription> newDescription(fnd::Ref<DGOperation> dragged)
{
    auto description = DGMutableDescription::create();
    fnd::Ref<DGOperation> sharpen = description->addOperationWithIdentifier(fnd::String("KMSharpenOperation"));
    if (!dynamic_cast<DGSharpenOperation*>(sharpen.get()))
        return nullptr;
    sharpen->setValue(fnd::Value(0.5), "inputIntensity");
    sharpen->setValue(fnd::Value(2.0), "inputRadius");
    sharpen->setEnabled(true);
    dragged->setEnabled(true);
    description->addOperation(dragged);
    return description;
}

/// A renderer and a session on the processor or the graphics card; null
/// when the card was asked for and the engine cannot use one.
struct BenchSession {
    explicit BenchSession(bool card)
    {
        DGOpenGL::sharedInstance().forceCpuForImageProcessing(!card);
        if (card && DGOpenGL::sharedInstance().isOnlyUseCpuForImageProcessing())
            return;
        renderer = DGRenderer::create(nullptr);
        session = DGOpenGLSession::create(renderer.get());
        renderer->setClient(session.get());
    }
    ~BenchSession()
    {
        if (renderer) {
            renderer->setClient(nullptr);
            renderer->shutdown();
        }
        if (session)
            fnd::RunLoop::main().cancelPreviousPerformRequests(*session);
        for (int pass = 0; pass < 100; ++pass)
            if (fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now())
                != fnd::RunLoop::Result::HandledSource)
                break;
        DGOpenGL::sharedInstance().forceCpuForImageProcessing(false);
    }
    fnd::Ref<DGRenderer> renderer;
    fnd::Ref<DGOpenGLSession> session;
};

std::map<std::string, double> gPreviewMs;

const char* pathName(bool card) { return card ? "llvmpipe" : "processor"; }

// Arguments: 0 processor, 1 OpenGL; 0 without the dough, 1 with it.
void BM_DragToReadyPreview(benchmark::State& state)
{
    const bool card = state.range(0) != 0, withDough = state.range(1) != 0;
    fnd::Ref<DGImage> master = benchMaster();
    BenchSession bench(card);
    if (!master || !bench.session) {
        state.SkipWithError(master ? "no OpenGL renderer here" : "no master");
        return;
    }
    DGOpenGLSession& session = *bench.session;
    fnd::Ref<DGOperation> dragged = withDough ? fnd::Ref<DGOperation>(fnd::make<DragOperation>())
                                              : fnd::Ref<DGOperation>(fnd::make<DragOperationWithoutDough>());
    fnd::Ref<DGMutableDescription> description = newDescription(dragged);
    if (!description) {
        state.SkipWithError("no sharpen operation");
        return;
    }
    auto host = fnd::make<ReadyCounter>();
    const DGSize_st masterSize { kMasterWidth, kMasterHeight };
    session.setMaximumInRectSize({ kRegionWidth, kRegionHeight });
    session.setMasterImage(master, masterSize, nullptr, fnd::String("bench"), false, host);
    session.setMasterDescription(description);
    // The view shows the medium's top-left 1280 x 1024 pixels.
    const double sx = double(kMasterWidth) / double(kMediumSize.width), sy = double(kMasterHeight) / double(kMediumSize.height);
    const cg::Rect from = fnd::makeRect(0, double(kMasterHeight) - double(kRegionHeight) * sy, double(kRegionWidth) * sx,
        double(kRegionHeight) * sy);
    session.updateViewGeometry(from, masterSize, DGMakeRect(0, 0, kRegionWidth, kRegionHeight), kMediumSize);
    if (!untilReady(*host, 1)) { // the first preview fills the proxy and the caches
        state.SkipWithError("no first preview");
        return;
    }
    description->setInteractiveOperation(dragged.get());
    session.dgDescriptionOperationChanged(description.get(), dragged.get()); // grabbed: nothing yet
    int expected = host->ready.load();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        session.dgDescriptionOperationChanged(description.get(), dragged.get());
        if (!untilReady(*host, ++expected)) {
            state.SkipWithError("no preview");
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    description->setInteractiveOperation(nullptr);
    description->setSessionDelegate(nullptr);
    if (state.iterations() > 0) {
        const double ms = seconds / double(state.iterations()) * 1e3;
        gPreviewMs[std::string(pathName(card)) + (withDough ? ", with the dough" : ", without the dough")] = ms;
        state.counters["ms_per_preview"] = ms;
    }
}

void BM_OffScreenRender(benchmark::State& state)
{
    fnd::Ref<DGImage> master = benchMaster();
    BenchSession bench(false);
    fnd::Ref<DGMutableDescription> description = newDescription(fnd::make<DragOperation>());
    if (!master || !bench.session || !description) {
        state.SkipWithError("no master or no sharpen");
        return;
    }
    auto space = DGColorSpace::newAdobeRGB1998ColorSpace();
    double seconds = 0;
    for (auto _ : state) {
        auto target = DGImage::createWithImageProvider(DGMediumProvider::createWithSize({ 3000, 2000 }, kDGFormatARGB8, space.get()));
        const auto start = std::chrono::steady_clock::now();
        if (!bench.session->renderImage(target.get(), DGMakeRect(0, 0, 3000, 2000), master.get(),
                { kMasterWidth, kMasterHeight }, nullptr, description.get(), 256, true))
            state.SkipWithError("the render answered NO");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (state.iterations() > 0)
        gPreviewMs["off-screen 3000 x 2000"] = seconds / double(state.iterations()) * 1e3;
}

struct Report {
    ~Report()
    {
        std::printf("\nMilliseconds (description change to ready preview of 1280 x 1024; off-screen render):\n");
        for (const auto& [what, ms] : gPreviewMs)
            std::printf("  %-34s %8.1f ms\n", what.c_str(), ms);
        for (bool card : { false, true }) {
            auto with = gPreviewMs.find(std::string(pathName(card)) + ", with the dough");
            auto without = gPreviewMs.find(std::string(pathName(card)) + ", without the dough");
            if (with != gPreviewMs.end() && without != gPreviewMs.end() && with->second > 0)
                std::printf("  dough's gain on the %s: %.2f (without / with)\n", pathName(card),
                    without->second / with->second);
        }
    }
} gReport;

} // namespace

BENCHMARK(BM_DragToReadyPreview)
    ->Args({ 0, 0 })
    ->Args({ 0, 1 })
    ->Args({ 1, 0 })
    ->Args({ 1, 1 })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->UseRealTime();
BENCHMARK(BM_OffScreenRender)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
