// Third-generation repair: exact results on discs at several strengths,
// windows it must leave alone (no red, red filling the window, red outside
// the central third), red reached through a connected path, the held
// correction amount, record layouts, the float variant, and work grids
// that cannot be had.

#include "ostrite/filters/redeye/detail/RedEyeWindow.hpp"
#include "ostrite/filters/tests/RedEyeTestSupport.hpp"

#include <gtest/gtest.h>
#include <vector>

using redeyetest::NoMemoryEnv;
using redeyetest::Rgb16;
using redeyetest::Window;

namespace {

// Equal components, so no pixel of the background counts as red; a disc painted on it is the whole
// repair area, and its edge is known to the pixel.
const Rgb16 kThirdGrey = { 30000, 30000, 30000 };

// The record points into the window's own pixels, so the repair happens in place; a test that
// compares with the old state must copy the window first.
void repairThird(Window& w, double strength)
{
    redeyeImageRef ref = w.record();
    fixRedeyeNearPoint3(&ref, strength);
}

} // namespace

TEST(RedEyeThirdGeneration, DiscOnGreyIsCorrectedExactly)
{
    struct Case {
        Rgb16 disc;
        double strength;
        // Red ends one above the mean of the resulting green and blue: (20000 + 20000) / 2 + 1 =
        // 20001 at strength 0.5, and 14559 + 1 = 14560 at 0.8, where green and blue have dropped
        // too.
        Rgb16 expected;
    } cases[] = {
        { { 60000, 20000, 20000 }, 0.5, { 20001, 20000, 20000 } },
        { { 60000, 20000, 20000 }, 0.8, { 14560, 14559, 14559 } },
        // Green and blue move only above strength 0.5.
        { { 60000, 20000, 20000 }, 0.3, { 20001, 20000, 20000 } },
        { { 60000, 20000, 20000 }, 0.0, { 20001, 20000, 20000 } },
        { { 65535, 0, 0 }, 0.5, { 1, 0, 0 } },
        { { 65535, 0, 0 }, 0.8, { 1, 0, 0 } },
        // The largest gain: the amount is held at 65535, red never wraps.
        { { 65535, 0, 0 }, 1.0, { 1, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.disc[0] << " at " << c.strength);
        Window w(31, 31, kThirdGrey, 4321);
        w.disc(15, 15, 6, c.disc);
        repairThird(w, c.strength);
        for (int y = 0; y < 31; ++y)
            for (int x = 0; x < 31; ++x) {
                // Grey is expected right up to the disc's edge: the correction has no soft border,
                // unlike a blend that would tint neighbouring pixels.
                Rgb16 expected = Window::inDisc(x, y, 15, 15, 6) ? c.expected : kThirdGrey;
                ASSERT_EQ(w.rgb(x, y), expected) << x << ", " << y;
                // An alpha of 4321 differs from both 0 and the default 65535, so clearing it or
                // setting it to opaque would show here.
                ASSERT_EQ(w.at(x, y)[3], 4321);
            }
    }
}

TEST(RedEyeThirdGeneration, WindowsLeftUnchanged)
{
    struct Case {
        const char* name;
        // A plain function pointer, which works because the lambdas capture nothing; each paints
        // the fresh grey window made for its case.
        void (*paint)(Window&);
    } cases[] = {
        { "no red: grey", [](Window&) {} },
        { "no red: red equal to the green-blue mean",
            [](Window& w) {
                // The mean of 20000 and 40000 is 30000, exactly red, so the comparison with the
                // mean has to be strict.
                w.disc(15, 15, 6, { 30000, 20000, 40000 });
            } },
        { "no red: red equal to green",
            [](Window& w) {
                // Here red is well above the mean, (40000 + 0) / 2 = 20000, yet the pixel is not
                // red: exceeding the mean is not enough when green is as high.
                w.disc(15, 15, 6, { 40000, 40000, 0 });
            } },
        { "red fills the window above the border limit",
            [](Window& w) {
                w.box(0, 0, 30, 30, { 65535, 10000, 10000 });
            } },
        { "red fills the window below the border limit",
            [](Window& w) {
                w.box(0, 0, 30, 30, { 60000, 20000, 20000 });
            } },
        { "red only outside the central third",
            [](Window& w) {
                // In 31 columns the central third is roughly 10 to 20. The disc ends at column 7
                // and the box starts at 22, so neither offers a starting point there.
                w.disc(4, 4, 3, { 65535, 0, 0 });
                w.box(22, 0, 30, 9, { 60000, 20000, 20000 });
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w(31, 31, kThirdGrey);
        c.paint(w);
        // Copied after painting, so the comparison covers the painted red as well as the grey.
        Window before = w;
        repairThird(w, 0.8);
        EXPECT_EQ(w.components(), before.components());
    }
}

// The seed lies in the central third, but the correction follows connected red out to columns 2
// and 27. The small disc has the bar's colour and ends at row 6, leaving grey rows 7 to 13 between
// them, so connection alone decides.
TEST(RedEyeThirdGeneration, RedConnectedToTheSeedIsCorrectedWhereverItReaches)
{
    const Rgb16 red = { 60000, 20000, 20000 }, fixed = { 20001, 20000, 20000 };
    Window w(30, 30, kThirdGrey);
    w.box(2, 14, 27, 15, red); // a bar through the centre, short of the border
    w.disc(4, 4, 2, red); // not connected: stays
    repairThird(w, 0.5);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            Rgb16 expected = kThirdGrey;
            if (x >= 2 && x <= 27 && (y == 14 || y == 15))
                expected = fixed;
            else if (Window::inDisc(x, y, 4, 4, 2))
                expected = red;
            ASSERT_EQ(w.rgb(x, y), expected) << x << ", " << y;
        }
}

TEST(RedEyeThirdGeneration, AlphaFirstAndSubWindowLayouts)
{
    // An ARGB buffer of 40 × 30 pixels; the record covers 31 × 21 of them
    // from pixel (5, 4), colour starting one component in.
    constexpr int kBufW = 40, kBufH = 30, kW = 31, kH = 21;
    std::vector<uint16_t> buffer(size_t(kBufW) * kBufH * 4);
    auto px = [&](int x, int y) { return &buffer[(size_t(y) * kBufW + x) * 4]; };
    for (int y = 0; y < kBufH; ++y)
        for (int x = 0; x < kBufW; ++x) {
            uint16_t* p = px(x, y);
            bool disc = Window::inDisc(x, y, 5 + 15, 4 + 10, 5);
            p[0] = 777;
            p[1] = disc ? 60000 : 30000;
            p[2] = disc ? 20000 : 30000;
            p[3] = disc ? 20000 : 30000;
        }
    // The same red outside the record's rectangle must stay.
    px(1, 1)[1] = 60000, px(1, 1)[2] = 20000, px(1, 1)[3] = 20000;
    // The row stride counts components and belongs to the buffer, 40 * 4 = 160, not to the
    // 31-pixel record; with the record's width the rows would slide out of line. The disc's centre
    // (20, 14) is the record's centre (15, 10) moved by (5, 4).
    redeyeImageRef ref = { px(5, 4), kBufW * 4, 4, 1, 0, kW, kH };
    fixRedeyeNearPoint3(&ref, 0.5);
    for (int y = 0; y < kBufH; ++y)
        for (int x = 0; x < kBufW; ++x) {
            const uint16_t* p = px(x, y);
            bool disc = Window::inDisc(x, y, 20, 14, 5);
            ASSERT_EQ(p[0], 777);
            ASSERT_EQ(p[1], disc ? 20001 : (x == 1 && y == 1 ? 60000 : 30000)) << x << ", " << y;
        }
}

TEST(RedEyeThirdGeneration, GridsThatCannotBeHadLeaveTheWindow)
{
    Window w(31, 31, kThirdGrey);
    // The same disc and strength are corrected when memory is available, so an unchanged window
    // here comes from the failed allocation.
    w.disc(15, 15, 6, { 60000, 20000, 20000 });
    Window before = w;
    NoMemoryEnv env;
    redeyeImageRef ref = w.record();
    redeye::detail::fixRedeyeNearPoint3In(env, &ref, 0.8);
    EXPECT_EQ(w.components(), before.components());
}

TEST(RedEyeThirdGenerationFloat, ChangesOnlyTheFirstComponentInsideTheWindow)
{
    struct Case {
        const char* name;
        intptr_t alphaFirst;
        intptr_t channelOffset;
    } cases[] = { { "plain", 0, 0 }, { "alpha first", 1, 0 }, { "channel offset", 0, 1 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int kBufW = 6, kBufH = 4, kW = 4, kH = 3;
        // One spare float at the end for the shifted layouts.
        std::vector<float> buffer(size_t(kBufW) * kBufH * 4 + 1);
        // Neighbouring floats differ, so a write to the wrong component or a read from a shifted
        // one changes the result.
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = 0.1f + 0.013f * float(i % 37);
        std::vector<float> before = buffer;
        redeyeImageRef ref = { buffer.data(), kBufW * 4, 4, c.alphaFirst, c.channelOffset, kW, kH };
        fixRedeyeNearPoint3f(&ref, 0.3);
        size_t shift = size_t(c.alphaFirst + c.channelOffset);
        for (size_t i = 0; i < buffer.size(); ++i) {
            // For i below shift the unsigned subtraction wraps to a huge value; the i >= shift
            // test below rejects that index.
            size_t pixel = (i - shift) / 4, component = (i - shift) % 4;
            size_t x = pixel % kBufW, y = pixel / kBufW;
            bool first = i >= shift && component == 0 && x < kW && y < kH;
            // Takes the smaller of green and the green-blue mean from the untouched copy. In the
            // plain layout pixel 0 has green 0.113 and blue 0.126, mean 0.1195, so red becomes
            // 0.113. The reads at i + 1 and i + 2 stay in the buffer because they happen only for
            // pixels inside the window.
            float expected = first ? std::min(before[i + 1], (before[i + 1] + before[i + 2]) * 0.5f)
                                   : before[i];
            ASSERT_EQ(buffer[i], expected) << i;
        }
    }
}
