// The kit's named colours and fonts, and its NSPro… bases: registered under
// their kit names, the button cell's types, states and theme image source,
// the separator box, menus in the kit's look, and nibs naming the bases.

#include "bantek/Colors.hpp"
#include "bantek/Controls.hpp"
#include "bantek/Fonts.hpp"

#include "appkit/Nib.hpp"
#include "appkit/Window.hpp"
#include "fnd/PropertyList.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bantektest {
namespace {

// Checks that the kit's shared colours and fonts keep their identity, that its classes are
// registered over the right superclasses, and that its cells, boxes, menus and nib objects behave
// as set up. Settings are read straight from the objects. Drawing is tested by displaying a small
// window and reading bytes from its backing store, which holds rows from the top while view
// coordinates rise from the bottom. For glass buttons, drawnGlassCell puts a CellView in such a
// window and returns the pixels.
TEST(KitColours, EveryNamedColourIsMadeOnceAndAnUnknownNameIsLogged)
{
    for (const char* name : { "controlTextColor", "controlTextShadowColor", "toolbarSeparatorItemColor",
             "toolbarConfigPanelDefaultBorderColor", "finalPaneSeparatorColor", "navPanelSidebarActiveBackgroundColor",
             "colorPanelScaleSliderBorderColor3", "listBorderBottomInnerColor", "alternateSelectedControlColor" }) {
        auto colour = bantek::NSProColor::colorNamed(name);
        ASSERT_TRUE(colour) << name;
        EXPECT_EQ(colour.get(), bantek::NSProNamedSystemColor(name).get()) << name;
    }
    EXPECT_EQ(bantek::NSProColor::toolbarSeparatorItemColor().get(),
        bantek::NSProColor::colorNamed("toolbarSeparatorItemColor").get());
    lumtest::LogCapture log;
    EXPECT_FALSE(bantek::NSProColor::colorNamed("noSuchColor"));
    EXPECT_EQ(log.count("no colour named noSuchColor"), 1u);
}

TEST(KitFonts, TheSharedFontsAreKeptAtTheKitsSizes)
{
    // Comparing pointers shows that the font is kept between calls; two equal fonts made
    // separately would fail.
    EXPECT_EQ(bantek::NSProFont::labelFont().get(), bantek::NSProFont::labelFont().get());
    EXPECT_EQ(bantek::NSProFont::labelFont()->pointSize(), bantek::NSProFont::kLabelFontSize);
    EXPECT_EQ(bantek::NSProFont::textFont()->pointSize(), bantek::NSProFont::kTextFontSize);
    EXPECT_EQ(bantek::NSProFont::listFont()->pointSize(), bantek::NSProFont::kListFontSize);
    // A size given by the caller is used as it is, unlike the fixed sizes of the shared fonts
    // above.
    EXPECT_EQ(bantek::NSProFont::labelFontOfSize(9)->pointSize(), 9);
    EXPECT_EQ(bantek::NSProFont::systemFontOfSize(13)->pointSize(), 13);
}

TEST(KitBases, EachBaseIsRegisteredUnderItsKitNameOverItsKitClass)
{
    // Each row pairs a registered name with that of its direct superclass, so a class inserted
    // between the two would fail the test.
    const struct {
        const char* name;
        const char* superclass;
    } cases[] = {
        { "NSProButton", "NSButton" }, { "NSProButtonCell", "NSButtonCell" }, { "NSProTextField", "NSTextField" },
        { "NSProTextFieldCell", "NSTextFieldCell" }, { "NSProPopUpButton", "NSPopUpButton" },
        { "NSProPopUpButtonCell", "NSPopUpButtonCell" }, { "NSProBox", "NSBox" }, { "NSProSliderCell", "NSSliderCell" },
        { "NSProSegmentedCell", "NSSegmentedCell" }, { "NSProTableView", "NSTableView" },
        { "NSProTableColumn", "NSTableColumn" }, { "NSProOutlineView", "NSOutlineView" },
        { "NSProScrollView", "NSScrollView" }, { "NSProSplitView", "NSSplitView" }, { "NSProWindowFrame", "NSView" },
        { "_DebugView", "NSView" },
    };
    for (const auto& c : cases) {
        const fnd::ClassInfo* cls = appkit::ClassPosing::effectiveClassNamed(c.name);
        // ASSERT stops at the first missing class, because the lines after it use the pointer.
        ASSERT_TRUE(cls) << c.name;
        ASSERT_TRUE(cls->superclass()) << c.name;
        EXPECT_EQ(cls->superclass()->name(), c.superclass) << c.name;
    }
    // The controls make the kit's cells.
    auto button = bantek::NSProButton::create(fnd::makeRect(0, 0, 80, 20));
    // proCell() is not null only if the button was given the kit's own cell, whose font must be
    // the shared text font and not an equal copy.
    ASSERT_TRUE(button && button->proCell());
    EXPECT_EQ(button->cell()->font().get(), bantek::NSProFont::textFont().get());
}

TEST(KitBases, TheButtonCellsTypesStatesAndRenditionKey)
{
    auto button = bantek::NSProButton::create(fnd::makeRect(0, 0, 80, 20));
    // The cell belongs to the button, so this reference is good only while button is alive.
    bantek::NSProButtonCell& cell = *button->proCell();
    // One call sets two things: the kit's own type, and the platform button type that matches it,
    // here a switch.
    cell.setProButtonType(bantek::kProCheckBoxButton);
    EXPECT_EQ(cell.buttonType(), appkit::NSSwitchButton);
    EXPECT_EQ(cell.proButtonType(), bantek::kProCheckBoxButton);
    // The glass type is stored apart from the button type, so 74 is kept although the cell is a
    // check box.
    cell.setGlassButtonType(74, 0, 0);
    EXPECT_EQ(cell.glassButtonType(), 74);

    EXPECT_EQ(cell.proThemeState(), bantek::kProThemeStateNormal);
    cell.setHighlighted(true);
    EXPECT_EQ(cell.proThemeState(), bantek::kProThemeStatePressed);
    // Cleared before the next steps, so that the key is filled from a cell that is on but not
    // pressed.
    cell.setHighlighted(false);
    cell.setState(1);
    cell.setControlSize(appkit::NSSmallControlSize);
    bantek::RenditionKey key;
    // Starts as true so that the check below proves updateRenditionKey wrote false; a variable
    // left untouched would fail.
    bool focus = true;
    cell.updateRenditionKey(key, &focus, nullptr);
    EXPECT_EQ(key.themeValue, 1);
    EXPECT_EQ(key.themeSize, int(appkit::NSSmallControlSize));
    EXPECT_FALSE(focus);
    // The cell is still on at this point, so this also shows that being on does not hide the
    // disabled state.
    cell.setEnabled(false);
    EXPECT_EQ(cell.proThemeState(), bantek::kProThemeStateDisabled);

    // A copy keeps the kit's settings and theme image source.
    cell.setThemeImageSource(bantek::NSProSystemTheme::facetWithElement(63, 0, 1, 0, nullptr));
    auto copy = fnd::dynamicRefCast<bantek::NSProButtonCell>(cell.copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->proButtonType(), bantek::kProCheckBoxButton);
    EXPECT_EQ(copy->glassButtonType(), 74);
    // The same pointer is expected: the copy shares the facet and does not build a second one.
    EXPECT_EQ(copy->themeImageSource().get(), cell.themeImageSource().get());
}

// A view that draws one kit button cell over its bounds, flipped or not.
class CellView : public appkit::View {
public:
    // The frame is set up first, then the cell and orientation; both must be in place before the
    // window displays the view, as drawRect uses the cell without a null check.
    static fnd::Ref<CellView> make(const fnd::Rect& frame, fnd::Ref<bantek::NSProButtonCell> cell, bool flipped)
    {
        auto view = fnd::Ref<CellView>::adopt(new CellView());
        view->initWithFrame(frame);
        view->cell_ = std::move(cell);
        view->flipped_ = flipped;
        return view;
    }
    bool isFlipped() const override { return flipped_; }
    // Ignores the dirty rectangle and draws over the full bounds, so the cell's layout does not
    // depend on what part needs redrawing.
    void drawRect(const fnd::Rect&) override { cell_->drawWithFrame(bounds(), *this); }

private:
    fnd::Ref<bantek::NSProButtonCell> cell_;
    bool flipped_ = false;
};

// The 32 × 32 window's pixels with one glass cell of the type drawn over it.
std::vector<uint8_t> drawnGlassCell(int glassType, bool flipped)
{
    auto cell = appkit::ClassPosing::allocate<bantek::NSProButtonCell>();
    // An empty result stands for failure, so callers check the size before they index into the
    // pixels.
    if (!cell->initImageCell(nullptr))
        return {};
    cell->setProButtonType(bantek::kProGlassButton);
    cell->setGlassButtonType(glassType, 0, 0);
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 32, 32), 0, 0, false);
    window->contentView()->addSubview(CellView::make(fnd::makeRect(0, 0, 32, 32), cell, flipped));
    // Draws at once, so the backing store holds the finished picture when it is read below.
    window->display();
    const cg::Context& store = window->backingStore();
    std::vector<uint8_t> pixels;
    // Copied row by row because a stored row may be longer than its 32 * 4 = 128 bytes of pixels.
    // The result has no padding and is 32 * 128 = 4096 bytes long.
    for (size_t row = 0; row < 32; ++row) {
        const auto* line = static_cast<const uint8_t*>(store.data()) + row * store.bytesPerRow();
        pixels.insert(pixels.end(), line, line + 32 * 4);
    }
    return pixels;
}

TEST(KitBases, AHelpGlassButtonCarriesAnUprightQuestionMark)
{
    // On a 32-point cell the glyph's dot sits 8 points below the centre and
    // the stem ends 3.6 points below it, leaving a gap at row 21 from the top.
    constexpr size_t kColumn = 16, kDotRow = 24, kGapRow = 21, kHookTopRow = 7;
    // The glyph's white of 0.88 as a byte: 255 * 0.88 = 224.4, rounded to 224.
    const uint8_t glyph = uint8_t(std::lround(255 * 0.88));
    // Four bytes make a pixel and green is the second. For the dot row that is (24 * 32 + 16) * 4
    // + 1 = 3137.
    auto green = [&](const std::vector<uint8_t>& pixels, size_t row) { return pixels[(row * 32 + kColumn) * 4 + 1]; };

    const std::vector<uint8_t> help = drawnGlassCell(bantek::kProHelpGlassButtonType, false);
    ASSERT_EQ(help.size(), 32u * 32 * 4);
    EXPECT_EQ(green(help, kDotRow), glyph);
    EXPECT_EQ(green(help, kHookTopRow), glyph);
    // The gap row proves that the dot and the stem are separate, which a plain vertical bar would
    // not pass.
    EXPECT_NE(green(help, kGapRow), glyph);
    // A flipped view draws the same upright mark, up to the edges' coverage.
    const std::vector<uint8_t> flipped = drawnGlassCell(bantek::kProHelpGlassButtonType, true);
    ASSERT_EQ(flipped.size(), help.size());
    int largestDifference = 0;
    // Compares each byte of the two pictures and keeps the worst case, so one badly placed pixel
    // is enough to fail.
    for (size_t i = 0; i < help.size(); ++i)
        largestDifference = std::max(largestDifference, std::abs(int(flipped[i]) - int(help[i])));
    EXPECT_LE(largestDifference, 8);
    // Other glass types have a plain plate.
    const std::vector<uint8_t> plain = drawnGlassCell(70, false);
    ASSERT_EQ(plain.size(), help.size());
    // The same two rows must not show the glyph's grey here, so the matches above come from the
    // question mark and not from the plate.
    EXPECT_NE(green(plain, kDotRow), glyph);
    EXPECT_NE(green(plain, kHookTopRow), glyph);
}

TEST(KitBases, AThinBoxIsASeparatorLineAndMenusTakeTheKitsLook)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 100, 40), 0, 0, false);
    auto separator = appkit::ClassPosing::allocate<bantek::NSProBox>();
    // The two boxes differ only in their frames, 80 by 5 against 40 by 40, so it is the shape that
    // makes one a separator.
    ASSERT_TRUE(separator->initWithFrame(fnd::makeRect(10, 10, 80, 5)));
    auto box = appkit::ClassPosing::allocate<bantek::NSProBox>();
    ASSERT_TRUE(box->initWithFrame(fnd::makeRect(0, 0, 40, 40)));
    EXPECT_TRUE(separator->isSeparator());
    EXPECT_FALSE(box->isSeparator());
    window->contentView()->addSubview(separator);
    window->display();
    const cg::Context& store = window->backingStore();
    // Here y counts rows from the top of the store, the opposite way to the view frames above.
    auto at = [&](size_t x, size_t y) { return static_cast<const uint8_t*>(store.data()) + y * store.bytesPerRow() + x * 4; };
    // The line runs at y = 12 (row 40 - 13 from the top), in the separator colour.
    const uint8_t* line = at(50, 27);
    // The row just above the line, still inside the box's frame, must differ; otherwise a box
    // filled with one colour would pass.
    const uint8_t* above = at(50, 26);
    EXPECT_NE(line[1], above[1]);
    // The separator's white of 0.12 as a byte: 255 * 0.12 = 30.6, rounded to 31.
    EXPECT_EQ(line[1], uint8_t(std::lround(255 * 0.12)));

    auto menu = appkit::Menu::create();
    menu->addItemWithTitle(fnd::String("Icon Only"), fnd::Selector("changeMode:"), {});
    menu->addItem(appkit::MenuItem::separatorItem());
    // Called after the items are added, since it is the items already in the menu that are checked
    // for a styled title. The text stays the same, and the separator item gets no title.
    bantek::installProMenuImpl(*menu);
    ASSERT_TRUE(menu->itemAtIndex(0)->attributedTitle());
    EXPECT_EQ(menu->itemAtIndex(0)->attributedTitle()->string(), fnd::String("Icon Only"));
    EXPECT_FALSE(menu->itemAtIndex(1)->attributedTitle());
}

TEST(KitBases, ANibNamesTheBasesByTheirKitNames)
{
    // Frames are listed as x, y, width, height. The order of topLevel matters, because the objects
    // are read back by position below.
    const char* text = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>format</key><integer>1</integer>
  <key>objects</key><array>
    <dict><key>id</key><string>separator</string><key>class</key><string>NSProBox</string>
      <key>frame</key><array><integer>20</integer><integer>50</integer><integer>300</integer><integer>5</integer></array>
      <key>titlePosition</key><integer>0</integer></dict>
    <dict><key>id</key><string>check</string><key>class</key><string>NSProButton</string>
      <key>frame</key><array><integer>20</integer><integer>20</integer><integer>100</integer><integer>18</integer></array></dict>
  </array>
  <key>topLevel</key><array><string>separator</string><string>check</string></array>
</dict></plist>)";
    fnd::Ref<fnd::Error> error;
    auto nib = appkit::Nib::nibWithData(*fnd::Data::create(text, std::strlen(text)), fnd::String("KitBases"), &error);
    // The error may be null even on failure, so the message checks it before asking for its
    // description.
    ASSERT_TRUE(nib) << (error ? error->localizedDescription().str() : "");
    EXPECT_TRUE(nib->validate().empty());
    std::vector<fnd::Value> top;
    ASSERT_TRUE(nib->instantiateWithOwner(nullptr, &top, &error)) << (error ? error->localizedDescription().str() : "");
    ASSERT_EQ(top.size(), 2u);
    // The cast gives null for any other class, so a plain platform box made in place of the kit's
    // would be caught.
    EXPECT_TRUE(fnd::dynamicRefCast<bantek::NSProBox>(top[0].object()));
    auto check = fnd::dynamicRefCast<bantek::NSProButton>(top[1].object());
    ASSERT_TRUE(check);
    // A button made from a nib must have the kit's cell too, just like one made by
    // NSProButton::create.
    EXPECT_TRUE(check->proCell());
}

} // namespace
} // namespace bantektest
