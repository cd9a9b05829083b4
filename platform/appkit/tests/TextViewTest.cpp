// Text views: typing over a selection, click counts and drags, commands by
// selector and by invocation, copy and paste, the caret in the next capture,
// field-editor endings, and a render thread fed commands from another.

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/LayoutManager.hpp"
#include "appkit/Pasteboard.hpp"
#include "appkit/TextStorage.hpp"
#include "appkit/TextView.hpp"
#include "appkit/Window.hpp"
#include "fnd/Invocation.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Thread.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace {


// A borderless 300 x 100 window whose content is one text view (flipped, y down).
struct Editor {
    // At 300 x 100 with a zero style mask, the window and the view cover the same area. A window x
    // is therefore also a view x, and only y has to be turned over, which `at` does.
    fnd::Ref<appkit::Window> window = appkit::Window::create(fnd::makeRect(0, 0, 300, 100), 0, 0, false);
    fnd::Ref<appkit::TextView> view = appkit::TextView::create(fnd::makeRect(0, 0, 300, 100));
    explicit Editor(const char* text)
    {
        window->contentView()->addSubview(view);
        // The tests rely on where this leaves the caret: after the last character. In "abc" the
        // first `moveLeft:` lands at 2, which holds only if the caret began at 3.
        view->setString(fnd::String(text));
    }
    // The window point (y up) of a text position: `x` from the left, `line` lines down.
    fnd::Point at(double x, int line = 0) const
    {
        // The line height comes from the font the view types with, so the points stay on their
        // lines if the default font changes. The font entry must be present in the typing
        // attributes, since the result is dereferenced unchecked.
        const double lineHeight = appkit::LayoutManager::defaultLineHeightForFont(
            *view->typingAttributes()->objectForKey(fnd::Value(appkit::NSFontAttributeName)).as<appkit::Font>());
        return { x, 100 - (line + 0.5) * lineHeight };
    }
    std::string text() const { return view->string().str(); }
};

// Counts the text changes and keeps the movement code of each end of editing, in order. The view
// is handed a plain pointer to it, so it must exist for as long as the view may call its delegate.
struct Recorder : appkit::TextViewDelegate {
    int changes = 0;
    std::vector<int64_t> movements;
    void textDidChange(appkit::TextView&) override { ++changes; }
    void textDidEndEditing(appkit::TextView&, const fnd::Dictionary& info) override
    {
        movements.push_back(info.objectForKey(fnd::Value(appkit::NSTextMovementKey)).intValue());
    }
};

} // namespace

TEST(TextView, SelectAllThenTypingReplaces)
{
    Editor editor("hello world");
    Recorder recorder;
    editor.view->setDelegate(&recorder);
    // The click comes first because it makes the view first responder; without it the keys would
    // have no text view to go to. Command-A then selects the 11 characters, and the "Y" replaces
    // them.
    appkit::testing::EventScript(*editor.window).click(editor.at(5)).key(0, "a", appkit::NSCommandKeyMask).type("Yes").play();
    EXPECT_EQ(editor.text(), "Yes");
    EXPECT_EQ(editor.view->selectedRange(), fnd::makeRange(3, 0));
    // One change for each typed character. Replacing the selection and inserting "Y" count as a
    // single change, and neither the click nor Command-A counts.
    EXPECT_EQ(recorder.changes, 3);
    // Delete removes a whole composed character.
    editor.view->setString(fnd::String::fromUTF16(u"cafe\u0301"));
    // The text holds five UTF-16 units, the last two being "e" and its combining acute. One delete
    // must take both; removing a single unit would leave "cafe".
    editor.view->doCommandBySelector(fnd::Selector("deleteBackward:"));
    EXPECT_EQ(editor.text(), "caf");
}

TEST(TextView, ClickCountsSelectCaretWordAndParagraphAndDragsExtend)
{
    Editor editor("alpha beta gamma\nsecond line here");
    auto& view = *editor.view;
    // One point from the left edge is still in the first half of the "a", so the caret goes before
    // it, at 0, and not after it.
    appkit::testing::EventScript(*editor.window).click(editor.at(1)).play();
    EXPECT_EQ(view.selectedRange(), fnd::makeRange(0, 0));
    EXPECT_EQ(editor.window->firstResponder(), &view);
    // In the default font x = 45 falls inside "beta", which starts after the six characters of
    // "alpha ". A much wider or narrower font would put another word under this point.
    appkit::testing::EventScript(*editor.window).doubleClick(editor.at(45)).play();
    EXPECT_EQ(view.selectedRange(), fnd::makeRange(6, 4)); // "beta"
    // The arguments after the point are the modifier flags, none here, and the click count. Three
    // clicks select 16 characters and the line break, 17 in all.
    appkit::testing::EventScript(*editor.window).click(editor.at(45), 0, 3).play();
    EXPECT_EQ(view.selectedRange(), fnd::makeRange(0, 17)); // the first paragraph with its break
    // A drag from inside "alpha" to the second line extends from the press.
    appkit::testing::EventScript(*editor.window).drag(editor.at(1), editor.at(290, 1)).play();
    EXPECT_EQ(view.selectedRange(), fnd::makeRange(0, 33)); // to the end of the text
    // Shift-click extends the current anchor.
    appkit::testing::EventScript(*editor.window).click(editor.at(1)).click(editor.at(290), appkit::NSShiftKeyMask).play();
    // The length is 16 and not the 17 of the triple click: a click past the end of a line puts the
    // position before its break, so extending there leaves the break out.
    EXPECT_EQ(view.selectedRange(), fnd::makeRange(0, 16));
}

TEST(TextView, CommandsBySelectorAndInvocation)
{
    Editor editor("abc");
    auto& view = *editor.view;
    // The rows form a chain, each starting from the selection the row before it left, so their
    // order matters. After two extending moves the selection is (0, 2); `moveRight:` then
    // collapses it to its right end at 2 instead of stepping on to 3.
    const std::pair<const char*, fnd::Range> moves[] = {
        { "moveLeft:", fnd::makeRange(2, 0) },
        { "moveLeftAndModifySelection:", fnd::makeRange(1, 1) },
        { "moveLeftAndModifySelection:", fnd::makeRange(0, 2) },
        { "moveRight:", fnd::makeRange(2, 0) },
        { "moveToBeginningOfLine:", fnd::makeRange(0, 0) },
        { "moveToEndOfLine:", fnd::makeRange(3, 0) },
        { "selectAll:", fnd::makeRange(0, 3) },
    };
    for (const auto& [command, expected] : moves) {
        // Names the command in a failure message, since the rows share one expectation and two of
        // them even share a command.
        SCOPED_TRACE(command);
        view.doCommandBySelector(fnd::Selector(command));
        EXPECT_EQ(view.selectedRange(), expected);
    }
    // `selectAll:` was the last row, so "abc" is still selected and the inserted text replaces it.
    // The argument and the target must both be set before `invoke`, which has no other source for
    // them.
    auto typing = fnd::Invocation::invocationWithSelector(fnd::Selector("insertText:"));
    typing->setArgument(fnd::Value(fnd::String("héllo")), 0);
    typing->setTarget(editor.view);
    ASSERT_TRUE(typing->invoke());
    auto newline = fnd::Invocation::invocationWithSelector(fnd::Selector("insertNewline:"));
    // Here the target is given at the call and no argument is set: the command runs without a
    // sender.
    ASSERT_TRUE(newline->invokeWithTarget(view));
    EXPECT_EQ(editor.text(), "héllo\n");
    // `tryToPerform` reports whether the view has a method for the selector. The delete it
    // performs takes away the line break inserted above.
    EXPECT_TRUE(view.tryToPerform(fnd::Selector("deleteBackward:"), fnd::Value()));
    EXPECT_EQ(editor.text(), "héllo");
    // Not editable: typing and deleting change nothing, moving still works.
    view.setEditable(false);
    view.insertText(fnd::String("x"));
    view.doCommandBySelector(fnd::Selector("deleteBackward:"));
    view.doCommandBySelector(fnd::Selector("moveLeft:"));
    EXPECT_EQ(editor.text(), "héllo");
    // The caret stood at 5, after "héllo", and moves to 4. This shows that the accented letter
    // counts as one position and that the refused typing and delete did not shift the caret.
    EXPECT_EQ(view.selectedRange(), fnd::makeRange(4, 0));
}

TEST(TextView, CopyCutAndPasteGoThroughTheGeneralPasteboard)
{
    Editor editor("hello world");
    auto& view = *editor.view;
    auto board = appkit::Pasteboard::generalPasteboard();
    // The general pasteboard is shared, so its count depends on what ran earlier. The test
    // compares with this starting value and not with a fixed number.
    const long before = board->changeCount();
    view.setSelectedRange(fnd::makeRange(6, 5));
    view.doCommandBySelector(fnd::Selector("copy:"));
    EXPECT_EQ(board->changeCount(), before + 1);
    EXPECT_EQ(board->stringForType(fnd::String(appkit::NSStringPboardType)).value_or(fnd::String()), fnd::String("world"));
    view.setSelectedRange(fnd::makeRange(0, 0));
    // The caret was put at 0 first, with nothing selected, so the paste inserts "world" in front
    // and overwrites nothing.
    view.doCommandBySelector(fnd::Selector("paste:"));
    EXPECT_EQ(editor.text(), "worldhello world");
    view.setSelectedRange(fnd::makeRange(0, 5));
    // Cutting the pasted "world" restores the first text and also writes the board again, so the
    // next paste at 11, the end of the text, has the same word to insert.
    view.doCommandBySelector(fnd::Selector("cut:"));
    EXPECT_EQ(editor.text(), "hello world");
    view.setSelectedRange(fnd::makeRange(11, 0));
    view.doCommandBySelector(fnd::Selector("paste:"));
    EXPECT_EQ(editor.text(), "hello worldworld");
    // A board declared by another clears the string; pasting then changes nothing.
    board->declareTypes({ fnd::String("other") }, nullptr);
    // The board now offers only the type "other", so there is no string to paste and the text must
    // stay as it is.
    view.doCommandBySelector(fnd::Selector("paste:"));
    EXPECT_EQ(editor.text(), "hello worldworld");
}

// A secure text view (a password cell's field editor) never writes its text
// to a pasteboard: copy and cut do nothing, paste still works.
TEST(TextView, SecureTextNeverReachesThePasteboard)
{
    Editor editor("s3cret");
    auto& view = *editor.view;
    view.setSecure(true);
    auto board = appkit::Pasteboard::generalPasteboard();
    // The type is declared before its string is set, so that the board has a place for it. Both
    // writes come before the count is read below, which leaves `copy:` and `cut:` as the only
    // steps that could raise it.
    board->declareTypes({ fnd::String(appkit::NSStringPboardType) }, nullptr);
    board->setString(fnd::String("pasted"), fnd::String(appkit::NSStringPboardType));
    const long before = board->changeCount();
    for (const char* command : { "copy:", "cut:" }) {
        SCOPED_TRACE(command);
        // The whole text is selected again for each command, so both have something to take. With
        // an empty selection they would change nothing anyway and the checks would prove little.
        view.setSelectedRange(fnd::makeRange(0, 6));
        view.doCommandBySelector(fnd::Selector(command));
        EXPECT_EQ(board->changeCount(), before);
        // The old string must survive too: a refused copy may neither replace nor clear what the
        // board held.
        EXPECT_EQ(board->stringForType(fnd::String(appkit::NSStringPboardType)).value_or(fnd::String()), "pasted");
        EXPECT_EQ(editor.text(), "s3cret");
    }
    view.setSelectedRange(fnd::makeRange(6, 0));
    view.doCommandBySelector(fnd::Selector("paste:"));
    EXPECT_EQ(editor.text(), "s3cretpasted");
}

TEST(TextView, TheRedCaretIsInTheNextCapture)
{
    Editor editor("caret");
    auto& view = *editor.view;
    view.setInsertionPointColor(appkit::Color::redColor());
    view.setSelectedRange(fnd::makeRange(2, 0));
    // Draws the view into a new rep on each call and returns the x of each red pixel, one entry a
    // pixel. A column therefore appears once for each red row, and the size of the result is the
    // red area. The thresholds leave room for blended edges.
    auto redPixels = [&] {
        auto rep = view.bitmapImageRepForCachingDisplayInRect(view.bounds());
        view.cacheDisplayInRect(view.bounds(), *rep);
        std::vector<long> columns;
        for (long y = 0; y < rep->pixelsHigh(); ++y)
            for (long x = 0; x < rep->pixelsWide(); ++x) {
                double r = 0, g = 0, b = 0, a = 0;
                rep->colorAtX(x, y)->getRed(&r, &g, &b, &a);
                if (r > 0.8 && g < 0.3 && b < 0.3)
                    columns.push_back(x);
            }
        return columns;
    };
    EXPECT_TRUE(redPixels().empty()) << "no caret before the view shows it";
    // Selecting an empty range only places the caret; this call makes it show. The capture before
    // it proves that the red found afterwards comes from the caret and not from the text.
    view.updateInsertionPointStateAndRestartTimer(false);
    const auto columns = redPixels();
    // Asserted, not just expected, since the loop below would pass without checking anything if
    // the list were empty.
    ASSERT_GE(columns.size(), 10u);
    const fnd::Rect caret = view.insertionPointRect();
    for (long x : columns)
        EXPECT_NEAR(double(x), caret.origin.x, 1.0);
    // The caret stands after two letters, so it must lie clear of the left edge. A caret drawn at
    // position 0 would fail here even if it agreed with its own rectangle.
    EXPECT_GT(caret.origin.x, 5);
    // A selection hides the caret and shows its background.
    view.setSelectedRange(fnd::makeRange(0, 5));
    EXPECT_TRUE(redPixels().empty());
}

TEST(TextView, AFieldEditorEndsOnTabWithItsMovement)
{
    Editor editor("name");
    Recorder recorder;
    editor.view->setDelegate(&recorder);
    editor.view->setFieldEditor(true);
    // The click gives the view the focus, then tab, return and escape arrive in that order. Each
    // must end editing without adding a character, and the next key must still reach the view
    // after the ending before it.
    appkit::testing::EventScript(*editor.window).click(editor.at(2)).key(48, "\t").key(36, "\r").key(53, "\x1b").play();
    EXPECT_EQ(editor.text(), "name");
    // The codes follow the order of the keys: 0x11 for tab, 0x10 for return, 0x17 for escape.
    EXPECT_EQ(recorder.movements, (std::vector<int64_t> { 0x11, 0x10, 0x17 }));
    editor.view->setFieldEditor(false);
    // As an ordinary text view again, the same command inserts a tab character instead of ending
    // the edit.
    editor.view->insertTab();
    EXPECT_NE(editor.text().find('\t'), std::string::npos);
}

TEST(TextView, AWindowKeepsOneFieldEditor)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 100, 50), 0, 0, false);
    // With false the window only reports an editor it already has, and a new window has none.
    // Asking with true creates it, so this check has to come first.
    EXPECT_EQ(window->fieldEditor(false, nullptr), nullptr);
    appkit::TextView* editor = window->fieldEditor(true, nullptr);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isFieldEditor());
    // Asking on behalf of another object returns the same view: the editor belongs to the window,
    // not to the object being edited.
    EXPECT_EQ(window->fieldEditor(true, window.get()), editor);
}

TEST(TextView, SizeToFitFollowsTheText)
{
    Editor editor("one\ntwo\nthree");
    auto& view = *editor.view;
    // The height inset of 6 applies above and below the text, which is where the 12 added to the
    // used height below comes from.
    view.setTextContainerInset({ 4, 6 });
    // The minimum of 10 is less than the inset alone adds, so it does not decide the first result.
    view.setMinSize({ 0, 10 });
    view.sizeToFit();
    const double used = view.layoutManager().usedRectForTextContainer(view.textContainer()).size.height;
    EXPECT_DOUBLE_EQ(view.frame().size.height, used + 12);
    // Three lines with their inset need more than 20 points, so the maximum height now decides.
    // The huge width leaves that direction unlimited.
    view.setMaxSize({ 1e7, 20 });
    view.sizeToFit();
    EXPECT_DOUBLE_EQ(view.frame().size.height, 20);
}

TEST(TextView, ARenderThreadOwnsTheViewAndTakesCommandsFromAnother)
{
    // Hands the view from the render thread to this one. The lambda captures these locals by
    // reference, so the test must not return while the thread still runs.
    std::atomic<appkit::TextView*> ready { nullptr };
    std::string result;
    size_t captured = 0;
    auto thread = fnd::Thread::detach([&] {
        // A timer that will not fire during the test, set for 1e9 seconds. It gives the loop
        // something to wait for, so that the loop stays up while no command is queued.
        auto keeper = fnd::Timer::scheduledTimerWithTimeInterval(1e9, false, [](fnd::Timer&) { });
        auto view = appkit::TextView::create(fnd::makeRect(0, 0, 200, 60));
        // Stored only once the view is complete, since the waiting test thread uses the pointer as
        // soon as it is no longer null. The thread's own reference keeps the view alive until its
        // loop has stopped.
        ready = view.get();
        fnd::RunLoop::current().run(); // until the stop below
        keeper->invalidate();
    }, "render");
    ASSERT_TRUE(thread);
    ASSERT_TRUE(lumtest::eventually([&] { return ready.load() != nullptr; }));
    appkit::TextView* view = ready.load();
    for (const char* word : { "render ", "thread ", "text" }) {
        auto invocation = fnd::Invocation::invocationWithSelector(fnd::Selector("insertText:"));
        invocation->setArgument(fnd::Value(fnd::String(word)), 0);
        // Passing false queues the call and returns at once. The block therefore holds the
        // invocation and the pointer by value, as the loop variable may be gone when it runs. The
        // view itself is touched on its own thread only.
        ASSERT_TRUE(fnd::performOnThread(*thread, [invocation, view] { invocation->invokeWithTarget(*view); }, false));
    }
    // Passing true waits until the block has run. The three inserts were queued earlier and run
    // first, and `result` and `captured` can be read afterwards without a lock.
    ASSERT_TRUE(fnd::performOnThread(*thread, [&, view] {
        view->doCommandBySelector(fnd::Selector("selectAll:"));
        auto rep = view->bitmapImageRepForCachingDisplayInRect(view->bounds());
        view->cacheDisplayInRect(view->bounds(), *rep);
        captured = size_t(rep->pixelsWide());
        result = view->string().str();
    }, true));
    // The stop is sent to the thread because `current()` means the loop of whichever thread calls
    // it; called here directly, it would stop the wrong loop.
    EXPECT_TRUE(fnd::performOnThread(*thread, [] { fnd::RunLoop::current().stop(); }, false));
    EXPECT_TRUE(lumtest::eventually([&] { return !thread->isRunning(); }));
    EXPECT_EQ(result, "render thread text");
    EXPECT_EQ(captured, 200u);
}
