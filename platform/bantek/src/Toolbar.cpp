// The kit's toolbar and items, with the plug-in's attached overrides.

#include "bantek/Toolbar.hpp"

#include "bantek/Bantek.hpp"
#include "bantek/Colors.hpp"

// Registers the kit's toolbar and toolbar item classes and routes some of their methods through
// replaceable functions. Each class has one category record for the whole process, filled by
// attachCategory. An overridden method looks in that record on every call and runs the function it
// finds there, or else the appkit implementation. Attaching a category therefore also changes
// toolbars and items that already exist.
APPKIT_DEFINE_CLASS(bantek::NSProToolbar, "NSProToolbar", nullptr)
APPKIT_DEFINE_CLASS(bantek::NSProToolbarItem, "NSProToolbarItem", nullptr)

namespace bantek {
namespace {
NSProToolbarCategory& toolbarCategory()
{
    // Made on first use and never deleted, so it can still be reached while other static objects
    // are being destroyed at exit.
    static auto* category = new NSProToolbarCategory();
    return *category;
}
NSProToolbarItemCategory& itemCategory()
{
    static auto* category = new NSProToolbarItemCategory();
    return *category;
}
} // namespace

fnd::Ref<NSProToolbar> NSProToolbar::create(const fnd::String& identifier)
{
    return fnd::dynamicRefCast<NSProToolbar>(Toolbar::create(staticClass(), identifier));
}

bool NSProToolbar::initWithIdentifier(const fnd::String& identifier)
{
    if (!Toolbar::initWithIdentifier(identifier))
        return false;
    // Set only once the base class has initialised, so a failed toolbar is left alone.
    setBackgroundColor(NSProColor::windowBackgroundColor());
    return true;
}

// The whole record is replaced, not merged: a function left empty in the new category sends its
// method back to the appkit behaviour.
void NSProToolbar::attachCategory(NSProToolbarCategory category) { toolbarCategory() = std::move(category); }

const fnd::ClassInfo& NSProToolbar::toolbarViewClass() const
{
    const auto& override = toolbarCategory().toolbarViewClass;
    return override ? override(*this) : Toolbar::toolbarViewClass();
}

const appkit::ToolbarMetrics& NSProToolbar::metrics()
{
    const auto& override = toolbarCategory().metrics;
    return override ? override(*this) : Toolbar::metrics();
}

void NSProToolbar::setToolbarViewWindow(appkit::Window* window)
{
    const auto& override = toolbarCategory().setToolbarViewWindow;
    if (override)
        override(*this, window);
    else
        Toolbar::setToolbarViewWindow(window);
}

bool NSProToolbar::isItemLayoutDebugEnabled() { return Bantek::boolForDefaultsKey(fnd::String(kItemLayoutDebugKey)); }

fnd::Ref<fnd::Dictionary> NSProToolbar::customMetrics() const
{
    // The delegate is optional and so is this method; if either is absent the answer is null,
    // which callers must expect.
    const fnd::Selector ask("toolbarCustomLayoutMetrics:");
    if (!delegate() || !delegate()->respondsToSelector(ask))
        return nullptr;
    // The argument holds a reference to a non-const toolbar, hence the cast in this const method.
    const fnd::Value arguments[] = { fnd::Value(fnd::Ref<NSProToolbar>::retain(const_cast<NSProToolbar*>(this))) };
    return delegate()->perform(ask, arguments).asDictionary();
}

fnd::Ref<NSProToolbarItem> NSProToolbarItem::create(const fnd::String& identifier)
{
    // Allocation goes through class posing, so a class posing for this one is made instead. A
    // failed allocation or initialisation both give null.
    auto item = appkit::ClassPosing::allocate<NSProToolbarItem>();
    return item && item->initWithItemIdentifier(identifier) ? item : nullptr;
}

void NSProToolbarItem::attachCategory(NSProToolbarItemCategory category) { itemCategory() = std::move(category); }

const fnd::ClassInfo& NSProToolbarItem::toolbarButtonClass() const
{
    const auto& override = itemCategory().toolbarButtonClass;
    return override ? override(*this) : ToolbarItem::toolbarButtonClass();
}

} // namespace bantek
