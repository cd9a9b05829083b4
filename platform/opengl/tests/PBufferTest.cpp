// Pixel buffers as a context's drawable: multisampling, the read-back order
// and refused sizes.

#include "gl/Context.hpp"
#include "gl/Display.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include <vector>

namespace {

// Draws into pixel buffers attached to a context and reads the pixels back, to fix the row order,
// the resolving of samples, the moment of the present hook and the switch between two buffers. The
// usual path is a format, then a pixel buffer and a context made from that same format, then
// attaching, making current, drawing and reading. The last test covers requests that must give no
// buffer at all.
TEST(PBuffer, TriangleReadsBackBottomRowFirst)
{
    GL_REQUIRE_CONTEXT();
    for (int samples : { 0, 4 }) {
        SCOPED_TRACE(testing::Message() << samples << " samples");
        // Leaves out only this round; the one without samples still runs.
        if (samples > gl::Display::shared().renderer().maxSamples)
            continue;
        auto format = gltest::pbufferFormat(samples);
        ASSERT_TRUE(format);
        constexpr int kW = 320, kH = 240;
        auto pbuffer = gl::PBuffer::create(kW, kH, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format);
        ASSERT_TRUE(pbuffer);
        EXPECT_EQ(pbuffer->samples(), samples);
        auto context = gl::Context::create(*format);
        ASSERT_TRUE(context);
        ASSERT_TRUE(context->attach(pbuffer));
        gl::ScopedCurrent current(*context);
        ASSERT_TRUE(current.ok());
        // Starts at -1, so a query that writes nothing fails even when 0 samples are expected.
        GLint sampleCount = -1;
        glGetIntegerv(GL_SAMPLES, &sampleCount);
        EXPECT_EQ(sampleCount, samples);

        // A triangle over the lower half only: its base on the bottom edge,
        // its apex at the middle.
        glViewport(0, 0, kW, kH);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, kW, 0, kH, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glColor4f(1, 1, 0, 1);
        glBegin(GL_TRIANGLES);
        glVertex2f(0, 0);
        glVertex2f(kW, 0);
        glVertex2f(kW / 2.0f, kH / 2.0f);
        glEnd();
        context->flushDrawable();

        std::vector<uint8_t> read(size_t(kW) * kH * 4);
        ASSERT_TRUE(gl::readPixels(0, 0, kW, kH, read.data(), kW * 4, GL_RGBA, GL_UNSIGNED_BYTE));
        // Rows are counted in memory order, from the start of the read data: row 1 begins at byte
        // 1280.
        auto at = [&](int x, int row) { return &read[(size_t(row) * kW + size_t(x)) * 4]; };
        EXPECT_TRUE(gltest::pixelNear(at(kW / 2, 0), { 255, 255, 0, 255 })) << "first row is the bottom row";
        EXPECT_TRUE(gltest::pixelNear(at(kW / 2, kH - 1), { 0, 0, 255, 255 })) << "last row is the top row";
        // The left edge rises 120 rows over 160 columns, so at column 10 it is at 7.5 and row 2
        // lies inside the triangle. At column 2 it is at 1.5, and row 118 is far above it.
        EXPECT_TRUE(gltest::pixelNear(at(10, 2), { 255, 255, 0, 255 }));
        EXPECT_TRUE(gltest::pixelNear(at(2, kH / 2 - 2), { 0, 0, 255, 255 }));
        if (samples > 0) {
            // The samples are resolved: pixels along the slanted edge are
            // partly covered, neither colour.
            int blended = 0;
            for (int x = 0; x < kW / 2; ++x) {
                // Follows the left edge, whose height is 240 / 320 = 0.75 of the column: column
                // 100 looks at row 75.
                const uint8_t* p = at(x, x * kH / kW);
                // Red is 0 in the background and 255 in the triangle, so a value well between them
                // shows a mix. With one of four samples covered it is about 64.
                blended += p[0] > 20 && p[0] < 235;
            }
            // At least 41 of the 160 columns must be mixed; not every pixel on the edge has to be.
            EXPECT_GT(blended, kW / 8);
        }
    }
}

TEST(PBuffer, PresentHookRunsAtFlushWithTheContextCurrent)
{
    GL_REQUIRE_CONTEXT();
    auto format = gltest::pbufferFormat();
    auto pbuffer = gl::PBuffer::create(8, 8, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format);
    auto context = gl::Context::create(*format);
    ASSERT_TRUE(pbuffer && context && context->attach(pbuffer));
    int presented = 0;
    bool wasCurrent = false;
    // The hook captures locals by reference, so they are declared before it and live through the
    // flush below.
    context->setPresentHook([&](gl::Context& c) {
        ++presented;
        wasCurrent = gl::Context::current() == &c;
    });
    // Called with the context not made current by the test: the flush has to do that for the hook
    // and undo it afterwards.
    context->flushDrawable();
    EXPECT_EQ(presented, 1);
    EXPECT_TRUE(wasCurrent);
    EXPECT_EQ(gl::Context::current(), nullptr);
    // A buffer without mipmap levels takes only zeros for the two extra arguments.
    EXPECT_FALSE(context->attach(pbuffer, 1, 0));
    EXPECT_FALSE(context->attach(pbuffer, 0, 1));
}

TEST(PBuffer, AttachingWhileLockedSwitchesTheDrawableAtOnce)
{
    GL_REQUIRE_CONTEXT();
    auto format = gltest::pbufferFormat();
    auto context = gl::Context::create(*format);
    auto first = gl::PBuffer::create(4, 4, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format);
    auto second = gl::PBuffer::create(4, 4, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format);
    ASSERT_TRUE(context && first && second);
    // Stays in force over all the attachments below, so each switch has to take effect without
    // making the context current again.
    gl::ScopedCurrent current(*context);
    ASSERT_TRUE(context->attach(first));
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(context->attach(second));
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t pixel[4] = {};
    ASSERT_TRUE(gl::readPixels(1, 1, 1, 1, pixel, 4, GL_RGBA, GL_UNSIGNED_BYTE));
    EXPECT_TRUE(gltest::pixelNear(pixel, { 0, 255, 0, 255 }));
    // Nothing is drawn after this switch, so red can only come from the first buffer's own
    // storage.
    ASSERT_TRUE(context->attach(first));
    ASSERT_TRUE(gl::readPixels(1, 1, 1, 1, pixel, 4, GL_RGBA, GL_UNSIGNED_BYTE));
    EXPECT_TRUE(gltest::pixelNear(pixel, { 255, 0, 0, 255 })); // the first kept its pixels
    // Attaching null detaches the buffer and counts as success.
    EXPECT_TRUE(context->attach(nullptr));
    EXPECT_FALSE(context->pbuffer());
}

TEST(PBuffer, RefusedRequestsGiveNoneWithOneLogLine)
{
    GL_REQUIRE_CONTEXT();
    auto format = gltest::pbufferFormat();
    ASSERT_TRUE(format);
    const int limit = gl::Display::shared().renderer().maxTextureSize;
    // The format is held as a plain pointer, which is valid because the reference above outlives
    // the table.
    struct Case {
        const char* label;
        int w, h;
        unsigned target, internalFormat;
        int level;
        const gl::PixelFormat* format;
    } cases[] = {
        { "zero width", 0, 10, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, format.get() },
        { "negative height", 10, -1, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, format.get() },
        { "above the limit", limit + 1, 10, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, format.get() },
        { "unknown target", 10, 10, 0x1234, GL_RGBA, 0, format.get() },
        { "unknown internal format", 10, 10, GL_TEXTURE_RECTANGLE, 0x8058, 0, format.get() },
        { "mipmap level of a rectangle", 10, 10, GL_TEXTURE_RECTANGLE, GL_RGBA, 1, format.get() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new capture in each round, so that the count starts at zero and a line belongs to its
        // own case.
        gltest::LogCapture capture;
        EXPECT_FALSE(gl::PBuffer::create(c.w, c.h, c.target, c.internalFormat, c.level, *c.format));
        EXPECT_EQ(capture.lines().size(), 1u);
    }
}

} // namespace
