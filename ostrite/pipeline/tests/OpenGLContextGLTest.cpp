// OpenGL drawing contexts: the context manager's OpenGL cache (reuse per
// thread and parameters, software keys, cleanup), handles over the context
// of another handle, and drawing and rendering through an implementation.

#include "ci/Image.hpp"
#include "fnd/Data.hpp"
#include "corwick/threads/XTThread.hpp"
#include "gl/Context.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/pipeline/contexts/DGContext.hpp"
#include "ostrite/pipeline/contexts/DGContextMgr.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"
#include "ostrite/pipeline/contexts/DGOpenGLContext.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include "fixtures/EngineGLContextTest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Time in seconds for the context manager, which moves only when a test stores a new value, so
// idle times are exact. It isn't reset between tests, so a test should add to it rather than set
// it back.
std::atomic<double> gGLContextTestNow { 1000.0 };
double glContextTestClock() { return gGLContextTestNow.load(); }

// The base fixture supplies the current OpenGL context, context_. This one adds the test clock,
// and takes it away again before the base tears down.
class OpenGLContextGLTest : public EngineGLContextTest {
protected:
    void SetUp() override
    {
        EngineGLContextTest::SetUp();
        DGContextMgr::setClockForTesting(&glContextTestClock);
    }
    void TearDown() override
    {
        // The clock and the software switch belong to the whole process. Resetting them here also
        // covers a test that stopped at a failed ASSERT while the switch was on.
        DGContextMgr::setClockForTesting(nullptr);
        DGContextMgr::setUseSoftwareCIRenderer(false);
        EngineGLContextTest::TearDown();
    }

    // Rebuilds the manager's cache key: thread, letter ('G' for the card, 'C' for software),
    // context address and two absent parameters, as in 771-G-0x1000-nil-nil. It must match the
    // manager's spelling exactly, or the counts come out as 0. The thread is the caller's, so it
    // finds only entries made on the same thread.
    static std::string key(const gl::Context* target, char letter)
    {
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<const void*>(target));
        return std::to_string(XTThread::currentMachThread()) + '-' + letter + '-' + address + "-nil-nil";
    }

    // Every handle made here has the same parameters, so cached ones compete for the same key
    // unless the thread or the software switch differs.
    fnd::Ref<DGContext> openGLHandle(bool cached = true)
    {
        return DGContextMgr::newDrawingContextForCGLContext(
            context_.get(), nullptr, cached, kDGFormatARGB8, nullptr, nullptr);
    }
};

// An opaque 16 x 12 gradient over a Core Image image, sRGB.
fnd::Ref<DGImage> gradientImage()
{
    std::vector<uint8_t> bytes(16 * 12 * 4);
    for (size_t y = 0; y < 12; ++y)
        for (size_t x = 0; x < 16; ++x) {
            uint8_t* p = &bytes[(y * 16 + x) * 4];
            // The largest values are 15 × 15 = 225 and 11 × 20 = 220, so nothing wraps. No two
            // pixels are alike, which makes a flipped or shifted drawing show.
            p[0] = uint8_t(x * 15), p[1] = uint8_t(y * 20), p[2] = 90, p[3] = 255;
        }
    auto space = DGColorSpace::newsRGBColorSpace();
    auto image = ci::Image::imageWithBitmapData(fnd::Data::create(std::move(bytes)), 64, cg::Size { 16, 12 },
        ci::kCIFormatRGBA8, fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()));
    return DGImage::imageWithCIImage(image, kDGFormatARGB8, space.get(), 0);
}

TEST_F(OpenGLContextGLTest, TheManagerReusesAnIdleImplementationOfTheSameThreadAndParameters)
{
    fnd::Ref<DGContext> first = openGLHandle();
    ASSERT_TRUE(first);
    auto* impl = dynamic_cast<DGOpenGLContext*>(first->impl());
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->CGLContextObj(), context_.get());
    EXPECT_EQ(impl->CGLPixelFormatObj(), &context_->pixelFormat());
    EXPECT_EQ(impl->context()->glContext(), context_.get());
    EXPECT_FALSE(impl->context()->usesSoftwareRenderer());
    // The working format checked next is expected with this setting off, so that is made sure of
    // first.
    ASSERT_FALSE(DGOpenGL::sharedInstance().jaggyStraightenFix());
    EXPECT_EQ(impl->context()->workingFormat(), ci::kCIFormatRGBAh);

    // Held: a second request gets a new implementation; released: it comes back.
    fnd::Ref<DGContext> second = openGLHandle();
    ASSERT_TRUE(second);
    EXPECT_NE(second->impl(), impl);
    const std::string cardKey = key(context_.get(), 'G');
    // Both implementations count, whether they are in use or idle.
    EXPECT_EQ(DGContextMgr::cachedImplementationCount(DGContextMgr::Cache::OpenGL, cardKey), 2u);
    // Dropping the handle leaves its implementation idle in the cache, where the next request
    // finds it.
    first = nullptr;
    fnd::Ref<DGContext> third = openGLHandle();
    EXPECT_EQ(third->impl(), impl);

    // Another thread never gets this thread's implementations.
    DGContextImpl* elsewhere = nullptr;
    // The join comes before elsewhere is read, so the two threads never touch it at once. The
    // handle ends inside the thread; afterwards the pointer is only compared, never followed.
    std::thread([&] {
        fnd::Ref<DGContext> other = openGLHandle();
        elsewhere = other ? other->impl() : nullptr;
    }).join();
    EXPECT_NE(elsewhere, nullptr);
    EXPECT_NE(elsewhere, impl);
    EXPECT_NE(elsewhere, second->impl());

    // The software switch makes implementations of their own, under "C" keys.
    DGContextMgr::setUseSoftwareCIRenderer(true);
    // Makes impl idle at this moment, so it would be handed out again if the software switch
    // didn't count as a parameter.
    third = nullptr;
    fnd::Ref<DGContext> software = openGLHandle();
    ASSERT_TRUE(software);
    EXPECT_NE(software->impl(), impl);
    EXPECT_TRUE(software->impl()->context()->usesSoftwareRenderer());
    EXPECT_EQ(DGContextMgr::cachedImplementationCount(DGContextMgr::Cache::OpenGL, key(context_.get(), 'C')), 1u);
    DGContextMgr::setUseSoftwareCIRenderer(false);

    // Uncached handles stay out of the cache; nothing without a context.
    fnd::Ref<DGContext> uncached = openGLHandle(false);
    ASSERT_TRUE(uncached);
    // The count stays at 2, the idle first implementation and the one that second holds.
    EXPECT_EQ(DGContextMgr::cachedImplementationCount(DGContextMgr::Cache::OpenGL, cardKey), 2u);
    EXPECT_FALSE(DGContextMgr::newDrawingContextForCGLContext(
        nullptr, nullptr, true, kDGFormatARGB8, nullptr, nullptr));

    // Idle for more than a minute, the released implementations go with their keys.
    second = software = uncached = nullptr;
    // 61 seconds is just over the limit of one minute.
    gGLContextTestNow.store(gGLContextTestNow.load() + 61);
    DGContextMgr::cleanupContextHandler(nullptr);
    EXPECT_EQ(DGContextMgr::cachedImplementationCount(DGContextMgr::Cache::OpenGL, cardKey), 0u);
    // A count of 0 could also mean an empty entry under the key, so the list of keys is checked
    // too.
    const auto keys = DGContextMgr::cacheKeys(DGContextMgr::Cache::OpenGL);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), cardKey), 0);
}

TEST_F(OpenGLContextGLTest, HandlesOverAnotherHandlesContextExistOnlyForOpenGLHandles)
{
    fnd::Ref<DGContext> base = openGLHandle(false);
    auto space = DGColorSpace::newAdobeRGB1998ColorSpace();
    // The derived handle shares the OpenGL context of base but has a format and a colour space of
    // its own.
    fnd::Ref<DGContext> derived = DGContextMgr::newDrawingContextForDGContext(
        base.get(), false, kDGFormatRGBAf, nullptr, space.get(), false);
    ASSERT_TRUE(derived);
    auto* impl = dynamic_cast<DGOpenGLContext*>(derived->impl());
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->CGLContextObj(), context_.get());
    EXPECT_EQ(impl->format(), kDGFormatRGBAf);
    // The colour space has to reach both the implementation and the Core Image context that does
    // the drawing.
    ASSERT_TRUE(impl->outputColorSpace());
    EXPECT_TRUE(impl->context()->outputColorSpace());

    fnd::Ref<DGContext> bitmap = DGContextMgr::newBitmapContextCached(false, false);
    // A bitmap handle has no OpenGL context to share, so the answer is null, as it is for no
    // handle at all.
    EXPECT_FALSE(DGContextMgr::newDrawingContextForDGContext(
        bitmap.get(), false, kDGFormatARGB8, nullptr, nullptr, true));
    EXPECT_FALSE(DGContextMgr::newDrawingContextForDGContext(
        nullptr, false, kDGFormatARGB8, nullptr, nullptr, true));
}

TEST_F(OpenGLContextGLTest, DrawingEqualsTheBitmapRenderAndClipsToTheDirtyRectangle)
{
    auto image = gradientImage();
    fnd::Ref<DGContext> bitmap = DGContextMgr::newBitmapContextCached(false, kDGFormatARGB8, nullptr, nullptr, false);
    std::vector<uint8_t> memory(16 * 12 * 4);
    const DGRect_st whole { { 0, 0 }, { 16, 12 } };
    // This render is the reference for everything below, in ARGB order with 64 bytes per row.
    ASSERT_TRUE(bitmap->renderImage(image.get(), memory.data(), 64, &whole, &whole));

    // The OpenGL implementation renders the same into memory.
    fnd::Ref<DGContext> handle = openGLHandle();
    std::vector<uint8_t> rendered(memory.size());
    ASSERT_TRUE(handle->renderImage(image.get(), rendered.data(), 64, &whole, &whole));
    // Two steps per byte are allowed, since the two renderers may round differently.
    for (size_t i = 0; i < memory.size(); ++i)
        ASSERT_NEAR(rendered[i], memory[i], 2) << "byte " << i;

    struct Case {
        const char* name;
        DGRect_st dirty;
        bool scissored;
    };
    const Case cases[] = {
        { "dirty rectangle equal to the destination", whole, false },
        { "dirty rectangle inside it", DGRect_st { { 4, 2 }, { 6, 5 } }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh target cleared to 0, so pixels outside the dirty rectangle must
        // still be 0 after the drawing.
        const gltest::RectangleTarget target(16, 12, GL_RGBA8, { 0, 0, 0, 0 });
        handle->drawImage(image.get(), fnd::makeRect(0, 0, 16, 12), fnd::makeRect(0, 0, 16, 12), c.dirty);
        // A scissor test left on would clip whatever is drawn next in this context.
        EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
        const auto pixels = target.read(false);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                // The far edges are excluded: the 6 × 5 rectangle at (4, 2) covers x from 4 to 9
                // and y from 2 to 6. The sizes are unsigned and are cast so that the sums and
                // comparisons stay signed.
                const bool inside = !c.scissored
                    || (x >= c.dirty.origin.x && x < c.dirty.origin.x + int64_t(c.dirty.size.width)
                        && y >= c.dirty.origin.y && y < c.dirty.origin.y + int64_t(c.dirty.size.height));
                // GL row y is memory row 11 - y; memory holds A R G B.
                const uint8_t* m = &memory[size_t(((11 - y) * 16 + x) * 4)];
                // Puts A R G B into the order R G B A. For x = 5, y = 3 the memory row is 8, so
                // the pixel starts at (8 × 16 + 5) × 4 = 532, with alpha there and red at 533.
                const gltest::Rgba8 expected
                    = inside ? gltest::Rgba8 { m[1], m[2], m[3], m[0] } : gltest::Rgba8 { 0, 0, 0, 0 };
                ASSERT_TRUE(gltest::pixelNear(&pixels[size_t((y * 16 + x) * 4)], expected)) << x << ", " << y;
            }
    }
}

} // namespace
