// The dark look's toolbars: the restyled view, viewers, indicator and posed
// standard items; the metrics a delegate's custom dictionary and the window
// give; a delegate drawing the background suppresses the fill while the
// crease is still drawn.

#include "ProInterface/toolbar/ProToolbarView.hpp"
#include "ProInterface/toolbar/StandardItems.hpp"

#include "appkit/Window.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Theme.hpp"
#include "fnd/UserDefaults.hpp"
#include "bantek/ToolbarMetricKeys.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

namespace toolbarviewtest {

// A delegate answering custom metrics and making plain items.
class MetricsDelegate : public fnd::Object {
    APPKIT_CLASS(MetricsDelegate, fnd::Object)
    fnd::Ref<fnd::Dictionary> custom = fnd::Dictionary::create();
    // Counts the toolbarCustomLayoutMetrics: calls, so a test can tell a kept answer from one
    // computed again.
    int asked = 0;
};

// A delegate drawing the toolbar's background itself (and drawing nothing).
class BackgroundDelegate : public fnd::Object {
    APPKIT_CLASS(BackgroundDelegate, fnd::Object)
    std::vector<std::string> clipRects;
};

// The arguments follow the selector's order: toolbar, identifier, insertion flag. So args[1] is
// the identifier, and it doubles as the label.
fnd::Value makeItem(std::span<const fnd::Value> args)
{
    auto item = appkit::ToolbarItem::create(args[1].asString());
    item->setLabel(args[1].asString());
    return fnd::Value(item);
}

void setUpMetricsDelegate(fnd::ClassBuilder<MetricsDelegate>& c)
{
    // The dictionary is read at the moment of asking. A test that replaces custom sees no effect
    // until the toolbar asks again.
    c.method("toolbarCustomLayoutMetrics:", [](MetricsDelegate& d, std::span<const fnd::Value>) {
        ++d.asked;
        return fnd::Value(d.custom);
    });
    c.method("toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
        [](MetricsDelegate&, std::span<const fnd::Value> args) { return makeItem(args); });
}

void setUpBackgroundDelegate(fnd::ClassBuilder<BackgroundDelegate>& c)
{
    // The third argument is the dirty rectangle already turned into a string by drawRect. Nothing
    // is painted, so whatever lies behind the toolbar stays visible and its pixels can be checked.
    c.method("drawToolbarBackground:inView:clipRect:", [](BackgroundDelegate& d, std::span<const fnd::Value> args) {
        d.clipRects.push_back(args[2].asString().str());
        return fnd::Value();
    });
    c.method("toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
        [](BackgroundDelegate&, std::span<const fnd::Value> args) { return makeItem(args); });
}

} // namespace toolbarviewtest

APPKIT_DEFINE_CLASS(toolbarviewtest::MetricsDelegate, "ToolbarTestMetricsDelegate", toolbarviewtest::setUpMetricsDelegate)
APPKIT_DEFINE_CLASS(toolbarviewtest::BackgroundDelegate, "ToolbarTestBackgroundDelegate", toolbarviewtest::setUpBackgroundDelegate)

namespace toolbarviewtest {
namespace {

using namespace tenebrel;
fnd::Value key(std::string_view text) { return fnd::Value(fnd::String(text)); }

std::vector<fnd::String> identifiers(std::initializer_list<const char*> names)
{
    std::vector<fnd::String> out;
    for (const char* name : names)
        out.emplace_back(name);
    return out;
}

// Standard items made by earlier tests would refuse posing: forget them.
void resetStandardItems()
{
    for (const fnd::ClassInfo* cls : { &appkit::ToolbarSpaceItem::staticClass(), &appkit::ToolbarFlexibleSpaceItem::staticClass(),
             &appkit::ToolbarSeparatorItem::staticClass() })
        appkit::ClassPosing::resetForTesting(*cls);
}

TEST(ProToolbar, RestyledViewViewersIndicatorAndPosedItems)
{
    resetStandardItems();
    // The poses must be in place before the toolbar loads its identifiers, because the items are
    // created there and the casts below depend on their class.
    ASSERT_TRUE(NSProToolbarSpaceItem::install());
    ASSERT_TRUE(NSProToolbarFlexibleSpaceItem::install());
    ASSERT_TRUE(NSProToolbarSeparatorItem::install());
    auto delegate = fnd::make<MetricsDelegate>();
    auto toolbar = bantek::NSProToolbar::create(fnd::String("Main"));
    toolbar->setDelegate(delegate.get());
    // The order fixes the indexes used below: 1 is the separator, 3 the space and 4 the flexible
    // space. The other three names are not standard items and come from the delegate.
    toolbar->loadInitialItemIdentifiers(
        identifiers({ "Open", "NSToolbarSeparatorItem", "Save", "NSToolbarSpaceItem", "NSToolbarFlexibleSpaceItem", "Share" }), true);
    ASSERT_EQ(toolbar->items().size(), 6u);
    EXPECT_TRUE(dynamic_cast<NSProToolbarSeparatorItem*>(toolbar->items()[1].get()));
    EXPECT_TRUE(dynamic_cast<NSProToolbarSeparator*>(toolbar->items()[1]->view().get()));
    EXPECT_TRUE(dynamic_cast<NSProToolbarSpaceItem*>(toolbar->items()[3].get()));
    EXPECT_TRUE(dynamic_cast<NSProToolbarFlexibleSpaceItem*>(toolbar->items()[4].get()));
    // The space items show slice 1 of their palette facets in the palette.
    const auto spaceFacet = bantek::NSProSystemTheme::facetWithElement(33, 30, nullptr);
    const auto flexibleFacet = bantek::NSProSystemTheme::facetWithElement(33, 30, 1, 0, nullptr);
    for (const auto& [item, facet] : { std::pair { toolbar->items()[3].get(), spaceFacet.get() },
             std::pair { toolbar->items()[4].get(), flexibleFacet.get() } }) {
        // An assertion rather than an expectation, since the lines below dereference the image.
        ASSERT_TRUE(item->paletteImage());
        const auto expected = facet->imageForSlice(1, facet->renditionKey());
        EXPECT_EQ(item->paletteImage()->size().width, expected->size().width);
        // The height is held to the facet's top slice inset, while the width above is the slice's
        // own.
        EXPECT_EQ(item->paletteImage()->size().height, facet->sliceInsets().top);
        EXPECT_TRUE(item->paletteImage()->TIFFRepresentation()->isEqual(*expected->TIFFRepresentation()));
    }
    // Guards the loop above: if both facets gave the same picture, it would pass without telling
    // the two items apart.
    EXPECT_FALSE(toolbar->items()[3]->paletteImage()->TIFFRepresentation()->isEqual(
        *toolbar->items()[4]->paletteImage()->TIFFRepresentation()));

    // The view's class comes from the toolbar's toolbarViewClass, which the category on
    // NSProToolbar answers, so no view class is named here.
    auto view = appkit::ToolbarView::createForToolbar(*toolbar, fnd::makeRect(0, 0, 400, 40));
    ASSERT_TRUE(dynamic_cast<NSProToolbarView*>(view.get()));
    for (const auto& viewer : view->itemViewers())
        EXPECT_TRUE(dynamic_cast<NSProToolbarItemViewer*>(viewer.get()));
    EXPECT_FALSE(view->clipIndicator());
    // At 400 points wide the items fit and no indicator exists. Narrowing the view to 120 makes
    // them overflow, which creates the indicator and hides the last viewer.
    view->setFrameSize({ 120, 40 });
    EXPECT_TRUE(dynamic_cast<NSProToolbarClippedItemsIndicator*>(view->clipIndicator()));
    EXPECT_TRUE(view->itemViewers().back()->isHidden());
    // A plain kit toolbar keeps the kit's view.
    auto plain = appkit::Toolbar::create(fnd::String("Plain"));
    // The category is attached to NSProToolbar, so a toolbar of the base class is untouched by it.
    EXPECT_EQ(&plain->toolbarViewClass(), &appkit::ToolbarView::staticClass());
    // Leaves the three kit classes without poses for tests that run later in the same process.
    resetStandardItems();
}

TEST(ProToolbar, MetricsFollowTheDelegateAndTheWindow)
{
    auto delegate = fnd::make<MetricsDelegate>();
    auto toolbar = bantek::NSProToolbar::create(fnd::String("Metrics"));
    toolbar->setDelegate(delegate.get());
    const ToolbarMetrics& plain = toolbarMetricsRecord(ToolbarMetricsFamily::Look, ToolbarWindowStyle::Plain);
    // This first read finds the computed flag clear, asks the delegate and gets an empty
    // dictionary. With no window the look's Plain record is the answer.
    EXPECT_EQ(toolbar->metrics(), plain);
    EXPECT_EQ(delegate->asked, 1);
    EXPECT_TRUE(toolbar->flags() & kToolbarCustomMetricsComputedFlag);
    toolbar->metrics();
    EXPECT_EQ(delegate->asked, 1); // computed once until the window changes

    auto textured = appkit::Window::create(fnd::makeRect(0, 0, 300, 100), 0x100 | 1, 2, false);
    toolbar->setToolbarViewWindow(textured.get());
    // The count rises before metrics() is read again: setting a window computes the custom metrics
    // at once.
    EXPECT_EQ(delegate->asked, 2);
    // Also shows that the empty dictionary stored no record. A stored one would be built on the
    // Plain base and would be returned here in place of the Textured values.
    EXPECT_EQ(toolbar->metrics(), toolbarMetricsRecord(ToolbarMetricsFamily::Look, ToolbarWindowStyle::Textured));

    delegate->custom = fnd::Dictionary::create({ { key(bantek::kNSProToolbarMetricsIconTopMargin), fnd::Value(1.0) } });
    // Setting the same window again is enough, as the setter clears the computed flag without
    // comparing windows. Without this call the new dictionary would go unread.
    toolbar->setToolbarViewWindow(textured.get());
    // The icon top margin of 1.0 arrives at position 13 of the record.
    EXPECT_EQ(toolbar->metrics()[13], 1);
    EXPECT_GE(toolbar->metrics()[6], plain[6]);

    // A bad left margin changes nothing and is logged with key, value and minimum.
    auto other = bantek::NSProToolbar::create(fnd::String("Bad"));
    // A fresh toolbar, because the first one now holds a custom record that would hide the
    // fallback to the look's values.
    other->setDelegate(delegate.get());
    delegate->custom = fnd::Dictionary::create({ { key(bantek::kNSProToolbarMetricsIconLeftMargin), fnd::Value(1.0) } });
    // Capturing starts before metrics() is called, since the dictionary is checked, and the
    // message logged, during that call.
    lumtest::LogCapture log;
    EXPECT_EQ(other->metrics(), plain);
    EXPECT_EQ(log.count("Bad metric specified: kNSProToolbarMetricsIconLeftMargin (1.00) must be >= 3.00"), 1u);

    // Hiding the baseline without margins: the look's record, position 2 one less.
    auto hidden = bantek::NSProToolbar::create(fnd::String("Hidden"));
    hidden->setDelegate(delegate.get());
    delegate->custom = fnd::Dictionary::create({ { key(bantek::kNSProToolbarMetricsShowHorizontalBaseline), fnd::Value(false) } });
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 300, 100), 1, 2, false);
    // The step that takes one off position 2 is in the window setter, not in metrics(), so this
    // case needs a window even though its style is plain.
    hidden->setToolbarViewWindow(window.get());
    EXPECT_TRUE(hidden->flags() & kToolbarNoBaselineFlag);
    // A copy, because plain is a const reference and the expected record differs from it in one
    // position.
    ToolbarMetrics expected = plain;
    expected[2] -= 1;
    EXPECT_EQ(hidden->metrics(), expected);
}

TEST(ProToolbar, AViewMovedIntoAWindowGivesItsToolbarThatWindowsMetrics)
{
    auto delegate = fnd::make<MetricsDelegate>();
    auto toolbar = bantek::NSProToolbar::create(fnd::String("Moved"));
    toolbar->setDelegate(delegate.get());
    auto view = appkit::ToolbarView::createForToolbar(*toolbar, fnd::makeRect(0, 0, 300, 40));
    ASSERT_TRUE(view);
    EXPECT_EQ(toolbar->metrics(), toolbarMetricsRecord(ToolbarMetricsFamily::Look, ToolbarWindowStyle::Plain));
    // Taken after the first metrics() call, so that the final check counts just the questions
    // caused by the moves.
    const int asked = delegate->asked;
    for (auto [style, expected] : { std::pair { 0x100u | 1u, ToolbarWindowStyle::Textured },
             std::pair { 0x1000u | 1u, ToolbarWindowStyle::Unified } }) {
        auto window = appkit::Window::create(fnd::makeRect(0, 0, 300, 100), style, 2, false);
        // The test never calls setToolbarViewWindow here; adding the view to the window has to
        // pass the window on to the toolbar.
        window->contentView()->addSubview(view);
        EXPECT_EQ(toolbar->window(), window.get());
        EXPECT_EQ(toolbar->metrics(), toolbarMetricsRecord(ToolbarMetricsFamily::Look, expected)) << style;
        // Taken out before the window goes out of scope at the end of the pass, and ready to be
        // added to the next one.
        view->removeFromSuperview();
        EXPECT_EQ(toolbar->window(), nullptr); // out of the window, the toolbar keeps no pointer to it
    }
    // Two windows give two questions, not four: the setter clears the computed flag for a real
    // window and leaves it alone for null.
    EXPECT_EQ(delegate->asked, asked + 2); // the custom metrics asked again at each move into a window
}

TEST(ProToolbar, KitItemsDrawTheirImagesAtAnAllowedSize)
{
    auto toolbar = bantek::NSProToolbar::create(fnd::String("Buttons"));
    auto item = bantek::NSProToolbarItem::create(fnd::String("Image"));
    // The image is 40 points square, a size absent from the table below, so a button drawing it
    // unscaled would fail every case.
    item->setImage(appkit::Image::initWithSize({ 40, 40 }));
    toolbar->setDelegate(nullptr);
    struct Case {
        double side;
        bool disabled;
        double drawn;
    };
    // With the panels enabled, 19 lies halfway between 16 and 22 and is drawn at 22, while 17 is
    // drawn at 16. With them disabled, 19 and 32 are both drawn at 32.
    const Case cases[] = { { 19, false, 22 }, { 17, false, 16 }, { 22, false, 22 }, { 19, true, 32 }, { 32, true, 32 } };
    for (const Case& c : cases) {
        // Written before the button is measured, because imageRectForBounds reads the setting at
        // the time of the call. Each case writes its own value, so none inherits the previous one.
        fnd::UserDefaults::standard().setPersistentDomain(
            *fnd::Dictionary::create({ { key(bantek::kDisableProSystemPanelsKey), fnd::Value(c.disabled) } }),
            bantek::Bantek::defaultsDomainName());
        // The minimum size is what reaches the button's frame, and the frame decides the drawn
        // size, so it is set before the viewer is built.
        item->setMinSize({ c.side, c.side });
        auto viewer = appkit::ClassPosing::allocate<NSProToolbarItemViewer>();
        auto view = appkit::ToolbarView::createForToolbar(*toolbar, fnd::makeRect(0, 0, 200, 40));
        ASSERT_TRUE(viewer->initWithItem(*item, *view));
        auto* button = dynamic_cast<NSProToolbarButton*>(viewer->button());
        ASSERT_TRUE(button) << c.side;
        const fnd::Rect drawn = button->imageRectForBounds(button->bounds());
        EXPECT_EQ(drawn.size.width, c.drawn) << c.side << " disabled " << c.disabled;
        EXPECT_EQ(drawn.size.height, c.drawn) << c.side << " disabled " << c.disabled;
    }
    // The last case leaves the panels disabled. Without this removal the setting would carry over
    // into the code below and into later tests.
    fnd::UserDefaults::standard().removePersistentDomainForName(bantek::Bantek::defaultsDomainName());
    // A plain item keeps the kit's button, which draws the image at its own size.
    auto plain = appkit::ToolbarItem::create(fnd::String("Plain"));
    plain->setImage(appkit::Image::initWithSize({ 40, 40 }));
    auto viewer = appkit::ClassPosing::allocate<appkit::ToolbarItemViewer>();
    auto view = appkit::ToolbarView::createForToolbar(*toolbar, fnd::makeRect(0, 0, 200, 40));
    ASSERT_TRUE(viewer->initWithItem(*plain, *view));
    ASSERT_TRUE(viewer->button());
    EXPECT_FALSE(dynamic_cast<NSProToolbarButton*>(viewer->button()));
    // The image keeps its 40 points, whatever the sizes allowed for the look's own button.
    EXPECT_EQ(viewer->button()->imageRectForBounds(viewer->button()->bounds()).size.width, 40);
}

// Premultiplied BGRA of a window store pixel (column x, row y from the top, in points).
std::array<uint8_t, 4> pixel(const appkit::Window& window, double x, double y)
{
    // The point must lie inside the window's content; nothing here checks the range.
    const cg::Context& store = window.backingStore();
    // Store pixels per point. A store 200 pixels wide for a 100 point window gives 2, so the point
    // (50, 20) is column 100, row 40.
    const double scale = double(store.width()) / window.contentRect().size.width;
    // Column and row are cut to whole pixels before being multiplied by the row stride and by 4,
    // so the pointer lands on a pixel's first byte.
    const auto* p = static_cast<const uint8_t*>(store.data()) + size_t(y * scale) * store.bytesPerRow() + size_t(x * scale) * 4;
    return { p[0], p[1], p[2], p[3] };
}

TEST(ProToolbar, DelegateBackgroundSuppressesTheFillButNotTheCrease)
{
    // The same drawing runs twice and differs just in the delegate, so a change in the middle
    // pixel is due to the delegate's drawing method.
    for (bool delegateDraws : { false, true }) {
        auto metrics = fnd::make<MetricsDelegate>();
        auto drawer = fnd::make<BackgroundDelegate>();
        auto toolbar = bantek::NSProToolbar::create(fnd::String("Drawn"));
        // The cast gives both branches of the conditional a common pointer type; the two delegate
        // classes are otherwise unrelated.
        toolbar->setDelegate(delegateDraws ? static_cast<fnd::Object*>(drawer.get()) : metrics.get());
        // Red for the toolbar and blue for the window tell the fill from what lies behind it: byte
        // 2 of a pixel is red, byte 0 is blue.
        toolbar->setBackgroundColor(appkit::Color::redColor());
        auto window = appkit::Window::create(fnd::makeRect(0, 0, 100, 40), 0, 2, false);
        window->setBackgroundColor(appkit::Color::blueColor());
        auto view = appkit::ToolbarView::createForToolbar(*toolbar, fnd::makeRect(0, 0, 100, 40));
        window->setContentView(view);
        toolbar->setToolbarViewWindow(window.get());
        window->display();
        const auto middle = pixel(*window, 50, 20);
        // Half a point down stays within the top point: row 0 at scale 1, row 1 at scale 2.
        const auto top = pixel(*window, 50, 0.5);
        if (delegateDraws) {
            EXPECT_EQ(middle[2], 0) << "no red fill";
            // One display asks the delegate to draw exactly once.
            EXPECT_EQ(drawer->clipRects.size(), 1u);
        } else {
            EXPECT_EQ(middle[2], 255);
            EXPECT_EQ(middle[0], 0);
        }
        // The crease: the kit's dark grey on the top row.
        EXPECT_EQ(top[0], top[2]) << delegateDraws;
        // Equal channels mean grey. Plain red or plain blue would fail here, so the crease must
        // cover both the fill and the bare window.
        EXPECT_EQ(top[0], top[1]) << delegateDraws;
        EXPECT_LT(top[0], 100) << delegateDraws;
    }
}

} // namespace
} // namespace toolbarviewtest
