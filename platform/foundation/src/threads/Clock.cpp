// Date::now(), the manual test clock and the conversions between the wall
// clock, the timer line and real steady deadlines.

#include "fnd/Clock.hpp"

#include "ClockDetail.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>
#include <vector>

namespace fnd {

namespace {

std::atomic<bool> gManual { false };
std::atomic<double> gManualSeconds { 0.0 };

// Listeners live under one mutex; notifying calls each listener while
// holding it, so a listener cannot vanish mid-call (removal waits for the
// mutex). Never freed: threads may still end while the process exits.
struct Listeners {
    std::mutex mutex;
    std::vector<detail::ClockListener*> list;
};

Listeners& listeners()
{
    static Listeners* shared = new Listeners;
    return *shared;
}

void notifyListeners()
{
    auto& shared = listeners();
    std::lock_guard guard(shared.mutex);
    for (auto* listener : shared.list)
        listener->clockChanged();
}

double systemSecondsSinceReferenceDate() noexcept
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<double>(now.tv_sec) - Date::kTimeIntervalSince1970) + now.tv_nsec * 1e-9;
}

double steadySeconds() noexcept
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// About 30 years: far enough to mean "for ever", small enough that steady
// time points in nanoseconds never overflow.
constexpr double kLongestWait = 1e9;

} // namespace

Date Date::now()
{
    if (gManual.load(std::memory_order_acquire))
        return Date(gManualSeconds.load(std::memory_order_acquire));
    return Date(systemSecondsSinceReferenceDate());
}

ManualClock::ManualClock(Date start)
{
    gManualSeconds.store(start.timeIntervalSinceReferenceDate(), std::memory_order_release);
    setClockForTesting(this);
}

ManualClock::~ManualClock() { setClockForTesting(nullptr); }

Date ManualClock::now() const { return Date(gManualSeconds.load(std::memory_order_acquire)); }

void ManualClock::advance(double seconds)
{
    double current = gManualSeconds.load(std::memory_order_acquire);
    while (!gManualSeconds.compare_exchange_weak(current, current + seconds, std::memory_order_acq_rel)) { }
    notifyListeners();
}

void ManualClock::setNow(Date date)
{
    gManualSeconds.store(date.timeIntervalSinceReferenceDate(), std::memory_order_release);
    notifyListeners();
}

void setClockForTesting(ManualClock* clock)
{
    gManual.store(clock != nullptr, std::memory_order_release);
    notifyListeners();
}

bool isClockManual() noexcept { return gManual.load(std::memory_order_acquire); }

namespace detail {

double timerClockNow() noexcept
{
    if (gManual.load(std::memory_order_acquire))
        return gManualSeconds.load(std::memory_order_acquire);
    return steadySeconds();
}

double timerClockTimeForDate(Date date) noexcept
{
    double interval = date.timeIntervalSinceDate(Date::now());
    if (!(interval < kLongestWait)) // also catches NaN
        interval = kLongestWait;
    interval = std::max(interval, -kLongestWait);
    return timerClockNow() + interval;
}

SteadyPoint steadyAfter(double seconds) noexcept
{
    if (!(seconds > 0.0))
        seconds = 0.0;
    seconds = std::min(seconds, kLongestWait);
    auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
    return std::chrono::steady_clock::now() + interval;
}

SteadyPoint steadyDeadline(Date date) noexcept { return steadyAfter(date.timeIntervalSinceNow()); }

double secondsUntil(SteadyPoint point) noexcept
{
    auto left = point - std::chrono::steady_clock::now();
    return std::max(0.0, std::chrono::duration<double>(left).count());
}

void addClockListener(ClockListener* listener)
{
    auto& shared = listeners();
    std::lock_guard guard(shared.mutex);
    shared.list.push_back(listener);
}

void removeClockListener(ClockListener* listener)
{
    auto& shared = listeners();
    std::lock_guard guard(shared.mutex);
    std::erase(shared.list, listener);
}

} // namespace detail

} // namespace fnd
