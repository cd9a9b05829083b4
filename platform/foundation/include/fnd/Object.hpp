#pragma once
// Object: the base of every reference-counted object of the system.
// Ownership: a new object starts with one reference, owned by whoever made it
// (normally adopted at once by a Ref). The last release calls lastReleased(),
// which deletes the object unless a subclass keeps it (a spare list, say).
// Threads: retain and release are atomic and safe from any thread.

#include "fnd/Ref.hpp"

#include <atomic>
#include <cstdint>

namespace fnd {

class Object {
public:
    Object() noexcept = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void retain() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            lastReleased();
    }
    int32_t retainCount() const noexcept { return refs_.load(std::memory_order_acquire); }

protected:
    virtual ~Object() = default;
    /// Called once the count reaches zero. The default deletes the object; an
    /// override that keeps it must bring the count back with resurrect().
    virtual void lastReleased() const { delete this; }
    void resurrect() const noexcept { refs_.store(1, std::memory_order_release); }

private:
    mutable std::atomic<int32_t> refs_ { 1 };
};

} // namespace fnd
