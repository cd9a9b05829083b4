// An event's window: the application's open window of the event's number.

#include "appkit/Application.hpp"
#include "appkit/Event.hpp"

namespace appkit {

Window* Event::window() const
{
    return windowNumber_ > 0 ? Application::sharedApplication().windowWithWindowNumber(windowNumber_) : nullptr;
}

} // namespace appkit
