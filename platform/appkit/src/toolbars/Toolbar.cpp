// Toolbars and their items: creation through the class registry, items by
// identifier from the delegate or the standard items.

#include "appkit/Toolbar.hpp"

#include "appkit/BezierPath.hpp"
#include "appkit/Color.hpp"
#include "appkit/Window.hpp"

#include <algorithm>
#include <cmath>

// Registers the toolbar classes and builds toolbars from item identifiers. An identifier for a
// space, flexible space or separator leads to a built-in class, while others are put to the
// delegate by selector. Both creation paths allocate through ClassPosing, check the type and then
// initialise, giving null on failure. A toolbar keeps its items in one ordered list, filled singly
// or from a list of identifiers. The delegate must therefore be set before items of its own are
// loaded.
APPKIT_DEFINE_CLASS(appkit::ToolbarItem, "NSToolbarItem", nullptr)
APPKIT_DEFINE_CLASS(appkit::ToolbarSpaceItem, "NSToolbarSpaceItem", nullptr)
APPKIT_DEFINE_CLASS(appkit::ToolbarFlexibleSpaceItem, "NSToolbarFlexibleSpaceItem", nullptr)
APPKIT_DEFINE_CLASS(appkit::ToolbarSeparatorItem, "NSToolbarSeparatorItem", nullptr)
APPKIT_DEFINE_CLASS(appkit::ToolbarSeparator, "_NSToolbarSeparator", nullptr)
APPKIT_DEFINE_CLASS(appkit::Toolbar, "NSToolbar", nullptr)

namespace appkit {
namespace {

// Null means that the identifier isn't a standard one. makeItem uses the result as that test, and
// ToolbarItem::create uses it to choose the class.
const fnd::ClassInfo* standardItemClass(const fnd::String& identifier)
{
    if (identifier == NSToolbarSpaceItemIdentifier)
        return &ToolbarSpaceItem::staticClass();
    if (identifier == NSToolbarFlexibleSpaceItemIdentifier)
        return &ToolbarFlexibleSpaceItem::staticClass();
    if (identifier == NSToolbarSeparatorItemIdentifier)
        return &ToolbarSeparatorItem::staticClass();
    return nullptr;
}

// The answer comes from a delegate and may have any type. Anything but an array gives an empty
// list, and elements that aren't strings are left out while the rest keep their order.
std::vector<fnd::String> identifiersFrom(const fnd::Value& answer)
{
    std::vector<fnd::String> identifiers;
    if (fnd::Ref<fnd::Array> array = answer.asArray())
        for (size_t i = 0; i < array->count(); ++i)
            if (array->objectAtIndex(i).isString())
                identifiers.push_back(array->objectAtIndex(i).asString());
    return identifiers;
}

} // namespace

fnd::Ref<ToolbarItem> ToolbarItem::create(const fnd::String& identifier)
{
    const fnd::ClassInfo* standard = standardItemClass(identifier);
    // An identifier that isn't standard gets the plain item class. The cast gives null if the
    // allocated object isn't a toolbar item.
    auto item = fnd::dynamicRefCast<ToolbarItem>(ClassPosing::allocate(standard ? *standard : ToolbarItem::staticClass()));
    if (!item || !item->initWithItemIdentifier(identifier))
        return nullptr;
    // Runs after the identifier is set and only for standard classes; the separator uses it to
    // build its view.
    if (standard)
        item->separatorFinishInit();
    return item;
}

bool ToolbarItem::initWithItemIdentifier(const fnd::String& identifier)
{
    identifier_ = identifier;
    // An empty identifier makes initialisation fail, so create returns null for it.
    return !identifier.isEmpty();
}


void ToolbarSeparatorItem::separatorFinishInit()
{
    auto separator = ClassPosing::allocate<ToolbarSeparator>();
    if (separator && separator->initWithFrame(fnd::makeRect(0, 0, 12, 32)))
        setView(separator);
    // Set even when no view could be made, so the separator still claims its 12 by 32 space.
    setMinSize({ 12, 32 });
}

void ToolbarSeparator::drawRect(const fnd::Rect&)
{
    const fnd::Rect b = bounds();
    Color::grayColor()->colorWithAlphaComponent(inPalette_ ? 0.5 : 1)->set();
    auto line = BezierPath::bezierPath();
    // The half unit centres a line of width 1 on a whole column. With a width of 12, x is 6.5 and
    // the line covers 6 to 7; with a height of 32 it runs from 2 to 30.
    const double x = std::floor(b.origin.x + b.size.width / 2) + 0.5;
    line->moveToPoint({ x, b.origin.y + 2 });
    line->lineToPoint({ x, b.origin.y + b.size.height - 2 });
    line->setLineWidth(1);
    line->stroke();
}

fnd::Ref<Toolbar> Toolbar::create(const fnd::String& identifier) { return create(Toolbar::staticClass(), identifier); }

// Lets a caller name the class to build. It has to be Toolbar or derive from it, or the cast
// yields null and so does this.
fnd::Ref<Toolbar> Toolbar::create(const fnd::ClassInfo& cls, const fnd::String& identifier)
{
    auto toolbar = fnd::dynamicRefCast<Toolbar>(ClassPosing::allocate(cls));
    return toolbar && toolbar->initWithIdentifier(identifier) ? toolbar : nullptr;
}

bool Toolbar::initWithIdentifier(const fnd::String& identifier)
{
    identifier_ = identifier;
    background_ = Color::windowBackgroundColor();
    return true;
}

fnd::Ref<ToolbarItem> Toolbar::makeItem(const fnd::String& identifier)
{
    // Standard identifiers never reach the delegate, so it can't replace those items here.
    if (!standardItemClass(identifier) && delegate_) {
        const fnd::Selector make("toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:");
        if (delegate_->respondsToSelector(make)) {
            const fnd::Value arguments[] = { fnd::Value(fnd::Ref<Toolbar>::retain(this)), fnd::Value(identifier), fnd::Value(true) };
            // A null answer or an object of another class falls through, and for a custom
            // identifier the result is then null.
            if (auto item = delegate_->perform(make, arguments).as<ToolbarItem>())
                return item;
        }
    }
    return standardItemClass(identifier) ? ToolbarItem::create(identifier) : nullptr;
}

bool Toolbar::insertItemWithItemIdentifier(const fnd::String& identifier, size_t index)
{
    fnd::Ref<ToolbarItem> item = makeItem(identifier);
    if (!item)
        return false;
    // An index past the end appends: with 3 items, index 10 inserts at 3. A failed item has
    // already returned false, so the list never holds null.
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), std::move(item));
    return true;
}

// Replaces the present items. Identifiers that give no item are skipped, so the toolbar can end up
// shorter than the list, but the order holds. The flag has no effect here.
void Toolbar::loadInitialItemIdentifiers(const std::vector<fnd::String>& identifiers, bool)
{
    items_.clear();
    for (const fnd::String& identifier : identifiers)
        insertItemWithItemIdentifier(identifier, items_.size());
}

std::vector<fnd::String> Toolbar::defaultItemIdentifiers() const
{
    const fnd::Selector ask("toolbarDefaultItemIdentifiers:");
    if (!delegate_ || !delegate_->respondsToSelector(ask))
        return {};
    // The delegate's method takes the toolbar as its argument, and the counted reference needs a
    // non-const pointer, hence the cast.
    const fnd::Value arguments[] = { fnd::Value(fnd::Ref<Toolbar>::retain(const_cast<Toolbar*>(this))) };
    return identifiersFrom(delegate_->perform(ask, arguments));
}

std::vector<fnd::String> Toolbar::allowedItemIdentifiers() const
{
    const fnd::Selector ask("toolbarAllowedItemIdentifiers:");
    // Falls back to the default list only if the delegate lacks the method. A delegate that
    // answers with an empty list gets an empty list.
    if (!delegate_ || !delegate_->respondsToSelector(ask))
        return defaultItemIdentifiers();
    const fnd::Value arguments[] = { fnd::Value(fnd::Ref<Toolbar>::retain(const_cast<Toolbar*>(this))) };
    return identifiersFrom(delegate_->perform(ask, arguments));
}


const ToolbarMetrics& Toolbar::metrics() { return metrics_ ? *metrics_ : NSToolbarMetricsGetDefault(); }

void Toolbar::setBackgroundColor(fnd::Ref<Color> colour)
{
    background_ = std::move(colour);
    // A null colour turns background drawing off. The test reads the member because the parameter
    // has just been moved from.
    drawsBackground_ = static_cast<bool>(background_);
}

// A toolbar without a window counts as not being in one of that style.
bool Toolbar::isInClassicLargeWindow() const { return window_ && (window_->styleMask() & NSClassicLargeWindowMask); }

} // namespace appkit
