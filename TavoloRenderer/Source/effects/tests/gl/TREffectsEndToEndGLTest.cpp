// The effect patches end to end on llvmpipe: for each transition a
// composition is built from registered classes (a fade-to-colour shader
// patch on the source slide feeding the transition), written to a file,
// read back and rendered by qc::Renderer into PNG frames at t = 0, 0.25,
// 0.5, 0.75 and 1. The start frame is the (toned) source, the end frame the
// target, and the middle frames what the geometry and tone formulas give.

#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"
#include "TavoloRenderer/Source/effects/transitions/TRQCPageFlip.hpp"
#include "cg/Image.hpp"
#include "qc/Composition.hpp"
#include "testing/Golden.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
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
    bool toned; // the source shows the shader patch's tone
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
            return ::testing::AssertionFailure()
                << "(" << int(a.r) << "," << int(a.g) << "," << int(a.b) << "," << int(a.a)
                << ") vs (" << int(b.r) << "," << int(b.g) << "," << int(b.b) << "," << int(b.a)
                << ")";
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
            EXPECT_TRUE(trNear(trAt(frame, x, y), x < kSide / 2 ? left : right))
                << what << " at " << x << ',' << y;
        }
}

// Where the page-flip mesh lies in the frame at time t (direction 1, a
// 2 × 2 sprite), projected as the renderer's frustum does (the eye at
// z = 2 above the plane the frame spans from −1 to 1). Per pixel: within
// 1.5 px of any mesh triangle, within 1.5 px of a triangle of the curled
// part, and inside a triangle of the flat (unturned) part.
struct TRPageCover {
    std::vector<uint8_t> nearMesh, nearCurl, onFlat;
};

double trSegmentDistance(
    double px, double py, const std::array<double, 2>& a, const std::array<double, 2>& b)
{
    const double dx = b[0] - a[0], dy = b[1] - a[1], length2 = dx * dx + dy * dy;
    const double u
        = length2 > 0 ? std::clamp(((px - a[0]) * dx + (py - a[1]) * dy) / length2, 0.0, 1.0) : 0.0;
    return std::hypot(px - a[0] - u * dx, py - a[1] - u * dy);
}

double trTriangleDistance(double px, double py, const std::array<std::array<double, 2>, 3>& t)
{
    auto side = [&](int i, int j) {
        return (t[j][0] - t[i][0]) * (py - t[i][1]) - (t[j][1] - t[i][1]) * (px - t[i][0]);
    };
    const double s0 = side(0, 1), s1 = side(1, 2), s2 = side(2, 0);
    if ((s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0))
        return 0;
    return std::min({ trSegmentDistance(px, py, t[0], t[1]), trSegmentDistance(px, py, t[1], t[2]),
        trSegmentDistance(px, py, t[2], t[0]) });
}

TRPageCover trPageCover(double t)
{
    constexpr int W = TRQCPageFlip::kTRMeshWidth, H = TRQCPageFlip::kTRMeshHeight;
    constexpr double kEye = 2, kMargin = 1.5;
    std::vector<TRQCPageFlip::Vertex> mesh = TRQCPageFlip::flatMesh();
    TRQCPageFlip::reshape(TRQCPageFlip::curlFor(t, 1, 1, 1), 1, 1, mesh);
    TRPageCover cover { std::vector<uint8_t>(kSide * kSide), std::vector<uint8_t>(kSide * kSide),
        std::vector<uint8_t>(kSide * kSide) };
    auto pixel = [&](const TRQCPageFlip::Vertex& m) {
        const double k = kEye / (kEye - m.z);
        return std::array<double, 2> { (m.x * k + 1) / 2 * kSide, (m.y * k + 1) / 2 * kSide };
    };
    for (int v = 0; v + 1 < H; ++v)
        for (int u = 0; u + 1 < W; ++u) {
            const TRQCPageFlip::Vertex* q[4]
                = { &mesh[size_t(v) * W + u], &mesh[size_t(v + 1) * W + u],
                      &mesh[size_t(v + 1) * W + u + 1], &mesh[size_t(v) * W + u + 1] };
            const bool flat = std::all_of(
                q, q + 4, [](const TRQCPageFlip::Vertex* m) { return m->nz == 1 && m->z == 0; });
            for (const auto& tri :
                { std::array<std::array<double, 2>, 3> { pixel(*q[0]), pixel(*q[1]), pixel(*q[2]) },
                    std::array<std::array<double, 2>, 3> {
                        pixel(*q[0]), pixel(*q[2]), pixel(*q[3]) } }) {
                const double x0 = std::min({ tri[0][0], tri[1][0], tri[2][0] }) - kMargin;
                const double x1 = std::max({ tri[0][0], tri[1][0], tri[2][0] }) + kMargin;
                const double y0 = std::min({ tri[0][1], tri[1][1], tri[2][1] }) - kMargin;
                const double y1 = std::max({ tri[0][1], tri[1][1], tri[2][1] }) + kMargin;
                for (int y = std::max(0, int(std::floor(y0)));
                     y < std::min(kSide, int(std::ceil(y1)) + 1); ++y)
                    for (int x = std::max(0, int(std::floor(x0)));
                         x < std::min(kSide, int(std::ceil(x1)) + 1); ++x) {
                        const double d = trTriangleDistance(x + 0.5, y + 0.5, tri);
                        const size_t i = size_t(y) * kSide + size_t(x);
                        if (d < kMargin) {
                            cover.nearMesh[i] = 1;
                            if (!flat)
                                cover.nearCurl[i] = 1;
                        }
                        if (flat && d == 0)
                            cover.onFlat[i] = 1;
                    }
            }
        }
    return cover;
}

// Every pixel of a page-flip frame the mesh decides clearly: the target
// where no part of the page lies, the toned source where only the flat
// page does; pixels along the halves' seam and the frame's edges (where the
// pictures' samples meet their borders) are left out.
void trExpectPageFlipFrame(double t, const cg::Image& frame)
{
    const TRPageCover cover = trPageCover(t);
    int uncovered = 0, flatSeen = 0;
    for (int y = 3; y < kSide - 3; ++y)
        for (int x = 3; x < kSide - 3; ++x) {
            if (std::abs(2 * x + 1 - kSide) < 6)
                continue;
            const size_t i = size_t(y) * kSide + size_t(x);
            const bool left = x < kSide / 2;
            if (!cover.nearMesh[i]) {
                ++uncovered;
                EXPECT_TRUE(trNear(trAt(frame, x, y), left ? kGreen : kYellow))
                    << "target at " << x << ',' << y;
            } else if (cover.onFlat[i] && !cover.nearCurl[i]) {
                ++flatSeen;
                EXPECT_TRUE(trNear(trAt(frame, x, y), left ? kFaded : kFadedBlue))
                    << "source at " << x << ',' << y;
            }
        }
    // Early in the turn the flat page fills most of the frame, late in it the
    // uncovered target does, and halfway both are on screen.
    if (t <= 0.5)
        EXPECT_GT(flatSeen, kSide * kSide / 16) << t;
    if (t >= 0.5)
        EXPECT_GT(uncovered, kSide * kSide / 16) << t;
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
        { "TRQCPageFlip", [](qc::Patch& p) { p.portForKey("inputDirection")->setIndexValue(1); },
            true,
            [](double t, const cg::Image& frame) {
                // Up to halfway the lower-left corner is not turned nor covered;
                // from halfway on the upper-right corner shows the target.
                if (t <= 0.5)
                    EXPECT_TRUE(trNear(trAt(frame, 4, 4), kFaded)) << t;
                if (t >= 0.5)
                    EXPECT_TRUE(trNear(trAt(frame, kSide - 4, kSide - 4), kYellow)) << t;
                trExpectPageFlipFrame(t, frame);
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
                    uint8_t(std::lround(rightCentre.g * shade)),
                    uint8_t(std::lround(rightCentre.b * shade)), 255 };
                EXPECT_TRUE(trNear(trAt(frame, 3 * kSide / 4, kSide / 2), expected, 3)) << t;
            } },
        { "TRQCDroplet", [](qc::Patch&) {}, true,
            [](double t, const cg::Image& frame) {
                // The disc, opacity a = 1 − e^1.5, over the target; just left
                // of the vertical through the centre the slope shading
                // (7 g cos φ) nearly vanishes. The blend leaves the frame's
                // alpha at a² + 1 − a, and the PNG holds straight colour.
                const double e = 1 - std::cos(t * M_PI / 2), a = 1 - std::pow(e, 1.5),
                             alpha = a * a + 1 - a;
                const Rgba8 c = trAt(frame, kSide / 2 - 3, kSide / 2 + 22);
                EXPECT_NEAR(c.a, 255 * alpha, 2) << t;
                EXPECT_NEAR(c.r, 255 * a / alpha, 8) << t;
                EXPECT_NEAR(c.g, std::min(255.0, (128 * a + 255 * (1 - a)) / alpha), 8) << t;
                EXPECT_NEAR(c.b, 128 * a / alpha, 8) << t;
            } },
        { "TRQCCrossWipe",
            [](qc::Patch& p) { p.portForKey("moveHorizontalle")->setBooleanValue(true); }, false,
            [](double t, const cg::Image& frame) {
                // The vertical bar's left edge at −0.1 + 1.1 t: the target, scaled by t, left of
                // it.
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
        ASSERT_TRUE(root->createConnection(
            fade->portForKey("outputImage"), transition->portForKey("inputImage")));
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
        loaded->nodeForKey("fade")
            ->portForKey("inputImage")
            ->setImageValue(trgltest::halvesImage(64, 64, kRed, kBlue));
        shown->portForKey("inputTargetImage")
            ->setImageValue(trgltest::halvesImage(64, 64, kGreen, kYellow));
        trgltest::GLFixture f(kSide, kSide);
        auto renderer = qc::Renderer::create(f.qcContext, loaded);
        for (double t : { 0.0, 0.25, 0.5, 0.75, 1.0 }) {
            SCOPED_TRACE(t);
            shown->portForKey("inputTime")->setDoubleValue(t);
            ASSERT_TRUE(renderer->renderAtTime(t));
            auto frame = renderer->createSnapshotImage();
            ASSERT_TRUE(frame);
            ASSERT_TRUE(appkit::testing::writePNG(*frame,
                (folder / (std::string(tr.className) + "-" + std::to_string(int(t * 100)) + ".png"))
                    .string()));
            auto png = appkit::testing::readImage(
                (folder / (std::string(tr.className) + "-" + std::to_string(int(t * 100)) + ".png"))
                    .string());
            ASSERT_TRUE(png);
            if (t == 0)
                trExpectHalves(
                    *png, tr.toned ? kFaded : kRed, tr.toned ? kFadedBlue : kBlue, "start");
            else if (t == 1)
                trExpectHalves(*png, kGreen, kYellow, "end");
            else
                tr.middle(t, *png);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
