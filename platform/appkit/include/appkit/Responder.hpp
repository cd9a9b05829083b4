#pragma once
// Responder (NSResponder): the chain events and commands travel along.
// Mouse, key and flags methods pass the event to the next responder unless
// overridden; commands (selectors with one argument) are performed by the
// first responder along the chain whose class's method table has them.
// interpretKeyEvents maps key events to the standard commands through a
// small key-binding table and hands other characters to insertText.
// Ownership: the next responder is not retained (a view's is its superview
// or window, which outlive it).
// Threads: confined to the thread of its window.

#include "fnd/Object.hpp"
#include "fnd/Selector.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <span>

namespace appkit {

class Event;

class Responder : public fnd::Object {
    FND_CLASS(Responder, fnd::Object)
    Responder* nextResponder() const noexcept { return next_; }
    void setNextResponder(Responder* next) noexcept { next_ = next; }

    virtual bool acceptsFirstResponder() { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

    virtual void mouseDown(Event& event);
    virtual void mouseDragged(Event& event);
    virtual void mouseUp(Event& event);
    virtual void rightMouseDown(Event& event);
    virtual void rightMouseDragged(Event& event);
    virtual void rightMouseUp(Event& event);
    virtual void mouseMoved(Event& event);
    virtual void mouseEntered(Event& event);
    virtual void mouseExited(Event& event);
    virtual void keyDown(Event& event);
    virtual void keyUp(Event& event);
    virtual void flagsChanged(Event& event);
    /// Key equivalents are not handled by default.
    virtual bool performKeyEquivalent(Event& event);

    /// Key events to commands (doCommandBySelector) and text (insertText).
    virtual void interpretKeyEvents(std::span<const fnd::Ref<Event>> events);
    /// Text typed; passed along the chain by default.
    virtual void insertText(const fnd::String& text);
    /// Performs the command here when the class has it, else along the chain;
    /// nothing when no responder has it.
    virtual void doCommandBySelector(fnd::Selector selector);
    /// Performs `selector` with `argument` on the first responder along the
    /// chain that has it; false when none has it.
    virtual bool tryToPerform(fnd::Selector selector, const fnd::Value& argument);

    /// The command the key-binding table gives a key event (null: none, the characters are text).
    static fnd::Selector commandForKeyEvent(const Event& event);

protected:
    Responder() = default;

private:
    Responder* next_ = nullptr;
};

} // namespace appkit
