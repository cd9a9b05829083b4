// Pixel formats from the callers' attribute lists, the hardware switch, and
// refused lists.

#include "gl/Context.hpp"
#include "gl/Display.hpp"
#include "gl/PixelFormat.hpp"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include <vector>

namespace {

// Passes attribute lists to the format chooser and checks what the result describes, or that
// nothing comes back. A list is a flat row of ints in which some attributes stand alone and others
// take the next number as their value, up to a closing 0. The same table of caller lists is used
// twice: once where each must give a format, and once with the hardware switch on, where a
// software renderer must refuse them all.
struct FormatCase {
    const char* label;
    // Some refused cases leave the 0 out on purpose, so lists go to the chooser as they are and
    // not through the helper that adds one.
    std::vector<int> attributes; // with the final 0
};

// The lists the callers use, each ending in 0.
const FormatCase kCallerLists[] = {
    { "shared context: window, no recovery", { 80, 72, 0 } },
    { "card test: no recovery, accelerated, window, display mask 1, colour 32", { 72, 73, 80, 84, 1, 8, 32, 0 } },
    { "probe: no recovery, accelerated, window, colour 32", { 72, 73, 80, 8, 32, 0 } },
    { "snapshot: pixel buffer, no recovery, accelerated, depth 24", { 90, 72, 73, 12, 24, 0 } },
    { "export with 4 samples", { 90, 72, 73, 12, 24, 55, 1, 56, 4, 0 } },
    { "view: mask, no recovery, double buffer, accelerated, depth 24", { 84, 1, 72, 5, 73, 12, 24, 0 } },
    { "layer: mask, accelerated, colour 24, alpha 8, depth 24, double, no recovery",
        { 84, 1, 73, 8, 24, 11, 8, 12, 24, 5, 72, 0 } },
    { "machine check: no recovery, double buffer, accelerated, depth 24", { 72, 5, 73, 12, 24, 0 } },
};

TEST(PixelFormat, CallerListsGiveFormats)
{
    GL_REQUIRE_CONTEXT();
    for (const FormatCase& c : kCallerLists) {
        SCOPED_TRACE(c.label);
        auto format = gl::PixelFormat::choose(c.attributes);
        ASSERT_TRUE(format);
        // Holds also for the first list, which does not ask for acceleration.
        EXPECT_EQ(format->describe(gl::Attr::Accelerated), 1);
        EXPECT_EQ(format->virtualScreenCount(), 1);
    }
    // Picked by position, as is the list with index 4 below: a new list belongs at the end of the
    // table.
    auto snapshot = gl::PixelFormat::choose(kCallerLists[3].attributes);
    EXPECT_EQ(snapshot->describe(gl::Attr::PBuffer), 1);
    EXPECT_EQ(snapshot->describe(gl::Attr::DepthSize), 24);
    EXPECT_EQ(snapshot->describe(gl::Attr::Samples), 0);
    EXPECT_TRUE(snapshot->config());
    auto exportFormat = gl::PixelFormat::choose(kCallerLists[4].attributes);
    EXPECT_EQ(exportFormat->describe(gl::Attr::Samples), 4);
    EXPECT_EQ(exportFormat->describe(gl::Attr::SampleBuffers), 1);
}

TEST(PixelFormat, WindowFormatMakesAContextWithoutADrawable)
{
    GL_REQUIRE_CONTEXT();
    auto format = gltest::windowFormat();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->describe(gl::Attr::Window), 1);
    EXPECT_EQ(format->describe(gl::Attr::NoRecovery), 1);
    auto context = gl::Context::create(*format);
    ASSERT_TRUE(context);
    gl::ScopedCurrent current(*context);
    // The context has to become current with no pixel buffer attached.
    EXPECT_TRUE(current.ok());
    EXPECT_FALSE(context->pbuffer());
}

TEST(PixelFormat, SamplesAboveTheMaximumAreLoweredWithOneLogLine)
{
    GL_REQUIRE_CONTEXT();
    const int maximum = gl::Display::shared().renderer().maxSamples;
    gltest::LogCapture capture;
    // Above the maximum for any renderer: 4 gives 17, and even 0 gives 1, which is still enough
    // for the helper to add the sample attributes.
    auto format = gltest::pbufferFormat(maximum * 4 + 1);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->describe(gl::Attr::Samples), maximum);
    EXPECT_EQ(capture.lines().size(), 1u);
    // Together with the total of one, this shows that the single line is the one about samples.
    EXPECT_EQ(capture.count("samples"), 1u);
}

TEST(PixelFormat, HardwareSwitchRefusesAcceleratedListsOnSoftware)
{
    GL_REQUIRE_CONTEXT();
    if (!gl::Display::shared().renderer().software)
        GTEST_SKIP() << "the renderer is a hardware one: the switch changes nothing here";
    gltest::ScopedEnv hardware("GLPROBE_REQUIRE_HARDWARE", "1");
    for (const FormatCase& c : kCallerLists) {
        SCOPED_TRACE(c.label);
        // The first list has 72 but not 73, so asking for no recovery is enough to be refused. The
        // list below has neither.
        EXPECT_FALSE(gl::PixelFormat::choose(c.attributes));
    }
    // A list that asks for neither is still met.
    EXPECT_TRUE(gltest::formatOf({ 80 }));
}

TEST(PixelFormat, RefusedListsGiveNoneWithOneLogLine)
{
    GL_REQUIRE_CONTEXT();
    // Each list breaks one rule. In { 72, 12 } the 12 expects a value and the list ends; { 84, 2,
    // 0 } is well formed, but mask 2 does not include display 1.
    const FormatCase refused[] = {
        { "unknown attribute", { 72, 9999, 0 } },
        { "no final 0", { 72, 73 } },
        { "empty list without 0", {} },
        { "valued attribute without its value", { 72, 12 } },
        { "negative depth", { 12, -24, 0 } },
        { "colour size beyond 8 bits a channel", { 8, 64, 0 } },
        { "alpha beyond 8 bits", { 11, 16, 0 } },
        { "two sample buffers", { 90, 55, 2, 0 } },
        { "a display mask without our display", { 84, 2, 0 } },
        { "another renderer id", { 70, 0x00024000, 0 } },
    };
    for (const FormatCase& c : refused) {
        SCOPED_TRACE(c.label);
        gltest::LogCapture capture;
        EXPECT_FALSE(gl::PixelFormat::choose(c.attributes));
        // Exactly one line: a refusal must be neither silent nor reported twice.
        EXPECT_EQ(capture.lines().size(), 1u);
    }
    // The renderer id it describes is accepted back.
    auto format = gltest::windowFormat();
    ASSERT_TRUE(format);
    // The id is taken from a live format because it depends on the renderer, unlike the fixed one
    // refused above.
    EXPECT_TRUE(gltest::formatOf({ 70, format->describe(gl::Attr::RendererID) }));
}

} // namespace
