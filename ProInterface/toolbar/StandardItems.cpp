// The posed standard toolbar items and the dashed separator.

#include "ProInterface/toolbar/StandardItems.hpp"

#include "ProInterface/install/ProSystemPanels.hpp"
#include "ProInterface/toolbar/ToolbarGeometry.hpp"
#include "appkit/BezierPath.hpp"
#include "bantek/Posing.hpp"

// Puts the dark look's space, flexible-space and separator items in place of the platform's
// classes. Loading the program only registers three install functions with the panel installer;
// each one poses its class when it is run. A posed separator item builds its own view, and that
// view asks separatorLine for its geometry before it strokes the dashes.
APPKIT_DEFINE_CLASS(tenebrel::NSProToolbarSpaceItem, "NSProToolbarSpaceItem", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProToolbarFlexibleSpaceItem, "NSProToolbarFlexibleSpaceItem", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProToolbarSeparatorItem, "NSProToolbarSeparatorItem", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProToolbarSeparator, "_NSProToolbarSeparator", nullptr)

namespace tenebrel {
namespace {
// The constant exists for its initialiser's side effect, which runs before any install; the
// numbers are the step keys.
const bool kStandardItemsRegistered = [] {
    ProSystemPanels::registerPanelInstall(4, "NSProToolbarSpaceItem", &NSProToolbarSpaceItem::install);
    ProSystemPanels::registerPanelInstall(5, "NSProToolbarFlexibleSpaceItem", &NSProToolbarFlexibleSpaceItem::install);
    ProSystemPanels::registerPanelInstall(6, "NSProToolbarSeparatorItem", &NSProToolbarSeparatorItem::install);
    return true;
}();
} // namespace

bool NSProToolbarSpaceItem::install()
{
    return bantek::proPoseAsClass(staticClass(), appkit::ToolbarSpaceItem::staticClass());
}

bool NSProToolbarFlexibleSpaceItem::install()
{
    return bantek::proPoseAsClass(staticClass(), appkit::ToolbarFlexibleSpaceItem::staticClass());
}

bool NSProToolbarSeparatorItem::install()
{
    return bantek::proPoseAsClass(staticClass(), appkit::ToolbarSeparatorItem::staticClass());
}

void NSProToolbarSeparatorItem::separatorFinishInit()
{
    ToolbarSeparatorItem::separatorFinishInit();
    auto separator = appkit::ClassPosing::allocate<NSProToolbarSeparator>();
    // The replacement happens only when allocation and initialisation both succeed; otherwise the
    // view from the inherited set-up stays.
    if (separator && separator->initWithFrame(fnd::makeRect(0, 0, 12, 32)))
        setView(separator);
}

fnd::Ref<appkit::Color> toolbarSeparatorItemColor()
{
    static const fnd::Ref<appkit::Color> colour = appkit::Color::colorWithCalibratedWhite(0.8, 1);
    return colour;
}

void NSProToolbarSeparator::drawRect(const fnd::Rect&)
{
    // A 12 by 32 toolbar view gives x 6, ends 2 and 30, ten dashes and no shift.
    const SeparatorLine line = separatorLine(bounds(), inPalette());
    if (line.dashCount <= 0)
        return;
    // Device pixels: a 1-point line centred on the pixel column.
    const double x = line.x + 0.5;
    auto path = appkit::BezierPath::bezierPath();
    path->moveToPoint({ x, std::round(line.startY + line.shift) });
    path->lineToPoint({ x, std::round(line.endY + line.shift) });
    path->setLineWidth(1);
    // Phase 0 starts the pattern on a drawn point, which the dash count and shift rely on.
    path->setLineDash({ 1, 2 }, 0);
    toolbarSeparatorItemColor()->colorWithAlphaComponent(line.alpha)->set();
    path->stroke();
}

} // namespace tenebrel
