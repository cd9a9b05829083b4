// The menu tracking hook and the queue of choices its default serves.

#include "appkit/Menu.hpp"

#include <deque>
#include <mutex>
#include <variant>

namespace appkit {
namespace {

// Answers menu tracking through one replaceable function, and falls back to a first-in, first-out
// queue of prepared choices when none is installed. Tracking copies the installed function under
// the lock and runs it after release; the fallback uses up one choice per call, a title or an
// index. The function and the queue share one mutex.
struct TrackingState {
    std::mutex mutex;
    MenuTracking::Tracker tracker;
    std::deque<std::variant<fnd::String, long>> choices;
};

TrackingState& state()
{
    static TrackingState* s = new TrackingState(); // lives for the process
    return *s;
}

long serveQueuedChoice(Menu& menu, View*, fnd::Point)
{
    std::variant<fnd::String, long> choice;
    {
        // The lock covers only the queue and ends before the menu is asked, so menu code may queue
        // another choice without blocking on this mutex.
        std::lock_guard<std::mutex> hold(state().mutex);
        if (state().choices.empty())
            return -1;
        choice = std::move(state().choices.front());
        state().choices.pop_front();
    }
    if (const long* index = std::get_if<long>(&choice))
        return menu.itemAtIndex(*index) ? *index : -1;
    return menu.indexOfItemWithTitle(std::get<fnd::String>(choice));
}

} // namespace

MenuTracking::Tracker MenuTracking::replace(Tracker tracker)
{
    std::lock_guard<std::mutex> hold(state().mutex);
    Tracker previous = std::move(state().tracker);
    state().tracker = std::move(tracker);
    // An empty slot is reported as the default function, so the caller gets something it can call
    // or hand back later.
    if (!previous)
        previous = serveQueuedChoice;
    return previous;
}

long MenuTracking::track(Menu& menu, View* view, fnd::Point location)
{
    Tracker tracker;
    {
        std::lock_guard<std::mutex> hold(state().mutex);
        tracker = state().tracker; // called without the lock
    }
    return tracker ? tracker(menu, view, location) : serveQueuedChoice(menu, view, location);
}

void MenuTracking::enqueueChoice(fnd::String title)
{
    std::lock_guard<std::mutex> hold(state().mutex);
    state().choices.emplace_back(std::move(title));
}

void MenuTracking::enqueueChoice(long index)
{
    std::lock_guard<std::mutex> hold(state().mutex);
    state().choices.emplace_back(index);
}

size_t MenuTracking::queuedChoiceCount()
{
    std::lock_guard<std::mutex> hold(state().mutex);
    return state().choices.size();
}

void MenuTracking::clearQueuedChoices()
{
    std::lock_guard<std::mutex> hold(state().mutex);
    state().choices.clear();
}

} // namespace appkit
