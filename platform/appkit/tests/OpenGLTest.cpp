// OpenGL hosts on the software renderer: a view's clear colour in the
// window snapshot at its place, and a layer drawn once per clock tick while
// it can draw. Skipped where no EGL context can be made.

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Color.hpp"
#include "appkit/OpenGLLayer.hpp"
#include "appkit/OpenGLView.hpp"
#include "appkit/Window.hpp"
#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// As the gl tests run: surfaceless, no shader cache, llvmpipe on the calling thread under ThreadSanitizer.
[[maybe_unused]] const bool kGLEnvironment = [] {
    ::setenv("EGL_PLATFORM", "surfaceless", 0);
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    ::setenv("LP_NUM_THREADS", "0", 0);
#endif
#endif
    // The value is never read; the lambda runs for its setenv calls, during static initialization
    // and so before main starts a test. Their last argument, 0, keeps a variable that the caller
    // has already set.
    return true;
}();

bool glAvailable()
{
    // A function-local static, so the probe makes its context once per process and both tests
    // share the answer. A null format ends the && before *format is read.
    static const bool available = [] {
        auto format = appkit::OpenGLView::defaultPixelFormat();
        return format && gl::Context::create(*format);
    }();
    return available;
}

class ClearingView : public appkit::OpenGLView {
public:
    static fnd::Ref<ClearingView> make(const fnd::Rect& frame)
    {
        // A failed init comes back as a null Ref, which the test asserts on before it adds the
        // view.
        auto view = fnd::Ref<ClearingView>::adopt(new ClearingView());
        return view->initWithFrame(frame, nullptr) ? view : nullptr;
    }
    void prepareOpenGL() override { ++prepared; }
    void reshape() override { ++reshaped; }
    void drawRect(const fnd::Rect&) override
    {
        // Three different components, so swapped colour channels would fail the comparison too.
        glClearColor(0.2f, 0.6f, 0.8f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        openGLContext()->flushDrawable();
    }
    int prepared = 0, reshaped = 0;
};

class CountingLayer : public appkit::OpenGLLayer {
public:
    static fnd::Ref<CountingLayer> make()
    {
        auto layer = fnd::Ref<CountingLayer>::adopt(new CountingLayer());
        layer->setAsynchronous(true);
        return layer;
    }
    // The test flips canDraw between ticks to make the layer refuse.
    bool canDrawInCGLContext(gl::Context&, gl::PixelFormat&, double, const appkit::DisplayTime&) override { return canDraw; }
    void drawInCGLContext(gl::Context&, gl::PixelFormat&, double layerTime, const appkit::DisplayTime& time) override
    {
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ++draws;
        times.push_back(layerTime);
        frames.push_back(time.frame);
    }
    void releaseCGLContext(gl::Context&) override { ++releases; }
    bool canDraw = true;
    int draws = 0, releases = 0;
    std::vector<double> times;
    std::vector<uint64_t> frames;
};

} // namespace

TEST(OpenGLView, ClearColourSitsAtTheViewsPlaceInTheSnapshot)
{
    if (!glAvailable())
        GTEST_SKIP() << "no EGL context here";
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 200, 100), 0, 0, false);
    window->contentView()->setNeedsDisplay(true);
    // Window y runs up from the bottom: of 100 points the view covers 20 to 60, which counted from
    // the top is 100 - 60 = 40 to 100 - 20 = 80.
    auto view = ClearingView::make(fnd::makeRect(50, 20, 80, 40));
    ASSERT_TRUE(view);
    window->contentView()->addSubview(view);
    auto content = window->contentView();
    auto rep = content->bitmapImageRepForCachingDisplayInRect(content->bounds());
    content->cacheDisplayInRect(content->bounds(), *rep);
    // The test has asked for no display before the caching call, so that call made the context and
    // its buffer and led to the one prepare and the one reshape.
    ASSERT_NE(view->openGLContext(), nullptr);
    EXPECT_EQ(view->prepared, 1);
    EXPECT_EQ(view->reshaped, 1);
    ASSERT_TRUE(view->openGLContext()->pbuffer());
    EXPECT_EQ(view->openGLContext()->pbuffer()->width(), 80);
    auto colourAt = [&](long x, long yFromTop) {
        double r = 0, g = 0, b = 0, a = 0;
        rep->colorAtX(x, yFromTop)->getRed(&r, &g, &b, &a);
        return std::array<double, 3> { r, g, b };
    };
    // The view spans x 50-130 and, from the top, y 40-80.
    for (auto [x, y] : { std::pair { 51L, 41L }, { 90L, 60L }, { 129L, 79L } }) {
        const auto c = colourAt(x, y);
        // The tolerance is a little over two steps of an 8-bit channel, 1/255 being about 0.004.
        EXPECT_NEAR(c[0], 0.2, 0.01);
        EXPECT_NEAR(c[1], 0.6, 0.01);
        EXPECT_NEAR(c[2], 0.8, 0.01);
    }
    // One or two pixels outside the left, top, right and bottom edges in turn, so a shifted or
    // mirrored view is caught.
    for (auto [x, y] : { std::pair { 49L, 60L }, { 90L, 38L }, { 131L, 60L }, { 90L, 81L } }) {
        const auto c = colourAt(x, y);
        EXPECT_FALSE(std::abs(c[0] - 0.2) < 0.02 && std::abs(c[1] - 0.6) < 0.02) << x << ", " << y;
    }
    // A new size remakes the buffer before reshape.
    view->setFrameSize({ 60, 30 });
    // Nothing is displayed in between: setFrameSize alone has to bring the new buffer and the
    // second reshape.
    EXPECT_EQ(view->openGLContext()->pbuffer()->width(), 60);
    EXPECT_EQ(view->reshaped, 2);
}

TEST(OpenGLLayer, DrawsOncePerTickWhileItCanDraw)
{
    if (!glAvailable())
        GTEST_SKIP() << "no EGL context here";
    auto layer = CountingLayer::make();
    layer->setFrame(fnd::makeRect(0, 0, 64, 32));
    appkit::DisplayClock clock;
    clock.addLayer(layer);
    for (int i = 0; i < 10; ++i)
        clock.tick(100.0 + i / 60.0);
    EXPECT_EQ(layer->draws, 10);
    ASSERT_TRUE(layer->pbuffer());
    EXPECT_EQ(layer->pbuffer()->width(), 64);
    // Layer time counts from the first tick, not from the clock's 100.0, so the tenth tick gives
    // 9/60 and frame 9.
    EXPECT_DOUBLE_EQ(layer->times.front(), 0);
    EXPECT_NEAR(layer->times.back(), 9 / 60.0, 1e-9);
    EXPECT_EQ(layer->frames.back(), 9u);
    layer->canDraw = false;
    for (int i = 10; i < 20; ++i)
        clock.tick(100.0 + i / 60.0);
    EXPECT_EQ(layer->draws, 10);
    // New bounds, a new buffer.
    layer->canDraw = true;
    layer->setBounds(fnd::makeRect(0, 0, 16, 16));
    // The buffer follows the bounds at the next tick, not in setBounds. This is draw 11, the total
    // expected at the end.
    clock.tick(101);
    EXPECT_EQ(layer->pbuffer()->width(), 16);
    clock.removeLayer(*layer);
    EXPECT_EQ(layer->releases, 1);
    EXPECT_EQ(layer->context(), nullptr);
    // A tick after the removal must not reach the layer.
    clock.tick(102);
    EXPECT_EQ(layer->draws, 11);
}
