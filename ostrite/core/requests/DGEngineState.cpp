// The engine state that requests consult.

#include "ostrite/core/requests/DGEngineState.hpp"

#include <atomic>

namespace {

// Two optional hooks kept in atomics: the release store and acquire load let a calling thread see
// whatever the installer wrote before it.
std::atomic<DGShuttingDownTest> sDGShuttingDownTest { nullptr };
std::atomic<DGCITileSizeSource> sDGCITileSizeSource { nullptr };
constexpr uint64_t kDGDefaultCITileSize = 256;

} // namespace

void DGSetShuttingDownTest(DGShuttingDownTest test) noexcept
{
    sDGShuttingDownTest.store(test, std::memory_order_release);
}

bool DGEngineIsShuttingDown() noexcept
{
    // Loaded once into a local, so a concurrent reset to null cannot fall between test and call.
    DGShuttingDownTest test = sDGShuttingDownTest.load(std::memory_order_acquire);
    return test && test();
}

void DGSetCITileSizeSource(DGCITileSizeSource source) noexcept
{
    sDGCITileSizeSource.store(source, std::memory_order_release);
}

uint64_t DGEngineCITileSize() noexcept
{
    DGCITileSizeSource source = sDGCITileSizeSource.load(std::memory_order_acquire);
    return source ? source() : kDGDefaultCITileSize;
}
