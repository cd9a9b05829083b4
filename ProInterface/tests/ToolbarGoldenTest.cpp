// Goldens of the dark look's toolbars: plain, textured and unified windows,
// each with items, separators, a space and, at the end, the clipped-items
// indicator. No text is drawn, so fonts play no part.

#include "ProInterface/toolbar/ProToolbarView.hpp"
#include "ProInterface/toolbar/StandardItems.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Window.hpp"
#include "platform/appkit/testing/Golden.hpp"

#include <gtest/gtest.h>

namespace toolbargolden {

// An item's view: a filled square.
class Swatch : public appkit::View {
    APPKIT_CLASS(Swatch, appkit::View)
    fnd::Ref<appkit::Color> colour;
    // The rectangle passed in is ignored and the whole square is painted each time.
    void drawRect(const fnd::Rect&) override
    {
        colour->set();
        // Leaves 4 points free on each side, so a 24 by 24 view shows a 16 by 16 square.
        appkit::NSRectFill(fnd::makeRect(4, 4, bounds().size.width - 8, bounds().size.height - 8));
    }
};

// Makes swatch items for identifiers "red", "green" and "blue".
class SwatchDelegate : public fnd::Object {
    APPKIT_CLASS(SwatchDelegate, fnd::Object)
};

void setUpSwatchDelegate(fnd::ClassBuilder<SwatchDelegate>& c)
{
    c.method("toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:", [](SwatchDelegate&, std::span<const fnd::Value> args) {
        // The arguments follow the parts of the selector: toolbar, identifier, inserted flag.
        const fnd::String identifier = args[1].asString();
        auto item = appkit::ToolbarItem::create(identifier);
        auto swatch = appkit::ClassPosing::allocate<Swatch>();
        swatch->initWithFrame(fnd::makeRect(0, 0, 24, 24));
        // An identifier other than red or green falls through to blue, so none is refused.
        swatch->colour = identifier == fnd::String("red") ? appkit::Color::redColor()
            : identifier == fnd::String("green")          ? appkit::Color::greenColor()
                                                          : appkit::Color::blueColor();
        item->setView(swatch);
        item->setMinSize({ 24, 24 });
        return fnd::Value(item);
    });
}

} // namespace toolbargolden

// Stands at global scope with qualified names, which is why the namespace is closed above and
// opened again below. Swatch needs no setup function because it only overrides a virtual method.
APPKIT_DEFINE_CLASS(toolbargolden::Swatch, "ToolbarGoldenSwatch", nullptr)
APPKIT_DEFINE_CLASS(toolbargolden::SwatchDelegate, "ToolbarGoldenSwatchDelegate", toolbargolden::setUpSwatchDelegate)

namespace toolbargolden {
namespace {

TEST(ToolbarGolden, PlainTexturedAndUnified)
{
    // Posing is state of the whole process. It is reset before install() and again at the end, so
    // that neither earlier nor later tests mix with this one.
    for (const fnd::ClassInfo* cls : { &appkit::ToolbarSpaceItem::staticClass(), &appkit::ToolbarSeparatorItem::staticClass() })
        appkit::ClassPosing::resetForTesting(*cls);
    ASSERT_TRUE(tenebrel::NSProToolbarSeparatorItem::install());
    // The name serves both as the toolbar's identifier and as the golden's name, so renaming an
    // entry also means renaming its golden.
    const std::pair<uint32_t, const char*> styles[] = { { 1, "toolbar-plain" }, { 1 | 0x100, "toolbar-textured" },
        { 1 | 0x1000, "toolbar-unified" } };
    for (auto [style, name] : styles) {
        auto delegate = fnd::make<SwatchDelegate>();
        auto toolbar = bantek::NSProToolbar::create(fnd::String(name));
        toolbar->setDelegate(delegate.get());
        toolbar->setBackgroundColor(appkit::Color::colorWithCalibratedWhite(0.18, 1));
        // The seven swatches alone need 7 * 24 = 168 of the 240 points. Separators, space and
        // margins must push the rest over the edge for the clip indicator to appear.
        std::vector<fnd::String> ids;
        for (const char* id : { "red", "NSToolbarSeparatorItem", "green", "NSToolbarSpaceItem", "blue", "NSToolbarSeparatorItem",
                 "red", "green", "blue", "red" })
            ids.emplace_back(id);
        toolbar->loadInitialItemIdentifiers(ids, true);
        auto window = appkit::Window::create(fnd::makeRect(0, 0, 240, 44), style, 2, false);
        auto view = appkit::ToolbarView::createForToolbar(*toolbar, fnd::makeRect(0, 0, 240, 44));
        window->setContentView(view);
        // The toolbar learns its window before the layout runs, since the window's style mask is
        // what sets the three passes apart.
        toolbar->setToolbarViewWindow(window.get());
        view->layoutItems();
        ASSERT_TRUE(view->clipIndicator());
        auto rep = view->bitmapImageRepForCachingDisplayInRect(view->bounds());
        view->cacheDisplayInRect(view->bounds(), *rep);
        // A mismatch is not fatal here, so the remaining styles are still compared.
        EXPECT_TRUE(appkit::testing::matchesGolden(*rep->CGImage(), TENEBREL_GOLDEN_DIR, name));
    }
    for (const fnd::ClassInfo* cls : { &appkit::ToolbarSpaceItem::staticClass(), &appkit::ToolbarSeparatorItem::staticClass() })
        appkit::ClassPosing::resetForTesting(*cls);
}

} // namespace
} // namespace toolbargolden
