// The installed engine services.

#include "ostrite/core/engine/DGEngineServices.hpp"

#include <atomic>

namespace {
// Holds the process-wide services pointer; the release store pairs with the acquire load, so
// readers see what was written before installation.
std::atomic<DGEngineServices*> sInstalledServices { nullptr };
} // namespace

void DGInstallEngineServices(DGEngineServices* services) noexcept
{
    sInstalledServices.store(services, std::memory_order_release);
}

DGEngineServices* DGInstalledEngineServices() noexcept { return sInstalledServices.load(std::memory_order_acquire); }
