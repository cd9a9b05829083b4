// The restyled save panel's layout, as tables of panel configurations:
// button widths, collapsed sizes with and without message and accessory, in
// the standard and the large metrics, the minimum sizes, the separator, the
// centring containers and the name field's place while the location is
// temporary; the side record's life.

#include "ProInterface/savepanel/SavePanelContainers.hpp"
#include "ProInterface/tests/NavPanelFixture.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Color.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/TextField.hpp"
#include "bantek/Controls.hpp"
#include "fnd/RunLoop.hpp"
#include "testing/RunLoopWait.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace savepanellayout {
namespace {

using tenebrel::NSProSavePanel;
using namespace tenebrel::savepanel;

// Each test makes a fresh panel through the ordinary factory, changes its configuration through
// setters and compares the resulting frames with fixed numbers, shared constants or a formula. No
// panel is run modally here; two tests render the content into a bitmap and read its pixels
// instead. The look's congruency, which selects standard or large metrics, is set outside the
// panel, so the tests that vary it set it before they make the panel concerned.
class SavePanelLayout : public ::testing::Test {
protected:
    fnd::Ref<NSProSavePanel> savePanel()
    {
        // Asks for the plain save panel and casts the result, so the helper also checks that the
        // restyled class was supplied. It uses EXPECT because gtest's ASSERT macros cannot be used
        // in a function that returns a value.
        auto panel = fnd::dynamicRefCast<NSProSavePanel>(appkit::SavePanel::savePanel());
        EXPECT_TRUE(panel) << "the save panel is not the restyled one";
        return panel;
    }
    tenebreltest::InstalledSavePanel installed_;
};

TEST_F(SavePanelLayout, TheInstallPosesTheRestyledPanel)
{
    ASSERT_TRUE(installed_.installed());
    auto panel = appkit::SavePanel::savePanel();
    EXPECT_EQ(panel->objectClass().name(), "NSProSavePanel");
    EXPECT_EQ(panel->frameView()->objectClass().name(), "NSProSavePanelFrame");
    // The parts are the classes the bundle's nib names.
    EXPECT_EQ(panel->savePaneTopPartsContainer()->objectClass().name(), "_NSProSavePaneNameFieldContainer");
    EXPECT_EQ(panel->directoryPopUpContainer()->objectClass().name(), "_NSProSavePaneDirectoryPopUpContainer");
    EXPECT_EQ(panel->accessoryViewContainer()->objectClass().name(), "_AccessoryViewContainer");
    EXPECT_EQ(panel->navView()->objectClass().name(), "NSProNavView");
    EXPECT_EQ(panel->nameField()->cell()->objectClass().name(), "_NSProSavePanelNameFieldCell");
    EXPECT_EQ(panel->okButton()->objectClass().name(), "NSProButton");
    // The container lays out parts that belong to the panel, so its control, label and button must
    // be the very objects that the panel's accessors return.
    auto* container = dynamic_cast<tenebrel::NSProSavePaneNameFieldContainer*>(panel->savePaneTopPartsContainer());
    ASSERT_TRUE(container);
    EXPECT_EQ(container->control(), panel->nameField());
    EXPECT_EQ(container->label(), panel->nameFieldLabel());
    EXPECT_EQ(container->button(), panel->expansionButton());
    // One class serves both kinds of panel: the open panel has the same class name as the save
    // panel.
    EXPECT_EQ(appkit::SavePanel::openPanel()->objectClass().name(), "NSProSavePanel");
}

TEST_F(SavePanelLayout, ButtonsAreAtLeast49WideAndAPromptWidensBothEqually)
{
    auto panel = savePanel();
    // One-letter titles need less room than the minimum, so the minimum alone decides both widths.
    panel->cancelButton()->setTitle(fnd::String("C"));
    panel->setPrompt(fnd::String("S"));
    EXPECT_EQ(panel->okButton()->frame().size.width, 49);
    EXPECT_EQ(panel->cancelButton()->frame().size.width, 49);
    const double contentWidth = panel->panelContentView()->bounds().size.width;
    // The buttons are placed from the right edge: a margin of 10, OK, a gap of 5, then Cancel.
    // With a content width of 400, OK starts at 341 and Cancel at 287.
    EXPECT_EQ(panel->okButton()->frame().origin.x, contentWidth - 49 - 10);
    EXPECT_EQ(panel->cancelButton()->frame().origin.x, contentWidth - 49 - 10 - 5 - 49);
    EXPECT_EQ(panel->okButton()->frame().origin.y, panel->contentMargins().bottom - 3);

    // The wider title sets the common width. Cancel still reads "C", yet it grows as much as OK
    // and moves left to keep the gap of 5.
    panel->setPrompt(fnd::String("Save a Copy to the Archive"));
    const double wide = panel->okButton()->frame().size.width;
    EXPECT_GT(wide, 49);
    EXPECT_EQ(panel->cancelButton()->frame().size.width, wide);
    EXPECT_EQ(panel->cancelButton()->frame().origin.x, panel->okButton()->frame().origin.x - 5 - wide);
}

TEST_F(SavePanelLayout, CollapsedHeightsInBothMetrics)
{
    struct Case {
        long congruency;
        double height;
    };
    for (const Case c : { Case { 0, kCollapsedHeight }, Case { 1, kLargeCollapsedHeight } }) {
        // Set before the panel is made, so that the panel is built with the metrics under test.
        tenebreltest::setLookCongruency(c.congruency);
        auto panel = savePanel();
        EXPECT_EQ(panel->hasLargeMetricsMask(), c.congruency == 1);
        EXPECT_FALSE(panel->isExpanded());
        EXPECT_EQ(panel->contentRect().size.height, c.height) << "congruency " << c.congruency;
        EXPECT_EQ(panel->collapsedContentSize().height, c.height);
        const auto* container = dynamic_cast<tenebrel::NSProCenteringContainer*>(panel->savePaneTopPartsContainer());
        // While collapsed, the panel is exactly as wide as the name field's container requires, in
        // both metrics.
        EXPECT_EQ(panel->contentRect().size.width, container->requiredWidth());
        EXPECT_TRUE(panel->navViewContainer()->isHidden());
        // Collapsing does more than hide the container: the file view is not its content either,
        // and it is put there when the panel expands.
        EXPECT_EQ(panel->navViewContainer()->contentView(), nullptr);
    }
}

TEST_F(SavePanelLayout, AWidthSizableAccessoryDoesNotWidenTheCollapsedPanel)
{
    // The width without an accessory is the reference that a width-sizable accessory must leave
    // unchanged.
    const double plainWidth = savePanel()->contentRect().size.width;
    struct Case {
        uint32_t mask;
        bool widens;
    };
    for (const Case c : { Case { appkit::NSViewWidthSizable, false }, Case { 0, true } }) {
        auto panel = savePanel();
        auto accessory = appkit::View::create(fnd::makeRect(0, 0, 900, 40));
        accessory->setAutoresizingMask(c.mask);
        panel->setAccessoryView(accessory);
        const bantek::EdgeMargins margins = panel->contentMargins();
        // A fixed-width accessory of 900 sets the content width to 900 plus both side margins, so
        // margins of 20 would give 940. A width-sizable one of the same size can shrink to fit and
        // has no say.
        EXPECT_EQ(panel->contentRect().size.width, c.widens ? margins.left + 900 + margins.right : plainWidth) << c.mask;
        // The container holds the accessory with its margins; the panel is at least as high as the rule says.
        EXPECT_EQ(panel->accessoryViewContainer()->frame().size.height, 40 + 2 * 9);
        EXPECT_GE(panel->contentRect().size.height, kCollapsedHeight);
        EXPECT_FALSE(panel->accessoryViewContainer()->isHidden());
    }
}

TEST_F(SavePanelLayout, AnEmptyMessageHidesItsFieldWithHeightZero)
{
    auto panel = savePanel();
    EXPECT_TRUE(panel->messageTextField()->isHidden());
    EXPECT_EQ(panel->messageTextField()->frame().size.height, 0);
    // Measured while there is no message, then compared after one is set: the message's height
    // must not be added to the collapsed height.
    const double collapsed = panel->contentRect().size.height;
    panel->setMessage(fnd::String("Choose where the exported photos go."));
    EXPECT_FALSE(panel->messageTextField()->isHidden());
    EXPECT_GT(panel->messageTextField()->frame().size.height, 0);
    EXPECT_FALSE(panel->messageTextField()->isEditable());
    EXPECT_EQ(panel->contentRect().size.height, collapsed); // the collapsed height holds the message
    panel->setMessage(fnd::String());
    EXPECT_TRUE(panel->messageTextField()->isHidden());
    EXPECT_EQ(panel->messageTextField()->frame().size.height, 0);
}

TEST_F(SavePanelLayout, TheMessageIsDrawnOnYellow)
{
    auto panel = savePanel();
    panel->setMessage(fnd::String("Choose where the exported photos go."));
    appkit::View& content = *panel->contentView();
    auto rep = content.bitmapImageRepForCachingDisplayInRect(content.bounds());
    content.cacheDisplayInRect(content.bounds(), *rep);
    // The field's frame in the (flipped-down) bitmap: yellow inside it, away from the text.
    appkit::TextField& field = *panel->messageTextField();
    const fnd::Rect f = field.convertRectToView(field.bounds(), &content);
    const long x = long(f.origin.x + f.size.width) - 4;
    // Bitmap rows count down from the top while the content's y goes up, hence the subtraction.
    // With content 200 high and a field at y 150 with height 20, the middle of the field is bitmap
    // row 40. The x is 4 in from the right edge, beyond the end of the text.
    const long y = long(content.bounds().size.height - (f.origin.y + f.size.height / 2));
    fnd::Ref<appkit::Color> c = rep->colorAtX(x, y);
    ASSERT_TRUE(c);
    EXPECT_GT(c->redComponent(), 0.9);
    EXPECT_GT(c->greenComponent(), 0.9);
    EXPECT_LT(c->blueComponent(), 0.1);
}

// Pixels of the bottom right corner of the panel's rendering that differ from
// the window background next to the corner: the resize indicator's ridges.
long ridgePixels(appkit::SavePanel& panel)
{
    appkit::View& content = *panel.contentView();
    auto rep = content.bitmapImageRepForCachingDisplayInRect(content.bounds());
    content.cacheDisplayInRect(content.bounds(), *rep);
    const long w = rep->pixelsWide(), h = rep->pixelsHigh();
    // The reference pixel is 20 in from the right, outside the corner square scanned below, so the
    // ridges cannot affect it.
    const fnd::Ref<appkit::Color> background = rep->colorAtX(w - 20, h - 3);
    long count = 0;
    // Scans 11 by 11 pixels and leaves out the outermost row and column. Only the red component is
    // compared, and a difference of up to 0.1 still counts as background.
    for (long y = h - 12; y < h - 1; ++y)
        for (long x = w - 12; x < w - 1; ++x)
            if (auto c = rep->colorAtX(x, y); c && std::abs(c->redComponent() - background->redComponent()) > 0.1)
                ++count;
    return count;
}

TEST_F(SavePanelLayout, TheResizeIndicatorShowsExactlyWhileExpanded)
{
    auto panel = savePanel();
    auto* frame = dynamic_cast<bantek::NSProWindowFrame*>(panel->frameView());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->resizeIndicatorSize(), bantek::NSProWindowFrame::kSmallResizeIndicator);
    EXPECT_FALSE(frame->isResizable());
    EXPECT_FALSE(frame->showsResizeIndicator());
    EXPECT_EQ(ridgePixels(*panel), 0);
    // Expanding and collapsing the same panel shows that the indicator follows the state both ways
    // and is not fixed when the panel is made.
    panel->setExpanded(true);
    EXPECT_TRUE(frame->isResizable());
    EXPECT_TRUE(frame->showsResizeIndicator());
    EXPECT_GT(ridgePixels(*panel), 8);
    panel->setExpanded(false);
    EXPECT_FALSE(frame->isResizable());
    EXPECT_EQ(ridgePixels(*panel), 0);
}

TEST_F(SavePanelLayout, TheNameFieldKeepsItsScreenPlaceWhileTheLocationIsTemporary)
{
    // Odd and even widths are mixed because centring in an odd width can land on half a point,
    // where rounding could shift the field.
    for (double expandedWidth : { 641.0, 700.0, 733.0, 800.0 }) {
        auto panel = savePanel();
        panel->setExpandedFrameSize({ expandedWidth, 420 });
        // Adds the window's screen origin to the field's place in the window. Expanding may change
        // both, and only their sum has to stay the same.
        auto screenX = [&] { return panel->frame().origin.x + tenebreltest::inWindow(*panel->nameField(), { 0, 0 }).x; };
        const double before = screenX();
        panel->setExpanded(true);
        EXPECT_EQ(panel->contentRect().size.width, expandedWidth);
        EXPECT_LT(std::fabs(screenX() - before), kTemporaryPlacementTolerance) << expandedWidth;
        panel->setExpanded(false);
        // Compared with the place before expanding, not with the expanded one, so small shifts in
        // the two steps cannot add up unnoticed.
        EXPECT_LT(std::fabs(screenX() - before), kTemporaryPlacementTolerance) << expandedWidth;
        EXPECT_FALSE(panel->locationTemporary());
        // Once collapsed, the remembered centre is again the middle of the real frame: an origin
        // of 100 and a width of 500 give 350.
        EXPECT_DOUBLE_EQ(panel->cachedCenterX(), panel->frame().origin.x + panel->frame().size.width / 2);
    }
}

TEST_F(SavePanelLayout, StandardMetricsPopUpHeightAndMinimumSizes)
{
    auto panel = savePanel();
    EXPECT_EQ(panel->directoryPopUp()->frame().size.height, kSmallDirectoryPopUpHeight);
    const uint32_t style = panel->styleMask();
    // 520 by 274 is a frame size, so it is converted with the panel's style mask before being
    // compared with the minimum content size.
    EXPECT_EQ(panel->minSize(), appkit::Window::contentRectForFrameRect(fnd::makeRect(0, 0, 520, 274), style).size);
    // One width on each side of the 520 limit. With the container at x 20, an accessory of 300
    // needs 340 and the limit holds, while one of 700 needs 740 and widens the minimum. The
    // accessory's height of 50 is added in both cases, giving 324.
    for (double accessoryWidth : { 300.0, 700.0 }) {
        auto accessory = appkit::View::create(fnd::makeRect(0, 0, accessoryWidth, 50));
        panel->setAccessoryView(accessory);
        const double containerX = panel->accessoryViewContainer()->convertPointToView({ 0, 0 }, nullptr).x;
        const double width = std::max(520.0, 2 * containerX + accessoryWidth);
        EXPECT_EQ(panel->minSize(), appkit::Window::contentRectForFrameRect(fnd::makeRect(0, 0, width, 50 + 274), style).size)
            << accessoryWidth;
    }
}

TEST_F(SavePanelLayout, TheCollapsedSeparatorAndWhenItHides)
{
    auto panel = savePanel();
    appkit::View* separator = panel->unexpandedSeparator();
    ASSERT_TRUE(separator);
    const bantek::EdgeMargins m = panel->contentMargins();
    const double W = panel->panelContentView()->bounds().size.width;
    // The line runs from the left margin to the right one, 1 high, at a fixed 36 above the bottom
    // of the content.
    EXPECT_EQ(separator->frame(), fnd::makeRect(m.left, 36, W - m.left - m.right, 1));
    EXPECT_FALSE(separator->isHidden());
    panel->setExpanded(true);
    EXPECT_TRUE(separator->isHidden());
    EXPECT_FALSE(panel->navViewContainer()->isHidden());
    EXPECT_EQ(panel->navViewContainer()->contentView(), panel->navView());
    panel->setExpanded(false);
    EXPECT_FALSE(separator->isHidden());
    // The panel is collapsed again at this point, so it is the accessory alone that hides the
    // separator.
    panel->setAccessoryView(appkit::View::create(fnd::makeRect(0, 0, 100, 20)));
    EXPECT_TRUE(separator->isHidden());
    // A new panel without an accessory is made for the large metrics, so the hiding seen here
    // comes from the metrics only.
    tenebreltest::setLookCongruency(1);
    EXPECT_TRUE(savePanel()->unexpandedSeparator()->isHidden());
}

TEST_F(SavePanelLayout, CentringContainersPlaceTheirControls)
{
    struct Case {
        double containerWidth, controlWidth, labelWidth, controlX;
    };
    // rint((W − control width)/2 − 0.1): a half point goes left.
    for (const Case c : { Case { 300, 101, 40, 99 }, Case { 300, 100, 40, 100 }, Case { 301, 100, 60, 100 }, Case { 80, 120, 20, -20 } }) {
        auto container = appkit::ClassPosing::allocate<tenebrel::NSProCenteringContainer>();
        container->initWithFrame(fnd::makeRect(0, 0, c.containerWidth, 30));
        auto control = appkit::Control::create(fnd::makeRect(0, 0, c.controlWidth, 22));
        auto label = appkit::TextField::create(fnd::makeRect(0, 0, c.labelWidth, 17));
        container->addSubview(control);
        container->addSubview(label);
        container->setControl(control);
        container->setLabel(label);
        // The size is the one the container already has. The call comes after the control and
        // label are set, and the places checked below are read only after it.
        container->setFrameSize({ c.containerWidth, 30 });
        // For 300 and 101, half the difference is 99.5; taking off 0.1 gives 99.4, which rounds to
        // 99. In the last case the control is wider than its container, and x becomes -20, so it
        // overhangs by 20 on both sides.
        EXPECT_EQ(control->frame().origin, (fnd::Point { c.controlX, 4 })) << c.containerWidth << " " << c.controlWidth;
        EXPECT_EQ(label->frame().origin, (fnd::Point { c.controlX - c.labelWidth - 3, 6 }));
        // The required width depends on the parts and not on the container: 40 + 3 + 101 = 144 in
        // the first case. The required height is that of the control, the taller of the two.
        EXPECT_EQ(container->requiredWidth(), c.labelWidth + 3 + c.controlWidth);
        EXPECT_EQ(container->requiredHeight(), 22);
    }
}

TEST_F(SavePanelLayout, TheVerticalDistanceRuleUsesTheNamedViews)
{
    auto panel = savePanel();
    const double margin = bantek::NSProAppearance::controlMarginsInView().top;
    struct Case {
        appkit::View* upper;
        appkit::View* lower;
        bool expanded;
        double distance;
    };
    // A null upper view gets the plain margin. The first adjustment applies below the message and
    // the save pane, and takes another value once the panel is expanded; the other adjustment
    // applies next to the file view's container.
    const Case cases[] = {
        { nullptr, panel->messageTextField(), false, margin },
        { panel->messageTextField(), panel->savePane(), false, margin - kFirstViewAdjustment },
        { panel->savePane(), panel->navViewContainer(), false, margin - kFirstViewAdjustment - kOtherViewAdjustment },
        { panel->savePane(), panel->navViewContainer(), true, margin - kFirstViewAdjustmentInState - kOtherViewAdjustment },
        { panel->accessoryViewContainer(), panel->bottomControlsContainer(), false, margin },
        { panel->navViewContainer(), panel->accessoryViewContainer(), false, margin - kOtherViewAdjustment },
    };
    for (const Case& c : cases) {
        // The distance depends on the panel's state as well as on the two views, so the state is
        // set before each query.
        panel->setExpanded(c.expanded);
        EXPECT_EQ(panel->verticalDistance(c.upper, c.lower), c.distance);
    }
    EXPECT_EQ(&panel->appearance(), &NSProSavePanel::staticClass());
}

TEST_F(SavePanelLayout, TheSideRecordGoesWithThePanel)
{
    // Kept as an untyped address because it serves only as a key for the lookup; the panel behind
    // it may already be gone and must not be reached through it.
    const void* address = nullptr;
    {
        // The inner block limits the life of the test's own reference, so that the panel can go
        // away before the wait below.
        auto panel = savePanel();
        address = panel.get();
        EXPECT_TRUE(NSProSavePanel::hasSideRecordForTesting(address));
    }
    // A queued display pass may hold the panel until the main run loop serves it.
    EXPECT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::main(), [&] { return !NSProSavePanel::hasSideRecordForTesting(address); }));
}

} // namespace
} // namespace savepanellayout
