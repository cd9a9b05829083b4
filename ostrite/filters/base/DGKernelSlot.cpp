// Once-per-process kernel slots of the filter classes.

#include "ostrite/filters/base/DGKernelSlot.hpp"

#include "ci/KernelLibrary.hpp"
#include "fnd/Log.hpp"

// Turns a kernel text into a checked list of kernels and publishes it once to all threads. The
// release store of filled_ comes after the move into kernels_, so a reader whose acquire load sees
// true also sees the finished list. The compile function must not fill the same slot, since the
// mutex is not recursive.
bool DGKernelSlot::fill(const Compile& compile)
{
    if (filled_.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> guard(lock_);
    if (filled_.load(std::memory_order_relaxed))
        return true;
    compilations_.fetch_add(1, std::memory_order_relaxed);
    Kernels compiled = compile();
    if (compiled.empty())
        return false;
    for (const auto& k : compiled)
        if (!k)
            return false;
    kernels_ = std::move(compiled);
    filled_.store(true, std::memory_order_release);
    return true;
}

fnd::Ref<ci::Kernel> DGKernelSlot::kernel(size_t index) const
{
    if (!isFilled() || index >= kernels_.size())
        return nullptr;
    return kernels_[index];
}

const DGKernelSlot::Kernels& DGKernelSlot::kernels() const
{
    static const Kernels empty;
    return isFilled() ? kernels_ : empty;
}

DGKernelSlot::Kernels DGCompileKernels(std::string_view text, std::string_view library, size_t required)
{
    DGKernelSlot::Kernels kernels = ci::kernelsWithString(text, library);
    size_t needed = required == 0 ? kernels.size() : required;
    if (kernels.size() < needed) {
        fnd::log("%s: kernel text gave %zu kernels, %zu needed", library, kernels.size(), needed);
        return {};
    }
    for (size_t i = 0; i < needed; ++i)
        if (!kernels[i]) {
            fnd::log("%s: kernel %zu did not compile", library, i);
            return {};
        }
    // Entries past the needed count were not tested and may be null; cutting them off keeps fill,
    // which rejects a list holding any null, from refusing the rest.
    kernels.resize(needed);
    return kernels;
}
