#pragma once
// DistributedNotificationCenter: notifications by name between programs of
// the session. A notification carries a name, an optional object text and
// an optional property-list user information, which each observer
// receives as its own copy.
// Transport: the default centre posts on the session bus (one sd-bus
// connection per process, see NotificationBus), so every process of the
// session that observes the name hears it, this one included; without a
// session bus it stays in the process, with one info line. A centre made
// with Transport::Process never leaves the process.
// Received notifications are outside data: a name or object above 64
// characters, user information above 64 KiB, not a property list or with
// a key above 64 characters is dropped (the user information alone where
// that suffices) with a log line.
// Delivery: each observer is called on the run loop of the thread that added
// it, in the default mode, once that loop runs; posting never calls an
// observer directly, so no lock is held across a callback.
// Ownership: the centre keeps registrations (callbacks by value); the run
// loop of each observer is retained until its registration goes.
// Threads: thread-safe (one mutex around the registration table, never held
// while the bus is used). An observer removed on its own run-loop thread is
// never called afterwards; removed from another thread, a delivery already
// under way may finish.

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ipc {

class NotificationBus;

struct DistributedNotification {
    fnd::String name;
    std::optional<fnd::String> object;
    fnd::Ref<fnd::Dictionary> userInfo; // null when none
};

class DistributedNotificationCenter {
public:
    using Callback = std::function<void(const DistributedNotification&)>;
    enum class Transport { Process, SessionBus };

    /// The process's centre, on the session bus when there is one.
    static DistributedNotificationCenter& defaultCenter();
    explicit DistributedNotificationCenter(Transport transport = Transport::Process);
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    /// Posts to every matching observer. False (nothing posted, logged) when
    /// the name is empty or above 64 characters, or the user information is
    /// not a property list or above 64 KiB.
    bool postNotification(const fnd::String& name, const std::optional<fnd::String>& object = std::nullopt,
        const fnd::Ref<fnd::Dictionary>& userInfo = nullptr, bool deliverImmediately = true);
    /// Registers `callback` under `token` (the caller's identity, not
    /// retained) for `name` (nullopt: every name) and `object` (nullopt: any).
    /// On the bus the registration is in place when this returns.
    void addObserver(const void* token, Callback callback, const std::optional<fnd::String>& name,
        const std::optional<fnd::String>& object = std::nullopt);
    /// Removes every registration of `token`.
    void removeObserver(const void* token);
    /// Whether posts travel on the session bus.
    bool isOnSessionBus() const noexcept { return bus_ != nullptr; }

private:
    struct Registration;
    void deliver(const fnd::String& name, const std::optional<fnd::String>& object, const fnd::Ref<fnd::Data>& encoded);
    void received(const fnd::String& name, const std::optional<fnd::String>& object, fnd::Ref<fnd::Data> payload);

    std::mutex mutex_;
    std::vector<std::shared_ptr<Registration>> registrations_;
    std::unique_ptr<NotificationBus> bus_; // last: it goes first
};

} // namespace ipc
