// The transition sprites drawn on llvmpipe: what the start, the middle and
// the end of each show, directions, empty inputs.

#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"
#include "TavoloRenderer/Source/effects/shaders/TRShaderManager.hpp"
#include "TavoloRenderer/Source/effects/transitions/TRQCCrossWipe.hpp"
#include "TavoloRenderer/Source/effects/transitions/TRQCDroplet.hpp"
#include "TavoloRenderer/Source/effects/transitions/TRQCPageFlip.hpp"
#include "TavoloRenderer/Source/effects/transitions/TRQCTileFlip.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace trgltest::colours;

// A transition drawn under identity matrices into a cleared 100 × 100 frame.
struct TransitionScene {
    trgltest::GLFixture f { 100, 100 };
    fnd::Ref<trgltest::IdentitySpace> space = trgltest::IdentitySpace::make();
    std::unique_ptr<qc::Renderer> renderer;
    explicit TransitionScene(const fnd::Ref<qc::Patch>& transition)
    {
        space->addSubpatch(transition, "transition");
        renderer = qc::Renderer::create(f.qcContext, trgltest::clearedRoot(space, { 0, 0, 0, 0 }));
    }
    bool draw(double time = 0) { return renderer->renderAtTime(time); }
};

fnd::Ref<qc::Image> plain(gltest::Rgba8 colour) { return trgltest::halvesImage(64, 64, colour, colour); }

bool dominated(const std::array<uint8_t, 4>& p, int channel)
{
    for (int c = 0; c < 3; ++c)
        if (c != channel && p[size_t(c)] + 40 > p[size_t(channel)])
            return false;
    return true;
}

} // namespace

TEST(TREffectTransitionsGL, ThePageFlipUncoversTheTargetFromItsCorner)
{
    GL_REQUIRE_CONTEXT();
    auto flip = TRQCPageFlip::createWithIdentifier();
    // A page of half the frame: sprite (−0.5…0.5) covers pixels 25 to 75.
    flip->portForKey("inputWidth")->setDoubleValue(1);
    flip->portForKey("inputHeight")->setDoubleValue(1);
    flip->portForKey("inputImage")->setImageValue(plain(kRed));
    flip->portForKey("inputTargetImage")->setImageValue(plain(kGreen));
    TransitionScene s(flip);

    ASSERT_TRUE(s.draw());
    for (auto [x, y] : { std::pair { 29, 29 }, { 70, 70 }, { 50, 50 } })
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(x, y), kRed)) << x << ',' << y;
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(10, 10), { 0, 0, 0, 0 }));

    // Three quarters through, the corner of each direction shows the target
    // and the opposite corner the source.
    struct Case {
        int64_t direction;
        int x, y;
    };
    flip->portForKey("inputTime")->setDoubleValue(0.75);
    for (const Case& c : { Case { 0, 29, 70 }, Case { 1, 70, 70 }, Case { 2, 29, 29 }, Case { 3, 70, 29 }, Case { 5, 70, 29 } }) {
        flip->portForKey("inputDirection")->setIndexValue(uint32_t(c.direction));
        ASSERT_TRUE(s.draw());
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(c.x, c.y), kGreen)) << c.direction;
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(99 - c.x, 99 - c.y), kRed)) << c.direction;
    }

    // The turned part laid back over the page shows the back image, lit, or
    // the source again without one.
    flip->portForKey("inputDirection")->setIndexValue(1);
    flip->portForKey("inputBackImage")->setImageValue(plain(kBlue));
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(dominated(s.f.pixel(32, 50), 2));
    flip->portForKey("inputBackImage")->setImageValue(nullptr);
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(dominated(s.f.pixel(32, 50), 0));

    // At the end the target is wholly uncovered.
    flip->portForKey("inputTime")->setDoubleValue(1);
    ASSERT_TRUE(s.draw());
    for (auto [x, y] : { std::pair { 29, 29 }, { 70, 70 }, { 29, 70 }, { 70, 29 } })
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(x, y), kGreen)) << x << ',' << y;

    // An empty size draws nothing.
    flip->portForKey("inputWidth")->setDoubleValue(0);
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), { 0, 0, 0, 0 }));
}

TEST(TREffectTransitionsGL, TheTileFlipTurnsTilesFromSourceToTarget)
{
    GL_REQUIRE_CONTEXT();
    auto flip = TRQCTileFlip::createWithIdentifier();
    flip->portForKey("inputWidth")->setDoubleValue(2);
    flip->portForKey("inputHeight")->setDoubleValue(2);
    flip->portForKey("inputImage")->setImageValue(plain(kRed));
    flip->portForKey("inputTargetImage")->setImageValue(trgltest::halvesImage(64, 64, kBlue, kYellow));
    flip->portForKey("inputBlending")->setIndexValue(0);
    TransitionScene s(flip);

    // A fresh patch shuffles with the unseeded C library sequence, and keeps
    // its order while counts and direction stay.
    ASSERT_TRUE(s.draw());
    fnd::AdditiveRandom reference(1);
    const auto first = TRQCTileFlip::tileOrder(8, 6, 0, [&] { return uint32_t(reference.next()); });
    EXPECT_EQ(flip->sortedTiles(), first);
    flip->portForKey("inputTime")->setDoubleValue(0.5);
    ASSERT_TRUE(s.draw());
    EXPECT_EQ(flip->sortedTiles(), first);

    // Before the start the source, after the end the target, reading the
    // right way round after the half turn, for both axes.
    for (uint32_t direction : { 0u, 1u, 2u, 3u, 9u }) {
        flip->portForKey("inputDirection")->setIndexValue(direction);
        flip->portForKey("inputTime")->setDoubleValue(-1);
        ASSERT_TRUE(s.draw());
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(20, 50), kRed)) << direction;
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(80, 50), kRed)) << direction;
        flip->portForKey("inputTime")->setDoubleValue(2);
        ASSERT_TRUE(s.draw());
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(20, 50), kBlue)) << direction;
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(80, 50), kYellow)) << direction;
    }

    // One tile, all overlap: a quarter through the source at three quarters
    // of its colour and shortened; three quarters through the target.
    flip->portForKey("inputTilesX")->setIndexValue(0); // counts as 1
    flip->portForKey("inputTilesY")->setIndexValue(1);
    flip->portForKey("inputTileFlipOverlap")->setDoubleValue(1);
    flip->portForKey("inputDirection")->setIndexValue(0);
    flip->portForKey("inputTime")->setDoubleValue(0.25);
    ASSERT_TRUE(s.draw());
    EXPECT_EQ(flip->sortedTiles().size(), 1u);
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), { 191, 0, 0, 255 }));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 90), { 0, 0, 0, 0 })); // cos 45° of the height
    flip->portForKey("inputTime")->setDoubleValue(0.75);
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(20, 50), { 0, 0, 191, 255 }));
    flip->portForKey("inputLighting")->setBooleanValue(false);
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(20, 50), kBlue));

    // Counts from a composition are bounded; an empty size draws nothing.
    lumtest::LogCapture log;
    flip->portForKey("inputTilesX")->setIndexValue(1u << 30);
    ASSERT_TRUE(s.draw());
    EXPECT_EQ(flip->sortedTiles().size(), size_t(TRQCTileFlip::kMaximumTilesPerAxis));
    EXPECT_EQ(log.count("tile counts held"), 1u);
    flip->portForKey("inputHeight")->setDoubleValue(0);
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), { 0, 0, 0, 0 }));
}

TEST(TREffectTransitionsGL, TheDropletRipplesTheSourceAwayOverTheTarget)
{
    GL_REQUIRE_CONTEXT();
    auto droplet = TRQCDroplet::createWithIdentifier();
    droplet->portForKey("inputImage")->setImageValue(plain(kRed));
    droplet->portForKey("inputTargetImage")->setImageValue(plain(kGreen));
    TransitionScene s(droplet);
    // At the start the source covers the target undistorted, up to the corners.
    ASSERT_TRUE(s.draw());
    for (auto [x, y] : { std::pair { 50, 50 }, { 27, 27 }, { 72, 72 }, { 27, 72 } })
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(x, y), kRed)) << x << ',' << y;
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(10, 50), { 0, 0, 0, 0 }));
    // The blending port is not read; the droplet leaves its own blending on.
    droplet->portForKey("inputBlending")->setIndexValue(0);
    droplet->portForKey("inputTime")->setDoubleValue(0.5);
    ASSERT_TRUE(s.draw());
    const auto halfway = s.f.pixel(50, 50);
    EXPECT_GT(halfway[0], 20);
    EXPECT_GT(halfway[1], 20); // the fading disc over the target
    droplet->portForKey("inputBlending")->setIndexValue(1);
    ASSERT_TRUE(s.draw());
    EXPECT_EQ(s.f.pixel(50, 50), halfway);
    {
        gl::ScopedCurrent current(*s.f.context);
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        GLint source = 0, destination = 0;
        glGetIntegerv(GL_BLEND_SRC, &source);
        glGetIntegerv(GL_BLEND_DST, &destination);
        EXPECT_EQ(source, GL_SRC_ALPHA);
        EXPECT_EQ(destination, GL_ONE_MINUS_SRC_ALPHA);
    }
    // At the end only the target shows.
    droplet->portForKey("inputTime")->setDoubleValue(1);
    ASSERT_TRUE(s.draw());
    for (auto [x, y] : { std::pair { 50, 50 }, { 27, 27 }, { 72, 72 } })
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(x, y), kGreen)) << x << ',' << y;
}

TEST(TREffectTransitionsGL, TheCrossWipeSweepsItsBarsOnTheExecutionTime)
{
    GL_REQUIRE_CONTEXT();
    auto wipe = TRQCCrossWipe::createWithIdentifier();
    EXPECT_DOUBLE_EQ(wipe->portForKey("ambientTarget")->doubleValue(), 0.2);
    EXPECT_DOUBLE_EQ(wipe->portForKey("barLuminance")->doubleValue(), 0.07);
    EXPECT_EQ(wipe->portForKey("inputZBuffer")->indexValue(), 1u);
    wipe->portForKey("inputWidth")->setDoubleValue(2);
    wipe->portForKey("inputHeight")->setDoubleValue(2);
    wipe->portForKey("inputImage")->setImageValue(plain(kRed));
    TransitionScene s(wipe);

    // Without a target there is no wipe to draw.
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), { 0, 0, 0, 0 }));

    wipe->portForKey("inputTargetImage")->setImageValue(trgltest::halvesImage(192, 108, kGreen, kGreen));
    wipe->portForKey("moveHorizontalle")->setBooleanValue(true);
    wipe->portForKey("inputTime")->setDoubleValue(0.9); // not read
    ASSERT_TRUE(s.draw(0));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), kRed));
    ASSERT_TRUE(s.draw(1));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), kGreen));
    // Halfway the vertical bar's left edge is at 0.45: the target on its
    // left, the source (with a fifth of the target mixed in) on its right.
    ASSERT_TRUE(s.draw(0.5));
    const auto left = s.f.pixel(20, 50), right = s.f.pixel(80, 50);
    EXPECT_GT(left[1], left[0] + 60);
    EXPECT_GT(right[0], right[1] + 60);

    // The uniforms of the last execution.
    ASSERT_TRUE(s.draw(0.25));
    gl::ScopedCurrent current(*s.f.context);
    const unsigned program = TRShaderManager::shared().programForShaderID("CrossWipeTransition", *s.f.context);
    ASSERT_NE(program, 0u);
    auto number = [&](const char* name) {
        GLfloat value = -1;
        glGetUniformfv(program, glGetUniformLocation(program, name), &value);
        return value;
    };
    auto integer = [&](const char* name) {
        GLint value = -1;
        glGetUniformiv(program, glGetUniformLocation(program, name), &value);
        return value;
    };
    EXPECT_FLOAT_EQ(number("time"), 0.25f);
    EXPECT_FLOAT_EQ(number("tex2WidthInv"), 1 / 192.0f);
    EXPECT_FLOAT_EQ(number("tex2HeightInv"), 1 / 108.0f);
    EXPECT_FLOAT_EQ(number("barHeight"), 0.25f);
    EXPECT_EQ(integer("moveVertically"), 0);
    EXPECT_EQ(integer("moveHorizontally"), 1);
    EXPECT_EQ(integer("targetTexture"), 1);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}
