// Goldens of the dark look's colour panel: the panel with each of the five
// pickers, the swatch strip full and with a cut column, and the name list
// paged and filtered to nothing. Text comes from the project's font
// configuration.

#include "ProInterface/colorpanel/ColorPanelParts.hpp"
#include "ProInterface/colorpanel/NSProColorPanel.hpp"
#include "ProInterface/colorpickers/NSProColorPickers.hpp"
#include "ProInterface/install/ProSystemPanels.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Window.hpp"
#include "bantek/Controls.hpp"
#include "platform/appkit/testing/Golden.hpp"

#include <gtest/gtest.h>

namespace {

using tenebrel::NSProColorPanel;

// The kit's window frame around a panel: its content view is the frame, and the
// rim (calibrated white 0.45) is the outermost pixel line of the panel's rendering
// (at the left, right and bottom: the top holds the panel's own bar).
void expectTheKitsWindowFrame(appkit::Window& window)
{
    // A failed ASSERT here returns from this helper only, so the calling test body goes on. Tests
    // that add steps after the call must check for fatal failures themselves.
    ASSERT_TRUE(dynamic_cast<bantek::NSProWindowFrame*>(window.contentView()));
    window.display();
    fnd::Ref<cg::Image> snapshot = window.snapshot();
    ASSERT_TRUE(snapshot);
    auto rep = appkit::BitmapImageRep::initWithCGImage(snapshot.get());
    ASSERT_TRUE(rep);
    const long w = rep->pixelsWide(), h = rep->pixelsHigh();
    // Samples the middle of the left, right and last pixel lines, clear of the corners. A 200 by
    // 300 image is read at (0,150), (199,150) and (100,299); rows count down from the top, so h -
    // 1 is the bottom.
    for (auto [x, y] : { std::pair { 0L, h / 2 }, std::pair { w - 1, h / 2 }, std::pair { w / 2, h - 1 } }) {
        fnd::Ref<appkit::Color> c = rep->colorAtX(x, y);
        ASSERT_TRUE(c);
        // Red and blue may each lie between 0.43 and 0.47; green is not compared.
        EXPECT_NEAR(c->redComponent(), 0.45, 0.02) << x << "," << y;
        EXPECT_NEAR(c->blueComponent(), 0.45, 0.02) << x << "," << y;
    }
}

::testing::AssertionResult viewMatches(appkit::View& view, const std::string& name)
{
    // Draws the view alone into a bitmap of its own bounds, so unlike a window snapshot the golden
    // holds no frame or title bar.
    auto rep = view.bitmapImageRepForCachingDisplayInRect(view.bounds());
    view.cacheDisplayInRect(view.bounds(), *rep);
    return appkit::testing::matchesGolden(*rep->CGImage(), TENEBREL_GOLDEN_DIR, name);
}

class ColorPanelGolden : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears what an earlier test in the same process may have left, before installing afresh.
        NSProColorPanel::resetForTesting();
        ASSERT_TRUE(NSProColorPanel::install());
        // Fetched after install(), so that the shared panel is made as the installed class. The
        // pointer is borrowed.
        panel = &appkit::ColorPanel::sharedColorPanel();
        // The pickers draw the current colour, so a fixed one keeps the goldens repeatable.
        panel->setColor(appkit::Color::colorWithCalibratedRed(0.85, 0.35, 0.2, 1));
    }
    void TearDown() override
    {
        NSProColorPanel::resetForTesting();
        tenebrel::ProSystemPanels::resetForTesting();
        tenebrel::NSProJumperBundle::resetForTesting();
    }
    void fillSwatch(appkit::ColorSwatch& swatch, long cells)
    {
        // The three remainders repeat together only after 105 cells, so no two of the 50 cells
        // used here share a colour and a misplaced cell shows. Cell 8 gets red 1/6, green 3/4 and
        // blue 1.
        for (long i = 0; i < cells; ++i)
            swatch.setColorAtIndex(i, appkit::Color::colorWithCalibratedRed(double(i % 7) / 6, double(i % 5) / 4, double(i % 3) / 2, 1));
    }
    appkit::ColorPanel* panel = nullptr;
};

TEST_F(ColorPanelGolden, EachPicker)
{
    fillSwatch(*panel->swatch(), 30);
    const std::pair<const char*, const char*> pickers[] = { { "NSColorPickerWheel", "colorpanel-wheel" },
        { "NSColorPickerSliders", "colorpanel-sliders" }, { "NSColorPickerPageableNameList", "colorpanel-namelist" },
        { "NSColorPickerUser", "colorpanel-user" }, { "NSColorPickerCrayon", "colorpanel-crayon" } };
    for (auto [picker, golden] : pickers) {
        SCOPED_TRACE(picker);
        // A picker that can't be selected ends the test, while a golden mismatch below lets the
        // remaining pickers run.
        ASSERT_TRUE(panel->selectPickerNamed(fnd::String(picker)));
        panel->display();
        fnd::Ref<cg::Image> snapshot = panel->snapshot();
        ASSERT_TRUE(snapshot);
        EXPECT_TRUE(appkit::testing::matchesGolden(*snapshot, TENEBREL_GOLDEN_DIR, golden));
    }
}

TEST_F(ColorPanelGolden, ThePanelHasTheKitsWindowFrame) { expectTheKitsWindowFrame(*panel); }

TEST_F(ColorPanelGolden, SwatchStripFullAndCut)
{
    // Columns are 13 points apart and drawing stops 2 points before the right edge. Width 56 ends
    // exactly after four columns; width 63 leaves the fifth column, whose ground starts at 54,
    // only 7 of its 12 points.
    const std::pair<double, const char*> strips[] = { { 13 * 4 + 4, "swatch-full" }, { 13 * 4 + 11, "swatch-cut" } };
    for (auto [width, golden] : strips) {
        auto swatch = appkit::ClassPosing::allocate<tenebrel::NSProColorSwatch>();
        ASSERT_TRUE(swatch->initWithFrame(fnd::makeRect(0, 0, width, 134)));
        fillSwatch(*swatch, 50);
        auto window = appkit::Window::create(fnd::makeRect(0, 0, width, 134), 0, 2, false);
        window->setContentView(swatch);
        EXPECT_TRUE(viewMatches(*swatch, golden)) << golden;
    }
}

TEST_F(ColorPanelGolden, NameListPagedAndFilteredToNothing)
{
    ASSERT_TRUE(panel->selectPickerNamed(fnd::String("NSColorPickerPageableNameList")));
    auto& picker = dynamic_cast<appkit::ColorPickerPageableNameList&>(*panel->currentPicker());
    auto& list = dynamic_cast<appkit::ColorPickerPageableNameListView&>(*picker.listView());
    // Two levels up from the list is the scroll view, so the golden also covers what surrounds the
    // list. The reference casts above throw on a wrong type, which fails the test.
    appkit::View& scroll = *list.superview()->superview();
    list.setPaged(true);
    list.adjustScrollView();
    list.selectRow(1, 2);
    // Set last, so the golden shows page 0 even if selecting a row turned the page.
    list.setPage(0);
    EXPECT_TRUE(viewMatches(scroll, "namelist-paged"));
    list.setPaged(false);
    list.setFilter(fnd::String("no such colour"));
    EXPECT_TRUE(viewMatches(scroll, "namelist-filtered-empty"));
}

} // namespace
