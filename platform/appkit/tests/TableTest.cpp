// Tables and outlines: visible-row display over 100,000 rows, cells told
// before they draw, tail truncation, editing with Tab, Return and Escape
// (and a re-posted end), selection notices, row drags that move and copy,
// lazy outline children, expansion and levels.

#include "appkit/DropData.hpp"
#include "appkit/OutlineView.hpp"
#include "appkit/Pasteboard.hpp"
#include "appkit/ScrollView.hpp"
#include "appkit/TableView.hpp"
#include "appkit/TextField.hpp"
#include "appkit/Window.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/NotificationCenter.hpp"
#include "platform/appkit/testing/EventScript.hpp"

#include "fnd/NumberFormatter.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

/// Users with "name", "password", "albums"; counts what the table asks.
struct Users : appkit::TableViewDataSource, appkit::TableViewDelegate {
    explicit Users(long count) : rows(size_t(count)) { }
    long numberOfRowsInTableView(appkit::TableView&) override { return long(rows.size()); }
    fnd::Value objectValueForTableColumn(appkit::TableView&, appkit::TableColumn* c, long row) override
    {
        // Logged before the answer is made, in call order, so that the list can be compared entry
        // by entry with the one willDisplayCell fills.
        asked.emplace_back(row, c->identifier().str());
        const Row& r = rows[size_t(row)];
        const std::string id = c->identifier().str();
        // An unnamed row shows a name made from its index, row 5 giving "user5", so a hundred
        // thousand rows need no stored names. A written name replaces it.
        return fnd::Value(id == "name" ? (r.name.empty() ? "user" + std::to_string(row) : r.name) : id == "password" ? r.password : r.albums);
    }
    void setObjectValue(appkit::TableView&, const fnd::Value& v, appkit::TableColumn* c, long row) override
    {
        // One line per write, such as "1 name Bob". A column other than "name" writes to the
        // password; "albums" does not get here through editing because shouldEditTableColumn
        // refuses it.
        writes.push_back(std::to_string(row) + " " + c->identifier().str() + " " + v.asString().str());
        (c->identifier() == "name" ? rows[size_t(row)].name : rows[size_t(row)].password) = v.asString().str();
    }
    void willDisplayCell(appkit::TableView& t, appkit::Cell& cell, appkit::TableColumn* c, long row) override
    {
        // The cell already holds this row's value.
        told.emplace_back(row, c->identifier().str());
        // Records the text as the cell would cut it for its own drawing width. The frame comes
        // from the table, so the column is looked up by identifier to get its index.
        if (c->identifier() == "albums")
            shownAlbums.push_back(cell.displayedStringForWidth(
                cell.drawingRectForBounds(t.frameOfCellAtColumn(t.columnWithIdentifier(c->identifier()), row)).size.width).str());
    }
    // A refused column can't be opened by editColumn, and Tab passes over it.
    bool shouldEditTableColumn(appkit::TableView&, appkit::TableColumn* c, long) override { return c->identifier() != "albums"; }
    // The albums text is made far too long for its 120-point column, which is what the truncation
    // test needs.
    struct Row {
        std::string name, password, albums = "Holidays, Birthdays, Weddings and a very long list of further albums";
    };
    std::vector<Row> rows;
    std::vector<std::pair<long, std::string>> asked, told;
    std::vector<std::string> writes, shownAlbums;
};

/// Tables hold their data source and delegate unretained, and a window with
/// a display pending stays alive until the run loop draws it: a test's data
/// source leaves its tables before it goes.
struct DetachSources {
    // Plain pointers: the tables have to outlive this object. Declared after the tables' Refs in a
    // test, it is destroyed before them, since locals go in reverse order.
    std::vector<appkit::TableView*> tables;
    ~DetachSources()
    {
        for (auto* t : tables) {
            t->setDataSource(nullptr);
            t->setTableDelegate(nullptr);
        }
    }
};

// A window with a scroll view and a three-column table over its own Users. Tests read the table
// through t.table and what it asked or wrote through t.users.
struct UserTable {
    explicit UserTable(long count, double height = 200) : users(count)
    {
        window = appkit::Window::create(fnd::makeRect(0, 0, 400, height), 0, 0, false);
        scroll = appkit::ScrollView::create(fnd::makeRect(0, 0, 400, height));
        scroll->setHasVerticalScroller(true);
        window->contentView()->addSubview(scroll);
        table = appkit::TableView::create(fnd::makeRect(0, 0, 385, height));
        for (const char* id : { "name", "password", "albums" }) {
            auto column = appkit::TableColumn::create(fnd::String(id));
            column->setWidth(std::string(id) == "albums" ? 120 : 100);
            if (std::string(id) == "password") {
                // Made in two steps, allocate and then initTextCell. This cell is why editing the
                // password column opens a secure editor.
                auto secure = appkit::ClassPosing::allocate<appkit::SecureTextFieldCell>();
                secure->initTextCell(fnd::String());
                column->setDataCell(secure);
            }
            table->addTableColumn(column);
        }
        scroll->setDocumentView(table);
        // The data source goes in last, when the columns and the delegate are in place: setting it
        // is enough for the table to know its row count, and no test here calls for a reload.
        table->setTableDelegate(&users);
        table->setDataSource(&users);
    }
    // The temporary is destroyed at the end of its statement, so the table lets go of users while
    // both still exist. The members are destroyed after this body.
    ~UserTable() { DetachSources { { table.get() } }; }
    // Declared first and so destroyed last, after the table, the scroll view and the window.
    Users users;
    fnd::Ref<appkit::Window> window;
    fnd::Ref<appkit::ScrollView> scroll;
    fnd::Ref<appkit::TableView> table;
};

TEST(TableView, DisplayAsksOnlyForTheVisibleRowsOfAHundredThousand)
{
    UserTable t(100000);
    EXPECT_TRUE(t.users.asked.empty()); // reloading asks for the count only
    EXPECT_EQ(t.table->numberOfRows(), 100000);
    EXPECT_EQ(t.table->frame().size.height, 100000 * 19.0);
    t.window->display();
    // 200 / 19 gives 10 whole rows, and 2 more allow for rows partly in view at either end: 12
    // rows, so at most 36 questions for the three columns.
    const size_t visibleRows = size_t(200 / 19) + 2;
    EXPECT_GT(t.users.asked.size(), 0u);
    EXPECT_LE(t.users.asked.size(), visibleRows * 3);
    // willDisplayCell comes for each cell asked, in the same order.
    EXPECT_EQ(t.users.told, t.users.asked);
    // Scrolled to the middle, only rows there are asked.
    t.users.asked.clear();
    // Scrolling draws nothing by itself here; the questions are read after the display that
    // follows.
    t.table->scrollRowToVisible(50000);
    t.window->display();
    ASSERT_FALSE(t.users.asked.empty());
    // Row 50000 may end up at either edge of the visible part, so its neighbours can lie up to 12
    // rows to one side, the same count as above.
    for (const auto& [row, column] : t.users.asked)
        EXPECT_NEAR(row, 50000, 12) << column;
    EXPECT_LE(t.users.asked.size(), visibleRows * 3);
}

TEST(TableView, DataCellsTruncateAtTheTailToTheColumnWidth)
{
    UserTable t(3);
    t.window->display();
    ASSERT_FALSE(t.users.shownAlbums.empty());
    const std::string& shown = t.users.shownAlbums[0];
    EXPECT_TRUE(shown.starts_with("Holidays"));
    // The three bytes are the ellipsis character, U+2026, in UTF-8. The size check below therefore
    // counts them against the text that was cut.
    EXPECT_TRUE(shown.ends_with("\xe2\x80\xa6")) << shown;
    EXPECT_LT(shown.size(), t.users.rows[0].albums.size());
}

TEST(TableView, EditingWritesBackAndTabMovesToTheNextEditableColumn)
{
    UserTable t(4);
    // Column 0, row 1. The text typed next replaces the cell's "user1" whole: what gets written is
    // "Bob", not "user1Bob".
    ASSERT_TRUE(t.table->editColumn(0, 1, nullptr, true));
    EXPECT_EQ(t.table->editedRow(), 1);
    appkit::testing::EventScript(*t.window).type("Bob").key(48, "\t").type("pw").key(48, "\t").play();
    // Tab: name → password; the "albums" column is not editable, so on to the next row's name.
    EXPECT_EQ(t.users.writes, (std::vector<std::string> { "1 name Bob", "1 password pw" }));
    EXPECT_EQ(t.users.rows[1].name, "Bob");
    EXPECT_EQ(t.users.rows[1].password, "pw");
    EXPECT_EQ(t.table->editedRow(), 2);
    EXPECT_EQ(t.table->editedColumn(), 0);
    // Escape ends without writing; Return goes on to the next row.
    appkit::testing::EventScript(*t.window).type("zed").key(53, "\x1b").play();
    // -1 means that no cell is being edited. Escape dropped "zed", so the list still has its two
    // writes.
    EXPECT_EQ(t.table->editedRow(), -1);
    EXPECT_EQ(t.users.writes.size(), 2u);
    // Escape ended the edit of this same cell, so it has to be opened again before Return can be
    // tried.
    ASSERT_TRUE(t.table->editColumn(0, 2, nullptr, true));
    appkit::testing::EventScript(*t.window).type("Cy").key(36, "\r").play();
    EXPECT_EQ(t.users.rows[2].name, "Cy");
    // Return writes and goes down one row in the same column, here to row 3, the last of the four.
    // That edit is ended by the program before another cell is opened.
    EXPECT_EQ(t.table->editedRow(), 3);
    t.table->endEditing();
    // A password cell is edited in a secure editor.
    ASSERT_TRUE(t.table->editColumn(1, 0, nullptr, true));
    // While a cell is edited, the window's first responder is the text view that edits it, not the
    // table.
    auto* editor = dynamic_cast<appkit::TextView*>(t.window->firstResponder());
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isSecure());
    t.table->endEditing();
    EXPECT_FALSE(t.table->editColumn(2, 0, nullptr, true)); // the delegate refuses "albums"
}

TEST(TableView, AColumnFormatterReadsEditsBackAndRefusesTextsThatSpellNone)
{
    // One column of numbers. The value is stored just as the table hands it over, so the isNumber
    // check at the end shows whether the formatter turned the text into a number.
    struct Counts : appkit::TableViewDataSource {
        std::vector<fnd::Value> counts { fnd::Value(int64_t(3)), fnd::Value(int64_t(4)) };
        long numberOfRowsInTableView(appkit::TableView&) override { return long(counts.size()); }
        fnd::Value objectValueForTableColumn(appkit::TableView&, appkit::TableColumn*, long row) override
        {
            return counts[size_t(row)];
        }
        void setObjectValue(appkit::TableView&, const fnd::Value& v, appkit::TableColumn*, long row) override
        {
            counts[size_t(row)] = v;
        }
    } counts;
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 300, 100), 0, 0, false);
    auto table = appkit::TableView::create(fnd::makeRect(0, 0, 300, 100));
    auto column = appkit::TableColumn::create(fnd::String("count"));
    column->dataCell()->setFormatter(fnd::NumberFormatter::create());
    table->addTableColumn(column);
    window->contentView()->addSubview(table);
    table->setDataSource(&counts);
    // Declared last, so it runs first when the test ends, while the table and counts both still
    // exist.
    const DetachSources detach { { table.get() } };
    ASSERT_TRUE(table->editColumn(0, 0, nullptr, true));
    // The capture spans both the refused Tab and the end by the program. Between them they may log
    // the refusal once, and the rejected text must not appear in the log.
    lumtest::LogCapture log;
    appkit::testing::EventScript(*window).type("x1").key(48, "\t").play();
    EXPECT_EQ(table->editedRow(), 0); // refused: the edit goes on
    EXPECT_EQ(counts.counts[0].integerValue(), 3);
    table->endEditing(); // ended by the program: not written, and logged without the text
    EXPECT_EQ(counts.counts[0].integerValue(), 3);
    EXPECT_EQ(log.count("formatter refuses"), 1u);
    EXPECT_EQ(log.count("x1"), 0u);
    // The same route with a text the formatter can read: "12" arrives as the number 12, not as a
    // string.
    ASSERT_TRUE(table->editColumn(0, 1, nullptr, true));
    appkit::testing::EventScript(*window).type("12").key(48, "\t").play();
    EXPECT_TRUE(counts.counts[1].isNumber());
    EXPECT_EQ(counts.counts[1].integerValue(), 12);
}

/// Passes on Return as "other", so editing ends and the row stays selected.
class NoReturnNavigation : public appkit::TableView {
    APPKIT_CLASS(NoReturnNavigation, appkit::TableView)

public:
    void textDidEndEditing(appkit::TextView& editor, const fnd::Dictionary& info) override
    {
        // Other movements, Tab for one, reach the base class untouched.
        if (info.objectForKey(fnd::Value(appkit::NSTextMovementKey)).integerValue() != appkit::NSReturnTextMovement)
            return TableView::textDidEndEditing(editor, info);
        // The dictionary comes in as const and belongs to the caller, so the movement is replaced
        // in a copy. The other entries stay as they were.
        auto changed = fnd::dynamicRefCast<fnd::Dictionary>(info.mutableCopy());
        changed->setObject(fnd::Value(int64_t(appkit::NSIllegalTextMovement)), fnd::Value(appkit::NSTextMovementKey));
        TableView::textDidEndEditing(editor, *changed);
    }
};

} // namespace

APPKIT_DEFINE_CLASS(NoReturnNavigation, "KitTestNoReturnTable", nullptr)

namespace {

// Return in a plain table goes on to edit the next row. With the movement swapped, the text is
// still written, but editing ends, the row stays selected and the table takes the focus back.
TEST(TableView, ARepostedEndWithAnotherMovementEndsEditing)
{
    Users users(3);
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 300, 100), 0, 0, false);
    // Allocated and then initialized by hand, because the static create used in the other tests
    // makes a plain TableView.
    auto table = appkit::ClassPosing::allocate<NoReturnNavigation>();
    table->initWithFrame(fnd::makeRect(0, 0, 300, 100));
    table->addTableColumn(appkit::TableColumn::create(fnd::String("name")));
    window->contentView()->addSubview(table);
    table->setDataSource(&users);
    const DetachSources detach { { table.get() } };
    ASSERT_TRUE(table->editColumn(0, 1, nullptr, true));
    appkit::testing::EventScript(*window).type("x").key(36, "\r").play();
    EXPECT_EQ(table->editedRow(), -1);
    EXPECT_EQ(table->selectedRow(), 1);
    EXPECT_EQ(users.rows[1].name, "x");
    EXPECT_EQ(window->firstResponder(), table.get());
}

TEST(TableView, ClicksSelectAndPostTheSelectionNotice)
{
    UserTable t(10);
    int notices = 0;
    // The table is named as the sender, so notices from another table would not be counted. The
    // block holds notices by reference; that variable is declared first and outlives the token.
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(nullptr,
        fnd::String(appkit::NSTableViewSelectionDidChangeNotification), t.table.get(),
        [&](const fnd::Notification&) { ++notices; });
    // Row r is at window y = 200 - (19 r + 9.5).
    appkit::testing::EventScript(*t.window).click({ 50, 200 - 28.5 }).click({ 50, 200 - 85.5 }, appkit::NSShiftKeyMask).play();
    // 28.5 is 19 * 1 + 9.5, the middle of row 1, and 85.5 is 19 * 4 + 9.5, the middle of row 4.
    // The shift-click extends the selection, so the range starts at 1 and has length 4: rows 1, 2,
    // 3 and 4.
    EXPECT_EQ(t.table->selectedRowIndexes(), fnd::IndexSet(fnd::Range { 1, 4 }));
    // One notice per click. The selection by index and deselectAll below add one each, which makes
    // four.
    EXPECT_EQ(notices, 2);
    // The index past the rows is dropped and the rest of the set still applies.
    t.table->selectRowIndexes(fnd::IndexSet { 3, 99 }, false); // 99 is past the rows
    EXPECT_EQ(t.table->selectedRowIndexes(), fnd::IndexSet(size_t(3)));
    t.table->deselectAll();
    EXPECT_EQ(t.table->selectedRow(), -1);
    EXPECT_EQ(notices, 4);
}

// The first type carries row indexes, which mean something only to the table they came from; the
// second carries the strings, which another table can insert.
const fnd::String kMoved("MOVED_ROWS_TYPE");
const fnd::String kCopied("COPIED_ROWS_TYPE");

/// Rows that move within their table and copy into another, the way the
/// utility framework's array controller does it.
struct Rows : appkit::TableViewDataSource {
    // The table is kept by reference and has to outlive this source. Its address also tells a
    // local drag from a foreign one.
    Rows(std::vector<std::string> r, appkit::TableView& t) : rows(std::move(r)), table(t) { }
    long numberOfRowsInTableView(appkit::TableView&) override { return long(rows.size()); }
    fnd::Value objectValueForTableColumn(appkit::TableView&, appkit::TableColumn*, long row) override
    {
        return fnd::Value(rows[size_t(row)]);
    }
    bool writeRowsWithIndexes(appkit::TableView&, const fnd::IndexSet& indexes, appkit::Pasteboard& board) override
    {
        // The types are declared before data is set for them. The returned count is kept so that
        // the test can see it rise from one drag to the next.
        declaredCounts.push_back(board.declareTypes({ kMoved, kCopied }, nullptr));
        std::vector<fnd::Value> copied;
        indexes.forEach([&](size_t i) {
            copied.emplace_back(rows[i]);
            return true;
        });
        return appkit::writeRowIndexes(board, kMoved, indexes)
            && board.setPropertyList(fnd::Value(fnd::Array::create(std::move(copied))), kCopied);
    }
    uint32_t validateDrop(appkit::TableView& t, appkit::DraggingInfo& info, long row, appkit::TableViewDropOperation) override
    {
        heard.push_back("validate " + std::to_string(row));
        // The drop is moved to the gap above the row whatever operation was proposed, so a drop
        // does not land on a row.
        t.setDropRow(row, appkit::NSTableViewDropAbove);
        if (info.draggingSource() == static_cast<fnd::Object*>(&table))
            return appkit::NSDragOperationMove;
        return localOnly ? appkit::NSDragOperationNone : appkit::NSDragOperationCopy;
    }
    bool acceptDrop(appkit::TableView&, appkit::DraggingInfo& info, long row, appkit::TableViewDropOperation) override
    {
        heard.push_back("accept " + std::to_string(row));
        appkit::Pasteboard& board = info.draggingPasteboard();
        // The same identity check as in validateDrop: a foreign drag inserts the strings and
        // leaves the source's rows alone.
        if (info.draggingSource() != static_cast<fnd::Object*>(&table)) {
            auto copied = appkit::readPropertyListArray(board, kCopied, 10000);
            if (!copied)
                return false;
            // Adding i keeps the dragged order: "B", "C" dropped at row 2 of x, y, z give x, y, B,
            // C, z.
            for (size_t i = 0; i < copied->count(); ++i)
                rows.insert(rows.begin() + row + long(i), copied->objectAtIndex(i).asString().str());
            return true;
        }
        // The row count is passed as the limit: a set holding an index past the rows is refused
        // whole.
        auto moved = appkit::readRowIndexes(board, kMoved, rows.size());
        if (!moved)
            return false;
        // Walk down from the highest index, as the array controller does.
        long destination = row, k = 0;
        std::vector<size_t> indexes = moved->indexes();
        for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
            size_t from;
            // A row above the destination leaves a gap when it is erased, so the destination steps
            // back by one. Row 0 dropped at 2 in A B C is erased and put in at 1: B A C.
            if (long(*it) < destination)
                from = *it, --destination;
            else
                from = *it + size_t(k++);
            // A copy, because the erase below destroys the element.
            const std::string object = rows[from];
            rows.erase(rows.begin() + long(from));
            rows.insert(rows.begin() + destination, object);
        }
        return true;
    }
    // Called on the data source of the table the drag started from, with the operation that was
    // carried out, or none.
    void draggingEnded(appkit::TableView&, uint32_t operation) override { endedWith.push_back(operation); }
    std::vector<std::string> rows;
    appkit::TableView& table;
    bool localOnly = false;
    std::vector<std::string> heard;
    std::vector<uint32_t> endedWith;
    std::vector<long> declaredCounts;
};

TEST(TableView, DraggedRowsMoveWithinATableAndCopyToAnother)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 500, 400), 0, 0, false);
    auto left = appkit::TableView::create(fnd::makeRect(0, 305, 200, 95));
    auto right = appkit::TableView::create(fnd::makeRect(250, 305, 200, 95));
    Rows a({ "A", "B", "C", "D", "E" }, *left), b({ "x", "y", "z" }, *right);
    for (auto* t : { left.get(), right.get() }) {
        t->addTableColumn(appkit::TableColumn::create(fnd::String("name")));
        t->registerForDraggedTypes({ kMoved, kCopied });
        window->contentView()->addSubview(fnd::Ref<appkit::View>::retain(t));
    }
    left->setDataSource(&a);
    right->setDataSource(&b);
    const DetachSources detach { { left.get(), right.get() } };
    // Tables outside a scroll view are as tall as their rows: points come from the table.
    auto at = [](appkit::TableView& t, double row) {
        // Gives the middle of a row, and a fraction moves toward an edge: -0.45 gives y 0.95, just
        // inside the top of row 0, and 1.55 gives 38.95, just inside row 2, which starts at 38.
        return t.convertPointToView(fnd::makePoint(50, 19 * row + 9.5), nullptr);
    };
    // Rows {1, 2} dragged above row 0.
    left->selectRowIndexes(fnd::IndexSet { 1, 2 }, false);
    appkit::testing::EventScript(*window).drag(at(*left, 1), at(*left, -0.45), 4).play();
    EXPECT_EQ(a.rows, (std::vector<std::string> { "B", "C", "A", "D", "E" }));
    EXPECT_EQ(a.endedWith, std::vector<uint32_t> { appkit::NSDragOperationMove });
    ASSERT_FALSE(a.heard.empty());
    EXPECT_EQ(a.heard.back(), "accept 0");
    // Rows {0, 1} with option to the other table, above its row 2: copied.
    left->selectRowIndexes(fnd::IndexSet { 0, 1 }, false);
    appkit::testing::EventScript(*window).drag(at(*left, 0), at(*right, 1.55), 6, appkit::NSAlternateKeyMask).play();
    // The first drag left B and C at the top of the left table, so those are rows 0 and 1 now.
    EXPECT_EQ(b.rows, (std::vector<std::string> { "x", "y", "B", "C", "z" }));
    EXPECT_EQ(a.rows.size(), 5u);
    ASSERT_EQ(a.endedWith.size(), 2u);
    EXPECT_EQ(a.endedWith[1], appkit::NSDragOperationCopy);
    ASSERT_EQ(a.declaredCounts.size(), 2u);
    EXPECT_GT(a.declaredCounts[1], a.declaredCounts[0]);
    // Property lists read back are copies.
    auto board = appkit::Pasteboard::pasteboardWithName(appkit::NSDragPboard);
    auto first = appkit::readPropertyListArray(*board, kCopied, 10);
    auto second = appkit::readPropertyListArray(*board, kCopied, 10);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    // A table that takes local drags only refuses: nothing changes, the source hears 0.
    b.localOnly = true;
    // Rows 0 and 1 are still selected; validateDrop answers none, so acceptDrop is not reached and
    // the right table keeps its five rows.
    appkit::testing::EventScript(*window).drag(at(*left, 0), at(*right, 0), 4).play();
    EXPECT_EQ(b.rows.size(), 5u);
    EXPECT_EQ(a.endedWith.back(), appkit::NSDragOperationNone);
    // Rows out of range on the board are refused.
    board->declareTypes({ kMoved }, nullptr);
    ASSERT_TRUE(appkit::writeRowIndexes(*board, kMoved, fnd::IndexSet { 2, 40 }));
    // Index 2 is within the five rows and 40 is not. Writing takes both, while reading gives back
    // nothing, not the valid half.
    EXPECT_FALSE(appkit::readRowIndexes(*board, kMoved, 5));
}

/// A small tree of strings; counts the children asked per item.
struct Tree : appkit::OutlineViewDataSource {
    // The empty key stands for the root. Items that are not keys, here "b", "a1" and "c", are
    // leaves.
    std::map<std::string, std::vector<std::string>> children {
        { "", { "Queued", "Done" } }, { "Queued", { "a", "b" } }, { "a", { "a1" } }, { "Done", { "c" } } };
    std::map<std::string, int> askedFor;
    // The outline asks for the root with a nil item, which becomes the empty key.
    static std::string key(const fnd::Value& item) { return item.isNil() ? "" : item.asString().str(); }
    long numberOfChildrenOfItem(appkit::OutlineView&, const fnd::Value& item) override
    {
        // Counted before the lookup, so a repeated question shows in the count as well.
        ++askedFor[key(item)];
        auto it = children.find(key(item));
        return it == children.end() ? 0 : long(it->second.size());
    }
    fnd::Value childOfItem(appkit::OutlineView&, long index, const fnd::Value& item) override
    {
        // Relies on the item being a key of the map and on the index being below the count given
        // for it.
        return fnd::Value(children[key(item)][size_t(index)]);
    }
    bool isItemExpandable(appkit::OutlineView&, const fnd::Value& item) override { return children.count(key(item)) > 0; }
    fnd::Value objectValueForTableColumn(appkit::OutlineView&, appkit::TableColumn*, const fnd::Value& item) override
    {
        return item;
    }
};

TEST(OutlineView, ChildrenAreAskedLazilyAndCollapseHidesDescendants)
{
    Tree tree;
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 300, 200), 0, 0, false);
    auto outline = appkit::OutlineView::create(fnd::makeRect(0, 0, 300, 200));
    outline->addTableColumn(appkit::TableColumn::create(fnd::String("task")));
    window->contentView()->addSubview(outline);
    outline->setOutlineDataSource(&tree);
    // Like DetachSources: declared after the tree and the outline, so the outline drops its source
    // before either goes.
    struct Detach {
        appkit::OutlineView& o;
        ~Detach() { o.setOutlineDataSource(nullptr); }
    } detach { *outline };
    EXPECT_EQ(outline->numberOfRows(), 2);
    // Whether "Queued" shows as expandable is answered by isItemExpandable, so its children need
    // not be counted until it is expanded.
    EXPECT_EQ(tree.askedFor.count("Queued"), 0u);
    outline->expandItem(fnd::Value("Queued"));
    EXPECT_EQ(outline->numberOfRows(), 4);
    EXPECT_EQ(tree.askedFor["Queued"], 1);
    EXPECT_EQ(tree.askedFor.count("a"), 0u);
    outline->expandItem(fnd::Value("a"));
    // The rows are now Queued 0, a 1, a1 2, b 3 and Done 4. Levels start at 0 for the root's
    // children, so "a1" is at level 2.
    EXPECT_EQ(outline->rowForItem(fnd::Value("a1")), 2);
    EXPECT_EQ(outline->levelForRow(2), 2);
    EXPECT_EQ(outline->levelForItem(fnd::Value("Done")), 0);
    EXPECT_EQ(outline->parentForItem(fnd::Value("a1")).asString(), fnd::String("a"));
    EXPECT_EQ(outline->itemAtRow(4).asString(), fnd::String("Done"));
    EXPECT_TRUE(outline->itemAtRow(99).isNil());
    // Selecting "Done", then collapsing "Queued": its descendants go, "Done" stays selected.
    outline->selectRowIndexes(fnd::IndexSet { 2, 4 }, false);
    outline->collapseItem(fnd::Value("Queued"));
    EXPECT_EQ(outline->numberOfRows(), 2);
    EXPECT_EQ(outline->rowForItem(fnd::Value("a1")), -1);
    // "Done" moves from row 4 to row 1 and its selection goes with it; the selected "a1" is hidden
    // and leaves the selection.
    EXPECT_EQ(outline->selectedRowIndexes(), fnd::IndexSet(size_t(1)));
    EXPECT_FALSE(outline->isItemExpanded(fnd::Value("Queued")));
    // Expanded again, "a" comes back expanded without asking twice for the root.
    outline->expandItem(fnd::Value("Queued"));
    EXPECT_EQ(outline->rowForItem(fnd::Value("a1")), 2);
    // The selection follows its item back from row 1 to row 4, as all five rows are shown again.
    EXPECT_EQ(outline->selectedRowIndexes(), fnd::IndexSet(size_t(4)));
    EXPECT_EQ(tree.askedFor[""], 1);
    // A click on the disclosure mark collapses.
    appkit::testing::EventScript(*window).click({ 8, outline->frame().size.height - 9.5 }).play();
    EXPECT_FALSE(outline->isItemExpanded(fnd::Value("Queued")));
    window->display();
}

} // namespace
