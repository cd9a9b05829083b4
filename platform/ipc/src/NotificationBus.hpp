#pragma once
// NotificationBus: a process's link to the session bus for distributed
// notifications. One sd-bus connection, owned by a reader thread
// ("ipc.notifications") whose run loop watches the connection; posts and
// match changes are handed to that thread and waited for (bounded), and
// each "Posted" signal received is handed to the centre's delivery.
// Signal: path "/org/lumetra/DistributedNotifications", interface
// "org.lumetra.DistributedNotifications1", member "Posted", arguments name
// (s), object (s, empty for none), user information (ay, a binary property
// list, empty for none).
// Threads: every method from any thread; none may be called from the
// delivery callback (it runs on the reader thread).
#include "fnd/Data.hpp"
#include "fnd/String.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ipc {

class NotificationBus {
public:
    using Delivery = std::function<void(const fnd::String& name, const std::optional<fnd::String>& object, fnd::Ref<fnd::Data> payload)>;

    /// Connects to the session bus; null (and one info line) when there is none.
    static std::unique_ptr<NotificationBus> connect(Delivery delivery);
    ~NotificationBus();

    /// Emits the signal and flushes it; false when the bus is gone.
    bool post(const fnd::String& name, const std::optional<fnd::String>& object, const fnd::Ref<fnd::Data>& payload);
    /// Adds (or drops) interest in a name (nullopt: every name); counted.
    void watch(const std::optional<fnd::String>& name);
    void unwatch(const std::optional<fnd::String>& name);

    struct Impl;

private:
    explicit NotificationBus(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

/// The largest user information that travels (binary property list bytes).
inline constexpr size_t kMaxNotificationPayload = 64 * 1024;
/// The longest name, object or user-information key.
inline constexpr size_t kMaxNotificationKey = 64;

/// Why received user information cannot be handed on (not a property-list
/// dictionary, a key that is not a string of at most 64 characters); empty
/// when it can.
std::string checkReceivedUserInfo(const fnd::Data& payload);

} // namespace ipc
