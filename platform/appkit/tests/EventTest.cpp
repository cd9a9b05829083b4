// Events: routing of scripted gestures, key interpretation, modal sessions,
// the event queue, termination.

#include "appkit/Application.hpp"
#include "appkit/Window.hpp"
#include "fnd/Log.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/RunLoop.hpp"
#include "platform/appkit/testing/EventScript.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A view that accepts first responder and records what reaches it.
class RecordingView : public appkit::View {
public:
    static fnd::Ref<RecordingView> make(fnd::Rect frame)
    {
        // adopt takes over the reference that new created, so the returned Ref is the only owner
        // at first.
        auto view = fnd::Ref<RecordingView>::adopt(new RecordingView());
        view->initWithFrame(frame);
        return view;
    }
    // Lets a click make this view the window's first responder, which the typing test needs before
    // its keys can arrive.
    bool acceptsFirstResponder() override { return true; }
    void mouseDown(appkit::Event& e) override { record("down", e); }
    void mouseDragged(appkit::Event& e) override { record("drag", e); }
    void mouseUp(appkit::Event& e) override { record("up", e); }
    // Notes the raw key code and mask first, then hands the event on for interpretation, which
    // comes back through insertText for text or doCommandBySelector for a command.
    void keyDown(appkit::Event& e) override
    {
        keyCodes.push_back(e.keyCode());
        modifiers.push_back(e.modifierFlags());
        // The event arrives as a plain reference, so it is retained to give the array a counted
        // reference of its own.
        const fnd::Ref<appkit::Event> events[] = { fnd::Ref<appkit::Event>::retain(&e) };
        interpretKeyEvents(events);
    }
    void insertText(const fnd::String& text) override { typed += text.str(); }
    void doCommandBySelector(fnd::Selector selector) override { commands.push_back(std::string(selector.name())); }

    void record(const char* what, appkit::Event& e)
    {
        // An entry is the kind and the click count, so the second press of a double click reads
        // "down 2".
        log.push_back(std::string(what) + " " + std::to_string(e.clickCount()));
        // A null view means window coordinates. The point becomes local to this view and may lie
        // outside its bounds during a drag.
        points.push_back(convertPointFromView(e.locationInWindow(), nullptr));
    }
    std::vector<std::string> log;
    std::vector<fnd::Point> points;
    std::vector<uint16_t> keyCodes;
    std::vector<uint32_t> modifiers;
    std::vector<std::string> commands;
    std::string typed;
};

struct Scene {
    // The default initialisers run before the constructor's body, so the window and both views
    // exist when they are joined. The views split the 200-point width at x 100.
    fnd::Ref<appkit::Window> window = appkit::Window::create(fnd::makeRect(0, 0, 200, 100), 0, 0, false);
    fnd::Ref<RecordingView> left = RecordingView::make(fnd::makeRect(0, 0, 100, 100));
    fnd::Ref<RecordingView> right = RecordingView::make(fnd::makeRect(100, 0, 100, 100));
    Scene()
    {
        window->contentView()->addSubview(left);
        window->contentView()->addSubview(right);
    }
};

} // namespace

TEST(Event, ClicksDoubleClicksAndDragsReachThePressedView)
{
    Scene scene;
    appkit::testing::EventScript(*scene.window)
        .click({ 20, 20 })
        .doubleClick({ 30, 30 })
        .drag({ 50, 50 }, { 150, 60 }, 2)
        .play();
    // The single click gives the first two entries, the double click the next four with counts 1,
    // 1, 2, 2, and the drag in two steps gives a press, two moves and a release.
    const std::vector<std::string> expected = { "down 1", "up 1", "down 1", "up 1", "down 2", "up 2", "down 1",
        "drag 1", "drag 1", "up 1" };
    EXPECT_EQ(scene.left->log, expected);
    EXPECT_TRUE(scene.right->log.empty()); // the drag left the view and stayed with it
    // The release is at window x 150, which is 50 points beyond the left view's right edge.
    EXPECT_DOUBLE_EQ(scene.left->points.back().x, 150);
    EXPECT_EQ(scene.window->firstResponder(), scene.left.get());
    // The release ends the tracking, so no view holds on to later mouse events.
    EXPECT_EQ(scene.window->mouseTrackingView(), nullptr);
}

TEST(Event, TypingReachesTheFirstResponderWithKeyCodesAndMasks)
{
    Scene scene;
    // The click comes first because it makes the right view the first responder. That lasts across
    // the separate scripts below, as they share the window.
    appkit::testing::EventScript(*scene.window).click({ 150, 50 }).type("Hi!").play();
    appkit::testing::EventScript(*scene.window).key(appkit::kKeyCodeEscape, "\x1b").key(appkit::kKeyCodeDelete, "\x7f").play();
    // With the Command key, "a" becomes the command selectAll: and must not appear in the typed
    // text.
    appkit::testing::EventScript(*scene.window).key(0, "a", appkit::NSCommandKeyMask).type("héllo").play();
    EXPECT_EQ(scene.right->typed, "Hi!héllo");
    // Stops the test before the indexing below could run past the end.
    ASSERT_GE(scene.right->keyCodes.size(), 6u);
    EXPECT_EQ(scene.right->keyCodes[0], 4); // h
    // The script types a capital H as the h key with Shift.
    EXPECT_EQ(scene.right->modifiers[0], appkit::NSShiftKeyMask);
    EXPECT_EQ(scene.right->keyCodes[2], 18); // 1 (shifted: !)
    EXPECT_EQ(scene.right->keyCodes[3], 53);
    // One command each for Escape, Delete and Command-A, in the order sent; plain typing adds
    // none.
    const std::vector<std::string> commands = { "cancelOperation:", "deleteBackward:", "selectAll:" };
    EXPECT_EQ(scene.right->commands, commands);
    EXPECT_TRUE(scene.left->typed.empty());
}

TEST(Event, ModalSessionSettledByThePresenterReturnsItsCode)
{
    Scene scene;
    auto panel = appkit::Window::create(fnd::makeRect(0, 0, 50, 50), 1, 2, false);
    auto button = RecordingView::make(fnd::makeRect(0, 0, 50, 50));
    panel->contentView()->addSubview(button);
    appkit::Application& app = appkit::Application::sharedApplication();
    // The presenter runs while runModalForWindow is in progress. It only prepares the work: events
    // for both windows and the call that ends the session.
    app.setModalPresenter([&](appkit::Window& window) {
        EXPECT_EQ(&window, panel.get());
        // Clicks on the other window are dropped; the panel's own arrive, then the session ends.
        appkit::testing::EventScript(*scene.window).click({ 20, 20 });
        // There is no play() here, so the events stay queued and the modal session has to deliver
        // them itself.
        appkit::testing::EventScript(window).click({ 10, 10 });
        // Limited to the modal panel mode, so the stop can run only once the run loop is in that
        // mode.
        fnd::RunLoop::main().perform([&] { app.stopModalWithCode(1000); },
            { fnd::RunLoopMode::modalPanelMode() });
    });
    EXPECT_EQ(app.runModalForWindow(*panel), 1000);
    // The application object is shared between tests and the presenter captures locals by
    // reference, so it must be removed before this test returns.
    app.setModalPresenter(nullptr);
    EXPECT_TRUE(scene.left->log.empty());
    // The press and the release of the one click on the panel.
    EXPECT_EQ(button->log.size(), 2u);
    EXPECT_EQ(app.modalWindow(), nullptr);
}

namespace {

class ModalFriendlyWindow : public appkit::Window {
public:
    // The one difference from a plain window: it opts out of the blocking that a modal session
    // applies to other windows.
    bool worksWhenModal() const override { return true; }
};

} // namespace

TEST(Event, WindowsThatWorkWhenModalStillGetEvents)
{
    // Made by hand, since the subclass has no create function of its own; the init call below must
    // succeed before the window is used.
    auto helper = fnd::Ref<ModalFriendlyWindow>::adopt(new ModalFriendlyWindow());
    ASSERT_TRUE(helper->initWithContentRect(fnd::makeRect(0, 0, 50, 50), 0, 0, false, nullptr));
    auto view = RecordingView::make(fnd::makeRect(0, 0, 50, 50));
    helper->contentView()->addSubview(view);
    auto panel = appkit::Window::create(fnd::makeRect(0, 0, 50, 50), 1, 2, false);
    appkit::Application& app = appkit::Application::sharedApplication();
    // Here the script is played at once, inside the presenter, so the click is routed while the
    // panel is modal. Only then is the session aborted, which gives the abort code as the result.
    app.setModalPresenter([&](appkit::Window&) {
        appkit::testing::EventScript(*helper).click({ 10, 10 }).play();
        app.abortModal();
    });
    EXPECT_EQ(app.runModalForWindow(*panel), appkit::NSModalResponseAbort);
    app.setModalPresenter(nullptr);
    EXPECT_EQ(view->log.size(), 2u);
}

TEST(Event, QueueAnswersMatchingEventsAndTimesOut)
{
    Scene scene;
    appkit::Application& app = appkit::Application::sharedApplication();
    // The queue belongs to the shared application. Emptying it first keeps events left by another
    // test out of the counts below.
    app.dispatchQueuedEvents();
    // Without play() the events stay queued: two for the key and two for the click, four in all.
    appkit::testing::EventScript(*scene.window).key(0, "a").click({ 10, 10 });
    const uint64_t mouse = appkit::NSEventMaskFromType(appkit::NSLeftMouseDown) | appkit::NSEventMaskFromType(appkit::NSLeftMouseUp);
    // The last argument, false, leaves the event in the queue. The mask passes over the key events
    // in front, and a deadline of now means no waiting.
    auto peeked = app.nextEventMatchingMask(mouse, fnd::Date::now(), fnd::RunLoopMode::eventTrackingMode(), false);
    ASSERT_TRUE(peeked);
    EXPECT_EQ(peeked->type(), appkit::NSLeftMouseDown);
    EXPECT_EQ(app.queuedEventCount(), 4u);
    auto taken = app.nextEventMatchingMask(mouse, fnd::Date::now(), fnd::RunLoopMode::eventTrackingMode(), true);
    // Taking returns the very object that was peeked at, and the count drops from 4 to 3.
    EXPECT_EQ(taken.get(), peeked.get());
    EXPECT_EQ(app.queuedEventCount(), 3u);
    app.dispatchQueuedEvents();
    // The queue is empty now, so the call waits out its 0.01 seconds and answers null.
    auto none = app.nextEventMatchingMask(mouse, fnd::Date(fnd::Date::now().timeIntervalSinceReferenceDate() + 0.01),
        fnd::RunLoopMode::eventTrackingMode(), true);
    EXPECT_FALSE(none);
}

TEST(Event, TerminatePostsWillTerminate)
{
    int posted = 0, handled = 0;
    auto& center = fnd::NotificationCenter::defaultCenter();
    // Only the address matters: it identifies the observer when it is removed below.
    int owner = 0;
    auto token = center.addObserver(&owner, fnd::String(appkit::NSApplicationWillTerminateNotification), nullptr,
        [&](const fnd::Notification&) { ++posted; });
    appkit::Application& app = appkit::Application::sharedApplication();
    // Adds the number of notifications seen so far, so handled ends as 1 only if the notification
    // went out before the handler ran. In the other order it would stay 0.
    app.setTerminationHandler([&] { handled += posted; });
    app.terminate();
    app.setTerminationHandler(nullptr);
    // The observer's lambda refers to locals of this test, so it must not outlive them in the
    // shared centre.
    center.removeObserver(&owner);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(handled, 1);
}

TEST(Event, MouseEventKinds)
{
    auto press = appkit::Event::mouseEventWithType(appkit::NSRightMouseDragged, { 1, 2 }, appkit::NSShiftKeyMask, 3, 0,
        nullptr, 0, 0, 0);
    EXPECT_TRUE(appkit::isMouseEvent(*press));
    // A move with no button pressed does not count as a mouse event here, while the right-button
    // drag above does.
    auto moved = appkit::Event::mouseEventWithType(appkit::NSMouseMoved, { 1, 2 }, 0, 3, 0, nullptr, 0, 0, 0);
    EXPECT_FALSE(appkit::isMouseEvent(*moved));
    // Window number 0 belongs to no window, so the lookup gives null.
    EXPECT_EQ(moved->window(), nullptr);
}

TEST(Event, ATrackingLoopWithoutMouseUpEndsAtTheLimitWithOneLogLine)
{
    Scene scene;
    appkit::Application& app = appkit::Application::sharedApplication();
    // The limit is a setting of the shared application, kept here so that later tests get it back.
    const double saved = app.trackingLimit();
    app.setTrackingLimit(0.05);
    std::vector<std::string> lines;
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    // A drag event waiting in the queue comes first; then nothing, so the limit ends the loop.
    auto drag = appkit::Event::mouseEventWithType(appkit::NSLeftMouseDragged, { 30, 40 }, 0, 1.0,
        scene.window->windowNumber(), nullptr, 0, 1, 1);
    app.postEvent(drag, false);
    std::vector<int> types;
    fnd::Point last { 30, 40 };
    // The first pass returns the queued drag. The second finds nothing, waits out the 0.05 seconds
    // and receives a mouse-up made for it, which ends the loop.
    for (;;) {
        auto event = app.nextTrackingEvent(*scene.window, last);
        ASSERT_TRUE(event);
        types.push_back(event->type());
        // Passed to the next call as the last known position, so the mouse-up that ends the loop
        // lands where the drag was, at (30, 40).
        last = event->locationInWindow();
        if (event->type() == appkit::NSLeftMouseUp)
            break;
    }
    // The sink captures a local vector by reference, so the previous one goes back before that
    // vector is gone.
    fnd::setLogSinkForTesting(previous);
    app.setTrackingLimit(saved);
    EXPECT_EQ(types, (std::vector<int> { appkit::NSLeftMouseDragged, appkit::NSLeftMouseUp }));
    EXPECT_EQ(last.x, 30);
    EXPECT_EQ(last.y, 40);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("tracking"), std::string::npos);
}
