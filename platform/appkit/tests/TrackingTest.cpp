// Tracking rectangles tell their owners of entered and exited; cursor
// rectangles set the current cursor, readable; the cursor stack; the
// workspace's opener hook and the production opener's refusals.

#include "appkit/Application.hpp"
#include "appkit/Cursor.hpp"
#include "appkit/Image.hpp"
#include "appkit/Window.hpp"
#include "appkit/Workspace.hpp"
#include "fnd/ClassInfo.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trackingtest {

// A plain object (not a responder) owning a tracking rectangle, as a controller would.
class LinkController : public fnd::Object {
    FND_CLASS(LinkController, fnd::Object)
    void mouseEntered(const fnd::Ref<appkit::Event>& event) { heard.push_back("entered " + std::to_string(event->trackingNumber())); }
    // Records the tracking number, which is the tag `addTrackingRect` returned, so a test can tell
    // which rectangle spoke.
    void mouseExited(const fnd::Ref<appkit::Event>& event) { heard.push_back("exited " + std::to_string(event->trackingNumber())); }
    std::vector<std::string> heard;
};

} // namespace trackingtest

namespace trackingsetup {
// Binds the selectors to the methods. `LinkController` is no responder and overrides nothing, so
// its tracking rectangle can reach it only by selector; without these lines it would hear nothing.
void setUpLinkController(fnd::ClassBuilder<trackingtest::LinkController>& c)
{
    c.method("mouseEntered:", &trackingtest::LinkController::mouseEntered);
    c.method("mouseExited:", &trackingtest::LinkController::mouseExited);
}
} // namespace

FND_DEFINE_CLASS_NAMED(trackingtest::LinkController, "LumTrackingTestLinkController", trackingsetup::setUpLinkController)

namespace trackingcases {

using trackingtest::LinkController;

// A responder owner; records the user data it gets.
class Owner : public appkit::Responder {
public:
    // The user data is read as a C string, so a rectangle owned by an `Owner` must be added with
    // one. A null pointer here would be undefined behaviour.
    void mouseEntered(appkit::Event& event) override { heard.push_back(std::string("in ") + static_cast<const char*>(event.userData())); }
    void mouseExited(appkit::Event& event) override { heard.push_back(std::string("out ") + static_cast<const char*>(event.userData())); }
    std::vector<std::string> heard;
};

// A link field: a pointing hand over its text part.
class LinkView : public appkit::View {
public:
    static fnd::Ref<LinkView> make(fnd::Rect frame)
    {
        // `adopt` takes over the reference that `new` starts with instead of adding one, so the
        // view ends with its last `Ref`.
        auto view = fnd::Ref<LinkView>::adopt(new LinkView());
        view->initWithFrame(frame);
        return view;
    }
    void resetCursorRects() override
    {
        ++resets;
        // Covers the left half of the 80-point-wide view. The right half stays without a cursor
        // rectangle, so tests can be inside the view but outside the rectangle.
        addCursorRect(fnd::makeRect(0, 0, 40, 20), *appkit::Cursor::pointingHandCursor());
    }
    int resets = 0;
};

// The link covers x 100 to 180 and y 50 to 70 of the window. `moveTo` takes window points, so
// (110, 60) is (10, 10) in the link.
struct TrackingScene {
    fnd::Ref<appkit::Window> window = appkit::Window::create(fnd::makeRect(0, 0, 200, 100), 0, 0, false);
    fnd::Ref<LinkView> link = LinkView::make(fnd::makeRect(100, 50, 80, 20));
    TrackingScene()
    {
        window->contentView()->addSubview(link);
        // Handles what is already queued, so that the moves of a test start from an empty queue.
        appkit::Application::sharedApplication().dispatchQueuedEvents();
    }
    void moveTo(fnd::Point point) { appkit::testing::EventScript(*window).move(point).play(); }
};

TEST(TrackingRects, OwnersHearEnteredAndExited)
{
    TrackingScene scene;
    Owner owner;
    // Static, because the rectangle keeps only the pointer. The cast drops the const for the
    // untyped parameter; `Owner` just reads the string.
    static const char kTitle[] = "title";
    // The last argument says whether the pointer is assumed to be inside already. With false, the
    // first thing this owner can hear is an entry.
    const long tag = scene.link->addTrackingRect(fnd::makeRect(0, 0, 80, 20), &owner, const_cast<char*>(kTitle), false);
    EXPECT_GT(tag, 0);
    auto controller = fnd::make<LinkController>();
    // The right half of the link, x 140 to 180 in the window, and assumed inside. Null user data
    // is fine here, as the controller goes by the tracking number.
    const long other = scene.link->addTrackingRect(fnd::makeRect(40, 0, 40, 20), controller.get(), nullptr, true);

    scene.moveTo({ 10, 10 });  // outside both: the assumed-inside one exits
    scene.moveTo({ 110, 60 }); // inside the first
    scene.moveTo({ 120, 60 }); // still inside: nothing
    scene.moveTo({ 150, 60 }); // inside both
    scene.moveTo({ 150, 90 }); // outside both
    EXPECT_EQ(owner.heard, (std::vector<std::string> { "in title", "out title" }));
    // The leading exit comes from the assumed-inside start: the first move at (10, 10) was
    // outside. `owner`, assumed outside, heard nothing of that same move.
    EXPECT_EQ(controller->heard,
        (std::vector<std::string> { "exited " + std::to_string(other), "entered " + std::to_string(other),
            "exited " + std::to_string(other) }));

    scene.link->removeTrackingRect(tag);
    scene.link->removeTrackingRect(other);
    // This point lies in the first rectangle and would have added an entry had the rectangle still
    // been there.
    scene.moveTo({ 110, 60 });
    EXPECT_EQ(owner.heard.size(), 2u);
    EXPECT_TRUE(scene.link->trackingRects().empty());
}

TEST(CursorRects, PointingHandInsideTheRectIsReadable)
{
    TrackingScene scene;
    scene.moveTo({ 110, 60 });
    // One pass is enough: the rectangles are kept after it, and further moves do not ask the view
    // again.
    EXPECT_EQ(scene.link->resets, 1);
    ASSERT_EQ(scene.link->cursorRects().size(), 1u);
    // Compares object identity, so the rectangle must hold the shared cursor itself and not a copy
    // of it.
    EXPECT_EQ(scene.link->cursorRects()[0].cursor.get(), appkit::Cursor::pointingHandCursor().get());
    EXPECT_EQ(appkit::Cursor::currentCursor().get(), appkit::Cursor::pointingHandCursor().get());

    scene.moveTo({ 150, 60 }); // in the view, past its cursor rectangle
    EXPECT_EQ(appkit::Cursor::currentCursor().get(), appkit::Cursor::arrowCursor().get());

    // Marks the rectangles as out of date. `resetCursorRects` then runs a second time, and the old
    // rectangle has to be dropped first or the view would hold two.
    scene.window->invalidateCursorRectsForView(*scene.link);
    scene.moveTo({ 105, 55 });
    EXPECT_EQ(scene.link->resets, 2);
    EXPECT_EQ(scene.link->cursorRects().size(), 1u); // renewed, not doubled
    EXPECT_EQ(appkit::Cursor::currentCursor()->name(), "pointingHand");
    scene.link->setHidden(true);
    // The point is still within the rectangle, so only the hiding can explain the arrow. The
    // position differs by one point from the last, making it a real move.
    scene.moveTo({ 106, 55 });
    EXPECT_EQ(appkit::Cursor::currentCursor()->name(), "arrow");
}

TEST(Cursor, PushAndPop)
{
    // The current cursor outlasts each test, so a known one is set before the first push. It is
    // also what the last pop must bring back.
    appkit::Cursor::arrowCursor()->set();
    appkit::Cursor::IBeamCursor()->push();
    appkit::Cursor::crosshairCursor()->push();
    EXPECT_EQ(appkit::Cursor::currentCursor()->name(), "crosshair");
    appkit::Cursor::pop();
    EXPECT_EQ(appkit::Cursor::currentCursor()->name(), "IBeam");
    appkit::Cursor::pop();
    appkit::Cursor::pop(); // nothing left to pop
    EXPECT_EQ(appkit::Cursor::currentCursor()->name(), "arrow");
}

TEST(Workspace, OpenURLGoesToTheOpenerHook)
{
    auto& workspace = appkit::Workspace::sharedWorkspace();
    std::vector<std::string> opened;
    // The hook takes the place of the real opener, so nothing is launched. It refers to the local
    // `opened`, which is why the previous opener must be put back before the test ends.
    auto previous = workspace.setOpener([&](const fnd::URL& url) {
        opened.push_back(url.absoluteString().str());
        return true;
    });
    EXPECT_TRUE(workspace.openURL(*fnd::URL::URLWithString(fnd::String("https://example.org/upgrade"))));
    // Plain http reaches the hook too: the choice of schemes belongs to the production opener, not
    // to `openURL`.
    EXPECT_TRUE(workspace.openURL(*fnd::URL::URLWithString(fnd::String("http://example.org/"))));
    workspace.setOpener(previous);
    EXPECT_EQ(opened, (std::vector<std::string> { "https://example.org/upgrade", "http://example.org/" }));
    EXPECT_FALSE(workspace.iconForFile(fnd::String("/tmp")));
}

TEST(Workspace, ProductionOpenerRefusesAllButHttps)
{
    EXPECT_TRUE(appkit::Workspace::isOpenableURL(*fnd::URL::URLWithString(fnd::String("https://example.org/a?b=c"))));
    // The scheme is compared without regard to case.
    EXPECT_TRUE(appkit::Workspace::isOpenableURL(*fnd::URL::URLWithString(fnd::String("HTTPS://example.org/"))));
    for (const char* refused : { "http://example.org/", "file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/",
             "https:///no-host", "x-custom://token=secret" }) {
        SCOPED_TRACE(refused);
        auto url = fnd::URL::URLWithString(fnd::String(refused));
        if (!url)
            continue; // not even a URL
        // A new capture for each URL, so the count of one refusal stands for this URL alone and
        // not for the sum so far.
        lumtest::LogCapture log;
        EXPECT_FALSE(appkit::Workspace::openWithDesktop(*url));
        ASSERT_EQ(log.count("NSWorkspace: refused to open"), 1u);
        // The last address contains "secret", which is what gives this check its force: a log line
        // quoting the URL would be counted.
        EXPECT_EQ(log.count("secret"), 0u); // the URL itself is never logged
    }
}

} // namespace
