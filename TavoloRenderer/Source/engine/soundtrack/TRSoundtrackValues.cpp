#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackValues.hpp"

#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <string>

namespace trsoundtrack {
namespace {

void refused(std::string_view what, double value)
{
    static std::mutex mutex;
    static auto* logged = new std::set<std::string>();
    {
        std::lock_guard lock(mutex);
        if (!logged->insert(std::string(what)).second)
            return;
    }
    fnd::log("soundtrack: refused %s %g\n", std::string(what).c_str(), value);
}

} // namespace

double timeValue(double seconds, std::string_view what)
{
    if (std::isnan(seconds)) {
        refused(what, seconds);
        return 0;
    }
    if (std::fabs(seconds) > kMaxSoundtrackSeconds) {
        refused(what, seconds);
        return std::clamp(seconds, -kMaxSoundtrackSeconds, kMaxSoundtrackSeconds);
    }
    return seconds;
}

double lengthValue(double seconds, std::string_view what, bool allowUnbounded)
{
    if (std::isnan(seconds) || seconds < 0) {
        if (std::isnan(seconds) || seconds < -1e-9)
            refused(what, seconds);
        return 0;
    }
    if (!allowUnbounded && seconds > kMaxSoundtrackSeconds) {
        refused(what, seconds);
        return kMaxSoundtrackSeconds;
    }
    return std::isinf(seconds) ? 1e37 : seconds; // the length that means "to the end"
}

double loopCount(double loops, double most)
{
    if (std::isnan(loops) || loops < 0) {
        refused("loop count", loops);
        return 0;
    }
    if (loops > most) {
        refused("loop count", loops);
        return most;
    }
    return loops;
}

} // namespace trsoundtrack
