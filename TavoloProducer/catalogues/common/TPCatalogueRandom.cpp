/*
 * Runs a catalogue's own generator on glibc's reentrant random functions, with the whole state
 * inside the object.
 */
#include "TavoloProducer/catalogues/common/TPCatalogueRandom.hpp"

#include <chrono>
#include <cmath>

namespace {

// 1 January 2001 00:00:00 UTC in seconds of the Unix epoch.
constexpr int64_t kReferenceDateUnixSeconds = 978307200;

} // namespace

TPCatalogueGenerator::TPCatalogueGenerator()
    : TPCatalogueGenerator(secondsSinceReferenceDate())
{
}

// initstate_r needs `data_` zeroed, which its member initialiser does, and leaves pointers into
// `state_` in it.
TPCatalogueGenerator::TPCatalogueGenerator(uint32_t seed)
{
    // TYPE_3 (a state of 128 bytes), the generator srandom() seeds by default.
    initstate_r(seed, state_, sizeof state_, &data_);
}

void TPCatalogueGenerator::reseed(uint32_t seed)
{
    std::lock_guard guard(mutex_);
    srandom_r(seed, &data_);
}

uint32_t TPCatalogueGenerator::nextDraw()
{
    int32_t result = 0;
    std::lock_guard guard(mutex_);
    random_r(&data_, &result);
    return static_cast<uint32_t>(result);
}

uint32_t TPCatalogueGenerator::secondsSinceReferenceDate()
{
    using namespace std::chrono;
    const double seconds = duration<double>(system_clock::now().time_since_epoch()).count()
        - kReferenceDateUnixSeconds;
    // The step through int64_t keeps a clock before 2001 defined: -1.5 becomes -1, then
    // 4294967295.
    return static_cast<uint32_t>(static_cast<int64_t>(std::trunc(seconds)));
}
