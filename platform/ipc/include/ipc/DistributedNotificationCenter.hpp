#pragma once
// DistributedNotificationCenter: notifications by name between programs of
// the session. This is the in-process centre: a post reaches the observers of
// this process only (the session-bus transport comes later and keeps this
// interface). A notification carries a name, an optional object text and an
// optional property-list user information, which each observer receives as
// its own copy.
// Delivery: each observer is called on the run loop of the thread that added
// it, in the default mode, once that loop runs; posting never calls an
// observer directly, so no lock is held across a callback.
// Ownership: the centre keeps registrations (callbacks by value); the run
// loop of each observer is retained until its registration goes.
// Threads: thread-safe (one mutex around the registration table). An
// observer removed on its own run-loop thread is never called afterwards;
// removed from another thread, a delivery already under way may finish.

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ipc {

struct DistributedNotification {
    fnd::String name;
    std::optional<fnd::String> object;
    fnd::Ref<fnd::Dictionary> userInfo; // null when none
};

class DistributedNotificationCenter {
public:
    using Callback = std::function<void(const DistributedNotification&)>;

    static DistributedNotificationCenter& defaultCenter();
    DistributedNotificationCenter();
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    /// Posts to every matching observer. False (nothing posted) when the user
    /// information is not a property list.
    bool postNotification(const fnd::String& name, const std::optional<fnd::String>& object = std::nullopt,
        const fnd::Ref<fnd::Dictionary>& userInfo = nullptr, bool deliverImmediately = true);
    /// Registers `callback` under `token` (the caller's identity, not
    /// retained) for `name` (nullopt: every name) and `object` (nullopt: any).
    void addObserver(const void* token, Callback callback, const std::optional<fnd::String>& name,
        const std::optional<fnd::String>& object = std::nullopt);
    /// Removes every registration of `token`.
    void removeObserver(const void* token);

private:
    struct Registration;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Registration>> registrations_;
};

} // namespace ipc
