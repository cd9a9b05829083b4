// Menus: items, the delegate's fill, validation, actions, copies, archiving.

#include "appkit/Menu.hpp"

#include "appkit/Application.hpp"
#include "appkit/Event.hpp"
#include "appkit/View.hpp"
#include "appkit/Window.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>

namespace {
// Keeps an ordered list of items and decides which are enabled, which one a key press means and
// where an action goes. A menu owns its items, while the links back from item to menu and from
// submenu to parent are plain pointers that insertion sets and the destructors clear. Showing a
// menu first lets the delegate fill it, then validates the items, then tracks the mouse and
// performs the chosen item's action. Validation and dispatch prefer the item's own target and
// otherwise go through the application.
void setUpMenu(fnd::ClassBuilder<appkit::Menu>& c)
{
    using appkit::Menu;
    c.property("title", &Menu::title, &Menu::setTitle);
    // Needs its own accessors because the delegate is stored as a MenuDelegate, not as an
    // fnd::Object. Reading casts across to the object and gives nil if there is none; writing an
    // object that is not a MenuDelegate clears the delegate.
    c.property("delegate", fnd::Property {
        [](const fnd::Object& o) {
            return fnd::Value::retain(dynamic_cast<fnd::Object*>(static_cast<const Menu&>(o).delegate()));
        },
        [](fnd::Object& o, const fnd::Value& v) {
            static_cast<Menu&>(o).setDelegate(dynamic_cast<appkit::MenuDelegate*>(v.objectPointer()));
        } });
}
// Built once and shared by the respondsToSelector checks and the call itself.
const fnd::Selector& validateMenuItemSelector()
{
    static const fnd::Selector selector("validateMenuItem:");
    return selector;
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::Menu, "NSMenu", setUpMenu)

namespace appkit {

fnd::Ref<Menu> Menu::create(const fnd::String& title)
{
    auto menu = ClassPosing::allocate<Menu>();
    if (!menu)
        return nullptr;
    menu->title_ = title;
    return menu;
}

// Items and submenus may be referenced elsewhere and outlive the menu, so their pointers back to
// it are cleared here.
Menu::~Menu()
{
    for (auto& item : items_) {
        item->menu_ = nullptr;
        if (item->submenu_)
            item->submenu_->supermenu_ = nullptr;
    }
}

void Menu::addItem(fnd::Ref<MenuItem> item) { insertItem(std::move(item), numberOfItems()); }

MenuItem& Menu::addItemWithTitle(const fnd::String& title, fnd::Selector action, const fnd::String& keyEquivalent)
{
    auto item = MenuItem::create(title, action, keyEquivalent);
    // Taken before the move empties the Ref. The reference stays good while the menu, or someone
    // else, holds the item.
    MenuItem& ref = *item;
    addItem(std::move(item));
    return ref;
}

// An item belongs to one menu at a time, so it is first taken out of the menu it is in, which may
// be this one. The parameter keeps it alive meanwhile.
void Menu::insertItem(fnd::Ref<MenuItem> item, long index)
{
    if (!item)
        return;
    if (item->menu_)
        item->menu_->removeItem(*item);
    // Clamped after the removal, which may have shortened this menu: adding the first of 3 items
    // again passes index 3, 2 items remain, and the item lands at 2, the end.
    index = std::clamp(index, 0L, numberOfItems());
    item->menu_ = this;
    if (item->submenu_)
        item->submenu_->supermenu_ = this;
    items_.insert(items_.begin() + index, std::move(item));
}

void Menu::removeItemAtIndex(long index)
{
    if (index < 0 || index >= numberOfItems())
        return;
    // Cleared before erase, which may destroy the item.
    items_[size_t(index)]->menu_ = nullptr;
    items_.erase(items_.begin() + index);
}

// An item that is not in this menu has index -1, which removeItemAtIndex ignores.
void Menu::removeItem(MenuItem& item) { removeItemAtIndex(indexOfItem(item)); }

void Menu::removeAllItems()
{
    for (auto& item : items_)
        item->menu_ = nullptr;
    items_.clear();
}

// Null for an index out of range, so the -1 of a failed search can be passed straight in, as the
// two lookups below do.
MenuItem* Menu::itemAtIndex(long index) const
{
    return index >= 0 && index < numberOfItems() ? items_[size_t(index)].get() : nullptr;
}

MenuItem* Menu::itemWithTag(long tag) const { return itemAtIndex(indexOfItemWithTag(tag)); }
MenuItem* Menu::itemWithTitle(const fnd::String& title) const { return itemAtIndex(indexOfItemWithTitle(title)); }

long Menu::indexOfItem(const MenuItem& item) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == &item)
            return long(i);
    return -1;
}

long Menu::indexOfItemWithTag(long tag) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->tag() == tag)
            return long(i);
    return -1;
}

long Menu::indexOfItemWithTitle(const fnd::String& title) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->title() == title)
            return long(i);
    return -1;
}

long Menu::indexOfItemWithRepresentedObject(const fnd::Value& object) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->representedObject().isEqual(object))
            return long(i);
    return -1;
}

// Works out whether the item should be enabled, without changing it. The receiver of the action
// decides through validateMenuItem: if it implements that; otherwise being able to perform the
// action is enough.
bool Menu::validateItem(MenuItem& item) const
{
    if (item.isSeparatorItem())
        return false;
    const fnd::Value argument = fnd::Value::retain(&item);
    auto ask = [&](fnd::Object& receiver) {
        return receiver.perform(validateMenuItemSelector(), std::span<const fnd::Value>(&argument, 1)).boolValue();
    };
    fnd::Object* target = item.target();
    fnd::Selector action = item.action();
    // The menu's default stands in only for an item with neither action nor target.
    if (!action && !target && defaultAction_)
        target = defaultTarget_, action = defaultAction_;
    if (target) {
        if (target->respondsToSelector(validateMenuItemSelector()))
            return ask(*target);
        // A target without an action leaves nothing to check, so the item is enabled.
        return !action || target->respondsToSelector(action);
    }
    // With neither target nor action, an item is useful only for opening its submenu.
    if (!action)
        return item.hasSubmenu();
    // No fixed target: the application looks for a responder that takes the action, and the item
    // is disabled if there is none.
    Responder* receiver = Application::sharedApplication().targetForAction(action);
    if (!receiver)
        return false;
    return receiver->respondsToSelector(validateMenuItemSelector()) ? ask(*receiver) : true;
}

// With autoenabling off, the enabled states stay as they were set by hand.
void Menu::update()
{
    if (!autoenables_)
        return;
    const auto items = items_; // validation may edit the menu
    for (const auto& item : items)
        item->setEnabled(validateItem(*item));
}

// Lets the delegate fill the menu, either by editing it in menuNeedsUpdate or by giving a count
// and filling in item after item.
void Menu::prepareForDisplay()
{
    // The delegate may drop the last outside reference to the menu while it runs.
    fnd::Ref<Menu> keep = fnd::Ref<Menu>::retain(this);
    if (delegate_) {
        delegate_->menuNeedsUpdate(*this);
        const long count = delegate_->numberOfItemsInMenu(*this);
        // A negative count leaves the items as they are. Otherwise the menu is cut or padded at
        // its end: 5 items and a count of 3 drop indexes 4 and 3, while 2 items gain one blank
        // item.
        if (count >= 0) {
            while (numberOfItems() > count)
                removeItemAtIndex(numberOfItems() - 1);
            while (numberOfItems() < count)
                addItem(MenuItem::create(fnd::String(), fnd::Selector(), fnd::String()));
            // The size is tested on each pass because updateItem may edit the menu; the Ref keeps
            // the item alive if it is removed. A false return ends the filling.
            for (long i = 0; i < count && i < numberOfItems(); ++i) {
                fnd::Ref<MenuItem> item = items_[size_t(i)];
                if (!delegate_->updateItem(*this, *item, i, false))
                    break;
            }
        }
    }
    // Last, so that it validates the items the delegate has left in place.
    update();
}

bool Menu::performActionForItemAtIndex(long index)
{
    // Retained because the action may remove the item from the menu or destroy the menu. An index
    // out of range gives null and is refused below.
    fnd::Ref<MenuItem> item = fnd::Ref<MenuItem>::retain(itemAtIndex(index));
    if (!item || !item->isEnabled() || item->isSeparatorItem() || !item->action())
        return false;
    const fnd::Value sender = fnd::Value::retain(item.get());
    if (fnd::Object* target = item->target()) {
        if (!target->respondsToSelector(item->action()))
            return false;
        fnd::Ref<fnd::Object> keep = fnd::Ref<fnd::Object>::retain(target);
        target->perform(item->action(), std::span<const fnd::Value>(&sender, 1));
        // Reports that the target was called, whatever the action returned.
        return true;
    }
    return Application::sharedApplication().sendAction(item->action(), nullptr, item.get());
}

// Returns the chosen index, or -1 if nothing that can be performed was chosen. The delegate hears
// menuDidClose in both cases, before the action runs.
long Menu::popUp(View* view, fnd::Point location)
{
    fnd::Ref<Menu> keep = fnd::Ref<Menu>::retain(this);
    prepareForDisplay();
    if (delegate_)
        delegate_->menuWillOpen(*this);
    const long chosen = MenuTracking::track(*this, view, location);
    if (delegate_)
        delegate_->menuDidClose(*this);
    MenuItem* item = itemAtIndex(chosen);
    if (!item || !item->isEnabled() || item->isSeparatorItem())
        return -1;
    performActionForItemAtIndex(chosen);
    return chosen;
}

// Without both an event and a view, the menu opens at (0, 0).
long Menu::popUpContextMenu(Menu& menu, Event* event, View* view)
{
    fnd::Point at {};
    if (event && view)
        at = view->convertPointFromView(event->locationInWindow(), nullptr);
    return menu.popUp(view, at);
}

// Searches depth first, so a match inside an item's submenu comes before the item's own key.
bool Menu::performKeyEquivalent(Event& event)
{
    // Only these four modifier bits are compared; other bits in the event's flags do not prevent a
    // match.
    const uint32_t relevant = (1u << 17) | (1u << 18) | (1u << 19) | (1u << 20);
    for (long i = 0; i < numberOfItems(); ++i) {
        MenuItem& item = *items_[size_t(i)];
        if (item.hasSubmenu() && item.submenu()->performKeyEquivalent(event))
            return true;
        if (item.keyEquivalent().isEmpty() || item.keyEquivalent() != event.charactersIgnoringModifiers())
            continue;
        if ((event.modifierFlags() & relevant) != (item.keyEquivalentModifierMask() & relevant))
            continue;
        // The menu may not have been shown since things changed, so the enabled state is brought
        // up to date before the action relies on it.
        if (autoenables_)
            item.setEnabled(validateItem(item));
        return performActionForItemAtIndex(i);
    }
    return false;
}

// Copies the items, and through them their submenus, because an item can be in one menu only. The
// delegate is shared with the original.
fnd::Ref<fnd::Object> Menu::copy() const
{
    auto menu = create(title_);
    menu->autoenables_ = autoenables_;
    menu->delegate_ = delegate_;
    for (const auto& item : items_)
        menu->addItem(fnd::dynamicRefCast<MenuItem>(item->copy()));
    return menu;
}

fnd::String Menu::description() const
{
    return fnd::String("<NSMenu: \"" + title_.str() + "\" " + std::to_string(items_.size()) + " items>");
}

void Menu::encodeWithCoder(fnd::Coder& coder) const
{
    coder.encodeObject(fnd::Value(title_), "title");
    coder.encodeBool(autoenables_, "autoenablesItems");
    std::vector<fnd::Value> items;
    for (const auto& item : items_)
        items.emplace_back(item);
    coder.encodeObject(fnd::Value(fnd::Array::create(std::move(items))), "items");
}

// Returns false on malformed content, which can leave the menu partly filled.
bool Menu::initWithCoder(fnd::Coder& coder)
{
    title_ = coder.decodeObject("title").asString();
    // An archive without the key gets true.
    autoenables_ = coder.containsValueForKey("autoenablesItems") ? coder.decodeBool("autoenablesItems") : true;
    if (coder.containsValueForKey("items")) {
        auto items = coder.decodeObjectOfClasses("items", { &fnd::Array::staticClass(), &MenuItem::staticClass() }).asArray();
        if (!items)
            return false;
        for (size_t i = 0; i < items->count(); ++i) {
            auto item = items->objectAtIndex(i).as<MenuItem>();
            if (!item)
                return false;
            // An item just decoded should not be in a menu yet. Without this check, insertItem
            // would quietly move an item listed twice or shared by two menus.
            if (item->menu_)
                return false; // one item in two menus
            addItem(std::move(item));
        }
    }
    return coder.error() == nullptr;
}

} // namespace appkit
