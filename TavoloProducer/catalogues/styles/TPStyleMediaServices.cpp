/*
 * Keeps one process-wide media services pointer behind a mutex. Installing swaps it and asking
 * copies it, so a caller's copy stays usable after a later swap.
 */
#include "TavoloProducer/catalogues/styles/TPStyleMediaServices.hpp"

#include <mutex>
#include <utility>

const char* const kTPMetaDataDuration = "Duration";
const char* const kTPMetaDataStartTime = "Start Time";
const char* const kTPMetaDataStopTime = "Stop Time";

namespace {

std::mutex sServicesLock;
std::shared_ptr<TPStyleMediaServices> sServices; // guarded by sServicesLock

} // namespace

std::shared_ptr<TPStyleMediaServices> TPSetStyleMediaServices(
    std::shared_ptr<TPStyleMediaServices> services)
{
    std::lock_guard guard(sServicesLock);
    // The old pointer leaves in the return value, so its destructor cannot run under the lock.
    return std::exchange(sServices, std::move(services));
}

std::shared_ptr<TPStyleMediaServices> TPStyleMediaServicesInstalled()
{
    std::lock_guard guard(sServicesLock);
    return sServices;
}
