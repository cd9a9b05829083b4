// First-generation repair: a red pupil on skin is neutralised, a glint near
// the red centre keeps its brightness, a window forced on without red (or
// let through by bright skin alone) repairs around the window centre, and
// strides other than 4, missing red or missing maps leave the window alone.

#include "ostrite/filters/redeye/detail/RedEyeWindow.hpp"
#include "ostrite/filters/tests/RedEyeTestSupport.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using redeyetest::NoMemoryEnv;
using redeyetest::Rgb16;
using redeyetest::Window;

namespace {

constexpr uint16_t kFirst16(double v) { return uint16_t(v * 65535 + 0.5); }

const Rgb16 kFirstSkin = { kFirst16(0.85), kFirst16(0.6), kFirst16(0.5) };
const Rgb16 kFirstPupil = { kFirst16(0.8), kFirst16(0.1), kFirst16(0.1) };

/// A 41 × 41 window of skin with a red pupil of radius 8 at its centre.
Window eyeWindow()
{
    Window w(41, 41, kFirstSkin, 999);
    w.disc(20, 20, 8, kFirstPupil);
    return w;
}

void runFirst(Window& w, int force = 0)
{
    redeyeImageRef ref = w.record();
    fixRedeyeNearPoint(&ref, 0, 0, 0, force);
}

} // namespace

TEST(RedEyeFirstGeneration, RedPupilOnSkinIsNeutralised)
{
    Window w = eyeWindow();
    runFirst(w);
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) {
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            Rgb16 c = w.rgb(x, y);
            if (Window::inDisc(x, y, 20, 20, 5))
                EXPECT_LE(c[0], std::max(c[1], c[2]) + 2000);
            if (Window::inDisc(x, y, 20, 20, 7)) {
                EXPECT_LT(c[0], kFirstPupil[0] / 2);
            } else if (!Window::inDisc(x, y, 20, 20, 11)) {
                EXPECT_EQ(c, kFirstSkin);
            }
            EXPECT_EQ(w.at(x, y)[3], 999);
        }
}

TEST(RedEyeFirstGeneration, GlintNearTheRedCentreKeepsItsBrightness)
{
    // A bright red glint (s above 2) at the pupil's centre: desaturated like the
    // pupil but with scale 1, where its darker neighbours are scaled down.
    const Rgb16 glint = { 65535, kFirst16(0.46), kFirst16(0.58) };
    Window w = eyeWindow();
    w.set(20, 20, glint);
    runFirst(w);

    const float u = redeye::detail::kUnit;
    double g = float(glint[1]) * u, b = float(glint[2]) * u;
    double green = std::min(b + 0.027451, g);
    double blue = std::min(green + 0.0392157, b);
    auto q = [](double v) { return uint16_t(std::lround(65535 * v)); };
    EXPECT_EQ(w.rgb(20, 20), (Rgb16 { q((green + blue) / 2), q(green), q(blue) }));
}

TEST(RedEyeFirstGeneration, WithoutRedPixelsRepairsAroundTheWindowCentre)
{
    // Forced on a window without red, or let through by bright skin alone:
    // the red centre is the window's centre, and the result is the same on
    // every run.
    struct Case {
        const char* name;
        Rgb16 fill;
        int force;
    } cases[] = {
        { "forced on grey", { 30000, 30000, 30000 }, 1 },
        { "forced on skin", kFirstSkin, 1 },
        { "bright skin only", { kFirst16(0.9), kFirst16(0.5), kFirst16(0.3) }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window first(21, 21, c.fill);
        first.disc(10, 10, 2, { kFirst16(0.9), kFirst16(0.5), kFirst16(0.3) });
        Window second = first;
        runFirst(first, c.force);
        runFirst(second, c.force);
        EXPECT_EQ(first.components(), second.components());
    }
}

TEST(RedEyeFirstGeneration, WindowsLeftUnchanged)
{
    struct Case {
        const char* name;
        Window window;
        intptr_t pixelStride;
    } cases[] = {
        { "pixel stride 3", eyeWindow(), 3 },
        { "pixel stride 8", eyeWindow(), 8 },
        { "no red and no bright skin", Window(41, 41, kFirstSkin), 4 },
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window before = c.window;
        redeyeImageRef ref = c.window.record();
        ref.pixelStride = c.pixelStride;
        ref.width = c.pixelStride == 8 ? 20 : 41;
        fixRedeyeNearPoint(&ref, 0, 0, 0, 0);
        EXPECT_EQ(c.window.components(), before.components());
    }

    NoMemoryEnv env;
    Window w = eyeWindow();
    Window before = w;
    redeyeImageRef ref = w.record();
    redeye::detail::fixRedeyeNearPointIn(env, &ref, 0, 0, 1);
    EXPECT_EQ(w.components(), before.components());
}
