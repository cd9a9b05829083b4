// The customisation sheet's layout rules and its drag pasteboard.

#include "ProInterface/configpanel/ConfigPanelLayout.hpp"

#include "fnd/Array.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>

namespace tenebrel {
namespace {

// The item viewers: the subviews of the single subview, else the view's own.
const std::vector<fnd::Ref<appkit::View>>& itemViewersOf(appkit::View& view, appkit::View** single)
{
    // The reference returned belongs to the view tree, so the callers' loops must not add or
    // remove subviews. `single` is set to null when there are no subviews or several.
    const auto& subviews = view.subviews();
    *single = subviews.size() == 1 ? subviews[0].get() : nullptr;
    return *single ? (*single)->subviews() : subviews;
}

} // namespace

double paletteOriginX(double contentWidth, double necessaryWidth, double firstInset)
{
    // Content 600, necessary width 400 and inset 10 give 95. With a necessary width of 580 the
    // result is 5, which would put the first column at 15, so x becomes 10 and the column starts
    // at 20.
    const double x = std::round((contentWidth - necessaryWidth - firstInset) / 2);
    return x + firstInset < kPaletteMinimumLeft ? kPaletteMinimumLeft - firstInset : x;
}

double proNecessaryWidthOfToolbarView(appkit::View& toolbarView)
{
    appkit::View* single = nullptr;
    double right = 0;
    for (const auto& viewer : itemViewersOf(toolbarView, &single))
        right = std::max(right, viewer->frame().origin.x + viewer->frame().size.width);
    // Rounded up so that a fractional right edge is not cut off. With no viewers the width is 0,
    // and a single subview is resized to 0 as well.
    const double width = std::ceil(right);
    if (single)
        single->setFrameSize({ width, single->frame().size.height });
    return width;
}

double proInsetOfFirstColumnInToolbarView(appkit::ToolbarView& toolbarView)
{
    // Stands for "no viewer seen", so it has to lie beyond any real viewer's x.
    constexpr double kNone = 10000;
    appkit::View* single = nullptr;
    double inset = kNone;
    for (const auto& viewer : itemViewersOf(toolbarView, &single))
        inset = std::min(inset, viewer->frame().origin.x);
    if (inset == kNone)
        return toolbarView.toolbar() ? toolbarView.toolbar()->metrics()[0] : 0;
    return std::round(inset);
}

double maxToolbarWidth(double visibleScreenWidth) { return kMaxToolbarWidthShare * visibleScreenWidth; }

double defaultSetImageWidth(double viewWidth, double visibleScreenWidth)
{
    return std::min(viewWidth, maxToolbarWidth(visibleScreenWidth));
}

double paletteGrowth(double oldHeight, double newHeight, double maxHeight, double scrollHeight)
{
    // From 60 to 100 with a maximum of 200 the growth is 40. From 60 to 300 with a scroll view 200
    // high it is 140, the part that is really shown.
    return (newHeight > maxHeight ? scrollHeight : newHeight) - oldHeight;
}

bool writeDefaultSetDrag(appkit::Pasteboard& pasteboard, const std::vector<fnd::String>& identifiers)
{
    const fnd::String type(kToolbarSetOfItemsDragType);
    // The type has to be declared before data can be set for it. No owner is needed because the
    // data follows at once.
    pasteboard.declareTypes({ type }, nullptr);
    auto list = fnd::Array::createMutable();
    for (const fnd::String& identifier : identifiers)
        list->addObject(fnd::Value(identifier));
    return pasteboard.setPropertyList(fnd::Value(list), type);
}

std::optional<std::vector<fnd::String>> readDefaultSetDrag(appkit::Pasteboard& pasteboard)
{
    const fnd::Value list = pasteboard.propertyListForType(fnd::String(kToolbarSetOfItemsDragType));
    fnd::Ref<fnd::Array> array = list.asArray();
    if (!array) {
        // Nil only means the pasteboard holds no such data and passes silently; data of another
        // kind is logged.
        if (!list.isNil())
            fnd::log("NSProToolbarConfigPanel: ignoring a dragged set of items that is not a list");
        return std::nullopt;
    }
    std::vector<fnd::String> identifiers;
    for (size_t i = 0; i < array->count(); ++i) {
        // One element that is not a string rejects the whole list, so no partial set is returned.
        // An empty array is valid and gives an empty vector, which differs from nullopt.
        if (!array->objectAtIndex(i).isString()) {
            fnd::log("NSProToolbarConfigPanel: ignoring a dragged set of items holding a non-identifier");
            return std::nullopt;
        }
        identifiers.push_back(array->objectAtIndex(i).asString());
    }
    return identifiers;
}

} // namespace tenebrel
