// Text views: the storage chain, selection, typing attributes, editing
// commands (registered by selector), copy and paste, field-editor endings.

#include "appkit/TextView.hpp"

#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/LayoutManager.hpp"
#include "appkit/Pasteboard.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/TextContainer.hpp"
#include "appkit/TextRules.hpp"
#include "appkit/TextStorage.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>

namespace {

// A command taking the sender, by selector.
template<void (appkit::TextView::*Command)()>
fnd::Value textViewCommand(appkit::TextView& view, std::span<const fnd::Value>)
{
    (view.*Command)();
    // The remaining arguments, the sender among them, are dropped, and the empty value tells the
    // caller that the command has no result.
    return {};
}

// The flag is fixed at compile time, so a plain move and its selection-extending twin are two
// instances that reach the same member, one passing false and the other true.
template<void (appkit::TextView::*Move)(bool), bool Extend>
fnd::Value textViewMove(appkit::TextView& view, std::span<const fnd::Value>)
{
    (view.*Move)(Extend);
    return {};
}

// Binds selectors to members, so that a command sent by name ends in the same code as a direct
// call. Each entry turns an argument span into a typed call; a new command needs both the member
// and a line here.
void setUpTextView(fnd::ClassBuilder<appkit::TextView>& c)
{
    using appkit::TextView;
    c.method("insertText:", std::function<fnd::Value(TextView&, std::span<const fnd::Value>)>(
                                [](TextView& view, std::span<const fnd::Value> args) {
                                    // Only a string is inserted. A missing argument or one of
                                    // another type leaves the text and the selection as they are.
                                    if (!args.empty() && args[0].isString())
                                        view.insertText(args[0].stringValue());
                                    return fnd::Value();
                                }));
    c.method("changeFont:", std::function<fnd::Value(TextView&, std::span<const fnd::Value>)>(
                                [](TextView& view, std::span<const fnd::Value> args) {
                                    // Without an argument there is no object to pass on, so the
                                    // command does nothing.
                                    if (!args.empty())
                                        view.changeFont(args[0].object());
                                    return fnd::Value();
                                }));
    c.method("changeColor:", std::function<fnd::Value(TextView&, std::span<const fnd::Value>)>(
                                 [](TextView& view, std::span<const fnd::Value> args) {
                                     if (!args.empty())
                                         view.changeColor(args[0].object());
                                     return fnd::Value();
                                 }));
    using Fn = std::function<fnd::Value(TextView&, std::span<const fnd::Value>)>;
    c.method("deleteBackward:", Fn(textViewCommand<&TextView::deleteBackward>));
    c.method("deleteForward:", Fn(textViewCommand<&TextView::deleteForward>));
    c.method("insertNewline:", Fn(textViewCommand<&TextView::insertNewline>));
    c.method("insertTab:", Fn(textViewCommand<&TextView::insertTab>));
    c.method("insertBacktab:", Fn(textViewCommand<&TextView::insertBacktab>));
    c.method("cancelOperation:", Fn(textViewCommand<&TextView::cancelOperation>));
    c.method("selectAll:", Fn(textViewCommand<&TextView::selectAll>));
    // Selector and member differ in name here: copy: runs copySelection, which cut also calls
    // directly.
    c.method("copy:", Fn(textViewCommand<&TextView::copySelection>));
    c.method("cut:", Fn(textViewCommand<&TextView::cut>));
    c.method("paste:", Fn(textViewCommand<&TextView::paste>));
    c.method("moveToBeginningOfLine:", Fn(textViewCommand<&TextView::moveToBeginningOfLine>));
    c.method("moveToEndOfLine:", Fn(textViewCommand<&TextView::moveToEndOfLine>));
    c.method("moveLeft:", Fn(textViewMove<&TextView::moveLeft, false>));
    c.method("moveRight:", Fn(textViewMove<&TextView::moveRight, false>));
    c.method("moveUp:", Fn(textViewMove<&TextView::moveUp, false>));
    c.method("moveDown:", Fn(textViewMove<&TextView::moveDown, false>));
    // These four extend the selection. They share their members with the four plain moves above,
    // so a change to moveLeft, for example, alters both selectors.
    c.method("moveLeftAndModifySelection:", Fn(textViewMove<&TextView::moveLeft, true>));
    c.method("moveRightAndModifySelection:", Fn(textViewMove<&TextView::moveRight, true>));
    c.method("moveUpAndModifySelection:", Fn(textViewMove<&TextView::moveUp, true>));
    c.method("moveDownAndModifySelection:", Fn(textViewMove<&TextView::moveDown, true>));
}

} // namespace

APPKIT_DEFINE_CLASS(appkit::TextView, "NSTextView", setUpTextView)

namespace appkit {

TextView::TextView() = default;

// Gives null when allocation or initialisation fails, so a caller has to test the result. A view
// that does come back has its storage, layout manager, container and both attribute dictionaries
// in place, and the other methods use these without checking.
fnd::Ref<TextView> TextView::create(const fnd::Rect& frame)
{
    auto view = ClassPosing::allocate<TextView>();
    return view && view->initWithFrame(frame) ? view : nullptr;
}

bool TextView::initWithFrame(const fnd::Rect& frame)
{
    // The base view comes first; if it fails, nothing of the text chain is built.
    if (!View::initWithFrame(frame))
        return false;
    storage_ = TextStorage::create();
    manager_ = LayoutManager::create();
    // A negative frame width is raised to 0. The height is a constant, not the frame's, so a short
    // view doesn't limit how much text is laid out.
    container_ = TextContainer::initWithContainerSize({ std::max(0.0, frame.size.width), 1e7 });
    container_->setWidthTracksTextView(true);
    manager_->addTextContainer(container_);
    // Links the chain: the storage has the layout manager, and the manager has the container.
    // Edits go to storage_, while the geometry methods ask manager_ about container_, so all three
    // must stay joined.
    storage_->addLayoutManager(manager_);
    auto font = Font::fontWithName("Helvetica", 12);
    // A missing Helvetica falls back to the system font at the same size, before the font goes
    // into the typing attributes.
    if (!font)
        font = Font::systemFontOfSize(12);
    auto typing = fnd::Dictionary::createMutable();
    // setObject takes the value first and the key second.
    typing->setObject(fnd::Value(font), fnd::Value(NSFontAttributeName));
    typing->setObject(fnd::Value(Color::textColor()), fnd::Value(NSForegroundColorAttributeName));
    typing_ = typing;
    auto selected = fnd::Dictionary::createMutable();
    selected->setObject(fnd::Value(Color::selectedTextBackgroundColor()), fnd::Value(NSBackgroundColorAttributeName));
    selectedAttributes_ = selected;
    background_ = Color::textBackgroundColor();
    caretColour_ = Color::blackColor();
    return true;
}

fnd::String TextView::string() const { return storage_->string(); }

// Replaces the whole text in the typing attributes and puts the caret at its end. Unlike
// replaceSelection, it works on a view that isn't editable and doesn't tell the delegate.
void TextView::setString(const fnd::String& text)
{
    storage_->setAttributedString(*fnd::AttributedString::create(text, typing_));
    // The length is read after the replacement; the old selection could lie beyond the new text.
    // The anchor is reset too, or a later shift-click would extend from a stale place.
    selection_ = fnd::makeRange(storage_->length(), 0);
    anchorRange_ = selection_;
    setNeedsDisplay(true);
}

void TextView::setDrawsBackground(bool draws)
{
    drawsBackground_ = draws;
    setNeedsDisplay(true);
}

void TextView::setBackgroundColor(fnd::Ref<Color> colour)
{
    background_ = std::move(colour);
    setNeedsDisplay(true);
}

void TextView::setInsertionPointColor(fnd::Ref<Color> colour)
{
    caretColour_ = std::move(colour);
    setNeedsDisplay(true);
}

void TextView::setTextContainerInset(fnd::Size inset)
{
    // Negative insets count as 0, so the container can't become wider than the view through them.
    inset_ = { std::max(0.0, inset.width), std::max(0.0, inset.height) };
    // Setting the unchanged frame size again is what makes the container's width follow the new
    // inset.
    setFrameSize(frame().size);
}

void TextView::setFrameSize(fnd::Size size)
{
    View::setFrameSize(size);
    // The container doesn't exist yet while the base initialiser runs, hence the null test. The
    // inset is taken off both sides: a width of 200 with an inset of 5 leaves 190 for text, and a
    // view narrower than its insets gives 0. The container's height is kept.
    if (container_ && container_->widthTracksTextView())
        container_->setContainerSize({ std::max(0.0, size.width - 2 * inset_.width), container_->containerSize().height });
}

// Takes any range and fits it to the text: first clamped to the length, then widened so that
// neither end of a selection splits a composed character.
void TextView::setSelectedRange(fnd::Range range)
{
    const size_t length = storage_->length();
    size_t start = std::min(range.location, length);
    // Compares with the space left instead of adding first, so a huge length can't overflow. With
    // 10 characters, a start of 4 and a length of 20, 20 exceeds 6 and the end becomes 10.
    size_t end = range.length > length - start ? length : start + range.length;
    const fnd::String& text = storage_->string();
    // Moves the start back to the beginning of its composed character. At the end of the text
    // there is no character to look up.
    if (start < length)
        start = rangeOfComposedCharacterSequenceAtIndex(text, start).location;
    // An end that falls inside a composed character moves on to that character's end. If it
    // already lies on a boundary, the character found there starts at the end itself and nothing
    // changes.
    if (end > start && end < length) {
        const fnd::Range last = rangeOfComposedCharacterSequenceAtIndex(text, end);
        if (last.location < end)
            end = last.max();
    }
    selection_ = fnd::makeRange(start, end - start);
    setNeedsDisplay(true);
}

void TextView::setTypingAttributes(fnd::Ref<fnd::Dictionary> attributes)
{
    // Null is ignored, because insertion and caret measurement use typing_ without a test.
    if (attributes)
        typing_ = std::move(attributes);
}

void TextView::setSelectedTextAttributes(fnd::Ref<fnd::Dictionary> attributes)
{
    // Null keeps the old attributes, since drawRect reads the dictionary without a test whenever
    // there is a selection.
    if (attributes)
        selectedAttributes_ = std::move(attributes);
    setNeedsDisplay(true);
}

// Fits the frame to the laid-out text, but only along the axes marked resizable; the other keeps
// its present size.
void TextView::sizeToFit()
{
    const fnd::Rect used = manager_->usedRectForTextContainer(*container_);
    fnd::Size size = frame().size;
    // The upper bound is raised to at least the minimum because std::clamp needs ordered bounds.
    // With a minimum of 50 and a maximum of 20, the height is 50. Used text 100 high with an inset
    // of 5 asks for 110.
    if (verticallyResizable_)
        size.height = std::clamp(used.size.height + 2 * inset_.height, minSize_.height, std::max(minSize_.height, maxSize_.height));
    if (horizontallyResizable_)
        size.width = std::clamp(used.size.width + 2 * inset_.width, minSize_.width, std::max(minSize_.width, maxSize_.width));
    setFrameSize(size);
}

void TextView::updateInsertionPointStateAndRestartTimer(bool)
{
    caretShown_ = true;
    setNeedsDisplay(true);
}

bool TextView::becomeFirstResponder()
{
    // Focus alone doesn't show a caret: drawRect also wants an editable view and an empty
    // selection.
    caretShown_ = true;
    setNeedsDisplay(true);
    return true;
}

bool TextView::resignFirstResponder()
{
    caretShown_ = false;
    setNeedsDisplay(true);
    return true;
}

// The one path by which typing, deletion, cut and paste change the text. It replaces the selection
// with text in the typing attributes, and an empty string therefore deletes.
void TextView::replaceSelection(const fnd::String& text)
{
    if (!editable_)
        return;
    const fnd::Range target = selection_;
    storage_->replaceCharactersInRange(target, *fnd::AttributedString::create(text, typing_));
    // The caret lands after the new text: replacing location 2, length 3 with two characters puts
    // it at 4. Selection and anchor are set before didChangeText, so the delegate sees a selection
    // that fits the new text.
    selection_ = fnd::makeRange(target.location + text.length(), 0);
    anchorRange_ = selection_;
    didChangeText();
}

void TextView::didChangeText()
{
    setNeedsDisplay(true);
    if (delegate_)
        delegate_->textDidChange(*this);
}

// Tells the delegate that editing ended and which key caused it, the movement code travelling in
// the dictionary under NSTextMovementKey. Neither the text nor the focus is changed here.
void TextView::endEditing(int movement)
{
    auto info = fnd::Dictionary::createMutable();
    info->setObject(fnd::Value(int64_t(movement)), fnd::Value(NSTextMovementKey));
    if (delegate_)
        delegate_->textDidEndEditing(*this, *info);
}

void TextView::insertText(const fnd::String& text) { replaceSelection(text); }

void TextView::deleteBackward()
{
    // Tested here although replaceSelection tests it too, because the selection is altered before
    // that call and would otherwise change in a read-only view.
    if (!editable_)
        return;
    if (selection_.length == 0) {
        if (selection_.location == 0)
            return;
        // With only a caret, the composed character before it is selected first and then removed.
        // For a caret at 3 after a letter and its combining accent at 1 and 2, the range becomes
        // location 1, length 2, so both go together.
        const fnd::Range previous = rangeOfComposedCharacterSequenceAtIndex(storage_->string(), selection_.location - 1);
        selection_ = fnd::makeRange(previous.location, selection_.location - previous.location);
    }
    replaceSelection(fnd::String());
}

void TextView::deleteForward()
{
    if (!editable_)
        return;
    if (selection_.length == 0) {
        // At the end of the text there is nothing to delete, and the delegate isn't told of a
        // change.
        if (selection_.location >= storage_->length())
            return;
        selection_ = rangeOfComposedCharacterSequenceAtIndex(storage_->string(), selection_.location);
    }
    replaceSelection(fnd::String());
}

void TextView::insertNewline()
{
    // A field editor takes Return as the end of editing and inserts no line break. This doesn't
    // depend on editable_.
    if (fieldEditor_)
        return endEditing(NSReturnTextMovement);
    replaceSelection(fnd::String("\n"));
}

void TextView::insertTab()
{
    if (fieldEditor_)
        return endEditing(NSTabTextMovement);
    replaceSelection(fnd::String("\t"));
}

void TextView::insertBacktab()
{
    // Outside a field editor the command does nothing; it neither removes a tab nor moves the
    // caret.
    if (fieldEditor_)
        endEditing(NSBacktabTextMovement);
}

void TextView::cancelOperation()
{
    if (fieldEditor_)
        endEditing(NSCancelTextMovement);
}

// Steps back by one composed character. Extending keeps the anchored end and moves the other; a
// plain move over a selection only collapses it to its left edge.
void TextView::moveLeft(bool extend)
{
    const fnd::String& text = storage_->string();
    if (extend) {
        // The end away from the anchor moves.
        const size_t anchor = anchorRange_.location <= selection_.location ? selection_.location : selection_.max();
        // Example with the anchor at 5: the first step gives 4 to 5. Now the anchor lies after the
        // selection's start, so the right end is held and the next step gives 3 to 5. moveRight
        // from there shrinks it again.
        size_t moving = anchor == selection_.location ? selection_.max() : selection_.location;
        if (moving > 0)
            moving = rangeOfComposedCharacterSequenceAtIndex(text, moving - 1).location;
        selection_ = fnd::makeRange(std::min(anchor, moving), std::max(anchor, moving) - std::min(anchor, moving));
        setNeedsDisplay(true);
        return;
    }
    size_t at = selection_.location;
    if (selection_.length == 0 && at > 0)
        at = rangeOfComposedCharacterSequenceAtIndex(text, at - 1).location;
    selection_ = anchorRange_ = fnd::makeRange(at, 0);
    setNeedsDisplay(true);
}

void TextView::moveRight(bool extend)
{
    const fnd::String& text = storage_->string();
    const size_t length = storage_->length();
    if (extend) {
        const size_t anchor = anchorRange_.location <= selection_.location ? selection_.location : selection_.max();
        size_t moving = anchor == selection_.location ? selection_.max() : selection_.location;
        if (moving < length)
            moving = rangeOfComposedCharacterSequenceAtIndex(text, moving).max();
        selection_ = fnd::makeRange(std::min(anchor, moving), std::max(anchor, moving) - std::min(anchor, moving));
        setNeedsDisplay(true);
        return;
    }
    // A plain move over a selection collapses it to its right edge without a further step; only a
    // bare caret advances.
    size_t at = selection_.max();
    if (selection_.length == 0 && at < length)
        at = rangeOfComposedCharacterSequenceAtIndex(text, at).max();
    selection_ = anchorRange_ = fnd::makeRange(at, 0);
    setNeedsDisplay(true);
}

void TextView::moveUp(bool extend)
{
    fnd::Rect line;
    const double x = caretXForIndex(selection_.location, &line);
    size_t to = 0;
    // Aims one unit above the current line at the caret's x. Line and x are in container
    // coordinates, and the inset is added because characterIndexForViewPoint takes it off again.
    // On the first line the target stays 0.
    if (line.origin.y > 0)
        to = characterIndexForViewPoint({ x + inset_.width, line.origin.y - 1 + inset_.height });
    if (extend) {
        const size_t anchor = selection_.max();
        selection_ = fnd::makeRange(std::min(anchor, to), std::max(anchor, to) - std::min(anchor, to));
    } else {
        selection_ = anchorRange_ = fnd::makeRange(to, 0);
    }
    setNeedsDisplay(true);
}

void TextView::moveDown(bool extend)
{
    fnd::Rect line;
    const double x = caretXForIndex(selection_.max(), &line);
    const fnd::Rect used = manager_->usedRectForTextContainer(*container_);
    size_t to = storage_->length();
    // Aims one unit below the current line's bottom edge. When no used text lies below, the target
    // stays the end of the text.
    if (line.origin.y + line.size.height < used.origin.y + used.size.height)
        to = characterIndexForViewPoint({ x + inset_.width, line.origin.y + line.size.height + 1 + inset_.height });
    if (extend) {
        const size_t anchor = selection_.location;
        selection_ = fnd::makeRange(std::min(anchor, to), std::max(anchor, to) - std::min(anchor, to));
    } else {
        selection_ = anchorRange_ = fnd::makeRange(to, 0);
    }
    setNeedsDisplay(true);
}

void TextView::moveToBeginningOfLine()
{
    const size_t count = manager_->numberOfGlyphs();
    size_t at = 0;
    if (count > 0) {
        fnd::Range line;
        manager_->lineFragmentRectForGlyphAtIndex(
            std::min(manager_->glyphIndexForCharacterAtIndex(selection_.location), count - 1), &line);
        if (line.location != fnd::kNotFound)
            at = manager_->characterIndexForGlyphAtIndex(line.location);
    }
    selection_ = anchorRange_ = fnd::makeRange(at, 0);
    setNeedsDisplay(true);
}

void TextView::moveToEndOfLine()
{
    const size_t count = manager_->numberOfGlyphs();
    size_t at = storage_->length();
    // From the end of the text there is no line to look up, and the target stays the length.
    if (count > 0 && selection_.max() < storage_->length()) {
        fnd::Range line;
        manager_->lineFragmentRectForGlyphAtIndex(manager_->glyphIndexForCharacterAtIndex(selection_.max()), &line);
        if (line.location != fnd::kNotFound) {
            at = manager_->characterIndexForGlyphAtIndex(line.max());
            // Before the line's break, not after it.
            const fnd::String& text = storage_->string();
            // The line's glyphs include its break, so the index backs over it. In "ab\ncd" with
            // the caret at 1, the line ends at 3 and the loop stops at 2; a CR LF pair loses both.
            // The lower bound keeps an empty line's caret where it is.
            while (at > selection_.max() && (text.characterAtIndex(at - 1) == u'\n' || text.characterAtIndex(at - 1) == u'\r'
                    || text.characterAtIndex(at - 1) == 0x2029 || text.characterAtIndex(at - 1) == 0x2028))
                --at;
        }
    }
    selection_ = anchorRange_ = fnd::makeRange(at, 0);
    setNeedsDisplay(true);
}

void TextView::selectAll()
{
    selection_ = anchorRange_ = fnd::makeRange(0, storage_->length());
    setNeedsDisplay(true);
}

void TextView::copySelection()
{
    // Secure text never reaches the pasteboard by this route, and an empty selection leaves the
    // pasteboard's present contents alone.
    if (secure_ || selection_.length == 0)
        return;
    auto board = Pasteboard::generalPasteboard();
    // Types are declared before the data is set, the order a pasteboard requires.
    board->declareTypes({ fnd::String(NSStringPboardType) }, nullptr);
    board->setString(storage_->string().substring(selection_), fnd::String(NSStringPboardType));
}

void TextView::cut()
{
    if (secure_ || !editable_ || selection_.length == 0)
        return;
    // Copying has to come first, because the replacement collapses the selection that names the
    // text.
    copySelection();
    replaceSelection(fnd::String());
}

void TextView::paste()
{
    if (!editable_)
        return;
    auto text = Pasteboard::generalPasteboard()->stringForType(fnd::String(NSStringPboardType));
    // A pasteboard without a string leaves the selection untouched, not deleted.
    if (text)
        replaceSelection(*text);
}

} // namespace appkit
