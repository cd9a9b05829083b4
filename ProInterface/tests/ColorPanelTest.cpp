// The dark look's colour panel and pickers: the picker filter and the kit
// switch, icon indexes, the swatch strip's cells and cut column, the scale
// slider cell's knob direction and border, the toolbar metrics and highlight,
// size rules, a missing picker bundle, and the name list's rules.

#include "ProInterface/colorpanel/ColorPanelParts.hpp"
#include "ProInterface/colorpanel/ColorScaleSlider.hpp"
#include "ProInterface/colorpanel/NSProColorPanel.hpp"
#include "ProInterface/colorpickers/NSProColorPickers.hpp"
#include "ProInterface/install/ProSystemPanels.hpp"

#include "appkit/PrivateFunctions.hpp"
#include "appkit/Window.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Controls.hpp"
#include "fnd/UserDefaults.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace colorpaneltest {

// A picker of no kit name, as a third party would ship it.
class OutsidePicker : public appkit::ColorPicker {
    APPKIT_CLASS(OutsidePicker, appkit::ColorPicker)
protected:
    // A plain view is enough, as the tests look only at whether the picker loads and which icon it
    // gets.
    fnd::Ref<appkit::View> makeView(const fnd::Rect& frame) override { return appkit::View::create(frame); }
};

} // namespace colorpaneltest

// The registered name, not the C++ one, is what the tests write as NSPrincipalClass and compare
// with picker names, so the strings must change together.
APPKIT_DEFINE_CLASS(colorpaneltest::OutsidePicker, "ColorPanelTestOutsidePicker", nullptr)

namespace colorpaneltest {
namespace {

using tenebrel::NSProColorPanel;

// A system library folder of picker bundles (the kit's own classes, no code).
class PickerLibrary {
public:
    // Writes one bundle folder per name and then points the system library path at them. It has to
    // exist before the shared panel is made, since that is when pickers load. The process id keeps
    // parallel test processes apart, but two libraries alive in one process would share, and wipe,
    // the same folder.
    explicit PickerLibrary(const std::vector<std::string>& pickers)
        : root_(std::filesystem::temp_directory_path() / ("colorpanel-" + std::to_string(getpid()) + "-library"))
    {
        // A run that died before its destructor may have left a folder under the same process id.
        std::filesystem::remove_all(root_);
        for (const std::string& name : pickers) {
            const auto contents = root_ / "ColorPickers" / (name + ".colorPicker") / "Contents";
            // Creates Contents along with Resources; without it the stream below could not open,
            // as it makes no folders itself.
            std::filesystem::create_directories(contents / "Resources");
            // The temporary stream closes at the end of the statement, so the plist is complete on
            // disk before the library path changes.
            std::ofstream(contents / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>NSPrincipalClass</key><string>"
                                                   << name << "</string></dict></plist>";
        }
        previous_ = appkit::NSSystemLibraryPath();
        appkit::setSystemLibraryPath(fnd::String(root_.string()));
    }
    ~PickerLibrary()
    {
        // The path goes back first, so it does not name a folder that has been deleted.
        appkit::setSystemLibraryPath(previous_);
        std::filesystem::remove_all(root_);
    }

private:
    std::filesystem::path root_;
    fnd::String previous_;
};

// Unlike the golden fixture, this one installs nothing: tests that need the panel call install()
// themselves, which lets them prepare a picker library or a log capture beforehand.
class ColorPanelTest : public ::testing::Test {
protected:
    void SetUp() override { NSProColorPanel::resetForTesting(); }
    void TearDown() override
    {
        NSProColorPanel::resetForTesting();
        tenebrel::ProSystemPanels::resetForTesting();
        tenebrel::NSProJumperBundle::resetForTesting();
        // Removes what setKitSwitch() wrote, or the switch would carry over into later tests.
        fnd::UserDefaults::standard().removePersistentDomainForName(bantek::Bantek::defaultsDomainName());
    }
    // Replaces the whole defaults domain instead of editing one key. With nullopt the domain is
    // written empty, so "key absent" is tested as a case distinct from an explicit NO.
    static void setKitSwitch(std::optional<bool> enabled)
    {
        auto domain = fnd::Dictionary::createMutable();
        if (enabled)
            domain->setObject(fnd::Value(*enabled), fnd::String(tenebrel::kEnableNonKitPickersKey));
        fnd::UserDefaults::standard().setPersistentDomain(*domain, bantek::Bantek::defaultsDomainName());
    }
    // Keeps the panel's own order, so comparing the result with a list checks the order of the
    // pickers as well as which ones loaded.
    static std::vector<std::string> pickerNames(const appkit::ColorPanel& panel)
    {
        std::vector<std::string> names;
        for (const auto& picker : panel.colorPickers())
            names.emplace_back(picker->objectClass().name());
        return names;
    }
};

TEST_F(ColorPanelTest, OnlyTheKitPickersLoadUnlessTheKitSwitchSaysYes)
{
    std::vector<std::string> all(std::begin(appkit::kKitColorPickerNames), std::end(appkit::kKitColorPickerNames));
    // Holds the five kit pickers and the outside one in every case, so only the switch can decide
    // whether the sixth appears.
    PickerLibrary library([&] {
        auto names = all;
        names.push_back("ColorPanelTestOutsidePicker");
        return names;
    }());
    ASSERT_TRUE(NSProColorPanel::install());
    struct Case {
        const char* what;
        std::optional<bool> kitSwitch;
        bool outsideLoaded;
    } cases[] = { { "no switch", std::nullopt, false }, { "switch NO", false, false }, { "switch YES", true, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setKitSwitch(c.kitSwitch);
        // Pickers are chosen while the shared panel is being made. The switch is therefore written
        // first and the old panel dropped; otherwise the next call would return a panel filled
        // under the previous setting.
        appkit::ColorPanel::resetSharedColorPanelForTesting();
        appkit::ColorPanel& panel = appkit::ColorPanel::sharedColorPanel();
        ASSERT_TRUE(dynamic_cast<NSProColorPanel*>(&panel));
        auto expected = all;
        if (c.outsideLoaded)
            expected.push_back("ColorPanelTestOutsidePicker");
        EXPECT_EQ(pickerNames(panel), expected);
        // Asks the filter directly about a name that has no bundle: the answer follows the switch
        // alone, while the kit name on the next line passes in all three cases.
        EXPECT_EQ(panel.shouldLoadColorPickerWithClassName(fnd::String("AnyPicker")), c.outsideLoaded);
        EXPECT_TRUE(panel.shouldLoadColorPickerWithClassName(fnd::String("NSColorPickerUser")));
    }
}

TEST_F(ColorPanelTest, PickerIconsComeFromTheFacetByIndex)
{
    const std::pair<const char*, long> indexes[] = { { "NSColorPickerWheel", 0 }, { "NSColorPickerSliders", 1 },
        { "NSColorPickerPageableNameList", 2 }, { "NSColorPickerUser", 3 }, { "NSColorPickerCrayon", 4 } };
    for (auto [name, index] : indexes)
        EXPECT_EQ(NSProColorPanel::pickerIconIndex(name), index) << name;
    // The index is optional and an outside name yields none. The wheel's index 0 is still a
    // present value, so callers must test for presence and not for a nonzero number.
    EXPECT_FALSE(NSProColorPanel::pickerIconIndex("ColorPanelTestOutsidePicker"));

    ASSERT_TRUE(NSProColorPanel::install());
    // Both the switch and the library must be in place before the shared panel is fetched below,
    // or the outside picker would not be among the three.
    setKitSwitch(true);
    PickerLibrary library({ "NSColorPickerWheel", "NSColorPickerCrayon", "ColorPanelTestOutsidePicker" });
    appkit::ColorPanel& panel = appkit::ColorPanel::sharedColorPanel();
    auto* toolbar = dynamic_cast<tenebrel::NSProColorPanelToolbar*>(panel.pickerToolbar());
    ASSERT_TRUE(toolbar);
    // Guards the loop, which would pass without checking anything if no picker had loaded.
    ASSERT_EQ(panel.colorPickers().size(), 3u);
    for (const auto& picker : panel.colorPickers()) {
        auto image = toolbar->imageForColorPicker(*picker);
        ASSERT_TRUE(image);
        const auto index = NSProColorPanel::pickerIconIndex(picker->objectClass().name());
        // The kit's five get the facet's image, the other the kit toolbar's own 24-point square.
        if (index) {
            // Only the widths are compared, so a wrong icon of the same width would go unnoticed
            // here; the index table above covers the mapping.
            auto facet = bantek::NSProSystemTheme::facetWithElement(40, 29, int(*index), 0, nullptr);
            EXPECT_EQ(image->size().width, facet->imageForState(0)->size().width);
        } else {
            EXPECT_EQ(image->size().width, 24);
        }
    }
    EXPECT_EQ(toolbar->toolbarView()->objectClass().name(), "_ColorPanelToolbarView");
}

TEST_F(ColorPanelTest, AMissingPickerIsLoggedOnceAndThePanelOpensWithTheOthers)
{
    // The name list's bundle is left out on purpose; the other four keep their usual order.
    PickerLibrary library({ "NSColorPickerWheel", "NSColorPickerSliders", "NSColorPickerUser", "NSColorPickerCrayon" });
    // Capture starts before install(), because the missing bundle is logged during that call.
    lumtest::LogCapture log;
    ASSERT_TRUE(NSProColorPanel::install());
    EXPECT_EQ(log.count("NSColorPickerPageableNameList"), 1u);
    // A later lookup of the missing picker returns nothing and adds no second log line, so the
    // count stays at 1.
    EXPECT_FALSE(NSProColorPanel::jumperBundleForAppKitPickerNamed(fnd::String("NSColorPickerPageableNameList")));
    EXPECT_EQ(log.count("NSColorPickerPageableNameList"), 1u);
    appkit::ColorPanel& panel = appkit::ColorPanel::sharedColorPanel();
    EXPECT_EQ(pickerNames(panel),
        (std::vector<std::string> { "NSColorPickerWheel", "NSColorPickerSliders", "NSColorPickerUser", "NSColorPickerCrayon" }));
    // The present pickers ask the colour panel for their bundle and get their jumper bundles.
    for (const auto& picker : panel.colorPickers()) {
        auto bundle = picker->bundle();
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->objectClass().name(), "NSProJumperBundle");
        // Looking the bundle up by the picker's class name must give the very bundle the picker
        // itself reports, not a second one for the same name.
        EXPECT_EQ(bundle, NSProColorPanel::jumperBundleForAppKitPickerNamed(fnd::String(picker->objectClass().name())));
    }
    EXPECT_TRUE(panel.selectPickerNamed(fnd::String("NSColorPickerCrayon")));
    // A name that could leave the folder is never a bundle.
    EXPECT_FALSE(NSProColorPanel::bundleForAppKitPickerNamed(fnd::String("../ColorPickers/NSColorPickerWheel")));
}

TEST_F(ColorPanelTest, SizeRulesAndTheToolbarMetricsPatch)
{
    ASSERT_TRUE(NSProColorPanel::install());
    appkit::ColorPanel& panel = appkit::ColorPanel::sharedColorPanel();
    const fnd::Size min = panel.minSize();
    // Smaller than the minimum both ways, to show what the flag does: with false the size passes
    // through untouched, with true each side is raised to the minimum.
    const fnd::Size small { min.width - 50, min.height - 70 };
    const fnd::Size unchanged = panel.newLegalSizeFromSize(small, false, 0);
    EXPECT_EQ(unchanged.width, small.width);
    EXPECT_EQ(unchanged.height, small.height);
    const fnd::Size forced = panel.newLegalSizeFromSize(small, true, 0);
    EXPECT_EQ(forced.width, min.width);
    EXPECT_EQ(forced.height, min.height);
    const fnd::Size odd { min.width + 7.5, min.height + 3.25 };
    EXPECT_EQ(panel.newLegalSizeFromSize(odd, true, 1).height, odd.height); // no rounding to rows

    const appkit::ToolbarMetrics& metrics = panel.pickerToolbar()->metrics();
    const appkit::ToolbarMetrics& base = appkit::NSToolbarMetricsGetDefault();
    // Keys are positions counted from 1, so position 11 is metrics[10] and must be 4. Positions
    // not in the map, such as 3, must still equal the default metrics.
    const std::map<size_t, double> patched { { 1, 6 }, { 2, 0 }, { 11, 4 }, { 14, 3 }, { 18, 8 }, { 19, 0 } };
    for (size_t position = 1; position <= 20; ++position) {
        auto p = patched.find(position);
        EXPECT_EQ(metrics[position - 1], p != patched.end() ? p->second : base[position - 1]) << position;
    }
    // A second call returns the same object, so the patched metrics are kept and a reference to
    // them stays usable between calls.
    EXPECT_EQ(&panel.pickerToolbar()->metrics(), &metrics);

    // The highlight fills the space above the item: it starts at 4 + 28 = 32 and is 40 - 1 - 28 =
    // 11 high, leaving one point free at the top.
    const fnd::Rect highlight = tenebrel::ColorPanelToolbarView::selectionHighlightRect(fnd::makeRect(30, 4, 32, 28), 40);
    EXPECT_EQ(highlight, fnd::makeRect(30, 32, 32, 11)); // {x, y + h, w, H - 1 - h}
}

TEST_F(ColorPanelTest, SwatchCellsAndTheCutColumn)
{
    auto swatch = appkit::ClassPosing::allocate<tenebrel::NSProColorSwatch>();
    ASSERT_TRUE(swatch->initWithFrame(fnd::makeRect(0, 0, 60, 134)));
    const double H = 134;
    // The last entry of the colours can't be hit, so n entries give a highest index of n - 2: 41
    // entries end at 39 and 12 at 10. With one entry no point hits a cell and the result stays at
    // its starting value of -1, which also requires kNoCell to be no greater than -1.
    for (size_t n : { size_t(1), size_t(2), size_t(12), size_t(41) }) {
        SCOPED_TRACE(n);
        swatch->colors.assign(n, appkit::Color::redColor());
        long highest = -1;
        for (double x = 0; x < 60; x += 1)
            for (double y = 0; y < H; y += 1)
                highest = std::max(highest, swatch->indexFromPoint({ x, y }));
        EXPECT_EQ(highest, long(n) - 2);
    }
    swatch->colors.assign(41, appkit::Color::redColor());
    // Cells begin 3 points from the left edge: 2.9 misses and 3 hits. Points near H are in the top
    // row, as y grows upwards.
    EXPECT_EQ(swatch->indexFromPoint({ 2.9, H - 5 }), appkit::ColorSwatch::kNoCell);
    EXPECT_EQ(swatch->indexFromPoint({ 3, H - 5 }), 0);
    // Cells are numbered down each column, ten to a column at this height. x = 16 lies in column 1
    // and 28 points below the top is row 2, so the index is 1 * 10 + 2 = 12.
    EXPECT_EQ(swatch->indexFromPoint({ 3 + 13, H - 2 - 13 * 2 }), 12);

    // The ground starts at x + 2, is 12 wide and may reach no further than width - 2. At x = 39 it
    // ends at 53 and fits. At x = 45 it runs from 47 to 58, so it is cut to 11, and at x = 52 only
    // 4 points remain. The colour loses 2 points to the ground's edge in a full cell but 1 in a
    // cut one, where the right edge is gone.
    struct Case {
        double x, width;
        bool cut;
        double ground, colour;
    } cases[] = { { 0, 60, false, 12, 10 }, { 39, 60, false, 12, 10 }, { 45, 60, true, 11, 10 }, { 52, 60, true, 4, 3 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const auto cell = tenebrel::NSProColorSwatch::cellRects(c.x, 100, c.width);
        EXPECT_EQ(cell.cut, c.cut);
        EXPECT_EQ(cell.ground.size.width, c.ground);
        EXPECT_EQ(cell.colour.size.width, c.colour);
        // Cutting changes the width only: origin and height are the same for full and cut cells.
        EXPECT_EQ(cell.ground, fnd::makeRect(c.x + 2, 98, c.ground, 12));
    }
}

TEST_F(ColorPanelTest, ScaleSliderKnobDirectionBezelAndBorder)
{
    auto cell = appkit::ClassPosing::allocate<tenebrel::NSProColorScaleSliderCell>();
    ASSERT_TRUE(cell->initTextCell(fnd::String()));
    // Without tick marks the direction is 0 whatever the other settings. With them, a vertical
    // cell gives 4 for leading and 5 for trailing ticks, a horizontal one 2 and 3.
    struct Case {
        bool vertical;
        long ticks;
        bool leading;
        int direction;
    } cases[] = { { true, 0, true, 0 }, { false, 0, true, 0 }, { true, 0, false, 0 }, { false, 0, false, 0 }, { true, 5, true, 4 },
        { true, 5, false, 5 }, { false, 5, true, 2 }, { false, 5, false, 3 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vertical << " " << c.ticks << " " << c.leading);
        // One cell serves all cases, so each case sets all three properties and nothing is
        // inherited from the case before.
        cell->setVerticalCell(c.vertical);
        cell->setNumberOfTickMarks(c.ticks);
        cell->setScFlagBits(appkit::kSliderFlagTicksLeading, c.leading);
        EXPECT_EQ(tenebrel::NSProColorScaleSliderCell::knobDirectionForCell(*cell), c.direction);
        bantek::RenditionKey knob;
        knob.themePart = tenebrel::kSliderKnobPart;
        // Starts at 2 so that the reset to 0 can be seen. The knob update must also cope with a
        // null focus flag and null info.
        knob.themeSize = 2;
        cell->updateRenditionKey(knob, nullptr, nullptr);
        EXPECT_EQ(knob.themeDirection, c.direction);
        EXPECT_EQ(knob.themeSize, 0);
        bantek::RenditionKey track;
        track.themeVariant = 1;
        track.themeState = 3;
        // Starts true, so the check below proves that drawing the track clears it.
        bool focus = true;
        // This key is what marks the update as one for the track; the knob's update above passes
        // no info at all.
        auto info = fnd::Dictionary::create({ { fnd::Value(fnd::String(tenebrel::kSliderCellIsDrawingTrackKey)), fnd::Value(true) } });
        // Disabled just for this update and enabled again at once, so the next case's knob is not
        // affected.
        cell->setEnabled(false);
        cell->updateRenditionKey(track, &focus, info.get());
        cell->setEnabled(true);
        // The track's direction follows the orientation alone; ticks, which steer the knob's
        // direction, do not matter here.
        EXPECT_EQ(track.themeDirection, c.vertical ? 1 : 0);
        EXPECT_EQ(track.themeState, 4); // disabled by the kit's update; only 2 and 3 become 0
        EXPECT_FALSE(focus);
    }
    cell->setVerticalCell(true);
    // Along the track the bezel is 2 points shorter at each end, 100 to 96. Across it, it reaches
    // 5 points before the track and 1 beyond: x runs from 10 - 5 = 5 to 18 + 1 = 19, which makes
    // 14.
    EXPECT_EQ(cell->bezelRectForTrackRect(fnd::makeRect(10, 20, 8, 100)), fnd::makeRect(5, 22, 14, 96));
    // The lines are checked by position in the result, so their order is part of what this test
    // fixes.
    const auto vertical = cell->borderLinesForTrackRect(fnd::makeRect(10, 20, 8, 100));
    EXPECT_EQ(vertical[0].rect, fnd::makeRect(3, 20, 18, 1));
    EXPECT_EQ(vertical[0].colour, "colorPanelScaleSliderBorderColor1");
    EXPECT_EQ(vertical[3].rect, fnd::makeRect(17, 21, 1, 98));
    EXPECT_EQ(vertical[4].rect, fnd::makeRect(4, 21, 16, 1));  // middle ring top
    EXPECT_EQ(vertical[5].rect, fnd::makeRect(4, 117, 15, 1)); // middle ring bottom
    EXPECT_EQ(vertical[6].rect, fnd::makeRect(4, 22, 1, 96));
    EXPECT_EQ(vertical[11].colour, "controlBackgroundColor");
    cell->setVerticalCell(false);
    // The vertical result with the axes swapped: 2 points off each end in x, and in y from 20 - 5
    // = 15 to 28 + 1 = 29.
    EXPECT_EQ(cell->bezelRectForTrackRect(fnd::makeRect(10, 20, 100, 8)), fnd::makeRect(12, 15, 96, 14));
    const auto horizontal = cell->borderLinesForTrackRect(fnd::makeRect(10, 20, 100, 8));
    EXPECT_EQ(horizontal[1].rect, fnd::makeRect(11, 27, 98, 1));
    EXPECT_EQ(horizontal[3].rect, fnd::makeRect(108, 14, 1, 16));
    // The cell is still horizontal here. The 16 by 14 knob is centred in x, 17 - 8 = 9, but sits
    // one point below centre in y: 25 - 7 = 18, less 1.
    EXPECT_EQ(cell->knobOrigin(fnd::makeRect(10, 20, 14, 10), { 16, 14 }), (fnd::Point { 9, 17 }));
}

TEST_F(ColorPanelTest, ResizeDimpleSitsCentredUnderItsView)
{
    auto view = appkit::View::create(fnd::makeRect(7, 30, 101, 40));
    auto dimple = appkit::ClassPosing::allocate<tenebrel::NSProColorPanelResizeDimple>();
    ASSERT_TRUE(dimple->initWithFrame(fnd::makeRect(0, 0, 16, 6)));
    // Has to be set before positioning, which reads this view's frame. The test keeps the view
    // alive through its own reference.
    dimple->attachedToView = view.get();
    dimple->positionRelativeToAttachedView();
    // The half point is kept: x is 7 + 42.5 = 49.5, with no rounding. At y = 22 the 6-point-high
    // dimple ends at 28, 2 points under the view's lower edge.
    EXPECT_EQ(dimple->frame().origin, (fnd::Point { 7 + (101 - 16) / 2.0, 30 - 8 }));
    EXPECT_TRUE(dimple->grabberImage());
}

} // namespace
} // namespace colorpaneltest
