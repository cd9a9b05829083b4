// End to end: a window with a flipped view tree holding a text view and an
// OpenGL view, driven by an event script (click, double click, drag, typing,
// Escape); the snapshot matches its golden, the storage holds the text, and
// the GL colour sits at the GL view's place.

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/OpenGLView.hpp"
#include "appkit/TextStorage.hpp"
#include "appkit/TextView.hpp"
#include "appkit/Window.hpp"
#include "gl/Context.hpp"
#include "gl/PixelFormat.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "platform/appkit/testing/Golden.hpp"

#include <GL/gl.h>
#include <gtest/gtest.h>

namespace {


class FlippedPanel : public appkit::View {
public:
    static fnd::Ref<FlippedPanel> make(const fnd::Rect& frame)
    {
        auto view = fnd::Ref<FlippedPanel>::adopt(new FlippedPanel());
        view->initWithFrame(frame);
        return view;
    }
    bool isFlipped() const override { return true; }
    void drawRect(const fnd::Rect& dirty) override
    {
        appkit::Color::colorWithCalibratedWhite(0.9, 1)->setFill();
        appkit::NSRectFill(dirty);
    }
};

class GreenGLView : public appkit::OpenGLView {
public:
    static fnd::Ref<GreenGLView> make(const fnd::Rect& frame)
    {
        auto view = fnd::Ref<GreenGLView>::adopt(new GreenGLView());
        return view->initWithFrame(frame, nullptr) ? view : nullptr;
    }
    void drawRect(const fnd::Rect&) override
    {
        glClearColor(0.0f, 0.8f, 0.2f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        openGLContext()->flushDrawable();
    }
};

} // namespace

TEST(EndToEnd, AScriptedEditInAWindowWithTextAndOpenGL)
{
    auto format = appkit::OpenGLView::defaultPixelFormat();
    if (!format || !gl::Context::create(*format))
        GTEST_SKIP() << "no EGL context here";
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 320, 160), 0, 0, false);
    auto panel = FlippedPanel::make(fnd::makeRect(0, 0, 320, 160));
    window->contentView()->addSubview(panel);
    // In the flipped panel: the text view at the top, the GL view below it.
    auto text = appkit::TextView::create(fnd::makeRect(10, 10, 300, 60));
    text->setInsertionPointColor(appkit::Color::redColor());
    panel->addSubview(text);
    auto glView = GreenGLView::make(fnd::makeRect(10, 90, 100, 60));
    ASSERT_TRUE(glView);
    panel->addSubview(glView);
    // Window points (y up) inside the text view's first line.
    const fnd::Point inText { 40, 160 - 18 };
    appkit::testing::EventScript(*window)
        .click(inText)
        .type("draft")
        .doubleClick({ 20, 160 - 18 })
        .type("h\xc3\xa9llo w\xc3\xb6rld")
        .drag({ 15, 160 - 18 }, { 35, 160 - 18 })
        .key(53, "\x1b")
        .play();
    EXPECT_EQ(text->textStorage().string().str(), "h\xc3\xa9llo w\xc3\xb6rld");
    EXPECT_EQ(window->firstResponder(), text.get());
    EXPECT_GT(text->selectedRange().length, 0u);
    auto content = window->contentView();
    auto rep = content->bitmapImageRepForCachingDisplayInRect(content->bounds());
    content->cacheDisplayInRect(content->bounds(), *rep);
    double r = 0, g = 0, b = 0, a = 0;
    rep->colorAtX(60, 120)->getRed(&r, &g, &b, &a);
    EXPECT_NEAR(r, 0.0, 0.01);
    EXPECT_NEAR(g, 0.8, 0.01);
    EXPECT_NEAR(b, 0.2, 0.01);
    EXPECT_TRUE(appkit::testing::matchesGolden(*rep->CGImage(), APPKIT_GOLDEN_DIR, "end-to-end"));
}
