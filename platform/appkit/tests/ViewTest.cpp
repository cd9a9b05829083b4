// Views and windows: backing stores, flipping, conversions, coalesced
// display, caching into reps, autoresizing, hit testing, screen resolution,
// the owner-thread check, the application's list of windows.

#include "appkit/Application.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/PrivateFunctions.hpp"
#include "appkit/Window.hpp"
#include "fnd/RunLoop.hpp"
#include "platform/appkit/testing/Golden.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include <thread>

namespace {

// A view filling its bounds (or a given rectangle) in a colour, counting its drawings.
class FillView : public appkit::View {
public:
    static fnd::Ref<FillView> make(fnd::Rect frame, fnd::Ref<appkit::Color> colour, bool flipped = false)
    {
        auto view = fnd::Ref<FillView>::adopt(new FillView());
        view->initWithFrame(frame);
        view->colour_ = std::move(colour);
        // Set right after creation, before the view has a parent or has drawn, so no conversion or
        // drawing sees the default value first.
        view->flipped_ = flipped;
        return view;
    }
    bool isFlipped() const override { return flipped_; }
    void drawRect(const fnd::Rect&) override
    {
        ++draws;
        colour_->setFill();
        // `fill` starts out empty, which means the whole bounds; a test sets it to mark one
        // corner. The dirty rectangle is ignored, so each call paints the full area.
        appkit::NSRectFill(fill.size.width > 0 ? fill : bounds());
    }
    int draws = 0;
    fnd::Rect fill {};

private:
    fnd::Ref<appkit::Color> colour_;
    bool flipped_ = false;
};

// Premultiplied BGRA of a window store pixel (column x, row y from the top).
const uint8_t* storePixel(const appkit::Window& window, size_t x, size_t y)
{
    const cg::Context& store = window.backingStore();
    // Rows are stepped by `bytesPerRow` and not by width times four, since a row may be padded.
    // Index 0 of the result is blue, 2 is red and 3 is alpha. The pointer is only good while the
    // store lives, and x and y are not checked.
    return static_cast<const uint8_t*>(store.data()) + y * store.bytesPerRow() + x * 4;
}

// RGBA of a rep pixel (column x, row y from the top).
const uint8_t* repPixel(const appkit::BitmapImageRep& rep, size_t x, size_t y)
{
    // The channel order differs from the window store: here index 0 is red and 1 is green, with
    // alpha still at 3. Mixing the two helpers up would swap red and blue.
    return rep.bitmapData() + y * size_t(rep.bytesPerRow()) + x * 4;
}

class ScaleTwoScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        appkit::ScreenConfiguration config;
        config.backingScaleFactor = 2;
        // The screens must be set before a test creates its window, because the store takes its
        // size from the screen's scale.
        appkit::Screen::setScreens({ config });
    }
    // An empty list brings the default screen back. The screens are global, so without this later
    // tests would run at scale 2.
    void TearDown() override { appkit::Screen::setScreens({}); }
};

// Restores the default screen after a test that configures its own.
class ConfiguredScreens : public ::testing::Test {
protected:
    void TearDown() override { appkit::Screen::setScreens({}); }
};

} // namespace

TEST_F(ScaleTwoScreen, BackingStoreIsTheContentSizeTimesTheScale)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 200, 100), appkit::NSTitledWindowMask, 2, false);
    ASSERT_TRUE(window);
    // 200 points at scale 2 are 400 pixels. The store covers the content only: its height is 200
    // pixels, while the frame below adds 22 points of title bar to the 100.
    EXPECT_EQ(window->backingStore().width(), 400u);
    EXPECT_EQ(window->backingStore().height(), 200u);
    EXPECT_EQ(window->frame().size.height, 122);
    auto view = FillView::make(fnd::makeRect(10, 10, 20, 20), appkit::Color::redColor());
    window->contentView()->addSubview(view);
    window->display();
    // Points (10, 10)-(30, 30) y up are pixels 20-59 across and rows 140-179 from the top.
    EXPECT_EQ(storePixel(*window, 20, 179)[2], 255);
    // The top right pixel of the square: x = 30 points ends at pixel 60, so 59 is the last one
    // inside, and y = 30 points is (100 - 30) * 2 = 140 rows down. Pixel 60 must already show the
    // background.
    EXPECT_EQ(storePixel(*window, 59, 140)[2], 255);
    EXPECT_NE(storePixel(*window, 60, 140)[2], 255);
    auto rep = view->bitmapImageRepForCachingDisplayInRect(view->bounds());
    ASSERT_TRUE(rep);
    // The rep follows the scale as well: 20 points wide gives 40 pixels.
    EXPECT_EQ(rep->pixelsWide(), 40);
}

/// Records the window-move hooks it hears.
class MoveRecorder : public appkit::View {
public:
    // Not owned, and it must be set before the view joins a window, since both hooks write through
    // it unchecked.
    std::vector<std::string>* log = nullptr;
    std::string name;
    // The coming window arrives as the argument, null when the view is leaving. The hook below has
    // no argument and reads the window from the view, which by then has changed.
    void viewWillMoveToWindow(appkit::Window* window) override { log->push_back(name + (window ? " will+" : " will-")); }
    void viewDidMoveToWindow() override { log->push_back(name + (window() ? " did+" : " did-")); }
};

TEST(View, TheWindowMoveHooksReachEveryViewOfAMovedTree)
{
    std::vector<std::string> log;
    auto make = [&](const char* name) {
        auto v = fnd::make<MoveRecorder>();
        v->initWithFrame(fnd::makeRect(0, 0, 10, 10));
        v->log = &log;
        v->name = name;
        return v;
    };
    auto outer = make("outer"), inner = make("inner"), leaf = make("leaf");
    // The tree is built before it has a window, so that one `addSubview` later moves three views
    // at once.
    outer->addSubview(inner);
    inner->addSubview(leaf);
    EXPECT_TRUE(log.empty()) << "no window yet";
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 100, 100), 0, 0, false);
    window->contentView()->addSubview(outer);
    // The whole tree hears the first hook before any view hears the second, and parents come
    // before their children in both rounds.
    EXPECT_EQ(log, (std::vector<std::string> { "outer will+", "inner will+", "leaf will+", "outer did+", "inner did+", "leaf did+" }));
    log.clear();
    // `outer` stays in the window and hears nothing; only the removed branch does.
    inner->removeFromSuperview();
    EXPECT_EQ(log, (std::vector<std::string> { "inner will-", "leaf will-", "inner did-", "leaf did-" }));
    log.clear();
    // Made the content view: it leaves its old place, then joins the window again with its tree.
    outer->addSubview(inner);
    // Putting `inner` back fires its hooks again, and these are not part of what is checked next.
    log.clear();
    // `outer` is already in this window, yet it must hear a full leave and a full join, twelve
    // entries in all. Skipping the move because the window is the same would leave the list empty.
    window->setContentView(outer);
    EXPECT_EQ(log, (std::vector<std::string> { "outer will-", "inner will-", "leaf will-", "outer did-", "inner did-", "leaf did-",
                       "outer will+", "inner will+", "leaf will+", "outer did+", "inner did+", "leaf did+" }));
}

TEST(View, FlippedViewsDrawYDown)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 100, 100), 0, 0, false);
    auto flipped = FillView::make(fnd::makeRect(0, 0, 100, 100), appkit::Color::blueColor(), true);
    // A small mark at the view's origin: where it shows up tells which way y runs.
    flipped->fill = fnd::makeRect(0, 0, 10, 10);
    window->setContentView(flipped);
    window->display();
    EXPECT_EQ(storePixel(*window, 5, 5)[0], 255); // top left
    EXPECT_NE(storePixel(*window, 5, 95)[0], 255);
    auto plain = FillView::make(fnd::makeRect(0, 0, 100, 100), appkit::Color::blueColor(), false);
    plain->fill = fnd::makeRect(0, 0, 10, 10);
    window->setContentView(plain);
    window->display();
    // Rows are counted from the top of the store, so the bottom ten points of the 100-point window
    // are rows 90 to 99. The same rectangle was at rows 0 to 9 in the flipped view.
    EXPECT_EQ(storePixel(*window, 5, 95)[0], 255); // bottom left
    EXPECT_NE(storePixel(*window, 5, 5)[0], 255);
}

TEST(View, AWindowMadeTransparentIsOpaqueAgainWhenAskedSo)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 10, 10), 0, 2, false);
    appkit::NSSetWindowOpacity(*window, false);
    window->display();
    // Index 3 is alpha: a transparent window must clear its store and not keep an opaque
    // background in it.
    EXPECT_EQ(storePixel(*window, 5, 5)[3], 0);
    appkit::NSSetWindowOpacity(*window, true);
    window->display();
    EXPECT_EQ(storePixel(*window, 5, 5)[3], 255);
    // An opaque colour of the window's own is kept.
    const auto red = appkit::Color::redColor();
    window->setBackgroundColor(red);
    appkit::NSSetWindowOpacity(*window, true);
    // Asking for opacity may replace the clear background set earlier, but not a colour that is
    // opaque already.
    EXPECT_EQ(window->backgroundColor(), red);
}

TEST(View, ConversionsBetweenNestedFlippedAndUnflippedViewsRoundTrip)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 300, 200), 0, 0, false);
    auto outer = FillView::make(fnd::makeRect(20, 30, 200, 150), appkit::Color::whiteColor(), true);
    // Flipped and unflipped views alternate down the tree, so each step between neighbours turns y
    // over and a missed turn cannot cancel out unnoticed.
    auto inner = FillView::make(fnd::makeRect(10, 20, 100, 50), appkit::Color::whiteColor(), false);
    auto deepest = FillView::make(fnd::makeRect(5, 5, 40, 30), appkit::Color::whiteColor(), true);
    window->contentView()->addSubview(outer);
    outer->addSubview(inner);
    inner->addSubview(deepest);
    // The flipped outer view's origin is its top left: base (20, 180).
    const fnd::Point top = outer->convertPointToView({ 0, 0 }, nullptr);
    EXPECT_DOUBLE_EQ(top.x, 20);
    // The top edge of `outer` is its frame's y plus its height, 30 + 150.
    EXPECT_DOUBLE_EQ(top.y, 180);
    // inner sits 20 below outer's top; its own origin is its bottom left.
    const fnd::Point innerOrigin = inner->convertPointToView({ 0, 0 }, nullptr);
    // The x offsets simply add up, 20 + 10, since flipping touches only y.
    EXPECT_DOUBLE_EQ(innerOrigin.x, 30);
    EXPECT_DOUBLE_EQ(innerOrigin.y, 180 - 20 - 50);
    const fnd::Point probes[] = { { 0, 0 }, { 3.5, 7.25 }, { 39, 29 } };
    // Null stands for the window's base coordinates, so the round trip is tried out of the view
    // tree as well as to its ancestors.
    const appkit::View* views[] = { nullptr, window->contentView(), outer.get(), inner.get() };
    for (const fnd::Point p : probes)
        for (const appkit::View* to : views) {
            const fnd::Point there = deepest->convertPointToView(p, to);
            const fnd::Point back = deepest->convertPointFromView(there, to);
            // Compared with a small tolerance, since repeated adding and subtracting may leave a
            // rounding error.
            EXPECT_NEAR(back.x, p.x, 1e-9);
            EXPECT_NEAR(back.y, p.y, 1e-9);
        }
    const fnd::Rect r = deepest->convertRectToView(deepest->bounds(), nullptr);
    EXPECT_DOUBLE_EQ(r.size.width, 40);
    // Turning y over swaps the top and bottom edges, so the rectangle must be rebuilt from both.
    // Converting its origin alone would give a negative height or a shifted place.
    EXPECT_DOUBLE_EQ(r.size.height, 30);
    EXPECT_DOUBLE_EQ(r.origin.x, 35);
    const fnd::Size s = deepest->convertSizeToView({ 4, 3 }, outer.get());
    // A size has no direction: it stays 3 and does not become -3, though the two views are told
    // apart by a flipped step between them.
    EXPECT_DOUBLE_EQ(s.height, 3);
}

TEST(View, TenMarksGiveOneDisplayPass)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 100, 100), 0, 0, false);
    auto view = FillView::make(fnd::makeRect(10, 10, 50, 50), appkit::Color::redColor());
    window->contentView()->addSubview(view);
    // Clears the marks left by building the window, so that the count and `draws` below start from
    // a settled state.
    window->display();
    const size_t passes = window->displayPassCount();
    view->draws = 0;
    for (int i = 0; i < 10; ++i)
        view->setNeedsDisplay(true);
    EXPECT_TRUE(window->viewsNeedDisplay());
    EXPECT_EQ(view->draws, 0); // nothing drawn until the loop runs
    // Runs the main loop with a deadline of now, which handles the work already waiting and does
    // not block. The ten marks have queued a single pass, and it runs here.
    fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
    EXPECT_EQ(window->displayPassCount(), passes + 1);
    EXPECT_EQ(view->draws, 1);
    EXPECT_FALSE(window->viewsNeedDisplay());
    // The pass must clear the marks of the window and of the view; a mark left behind would bring
    // on another pass.
    EXPECT_FALSE(view->needsDisplay());
}

TEST(View, CachingANeverShownBorderlessWindowHoldsTheWholeSubtree)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 60, 40), 0, 0, false);
    auto root = FillView::make(fnd::makeRect(0, 0, 60, 40), appkit::Color::clearColor(), true);
    auto child = FillView::make(fnd::makeRect(0, 0, 30, 20), appkit::Color::greenColor(), true);
    // Its frame runs from (25, 15) to (35, 25), while the child ends at (30, 20). Only the 5 x 5
    // corner they share may show.
    auto grandchild = FillView::make(fnd::makeRect(25, 15, 10, 10), appkit::Color::redColor(), false);
    window->setContentView(root);
    root->addSubview(child);
    child->addSubview(grandchild); // partly outside its parent: clipped
    EXPECT_FALSE(window->isVisible());
    // The capture needs no visible window: the rep is made and filled from the views alone. The
    // root is flipped, so its y values equal the rows of the rep at scale 1.
    auto rep = root->bitmapImageRepForCachingDisplayInRect(root->bounds());
    ASSERT_TRUE(rep);
    root->cacheDisplayInRect(root->bounds(), *rep);
    EXPECT_EQ(repPixel(*rep, 5, 5)[1], 255); // child at the top left
    EXPECT_EQ(repPixel(*rep, 5, 5)[3], 255);
    EXPECT_EQ(repPixel(*rep, 27, 17)[0], 255); // grandchild inside the child
    // x = 32 lies inside the grandchild but beyond the child's right edge at 30. Alpha 0 shows
    // that neither of them painted there.
    EXPECT_EQ(repPixel(*rep, 32, 17)[3], 0); // grandchild outside the child is clipped
    EXPECT_EQ(repPixel(*rep, 50, 30)[3], 0); // the clear root
    // Caching draws a view once, not once for the rep and again for the window.
    EXPECT_EQ(child->draws, 1);
}

TEST(View, HiddenAndEmptyViewsDrawNothing)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 50, 50), 0, 0, false);
    auto hidden = FillView::make(fnd::makeRect(0, 0, 50, 50), appkit::Color::redColor());
    auto empty = FillView::make(fnd::makeRect(10, 10, 0, 0), appkit::Color::redColor());
    window->contentView()->addSubview(hidden);
    window->contentView()->addSubview(empty);
    hidden->setHidden(true);
    window->display();
    EXPECT_EQ(hidden->draws, 0);
    EXPECT_EQ(empty->draws, 0);
    // There is no rep for an empty rectangle, so callers must check the result before they use it.
    EXPECT_FALSE(empty->bitmapImageRepForCachingDisplayInRect(empty->bounds()));
    auto zero = appkit::Window::create(fnd::makeRect(0, 0, 0, 0), 0, 0, false);
    ASSERT_TRUE(zero);
    zero->display();
    // Even a window without area gives a snapshot, where an empty view gives no rep.
    EXPECT_TRUE(zero->snapshot());
}

TEST(View, AutoresizingSharesTheChangeAmongFlexibleParts)
{
    // The parent grows by 100 across and 40 up. Named parts take the whole change of their
    // direction: one flexible left margin goes from 10 to 110, and two equal margins take 50 each.
    // In the last row margin 10 and height 30 share the 40 by their sizes, giving 20 and 60.
    struct Case {
        uint32_t mask;
        fnd::Rect expected;
    } cases[] = {
        { appkit::NSViewNotSizable, fnd::makeRect(10, 10, 80, 30) },
        { appkit::NSViewWidthSizable, fnd::makeRect(10, 10, 180, 30) },
        { appkit::NSViewMinXMargin, fnd::makeRect(110, 10, 80, 30) },
        { appkit::NSViewMinXMargin | appkit::NSViewMaxXMargin, fnd::makeRect(60, 10, 80, 30) },
        { appkit::NSViewHeightSizable | appkit::NSViewMinYMargin, fnd::makeRect(10, 10 + 40 * 10.0 / 40, 80, 30 + 40 * 30.0 / 40) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        auto parent = FillView::make(fnd::makeRect(0, 0, 100, 50), appkit::Color::whiteColor());
        auto child = FillView::make(fnd::makeRect(10, 10, 80, 30), appkit::Color::whiteColor());
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        // Resizing the parent is what makes it lay out its children; no window is needed. Parent
        // and child are new for each case, so no change carries over.
        parent->setFrameSize({ 200, 90 });
        EXPECT_DOUBLE_EQ(child->frame().origin.x, c.expected.origin.x);
        EXPECT_DOUBLE_EQ(child->frame().origin.y, c.expected.origin.y);
        EXPECT_DOUBLE_EQ(child->frame().size.width, c.expected.size.width);
        EXPECT_DOUBLE_EQ(child->frame().size.height, c.expected.size.height);
    }
}

TEST(View, HitTestFindsTheFrontmostDeepestView)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 100, 100), 0, 0, false);
    auto back = FillView::make(fnd::makeRect(0, 0, 60, 60), appkit::Color::whiteColor());
    // Overlaps `back` from (40, 40) to (60, 60) and is added later, which puts it in front.
    auto front = FillView::make(fnd::makeRect(40, 40, 60, 60), appkit::Color::whiteColor(), true);
    auto inner = FillView::make(fnd::makeRect(0, 0, 10, 10), appkit::Color::whiteColor());
    window->contentView()->addSubview(back);
    window->contentView()->addSubview(front);
    front->addSubview(inner); // flipped parent: inner is at front's top left, base (40, 90)-(50, 100)
    EXPECT_EQ(window->contentView()->hitTest({ 50, 50 }), front.get());
    EXPECT_EQ(window->contentView()->hitTest({ 20, 20 }), back.get());
    EXPECT_EQ(window->contentView()->hitTest({ 45, 95 }), inner.get());
    // Tells the flip apart: if `front` were not flipped, `inner` would sit at (40, 40) to (50, 50)
    // and would win this point.
    EXPECT_EQ(window->contentView()->hitTest({ 45, 45 }), front.get());
    front->setHidden(true);
    // A hidden view is passed over with its subviews, so the point falls through to the view
    // behind.
    EXPECT_EQ(window->contentView()->hitTest({ 50, 50 }), back.get());
    EXPECT_EQ(window->contentView()->hitTest({ 500, 50 }), nullptr);
}

TEST(View, TreeEditsKeepLinksConsistent)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 100, 100), 0, 0, false);
    auto a = FillView::make(fnd::makeRect(0, 0, 10, 10), appkit::Color::whiteColor());
    auto b = FillView::make(fnd::makeRect(0, 0, 10, 10), appkit::Color::whiteColor());
    auto c = FillView::make(fnd::makeRect(0, 0, 10, 10), appkit::Color::whiteColor());
    a->setTag(7);
    window->contentView()->addSubview(a);
    // Below means earlier in the list of subviews, as that list runs from back to front. `b`
    // therefore becomes the first entry though it was added second.
    window->contentView()->addSubview(b, appkit::NSWindowBelow, a.get());
    EXPECT_EQ(window->contentView()->subviews().front().get(), b.get());
    EXPECT_EQ(window->contentView()->viewWithTag(7), a.get());
    EXPECT_EQ(a->window(), window.get());
    window->contentView()->replaceSubview(*a, c);
    // The replaced view lives on through the local reference, so its links to the window and the
    // parent have to be cleared, not left pointing at them.
    EXPECT_EQ(a->window(), nullptr);
    EXPECT_EQ(a->superview(), nullptr);
    EXPECT_EQ(c->window(), window.get());
    EXPECT_TRUE(c->isDescendantOf(*window->contentView()));
    c->addSubview(c); // a view never becomes its own subview
    EXPECT_TRUE(c->subviews().empty());
}

TEST(Window, TheApplicationListsTheLiveWindowsOfEveryThreadAndForgetsEndedOnes)
{
    appkit::Application& app = appkit::Application::sharedApplication();
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 20, 20), 0, 0, false);
    // The number is kept apart because the window is gone when it is looked up for the last time.
    const long number = window->windowNumber();
    window->makeKeyAndOrderFront();
    EXPECT_EQ(app.windowWithWindowNumber(number), window.get());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_TRUE(window->isMainWindow());
    // A window of another thread is listed while it lives; it ends with its thread's loop.
    long elsewhere = 0;
    bool listed = false;
    // The thread writes the two locals and is joined before they are read, so they need no lock.
    std::thread([&] {
        auto other = appkit::Window::create(fnd::makeRect(0, 0, 20, 20), 0, 0, false);
        elsewhere = other->windowNumber();
        const auto all = app.windows();
        // The lookup by number and the full list must both know the window, and the check runs
        // while the window is still alive.
        listed = app.windowWithWindowNumber(elsewhere) == other.get()
            && std::find(all.begin(), all.end(), other) != all.end();
    }).join();
    EXPECT_TRUE(listed);
    EXPECT_EQ(app.windowWithWindowNumber(elsewhere), nullptr);
    // Ended while key and main: neither any more, and out of the list.
    fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now()); // the queued pass lets go
    // Drops the last reference. The loop ran just before because a queued display pass also holds
    // the window; without that run it would live on and the checks below would fail.
    window = nullptr;
    EXPECT_EQ(app.windowWithWindowNumber(number), nullptr);
    EXPECT_EQ(app.keyWindow(), nullptr);
    EXPECT_EQ(app.mainWindow(), nullptr);
}

TEST_F(ConfiguredScreens, ResolutionFallsBackWhenThePhysicalWidthIsNotAboveZero)
{
    struct Case {
        fnd::Size millimetres;
        double scale;
        double dotsPerInch;
    };
    // The first row is 381 mm / 25.4 = 15 inches and 1440 / 15 = 96; at scale 2 there are twice
    // the pixels, so 192. The fallback is 72 whatever the scale, as the fourth row shows. A width
    // that is not a number or is infinite falls back too.
    const Case cases[] = {
        { { 381, 238 }, 1, 96 }, // 1440 points across 15 inches
        { { 381, 0 }, 2, 192 }, // only the width counts
        { { 0, 0 }, 1, 72 },
        { { 0, 238 }, 2, 72 },
        { { -381, 238 }, 1, 72 },
        { { NAN, NAN }, 1, 72 },
        { { INFINITY, 238 }, 1, 72 },
    };
    for (const Case& c : cases) {
        // The message spells out the size and scale, since the rows differ in nothing else.
        SCOPED_TRACE(::testing::Message()
            << c.millimetres.width << " x " << c.millimetres.height << " mm, scale " << c.scale);
        appkit::ScreenConfiguration config;
        config.physicalSizeMillimetres = c.millimetres;
        config.backingScaleFactor = c.scale;
        appkit::Screen::setScreens({ config });
        const auto screen = appkit::Screen::mainScreen();
        // A zero width must be reported as it is, with the fallback showing in the resolution
        // only. The test by `==` also leaves out the row whose width is not a number.
        if (c.millimetres.width == 0)
            EXPECT_EQ(screen->physicalSizeMillimetres().width, 0);
        EXPECT_DOUBLE_EQ(screen->dotsPerInch(), c.dotsPerInch);
        // The resolution can be read in two ways, and both must agree.
        EXPECT_DOUBLE_EQ(screen->deviceDescription()->objectForKey(fnd::Value("NSDeviceResolution")).doubleValue(),
            c.dotsPerInch);
        // A window on the screen sizes its store from the scale alone.
        auto window = appkit::Window::create(fnd::makeRect(0, 0, 50, 40), 0, 2, false);
        ASSERT_TRUE(window);
        // At scale 2 the store is 100 pixels wide even in the row that falls back to 72, so the
        // physical size has no part in it.
        EXPECT_EQ(window->backingStore().width(), size_t(50 * c.scale));
    }
}

// GoogleTest runs suites whose names end in "DeathTest" before the others, while few threads exist
// that could disturb a death test.
TEST(WindowDeathTest, MutationsOffTheOwnerThreadAbort)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the owner-thread check is compiled only into builds without NDEBUG";
#else
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 100, 100), 0, 2, false);
    ASSERT_TRUE(window);
    // Runs the change on a new thread and waits for it, so the abort happens inside the statement
    // under test.
    const auto elsewhere = [](auto mutation) { std::thread(mutation).join(); };
    // The statement runs in a child process, which is the one that aborts; the window here keeps
    // its frame. The text must match what the child writes to standard error, so that another kind
    // of crash does not pass.
    EXPECT_DEATH(elsewhere([&] { window->setFrame(fnd::makeRect(10, 10, 50, 50), false); }),
        "used off the thread that owns it");
    // A view in the window checks through its window.
    EXPECT_DEATH(elsewhere([&] { window->contentView()->setHidden(true); }), "used off the thread that owns it");
    // The owner mutates freely.
    window->setFrame(fnd::makeRect(10, 10, 50, 50), false);
    window->contentView()->setHidden(true);
    EXPECT_TRUE(window->contentView()->isHidden());
#endif
}
