// The application: windows, activation, actions, the event queue, modal sessions.

#include "appkit/Application.hpp"
#include "platform/appkit/src/windows/WindowRegistry.hpp"

#include "appkit/Window.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopSource.hpp"

#include <algorithm>
#include <cmath>

FND_DEFINE_CLASS_NAMED(appkit::Application, "NSApplication", nullptr)

namespace appkit {
namespace {

// The longest one wait of a modal session or an event query lasts before it looks again.
constexpr double kApplicationWaitSlice = 0.05;

} // namespace

Application& Application::sharedApplication()
{
    // Made once and kept for the process (windows refer to it until the end).
    static Application* app = [] {
        auto* made = new Application();
        made->retain();
        return made;
    }();
    return *app;
}

Application::Application()
{
    // Lets other threads post events: postEvent signals this source and the main loop then runs
    // the dispatch. The common modes keep it served in more than the default mode. The bare
    // capture of this holds because the shared application is never released.
    auto source = fnd::RunLoopSource::create([this] { dispatchQueuedEvents(); });
    fnd::RunLoop::main().addSource(source, fnd::RunLoopMode::commonModes());
    source_ = source;
}

std::vector<fnd::Ref<Window>> Application::windows() const { return detail::WindowRegistry::shared().windows(); }

Window* Application::windowWithWindowNumber(long number) const
{
    return detail::WindowRegistry::shared().windowWithNumber(number);
}

Window* Application::keyWindow() const noexcept { return detail::WindowRegistry::shared().keyWindow(); }

Window* Application::mainWindow() const noexcept { return detail::WindowRegistry::shared().mainWindow(); }

void Application::setKeyWindow(Window* window) { detail::WindowRegistry::shared().setKeyWindow(window); }

void Application::setMainWindow(Window* window) { detail::WindowRegistry::shared().setMainWindow(window); }

// Observers of the first notification still see the application inactive, those of the second see
// it active. A call while active posts nothing, and the argument has no effect.
void Application::activateIgnoringOtherApps(bool)
{
    if (active_)
        return;
    auto& center = fnd::NotificationCenter::defaultCenter();
    center.post(fnd::String(NSApplicationWillBecomeActiveNotification), this);
    active_ = true;
    center.post(fnd::String(NSApplicationDidBecomeActiveNotification), this);
}

void Application::deactivate()
{
    if (!active_)
        return;
    auto& center = fnd::NotificationCenter::defaultCenter();
    center.post(fnd::String(NSApplicationWillResignActiveNotification), this);
    active_ = false;
    center.post(fnd::String(NSApplicationDidResignActiveNotification), this);
}

// A given target is asked alone, with no fallback. Otherwise the order is the key window's
// responder chain, the main window's if that is another window, the application, and last its
// delegate. The first that answers the selector wins.
Responder* Application::targetForAction(fnd::Selector action, Responder* target, fnd::Object*) const
{
    if (target)
        return target->respondsToSelector(action) ? target : nullptr;
    auto chain = [&](Responder* from) -> Responder* {
        for (Responder* r = from; r; r = r->nextResponder())
            if (r->respondsToSelector(action))
                return r;
        return nullptr;
    };
    Window* key = keyWindow();
    Window* main = mainWindow();
    if (key)
        if (Responder* r = chain(key->firstResponder()))
            return r;
    if (main && main != key)
        if (Responder* r = chain(main->firstResponder()))
            return r;
    if (respondsToSelector(action))
        return const_cast<Application*>(this);
    if (delegate_ && delegate_->respondsToSelector(action))
        return delegate_;
    return nullptr;
}

// The answer says whether a receiver was found, not what the action did. Without a sender the
// method still gets one argument, an empty value.
bool Application::sendAction(fnd::Selector action, Responder* target, fnd::Object* sender)
{
    Responder* receiver = targetForAction(action, target, sender);
    if (!receiver)
        return false;
    const fnd::Value argument = sender ? fnd::Value(fnd::Ref<fnd::Object>::retain(sender)) : fnd::Value();
    receiver->perform(action, std::span<const fnd::Value>(&argument, 1));
    return true;
}

void Application::sendEvent(Event& event)
{
    Window* window = event.window();
    if (!window)
        return;
    // During a modal session, events for other windows are dropped, not kept for later, unless the
    // window works when modal.
    if (Window* modal = modalWindow(); modal && modal != window && !window->worksWhenModal())
        return;
    // Handling the event may close the window and drop its last other reference.
    fnd::Ref<Window> keep = fnd::Ref<Window>::retain(window);
    window->sendEvent(event);
}

// May be called from any thread, as the lock guards the queue. A null event is ignored. The signal
// is sent after the lock is released, so the dispatch it wakes does not have to wait for it.
void Application::postEvent(fnd::Ref<Event> event, bool atStart)
{
    if (!event)
        return;
    {
        std::lock_guard<std::mutex> hold(queueMutex_);
        if (atStart)
            queue_.push_front(std::move(event));
        else
            queue_.push_back(std::move(event));
    }
    static_cast<fnd::RunLoopSource*>(source_.get())->signal();
}

size_t Application::queuedEventCount() const
{
    std::lock_guard<std::mutex> hold(queueMutex_);
    return queue_.size();
}

// Takes one event at a time and sends it with the lock released, so a handler can post or fetch
// events without deadlock. Events posted by a handler are sent in this same pass, and a nested
// loop cannot see an event twice.
void Application::dispatchQueuedEvents()
{
    for (;;) {
        fnd::Ref<Event> event;
        {
            std::lock_guard<std::mutex> hold(queueMutex_);
            if (queue_.empty())
                return;
            event = std::move(queue_.front());
            queue_.pop_front();
        }
        sendEvent(*event);
    }
}

// Answers the oldest event that matches and leaves the others queued in their order. With dequeue
// false the match stays too, so the next call finds it again. The queue is searched once even when
// the date has passed.
fnd::Ref<Event> Application::nextEventMatchingMask(uint64_t mask, fnd::Date untilDate, const fnd::RunLoopMode& mode,
    bool dequeue)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(queueMutex_);
            for (auto it = queue_.begin(); it != queue_.end(); ++it) {
                // The mask has 64 bits, so a type outside 0 to 63 has no bit in it and can never
                // match.
                if ((*it)->type() < 0 || (*it)->type() >= 64 || !(mask & NSEventMaskFromType((*it)->type())))
                    continue;
                fnd::Ref<Event> event = *it;
                if (dequeue)
                    queue_.erase(it);
                return event;
            }
        }
        const fnd::Date now = fnd::Date::now();
        if (!(now < untilDate))
            return nullptr;
        // Waits for a signal (a new event) or the date, serving the loop in `mode` meanwhile.
        const double left = untilDate.timeIntervalSinceReferenceDate() - now.timeIntervalSinceReferenceDate();
        // With 0.12 s left, the waits last at most 0.05, 0.05 and about 0.02 s, with a new search
        // of the queue after each.
        fnd::RunLoop::current().runMode(mode, fnd::Date(now.timeIntervalSinceReferenceDate() + std::min(left, kApplicationWaitSlice)));
    }
}

// Zero, negative, infinite and NaN values are ignored and the earlier limit stays.
void Application::setTrackingLimit(double seconds) noexcept
{
    if (std::isfinite(seconds) && seconds > 0)
        trackingLimit_ = seconds;
}

// Never answers null. When the time runs out it makes up a mouse-up at the caller's location, so a
// tracking loop that ends on mouse-up cannot hang if the real one was lost.
fnd::Ref<Event> Application::nextTrackingEvent(const Window& window, fnd::Point location)
{
    const uint64_t mask = NSEventMaskFromType(NSLeftMouseDragged) | NSEventMaskFromType(NSLeftMouseUp);
    const fnd::Date limit(fnd::Date::now().timeIntervalSinceReferenceDate() + trackingLimit_);
    if (auto event = nextEventMatchingMask(mask, limit, fnd::RunLoopMode::eventTrackingMode(), true))
        return event;
    fnd::log("tracking: no mouse event within %g s; ending as if the mouse went up", trackingLimit_);
    return Event::mouseEventWithType(NSLeftMouseUp, location, 0, fnd::Date::now().timeIntervalSinceReferenceDate(),
        window.windowNumber(), nullptr, 0, 1, 0);
}

void Application::setModalPresenter(ModalPresenter presenter) { presenter_ = std::move(presenter); }

long Application::runModalForWindow(Window& window)
{
    fnd::Ref<Window> keep = fnd::Ref<Window>::retain(&window);
    modal_.push_back(ModalSession { &window });
    // Sessions form a stack, reached by index because a nested run may move the vector's storage.
    // An outer run watches modal_[0] while an alert opened from it watches modal_[1].
    const size_t depth = modal_.size();
    window.makeKeyAndOrderFront(nullptr);
    if (presenter_) {
        // A copy, so the function stays whole if it installs another presenter while it runs. It
        // may also stop the session itself, and then the loop below is never entered.
        ModalPresenter presenter = presenter_;
        presenter(window);
    }
    while (!modal_[depth - 1].stopped) {
        dispatchQueuedEvents();
        // An event just sent may have stopped the session; this saves one more wait.
        if (modal_[depth - 1].stopped)
            break;
        fnd::RunLoop::current().runMode(fnd::RunLoopMode::modalPanelMode(),
            fnd::Date(fnd::Date::now().timeIntervalSinceReferenceDate() + kApplicationWaitSlice));
    }
    const long code = modal_[depth - 1].code;
    // Cuts the stack back to its height before this run.
    modal_.resize(depth - 1);
    return code;
}

void Application::stopModal() { stopModalWithCode(NSModalResponseStop); }

// Only marks the innermost session; runModalForWindow returns the code when it next looks. Without
// a session the call does nothing.
void Application::stopModalWithCode(long code)
{
    if (modal_.empty())
        return;
    modal_.back().stopped = true;
    modal_.back().code = code;
}

void Application::abortModal() { stopModalWithCode(NSModalResponseAbort); }

// Tells observers first, then the handler. Nothing here ends the process: that is up to the
// handler.
void Application::terminate(fnd::Object*)
{
    fnd::NotificationCenter::defaultCenter().post(fnd::String(NSApplicationWillTerminateNotification), this);
    if (terminationHandler_)
        terminationHandler_();
}

} // namespace appkit
