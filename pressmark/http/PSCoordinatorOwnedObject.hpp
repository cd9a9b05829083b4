#pragma once
// The base of objects that an order coordinator owns (the messenger among
// them), and the part of the coordinator that they rely on: its cancelled
// flag. The order coordinator derives from PSOrderCoordinatorBase.
// Ownership: an owned object points at its coordinator without retaining it;
// the coordinator outlives what it owns, or clears the pointer first
// (setCoordinator(nullptr)) on the main thread.
// Threads: the cancelled flag is an atomic that any thread may read and that
// only the main thread writes; coordinator()/setCoordinator() on the main
// thread.

#include "fnd/Object.hpp"

#include <atomic>

/// The order coordinator's state that owned objects read.
class PSOrderCoordinatorBase : public fnd::Object {
    FND_CLASS(PSOrderCoordinatorBase, fnd::Object)
    /// The current order was cancelled. Any thread.
    bool isCancelled() const noexcept { return isCancelled_.load(std::memory_order_acquire); }
    /// Main thread only: the flag has a single writer, so a worker that wants
    /// it cleared asks the main thread to do it.
    void setIsCancelled(bool cancelled);

protected:
    PSOrderCoordinatorBase() = default;

private:
    std::atomic<bool> isCancelled_ { false };
};

class PSCoordinatorOwnedObject : public fnd::Object {
    FND_CLASS(PSCoordinatorOwnedObject, fnd::Object)
    /// The coordinator that owns the object (not retained); may be null.
    PSOrderCoordinatorBase* coordinator() const noexcept { return coordinator_; }
    void setCoordinator(PSOrderCoordinatorBase* coordinator) noexcept { coordinator_ = coordinator; }

protected:
    explicit PSCoordinatorOwnedObject(PSOrderCoordinatorBase* coordinator) : coordinator_(coordinator) { }

private:
    PSOrderCoordinatorBase* coordinator_;
};
