#pragma once
// Event (NSEvent): a synthesised input event (nothing reads a device):
// mouse, key, flags and enter/exit events with the platform's type numbers,
// modifier masks and key codes. Locations are in the window's base
// coordinates (points, origin bottom left).
// Threads: immutable; any thread.

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstdint>

namespace appkit {

class Window;
class GraphicsContext;

enum EventType : int {
    NSLeftMouseDown = 1,
    NSLeftMouseUp = 2,
    NSRightMouseDown = 3,
    NSRightMouseUp = 4,
    NSMouseMoved = 5,
    NSLeftMouseDragged = 6,
    NSRightMouseDragged = 7,
    NSMouseEntered = 8,
    NSMouseExited = 9,
    NSKeyDown = 10,
    NSKeyUp = 11,
    NSFlagsChanged = 12,
    NSApplicationDefined = 15
};

/// Event masks: 1 << type.
inline constexpr uint64_t NSEventMaskFromType(int type) { return uint64_t(1) << type; }
inline constexpr uint64_t NSAnyEventMask = ~uint64_t(0);

enum ModifierFlags : uint32_t {
    NSAlphaShiftKeyMask = 1u << 16,
    NSShiftKeyMask = 1u << 17,
    NSControlKeyMask = 1u << 18,
    NSAlternateKeyMask = 1u << 19,
    NSCommandKeyMask = 1u << 20
};

/// Key codes the kit knows by number.
enum KeyCode : uint16_t {
    kKeyCodeReturn = 36,
    kKeyCodeTab = 48,
    kKeyCodeDelete = 51,
    kKeyCodeEscape = 53,
    kKeyCodeForwardDelete = 117,
    kKeyCodeLeftArrow = 123,
    kKeyCodeRightArrow = 124,
    kKeyCodeDownArrow = 125,
    kKeyCodeUpArrow = 126
};

class Event final : public fnd::Object {
    FND_CLASS(Event, fnd::Object)
    static fnd::Ref<Event> mouseEventWithType(int type, fnd::Point location, uint32_t modifierFlags, double timestamp,
        long windowNumber, GraphicsContext* context, long eventNumber, long clickCount, float pressure);
    static fnd::Ref<Event> keyEventWithType(int type, fnd::Point location, uint32_t modifierFlags, double timestamp,
        long windowNumber, GraphicsContext* context, const fnd::String& characters,
        const fnd::String& charactersIgnoringModifiers, bool isARepeat, uint16_t keyCode);
    static fnd::Ref<Event> enterExitEventWithType(int type, fnd::Point location, uint32_t modifierFlags,
        double timestamp, long windowNumber, GraphicsContext* context, long eventNumber, long trackingNumber,
        void* userData);

    int type() const noexcept { return type_; }
    fnd::Point locationInWindow() const noexcept { return location_; }
    uint32_t modifierFlags() const noexcept { return modifiers_; }
    double timestamp() const noexcept { return timestamp_; }
    long windowNumber() const noexcept { return windowNumber_; }
    /// The window of windowNumber among the application's windows; null when none.
    Window* window() const;
    long eventNumber() const noexcept { return eventNumber_; }
    long clickCount() const noexcept { return clickCount_; }
    float pressure() const noexcept { return pressure_; }
    const fnd::String& characters() const noexcept { return characters_; }
    const fnd::String& charactersIgnoringModifiers() const noexcept { return charactersIgnoring_; }
    bool isARepeat() const noexcept { return repeat_; }
    uint16_t keyCode() const noexcept { return keyCode_; }
    long trackingNumber() const noexcept { return trackingNumber_; }
    void* userData() const noexcept { return userData_; }

private:
    Event() = default;
    int type_ = 0;
    fnd::Point location_ {};
    uint32_t modifiers_ = 0;
    double timestamp_ = 0;
    long windowNumber_ = 0;
    long eventNumber_ = 0;
    long clickCount_ = 0;
    float pressure_ = 0;
    fnd::String characters_, charactersIgnoring_;
    bool repeat_ = false;
    uint16_t keyCode_ = 0;
    long trackingNumber_ = 0;
    void* userData_ = nullptr;
};

/// Types 1-4, 6 and 7: presses, releases and drags of either button.
inline bool isMouseEvent(const Event& event)
{
    const int t = event.type();
    return (t >= NSLeftMouseDown && t <= NSRightMouseUp) || t == NSLeftMouseDragged || t == NSRightMouseDragged;
}

} // namespace appkit
