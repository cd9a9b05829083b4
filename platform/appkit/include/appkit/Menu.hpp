#pragma once
// Menu (NSMenu), MenuItem (NSMenuItem), the menu delegate and the menu
// tracking hook. A menu about to show is filled and validated: its
// delegate's menuNeedsUpdate, then numberOfItemsInMenu (a count of 0 or
// more resizes the menu) and menu:updateItem:atIndex:shouldCancel: for each
// item (a false answer stops), then, with autoenablesItems, every item is
// validated: `validateMenuItem:` of the item's target when it answers it,
// else of the responder along the chains that takes the action; an item
// whose action nobody takes is disabled. Showing goes through the
// MenuTracking hook: nothing is chosen unless a choice was queued (tests use
// testing::chooseMenuItem); a chosen enabled item sends its action as a
// click would (to its target, or along the responder chains).
// copy is deep: the items (and submenus) are copied, targets shared.
// Ownership: a menu owns its items, an item its submenu; the item's menu
// link, the target and the delegate are not retained.
// Threads: the main thread.

#include "appkit/ClassPosing.hpp"
#include "appkit/Image.hpp"
#include "appkit/Responder.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/Coder.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/String.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace appkit {

class Event;
class Image;
class Menu;
class MenuItem;
class View;

class MenuDelegate {
public:
    virtual ~MenuDelegate() = default;
    virtual void menuNeedsUpdate(Menu&) { }
    /// A count of items to have; -1 (the default) leaves the menu as it is.
    virtual long numberOfItemsInMenu(Menu&) { return -1; }
    /// Fills one item; false stops the update. `shouldCancel` is true when the user already left the menu.
    virtual bool updateItem(Menu&, MenuItem&, long /*index*/, bool /*shouldCancel*/) { return true; }
    virtual void menuWillOpen(Menu&) { }
    virtual void menuDidClose(Menu&) { }
};

class MenuItem : public fnd::Object, public fnd::Coding {
    APPKIT_CLASS(MenuItem, fnd::Object)
    static fnd::Ref<MenuItem> create(const fnd::String& title, fnd::Selector action, const fnd::String& keyEquivalent);
    static fnd::Ref<MenuItem> separatorItem();

    const fnd::String& title() const noexcept { return title_; }
    void setTitle(const fnd::String& title) { title_ = title, attributedTitle_ = nullptr; }
    const fnd::Ref<fnd::AttributedString>& attributedTitle() const noexcept { return attributedTitle_; }
    void setAttributedTitle(fnd::Ref<fnd::AttributedString> title);
    long tag() const noexcept { return tag_; }
    void setTag(long tag) noexcept { tag_ = tag; }
    const fnd::Value& representedObject() const noexcept { return represented_; }
    void setRepresentedObject(const fnd::Value& object) { represented_ = object; }
    fnd::Object* target() const noexcept { return target_; }
    void setTarget(fnd::Object* target) noexcept { target_ = target; }
    fnd::Selector action() const noexcept { return action_; }
    void setAction(fnd::Selector action) noexcept { action_ = action; }
    int state() const noexcept { return state_; }
    void setState(int state) noexcept { state_ = state > 0 ? 1 : state < 0 ? -1 : 0; }
    bool isEnabled() const noexcept { return enabled_; }
    void setEnabled(bool enabled) noexcept { enabled_ = enabled; }
    bool isHidden() const noexcept { return hidden_; }
    void setHidden(bool hidden) noexcept { hidden_ = hidden; }
    bool isSeparatorItem() const noexcept { return separator_; }
    const fnd::Ref<Menu>& submenu() const noexcept { return submenu_; }
    void setSubmenu(fnd::Ref<Menu> submenu);
    bool hasSubmenu() const noexcept { return submenu_ != nullptr; }
    const fnd::Ref<Image>& image() const noexcept { return image_; }
    void setImage(fnd::Ref<Image> image) { image_ = std::move(image); }
    const fnd::String& keyEquivalent() const noexcept { return keyEquivalent_; }
    void setKeyEquivalent(const fnd::String& key) { keyEquivalent_ = key; }
    uint32_t keyEquivalentModifierMask() const noexcept { return keyModifiers_; }
    void setKeyEquivalentModifierMask(uint32_t mask) noexcept { keyModifiers_ = mask; }
    long indentationLevel() const noexcept { return indentation_; }
    /// 0 to 15.
    void setIndentationLevel(long level) noexcept { indentation_ = level < 0 ? 0 : level > 15 ? 15 : level; }
    Menu* menu() const noexcept { return menu_; }

    fnd::Ref<fnd::Object> copy() const override;
    fnd::String description() const override;
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;

    MenuItem() = default;
    ~MenuItem() override;

private:
    friend class Menu;
    fnd::String title_;
    fnd::Ref<fnd::AttributedString> attributedTitle_;
    long tag_ = 0;
    fnd::Value represented_;
    fnd::Object* target_ = nullptr;
    fnd::Selector action_;
    int state_ = 0;
    bool enabled_ = true, hidden_ = false, separator_ = false;
    fnd::Ref<Menu> submenu_;
    fnd::Ref<Image> image_;
    fnd::String keyEquivalent_;
    uint32_t keyModifiers_ = 1u << 20; // command
    long indentation_ = 0;
    Menu* menu_ = nullptr;
};

class Menu : public fnd::Object, public fnd::Coding {
    APPKIT_CLASS(Menu, fnd::Object)
    static fnd::Ref<Menu> create(const fnd::String& title = {});

    const fnd::String& title() const noexcept { return title_; }
    void setTitle(const fnd::String& title) { title_ = title; }
    void addItem(fnd::Ref<MenuItem> item);
    MenuItem& addItemWithTitle(const fnd::String& title, fnd::Selector action, const fnd::String& keyEquivalent);
    /// An index past the end appends; an item in another menu leaves it first.
    void insertItem(fnd::Ref<MenuItem> item, long index);
    void removeItemAtIndex(long index);
    void removeItem(MenuItem& item);
    void removeAllItems();
    /// Null when out of range.
    MenuItem* itemAtIndex(long index) const;
    MenuItem* itemWithTag(long tag) const;
    MenuItem* itemWithTitle(const fnd::String& title) const;
    /// -1 when not found (the platform's answer for menus).
    long indexOfItem(const MenuItem& item) const;
    long indexOfItemWithTag(long tag) const;
    long indexOfItemWithTitle(const fnd::String& title) const;
    long indexOfItemWithRepresentedObject(const fnd::Value& object) const;
    long numberOfItems() const noexcept { return long(items_.size()); }
    const std::vector<fnd::Ref<MenuItem>>& itemArray() const noexcept { return items_; }
    Menu* supermenu() const noexcept { return supermenu_; }

    bool autoenablesItems() const noexcept { return autoenables_; }
    void setAutoenablesItems(bool v) noexcept { autoenables_ = v; }
    /// Validates the items (when autoenabling); see the class comment.
    void update();
    /// Whether an item would be enabled now (its target's or the chain's validateMenuItem:).
    bool validateItem(MenuItem& item) const;
    /// The delegate's fill, then update: what happens before the menu shows.
    void prepareForDisplay();
    MenuDelegate* delegate() const noexcept { return delegate_; }
    void setDelegate(MenuDelegate* delegate) noexcept { delegate_ = delegate; }
    /// The target and action that items without an action stand for (a
    /// pop-up button's own); validation asks about those.
    void setDefaultTargetAndAction(fnd::Object* target, fnd::Selector action) noexcept
    {
        defaultTarget_ = target, defaultAction_ = action;
    }

    /// Sends the item's action as a click would; false when disabled or nobody took it.
    bool performActionForItemAtIndex(long index);
    /// Fills, shows through MenuTracking and performs the chosen item; the chosen index or -1.
    long popUp(View* view, fnd::Point location);
    /// popUpContextMenu:withEvent:forView:.
    static long popUpContextMenu(Menu& menu, Event* event, View* view);
    /// The first enabled item whose key equivalent and modifiers match, performed; false when none.
    bool performKeyEquivalent(Event& event);

    fnd::Ref<fnd::Object> copy() const override;
    fnd::String description() const override;
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;

    Menu() = default;
    ~Menu() override;

private:
    friend class MenuItem;
    fnd::String title_;
    std::vector<fnd::Ref<MenuItem>> items_;
    bool autoenables_ = true;
    MenuDelegate* delegate_ = nullptr;
    Menu* supermenu_ = nullptr;
    fnd::Object* defaultTarget_ = nullptr;
    fnd::Selector defaultAction_;
};

/// How menus are shown: a replaceable function that answers the chosen
/// item's index (or -1). The default serves the queued choices (by title or
/// index, oldest first) and chooses nothing when none is queued.
class MenuTracking {
public:
    using Tracker = std::function<long(Menu& menu, View* view, fnd::Point location)>;
    /// Installs `tracker` (null: the default); answers the one it replaces.
    static Tracker replace(Tracker tracker);
    static long track(Menu& menu, View* view, fnd::Point location);
    /// Queues a choice for the default tracker: an item title or an index.
    static void enqueueChoice(fnd::String title);
    static void enqueueChoice(long index);
    static size_t queuedChoiceCount();
    static void clearQueuedChoices();
};

} // namespace appkit
