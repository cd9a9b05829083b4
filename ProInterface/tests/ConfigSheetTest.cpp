// The customisation sheet: posed for the kit's sheet, a kit palette toolbar
// in the restyled view, the default set rendered into the strip (cut to three
// quarters of the screen), the palette placed, a palette taller than the
// maximum in a scroll view, its golden, and the strip dragged by an event
// script putting exactly the default identifiers on the drag pasteboard.

#include "ProInterface/configpanel/ConfigPanelLayout.hpp"
#include "ProInterface/configpanel/NSProToolbarConfigPanel.hpp"
#include "ProInterface/toolbar/ProToolbarView.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Drawing.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "platform/appkit/testing/Golden.hpp"

#include <gtest/gtest.h>

namespace configsheettest {

class Swatch : public appkit::View {
    APPKIT_CLASS(Swatch, appkit::View)
    void drawRect(const fnd::Rect&) override
    {
        appkit::Color::orangeColor()->set();
        appkit::NSRectFill(fnd::makeRect(3, 3, bounds().size.width - 6, bounds().size.height - 6));
    }
};

// The edited toolbar's delegate: `count` default items, all of them allowed.
class SheetDelegate : public fnd::Object {
    APPKIT_CLASS(SheetDelegate, fnd::Object)
    int count = 4;
    fnd::Value identifiers() const
    {
        auto list = fnd::Array::createMutable();
        for (int i = 0; i < count; ++i)
            list->addObject(fnd::Value(i % 3 == 2 ? fnd::String("NSToolbarSeparatorItem") : fnd::String("item" + std::to_string(i))));
        return fnd::Value(list);
    }
};

void setUpSheetDelegate(fnd::ClassBuilder<SheetDelegate>& c)
{
    c.method("toolbarDefaultItemIdentifiers:", [](SheetDelegate& d, std::span<const fnd::Value>) { return d.identifiers(); });
    c.method("toolbarAllowedItemIdentifiers:", [](SheetDelegate& d, std::span<const fnd::Value>) { return d.identifiers(); });
    c.method("toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:", [](SheetDelegate&, std::span<const fnd::Value> args) {
        auto item = appkit::ToolbarItem::create(args[1].asString());
        auto swatch = appkit::ClassPosing::allocate<Swatch>();
        swatch->initWithFrame(fnd::makeRect(0, 0, 24, 24));
        item->setView(swatch);
        item->setMinSize({ 24, 24 });
        return fnd::Value(item);
    });
}

} // namespace configsheettest

APPKIT_DEFINE_CLASS(configsheettest::Swatch, "ConfigSheetSwatch", nullptr)
APPKIT_DEFINE_CLASS(configsheettest::SheetDelegate, "ConfigSheetDelegate", configsheettest::setUpSheetDelegate)

namespace configsheettest {
namespace {

using namespace tenebrel;

class ConfigSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        appkit::ClassPosing::resetForTesting(appkit::ToolbarConfigPanel::staticClass());
        ASSERT_TRUE(NSProToolbarConfigPanel::install());
        edited = bantek::NSProToolbar::create(fnd::String("Main"));
        edited->setDelegate(delegate.get());
    }
    void TearDown() override { appkit::ClassPosing::resetForTesting(appkit::ToolbarConfigPanel::staticClass()); }
    fnd::Ref<SheetDelegate> delegate = fnd::make<SheetDelegate>();
    fnd::Ref<bantek::NSProToolbar> edited;
};

TEST_F(ConfigSheetTest, PaletteAndDefaultSet)
{
    auto sheet = appkit::ToolbarConfigPanel::create(*edited, 480);
    ASSERT_TRUE(dynamic_cast<NSProToolbarConfigPanel*>(sheet.get()));
    ASSERT_TRUE(sheet->individualItemsToolbar());
    EXPECT_EQ(sheet->individualItemsToolbar()->identifier(), fnd::String("palette for Main"));
    EXPECT_TRUE(dynamic_cast<bantek::NSProToolbar*>(sheet->individualItemsToolbar()));
    auto* palette = sheet->individualItemsToolbarView();
    ASSERT_TRUE(dynamic_cast<NSProToolbarView*>(palette));
    EXPECT_TRUE(palette->actsAsPalette());
    EXPECT_EQ(palette->paletteFor(), edited.get());
    EXPECT_GE(palette->frame().origin.x + proInsetOfFirstColumnInToolbarView(*palette), kPaletteMinimumLeft);
    auto* strip = dynamic_cast<NSProDefaultToolbarRendering*>(sheet->defaultToolbarImageRep());
    ASSERT_TRUE(strip);
    ASSERT_TRUE(strip->image());
    EXPECT_EQ(strip->itemIdentifiers(), edited->defaultItemIdentifiers());
    EXPECT_EQ(strip->frame().origin.x, 23);
    EXPECT_EQ(strip->frame().size.width, sheet->frame().size.width - 46);
    EXPECT_EQ(sheet->individualItemsText()->stringValue(), fnd::String("Drag your favorite items into the toolbar\u2026"));
    EXPECT_EQ(sheet->defaultItemsText()->stringValue(), fnd::String("\u2026 or drag the default set into the toolbar."));
    auto rep = sheet->contentView()->bitmapImageRepForCachingDisplayInRect(sheet->contentView()->bounds());
    sheet->contentView()->cacheDisplayInRect(sheet->contentView()->bounds(), *rep);
    EXPECT_TRUE(appkit::testing::matchesGolden(*rep->CGImage(), TENEBREL_GOLDEN_DIR, "customisation-sheet"));
}

TEST_F(ConfigSheetTest, WideDefaultSetIsCutToThreeQuartersOfTheScreen)
{
    delegate->count = 60;
    auto sheet = appkit::ToolbarConfigPanel::create(*edited, 480);
    ASSERT_TRUE(sheet);
    const double screenWidth = appkit::Screen::mainScreen()->visibleFrame().size.width;
    ASSERT_TRUE(sheet->defaultToolbarImageRep()->image());
    EXPECT_EQ(sheet->defaultToolbarImageRep()->image()->size().width, 0.75 * screenWidth);
}

TEST_F(ConfigSheetTest, TallPaletteGoesIntoAScrollView)
{
    auto sheet = appkit::ToolbarConfigPanel::create(*edited, 480);
    ASSERT_TRUE(sheet);
    auto* palette = sheet->individualItemsToolbarView();
    sheet->setMaxIndividualItemViewHeight(30);
    const double before = palette->frame().size.height;
    const double growth = sheet->resizeToolbarViewToFit(*palette);
    ASSERT_TRUE(sheet->individualItemsScrollView());
    EXPECT_EQ(growth, sheet->individualItemsScrollView()->frame().size.height - before);
    EXPECT_EQ(palette->superview() ? palette->superview()->superview() : nullptr, sheet->individualItemsScrollView());
}

TEST_F(ConfigSheetTest, DraggingTheStripCarriesTheDefaultIdentifiers)
{
    auto sheet = appkit::ToolbarConfigPanel::create(*edited, 480);
    ASSERT_TRUE(sheet);
    auto board = appkit::Pasteboard::pasteboardWithName(appkit::NSDragPboard);
    board->declareTypes({ fnd::String("other") }, nullptr);
    const fnd::Rect strip = sheet->defaultToolbarImageRep()->frame();
    const fnd::Point from { strip.origin.x + strip.size.width / 2, strip.origin.y + strip.size.height / 2 };
    appkit::testing::EventScript(*sheet).drag(from, { from.x, from.y + 120 }, 4).play();
    auto dragged = readDefaultSetDrag(*board);
    ASSERT_TRUE(dragged);
    EXPECT_EQ(*dragged, edited->defaultItemIdentifiers());
}

} // namespace
} // namespace configsheettest
