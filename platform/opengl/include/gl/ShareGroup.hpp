#pragma once
// ShareGroup: the objects that sharing contexts have in common (textures,
// renderbuffers, programs, shaders), and the queue of their names waiting for
// deletion. Each context also has a queue of its own for its framebuffers,
// which are never shared.
// Deletion rule: a GL object is deleted at once when a context of its owner
// is current on the releasing thread (its lock held there); otherwise its name
// is queued and the owner deletes it the next time one of its contexts becomes
// current under lock(). Once the owner's last context is gone the names died
// with it: the queue is closed and later releases are dropped.
// Ownership: reference counted; every context of the group and every object
// made in it holds a reference, so the queue outlives them all.
// Threads: thread-safe (one small mutex around the queue; GL calls run
// outside it, on the thread whose context is current).

#include "fnd/Object.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace gl {

/// Kinds of GL object names, for deletion.
enum class ObjectKind : uint8_t { Texture, Renderbuffer, Program, Shader, Framebuffer };

namespace detail {

/// A queue of names to delete, owned by a share group or by one context.
class ObjectQueue : public fnd::Object {
public:
    ObjectQueue() = default;
    ~ObjectQueue() override = default;

    /// Deletes `name` now when `ownerCurrent` (a context of the owner is
    /// current on this thread), else queues it. Name 0 is ignored.
    void releaseName(ObjectKind kind, unsigned name, bool ownerCurrent);
    /// Names waiting for deletion.
    size_t pending() const noexcept { return pending_.load(std::memory_order_acquire); }
    /// Deletes every queued name; a context of the owner is current here.
    void drain();
    /// The owner is gone: queued names are dropped, later releases too.
    void close();

    /// Deletes one name of `kind` in the current context.
    static void deleteNow(ObjectKind kind, unsigned name);

private:
    mutable std::mutex mutex_; // guards names_ and closed_
    std::vector<std::pair<ObjectKind, unsigned>> names_;
    bool closed_ = false;
    std::atomic<size_t> pending_ { 0 }; // names_.size(), readable without the mutex
};

} // namespace detail

/// The objects shared by a family of contexts made as sharers of one another.
class ShareGroup final : public detail::ObjectQueue {
public:
    ShareGroup() = default;
    ~ShareGroup() override = default;

    /// Names waiting for the group's next lock.
    size_t pendingDeletions() const noexcept { return pending(); }

    /// Internal: counts the group's live contexts; the queue closes when the
    /// last one goes.
    void contextMade() noexcept { contexts_.fetch_add(1, std::memory_order_relaxed); }
    void contextGone();

private:
    std::atomic<int> contexts_ { 0 };
};

} // namespace gl
