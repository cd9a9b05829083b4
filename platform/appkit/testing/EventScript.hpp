#pragma once
// Test support: an event script posts a gesture's events to a window
// through the application's queue, with timestamps growing by a step each:
// moves, clicks (and double clicks as two presses with counts 1 and 2), drags in
// steps, keys with modifiers, and text typed through a US key table
// (characters outside it go as key code 0 with the character). play()
// delivers everything queued.
// Threads: the window's thread (the main thread for the application's queue).

#include "appkit/Event.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/String.hpp"

#include <string_view>

namespace appkit {
class Window;
}

namespace appkit::testing {

class EventScript {
public:
    explicit EventScript(Window& window, double start = 1.0, double step = 0.01);

    /// Press and release at `point` (base coordinates) with `clickCount` on both.
    EventScript& click(fnd::Point point, uint32_t modifiers = 0, long clickCount = 1);
    /// The mouse moved to `point` with no button down.
    EventScript& move(fnd::Point point, uint32_t modifiers = 0);
    /// A click with count 1, then a click with count 2.
    EventScript& doubleClick(fnd::Point point, uint32_t modifiers = 0);
    /// Press at `from`, `steps` drags toward `to` (the last at `to`), release at `to`.
    EventScript& drag(fnd::Point from, fnd::Point to, int steps = 4, uint32_t modifiers = 0);
    /// Press at `from` in this window, then `steps` drags over the screen
    /// into `target`, the last at `to` (target's base coordinates), and the
    /// release there: a drag from one window into another.
    EventScript& dragToWindow(fnd::Point from, Window& target, fnd::Point to, int steps = 4, uint32_t modifiers = 0);
    /// Key down and up of `keyCode` with its characters.
    EventScript& key(uint16_t keyCode, std::string_view characters, uint32_t modifiers = 0);
    /// Each character of `text` as a key (shift for capitals and shifted signs).
    EventScript& type(std::string_view text);
    /// Delivers the queued events now.
    void play();

private:
    void post(fnd::Ref<Event> event);
    Window& window_;
    double time_;
    double step_;
};

/// The US key code of an ASCII character (0 with shift false for others); `shift` says if it needs shift.
uint16_t usKeyCode(char32_t character, bool* shift);

} // namespace appkit::testing
