#pragma once
// DGKernelSlot: the process-wide slot in which a filter class keeps the
// kernels it compiles from one kernel text. The slot is empty until a
// compilation yields every kernel the class needs, then holds those kernels
// for the life of the process. Filling is serialised: the first caller takes
// the slot's lock, tests the slot again inside it and compiles there; others
// wait and find it filled. A compilation with a missing kernel leaves the
// slot empty and the next instance tries again.
// Ownership: the slot keeps its kernels forever (slots are statics).
// Threads: any thread; once filled, reads take no lock.

#include "ci/Kernel.hpp"
#include "fnd/Ref.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

class DGKernelSlot {
public:
    using Kernels = std::vector<fnd::Ref<ci::Kernel>>;
    using Compile = std::function<Kernels()>;

    /// An empty slot; constant-initialised, so slots can be plain statics.
    constexpr DGKernelSlot() noexcept = default;
    DGKernelSlot(const DGKernelSlot&) = delete;
    DGKernelSlot& operator=(const DGKernelSlot&) = delete;

    /// Fills the slot with `compile` unless it is filled; true when it is.
    /// `compile` runs under the slot's lock, at most once successfully.
    bool fill(const Compile& compile);
    /// Kernel `index` of a filled slot (null when empty or out of range).
    fnd::Ref<ci::Kernel> kernel(size_t index) const;
    /// The whole array of a filled slot (empty when the slot is empty).
    const Kernels& kernels() const;
    bool isFilled() const noexcept { return filled_.load(std::memory_order_acquire); }
    /// How many compilations ran (successful or not).
    size_t compilations() const noexcept { return compilations_.load(std::memory_order_relaxed); }

private:
    std::mutex lock_;
    std::atomic<bool> filled_ { false };
    std::atomic<size_t> compilations_ { 0 };
    Kernels kernels_; // written once, under lock_, before filled_ is set
};

/// The kernels declared in `text`, resolved in `library` (the class name);
/// `required` is how many leading entries must be present for the list to
/// count (0: all of them).
DGKernelSlot::Kernels DGCompileKernels(std::string_view text, std::string_view library, size_t required = 0);
