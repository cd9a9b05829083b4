#pragma once
// Advice that large buffers be backed by transparent huge pages: a render's
// fresh pages (its output, planes, pooled scratch) then fault in 2 MB at a
// time instead of 4 KB, which cuts the page faults of a large render by
// about 500 times, and with them the queueing of parallel threads on the
// process's page tables.
// Threads: pure function (the kernel serialises changes to the mappings).

#include <cstddef>

namespace ci::detail {

/// The size of a huge page on the platforms the evaluator runs on.
inline constexpr size_t kHugePageBytes = size_t(2) << 20;

/// Advises huge pages for the 2 MB-aligned blocks inside [bytes, bytes + size),
/// when there are any. Only advice: where huge pages are off, used up or the
/// memory is not anonymous, nothing changes, and the memory's contents never do.
void adviseHugePages(void* bytes, size_t size) noexcept;

} // namespace ci::detail
