// A show of effect layers end to end on llvmpipe, played as the exporter
// plays it (a time, frames until the top layer is preloaded for it, then the
// frame read back): a serial container of four effect plugs over slides
// written by ImageMagick at test time and the effect library written at test
// time: "JustASlide" (red) handing over to "Pair" (green | blue) through
// "KeeperCut", a transition that asks for source and target pictures (made
// by twins through render commands before its frames are preloaded) and
// shows the source until its end;
// "JustASlide" (cyan); and
// "AccumUnder" (the accumulated picture of the cyan slide, magenta over the
// right half); the pair and the cyan slide hand over through the same
// transition. Timeline: 0-3 red (its transition 2-3), 2-4.5 the pair
// (4-4.5), 4-5.5 cyan (5-5.5), 5-7 the accumulating effect.

#include "TavoloRenderer/Source/descriptions/patches/TRQCWrappers.hpp"
#include "TavoloRenderer/Source/engine/images/tests/TRImageTestSupport.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerEffect.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerSerializer.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TREffectLibraryFixture.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"
#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/OperationQueue.hpp"
#include "pixfmt/PixelFormat.hpp"
#include "testing/Golden.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace trenginetest;
using gltest::Rgba8;

namespace {

constexpr int kW = 64, kH = 48;
const Rgba8 kRed { 220, 30, 30, 255 }, kGreen { 30, 200, 60, 255 }, kBlue { 40, 60, 220, 255 },
    kCyan { 30, 200, 200, 255 }, kMagenta { 210, 40, 200, 255 };

struct FourPlugShow {
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    std::shared_ptr<trimagetest::TableAssetManager> assets = std::make_shared<trimagetest::TableAssetManager>();
    fnd::Ref<TCPlugParallel> serialPlug;
    std::vector<fnd::Ref<TCPlugSerial>> steps;
    std::filesystem::path folder;

    FourPlugShow()
    {
        treffecttest::writeEffectLibrary();
        // A folder of its own: a repeated run reads its slides afresh
        // instead of finding them decoded.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/effect-show-XXXXXX";
        EXPECT_TRUE(::mkdtemp(pattern.data()));
        folder = pattern;
        montage->rootPlug()->setMainDuration(7);
        auto serial = montage->createSerializerContainer();
        serialPlug = trlayertest::rootContainer(*montage).setPlugForContainer(serial, fnd::String("serial"));
        serialPlug->setMainDuration(7);
        serialPlug->setSize({ 2, 2 });
        struct Step {
            const char* effect;
            std::vector<Rgba8> slides;
            double main, transition;
        } plan[] = { { "JustASlide", { kRed }, 3, 1 }, { "Pair", { kGreen, kBlue }, 2.5, 0.5 },
            { "JustASlide", { kCyan }, 1.5, 0.5 }, { "AccumUnder", { kMagenta }, 2, 0 } };
        for (const Step& s : plan) {
            auto effect = montage->createEffectContainer();
            effect->setEffectID(fnd::String(s.effect));
            for (const Rgba8& c : s.slides)
                effect->addSlideForAsset(montage->videoAssetForFileAtPath(fnd::String(slide(c))));
            auto plug = serial->addPlugForContainer(effect);
            plug->setMainDuration(s.main);
            if (s.transition > 0) {
                plug->setTransitionDuration(s.transition);
                plug->setTransitionID(fnd::String("KeeperCut"));
            }
            steps.push_back(plug);
        }
    }
    ~FourPlugShow()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string slide(Rgba8 c)
    {
        const std::string name = std::to_string(c.r) + "-" + std::to_string(c.g) + "-" + std::to_string(c.b);
        const std::string path = (folder / (name + ".png")).string();
        const std::string command = "convert -size 64x48 xc:'rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + ","
            + std::to_string(c.b) + ")' '" + path + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        assets->set(path, { fnd::Size { 64, 48 } });
        return path;
    }
};

// The renderer as the exporter sets it up: readonly, without audio,
// offscreen, on a 64 × 48 pixel buffer.
struct ShowFixture {
    FourPlugShow show;
    fnd::Ref<fnd::Dictionary> parameters
        = fnd::Dictionary::create({ { fnd::String("noAudio"), true }, { fnd::String("readonly"), true } });
    std::optional<RendererGLFixture> f;

    ShowFixture()
    {
        TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
        f.emplace(kW, kH, parameters.get());
        f->renderer->setAssetManagementDelegate(show.assets);
        f->renderer->setMode(1);
        f->renderer->setMontage(show.montage);
    }
    TRLayer* top() const { return f->renderer->topLayer().get(); }
    TRLayerSerializer* serial() const
    {
        auto* parallel = dynamic_cast<TRLayerParallelizer*>(top());
        return parallel ? dynamic_cast<TRLayerSerializer*>(parallel->sublayerForPlug(show.serialPlug.get()).get()) : nullptr;
    }
    // The exporter's frame: passes until the top layer is preloaded for the
    // time (pictures arrive from the provider queue, twins' pictures through
    // render commands), then one more; rows bottom first.
    std::vector<uint8_t> exportFrame(double t)
    {
        f->renderer->setTime(t);
        const bool preloaded = lumtest::eventually([&] {
            f->renderer->requestRendering(true);
            return top() && top()->isPreloadedForTime(t);
        }, std::chrono::seconds(120));
        EXPECT_TRUE(preloaded) << "not preloaded for " << t;
        f->renderer->requestRendering(true);
        return f->frame();
    }
};

Rgba8 at(const std::vector<uint8_t>& frame, int x, int y)
{
    const uint8_t* p = frame.data() + (size_t(y) * kW + size_t(x)) * 4;
    return { p[0], p[1], p[2], p[3] };
}

bool near(Rgba8 a, Rgba8 b, int tolerance = 12)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance
        && std::abs(a.a - b.a) <= tolerance;
}

std::string text(Rgba8 c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

// The frame as an image, rows top first.
fnd::Ref<cg::Image> imageOf(const std::vector<uint8_t>& bottomFirst)
{
    std::vector<uint8_t> topFirst(bottomFirst.size());
    for (int y = 0; y < kH; ++y)
        std::copy_n(&bottomFirst[size_t(kH - 1 - y) * kW * 4], size_t(kW) * 4, &topFirst[size_t(y) * kW * 4]);
    return cg::Image::create(kW, kH, 8, 32, size_t(kW) * 4, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
        pixfmt::kAlphaPremultipliedLast, cg::DataProvider::createWithData(fnd::Data::create(std::move(topFirst))), nullptr,
        false, cg::kCGRenderingIntentDefault);
}

// What the left and right halves show at time t; nothing at the instants
// where the picture changes.
std::optional<std::pair<Rgba8, Rgba8>> expectedAt(double t)
{
    if (t == 3 || t == 4.5 || t == 5.5)
        return std::nullopt;
    if (t < 3)
        return std::pair { kRed, kRed }; // red, then the transition's source
    if (t < 4.5)
        return std::pair { kGreen, kBlue };
    if (t < 5.5)
        return std::pair { kCyan, kCyan };
    return std::pair { kCyan, kMagenta }; // the accumulated picture under the fourth's slide
}

} // namespace

TEST(EffectShowEndToEndGL, FramesEveryQuarterSecondShowEachPlugTheTransitionAndTheAccumulatedPicture)
{
    GL_REQUIRE_CONTEXT();
    ShowFixture s;
    const std::filesystem::path frames = s.show.folder / "frames";
    std::filesystem::create_directories(frames);
    std::map<double, std::vector<uint8_t>> exported;
    for (int step = 0; step < 28; ++step) {
        const double t = step * 0.25;
        SCOPED_TRACE(t);
        std::vector<uint8_t> frame = s.exportFrame(t);
        auto image = imageOf(frame);
        ASSERT_TRUE(image);
        EXPECT_TRUE(appkit::testing::writePNG(*image, (frames / ("frame-" + std::to_string(step) + ".png")).string()));
        exported[t] = frame;
        if (auto expected = expectedAt(t)) {
            const Rgba8 left = at(frame, kW / 4, kH / 2), right = at(frame, 3 * kW / 4, kH / 2);
            EXPECT_TRUE(near(left, expected->first)) << text(left) << " for " << text(expected->first);
            EXPECT_TRUE(near(right, expected->second)) << text(right) << " for " << text(expected->second);
        }
    }
    // The transition got its source and target pictures, stamped with the
    // sublayers' time stamps, and was precomputed.
    ASSERT_TRUE(s.serial());
    s.exportFrame(2.75);
    {
        TRLayer* source = s.serial()->sublayerForPlug(s.show.steps[0].get()).get();
        TRLayer* target = s.serial()->sublayerForPlug(s.show.steps[1].get()).get();
        ASSERT_TRUE(source && target);
        TRQCTransitionWrapper* wrapper = s.serial()->transitionForSublayer(source);
        ASSERT_TRUE(wrapper);
        EXPECT_NE(source->timeStamp(), 0);
        EXPECT_EQ(wrapper->sourceLayerImageTimeStamp(), source->timeStamp());
        EXPECT_EQ(wrapper->targetLayerImageTimeStamp(), target->timeStamp());
        EXPECT_TRUE(wrapper->isPrecomputed());
    }
    EXPECT_EQ(s.serial()->pendingRequestCount(), 0u);
    EXPECT_TRUE(std::filesystem::exists(frames / "frame-27.png"));

    // Snapshots of the top layer at three times equal the exported frames.
    for (double t : { 1.0, 3.25, 4.75 }) {
        SCOPED_TRACE(t);
        fnd::Ref<cg::Image> still = s.f->renderer->copyCGSnapshotAtTimeAndSize(t, { float(kW), float(kH) });
        ASSERT_TRUE(still);
        ASSERT_EQ(still->width(), size_t(kW));
        ASSERT_EQ(still->height(), size_t(kH));
        const std::vector<uint8_t> pixels = appkit::testing::rgbaPixels(*still);
        ASSERT_EQ(pixels.size(), size_t(kW) * kH * 4);
        const std::vector<uint8_t>& frame = exported[t];
        int beyond = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < 4; ++c)
                    beyond += std::abs(int(pixels[(size_t(kH - 1 - y) * kW + size_t(x)) * 4 + size_t(c)])
                                  - int(frame[(size_t(y) * kW + size_t(x)) * 4 + size_t(c)]))
                        > 2;
        EXPECT_EQ(beyond, 0);
    }
}

// A seek while the transition's picture is being made: the render thread,
// right after the pass that asked for it, moves the time (as a seek from the
// main thread does); the request is withdrawn, and the frame at the new time
// still gets its pictures.
TEST(EffectShowEndToEndGL, ASeekDuringAPictureRequestStillGetsThePicture)
{
    GL_REQUIRE_CONTEXT();
    ShowFixture s;
    std::atomic<bool> seeked { false };
    TRRenderer* renderer = s.f->renderer.get();
    s.f->renderer->setRenderingDelegate(std::make_shared<CallbackDelegate>([&] {
        TRLayerSerializer* serial = s.serial();
        if (!seeked.load() && serial && serial->pendingRequestCount() > 0) {
            renderer->_setTime(2.75);
            seeked.store(true);
        }
    }));
    s.f->renderer->setTime(2.25);
    ASSERT_TRUE(lumtest::eventually([&] {
        s.f->renderer->requestRendering(true);
        return seeked.load();
    }, std::chrono::seconds(60)));
    s.f->renderer->setRenderingDelegate(nullptr);
    const std::vector<uint8_t> frame = s.exportFrame(2.75);
    EXPECT_TRUE(near(at(frame, kW / 4, kH / 2), kRed)) << text(at(frame, kW / 4, kH / 2));
    TRLayerSerializer* serial = s.serial();
    ASSERT_TRUE(serial);
    TRLayer* source = serial->sublayerForPlug(s.show.steps[0].get()).get();
    TRLayer* target = serial->sublayerForPlug(s.show.steps[1].get()).get();
    ASSERT_TRUE(source && target);
    TRQCTransitionWrapper* wrapper = serial->transitionForSublayer(source);
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(wrapper->sourceLayerImageTimeStamp(), source->timeStamp());
    EXPECT_EQ(wrapper->targetLayerImageTimeStamp(), target->timeStamp());
}

// Pictures still waiting to be cached when a paused frame asks for a twin's
// picture: the provider queue is held, so the twins cannot preload. The
// render loop waits for the caching passes to end instead of drawing the
// frame over and over (waits end on loads only here), then draws it once
// with its pictures. A held picture that never comes ends at the deadline
// with a line naming the sublayer, and the frame is drawn all the same.
TEST(EffectShowEndToEndGL, AFrameWaitsForItsPicturesToBeCachedInsteadOfDrawingAgain)
{
    GL_REQUIRE_CONTEXT();
    std::atomic<double> now { 1000 };
    TRRenderer::setLoadWaitSliceForTesting(120);
    TRLayerSerializer::setMonotonicClockForTesting([&] { return now.load(); });
    struct Restore {
        ~Restore()
        {
            TRProviderCacheQueue().setSuspended(false);
            TRRenderer::setLoadWaitSliceForTesting(0);
            TRLayerSerializer::setMonotonicClockForTesting({});
        }
    } restore;
    for (const bool arrives : { true, false }) {
        SCOPED_TRACE(arrives ? "the pictures are cached" : "the pictures never come");
        ShowFixture s;
        TRRenderer* renderer = s.f->renderer.get();
        lumtest::LogCapture log;
        TRProviderCacheQueue().setSuspended(true);
        const uint64_t before = renderer->passCount(), waitsBefore = renderer->loadWaitCount();
        renderer->setTime(2.75);
        std::thread frame([&] { renderer->requestRendering(true); });
        // The loop stops in a wait (a loop drawing again and again never does).
        ASSERT_TRUE(lumtest::eventually([&] { return renderer->isWaitingForLoad(); }, std::chrono::seconds(120)));
        const uint64_t waiting = renderer->passCount();
        EXPECT_LE(waiting - before, 4u);
        EXPECT_GT(renderer->loadWaitCount(), waitsBefore);
        if (arrives) {
            TRProviderCacheQueue().setSuspended(false);
        } else {
            now.store(now.load() + TRLayerSerializer::kTRTwinPreloadDeadline + 1);
            TRRenderer::loadEnded(); // the loop looks again
        }
        frame.join();
        // Once per cached picture or delivered request at most, never a
        // pass per wait slice.
        EXPECT_LE(renderer->passCount() - before, 12u);
        const std::vector<uint8_t> picture = s.f->frame();
        EXPECT_TRUE(near(at(picture, kW / 4, kH / 2), kRed)) << text(at(picture, kW / 4, kH / 2));
        ASSERT_TRUE(s.serial());
        TRLayer* source = s.serial()->sublayerForPlug(s.show.steps[0].get()).get();
        TRLayer* target = s.serial()->sublayerForPlug(s.show.steps[1].get()).get();
        ASSERT_TRUE(source && target);
        TRQCTransitionWrapper* wrapper = s.serial()->transitionForSublayer(source);
        ASSERT_TRUE(wrapper);
        EXPECT_EQ(wrapper->sourceLayerImageTimeStamp(), source->timeStamp());
        EXPECT_EQ(wrapper->targetLayerImageTimeStamp(), target->timeStamp());
        EXPECT_EQ(log.count("was not preloaded"), arrives ? 0u : 2u);
        if (!arrives)
            EXPECT_EQ(log.count("source picture of sublayer 0"), 1u);
        TRProviderCacheQueue().setSuspended(false);
    }
}
