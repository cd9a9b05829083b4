// Menu items: state, submenus, copies, archiving.

#include "appkit/Image.hpp"
#include "appkit/Menu.hpp"
#include "fnd/ClassInfo.hpp"

namespace {
// Describes one entry of a menu: its titles, action and target, key, state and perhaps a submenu.
// The item owns its submenu but points back to its menu without owning it; that pointer is set
// when a menu inserts the item. A submenu's parent link can therefore be made from either side, by
// setSubmenu when the item is already in a menu, or by Menu::insertItem later. Copying and
// decoding both rely on this and build the submenu before the item has a menu.
void setUpMenuItem(fnd::ClassBuilder<appkit::MenuItem>& c)
{
    using appkit::MenuItem;
    c.property("title", &MenuItem::title, &MenuItem::setTitle);
    c.property("tag", &MenuItem::tag, &MenuItem::setTag);
    c.property("state", &MenuItem::state, &MenuItem::setState);
    c.property("enabled", &MenuItem::isEnabled, &MenuItem::setEnabled);
    c.property("hidden", &MenuItem::isHidden, &MenuItem::setHidden);
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::MenuItem, "NSMenuItem", setUpMenuItem)

namespace appkit {

fnd::Ref<MenuItem> MenuItem::create(const fnd::String& title, fnd::Selector action, const fnd::String& keyEquivalent)
{
    auto item = fnd::make<MenuItem>();
    item->title_ = title;
    item->action_ = action;
    item->keyEquivalent_ = keyEquivalent;
    return item;
}

// Disabled from the start, in line with Menu::validateItem, which answers false for separators.
fnd::Ref<MenuItem> MenuItem::separatorItem()
{
    auto item = fnd::make<MenuItem>();
    item->separator_ = true;
    item->enabled_ = false;
    return item;
}

// The submenu may be held elsewhere and must not keep a parent link that came through this item.
MenuItem::~MenuItem()
{
    if (submenu_)
        submenu_->supermenu_ = nullptr;
}

// Also sets the plain title to the same text, read before the move empties the argument. Null
// drops the styled title and keeps the plain one.
void MenuItem::setAttributedTitle(fnd::Ref<fnd::AttributedString> title)
{
    if (title)
        title_ = title->string();
    attributedTitle_ = std::move(title);
}

// Unlinks the old submenu before letting go of it. The new one gets a null parent while this item
// is in no menu.
void MenuItem::setSubmenu(fnd::Ref<Menu> submenu)
{
    if (submenu_)
        submenu_->supermenu_ = nullptr;
    submenu_ = std::move(submenu);
    if (submenu_)
        submenu_->supermenu_ = menu_;
}

// The copy belongs to no menu, so it can be added to any. Its target is the same object as the
// original's, but the submenu is copied through Menu::copy, which in turn copies its items, down
// to the last level.
fnd::Ref<fnd::Object> MenuItem::copy() const
{
    auto item = fnd::make<MenuItem>();
    item->title_ = title_;
    item->attributedTitle_ = attributedTitle_;
    item->tag_ = tag_;
    item->represented_ = represented_;
    item->target_ = target_;
    item->action_ = action_;
    item->state_ = state_;
    item->enabled_ = enabled_;
    item->hidden_ = hidden_;
    item->separator_ = separator_;
    item->image_ = image_;
    item->keyEquivalent_ = keyEquivalent_;
    item->keyModifiers_ = keyModifiers_;
    item->indentation_ = indentation_;
    if (submenu_)
        item->setSubmenu(fnd::dynamicRefCast<Menu>(submenu_->copy()));
    return item;
}

fnd::String MenuItem::description() const
{
    return fnd::String("<NSMenuItem: \"" + title_.str() + "\" tag " + std::to_string(tag_) + ">");
}

void MenuItem::encodeWithCoder(fnd::Coder& coder) const
{
    coder.encodeObject(fnd::Value(title_), "title");
    coder.encodeInt64(tag_, "tag");
    coder.encodeInt32(state_, "state");
    coder.encodeBool(enabled_, "enabled");
    coder.encodeBool(separator_, "separator");
    coder.encodeObject(fnd::Value(keyEquivalent_), "keyEquivalent");
    // The action is stored by name. Action and submenu are written only when set, and
    // initWithCoder tests for their keys.
    if (action_)
        coder.encodeObject(fnd::Value(action_.name()), "action");
    if (submenu_)
        coder.encodeObject(fnd::Value(submenu_), "submenu");
}

bool MenuItem::initWithCoder(fnd::Coder& coder)
{
    title_ = coder.decodeObject("title").asString();
    tag_ = static_cast<long>(coder.decodeInt64("tag"));
    setState(coder.decodeInt32("state"));
    // An archive without the key gives an enabled item.
    enabled_ = coder.containsValueForKey("enabled") ? coder.decodeBool("enabled") : true;
    separator_ = coder.decodeBool("separator");
    hidden_ = coder.decodeBool("hidden");
    keyEquivalent_ = coder.decodeObject("keyEquivalent").asString();
    if (coder.containsValueForKey("action")) {
        const fnd::String action = coder.decodeObject("action").asString();
        // An empty name means no action, not a selector with an empty name.
        action_ = action.isEmpty() ? fnd::Selector() : fnd::Selector(action.utf8());
    }
    if (coder.containsValueForKey("submenu")) {
        auto submenu = coder.decodeObjectOfClass("submenu", Menu::staticClass()).as<Menu>();
        // The key is there but holds no menu, so decoding fails instead of silently losing the
        // submenu.
        if (!submenu)
            return false;
        setSubmenu(std::move(submenu));
    }
    return coder.error() == nullptr;
}

} // namespace appkit
