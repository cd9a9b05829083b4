// The order flow's settings (see PSOrderFlowSettings.hpp).

#include "pressmark/coordinator/PSOrderFlowSettings.hpp"

#include <mutex>

namespace {
// Keeps one shared set of polling limits; reads and writes copy the whole struct under the lock,
// so a reader never gets a half-replaced set.
std::mutex gSettingsLock;
pressmark::PSOrderFlowSettings gSettings;
} // namespace

pressmark::PSOrderFlowSettings pressmark::orderFlowSettings()
{
    std::lock_guard lock(gSettingsLock);
    return gSettings;
}

void pressmark::setOrderFlowSettings(const PSOrderFlowSettings& settings)
{
    std::lock_guard lock(gSettingsLock);
    gSettings = settings;
}
