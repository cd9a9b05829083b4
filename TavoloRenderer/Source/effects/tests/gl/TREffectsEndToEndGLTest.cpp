// The effect patches end to end on llvmpipe: for each transition a
// composition is built from registered classes (a fade-to-colour shader
// patch on the source slide feeding the transition), written to a file,
// read back and rendered by qc::Renderer into PNG frames at t = 0, 0.25,
// 0.5, 0.75 and 1. The start frame is the (toned) source, the end frame the
// target, and the middle frames what the geometry and tone formulas give.

#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"
#include "testing/Golden.hpp"

#include "cg/Image.hpp"
#include "qc/Composition.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using gltest::Rgba8;
using namespace trgltest::colours;

constexpr int kSide = 96;
const Rgba8 kFaded { 255, 128, 128, 255 }; // red halfway to white
const Rgba8 kFadedBlue { 128, 128, 255, 255 };

std::filesystem::path trScratchFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tr-effects-e2e-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

struct Transition {
    const char* className;
    std::function<void(qc::Patch&)> configure; // ports written into the composition
    bool toned;                                  // the source shows the shader patch's tone
    std::function<void(double t, const cg::Image& frame)> middle; // checks at 0.25, 0.5, 0.75
};

// RGBA of the frame at (x, y) from the lower left.
Rgba8 trAt(const cg::Image& frame, int x, int y)
{
    const auto pixels = appkit::testing::rgbaPixels(frame);
    const size_t i = (size_t(frame.height() - 1 - y) * frame.width() + size_t(x)) * 4;
    return { pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3] };
}

::testing::AssertionResult trNear(Rgba8 a, Rgba8 b, int tolerance = 2)
{
    for (int c = 0; c < 4; ++c) {
        const int d = std::abs(int((&a.r)[c]) - int((&b.r)[c]));
        if (d > tolerance)
            return ::testing::AssertionFailure() << "(" << int(a.r) << "," << int(a.g) << "," << int(a.b) << ","
                                                 << int(a.a) << ") vs (" << int(b.r) << "," << int(b.g) << ","
                                                 << int(b.b) << "," << int(b.a) << ")";
    }
    return ::testing::AssertionSuccess();
}

// Samples of a full-frame two-halves picture, away from the seam and the edges.
void trExpectHalves(const cg::Image& frame, Rgba8 left, Rgba8 right, const char* what)
{
    for (int y = 8; y < kSide - 8; y += 16)
        for (int x = 8; x < kSide - 8; x += 16) {
            if (std::abs(x - kSide / 2) < 6)
                continue;
            EXPECT_TRUE(trNear(trAt(frame, x, y), x < kSide / 2 ? left : right)) << what << " at " << x << ',' << y;
        }
}

} // namespace

TEST(TREffectsEndToEndGL, EachTransitionRendersFromItsComposition)
{
    GL_REQUIRE_CONTEXT();
    RegisterTRQCPatches(qc::PatchManager::shared());
    const auto folder = trScratchFolder();
    ASSERT_FALSE(folder.empty());
    auto& manager = qc::PatchManager::shared();

    const Transition transitions[] = {
        { "TRQCPageFlip", [](qc::Patch& p) { p.portForKey("inputDirection")->setIndexValue(1); }, true,
            [](double t, const cg::Image& frame) {
                // Up to halfway the lower-left corner is not turned nor covered;
                // from halfway on the upper-right corner shows the target.
                if (t <= 0.5)
                    EXPECT_TRUE(trNear(trAt(frame, 4, 4), kFaded)) << t;
                if (t >= 0.5)
                    EXPECT_TRUE(trNear(trAt(frame, kSide - 4, kSide - 4), kYellow)) << t;
            } },
        { "TRQCTileFlip",
            [](qc::Patch& p) {
                p.portForKey("inputTilesX")->setIndexValue(1);
                p.portForKey("inputTilesY")->setIndexValue(1);
                p.portForKey("inputTileFlipOverlap")->setDoubleValue(1);
            },
            true,
            [](double t, const cg::Image& frame) {
                // One tile turning over the whole time, shaded |u − ½| + ½.
                const float shade = float(std::fabs(t - 0.5) + 0.5);
                const Rgba8 rightCentre = t < 0.5 ? kFadedBlue : kYellow;
                if (t == 0.5)
                    return; // edge-on: nothing to see
                const Rgba8 expected { uint8_t(std::lround(rightCentre.r * shade)),
                    uint8_t(std::lround(rightCentre.g * shade)), uint8_t(std::lround(rightCentre.b * shade)), 255 };
                EXPECT_TRUE(trNear(trAt(frame, 3 * kSide / 4, kSide / 2), expected, 3)) << t;
            } },
        { "TRQCDroplet", [](qc::Patch&) {}, true,
            [](double t, const cg::Image& frame) {
                // The disc, opacity a = 1 − e^1.5, over the target; just left
                // of the vertical through the centre the slope shading
                // (7 g cos φ) nearly vanishes. The blend leaves the frame's
                // alpha at a² + 1 − a, and the PNG holds straight colour.
                const double e = 1 - std::cos(t * M_PI / 2), a = 1 - std::pow(e, 1.5), alpha = a * a + 1 - a;
                const Rgba8 c = trAt(frame, kSide / 2 - 3, kSide / 2 + 22);
                EXPECT_NEAR(c.a, 255 * alpha, 2) << t;
                EXPECT_NEAR(c.r, 255 * a / alpha, 8) << t;
                EXPECT_NEAR(c.g, std::min(255.0, (128 * a + 255 * (1 - a)) / alpha), 8) << t;
                EXPECT_NEAR(c.b, 128 * a / alpha, 8) << t;
            } },
        { "TRQCCrossWipe", [](qc::Patch& p) { p.portForKey("moveHorizontalle")->setBooleanValue(true); }, false,
            [](double t, const cg::Image& frame) {
                // The vertical bar's left edge at −0.1 + 1.1 t: the target, scaled by t, left of it.
                const double left = -0.1 + 1.1 * t;
                const int x = int(std::floor(left * kSide)) - 6;
                if (x > 0) {
                    const Rgba8 c = trAt(frame, x, kSide / 2);
                    EXPECT_NEAR(c.g, 255 * t, 3) << t;
                    EXPECT_NEAR(c.r, x < kSide / 2 ? 0 : 255 * t, 3) << t;
                }
            } },
    };

    for (const Transition& tr : transitions) {
        SCOPED_TRACE(tr.className);
        // The composition: the transition fills the frame; the source goes
        // through a fade halfway to white.
        auto root = manager.createPatchWithName("QCPatch");
        auto clear = manager.createPatchWithName("QCClear");
        clear->portForKey("inputColor")->setColorValue(0, 0, 0, 1);
        auto fade = manager.createPatchWithName("TRQCGLSLShaderFadeToColor");
        auto transition = manager.createPatchWithName(tr.className);
        ASSERT_TRUE(fade && transition);
        fade->portForKey("inputLevel")->setDoubleValue(0.5);
        transition->portForKey("inputWidth")->setDoubleValue(2);
        transition->portForKey("inputHeight")->setDoubleValue(2);
        tr.configure(*transition);
        root->addSubpatch(clear, "clear");
        root->addSubpatch(fade, "fade");
        root->addSubpatch(transition, "transition");
        ASSERT_TRUE(root->createConnection(fade->portForKey("outputImage"), transition->portForKey("inputImage")));
        const std::string file = (folder / (std::string(tr.className) + ".qtz")).string();
        ASSERT_TRUE(qc::Composition::fromPatch(*root)->writeToFile(file));

        // Read back and rendered as a host would, the slides set on its ports.
        auto composition = qc::Composition::fromFile(file);
        ASSERT_TRUE(composition);
        bool complete = false;
        auto loaded = composition->createPatch({}, &complete);
        ASSERT_TRUE(loaded && complete);
        qc::Patch* shown = loaded->nodeForKey("transition");
        ASSERT_TRUE(shown && loaded->nodeForKey("fade"));
        loaded->nodeForKey("fade")->portForKey("inputImage")->setImageValue(trgltest::halvesImage(64, 64, kRed, kBlue));
        shown->portForKey("inputTargetImage")->setImageValue(trgltest::halvesImage(64, 64, kGreen, kYellow));
        trgltest::GLFixture f(kSide, kSide);
        auto renderer = qc::Renderer::create(f.qcContext, loaded);
        for (double t : { 0.0, 0.25, 0.5, 0.75, 1.0 }) {
            SCOPED_TRACE(t);
            shown->portForKey("inputTime")->setDoubleValue(t);
            ASSERT_TRUE(renderer->renderAtTime(t));
            auto frame = renderer->createSnapshotImage();
            ASSERT_TRUE(frame);
            ASSERT_TRUE(appkit::testing::writePNG(*frame, (folder / (std::string(tr.className) + "-" + std::to_string(int(t * 100)) + ".png")).string()));
            auto png = appkit::testing::readImage((folder / (std::string(tr.className) + "-" + std::to_string(int(t * 100)) + ".png")).string());
            ASSERT_TRUE(png);
            if (t == 0)
                trExpectHalves(*png, tr.toned ? kFaded : kRed, tr.toned ? kFadedBlue : kBlue, "start");
            else if (t == 1)
                trExpectHalves(*png, kGreen, kYellow, "end");
            else
                tr.middle(t, *png);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
