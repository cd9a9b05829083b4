// Archiving of controls, containers and panels: their nib keys.

#include "appkit/Box.hpp"
#include "appkit/Control.hpp"
#include "appkit/Panel.hpp"
#include "appkit/ProgressIndicator.hpp"
#include "appkit/ScrollView.hpp"
#include "appkit/SplitView.hpp"
#include "fnd/ClassInfo.hpp"
#include "platform/appkit/src/nib/CodingKeys.hpp"

#include <cmath>

namespace appkit {

// Restores controls, containers and panels from a keyed archive. Each method lets its base class
// decode first, then reads its own keys, and at the end checks the coder's error, so a value that
// failed to decode along the way still fails the whole object. Keys tested with
// containsValueForKey are optional and leave the current setting alone when absent. Numbers
// outside their range fall back to a default, whereas a nested object of the wrong type fails the
// decode.
bool Control::initWithCoder(fnd::Coder& coder)
{
    if (!View::initWithCoder(coder))
        return false;
    // An archived cell replaces the control's own and must really be a Cell. Without that key, the
    // cell the control already has reads its settings from the control's keys in the same coder.
    if (coder.containsValueForKey("cell")) {
        auto cell = coder.decodeObjectOfClass("cell", Cell::staticClass()).as<Cell>();
        if (!cell)
            return false;
        setCell(std::move(cell));
    } else if (cell_ && !cell_->initWithCoder(coder)) {
        return false;
    }
    return coder.error() == nullptr;
}

bool Box::initWithCoder(fnd::Coder& coder)
{
    if (!View::initWithCoder(coder))
        return false;
    if (coder.containsValueForKey("title"))
        setTitle(coder.decodeObject("title").asString());
    if (coder.containsValueForKey("titlePosition")) {
        const int p = coder.decodeInt32("titlePosition");
        // The range is tested before the cast so that no value outside the enumeration is stored:
        // a 7 becomes NSAtTop. The border type below is handled the same way.
        setTitlePosition(p >= 0 && p <= 3 ? TitlePosition(p) : NSAtTop);
    }
    if (coder.containsValueForKey("borderType")) {
        const int b = coder.decodeInt32("borderType");
        setBorderType(b >= 0 && b <= 3 ? BorderType(b) : NSGrooveBorder);
    }
    if (coder.containsValueForKey("contentView")) {
        auto view = coder.decodeObjectOfClass("contentView", View::staticClass()).as<View>();
        // A view can have only one parent. One that already has a superview belongs elsewhere in
        // the archive, and taking it would pull it out of there.
        if (!view || view->superview())
            return false;
        setContentView(std::move(view));
    }
    return coder.error() == nullptr;
}

bool ScrollView::initWithCoder(fnd::Coder& coder)
{
    if (!View::initWithCoder(coder))
        return false;
    setHasVerticalScroller(coder.decodeBool("hasVerticalScroller"));
    setHasHorizontalScroller(coder.decodeBool("hasHorizontalScroller"));
    // Any non-zero border type is reduced to 1.
    setBorderType(coder.decodeInt32("borderType") != 0 ? 1 : 0);
    if (coder.containsValueForKey("documentView")) {
        auto view = coder.decodeObjectOfClass("documentView", View::staticClass()).as<View>();
        // The same rule as for a box's content view: a document view that already has a parent is
        // refused.
        if (!view || view->superview())
            return false;
        setDocumentView(std::move(view));
    }
    return coder.error() == nullptr;
}

bool SplitView::initWithCoder(fnd::Coder& coder)
{
    if (!View::initWithCoder(coder))
        return false;
    vertical_ = coder.decodeBool("vertical");
    if (coder.containsValueForKey("dividerThickness")) {
        const double t = coder.decodeDouble("dividerThickness");
        // NaN, infinity, negative numbers and values above 100 all become 1, because the thickness
        // goes into the tiling of the subviews.
        thickness_ = std::isfinite(t) && t >= 0 && t <= 100 ? t : 1;
    }
    // Has to come after both keys, since the tiling depends on the direction and the divider
    // thickness.
    adjustSubviews();
    return coder.error() == nullptr;
}

bool ProgressIndicator::initWithCoder(fnd::Coder& coder)
{
    if (!View::initWithCoder(coder))
        return false;
    // Only 1 means spinning; other numbers give a bar.
    style_ = coder.decodeInt32("style") == 1 ? NSProgressIndicatorSpinningStyle : NSProgressIndicatorBarStyle;
    if (coder.containsValueForKey("indeterminate"))
        indeterminate_ = coder.decodeBool("indeterminate");
    if (coder.containsValueForKey("displayedWhenStopped"))
        displayedWhenStopped_ = coder.decodeBool("displayedWhenStopped");
    // The limits are set before the value, so that the value is applied against the archived range
    // and not the default one.
    if (coder.containsValueForKey("minValue"))
        setMinValue(coder.decodeDouble("minValue"));
    if (coder.containsValueForKey("maxValue"))
        setMaxValue(coder.decodeDouble("maxValue"));
    if (coder.containsValueForKey("value"))
        setDoubleValue(coder.decodeDouble("value"));
    return coder.error() == nullptr;
}

bool Panel::initWithCoder(fnd::Coder& coder)
{
    if (!Window::initWithCoder(coder))
        return false;
    setFloatingPanel(coder.decodeBool("floating"));
    keyOnlyIfNeeded_ = coder.decodeBool("becomesKeyOnlyIfNeeded");
    // Tested for presence, unlike the two flags above, so an archive without the key leaves the
    // panel's current setting in place.
    if (coder.containsValueForKey("worksWhenModal"))
        worksWhenModal_ = coder.decodeBool("worksWhenModal");
    return coder.error() == nullptr;
}

} // namespace appkit
