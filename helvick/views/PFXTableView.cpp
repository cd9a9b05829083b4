// The table view's delete keys, drag images and Return rule.

#include "helvick/views/PFXTableView.hpp"

#include "appkit/ClassPosing.hpp"
#include "appkit/Event.hpp"
#include "appkit/TextView.hpp"
#include "appkit/Window.hpp"

#include "fnd/Dictionary.hpp"

APPKIT_DEFINE_CLASS(helvick::PFXTableView, "PFXTableView", nullptr)

namespace helvick {

namespace {

constexpr char16_t kDeleteCharacter = 0x007F;
// The code AppKit assigns to the forward delete key, in the private-use range it keeps for
// function keys.
constexpr char16_t kForwardDeleteCharacter = 0xF728;


} // namespace

fnd::Ref<PFXTableView> PFXTableView::create(const fnd::Rect& frame)
{
    auto table = appkit::ClassPosing::allocate<PFXTableView>();
    // Callers get either an initialised table or null. The Return rule stays off here, since only
    // awakeFromNib or the setter turns it on.
    if (!table || !table->initWithFrame(frame))
        return nullptr;
    return table;
}

void PFXTableView::awakeFromNib()
{
    // Overwrites a value set before the nib finished loading; to turn the rule off, call the
    // setter afterwards.
    _disableNavigationOnReturnKey = true;
}

PFXTableViewDelegate* PFXTableView::pfxDelegate() const
{
    // Null both without a delegate and with one that does not implement the interface, so the
    // callers need a single test.
    return dynamic_cast<PFXTableViewDelegate*>(tableDelegate());
}

void PFXTableView::keyDown(appkit::Event& event)
{
    // Modifiers are ignored, so a delete key held with one still counts. An event may carry no
    // characters, hence the empty test before the first is read.
    const std::u16string characters = event.charactersIgnoringModifiers().utf16();
    const bool deleteKey
        = !characters.empty() && (characters[0] == kDeleteCharacter || characters[0] == kForwardDeleteCharacter);
    if (deleteKey && numberOfSelectedRows() > 0)
        if (PFXTableViewDelegate* delegate = pfxDelegate()) {
            delegate->tableViewRemoveSelectedRows(*this);
            return;
        }
    // Reached by other keys, and by a delete key with no selection or no suitable delegate.
    NSProTableView::keyDown(event);
}

fnd::Ref<appkit::Image> PFXTableView::dragImageForRowsWithIndexes(
    const fnd::IndexSet& rows, appkit::Event* event, fnd::Point* offset)
{
    if (PFXTableViewDelegate* delegate = pfxDelegate())
        if (fnd::Ref<appkit::Image> image = delegate->dragImageForTableView(*this, rows, event, offset))
            return image;
    return NSProTableView::dragImageForRowsWithIndexes(rows, event, offset);
}

void PFXTableView::textDidEndEditing(appkit::TextView& editor, const fnd::Dictionary& userInfo)
{
    // Read up front, since both the Return and the Tab rule below depend on it.
    const int movement = int(userInfo.objectForKey(fnd::Value(appkit::NSTextMovementKey)).integerValue());
    if (auto* controlDelegate = dynamic_cast<appkit::ControlDelegate*>(tableDelegate()))
        if (!controlDelegate->controlTextShouldEndEditing(*this, editor))
            return; // refused: the edit goes on
    if (movement == appkit::NSReturnTextMovement && _disableNavigationOnReturnKey) {
        // The superclass picks the next cell from the movement code. The caller's dictionary is
        // const, so a copy carries the neutral code instead: the edit is still committed, but the
        // selection does not move down.
        auto info = fnd::dynamicRefCast<fnd::Dictionary>(userInfo.mutableCopy());
        info->setObject(fnd::Value(int(appkit::NSIllegalTextMovement)), fnd::Value(appkit::NSTextMovementKey));
        NSProTableView::textDidEndEditing(editor, *info);
        _navigationIsTabbing = false;
        // Focus goes back to the table once the editor is done, so the next keys reach it; a table
        // outside a window has no responder to set.
        if (window())
            window()->makeFirstResponder(this);
        return;
    }
    // Set before the superclass runs, so code it calls already sees the flag.
    if (movement == appkit::NSTabTextMovement)
        _navigationIsTabbing = true;
    NSProTableView::textDidEndEditing(editor, userInfo);
}

} // namespace helvick
