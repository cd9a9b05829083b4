// The dark look's font panel: the two defaults texts (a table of good and
// malformed values), set-up from them, mini mode at its threshold, the
// collection buttons, the drag rules (built-in and read-only collections,
// a family dragged out of the window), a right mouse-down, named colours,
// and the regular layout's numbers.

#include "ProInterface/fonteffects/NSProFontEffectsBox.hpp"
#include "ProInterface/fontpanel/FontPanelDefaults.hpp"
#include "ProInterface/fontpanel/FontPanelParts.hpp"
#include "ProInterface/fontpanel/NSProFontPanel.hpp"
#include "ProInterface/install/ProSystemPanels.hpp"

#include "appkit/Application.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "appkit/Window.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Controls.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/UserDefaults.hpp"
#include "platform/appkit/testing/EventScript.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using tenebrel::NSProFontPanel;

// The text is a style followed by a minimum and a maximum, and it is taken as a whole or not at
// all: one bad part gives style 2 and no range. The style must be 0, 1 or 2, the minimum above 0
// and the maximum greater than the minimum but not enormous: 288 passes and 1000000 does not.
// Leading white space, plus signs and words after the third number do no harm.
TEST(FontPanelDefaults, SizeSliderParams)
{
    struct Case {
        const char* text;
        long style;
        // 0 can stand for no range because an accepted minimum is above 0.
        double minimum, maximum; // 0: the range is left alone
        bool fixedList, slider;
    } cases[] = {
        { "", 2, 0, 0, true, true },
        { "9 72", 2, 0, 0, true, true }, // two numbers only
        { "0 9 72", 0, 9, 72, true, false },
        { "1 9 72", 1, 9, 72, false, true },
        { "2 6 288", 2, 6, 288, true, true },
        { "  1\t9\n72 and more", 1, 9, 72, false, true },
        { "letters", 2, 0, 0, true, true },
        { "1 nine 72", 2, 0, 0, true, true },
        { "-1 9 72", 2, 0, 0, true, true },
        { "3 9 72", 2, 0, 0, true, true },
        { "0 -9 72", 2, 0, 0, true, true },
        { "0 9 -72", 2, 0, 0, true, true },
        { "0 72 9", 2, 0, 0, true, true },
        { "0 9 9", 2, 0, 0, true, true },
        { "0 0 72", 2, 0, 0, true, true },
        { "0 9 99999999999999999999999", 2, 0, 0, true, true },
        { "0 9 1000000", 2, 0, 0, true, true },
        { "+1 +9 +72", 1, 9, 72, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const tenebrel::SizeSliderParams p = tenebrel::parseSizeSliderParams(c.text);
        EXPECT_EQ(p.sizeStyle, c.style);
        EXPECT_EQ(p.minimum.has_value(), c.minimum != 0);
        EXPECT_EQ(p.minimum.value_or(0), c.minimum);
        EXPECT_EQ(p.maximum.value_or(0), c.maximum);
        // Style 0 turns on the list button alone, 1 the slider button alone and 2 both, so a
        // refused text shows both.
        EXPECT_EQ(p.fixedListButtonOn, c.fixedList);
        EXPECT_EQ(p.sliderButtonOn, c.slider);
    }
}

// The first number switches the effects, with 0 for off; the second is a collection row. A bad
// second part loses the row but keeps the first: 0 followed by a row too large for a long still
// hides the effects. The row counts only if the comma stands directly after the first number.
TEST(FontPanelDefaults, PanelAttributes)
{
    struct Case {
        const char* text;
        bool showEffects;
        long row; // -100: none given
        long selectedOfFive; // -1: none
    } cases[] = {
        { "", true, -100, -1 },
        { "0, 3", false, 3, 3 },
        { "0,3", false, 3, 3 },
        { "1, 2", true, 2, 2 },
        { "0", false, -100, -1 },
        { "7", true, -100, -1 },
        { "0 , 3", false, -100, -1 }, // the comma must follow the number
        { "x, 3", true, -100, -1 },
        { "0, -4", false, -4, -1 },
        { "0, 5", false, 5, -1 },
        { "0, 999999999999", false, 999999999999, -1 },
        { "0, 99999999999999999999999", false, -100, -1 },
        { "0, three", false, -100, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const tenebrel::FontPanelAttributes a = tenebrel::parseFontPanelAttributes(c.text);
        EXPECT_EQ(a.showEffects, c.showEffects);
        EXPECT_EQ(a.collectionRow.value_or(-100), c.row);
        // Parsing keeps a row that is out of range; the check against the list comes here. Of five
        // rows, 3 is selected, while 5 and -4 select nothing.
        const auto selected = tenebrel::collectionRowToSelect(a, 5);
        EXPECT_EQ(selected ? long(*selected) : -1, c.selectedOfFive);
    }
}

// Checks the arithmetic for a given size without a panel, first with all parts shown, then without
// collections, faces and effects.
TEST(FontPanelLayout, RegularLayoutFollowsTheGutters)
{
    tenebrel::RegularLayoutInput in;
    in.box = { 480, 250 };
    in.margins = { 15, 20, 20, 20 };
    in.controlMargin = 8;
    const tenebrel::RegularLayout out = tenebrel::regularLayout(in, 46);
    // B is the lists' bottom edge, 22 + 20 + 8 - 1 = 49, and L their height, 250 - 21 - 104 = 125.
    // Their top is thus at 174, which leaves 21 below the effects box at 195.
    const double B = 22 + 20 + 8 - 1, L = 250 - (5 + 16) - (55 + B);
    EXPECT_EQ(out.effectsBox, fnd::makeRect(0, 195, 480, 55));
    EXPECT_EQ(out.sizeField, fnd::makeRect(415, B + L - 1 - 22, 54, 22));
    EXPECT_EQ(out.sizeList, fnd::makeRect(414, B, 41, L - 22 - 5));
    EXPECT_EQ(out.sizeSliderBox, fnd::makeRect(459, B - 2, 10, L - 27 + 3));
    const double w = std::floor((415 - (3 * 8 + 10)) / 3.0); // 127
    EXPECT_EQ(out.collectionList, fnd::makeRect(10, B, w, L));
    EXPECT_EQ(out.familyList, fnd::makeRect(10 + w + 8, B, w, L));
    // The last list also takes what std::floor cut off, so that the gutter before the size field
    // stays 8. Here that rest is 415 - 10 - 405 = 0.
    EXPECT_EQ(out.faceList, fnd::makeRect(10 + 2 * (w + 8), B, w + (415 - 10 - 3 * (w + 8)), L));
    EXPECT_EQ(out.searchField, fnd::makeRect(10 + w + 8 + 1, 20, w - 2, 22));
    EXPECT_EQ(out.collectionButtons, (fnd::Point { 19, 18 }));
    // The 46 passed to regularLayout places the action button: it starts at 19 + 46 + 4 = 69.
    EXPECT_EQ(out.actionButton, (fnd::Point { 19 + 46 + 4, 19 }));

    in.collectionsHidden = true;
    in.hasFaceList = false;
    in.effectsShown = false;
    const tenebrel::RegularLayout two = tenebrel::regularLayout(in, 46);
    EXPECT_FALSE(two.buttonsShown);
    // Without the effects box, -6 takes the place of its 55, so the lists grow from 125 to 186.
    // The family list gets the whole width up to the size column: 10 + 396 + 8 = 414.
    const double L2 = 250 - 21 - (-6 + B);
    EXPECT_EQ(two.familyList, fnd::makeRect(10, B, 414 - (10 + 8), L2));
}

// The kit's window frame around the font panel: its content view is the frame.
// The panel's parts cover the whole frame, so they are hidden for the reading:
// the frame itself draws its rim (calibrated white 0.45) as the outermost line.
void expectTheFontPanelsKitWindowFrame(appkit::Window& window)
{
    auto* frame = dynamic_cast<bantek::NSProWindowFrame*>(window.contentView());
    ASSERT_TRUE(frame);
    // Remembers just the views that were visible, so that views hidden before stay hidden when the
    // others are shown again.
    std::vector<appkit::View*> shown;
    for (const auto& view : frame->subviews())
        if (!view->isHidden()) {
            view->setHidden(true);
            shown.push_back(view.get());
        }
    window.display();
    fnd::Ref<cg::Image> snapshot = window.snapshot();
    // Shown again before the snapshot is checked, because a failed ASSERT returns at once and
    // would leave the panel empty.
    for (appkit::View* view : shown)
        view->setHidden(false);
    ASSERT_TRUE(snapshot);
    auto rep = appkit::BitmapImageRep::initWithCGImage(snapshot.get());
    ASSERT_TRUE(rep);
    const long w = rep->pixelsWide(), h = rep->pixelsHigh();
    for (auto [x, y] : { std::pair { 0L, h / 2 }, std::pair { w - 1, h / 2 }, std::pair { w / 2, 0L }, std::pair { w / 2, h - 1 } }) {
        fnd::Ref<appkit::Color> c = rep->colorAtX(x, y);
        ASSERT_TRUE(c);
        // The rim is grey, so one component is enough. The tolerance of 0.02 is about 5 steps of
        // 255 and takes up rounding and colour conversion.
        EXPECT_NEAR(c->redComponent(), 0.45, 0.02) << x << "," << y;
    }
    // Inside the rim: the kit's window background.
    fnd::Ref<appkit::Color> inside = rep->colorAtX(w / 2, h / 2);
    fnd::Ref<appkit::Color> background = bantek::NSProColor::windowBackgroundColor()->colorUsingColorSpaceName(appkit::NSDeviceRGBColorSpace);
    ASSERT_TRUE(inside && background);
    EXPECT_NEAR(inside->redComponent(), background->redComponent(), 0.02);
}

// SetUp installs the panel class but does not ask for the shared panel. The panel reads its
// defaults when it is first made, so a test can store them beforehand; tests that need no defaults
// go through makePanel.
class FontPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NSProFontPanel::resetForTesting();
        ASSERT_TRUE(NSProFontPanel::install());
        file = std::filesystem::temp_directory_path() / ("fontpanel-" + std::to_string(getpid()) + ".plist");
        std::filesystem::remove(file);
    }
    void TearDown() override
    {
        NSProFontPanel::resetForTesting();
        tenebrel::ProSystemPanels::resetForTesting();
        tenebrel::NSProJumperBundle::resetForTesting();
        // The standard defaults outlive the test, and a value left in them would shape the next
        // test's panel.
        for (const char* key : { "NSFontPanelSizeSliderParams", "NSFontPanelAttributes", "NSFontPanelPreviewHeight" })
            fnd::UserDefaults::standard().removeObjectForKey(fnd::String(key));
        std::filesystem::remove(file);
    }
    // Points the shared panel at collections kept in the test's file. Two built-in collections
    // come first, so the names given here start at row 2. The reference is to the shared panel and
    // must not be used after its reset in TearDown.
    NSProFontPanel& makePanel(std::vector<const char*> userCollections = {})
    {
        collections = appkit::FontCollections::createWithFile(fnd::String(file.string()));
        for (const char* name : userCollections)
            collections->addCollection(fnd::String(name));
        auto* panel = dynamic_cast<NSProFontPanel*>(&appkit::FontPanel::sharedFontPanel());
        EXPECT_TRUE(panel);
        panel->setManager(collections);
        return *panel;
    }
    static long rowOf(const std::vector<fnd::String>& names, std::string_view name)
    {
        auto found = std::find(names.begin(), names.end(), fnd::String(name));
        return found == names.end() ? -1 : long(found - names.begin());
    }
    std::filesystem::path file;
    fnd::Ref<appkit::FontCollections> collections;
};

TEST_F(FontPanelTest, ThePanelHasTheKitsWindowFrame) { expectTheFontPanelsKitWindowFrame(makePanel()); }

// Set-up runs at the first sharedFontPanel call, so the defaults and the rows have to be there
// before it. The rows go into the shared collections because the new panel starts from those;
// makePanel would switch it to the fixture's file.
TEST_F(FontPanelTest, SetUpReadsTheDefaultsTexts)
{
    fnd::UserDefaults::standard().setObject(fnd::Value(fnd::String("9 72")), fnd::String("NSFontPanelSizeSliderParams"));
    fnd::UserDefaults::standard().setObject(fnd::Value(fnd::String("0, 3")), fnd::String("NSFontPanelAttributes"));
    // Four rows (two built-in, two of the user's) exist when set-up runs.
    appkit::FontCollections& shared = appkit::FontCollections::shared();
    shared.addCollection(fnd::String("SetUpTest A"));
    shared.addCollection(fnd::String("SetUpTest B"));
    NSProFontPanel& panel = dynamic_cast<NSProFontPanel&>(appkit::FontPanel::sharedFontPanel());
    EXPECT_EQ(panel.sizeStyle, 2);
    // The text holds two numbers and is refused, so 9 is the slider's own minimum and not the one
    // from the text. The maximum shows it, being 288 and not 72.
    EXPECT_EQ(panel.sizeSlider->sliderCell()->minValue(), 9);
    EXPECT_EQ(panel.sizeSlider->sliderCell()->maxValue(), 288); // left alone
    EXPECT_EQ(panel.fixedListButton->state(), 1);
    EXPECT_EQ(panel.sliderButton->state(), 1);
    EXPECT_FALSE(panel.fpFlags & appkit::kFontPanelEffectsShown);
    EXPECT_TRUE(panel.fontEffectsBox->isHidden());
    EXPECT_EQ(panel.mainCollectionList->selectedRow(), 3);
    EXPECT_EQ(panel.currentCollectionName(), fnd::String("SetUpTest B"));
    // These are the shared collections and not the fixture's, so the two are taken out by hand.
    // That also leaves too few rows for the saved 3, which the second half relies on.
    shared.removeCollection(fnd::String("SetUpTest A"));
    shared.removeCollection(fnd::String("SetUpTest B"));

    // With fewer rows than the saved one, the first is selected.
    NSProFontPanel::resetForTesting();
    // A new panel is needed because the texts are read at set-up. The saved 3 is still in the
    // defaults, but with two rows left it is out of range.
    ASSERT_TRUE(NSProFontPanel::install());
    fnd::UserDefaults::standard().setObject(fnd::Value(fnd::String("2 6 120")), fnd::String("NSFontPanelSizeSliderParams"));
    NSProFontPanel& again = dynamic_cast<NSProFontPanel&>(appkit::FontPanel::sharedFontPanel());
    EXPECT_EQ(again.mainCollectionList->selectedRow(), 0);
    EXPECT_EQ(again.sizeSlider->sliderCell()->maxValue(), 120);
    EXPECT_EQ(again.objectClass().name(), "NSProFontPanel");
    EXPECT_EQ(again.mainSplitView->objectClass().name(), "NSProFontPanelSplitView");
    EXPECT_EQ(again.familyList->objectClass().name(), "NSProFontPanelTableView");
    EXPECT_EQ(again.fontEffectsBox->objectClass().name(), "NSProFontEffectsBox");
}

// Mini mode starts below the threshold, and the threshold itself counts as regular from either
// side: a regular panel stays regular there, threshold - 1 goes mini, and threshold comes back.
TEST_F(FontPanelTest, MiniModeLeavesAtTheThresholdButNeverEntersThere)
{
    NSProFontPanel& panel = makePanel();
    // The effects box adds its height to the limit while it is shown, which the next line makes
    // sure of.
    const double threshold = tenebrel::kMiniModeThreshold + panel.fontEffectsBox->frame().size.height;
    ASSERT_TRUE(panel.fpFlags & appkit::kFontPanelEffectsShown);
    panel.checkMiniMode(threshold);
    EXPECT_FALSE(panel.inMiniMode);
    panel.checkMiniMode(threshold - 1);
    EXPECT_TRUE(panel.inMiniMode);
    EXPECT_FALSE(panel.miniModeBox->isHidden());
    EXPECT_TRUE(panel.regularModeBox->isHidden());
    panel.checkMiniMode(threshold);
    EXPECT_FALSE(panel.inMiniMode);
    EXPECT_TRUE(panel.miniModeBox->isHidden());
}

TEST_F(FontPanelTest, CollectionButtonsAddAndRemoveByEventScript)
{
    NSProFontPanel& panel = makePanel();
    panel.orderFront();
    appkit::SegmentedControl* buttons = NSProFontPanel::subclassData().collectionButtons();
    ASSERT_TRUE(buttons);
    // The click points come from the cell's own segment rectangles, turned into window
    // coordinates, so they follow the layout.
    const auto rects = buttons->segmentedCell()->segmentRects(buttons->bounds());
    ASSERT_EQ(rects.size(), 2u);
    auto centre = [&](long segment) {
        const fnd::Rect r = rects[size_t(segment)];
        return buttons->convertPointToView({ r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2 }, nullptr);
    };
    const size_t before = panel.collectionNames().size();
    appkit::testing::EventScript(panel).click(centre(0)).play();
    EXPECT_EQ(buttons->tag(), 1);
    ASSERT_EQ(panel.collectionNames().size(), before + 1);
    // The new collection is selected at once, which is why the next click removes this one and not
    // another.
    EXPECT_EQ(panel.currentCollectionName(), fnd::String("New Collection"));
    EXPECT_TRUE(collections->hasCollection(fnd::String("New Collection")));
    appkit::testing::EventScript(panel).click(centre(1)).play();
    EXPECT_EQ(buttons->tag(), 0);
    EXPECT_EQ(panel.collectionNames().size(), before);
    // Reads the file again into a new object, which shows that the removal was saved and not just
    // made in memory.
    EXPECT_FALSE(appkit::FontCollections::createWithFile(fnd::String(file.string()))->hasCollection(fnd::String("New Collection")));
}

// The masks are drag operation bits: 1 is copy and 32 is delete. A user's collection can be
// deleted (32), families in a writable collection copied or deleted (33), families and faces in a
// read-only one just copied (1), and sizes not dragged at all (0).
TEST_F(FontPanelTest, DragRulesProtectBuiltInAndReadOnlyCollections)
{
    NSProFontPanel& panel = makePanel({ "Mine" });
    auto board = appkit::Pasteboard::pasteboardWithName("FontPanelTest");
    // Built-in collections are never written; the user's are.
    EXPECT_FALSE(panel.writeRowsOfTableView(*panel.mainCollectionList, fnd::IndexSet({ 0, 2 }), *board));
    ASSERT_TRUE(panel.writeRowsOfTableView(*panel.mainCollectionList, fnd::IndexSet(2), *board));
    EXPECT_EQ(appkit::stringsFromPropertyList(board->propertyListForType(fnd::String(appkit::NSFontPanelCollectionsPboardType))),
        std::vector<fnd::String> { fnd::String("Mine") });
    EXPECT_EQ(panel.draggingSourceOperationMaskForTableView(*panel.mainCollectionList), 32u);
    EXPECT_FALSE(panel.removeItemForTableView(*panel.mainCollectionList, *board, 1)); // no delete bit
    // Read-only "All Fonts" selected: copy only.
    panel.mainCollectionList->selectRowIndexes(fnd::IndexSet(0), false);
    EXPECT_EQ(panel.draggingSourceOperationMaskForTableView(*panel.familyList), 1u);
    EXPECT_EQ(panel.draggingSourceOperationMaskForTableView(*panel.faceList), 1u);
    ASSERT_FALSE(panel.familyNames().empty());
    ASSERT_TRUE(panel.writeRowsOfTableView(*panel.faceList, fnd::IndexSet(0), *board));
    fnd::Ref<fnd::Data> archive = board->dataForType(fnd::String(appkit::NSFontPanelDescriptorsPboardType));
    ASSERT_TRUE(archive);
    EXPECT_EQ(appkit::fontDescriptorsFromPasteboardArchive(*archive, nullptr).front()->family(), panel.familyNames().front());
    panel.mainCollectionList->selectRowIndexes(fnd::IndexSet(2), false);
    EXPECT_EQ(panel.draggingSourceOperationMaskForTableView(*panel.familyList), 33u);
    EXPECT_EQ(panel.draggingSourceOperationMaskForTableView(*panel.sizeList), 0u);
}

TEST_F(FontPanelTest, MovingTheDividerLaysOutThePreviewAndTheLists)
{
    NSProFontPanel& panel = makePanel();
    panel.orderFront();
    appkit::SplitView* split = panel.mainSplitView;
    ASSERT_TRUE(split && panel.preview && panel.preview->superview() && panel.familyList);
    EXPECT_EQ(split->delegate(), &panel);
    appkit::View* familyScroll = appkit::FontPanel::enclosingScrollView(panel.familyList);
    ASSERT_TRUE(familyScroll);
    const double listHeight = familyScroll->frame().size.height;
    // 40 comes last, so the closing comparison sees the smaller preview.
    for (double position : { 120.0, 40.0 }) {
        SCOPED_TRACE(position);
        split->setPositionOfDividerAtIndex(position, 0);
        const fnd::Rect room = panel.preview->superview()->bounds();
        EXPECT_EQ(panel.preview->frame().size.width, room.size.width);
        // The preview gets its container's height less 20, but never less than 0: 100 in a
        // container of 120, 0 in one of 15.
        EXPECT_EQ(panel.preview->frame().size.height, std::max(0.0, room.size.height - 20));
        EXPECT_EQ(panel.regularModeBox->frame().size, split->subviews()[1]->frame().size);
    }
    // A smaller preview leaves the lists more room than at first.
    EXPECT_GT(familyScroll->frame().size.height, listHeight);
}

// The payloads go wrong at different depths, from a wrong outermost type to a descriptor whose
// family is a number. A refused payload has to leave the collections byte for byte the same, not
// just return false.
TEST_F(FontPanelTest, MalformedDragPayloadsChangeNoCollection)
{
    NSProFontPanel& panel = makePanel({ "Mine" });
    collections->addFontDescriptors({ appkit::FontDescriptor::fontDescriptorWithFamily(fnd::String("DejaVu Sans")) }, fnd::String("Mine"));
    const long mine = rowOf(panel.collectionNames(), "Mine");
    ASSERT_GE(mine, 0);
    panel.mainCollectionList->selectRowIndexes(fnd::IndexSet(size_t(mine)), false);
    const fnd::Ref<fnd::Data> before = collections->fileContents();
    const fnd::String families(appkit::NSFontPanelFamiliesPboardType);
    const fnd::String archives(appkit::NSFontPanelDescriptorsPboardType);
    const fnd::String names(appkit::NSFontPanelCollectionsPboardType);
    const auto archive = [](const fnd::Value& root) { return fnd::KeyedArchiver::archivedDataWithRootObject(root); };
    // Wraps an entry in the dictionary that a well-formed archive has at its root, so that the
    // entry itself is what gets refused.
    const auto descriptorList = [](fnd::Value entry) {
        auto root = fnd::Dictionary::createMutable();
        root->setObject(fnd::Value(fnd::Array::create({ entry })), fnd::String(appkit::NSFontCollectionFontDescriptors));
        return fnd::Value(root);
    };
    const std::string longName(appkit::kMaxFontCollectionNameLength + 1, 'x');
    const uint8_t junk[] = { 0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xff, 0xff, 0xff, 0x00, 0x01 };

    struct Case {
        const char* what;
        std::function<void(appkit::Pasteboard&)> fill;
    } cases[] = {
        { "families not a list", [&](appkit::Pasteboard& b) { b.setPropertyList(fnd::Value(fnd::String("DejaVu Serif")), families); } },
        { "families of numbers", [&](appkit::Pasteboard& b) { b.setPropertyList(fnd::Value(fnd::Array::create({ fnd::Value(7), fnd::Value(2.5) })), families); } },
        { "empty and too long names", [&](appkit::Pasteboard& b) { b.setPropertyList(fnd::Value(fnd::Array::create({ fnd::Value(fnd::String("")), fnd::Value(fnd::String(longName)) })), families); } },
        { "archive of junk bytes", [&](appkit::Pasteboard& b) { b.setData(*fnd::Data::create(junk, sizeof junk), archives); } },
        { "empty archive", [&](appkit::Pasteboard& b) { b.setData(*fnd::Data::create(), archives); } },
        { "archive of a list", [&](appkit::Pasteboard& b) { b.setData(*archive(fnd::Value(fnd::Array::create({ fnd::Value(1) }))), archives); } },
        { "descriptors not dictionaries", [&](appkit::Pasteboard& b) { b.setData(*archive(descriptorList(fnd::Value(fnd::String("DejaVu Serif")))), archives); } },
        { "descriptor without a family", [&](appkit::Pasteboard& b) {
             b.setData(*archive(descriptorList(fnd::Value(fnd::Dictionary::create({ { fnd::Value(fnd::String(appkit::NSFontFamilyAttribute)), fnd::Value(3) } })))), archives);
         } },
    };
    auto board = appkit::Pasteboard::pasteboardWithName("FontPanelMalformed");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declaring the types clears what the last case put on the board. Three types are declared
        // although a case fills one, so the other two are announced without data.
        board->declareTypes({ families, archives, names }, nullptr);
        c.fill(*board);
        EXPECT_FALSE(panel.acceptDropOnCollectionRow(*board, mine));
        EXPECT_FALSE(panel.removeItemForTableView(*panel.familyList, *board, 32));
        EXPECT_FALSE(panel.removeItemForTableView(*panel.mainCollectionList, *board, 32));
        const fnd::Ref<fnd::Data> after = collections->fileContents();
        ASSERT_TRUE(before && after);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(after->bytes()), after->length()),
            std::string(reinterpret_cast<const char*>(before->bytes()), before->length()));
        EXPECT_EQ(collections->familyNamesForCollection(fnd::String("Mine")), std::vector<fnd::String> { fnd::String("DejaVu Sans") });
    }
    // Rows outside the list and the read-only rows take nothing.
    board->declareTypes({ families }, nullptr);
    // A good payload this time, so that a refusal is down to the row: -1, one past the end, and
    // the read-only row 0. The accepted drop comes last because it changes the collection.
    board->setPropertyList(fnd::Value(fnd::Array::create({ fnd::Value(fnd::String("DejaVu Serif")) })), families);
    EXPECT_FALSE(panel.acceptDropOnCollectionRow(*board, -1));
    EXPECT_FALSE(panel.acceptDropOnCollectionRow(*board, long(panel.collectionNames().size())));
    EXPECT_FALSE(panel.acceptDropOnCollectionRow(*board, 0));
    EXPECT_TRUE(panel.acceptDropOnCollectionRow(*board, mine));
}

TEST_F(FontPanelTest, AFamilyDroppedOutsideLeavesAWritableCollectionOnly)
{
    NSProFontPanel& panel = makePanel({ "Mine" });
    panel.orderFront();
    // Two families, so that one is left to show that just the dragged one went.
    collections->addFontDescriptors({ appkit::FontDescriptor::fontDescriptorWithFamily(fnd::String("DejaVu Sans")),
                                        appkit::FontDescriptor::fontDescriptorWithFamily(fnd::String("Liberation Serif")) },
        fnd::String("Mine"));
    auto* families = dynamic_cast<tenebrel::NSProFontPanelTableView*>(panel.familyList);
    ASSERT_TRUE(families);
    const fnd::Point outside { panel.frame().origin.x + panel.frame().size.width + 300, panel.frame().origin.y - 300 };
    // draggedImage is given no pasteboard, so the rows have to be on the drag pasteboard itself.
    auto drag = appkit::Pasteboard::pasteboardWithName(appkit::NSDragPboard);

    struct Case {
        const char* collection;
        bool removed;
    } cases[] = { { "org.lumetra.fontcollection.AllFonts", false }, { "Mine", true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.collection);
        panel.mainCollectionList->selectRowIndexes(fnd::IndexSet(size_t(rowOf(panel.collectionNames(), c.collection))), false);
        const long row = rowOf(panel.familyNames(), "DejaVu Sans");
        ASSERT_GE(row, 0);
        ASSERT_TRUE(panel.writeRowsOfTableView(*families, fnd::IndexSet(size_t(row)), *drag));
        // The counter belongs to the class and keeps running, so the rise is compared and not the
        // total.
        const size_t animations = tenebrel::NSProFontPanelTableView::disappearingAnimationsShown();
        // Operation 0 means that no destination took the drop. With the point outside the panel,
        // that removes the family from a writable collection.
        families->draggedImage(nullptr, outside, 0);
        EXPECT_EQ(rowOf(panel.familyNames(), "DejaVu Sans") < 0, c.removed);
        EXPECT_EQ(tenebrel::NSProFontPanelTableView::disappearingAnimationsShown(), animations + (c.removed ? 1 : 0));
    }
    EXPECT_EQ(collections->familyNamesForCollection(fnd::String("Mine")), std::vector<fnd::String> { fnd::String("Liberation Serif") });
    // Inside the window with no operation, nothing happens.
    panel.writeRowsOfTableView(*families, fnd::IndexSet(0), *drag);
    families->draggedImage(nullptr, { panel.frame().origin.x + 5, panel.frame().origin.y + 5 }, 0);
    EXPECT_EQ(panel.familyNames().size(), 1u);
}

TEST_F(FontPanelTest, ARightMouseDownOnAListDoesNothing)
{
    NSProFontPanel& panel = makePanel();
    panel.orderFront();
    appkit::TableView& list = *panel.familyList;
    ASSERT_GT(list.numberOfRows(), 2);
    list.selectRowIndexes(fnd::IndexSet(0), false);
    const fnd::Rect row = list.rectOfRow(2);
    const fnd::Point at = list.convertPointToView({ row.origin.x + 10, row.origin.y + row.size.height / 2 }, nullptr);
    for (int type : { int(appkit::NSRightMouseDown), int(appkit::NSRightMouseUp) }) {
        auto event = appkit::Event::mouseEventWithType(type, at, 0, 1, panel.windowNumber(), nullptr, 0, 1, 1);
        // The right-button events are handed straight to mouseDown, so the list has to look at the
        // event's type itself.
        list.mouseDown(*event);
        EXPECT_EQ(list.selectedRow(), 0) << type;
    }
    // A left click at the same point does select row 2, so the point was good and the earlier
    // events were ignored.
    appkit::testing::EventScript(panel).click(at).play();
    EXPECT_EQ(list.selectedRow(), 2);
}

// A named colour of the kit's is kept out of the selection, while a plain red under the same key
// goes in. The second half shows that the key itself is not what is refused.
TEST_F(FontPanelTest, NamedKitColoursStayOutOfTheSelection)
{
    NSProFontPanel& panel = makePanel();
    const fnd::String colour(appkit::NSForegroundColorAttributeName);
    panel.setAttributes(*fnd::Dictionary::create({ { fnd::Value(colour), fnd::Value(fnd::Ref<fnd::Object>(bantek::NSProColor::controlTextColor())) } }), false);
    EXPECT_TRUE(panel.selection->objectForKey(colour).isNil());
    auto red = appkit::Color::colorWithCalibratedRed(1, 0, 0, 1);
    panel.setAttributes(*fnd::Dictionary::create({ { fnd::Value(colour), fnd::Value(fnd::Ref<fnd::Object>(red)) } }), false);
    EXPECT_FALSE(panel.selection->objectForKey(colour).isNil());
}

} // namespace
