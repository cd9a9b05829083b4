// The engine state that requests consult.

#include "ostrite/core/requests/DGEngineState.hpp"

#include <atomic>

namespace {

std::atomic<DGShuttingDownTest> sDGShuttingDownTest { nullptr };

} // namespace

void DGSetShuttingDownTest(DGShuttingDownTest test) noexcept
{
    sDGShuttingDownTest.store(test, std::memory_order_release);
}

bool DGEngineIsShuttingDown() noexcept
{
    DGShuttingDownTest test = sDGShuttingDownTest.load(std::memory_order_acquire);
    return test && test();
}
