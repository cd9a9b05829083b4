#pragma once
// Backing memory of a band read's pages faulted in ahead of the decoder.
// A read into a cold master (after a purge, a first read) writes tens of
// megabytes of fresh memory on its one decoding thread, page fault by page
// fault; the populator maps the pages of the bands below the one being
// decoded, one system call a band, on a thread of its own, so the decoder
// writes into memory already there. Mapping changes no byte of the pages
// (MADV_POPULATE_WRITE), so it may run beside the decoder's writes. Where the
// system lacks it, nothing is done.
// Ownership: the caller keeps the ranges' memory alive (the pages' backings,
// focused for the read) until `bandDone` has been called for their band or
// the populator is destroyed.
// Threads: one reader thread calls every member; the populator's own thread
// only maps memory and reads its copy of the ranges.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace dgfactories {

class PagePopulation {
public:
    /// A byte range of one band's page.
    struct Range {
        size_t band;
        uint8_t* bytes;
        size_t length;
    };
    /// Starts mapping the ranges of bands 1 and on (band 0 is being decoded),
    /// when they add up to at least `minimumBytes`; else does nothing.
    PagePopulation(std::vector<Range> ranges, size_t minimumBytes);
    /// Waits for the thread, which stops at the next band.
    ~PagePopulation();
    PagePopulation(const PagePopulation&) = delete;
    PagePopulation& operator=(const PagePopulation&) = delete;

    /// Band `band` is decoded: its pages need no mapping any more (and may go).
    void bandDone(size_t band) noexcept { done_.store(band + 1, std::memory_order_release); }
    /// Whether a thread was started (for tests).
    bool started() const noexcept { return thread_.joinable(); }

    /// Maps [bytes, bytes + length) for writing, its whole system pages
    /// inside it; false when the system refused.
    static bool populate(uint8_t* bytes, size_t length) noexcept;

private:
    void run() noexcept;

    std::vector<Range> ranges_;
    std::atomic<size_t> done_ { 0 }; ///< bands decoded
    std::atomic<bool> stop_ { false };
    std::thread thread_;
};

} // namespace dgfactories
