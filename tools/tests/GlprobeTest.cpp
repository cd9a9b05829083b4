// The graphics probe: its argument choice, the display count it looks at,
// and its exit status on llvmpipe with and without GLPROBE_REQUIRE_HARDWARE.

#include "tools/glprobe/ProbeChoice.hpp"
#include "tools/tests/ToolTestSupport.hpp"

#include "gl/Display.hpp"

#include <gtest/gtest.h>

namespace {

// Tests the probe at two levels: its choosing functions are called directly with made-up arguments
// and masks, and the built program is run as a child for its exit status. The display answer and
// the kind of renderer are worked out in the test process through gl::Display, so those
// expectations follow the machine.
const std::string kGlprobe = GLPROBE_PATH;

} // namespace

TEST(Glprobe, OnlyTheExactWordRunsTheDisplayTest)
{
    struct Case {
        std::vector<const char*> argv;
        glprobe::ProbeTest test;
    };
    using glprobe::ProbeTest;
    const Case cases[] = {
        { { "glprobe", "QuartzExtreme" }, ProbeTest::DisplayAcceleration },
        { { "glprobe", "QuartzExtreme", "more" }, ProbeTest::DisplayAcceleration },
        { { "glprobe", "quartzextreme" }, ProbeTest::FragmentProgram },
        { { "glprobe", "QuartzExtremeX" }, ProbeTest::FragmentProgram },
        { { "glprobe", "QuartzExtrem" }, ProbeTest::FragmentProgram },
        { { "glprobe" }, ProbeTest::FragmentProgram },
    };
    // The vectors end without a null pointer, so argc alone tells where the arguments stop; for {
    // "glprobe" } there is no argv[1] to read.
    for (const Case& c : cases)
        EXPECT_EQ(glprobe::testForArguments(int(c.argv.size()), c.argv.data()), c.test) << c.argv.size();
}

TEST(Glprobe, TheFirstEighteenDisplaysDecide)
{
    std::vector<uint32_t> masks;
    for (uint32_t i = 0; i < 20; ++i)
        masks.push_back(1u << i);
    auto only = [](uint32_t wanted) { return [wanted](uint32_t mask) { return mask == wanted; }; };
    // Bit 17 sits at index 17, the eighteenth mask and the last one looked at.
    EXPECT_TRUE(glprobe::anyAcceleratedDisplay(masks, only(1u << 17)));
    EXPECT_FALSE(glprobe::anyAcceleratedDisplay(masks, only(1u << 18))) << "the nineteenth is not looked at";
    EXPECT_FALSE(glprobe::anyAcceleratedDisplay({}, only(1)));
}

TEST(Glprobe, ExitStatusOnThisMachine)
{
    const bool displayAnswer = [] {
        const gl::Display& display = gl::Display::shared();
        return glprobe::anyAcceleratedDisplay(
            display.activeDisplayMasks(), [&](uint32_t mask) { return display.displayUsesOpenGLAcceleration(mask); });
    }();
    EXPECT_EQ(tooltest::runTool(kGlprobe, { "QuartzExtreme" }).status, displayAnswer ? 0 : 1)
        << "the display answer is the platform's";
    // Skipping only here keeps the display check above running with or without an EGL display.
    if (!gl::Display::shared().available())
        GTEST_SKIP() << "no EGL display here";
    EXPECT_EQ(tooltest::runTool(kGlprobe, {}).status, 0) << "llvmpipe offers fragment programs";
    EXPECT_EQ(tooltest::runTool(kGlprobe, { "quartzextreme" }).status, 0);
    // With the variable set, a software renderer turns the status from 0 into 1; any other keeps
    // 0.
    EXPECT_EQ(tooltest::runTool(kGlprobe, {}, { { "GLPROBE_REQUIRE_HARDWARE", "1" } }).status,
        gl::Display::shared().renderer().software ? 1 : 0);
}
