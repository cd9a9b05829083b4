// Huge-page advice for large buffers (HugePages.hpp).

#include "platform/coreimage/src/evaluator/HugePages.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace ci::detail {

void adviseHugePages(void* bytes, size_t size) noexcept
{
    const auto begin = reinterpret_cast<uintptr_t>(bytes);
    const uintptr_t first = (begin + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    const uintptr_t last = (begin + size) / kHugePageBytes * kHugePageBytes;
    if (size < kHugePageBytes || last <= first)
        return;
    // The result is ignored on purpose: the advice may be refused (huge pages
    // off, file-backed or locked memory) and the buffer works as it is.
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace ci::detail
