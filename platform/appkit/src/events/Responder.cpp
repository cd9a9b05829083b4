// Responders: the default passing along the chain, key bindings, commands.

#include "appkit/Responder.hpp"

#include "appkit/Event.hpp"
#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS_NAMED(appkit::Responder, "NSResponder", nullptr)

namespace appkit {

// Each generated method hands the same event to the next responder, and an event that reaches the
// end of the chain is dropped silently. An override that does not call the base method stops the
// event there.
#define APPKIT_PASS_ALONG(method)                                                                                 \
    void Responder::method(Event& event)                                                                          \
    {                                                                                                             \
        if (next_)                                                                                                \
            next_->method(event);                                                                                 \
    }

APPKIT_PASS_ALONG(mouseDown)
APPKIT_PASS_ALONG(mouseDragged)
APPKIT_PASS_ALONG(mouseUp)
APPKIT_PASS_ALONG(rightMouseDown)
APPKIT_PASS_ALONG(rightMouseDragged)
APPKIT_PASS_ALONG(rightMouseUp)
APPKIT_PASS_ALONG(mouseMoved)
APPKIT_PASS_ALONG(mouseEntered)
APPKIT_PASS_ALONG(mouseExited)
APPKIT_PASS_ALONG(keyDown)
APPKIT_PASS_ALONG(keyUp)
APPKIT_PASS_ALONG(flagsChanged)

#undef APPKIT_PASS_ALONG

bool Responder::performKeyEquivalent(Event&) { return false; }

// Maps a key to its command, or to an empty selector when there is none. Key codes are tested
// before Command shortcuts and look at no modifier but Shift, so Command with the left arrow still
// gives "moveLeft:".
fnd::Selector Responder::commandForKeyEvent(const Event& event)
{
    const bool shift = (event.modifierFlags() & NSShiftKeyMask) != 0;
    const bool command = (event.modifierFlags() & NSCommandKeyMask) != 0;
    switch (event.keyCode()) {
    case kKeyCodeReturn:
        return fnd::Selector("insertNewline:");
    case kKeyCodeTab:
        return fnd::Selector(shift ? "insertBacktab:" : "insertTab:");
    case kKeyCodeDelete:
        return fnd::Selector("deleteBackward:");
    case kKeyCodeForwardDelete:
        return fnd::Selector("deleteForward:");
    case kKeyCodeEscape:
        return fnd::Selector("cancelOperation:");
    case kKeyCodeLeftArrow:
        return fnd::Selector(shift ? "moveLeftAndModifySelection:" : "moveLeft:");
    case kKeyCodeRightArrow:
        return fnd::Selector(shift ? "moveRightAndModifySelection:" : "moveRight:");
    case kKeyCodeUpArrow:
        return fnd::Selector(shift ? "moveUpAndModifySelection:" : "moveUp:");
    case kKeyCodeDownArrow:
        return fnd::Selector(shift ? "moveDownAndModifySelection:" : "moveDown:");
    default:
        break;
    }
    if (command) {
        // Only lower-case letters match; an "A" here finds no command.
        const std::string_view c = event.charactersIgnoringModifiers().utf8();
        if (c == "a")
            return fnd::Selector("selectAll:");
        if (c == "c")
            return fnd::Selector("copy:");
        if (c == "x")
            return fnd::Selector("cut:");
        if (c == "v")
            return fnd::Selector("paste:");
    }
    return {};
}

// Each key-down event becomes a command, inserted text or nothing, in that order of preference.
// Null events and other types are passed over.
void Responder::interpretKeyEvents(std::span<const fnd::Ref<Event>> events)
{
    for (const auto& event : events) {
        if (!event || event->type() != NSKeyDown)
            continue;
        if (fnd::Selector command = commandForKeyEvent(*event)) {
            doCommandBySelector(command);
            continue;
        }
        // A Command or Control chord without a command must not type its letter: Command-B inserts
        // nothing.
        if (event->modifierFlags() & (NSCommandKeyMask | NSControlKeyMask))
            continue;
        // Function keys (U+F700-U+F8FF) and other controls are not text.
        const fnd::String& characters = event->characters();
        bool text = !characters.isEmpty();
        // One unit that is not text rejects the whole string. Surrogates (U+D800-U+DFFF) pass, so
        // characters beyond U+FFFF can be typed.
        for (char16_t c : characters.utf16())
            text = text && c >= 0x20 && c != 0x7f && !(c >= 0xf700 && c <= 0xf8ff);
        if (text)
            insertText(characters);
    }
}

// The base only passes the text up the chain; a responder that takes text overrides this. Text
// that nobody takes is dropped.
void Responder::insertText(const fnd::String& text)
{
    if (next_)
        next_->insertText(text);
}

// The first responder along the chain that responds performs the command; if none does, it is
// dropped without a report.
void Responder::doCommandBySelector(fnd::Selector selector)
{
    if (respondsToSelector(selector)) {
        // A default-constructed value fills the sender argument, so a command method must not
        // count on a real sender.
        const fnd::Value sender;
        perform(selector, std::span<const fnd::Value>(&sender, 1));
        return;
    }
    if (next_)
        next_->doCommandBySelector(selector);
}

// Searches the chain as doCommandBySelector does, but passes the caller's argument and reports
// whether any responder performed it.
bool Responder::tryToPerform(fnd::Selector selector, const fnd::Value& argument)
{
    if (respondsToSelector(selector)) {
        perform(selector, std::span<const fnd::Value>(&argument, 1));
        return true;
    }
    return next_ ? next_->tryToPerform(selector, argument) : false;
}

} // namespace appkit
