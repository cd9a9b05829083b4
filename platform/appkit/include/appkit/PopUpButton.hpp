#pragma once
// PopUpButton (NSPopUpButton) and its cell: a button over a menu. A
// pop-up shows the selected item's title; a pull-down always shows its
// first item's title and selects nothing. A click fills and shows the menu
// (Menu::popUp: the delegate, validation, MenuTracking); the chosen item
// becomes the selection (pop-ups) and its action is sent, or the button's
// own action when the item has none.
// Threads: the main thread.

#include "appkit/Button.hpp"
#include "appkit/Menu.hpp"

namespace appkit {

class PopUpButtonCell : public ButtonCell {
    APPKIT_CLASS(PopUpButtonCell, ButtonCell)
    bool initTextCell(const fnd::String& text) override;
    const fnd::Ref<Menu>& menu() const noexcept { return menu_; }
    virtual void setMenu(fnd::Ref<Menu> menu);
    bool pullsDown() const noexcept { return pullsDown_; }
    void setPullsDown(bool v) noexcept { pullsDown_ = v; }
    long indexOfSelectedItem() const noexcept { return selected_; }
    /// -1 selects nothing; out of range is ignored.
    void selectItemAtIndex(long index);
    MenuItem* selectedItem() const;
    /// The selected item's title (pull-downs: the first item's).
    fnd::String title() const;
    void synchronizeTitleAndSelectedItem();
    fnd::String stringValue() const override { return title(); }
    void setObjectValue(const fnd::Value& value) override;
    void drawInteriorWithFrame(const fnd::Rect& frame, View& view) override;
    fnd::Size cellSizeForBounds(const fnd::Rect& bounds) const override;
    bool initWithCoder(fnd::Coder& coder) override;
    PopUpButtonCell() = default;

protected:
    void copyInto(Cell& into) const override;

private:
    fnd::Ref<Menu> menu_;
    bool pullsDown_ = false;
    long selected_ = -1;
};

class PopUpButton : public Button {
    APPKIT_CLASS(PopUpButton, Button)
    static fnd::Ref<PopUpButton> create(const fnd::Rect& frame, bool pullsDown);
    PopUpButtonCell* popUpCell() const { return dynamic_cast<PopUpButtonCell*>(cell()); }
    Menu* menu() const;
    void setMenu(fnd::Ref<Menu> menu);
    bool pullsDown() const;
    void setPullsDown(bool v);
    void addItemWithTitle(const fnd::String& title);
    void addItemsWithTitles(const std::vector<fnd::String>& titles);
    void insertItemWithTitle(const fnd::String& title, long index);
    void removeAllItems();
    long numberOfItems() const;
    std::vector<fnd::String> itemTitles() const;
    MenuItem* itemAtIndex(long index) const;
    MenuItem* lastItem() const;
    void selectItemAtIndex(long index);
    /// False (and no change) when no item has the tag or title.
    bool selectItemWithTag(long tag);
    void selectItemWithTitle(const fnd::String& title);
    void selectItem(MenuItem* item);
    long indexOfSelectedItem() const;
    MenuItem* selectedItem() const;
    fnd::String titleOfSelectedItem() const;
    void synchronizeTitleAndSelectedItem();
    /// Shows the menu and acts on the choice; the chosen index or -1.
    long popUp();
    void mouseDown(Event& event) override;
    PopUpButton() = default;
};

} // namespace appkit
