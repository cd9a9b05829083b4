// A show of movie slides end to end on llvmpipe, played as the exporter
// plays it: a serial container of two "JustASlide" plugs, each over a movie
// made with the ffmpeg program at test time (one second red, one second
// green, 64 × 48 at 25 fps): the first in H.264, decoded in process; the
// second in FFV1, decoded by the bundle's frame server. Timeline: 0-2.5 the
// first movie (its last picture from 2 on), handing over through
// "KeeperCut" (the source shown until its end, 2-2.5); 2-4.5 the second.
// Frames every tenth of a second follow the movies' pictures, forward and
// after jumps back.

#include "TavoloRenderer/Source/engine/images/TRImageManager.hpp"
#include "TavoloRenderer/Source/engine/images/TRMovieServerLink.hpp"
#include "TavoloRenderer/Source/engine/images/tests/TRImageTestSupport.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TREffectLibraryFixture.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"
#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"

#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace trenginetest;
using gltest::Rgba8;

namespace movieshow {

constexpr int kW = 64, kH = 48;
const Rgba8 kFirst { 220, 30, 30, 255 }, kSecond { 30, 200, 60, 255 };

struct MovieShow {
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    std::shared_ptr<trimagetest::TableAssetManager> assets = std::make_shared<trimagetest::TableAssetManager>();
    std::filesystem::path folder;

    MovieShow()
    {
        treffecttest::writeEffectLibrary();
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/movie-show-XXXXXX";
        EXPECT_TRUE(::mkdtemp(pattern.data()));
        folder = pattern;
        const std::string source = "-f lavfi -i color=c=0xDC1E1E:s=64x48:r=25:d=1 -f lavfi -i color=c=0x1EC83C:s=64x48:r=25:d=1 "
                                   "-filter_complex '[0][1]concat=n=2:v=1' ";
        const std::string h264 = (folder / "first.mp4").string(), ffv1 = (folder / "second.mov").string();
        EXPECT_EQ(std::system(("ffmpeg -nostdin -v error -y " + source
                                  + "-c:v libx264 -g 10 -keyint_min 10 -sc_threshold 0 -bf 0 -crf 4 -pix_fmt yuv420p '" + h264 + "'")
                                  .c_str()),
            0);
        EXPECT_EQ(std::system(("ffmpeg -nostdin -v error -y " + source + "-c:v ffv1 -pix_fmt bgr0 '" + ffv1 + "'").c_str()), 0);
        montage->rootPlug()->setMainDuration(4.5);
        auto serial = montage->createSerializerContainer();
        auto serialPlug = trlayertest::rootContainer(*montage).setPlugForContainer(serial, fnd::String("serial"));
        serialPlug->setMainDuration(4.5);
        serialPlug->setSize({ 2, 2 });
        for (const std::string& path : { h264, ffv1 }) {
            assets->set(path, { fnd::Size { kW, kH }, true, 0, 2 });
            auto effect = montage->createEffectContainer();
            effect->setEffectID(fnd::String("JustASlide"));
            effect->addSlideForAsset(montage->videoAssetForFileAtPath(fnd::String(path)));
            auto plug = serial->addPlugForContainer(effect);
            if (path == h264) {
                plug->setMainDuration(2.5);
                plug->setTransitionDuration(0.5);
                plug->setTransitionID(fnd::String("KeeperCut"));
            } else {
                plug->setMainDuration(2);
            }
        }
    }
    ~MovieShow()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

struct MovieShowFixture {
    MovieShow show;
    fnd::Ref<fnd::Dictionary> parameters
        = fnd::Dictionary::create({ { fnd::String("noAudio"), true }, { fnd::String("readonly"), true } });
    std::optional<RendererGLFixture> f;

    MovieShowFixture()
    {
        TRMovieServerLink::shared().resetForTesting("");
        TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
        f.emplace(kW, kH, parameters.get());
        f->renderer->setAssetManagementDelegate(show.assets);
        f->renderer->setMode(1);
        f->renderer->setMontage(show.montage);
    }
    ~MovieShowFixture()
    {
        f.reset();
        TRMovieServerLink::shared().resetForTesting("");
    }
    TRLayer* top() const { return f->renderer->topLayer().get(); }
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

Rgba8 centre(const std::vector<uint8_t>& frame)
{
    const uint8_t* p = frame.data() + (size_t(kH / 2) * kW + size_t(kW / 2)) * 4;
    return { p[0], p[1], p[2], p[3] };
}

bool near(Rgba8 a, Rgba8 b)
{
    constexpr int tolerance = 16;
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance
        && std::abs(a.a - b.a) <= tolerance;
}

std::string text(Rgba8 c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

} // namespace movieshow

TEST(MovieShowEndToEndGL, FramesFollowThePicturesOfAnInProcessMovieAndAServerMovieForwardAndAfterAJumpBack)
{
    GL_REQUIRE_CONTEXT();
    movieshow::MovieShowFixture s;
    auto check = [&](double t) {
        SCOPED_TRACE(t);
        const double local = t < 2.5 ? std::min(t, 2.0) : t - 2;
        const Rgba8 expected = local < 1 ? movieshow::kFirst : movieshow::kSecond;
        if (t < 2.5) {
            const Rgba8 got = movieshow::centre(s.exportFrame(t));
            EXPECT_TRUE(movieshow::near(got, expected)) << movieshow::text(got) << " for " << movieshow::text(expected);
            return;
        }
        // The server's movie: answered with no picture while the server is
        // being bound, then pictures from the next frame on.
        Rgba8 got {};
        EXPECT_TRUE(lumtest::eventually([&] {
            got = movieshow::centre(s.exportFrame(t));
            return movieshow::near(got, expected);
        }, std::chrono::seconds(60)))
            << movieshow::text(got) << " for " << movieshow::text(expected);
    };
    for (int step = 1; step < 45; ++step) {
        if (step == 10 || step == 25 || step == 30)
            continue; // the instants where the picture changes
        check(step / 10.0);
    }
    EXPECT_EQ(TRMovieServerLink::shared().waitUntilSettled(60), TRMovieServerLink::State::Bound);
    // Back into each movie's first second after its second.
    check(0.3);
    check(1.7);
    check(2.7);
    check(3.6);
    check(2.6);
}
