// Test support: event scripts.

#include "platform/appkit/testing/EventScript.hpp"

#include "appkit/Application.hpp"
#include "appkit/Window.hpp"

#include <cctype>
#include <cstring>

namespace appkit::testing {

EventScript::EventScript(Window& window, double start, double step) : window_(window), time_(start), step_(step) { }

void EventScript::post(fnd::Ref<Event> event)
{
    // The event is only queued here. The clock moves after the post, so with the defaults a
    // click's press is stamped 1.00 and its release 1.01.
    Application::sharedApplication().postEvent(std::move(event), false);
    time_ += step_;
}

EventScript& EventScript::click(fnd::Point point, uint32_t modifiers, long clickCount)
{
    const long n = window_.windowNumber();
    post(Event::mouseEventWithType(NSLeftMouseDown, point, modifiers, time_, n, nullptr, 0, clickCount, 1));
    post(Event::mouseEventWithType(NSLeftMouseUp, point, modifiers, time_, n, nullptr, 0, clickCount, 0));
    return *this;
}

EventScript& EventScript::move(fnd::Point point, uint32_t modifiers)
{
    post(Event::mouseEventWithType(NSMouseMoved, point, modifiers, time_, window_.windowNumber(), nullptr, 0, 0, 0));
    return *this;
}

EventScript& EventScript::doubleClick(fnd::Point point, uint32_t modifiers)
{
    // Four events in all, each with its own time stamp; at the default step the second press comes
    // 0.02 after the first.
    click(point, modifiers, 1);
    return click(point, modifiers, 2);
}

EventScript& EventScript::drag(fnd::Point from, fnd::Point to, int steps, uint32_t modifiers)
{
    const long n = window_.windowNumber();
    // A count below 1 becomes 1, so at least one drag event reaches `to` before the release.
    steps = std::max(1, steps);
    post(Event::mouseEventWithType(NSLeftMouseDown, from, modifiers, time_, n, nullptr, 0, 1, 1));
    for (int i = 1; i <= steps; ++i) {
        // Runs from 1/steps to exactly 1, because the press already reported `from`. With 4 steps
        // from x = 0 to x = 100 the drags are at 25, 50, 75 and 100.
        const double t = double(i) / steps;
        const fnd::Point p { from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t };
        post(Event::mouseEventWithType(NSLeftMouseDragged, p, modifiers, time_, n, nullptr, 0, 1, 1));
    }
    post(Event::mouseEventWithType(NSLeftMouseUp, to, modifiers, time_, n, nullptr, 0, 1, 0));
    return *this;
}

EventScript& EventScript::dragToWindow(fnd::Point from, Window& target, fnd::Point to, int steps, uint32_t modifiers)
{
    steps = std::max(1, steps);
    // The press carries this window's number; the drags and the release below carry the target's
    // number and use its coordinates.
    post(Event::mouseEventWithType(NSLeftMouseDown, from, modifiers, time_, window_.windowNumber(), nullptr, 0, 1, 1));
    // The press in the target's base coordinates, through the screen.
    const fnd::Point source = window_.frame().origin, destination = target.frame().origin;
    // With `from` at (10, 10), this window's origin at (100, 100) and the target's at (300, 100),
    // the start is (-190, 10): left of the target, where the press really was.
    const fnd::Point start { from.x + source.x - destination.x, from.y + source.y - destination.y };
    const long n = target.windowNumber();
    for (int i = 1; i <= steps; ++i) {
        const double t = double(i) / steps;
        const fnd::Point p { start.x + (to.x - start.x) * t, start.y + (to.y - start.y) * t };
        post(Event::mouseEventWithType(NSLeftMouseDragged, p, modifiers, time_, n, nullptr, 0, 1, 1));
    }
    post(Event::mouseEventWithType(NSLeftMouseUp, to, modifiers, time_, n, nullptr, 0, 1, 0));
    return *this;
}

EventScript& EventScript::key(uint16_t keyCode, std::string_view characters, uint32_t modifiers)
{
    const long n = window_.windowNumber();
    const fnd::String chars(characters);
    // Characters ignoring modifiers: lower case for letters typed with shift.
    std::string plain(characters);
    // Shift with "A" gives characters "A" and plain "a"; a sign such as "!" stays as it is. The
    // cast is needed because tolower is undefined for negative char values.
    if (modifiers & NSShiftKeyMask)
        for (char& c : plain)
            c = char(std::tolower(static_cast<unsigned char>(c)));
    post(Event::keyEventWithType(NSKeyDown, {}, modifiers, time_, n, nullptr, chars, fnd::String(plain), false, keyCode));
    post(Event::keyEventWithType(NSKeyUp, {}, modifiers, time_, n, nullptr, chars, fnd::String(plain), false, keyCode));
    return *this;
}

uint16_t usKeyCode(char32_t c, bool* shift)
{
    // The index in either string is the key code: 'a' is 0, 's' is 1 and '`' is 50. The embedded
    // NULs are holes that keep later keys at their index, so the loop uses the fixed count 51, as
    // strlen would stop at the first hole.
    static const char* const kRow = "asdfhgzxcv\0bqweryt123465=97-80]ou[ip\0lj'k;\\,/nm.\0 `";
    static const char* const kShifted = "ASDFHGZXCV\0BQWERYT!@#$^%+(&_*)}OU{IP\0LJ\"K:|<?NM>\0 ~";
    *shift = false;
    if (c == '\n' || c == '\r')
        return kKeyCodeReturn;
    if (c == '\t')
        return kKeyCodeTab;
    for (uint16_t i = 0; i < 51; ++i) {
        if (kRow[i] != '\0' && char32_t(static_cast<unsigned char>(kRow[i])) == c)
            return i;
        // A space stands at the same index in both strings and matches kRow first, so it is typed
        // without shift.
        if (kShifted[i] != '\0' && char32_t(static_cast<unsigned char>(kShifted[i])) == c) {
            *shift = c != ' ';
            return i;
        }
    }
    // This is also the code of 'a', so for other characters the event's character string is what
    // tells them apart.
    return 0;
}

EventScript& EventScript::type(std::string_view text)
{
    const std::u16string units = fnd::String(text).utf16();
    for (size_t i = 0; i < units.size(); ++i) {
        // One character: a code unit, or a surrogate pair.
        size_t n = (units[i] >= 0xd800 && units[i] < 0xdc00 && i + 1 < units.size()) ? 2 : 1;
        // A pair becomes one key press: U+1F600 is the units 0xD83D 0xDE00, taken together with n
        // = 2. A high surrogate at the very end has no partner and goes alone.
        const fnd::String character = fnd::String::fromUTF16(units.data() + i, n);
        bool shift = false;
        const uint16_t code = n == 1 ? usKeyCode(units[i], &shift) : 0;
        key(code, character.utf8(), shift ? NSShiftKeyMask : 0);
        // Together with the loop's ++i this steps over the second half of a pair.
        i += n - 1;
    }
    return *this;
}

void EventScript::play() { Application::sharedApplication().dispatchQueuedEvents(); }

} // namespace appkit::testing
