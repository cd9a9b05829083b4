// The table controls: rows moved and copied by drops (and a golden of a
// table mid-drag), deletion by key, insertion and duplication with editing,
// refused empty texts, the Return and Tab rules, the frameless segmented cell.

#include "helvick/tests/DrawingTestSupport.hpp"
#include "helvick/views/ExtendedArrayController.hpp"
#include "helvick/views/PFXFramelessSegmentedControl.hpp"
#include "helvick/views/PFXTableView.hpp"

#include "appkit/ClassPosing.hpp"
#include "appkit/Dragging.hpp"
#include "appkit/DropData.hpp"
#include "appkit/Pasteboard.hpp"
#include "appkit/TextView.hpp"
#include "appkit/Window.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "platform/appkit/testing/Golden.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds one dictionary per row. The rows are mutable because an edit in the table stores the new
// text in them, and the array because the controller adds, moves and removes rows.
fnd::Ref<fnd::Array> rowsNamed(std::initializer_list<const char*> names)
{
    auto rows = fnd::Array::createMutable();
    for (const char* name : names)
        rows->addObject(fnd::Value(fnd::Dictionary::createMutable({ { fnd::Value("name"), fnd::Value(name) } })));
    return rows;
}

// Joins the names in arranged order, so that a whole table can be checked as one short text such
// as "ABC".
std::string namesOf(const appkit::ArrayController& controller)
{
    std::string names;
    for (const fnd::Value& row : *controller.arrangedObjects())
        names += row.asDictionary()->objectForKey(fnd::Value("name")).asString().str();
    return names;
}

// What a drop tells its destination: the drag pasteboard and the source.
class Drop final : public appkit::DraggingInfo {
public:
    // The source is a plain pointer and must outlive the drop. The board is looked up by name, so
    // it is the one the tests filled beforehand with the rows to drop.
    explicit Drop(fnd::Object* source) : source_(source), board_(appkit::Pasteboard::pasteboardWithName(appkit::NSDragPboard)) { }
    appkit::Pasteboard& draggingPasteboard() const override { return *board_; }
    fnd::Point draggingLocation() const override { return {}; }
    // The source allows every operation, so the answer from validateDrop is the controller's own
    // choice.
    uint32_t draggingSourceOperationMask() const override { return appkit::NSDragOperationEvery; }
    // The controller compares this with its own table to tell a move from a copy.
    fnd::Object* draggingSource() const override { return source_; }
    appkit::Window* draggingDestinationWindow() const override { return nullptr; }
    appkit::Image* draggedImage() const override { return nullptr; }
    long draggingSequenceNumber() const override { return 1; }
    uint32_t currentOperation() const override { return appkit::NSDragOperationNone; }

private:
    fnd::Object* source_;
    fnd::Ref<appkit::Pasteboard> board_;
};

// A window with a table served by a controller: columns "name" (editable or
// not) and "note" (editable).
struct Served {
    // Puts the objects together by hand as loading an interface file would: columns and outlets
    // first, awakeFromNib last.
    explicit Served(fnd::Ref<fnd::Array> rows, bool nameEditable = true)
        : window(appkit::Window::create(fnd::makeRect(0, 0, 300, 200), 0, 0, false))
        , table(helvick::PFXTableView::create(fnd::makeRect(0, 100, 240, 95)))
        , controller(helvick::ExtendedArrayController::create(std::move(rows)))
    {
        auto name = appkit::TableColumn::create(fnd::String("name"));
        name->setEditable(nameEditable);
        table->addTableColumn(name);
        table->addTableColumn(appkit::TableColumn::create(fnd::String("note")));
        window->contentView()->addSubview(table);
        controller->setTableView(table.get());
        controller->awakeFromNib();
    }
    // Detaches the table while both objects are alive. The members are destroyed only after this
    // body, the controller first.
    ~Served() { controller->setTableView(nullptr); }
    fnd::Point rowPoint(double row) const { return table->convertPointToView(fnd::makePoint(50, 19 * row + 9.5), nullptr); }

    fnd::Ref<appkit::Window> window;
    fnd::Ref<helvick::PFXTableView> table;
    fnd::Ref<helvick::ExtendedArrayController> controller;
};

} // namespace

TEST(ExtendedArrayController, MovedRowsEndAsOneBlockAtTheDrop)
{
    struct Case {
        long row;
        const char* order;
        fnd::IndexSet selected;
    };
    // Rows 1 and 3 are B and D. For row 2, taking B out from above the drop shifts the target from
    // 2 to 1, so the block lands behind A and gives "ABDCE" with 1 and 2 selected. Row 5 is the
    // end of the table, and the negative row counts as 0.
    for (const Case& c : { Case { 0, "BDACE", fnd::IndexSet { 0, 1 } }, Case { 5, "ACEBD", fnd::IndexSet { 3, 4 } },
             Case { 2, "ABDCE", fnd::IndexSet { 1, 2 } }, Case { -3, "BDACE", fnd::IndexSet { 0, 1 } } }) {
        SCOPED_TRACE(c.row);
        Served served(rowsNamed({ "A", "B", "C", "D", "E" }));
        auto board = appkit::Pasteboard::pasteboardWithName(appkit::NSDragPboard);
        // Fills the drag pasteboard that the Drop below reads; without it the later checks would
        // have nothing to move.
        ASSERT_TRUE(served.controller->writeRowsWithIndexes(*served.table, fnd::IndexSet { 1, 3 }, *board));
        // The source is the destination table itself, which makes this a move.
        Drop drop(served.table.get());
        // The drop is proposed on a row. The controller accepts it but retargets the table to a
        // drop between rows, as the next check shows.
        EXPECT_EQ(served.controller->validateDrop(*served.table, drop, c.row, appkit::NSTableViewDropOn),
            appkit::NSDragOperationMove);
        EXPECT_EQ(served.table->dropOperation(), appkit::NSTableViewDropAbove);
        ASSERT_TRUE(served.controller->acceptDrop(*served.table, drop, c.row, appkit::NSTableViewDropAbove));
        EXPECT_EQ(namesOf(*served.controller), c.order);
        // The selection follows the moved rows to their new places, and the controller and its
        // table have to agree on it.
        EXPECT_EQ(served.controller->selectionIndexes(), c.selected);
        EXPECT_EQ(served.table->selectedRowIndexes(), c.selected) << "the table shows the selection";
        EXPECT_EQ(served.table->numberOfRows(), 5);
    }
}

TEST(ExtendedArrayController, RowsFromAnotherTableAreCopiedInUnlessLocalOnly)
{
    Served source(rowsNamed({ "x", "y", "z" }));
    Served target(rowsNamed({ "A", "B", "C", "D" }));
    auto board = appkit::Pasteboard::pasteboardWithName(appkit::NSDragPboard);
    // Rows 0 and 2, "x" and "z", are put on the pasteboard.
    ASSERT_TRUE(source.controller->writeRowsWithIndexes(*source.table, fnd::IndexSet { 0, 2 }, *board));
    Drop drop(source.table.get());
    // The source is a different table, so the same kind of drop is now answered with a copy.
    EXPECT_EQ(target.controller->validateDrop(*target.table, drop, 2, appkit::NSTableViewDropOn), appkit::NSDragOperationCopy);
    ASSERT_TRUE(target.controller->acceptDrop(*target.table, drop, 2, appkit::NSTableViewDropAbove));
    EXPECT_EQ(namesOf(*target.controller), "ABxzCD");
    // The copies sit together at 2 and 3 and become the selection, although they were not
    // neighbours in the source.
    EXPECT_EQ(target.controller->selectionIndexes(), (fnd::IndexSet { 2, 3 }));
    EXPECT_EQ(namesOf(*source.controller), "xyz") << "a copy leaves the source alone";

    // With local drags only, both steps refuse the foreign table. acceptDrop checks for itself and
    // does not rely on validateDrop having been asked.
    target.controller->setLocalDragOnly(true);
    EXPECT_EQ(target.controller->validateDrop(*target.table, drop, 0, appkit::NSTableViewDropOn), appkit::NSDragOperationNone);
    EXPECT_FALSE(target.controller->acceptDrop(*target.table, drop, 0, appkit::NSTableViewDropAbove));
    EXPECT_EQ(namesOf(*target.controller), "ABxzCD");
}

TEST(ExtendedArrayController, DropsWithoutReadableRowsChangeNothing)
{
    Served served(rowsNamed({ "A", "B", "C" }));
    auto board = appkit::Pasteboard::pasteboardWithName(appkit::NSDragPboard);
    // From another source, without the copied rows.
    board->declareTypes({ fnd::String(helvick::MovedRowsType) }, nullptr);
    // A null source stands for a drag from outside. The type is declared but has no data behind
    // it.
    Drop foreign(nullptr);
    EXPECT_FALSE(served.controller->acceptDrop(*served.table, foreign, 1, appkit::NSTableViewDropAbove));
    // From the table itself: a broken archive, then rows beyond the table.
    board->declareTypes({ fnd::String(helvick::MovedRowsType) }, nullptr);
    // These bytes cannot be read back as row indexes, so the drop is refused even though its
    // source is the table itself.
    board->setData(*fnd::Data::create("not an archive", 14), fnd::String(helvick::MovedRowsType));
    Drop own(served.table.get());
    EXPECT_FALSE(served.controller->acceptDrop(*served.table, own, 1, appkit::NSTableViewDropAbove));
    board->declareTypes({ fnd::String(helvick::MovedRowsType) }, nullptr);
    // Row 1 exists but row 7 does not. The drop is refused as a whole and row 1 is not moved
    // alone.
    appkit::writeRowIndexes(*board, fnd::String(helvick::MovedRowsType), fnd::IndexSet { 1, 7 });
    EXPECT_FALSE(served.controller->acceptDrop(*served.table, own, 0, appkit::NSTableViewDropAbove));
    // Checked after all three refusals, so none of them may have altered the rows.
    EXPECT_EQ(namesOf(*served.controller), "ABC");
}

TEST(ExtendedArrayController, ForwardDeleteRemovesTheSelectionThroughTheController)
{
    Served served(rowsNamed({ "A", "B", "C" }));
    // Key events go to the first responder, so the table has to hold that place before the script
    // plays.
    served.window->makeFirstResponder(served.table.get());
    // No selection: the key goes on to the table and nothing is removed.
    served.controller->setSelectionIndexes(fnd::IndexSet());
    appkit::testing::EventScript(*served.window).key(117, "\xEF\x9C\xA8").play();
    EXPECT_EQ(namesOf(*served.controller), "ABC");
    // The false replaces the selection and does not extend it.
    served.table->selectRowIndexes(fnd::IndexSet(1), false);
    EXPECT_EQ(served.controller->selectionIndexes(), fnd::IndexSet(1)) << "the controller follows the table";
    appkit::testing::EventScript(*served.window).key(117, "\xEF\x9C\xA8").play();
    EXPECT_EQ(namesOf(*served.controller), "AC");
    // The remaining rows are "A" and "C", so row 0 is "A". The other delete key removes it in the
    // same way.
    served.table->selectRowIndexes(fnd::IndexSet(0), false);
    appkit::testing::EventScript(*served.window).key(51, "\x7F").play();
    EXPECT_EQ(namesOf(*served.controller), "C");
}

TEST(ExtendedArrayController, DuplicateInsertsTheNamedCopyAfterItAndEditsIt)
{
    // The name column is locked, so editing has to start in the second column.
    Served served(rowsNamed({ "Home", "Travel", "Work" }), false);
    // "%@" takes the name of the original and "%%" prints one percent sign, which turns "Travel"
    // into "Travel copy (100%)".
    served.controller->setFormatStringForDuplicateName(fnd::String("%@ copy (100%%)"));
    served.controller->setSelectionIndexes(fnd::IndexSet(1));
    served.controller->duplicateAndEdit();
    EXPECT_EQ(served.controller->arrangedObjects()->count(), 4u);
    // The selected row is 1, so the copy belongs at 2 and "Work" moves down.
    auto copy = served.controller->arrangedObjects()->objectAtIndex(2).asDictionary();
    EXPECT_EQ(copy->objectForKey(fnd::Value("name")).asString().str(), "Travel copy (100%)");
    auto original = served.controller->arrangedObjects()->objectAtIndex(1).asDictionary();
    EXPECT_NE(copy.get(), original.get()) << "a copy, not the same object";
    // Renaming the copy must not reach the original, as it would if both shared one dictionary.
    EXPECT_EQ(original->objectForKey(fnd::Value("name")).asString().str(), "Travel");
    EXPECT_EQ(served.table->editedRow(), 2);
    EXPECT_EQ(served.table->editedColumn(), 1) << "the first editable column";
    // The edit is still open here and is closed before the window and the table go away.
    served.table->endEditing();
}

TEST(ExtendedArrayController, InsertWithoutASelectionAppendsAndEditsTheLastRow)
{
    Served served(rowsNamed({ "A", "B" }));
    // Clears the selection explicitly, so the test does not depend on what the controller selects
    // at the start.
    served.controller->setSelectionIndexes(fnd::IndexSet());
    served.controller->insertAfterAndEdit();
    ASSERT_EQ(served.controller->arrangedObjects()->count(), 3u);
    // The new row is appended behind the two old ones, at 2, and editing starts in the name
    // column, which is editable here.
    EXPECT_EQ(served.table->editedRow(), 2);
    EXPECT_EQ(served.table->editedColumn(), 0);
    served.table->endEditing();
    // With a selection, right after it.
    served.controller->setSelectionIndexes(fnd::IndexSet(0));
    served.controller->insertAfterAndEdit();
    // Row 0 was selected, so the new row is 1.
    EXPECT_EQ(served.table->editedRow(), 1);
    served.table->endEditing();
    // Without an editable column nothing is edited.
    Served locked(rowsNamed({ "A" }), false);
    // The name column is already locked by the constructor argument; this locks the only other
    // one.
    locked.table->tableColumns()[1]->setEditable(false);
    locked.controller->insertAfterAndEdit();
    EXPECT_EQ(locked.controller->_indexOfFirstEditableColumn(), fnd::kNotFound);
    // -1 means that no row is being edited.
    EXPECT_EQ(locked.table->editedRow(), -1);
}

TEST(PFXTableView, ReturnEndsEditingOnTheRowAndTabMovesOn)
{
    Served served(rowsNamed({ "A", "B", "C" }));
    served.table->awakeFromNib();
    // The rule has to be on after awakeFromNib, since the first half of the test depends on it.
    ASSERT_TRUE(served.table->disableNavigationOnReturnKey());
    // The last argument selects the cell's text, so typing replaces it: "B" becomes "Bee" and not
    // "BBee".
    ASSERT_TRUE(served.table->editColumn(0, 1, nullptr, true));
    appkit::testing::EventScript(*served.window).type("Bee").key(36, "\r").play();
    EXPECT_EQ(served.table->editedRow(), -1) << "editing ended";
    EXPECT_EQ(served.table->selectedRow(), 1) << "on the same row";
    // The focus returns to the table, so its keys go on working after the edit.
    EXPECT_EQ(served.window->firstResponder(), served.table.get());
    EXPECT_FALSE(served.table->navigationIsTabbing());
    EXPECT_EQ(namesOf(*served.controller), "ABeeC");

    // Tab, unlike Return, sets the tabbing flag and opens the next cell of the same row.
    ASSERT_TRUE(served.table->editColumn(0, 0, nullptr, true));
    appkit::testing::EventScript(*served.window).type("Ay").key(48, "\t").play();
    EXPECT_TRUE(served.table->navigationIsTabbing());
    EXPECT_EQ(served.table->editedRow(), 0);
    EXPECT_EQ(served.table->editedColumn(), 1) << "Tab moved to the next editable column";
    served.table->endEditing();

    // Without the interface file's rule, Return goes down a row as the kit's tables do.
    served.table->setDisableNavigationOnReturnKey(false);
    // The previous edit was closed first, so this one starts afresh in row 0 and Return takes it
    // down to row 1.
    ASSERT_TRUE(served.table->editColumn(0, 0, nullptr, true));
    appkit::testing::EventScript(*served.window).key(36, "\r").play();
    EXPECT_EQ(served.table->editedRow(), 1);
    EXPECT_TRUE(served.table->navigationIsTabbing()) << "unchanged by other movements";
    served.table->endEditing();
}

TEST(PFXTableView, AnEmptyTextIsRefusedWhenTheControllerRejectsEmptyValues)
{
    Served served(rowsNamed({ "A", "B" }));
    served.table->awakeFromNib();
    served.controller->setRejectsEmptyValues(true);
    ASSERT_TRUE(served.table->editColumn(0, 0, nullptr, true));
    // The false asks for the existing field editor without creating one, so a null result would
    // mean that no edit is open.
    appkit::TextView* editor = served.window->fieldEditor(false, served.table.get());
    ASSERT_TRUE(editor);
    // Emptied directly, without key events; the Return that follows is what tries to commit the
    // empty text.
    editor->setString(fnd::String());
    appkit::testing::EventScript(*served.window).key(36, "\r").play();
    EXPECT_EQ(served.table->editedRow(), 0) << "the edit goes on";
    EXPECT_EQ(namesOf(*served.controller), "AB");
    // The refused edit is still open in the same editor, so "Z" goes into the empty text and
    // Return now ends the edit.
    appkit::testing::EventScript(*served.window).type("Z").key(36, "\r").play();
    EXPECT_EQ(served.table->editedRow(), -1);
    EXPECT_EQ(namesOf(*served.controller), "ZB");
}

namespace {

// Captures the window, with the dragged image where the mouse is, at the
// second validation of a drag.
class CapturingController : public helvick::ExtendedArrayController {
    APPKIT_CLASS(CapturingController, helvick::ExtendedArrayController)

public:
    uint32_t validateDrop(appkit::TableView& table, appkit::DraggingInfo& info, long row,
        appkit::TableViewDropOperation operation) override
    {
        // Runs first, so the table already has its drop row and operation when the window is
        // drawn.
        const uint32_t answer = ExtendedArrayController::validateDrop(table, info, row, operation);
        // The counter passes 2 only once, so later validations do not overwrite the picture.
        if (++validations == 2 && table.window()) {
            // Draws the window again so that the snapshot includes the current drop mark.
            table.window()->display();
            auto shot = table.window()->snapshot();
            helvicktest::Canvas canvas(long(shot->width()), long(shot->height()));
            canvas.port().drawImage(fnd::makeRect(0, 0, double(shot->width()), double(shot->height())), *shot);
            // The dragged image is painted over the snapshot by hand, placed relative to the
            // mouse, and skipped when the drag has none.
            if (appkit::Image* image = info.draggedImage())
                image->drawAtPoint(fnd::makePoint(info.draggingLocation().x - 20, info.draggingLocation().y - 8), {},
                    2, 0.8);
            midDrag = canvas.rep->CGImage();
        }
        // The base class's answer is passed on unchanged, so the capture does not influence the
        // drag.
        return answer;
    }
    int validations = 0;
    // Stays null when the drag brings fewer than two validations; the test asserts it before
    // comparing.
    fnd::Ref<cg::Image> midDrag;
};

} // namespace

APPKIT_DEFINE_CLASS(CapturingController, "HelvickTestCapturingController", nullptr)

TEST(ExtendedArrayController, ATableMidDragMatchesItsGolden)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 240, 110), 0, 0, false);
    auto table = helvick::PFXTableView::create(fnd::makeRect(0, 10, 240, 95));
    table->addTableColumn(appkit::TableColumn::create(fnd::String("name")));
    window->contentView()->addSubview(table);
    auto controller = appkit::ClassPosing::allocate<CapturingController>();
    controller->setContent(rowsNamed({ "Alpine", "Beach", "City", "Desert", "Evening" }));
    controller->setTableView(table.get());
    controller->awakeFromNib();
    // The middle of a row in window coordinates, with rows 19 points high. A fraction moves down
    // from the middle: 2.2 gives 19 * 2.2 + 9.5 = 51.3, in the lower half of row 2, which spans 38
    // to 57.
    auto at = [&](double row) { return table->convertPointToView(fnd::makePoint(50, 19 * row + 9.5), nullptr); };
    // The drag starts on row 1, which is part of this selection, so "Beach" and "Desert" travel
    // together.
    table->selectRowIndexes(fnd::IndexSet { 1, 3 }, false);
    appkit::testing::EventScript(*window).drag(at(1), at(2.2), 6).play();
    // The lower half of row 2 means above row 3. "Beach" is taken out and put back in front of
    // "Desert", behind "City".
    EXPECT_EQ(namesOf(*controller), "AlpineCityBeachDesertEvening") << "dropped above row 3";
    ASSERT_TRUE(controller->midDrag);
    EXPECT_TRUE(appkit::testing::matchesGolden(*controller->midDrag, HELVICK_GOLDEN_DIR, "table-mid-drag"));
    // There is no Served here to detach the table at the end, so the test does it itself.
    controller->setTableView(nullptr);
}

TEST(PFXFramelessSegmentedControl, MomentaryCellsAskTheirTargetForMenus)
{
    // Answers each request with one fixed menu and records the segment asked for, so the test can
    // tell who supplied a menu.
    struct Target : fnd::Object, helvick::PFXSegmentedCellMenuSource {
        fnd::Ref<appkit::Menu> menuForSegmentedCell(helvick::PFXFramelessSegmentedControlCell&, long segment) override
        {
            asked.push_back(segment);
            return menu;
        }
        std::vector<long> asked;
        fnd::Ref<appkit::Menu> menu = appkit::Menu::create(fnd::String("Target"));
    };
    auto control = helvick::PFXFramelessSegmentedControl::create(fnd::makeRect(0, 0, 120, 24));
    ASSERT_TRUE(control);
    // The cell is reached through its base type; a null result would mean that the control was
    // made with a different cell class.
    auto* cell = dynamic_cast<helvick::PFXFramelessSegmentedControlCell*>(control->cell());
    ASSERT_TRUE(cell) << "the control's cell class is the frameless cell";
    EXPECT_EQ(cell->trackingMode(), appkit::NSSegmentSwitchTrackingMomentary);
    // Segment 1 is used below, so there have to be at least two.
    cell->setSegmentCount(2);
    auto own = appkit::Menu::create(fnd::String("Own"));
    cell->setMenu(own, 1);
    EXPECT_EQ(cell->menuForSegment(1), own) << "without a target, the segment's own";
    auto target = fnd::Ref<Target>::adopt(new Target());
    cell->setTarget(target.get());
    // The target now wins over the menu set on the segment itself.
    EXPECT_EQ(cell->menuForSegment(1), target->menu);
    // Exactly one request, for segment 1: the earlier call came before the target was set.
    EXPECT_EQ(target->asked, std::vector<long> { 1 });
    // target is declared after control and so is destroyed first; clearing it here leaves the cell
    // with no pointer to it.
    cell->setTarget(nullptr);
}
