// Drag sessions between plain views: the destination's messages in order,
// the source's end operation, masks narrowed by modifiers, destinations
// chosen by registered type. Pasteboard property lists read back as copies,
// change counts, and drop data decoded with bounds.

#include "appkit/Application.hpp"
#include "appkit/Dragging.hpp"
#include "appkit/DropData.hpp"
#include "appkit/Pasteboard.hpp"
#include "appkit/Window.hpp"
#include "fnd/Dictionary.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dragcases {

const fnd::String kRowsType("LumDragTestRows");
const fnd::String kOtherType("LumDragTestOther");

// Starts a drag on the mouse down, offering kRowsType with `mask`.
class SourceView : public appkit::View, public appkit::DraggingSource {
public:
    static fnd::Ref<SourceView> make(fnd::Rect frame)
    {
        auto view = fnd::Ref<SourceView>::adopt(new SourceView());
        view->initWithFrame(frame);
        return view;
    }
    // The pasteboard is declared and filled before dragImage, since a destination reads it while
    // the drag runs. The view passes itself as the source, which is how the mask question and the
    // end message below reach it.
    void mouseDown(appkit::Event& event) override
    {
        auto board = appkit::Pasteboard::pasteboardWithName(appkit::NSDragPboard);
        board->declareTypes({ kRowsType }, this);
        board->setString(fnd::String("rows"), kRowsType);
        dragImage(nullptr, event.locationInWindow(), {}, &event, *board, this, false);
    }
    uint32_t draggingSourceOperationMaskForLocal(bool isLocal) override
    {
        // Holds for the drop into a second window too: a drag between windows of the same
        // application still counts as local.
        EXPECT_TRUE(isLocal);
        return mask;
    }
    void draggedImage(appkit::Image*, fnd::Point endedAt, uint32_t operation) override
    {
        // Appended, not overwritten, so that an end message sent twice would appear as an extra
        // entry.
        ended.push_back(operation);
        endPoint = endedAt;
    }
    uint32_t mask = appkit::NSDragOperationMove | appkit::NSDragOperationCopy;
    std::vector<uint32_t> ended;
    fnd::Point endPoint {};
};

// Records the destination messages; answers move when allowed, else copy.
class DestinationView : public appkit::View, public appkit::DraggingDestination {
public:
    static fnd::Ref<DestinationView> make(fnd::Rect frame, const fnd::String& type)
    {
        auto view = fnd::Ref<DestinationView>::adopt(new DestinationView());
        view->initWithFrame(frame);
        view->registerForDraggedTypes({ type });
        return view;
    }
    uint32_t draggingEntered(appkit::DraggingInfo& info) override
    {
        log.push_back("entered");
        return choose(info);
    }
    // Repeated updates collapse into one entry, so the expected logs do not depend on how many
    // mouse moves a drag is split into. back() needs a non-empty log, so draggingEntered must have
    // come first.
    uint32_t draggingUpdated(appkit::DraggingInfo& info) override
    {
        if (log.back() != "updated")
            log.push_back("updated");
        return choose(info);
    }
    void draggingExited(appkit::DraggingInfo*) override { log.push_back("exited"); }
    bool prepareForDragOperation(appkit::DraggingInfo&) override
    {
        log.push_back("prepare");
        return true;
    }
    bool performDragOperation(appkit::DraggingInfo& info) override
    {
        log.push_back("perform");
        // A missing string becomes empty text, which the test would see as a mismatch with "rows".
        received = info.draggingPasteboard().stringForType(kRowsType).value_or(fnd::String()).str();
        return accepts;
    }
    void concludeDragOperation(appkit::DraggingInfo*) override { log.push_back("conclude"); }

    // Copy is answered even when the mask has neither bit. A source offering just
    // NSDragOperationLink therefore gets an answer outside its mask, which the refusal table uses
    // to end a drag without a drop.
    uint32_t choose(appkit::DraggingInfo& info) const
    {
        const uint32_t mask = info.draggingSourceOperationMask();
        return (mask & appkit::NSDragOperationMove) ? appkit::NSDragOperationMove : appkit::NSDragOperationCopy;
    }
    std::vector<std::string> log;
    std::string received;
    bool accepts = true;
};

// Three views of width 100 side by side in a window of width 300: source from x 0, rows from 100,
// other from 200. A drag starts at x 20 in the source, so x 150 ends over rows and x 250 over
// other, after crossing rows.
struct DragScene {
    fnd::Ref<appkit::Window> window = appkit::Window::create(fnd::makeRect(40, 30, 300, 100), 0, 0, false);
    fnd::Ref<SourceView> source = SourceView::make(fnd::makeRect(0, 0, 100, 100));
    fnd::Ref<DestinationView> rows = DestinationView::make(fnd::makeRect(100, 0, 100, 100), kRowsType);
    fnd::Ref<DestinationView> other = DestinationView::make(fnd::makeRect(200, 0, 100, 100), kOtherType);
    DragScene()
    {
        window->contentView()->addSubview(source);
        window->contentView()->addSubview(rows);
        window->contentView()->addSubview(other);
        // The application is shared between tests, so events already queued are handled here and
        // do not mix with those of the drag.
        appkit::Application::sharedApplication().dispatchQueuedEvents();
    }
    void drag(fnd::Point to, uint32_t modifiers = 0)
    {
        appkit::testing::EventScript(*window).drag({ 20, 50 }, to, 4, modifiers).play();
    }
};

using Log = std::vector<std::string>;

TEST(Dragging, DropOnARegisteredViewRunsTheWholeSequence)
{
    DragScene scene;
    scene.drag({ 150, 50 });
    // The order is the contract: prepare and perform must both answer true before conclude is
    // sent.
    EXPECT_EQ(scene.rows->log, (Log { "entered", "updated", "prepare", "perform", "conclude" }));
    EXPECT_EQ(scene.rows->received, "rows");
    ASSERT_EQ(scene.source->ended, (std::vector<uint32_t> { appkit::NSDragOperationMove }));
    // The end point in screen coordinates: the window's origin plus the location.
    EXPECT_EQ(scene.source->endPoint.x, 40 + 150);
    // Vertically the window's origin of 30 plus 50 gives 80, just as 40 + 150 gives 190
    // horizontally.
    EXPECT_EQ(scene.source->endPoint.y, 30 + 50);
    EXPECT_TRUE(scene.other->log.empty());
}

TEST(Dragging, OptionNarrowsTheMaskToCopy)
{
    DragScene scene;
    // The source still offers move and copy. The modifier takes move out of the mask the
    // destination sees, so choose() falls through to copy, and the source is told copy at the end.
    scene.drag({ 150, 50 }, appkit::NSAlternateKeyMask);
    EXPECT_EQ(scene.rows->log.back(), "conclude");
    EXPECT_EQ(scene.source->ended, (std::vector<uint32_t> { appkit::NSDragOperationCopy }));
}

TEST(Dragging, OutcomesOfDragsThatDoNotDrop)
{
    struct Case {
        const char* label;
        fnd::Point to;
        uint32_t sourceMask;
        bool accepts;
        Log rowsLog;
    };
    // Each row ends with NSDragOperationNone for the source; rowsLog shows how far the destination
    // got. A refused perform is followed by exited in place of conclude, so a destination can
    // clean up in one of the two.
    const Case cases[] = {
        { "ends outside every destination", { 50, 50 }, 17, true, {} },
        // On its way the drag crosses the rows view, which hears it leave.
        { "ends over a view of another type", { 250, 50 }, 17, true, { "entered", "updated", "exited" } },
        { "destination's answer not in the mask", { 150, 50 }, appkit::NSDragOperationLink, true,
            { "entered", "updated", "exited" } },
        { "perform refuses", { 150, 50 }, 17, false, { "entered", "updated", "prepare", "perform", "exited" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh scene for each case, so logs and end operations do not carry over.
        DragScene scene;
        // Set before the drag, because both values are read while it is running.
        scene.source->mask = c.sourceMask;
        scene.rows->accepts = c.accepts;
        scene.drag(c.to);
        EXPECT_EQ(scene.rows->log, c.rowsLog);
        EXPECT_TRUE(scene.other->log.empty());
        EXPECT_EQ(scene.source->ended, (std::vector<uint32_t> { appkit::NSDragOperationNone }));
    }
}

TEST(Dragging, LeavingADestinationSendsExitedAndTheNextOneEntered)
{
    DragScene scene;
    // Now both views take the same type, so the second one becomes a destination instead of being
    // passed over as in the table above.
    scene.other->registerForDraggedTypes({ kRowsType });
    // Through the rows view and on to the other one.
    appkit::testing::EventScript(*scene.window).drag({ 20, 50 }, { 260, 50 }, 3).play();
    EXPECT_EQ(scene.rows->log, (Log { "entered", "updated", "exited" }));
    EXPECT_EQ(scene.other->log, (Log { "entered", "updated", "prepare", "perform", "conclude" }));
    EXPECT_EQ(scene.source->ended, (std::vector<uint32_t> { appkit::NSDragOperationMove }));
}

TEST(Dragging, DropsIntoAnotherWindow)
{
    DragScene scene;
    auto other = appkit::Window::create(fnd::makeRect(400, 0, 100, 100), 0, 0, false);
    auto target = DestinationView::make(fnd::makeRect(0, 0, 100, 100), kRowsType);
    other->contentView()->addSubview(target);
    auto& app = appkit::Application::sharedApplication();
    // Events are posted by hand because EventScript is bound to one window. Locations are relative
    // to the window whose number the event carries, so { 50, 50 } means different screen points
    // for the two windows.
    auto post = [&](int type, const appkit::Window& window, fnd::Point at, double time) {
        app.postEvent(appkit::Event::mouseEventWithType(type, at, 0, time, window.windowNumber(), nullptr, 0, 1, 1), false);
    };
    post(appkit::NSLeftMouseDown, *scene.window, { 20, 50 }, 1.0);
    post(appkit::NSLeftMouseDragged, *scene.window, { 150, 50 }, 1.1); // over the rows view
    post(appkit::NSLeftMouseDragged, *other, { 50, 50 }, 1.2);         // the other window
    post(appkit::NSLeftMouseUp, *other, { 50, 50 }, 1.3);
    // All four events are queued before dispatching: the mouse down starts the drag, which then
    // finds the moves and the mouse up waiting.
    app.dispatchQueuedEvents();
    // One move over this view gives entered without updated. The target also gets one move, yet
    // logs updated, so that update comes with the mouse up, just before prepare.
    EXPECT_EQ(scene.rows->log, (Log { "entered", "exited" }));
    EXPECT_EQ(target->log, (Log { "entered", "updated", "prepare", "perform", "conclude" }));
    ASSERT_EQ(scene.source->ended, (std::vector<uint32_t> { appkit::NSDragOperationMove }));
    // Measured from the target window's origin this is 450; using the source window's origin of 40
    // would give 90.
    EXPECT_EQ(scene.source->endPoint.x, 400 + 50); // in the other window's place on the screen
}

// A drag whose mouse-up never comes ends at the tracking limit as a drop where the mouse was.
TEST(Dragging, AMissingMouseUpEndsTheDragAtTheLimit)
{
    DragScene scene;
    auto& app = appkit::Application::sharedApplication();
    // The limit belongs to the shared application, so the old value is kept and put back before
    // the expectations; otherwise later drags would run with the very short one.
    const double limit = app.trackingLimit();
    app.setTrackingLimit(0.05);
    lumtest::LogCapture log;
    app.postEvent(appkit::Event::mouseEventWithType(appkit::NSLeftMouseDown, { 20, 50 }, 0, 1.0,
                      scene.window->windowNumber(), nullptr, 0, 1, 1), false);
    app.postEvent(appkit::Event::mouseEventWithType(appkit::NSLeftMouseDragged, { 150, 50 }, 0, 1.1,
                      scene.window->windowNumber(), nullptr, 0, 1, 1), false);
    app.dispatchQueuedEvents();
    app.setTrackingLimit(limit);
    EXPECT_EQ(log.count("tracking: no mouse event"), 1u);
    EXPECT_EQ(scene.rows->log.back(), "conclude");
    EXPECT_EQ(scene.source->ended, (std::vector<uint32_t> { appkit::NSDragOperationMove }));
}

TEST(Pasteboard, PropertyListsReadBackAsCopiesAndDeclaresCount)
{
    auto board = appkit::Pasteboard::pasteboardWithName("LumDragTestBoard");
    // Counts are compared relative to this value, since a named board may have been used before
    // and need not start at zero.
    const long before = board->changeCount();
    EXPECT_EQ(board->declareTypes({ kRowsType }, nullptr), before + 1);
    EXPECT_EQ(board->addTypes({ kOtherType }, nullptr), before + 1); // adding types is no new declaration
    // Declaring the same type again still raises the count, so it marks declarations, not changes
    // in the list of types.
    EXPECT_EQ(board->declareTypes({ kRowsType }, nullptr), before + 2);

    auto row = fnd::Dictionary::createMutable({ { fnd::Value("name"), fnd::Value("Ada") } });
    auto rows = fnd::Array::createMutable({ fnd::Value(row) });
    ASSERT_TRUE(board->setPropertyList(fnd::Value(rows), kRowsType));
    row->setObject(fnd::Value("Grace"), fnd::Value("name")); // after the write: not on the board

    auto first = board->propertyListForType(kRowsType).asArray();
    auto second = board->propertyListForType(kRowsType).asArray();
    ASSERT_TRUE(first && second);
    // Two reads give two separate arrays, so a reader that changes its copy does not affect the
    // next one. The name stays "Ada" although the original row was set to "Grace" after the write.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->objectAtIndex(0).asDictionary()->objectForKey(fnd::Value("name")).stringValue(), "Ada");

    lumtest::LogCapture log;
    EXPECT_FALSE(board->setPropertyList(fnd::Value(fnd::make<fnd::Object>()), kRowsType)); // not a property list
    EXPECT_FALSE(board->setPropertyList(fnd::Value(rows), fnd::String("undeclared")));
    // Two writes are refused but this message is expected once, for the plain object; the
    // undeclared type is turned down without it.
    EXPECT_EQ(log.count("not a property list"), 1u);
    EXPECT_TRUE(board->propertyListForType(kRowsType).asArray()); // the refused writes left the list
}

TEST(DropData, RowIndexesRoundTripAndRefuseBadData)
{
    auto board = appkit::Pasteboard::pasteboardWithName("LumDragTestDropData");
    board->declareTypes({ kRowsType }, nullptr);
    ASSERT_TRUE(appkit::writeRowIndexes(*board, kRowsType, fnd::IndexSet { 1, 2, 7 }));
    // The row count is an exclusive bound: with 8 rows the highest valid index is 7, so { 1, 2, 7
    // } just fits.
    auto rows = appkit::readRowIndexes(*board, kRowsType, 8);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->indexes(), (std::vector<size_t> { 1, 2, 7 }));

    lumtest::LogCapture log;
    EXPECT_FALSE(appkit::readRowIndexes(*board, kRowsType, 7)); // row 7 of 7 is out of range
    EXPECT_EQ(log.count("row 7 is out of range"), 1u);

    auto good = board->dataForType(kRowsType);
    // The valid archive is copied into a string of its own length, zero bytes included, so the
    // truncated case can be cut from real data.
    const std::string whole(reinterpret_cast<const char*>(good->bytes()), good->length());
    struct Bad {
        const char* label;
        std::string bytes;
    };
    // Truncation drops the last three bytes of a valid archive, and the oversized case exceeds the
    // limit by a single byte, so it tests the edge itself.
    const Bad bad[] = {
        { "empty", "" },
        { "not an archive", "row 1, row 2" },
        { "truncated", whole.substr(0, whole.size() - 3) },
        { "too large", std::string(appkit::kMaximumDropBytes + 1, 'x') },
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.label);
        // Declared anew each time, so that every case starts without the previous case's data.
        board->declareTypes({ kRowsType }, nullptr);
        board->setData(*fnd::Data::create(c.bytes.data(), c.bytes.size()), kRowsType);
        // A row count of 100 is far above the highest stored index, 7, so the range check cannot
        // be what refuses the truncated archive.
        EXPECT_FALSE(appkit::readRowIndexes(*board, kRowsType, 100));
    }
}

TEST(DropData, PropertyListArraysAreBounded)
{
    auto board = appkit::Pasteboard::pasteboardWithName("LumDragTestDropArrays");
    board->declareTypes({ kRowsType }, nullptr);
    board->setPropertyList(fnd::Value(fnd::Array::create({ fnd::Value(1), fnd::Value(2), fnd::Value(3) })), kRowsType);
    // The limit is inclusive: three elements pass with a limit of 3 and are refused with 2. The
    // whole array is refused, not shortened.
    auto three = appkit::readPropertyListArray(*board, kRowsType, 3);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->count(), 3u);
    lumtest::LogCapture log;
    EXPECT_FALSE(appkit::readPropertyListArray(*board, kRowsType, 2));
    board->setPropertyList(fnd::Value("a string"), kRowsType);
    EXPECT_FALSE(appkit::readPropertyListArray(*board, kRowsType, 10));
    EXPECT_FALSE(appkit::readPropertyListArray(*board, kOtherType, 10)); // nothing there
    // Three reads are refused above but two messages are expected, so one of the refusals is
    // silent.
    EXPECT_EQ(log.count("drop data:"), 2u);
}

} // namespace
