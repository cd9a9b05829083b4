// Renders reused between frames change no pixel: a show played frame by
// frame (where still pictures are framed once and reused) gives at chosen
// times the frames a fresh renderer gives at those times alone, and the
// pictures the show expects. The show: a serial container of two "Pair"
// plugs (two framed slides side by side) over gradient slides written by
// ImageMagick at test time, the second with the slides swapped, handing
// over through "KeeperCut" (the source picture to its end); the first
// pair's right slide pans and zooms as it plays. Timeline:
// 0-3 the first pair (its transition 2-3), 2-5 the second.

#include "TavoloRenderer/Source/engine/images/tests/TRImageTestSupport.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TREffectLibraryFixture.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"
#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

using namespace trenginetest;

namespace {

constexpr int kReuseW = 96, kReuseH = 48;

struct GradientShow {
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    std::shared_ptr<trimagetest::TableAssetManager> assets = std::make_shared<trimagetest::TableAssetManager>();
    std::filesystem::path folder;

    GradientShow()
    {
        treffecttest::writeEffectLibrary();
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/reused-renders-XXXXXX";
        EXPECT_TRUE(::mkdtemp(pattern.data()));
        folder = pattern;
        const std::string across = slide("across", "gradient:'rgb(250,20,20)'-'rgb(20,20,250)'");
        const std::string down = slide("down", "gradient:'rgb(20,230,20)'-'rgb(230,230,20)'");
        montage->rootPlug()->setMainDuration(5);
        auto serial = montage->createSerializerContainer();
        auto serialPlug = trlayertest::rootContainer(*montage).setPlugForContainer(serial, fnd::String("serial"));
        serialPlug->setMainDuration(5);
        serialPlug->setSize({ 2, 2 });
        for (int step = 0; step < 2; ++step) {
            auto effect = montage->createEffectContainer();
            effect->setEffectID(fnd::String("Pair"));
            effect->addSlideForAsset(montage->videoAssetForFileAtPath(fnd::String(step ? down : across)));
            auto right = effect->addSlideForAsset(montage->videoAssetForFileAtPath(fnd::String(step ? across : down)));
            if (step == 0 && right) {
                // Panned and zoomed as it plays: its framed picture moves in every frame.
                right->setGlidezoomType(fnd::String("Crop to Fit"));
                auto centre = right->animationPathForKey(fnd::String("center"), true);
                centre->createKeyframeWithPoint({ 0.3, 0.6 }, 0);
                centre->createKeyframeWithPoint({ 0.7, 0.3 }, 1);
                auto scale = right->animationPathForKey(fnd::String("scale"), true);
                scale->createKeyframeWithScalar(1, 0);
                scale->createKeyframeWithScalar(1.6f, 1);
            }
            auto plug = serial->addPlugForContainer(effect);
            plug->setMainDuration(3);
            if (step == 0) {
                plug->setTransitionDuration(1);
                plug->setTransitionID(fnd::String("KeeperCut"));
            }
        }
    }
    ~GradientShow()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string slide(const char* name, const std::string& recipe)
    {
        const std::string path = (folder / (std::string(name) + ".png")).string();
        const std::string command = "convert -size 48x64 " + recipe + " '" + path + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        assets->set(path, { fnd::Size { 48, 64 } });
        return path;
    }
};

// A renderer set up as the exporter sets it up, on a kReuseW × kReuseH pixel buffer.
struct ShowRenderer {
    fnd::Ref<fnd::Dictionary> parameters
        = fnd::Dictionary::create({ { fnd::String("noAudio"), true }, { fnd::String("readonly"), true } });
    std::optional<RendererGLFixture> f;

    explicit ShowRenderer(const GradientShow& show)
    {
        TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
        f.emplace(kReuseW, kReuseH, parameters.get());
        f->renderer->setAssetManagementDelegate(show.assets);
        f->renderer->setMode(1);
        f->renderer->setMontage(show.montage);
    }
    // The exporter's frame: passes until the top layer is preloaded for
    // the time, then one more; rows bottom first.
    std::vector<uint8_t> frameAt(double t)
    {
        f->renderer->setTime(t);
        TRRenderer* renderer = f->renderer.get();
        const bool preloaded = lumtest::eventually([&] {
            renderer->requestRendering(true);
            return renderer->topLayer() && renderer->topLayer()->isPreloadedForTime(t);
        }, std::chrono::seconds(120));
        EXPECT_TRUE(preloaded) << "not preloaded for " << t;
        renderer->requestRendering(true);
        return f->frame();
    }
};

// Peak signal to noise over the colour channels, in dB (infinite when equal).
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double squares = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        for (size_t c = 0; c < 3; ++c, ++n) {
            const double d = double(a[i + c]) - double(b[i + c]);
            squares += d * d;
        }
    return squares == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / (squares / double(n)));
}

int channel(const std::vector<uint8_t>& frame, int x, int y, int c)
{
    return frame[(size_t(y) * kReuseW + size_t(x)) * 4 + size_t(c)];
}

TEST(ReusedRendersGL, FramesPlayedInTurnEqualFramesRenderedAlone)
{
    GL_REQUIRE_CONTEXT();
    GradientShow show;
    std::map<double, std::vector<uint8_t>> played;
    {
        ShowRenderer player(show);
        for (int step = 0; step <= 19; ++step) {
            const double t = step * 0.25;
            SCOPED_TRACE(t);
            played[t] = player.frameAt(t);
        }
    }
    // Alone: a renderer of its own for each time, with nothing to reuse.
    for (double t : { 0.5, 1.75, 2.5, 3.25, 4.5 }) {
        SCOPED_TRACE(t);
        ShowRenderer alone(show);
        const std::vector<uint8_t> frame = alone.frameAt(t);
        EXPECT_GE(psnr(frame, played[t]), 45.0);
        // The pictures themselves: the first pair (until its transition
        // ends at 3) has the red-to-blue slide on the left, the second has
        // it on the right; that slide is redder towards its top (rows
        // bottom first; the half-height sprite spans the middle rows), the
        // other one green.
        const int redSide = t < 3 ? kReuseW / 4 : 3 * kReuseW / 4, greenSide = t < 3 ? 3 * kReuseW / 4 : kReuseW / 4;
        EXPECT_GT(channel(frame, redSide, 2 * kReuseH / 3, 0), channel(frame, redSide, kReuseH / 4 + 1, 0) + 40);
        EXPECT_GT(channel(frame, greenSide, kReuseH / 2, 1), 150);
        EXPECT_LT(channel(frame, redSide, kReuseH / 2, 1), 60);
    }
}

} // namespace
