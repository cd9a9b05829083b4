// Group rows of tables and outlines: their geometry in the regular and the
// source-list style (spacings above and below, hits, rows in a rectangle),
// their full-width cells in the group title colours by key state, the
// source-list highlight drawn by hand, and outline group items.

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Color.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/OutlineView.hpp"
#include "appkit/ScrollView.hpp"
#include "appkit/TableView.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/Window.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Six rows, "GROUP 0" and "GROUP 3" the group rows; records the columns group rows are asked with.
struct Sections : appkit::TableViewDataSource, appkit::TableViewDelegate {
    std::set<long> groups { 0, 3 };
    std::vector<long> groupValuesAsked, groupCellsAsked;
    long numberOfRowsInTableView(appkit::TableView&) override { return 6; }
    fnd::Value objectValueForTableColumn(appkit::TableView&, appkit::TableColumn* column, long row) override
    {
        if (!column)
            groupValuesAsked.push_back(row);
        return fnd::Value((groups.count(row) ? "GROUP LONGER THAN ONE COLUMN " : "row ") + std::to_string(row));
    }
    bool isGroupRow(appkit::TableView&, long row) override { return groups.count(row) > 0; }
    fnd::Ref<appkit::Cell> dataCellForTableColumn(appkit::TableView&, appkit::TableColumn* column, long row) override
    {
        if (!column)
            groupCellsAsked.push_back(row);
        return nullptr;
    }
};

// Group titles red in a key window and blue otherwise; a hand-drawn highlight in flat kinds.
class Coloured : public appkit::TableView {
    APPKIT_CLASS(Coloured, appkit::TableView)
public:
    bool manual = false;
    double bottomSpacing = 4;
    fnd::Ref<appkit::Color> sourceListGroupTitleTextColor() const override { return appkit::Color::redColor(); }
    fnd::Ref<appkit::Color> sourceListInactiveGroupTitleTextColor() const override { return appkit::Color::blueColor(); }
    double sourceListGroupRowBottomSpacing() const override { return bottomSpacing; }
    bool manuallyDrawSourceListHighlight() const override { return manual; }
    void sourceListColors(int kind, fnd::Ref<appkit::Color>* start, fnd::Ref<appkit::Color>* end,
        fnd::Ref<appkit::Color>* bottom) const override
    {
        const double k = kind == 0 ? 0 : kind == 1 ? 0.5 : 1;
        *start = appkit::Color::colorWithCalibratedRed(1, k, 0, 1);
        *end = appkit::Color::colorWithCalibratedRed(1, k, 0, 1);
        *bottom = appkit::Color::colorWithCalibratedRed(0, k, 1, 1);
    }
};

struct SectionTable {
    explicit SectionTable(appkit::TableViewHighlightStyle style)
    {
        window = appkit::Window::create(fnd::makeRect(0, 0, 240, 160), appkit::NSTitledWindowMask, 2, false);
        scroll = appkit::ScrollView::create(fnd::makeRect(0, 0, 240, 160));
        window->contentView()->addSubview(scroll);
        table = appkit::ClassPosing::allocate<Coloured>();
        table->initWithFrame(fnd::makeRect(0, 0, 240, 160));
        for (const char* id : { "a", "b" }) {
            auto column = appkit::TableColumn::create(fnd::String(id));
            column->setWidth(60);
            column->setEditable(true);
            table->addTableColumn(column);
        }
        scroll->setDocumentView(table);
        table->setSelectionHighlightStyle(style);
        table->setTableDelegate(&sections);
        table->setDataSource(&sections);
    }
    ~SectionTable()
    {
        table->setDataSource(nullptr);
        table->setTableDelegate(nullptr);
    }
    fnd::Ref<appkit::BitmapImageRep> snapshot()
    {
        auto rep = table->bitmapImageRepForCachingDisplayInRect(table->bounds());
        table->cacheDisplayInRect(table->bounds(), *rep);
        return rep;
    }
    Sections sections;
    fnd::Ref<appkit::Window> window;
    fnd::Ref<appkit::ScrollView> scroll;
    fnd::Ref<Coloured> table;
};

// The table's pixel at (x, y), y downward as the table's rows run.
const uint8_t* pixelAt(const appkit::BitmapImageRep& rep, double x, double y)
{
    return rep.bitmapData() + long(y) * rep.bytesPerRow() + long(x) * 4;
}

} // namespace

APPKIT_DEFINE_CLASS(Coloured, "GroupRowTestColoured", nullptr)

namespace {

TEST(TableGroupRows, TheRegularStyleKeepsThePitch)
{
    SectionTable t(appkit::NSTableViewSelectionHighlightStyleRegular);
    ASSERT_TRUE(t.table->isGroupRow(0) && t.table->isGroupRow(3));
    EXPECT_FALSE(t.table->isGroupRow(1) || t.table->isGroupRow(6) || t.table->isGroupRow(-1));
    for (long row = 0; row < 6; ++row) {
        EXPECT_EQ(t.table->rectOfRow(row).origin.y, 19.0 * double(row)) << row;
        EXPECT_EQ(t.table->rectOfRow(row).size.height, 19) << row;
    }
    // A group row's cell spans the columns and beyond, whatever column is asked.
    const fnd::Rect group = t.table->frameOfCellAtColumn(1, 3);
    EXPECT_EQ(group, fnd::makeRect(1.5, 58, 237, 17));
    EXPECT_EQ(t.table->frameOfCellAtColumn(1, 4), fnd::makeRect(64.5, 77, 60, 17));
    // Group titles are not edited.
    EXPECT_FALSE(t.table->editColumn(0, 3, nullptr, true));
    EXPECT_TRUE(t.table->editColumn(0, 4, nullptr, true));
    t.table->endEditing();
}

TEST(TableGroupRows, SourceListGroupRowsTakeTheirSpacings)
{
    SectionTable t(appkit::NSTableViewSelectionHighlightStyleSourceList);
    // Row 0: 19 + 4 below; row 3: 6 above, 19, 4 below.
    const double tops[] = { 0, 23, 42, 61, 90, 109 }, heights[] = { 23, 19, 19, 29, 19, 19 };
    for (long row = 0; row < 6; ++row) {
        EXPECT_EQ(t.table->rectOfRow(row).origin.y, tops[row]) << row;
        EXPECT_EQ(t.table->rectOfRow(row).size.height, heights[row]) << row;
    }
    EXPECT_EQ(t.table->frame().size.height, 160); // the frame's own height is larger than the rows' 128
    EXPECT_EQ(t.table->frameOfCellAtColumn(0, 3), fnd::makeRect(1.5, 68, 237, 17)); // below the top spacing
    EXPECT_EQ(t.table->frameOfCellAtColumn(0, 0), fnd::makeRect(1.5, 1, 237, 17));
    const struct {
        double y;
        long row;
    } hits[] = { { 0, 0 }, { 22.9, 0 }, { 23, 1 }, { 60.9, 2 }, { 61, 3 }, { 89.9, 3 }, { 90, 4 }, { 127.9, 5 }, { 128, -1 },
        { -1, -1 } };
    for (const auto& h : hits)
        EXPECT_EQ(t.table->rowAtPoint({ 10, h.y }), h.row) << h.y;
    const fnd::Range rows = t.table->rowsInRect(fnd::makeRect(0, 50, 240, 45));
    EXPECT_EQ(rows.location, 2u);
    EXPECT_EQ(rows.length, 3u);
    // No room below group rows: they are one pitch (plus 6 above row 3).
    t.table->bottomSpacing = 0;
    t.table->setSelectionHighlightStyle(appkit::NSTableViewSelectionHighlightStyleSourceList);
    EXPECT_EQ(t.table->rectOfRow(1).origin.y, 19);
    EXPECT_EQ(t.table->rectOfRow(3).size.height, 25);
    EXPECT_EQ(t.table->rectOfRow(5).origin.y, 19 * 5 + 6);
}

TEST(TableGroupRows, TitlesAreDrawnAcrossTheRowInTheKeyStatesColour)
{
    SectionTable t(appkit::NSTableViewSelectionHighlightStyleSourceList);
    // Title ink right of the first column (x 70 to 200) on row 3's title line: blue, the window not being key.
    auto inkIn = [](const appkit::BitmapImageRep& rep, double y0, double y1, bool wantRed) {
        long ink = 0;
        for (double y = y0; y < y1; ++y)
            for (double x = 70; x < 200; ++x) {
                const uint8_t* p = pixelAt(rep, x, y);
                ink += wantRed ? (p[0] > p[2] + 60) : (p[2] > p[0] + 60);
            }
        return ink;
    };
    auto rep = t.snapshot();
    EXPECT_GT(inkIn(*rep, 68, 85, false), 20);
    EXPECT_EQ(inkIn(*rep, 68, 85, true), 0);
    EXPECT_EQ(inkIn(*rep, 90, 128, false), 0) << "ordinary rows keep to their columns and colours";
    EXPECT_FALSE(t.sections.groupValuesAsked.empty());
    EXPECT_FALSE(t.sections.groupCellsAsked.empty());
    // The group titles' attributes: bold, the inactive colour; red when the window is key.
    auto attributes = t.table->groupRowTitleAttributes(false);
    auto colour = fnd::dynamicRefCast<appkit::Color>(attributes->objectForKey(fnd::Value(appkit::NSForegroundColorAttributeName)).object());
    ASSERT_TRUE(colour);
    EXPECT_TRUE(colour->isEqual(*appkit::Color::blueColor()));
    EXPECT_FALSE(attributes->objectForKey(fnd::Value(appkit::NSFontAttributeName)).isNil());
    t.window->makeKeyWindow();
    ASSERT_TRUE(t.window->isKeyWindow());
    rep = t.snapshot();
    EXPECT_GT(inkIn(*rep, 68, 85, true), 20);
    EXPECT_EQ(inkIn(*rep, 68, 85, false), 0);
}

TEST(TableGroupRows, TheSourceListHighlightIsDrawnByHandWhenAsked)
{
    SectionTable t(appkit::NSTableViewSelectionHighlightStyleSourceList);
    t.table->selectRowIndexes(fnd::IndexSet(size_t(4)), false);
    const fnd::Rect row = t.table->rectOfRow(4); // 90 to 109
    // The kit's flat colour by default.
    auto rep = t.snapshot();
    const uint8_t* flat = pixelAt(*rep, 200, row.origin.y + 1);
    EXPECT_TRUE(flat[0] == pixelAt(*rep, 200, row.origin.y + row.size.height - 1)[0]);
    EXPECT_LT(flat[0], 220);
    // By hand: the gradient (red to orange by kind) inside its backing line (blue).
    t.table->manual = true;
    rep = t.snapshot();
    const uint8_t* body = pixelAt(*rep, 200, row.origin.y + 5);
    const uint8_t* line = pixelAt(*rep, 200, row.origin.y + row.size.height - 1);
    const uint8_t* top = pixelAt(*rep, 200, row.origin.y);
    EXPECT_EQ(body[0], 255);
    EXPECT_EQ(body[2], 0);
    EXPECT_EQ(line[0], 0);
    EXPECT_EQ(line[2], 255);
    EXPECT_EQ(top[2], 255) << "the top line too: the row above is not selected";
    EXPECT_EQ(t.table->sourceListHighlightKind(), 2); // not key
    EXPECT_EQ(body[1], 255) << "the non-key kind";
}

// Two sections, each a group item over its children.
struct Library : appkit::OutlineViewDataSource, appkit::OutlineViewDelegate {
    static bool isSection(const fnd::Value& item) { return item.asString().str().rfind("SECTION", 0) == 0; }
    long numberOfChildrenOfItem(appkit::OutlineView&, const fnd::Value& item) override { return item.isNil() || isSection(item) ? 2 : 0; }
    fnd::Value childOfItem(appkit::OutlineView&, long index, const fnd::Value& item) override
    {
        if (item.isNil())
            return fnd::Value(std::string("SECTION ") + char('A' + index));
        return fnd::Value(item.asString().str().substr(8) + std::to_string(index));
    }
    bool isItemExpandable(appkit::OutlineView&, const fnd::Value& item) override { return isSection(item); }
    fnd::Value objectValueForTableColumn(appkit::OutlineView&, appkit::TableColumn*, const fnd::Value& item) override { return item; }
    bool isGroupItem(appkit::OutlineView&, const fnd::Value& item) override { return isSection(item); }
};

TEST(OutlineGroupItems, AreGroupRowsWithoutDisclosureMarks)
{
    Library library;
    auto outline = appkit::OutlineView::create(fnd::makeRect(0, 0, 200, 200));
    outline->addTableColumn(appkit::TableColumn::create(fnd::String("name")));
    outline->setOutlineDataSource(&library);
    outline->setOutlineDelegate(&library);
    outline->setSelectionHighlightStyle(appkit::NSTableViewSelectionHighlightStyleSourceList);
    struct Detach {
        appkit::OutlineView& o;
        ~Detach()
        {
            o.setOutlineDelegate(nullptr);
            o.setOutlineDataSource(nullptr);
        }
    } detach { *outline };
    outline->expandItem(fnd::Value("SECTION A"));
    outline->expandItem(fnd::Value("SECTION B"));
    ASSERT_EQ(outline->numberOfRows(), 6);
    EXPECT_TRUE(outline->isGroupRow(0));
    EXPECT_TRUE(outline->isGroupRow(3));
    EXPECT_FALSE(outline->isGroupRow(1));
    EXPECT_EQ(outline->levelForRow(1), 1);
    EXPECT_TRUE(appkit::NSIsEmptyRect(outline->frameOfOutlineCellAtRow(0)));
    EXPECT_EQ(outline->rectOfRow(3).origin.y, 23 + 19 * 2); // below section A's spacing
    EXPECT_EQ(outline->rectOfRow(3).size.height, 29);
    // Without the delegate they are ordinary rows again.
    outline->setOutlineDelegate(nullptr);
    EXPECT_FALSE(outline->isGroupRow(0));
    EXPECT_FALSE(appkit::NSIsEmptyRect(outline->frameOfOutlineCellAtRow(0)));
}

} // namespace
