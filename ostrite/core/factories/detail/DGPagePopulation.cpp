// Backing memory of a band read's pages faulted in ahead of the decoder.

#include "ostrite/core/factories/detail/DGPagePopulation.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace dgfactories {

namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = 23; // Linux 5.14 and later
#else
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#endif

} // namespace

bool PagePopulation::populate(uint8_t* bytes, size_t length) noexcept
{
    static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096);
    const uintptr_t from = (reinterpret_cast<uintptr_t>(bytes) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(bytes) + length) & ~(page - 1);
    if (to <= from)
        return true;
    return ::madvise(reinterpret_cast<void*>(from), to - from, kPopulateWrite) == 0;
}

PagePopulation::PagePopulation(std::vector<Range> ranges, size_t minimumBytes)
    : ranges_(std::move(ranges))
{
    size_t ahead = 0;
    for (const Range& r : ranges_)
        if (r.band > 0)
            ahead += r.length;
    if (ahead == 0 || ahead < minimumBytes)
        return;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        // No thread: the decoder faults its pages in itself, as before.
    }
}

PagePopulation::~PagePopulation()
{
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable())
        thread_.join();
}

void PagePopulation::run() noexcept
{
    ::pthread_setname_np(::pthread_self(), "ImageIO Pages");
    for (const Range& r : ranges_) {
        if (stop_.load(std::memory_order_relaxed))
            return;
        // Band 0 is the decoder's; a band it has finished may already be let go.
        if (r.band == 0 || r.band < done_.load(std::memory_order_acquire))
            continue;
        if (!populate(r.bytes, r.length))
            return; // the system has no such mapping: the decoder faults pages in itself
    }
}

} // namespace dgfactories
