// Pop-up and pull-down buttons.

#include "appkit/PopUpButton.hpp"

#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/StringDrawing.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>

namespace {
// Implements a button that shows a menu and remembers the chosen item, together with its cell. The
// cell owns the menu, the pull-down flag and the selected index, while the button forwards to it,
// asks for redraws and tolerates a missing cell. A click runs popUp, which tracks the menu,
// records the choice and then sends an action. An index of -1 stands for no selection throughout.
// This function exposes the button's properties and selectItem: by name and ties the button to its
// cell class.
void setUpPopUpButton(fnd::ClassBuilder<appkit::PopUpButton>& c)
{
    using appkit::PopUpButton;
    c.property("indexOfSelectedItem", &PopUpButton::indexOfSelectedItem, &PopUpButton::selectItemAtIndex);
    c.property("selectedTag", fnd::Property {
        [](const fnd::Object& o) {
            // No selection reads as tag -1, the same as an item whose tag really is -1.
            auto* item = static_cast<const PopUpButton&>(o).selectedItem();
            return fnd::Value(int64_t(item ? item->tag() : -1));
        },
        [](fnd::Object& o, const fnd::Value& v) { static_cast<PopUpButton&>(o).selectItemWithTag(long(v.integerValue())); },
        true });
    c.property("menu", fnd::Property {
        [](const fnd::Object& o) { return fnd::Value::retain(static_cast<const PopUpButton&>(o).menu()); },
        [](fnd::Object& o, const fnd::Value& v) { static_cast<PopUpButton&>(o).setMenu(v.as<appkit::Menu>()); } });
    c.method("selectItem:", [](PopUpButton& self, std::span<const fnd::Value> args) {
        // A missing argument or an object that is not a menu item becomes null, which clears the
        // selection.
        self.selectItem(args.empty() ? nullptr : dynamic_cast<appkit::MenuItem*>(args[0].objectPointer()));
        return fnd::Value();
    });
    appkit::Control::setCellClassFor(c.info(), appkit::PopUpButtonCell::staticClass());
}
// Width kept free at the right edge for the arrow mark, used both when drawing and when measuring.
constexpr double kArrowRoom = 18;
} // namespace

APPKIT_DEFINE_CLASS(appkit::PopUpButtonCell, "NSPopUpButtonCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::PopUpButton, "NSPopUpButton", setUpPopUpButton)

namespace appkit {

bool PopUpButtonCell::initTextCell(const fnd::String& text)
{
    // Made before the base initialiser so that an override of this class reached from there finds
    // a menu.
    if (!menu_)
        menu_ = Menu::create();
    ButtonCell::initTextCell(text);
    setAlignment(NSLeftTextAlignment);
    setLineBreakMode(NSLineBreakByTruncatingTail);
    if (!menu_)
        menu_ = Menu::create();
    return true;
}

void PopUpButtonCell::setMenu(fnd::Ref<Menu> menu)
{
    // Null is replaced by an empty menu, so menu_ is set from here on. A pop-up with items starts
    // at item 0, a pull-down at -1.
    menu_ = menu ? std::move(menu) : Menu::create();
    selected_ = menu_->numberOfItems() > 0 && !pullsDown_ ? 0 : -1;
}

void PopUpButtonCell::selectItemAtIndex(long index)
{
    // With three items, -1 to 2 are accepted; 3 is ignored and the selection stays.
    if (!menu_ || index < -1 || index >= menu_->numberOfItems())
        return;
    // The old item must lose its mark before selected_ changes, because selectedItem looks it up
    // through that index.
    if (MenuItem* old = selectedItem())
        old->setState(0);
    selected_ = index;
    if (MenuItem* item = selectedItem(); item && !pullsDown_)
        item->setState(1);
    // Calls the base version by name: this class's own setObjectValue calls selectItemAtIndex, so
    // an unqualified call would recurse without end.
    Cell::setObjectValue(fnd::Value(int64_t(index)));
}

MenuItem* PopUpButtonCell::selectedItem() const { return menu_ ? menu_->itemAtIndex(selected_) : nullptr; }

fnd::String PopUpButtonCell::title() const
{
    // A pull-down shows its first item as a fixed title, whatever was chosen last.
    if (pullsDown_)
        return menu_ && menu_->itemAtIndex(0) ? menu_->itemAtIndex(0)->title() : fnd::String();
    MenuItem* item = selectedItem();
    return item ? item->title() : fnd::String();
}

// Brings the index back into range after the menu's items change. If item 2 of three was selected
// and one item goes, the index becomes 1; an empty menu gives -1.
void PopUpButtonCell::synchronizeTitleAndSelectedItem()
{
    if (!menu_)
        return;
    if (selected_ >= menu_->numberOfItems())
        selected_ = menu_->numberOfItems() - 1;
    if (selected_ < 0 && menu_->numberOfItems() > 0 && !pullsDown_)
        selected_ = 0;
}

// The value of this cell is the item index, not its title.
void PopUpButtonCell::setObjectValue(const fnd::Value& value) { selectItemAtIndex(long(value.integerValue())); }

void PopUpButtonCell::drawInteriorWithFrame(const fnd::Rect& frame, View&)
{
    const auto attributes = textAttributes();
    fnd::Rect text = drawingRectForBounds(frame);
    text.origin.x += 4;
    // A 100-wide drawing rectangle leaves 100 - 18 - 4 = 78 for the title; the floor of 0 covers
    // very narrow cells.
    text.size.width = std::max(0.0, text.size.width - kArrowRoom - 4);
    const fnd::String shown = displayedStringForWidth(text.size.width);
    const fnd::Size z = sizeWithAttributes(shown, attributes);
    drawAtPointWithAttributes(shown, { text.origin.x, frame.origin.y + (frame.size.height - z.height) / 2 }, attributes);
    // The arrow mark: a small filled square at the right.
    Color::controlTextColor()->setFill();
    // Centred in the arrow strip: for a frame 100 wide at x 0 the mark runs from 88 to 94, around
    // the strip's middle at 91.
    NSRectFill(fnd::makeRect(frame.origin.x + frame.size.width - kArrowRoom / 2 - 3, frame.origin.y + frame.size.height / 2 - 2, 6, 4));
}

fnd::Size PopUpButtonCell::cellSizeForBounds(const fnd::Rect&) const
{
    double width = 0;
    const auto attributes = textAttributes();
    if (menu_)
        for (const auto& item : menu_->itemArray())
            width = std::max(width, sizeWithAttributes(item->title(), attributes).width);
    return { std::ceil(width + kArrowRoom + 2 * ButtonLook::pushTitleInset), ButtonLook::pushHeight };
}

bool PopUpButtonCell::initWithCoder(fnd::Coder& coder)
{
    if (!ButtonCell::initWithCoder(coder))
        return false;
    // Read first, since setMenu and the default selection below both depend on it.
    pullsDown_ = coder.decodeBool("pullsDown");
    if (coder.containsValueForKey("menu")) {
        auto menu = coder.decodeObjectOfClass("menu", Menu::staticClass()).as<Menu>();
        // A menu entry that is present but does not decode as a Menu fails the whole load.
        if (!menu)
            return false;
        setMenu(std::move(menu));
    } else if (!menu_) {
        // Gives the cell an empty menu, which the title loop below needs.
        setMenu(nullptr);
    }
    if (auto titles = coder.decodeObjectOfClass("itemTitles", fnd::Array::staticClass()).asArray())
        for (size_t i = 0; i < titles->count(); ++i)
            menu_->addItem(MenuItem::create(titles->objectAtIndex(i).asString(), fnd::Selector(), fnd::String()));
    // Starting from -1 means a stored index that is out of range leaves nothing selected.
    selected_ = -1;
    selectItemAtIndex(coder.containsValueForKey("selectedIndex") ? coder.decodeInt32("selectedIndex")
                                                                  : (menu_->numberOfItems() > 0 && !pullsDown_ ? 0 : -1));
    return coder.error() == nullptr;
}

void PopUpButtonCell::copyInto(Cell& into) const
{
    ButtonCell::copyInto(into);
    if (auto* p = dynamic_cast<PopUpButtonCell*>(&into)) {
        // The copy gets its own menu, so later item changes in one cell do not show in the other.
        // The selection carries over because it is an index, not a pointer to an item.
        p->menu_ = fnd::dynamicRefCast<Menu>(menu_->copy());
        p->pullsDown_ = pullsDown_;
        p->selected_ = selected_;
    }
}

fnd::Ref<PopUpButton> PopUpButton::create(const fnd::Rect& frame, bool pullsDown)
{
    auto button = ClassPosing::allocate<PopUpButton>();
    if (!button)
        return nullptr;
    if (!button->initWithFrame(frame))
        return nullptr;
    button->setPullsDown(pullsDown);
    return button;
}

Menu* PopUpButton::menu() const { return popUpCell() ? popUpCell()->menu().get() : nullptr; }
void PopUpButton::setMenu(fnd::Ref<Menu> menu)
{
    if (auto* c = popUpCell())
        c->setMenu(std::move(menu));
    setNeedsDisplay(true);
}
bool PopUpButton::pullsDown() const { return popUpCell() && popUpCell()->pullsDown(); }
void PopUpButton::setPullsDown(bool v)
{
    if (auto* c = popUpCell())
        c->setPullsDown(v);
}

void PopUpButton::addItemWithTitle(const fnd::String& title) { insertItemWithTitle(title, numberOfItems()); }

void PopUpButton::addItemsWithTitles(const std::vector<fnd::String>& titles)
{
    for (const auto& title : titles)
        addItemWithTitle(title);
}

void PopUpButton::insertItemWithTitle(const fnd::String& title, long index)
{
    Menu* m = menu();
    if (!m)
        return;
    // A title already present moves (pop-up titles are unique).
    if (long at = m->indexOfItemWithTitle(title); at >= 0)
        m->removeItemAtIndex(at);
    m->insertItem(MenuItem::create(title, fnd::Selector(), fnd::String()), index);
    // Removing and inserting can leave the index out of range or a filled pop-up without a
    // selection.
    synchronizeTitleAndSelectedItem();
}

void PopUpButton::removeAllItems()
{
    if (Menu* m = menu())
        m->removeAllItems();
    // -1 is valid for an empty menu too, and it also resets the cell's stored value.
    if (auto* c = popUpCell())
        c->selectItemAtIndex(-1);
}

long PopUpButton::numberOfItems() const { return menu() ? menu()->numberOfItems() : 0; }

std::vector<fnd::String> PopUpButton::itemTitles() const
{
    std::vector<fnd::String> titles;
    if (Menu* m = menu())
        for (const auto& item : m->itemArray())
            titles.push_back(item->title());
    return titles;
}

MenuItem* PopUpButton::itemAtIndex(long index) const { return menu() ? menu()->itemAtIndex(index) : nullptr; }
MenuItem* PopUpButton::lastItem() const { return itemAtIndex(numberOfItems() - 1); }

void PopUpButton::selectItemAtIndex(long index)
{
    if (auto* c = popUpCell())
        c->selectItemAtIndex(index);
    setNeedsDisplay(true);
}

bool PopUpButton::selectItemWithTag(long tag)
{
    const long index = menu() ? menu()->indexOfItemWithTag(tag) : -1;
    // An unknown tag leaves the selection as it is, whereas selectItemWithTitle passes -1 on and
    // clears it.
    if (index < 0)
        return false;
    selectItemAtIndex(index);
    return true;
}

void PopUpButton::selectItemWithTitle(const fnd::String& title)
{
    selectItemAtIndex(menu() ? menu()->indexOfItemWithTitle(title) : -1);
}

void PopUpButton::selectItem(MenuItem* item) { selectItemAtIndex(item && menu() ? menu()->indexOfItem(*item) : -1); }
long PopUpButton::indexOfSelectedItem() const { return popUpCell() ? popUpCell()->indexOfSelectedItem() : -1; }
MenuItem* PopUpButton::selectedItem() const { return popUpCell() ? popUpCell()->selectedItem() : nullptr; }
fnd::String PopUpButton::titleOfSelectedItem() const
{
    MenuItem* item = selectedItem();
    return item ? item->title() : fnd::String();
}

void PopUpButton::synchronizeTitleAndSelectedItem()
{
    if (auto* c = popUpCell())
        c->synchronizeTitleAndSelectedItem();
    setNeedsDisplay(true);
}

// Shows the menu, waits for a choice and acts on it. Returns the chosen index, or -1 if the button
// is disabled, has no menu, or the choice is not a usable item.
long PopUpButton::popUp()
{
    Menu* m = menu();
    if (!m || !isEnabled())
        return -1;
    // Delegate calls and actions can release the button or replace its menu, so both are held
    // until this returns.
    fnd::Ref<PopUpButton> keep = fnd::Ref<PopUpButton>::retain(this);
    fnd::Ref<Menu> hold = fnd::Ref<Menu>::retain(m);
    // Items without an action stand for the button's action (or, with none, for selectItem: here).
    if (action())
        m->setDefaultTargetAndAction(target(), action());
    else
        m->setDefaultTargetAndAction(this, fnd::Selector("selectItem:"));
    m->prepareForDisplay();
    if (m->delegate())
        m->delegate()->menuWillOpen(*m);
    const long chosen = MenuTracking::track(*m, this, { 0, 0 });
    if (m->delegate())
        m->delegate()->menuDidClose(*m);
    MenuItem* item = m->itemAtIndex(chosen);
    // Covers a dismissed menu as well as disabled items and separators; neither the selection nor
    // an action follows.
    if (!item || !item->isEnabled() || item->isSeparatorItem())
        return -1;
    // Selected before the action goes out, so its receiver already reads the new choice. A
    // pull-down keeps its selection.
    if (!pullsDown())
        selectItemAtIndex(chosen);
    // An item's own action wins over the button's.
    if (item->action())
        m->performActionForItemAtIndex(chosen);
    else
        sendAction(action(), target());
    return chosen;
}

void PopUpButton::mouseDown(Event&)
{
    popUp();
}

} // namespace appkit
