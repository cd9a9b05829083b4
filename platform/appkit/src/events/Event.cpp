// Events: the three factories.

#include "appkit/Event.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS_NAMED(appkit::Event, "NSEvent", nullptr)

namespace appkit {

// The type is stored as given, without a check that it names a mouse event. The unnamed graphics
// context is ignored, and key and tracking fields keep their defaults.
fnd::Ref<Event> Event::mouseEventWithType(int type, fnd::Point location, uint32_t modifierFlags, double timestamp,
    long windowNumber, GraphicsContext*, long eventNumber, long clickCount, float pressure)
{
    auto event = fnd::Ref<Event>::adopt(new Event());
    event->type_ = type;
    event->location_ = location;
    event->modifiers_ = modifierFlags;
    event->timestamp_ = timestamp;
    // The window is recorded by number, so the event itself holds no reference to it.
    event->windowNumber_ = windowNumber;
    event->eventNumber_ = eventNumber;
    event->clickCount_ = clickCount;
    event->pressure_ = pressure;
    return event;
}

// Takes the characters twice, as typed and without modifiers: text input reads the first, the
// Command shortcuts the second. Event number, click count and pressure keep their defaults.
fnd::Ref<Event> Event::keyEventWithType(int type, fnd::Point location, uint32_t modifierFlags, double timestamp,
    long windowNumber, GraphicsContext*, const fnd::String& characters, const fnd::String& charactersIgnoringModifiers,
    bool isARepeat, uint16_t keyCode)
{
    auto event = fnd::Ref<Event>::adopt(new Event());
    event->type_ = type;
    event->location_ = location;
    event->modifiers_ = modifierFlags;
    event->timestamp_ = timestamp;
    event->windowNumber_ = windowNumber;
    event->characters_ = characters;
    event->charactersIgnoring_ = charactersIgnoringModifiers;
    event->repeat_ = isARepeat;
    event->keyCode_ = keyCode;
    return event;
}

// Click count, pressure and the key fields keep their defaults here.
fnd::Ref<Event> Event::enterExitEventWithType(int type, fnd::Point location, uint32_t modifierFlags, double timestamp,
    long windowNumber, GraphicsContext*, long eventNumber, long trackingNumber, void* userData)
{
    auto event = fnd::Ref<Event>::adopt(new Event());
    event->type_ = type;
    event->location_ = location;
    event->modifiers_ = modifierFlags;
    event->timestamp_ = timestamp;
    event->windowNumber_ = windowNumber;
    event->eventNumber_ = eventNumber;
    event->trackingNumber_ = trackingNumber;
    // A plain pointer, stored as given; the caller must keep what it points to alive while the
    // event may be used.
    event->userData_ = userData;
    return event;
}

} // namespace appkit
