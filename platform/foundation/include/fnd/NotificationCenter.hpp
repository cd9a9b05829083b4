#pragma once
// NotificationCenter (NSNotificationCenter): observers register a callback for
// a notification name and a sender (either may be left open, meaning any);
// post() calls the matching callbacks synchronously on the posting thread, in
// registration order; postOnMainThread() posts from the main thread's run
// loop. defaultCenter() is the process's centre; other centres may be made.
// Delivery works on a copy of the matching registrations, so callbacks may
// add and remove registrations. A registration removed during a post is not
// called afterwards; one added is not called for the post in progress.
// Removal waits while the registration's callback runs on another thread, so
// an observer may be destroyed as soon as its removal returns; removing from
// inside the callback itself does not wait for that call.
// An exception escaping a callback ends the post and reaches the poster.
// Ownership: the centre owns the callbacks (and what they capture). Owners
// and senders are identities only: nothing retains them. A synchronous post
// borrows the sender; postOnMainThread retains it until delivery. A
// notification's userInfo is retained by the notification.
// Threads: thread-safe (one mutex per centre, never held while a callback
// runs).

#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace fnd {

/// One posted notification, as the callbacks see it.
class Notification {
public:
    Notification(String name, const Object* object, Ref<Dictionary> userInfo)
        : name_(std::move(name)), object_(object), userInfo_(std::move(userInfo)) { }

    const String& name() const noexcept { return name_; }
    /// The sender, compared by identity; null when none was given. Alive for
    /// the duration of the delivery.
    const Object* object() const noexcept { return object_; }
    /// Null when none was given.
    const Ref<Dictionary>& userInfo() const noexcept { return userInfo_; }

private:
    String name_;
    const Object* object_;
    Ref<Dictionary> userInfo_;
};

using NotificationCallback = std::function<void(const Notification&)>;

class NotificationCenter;

/// Keeps one registration: destroying or resetting the token removes it (as
/// removeObserver does). Move-only; an empty token does nothing.
class [[nodiscard]] ObserverToken {
public:
    ObserverToken() noexcept = default;
    ObserverToken(ObserverToken&& other) noexcept = default;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    ~ObserverToken();

    /// Removes the registration now (a no-op once removed).
    void reset();
    /// Whether the token still refers to a registration that was not removed.
    bool isActive() const;

    struct Registration;
    struct Center;

private:
    friend class NotificationCenter;
    ObserverToken(std::weak_ptr<Center> center, std::shared_ptr<Registration> registration) noexcept
        : center_(std::move(center)), registration_(std::move(registration)) { }

    std::weak_ptr<Center> center_;
    std::shared_ptr<Registration> registration_;
};

class NotificationCenter {
public:
    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    /// The process's centre; it lives for the process.
    static NotificationCenter& defaultCenter();

    /// Registers `callback` for notifications called `name` (nullopt: any
    /// name) sent by `object` (null: any sender), on behalf of `owner` (an
    /// identity for removeObserver; may be null).
    ObserverToken addObserver(const void* owner, std::optional<String> name, const Object* object,
        NotificationCallback callback);

    /// Removes every registration of `owner` (null removes nothing).
    void removeObserver(const void* owner);
    /// Removes the registrations of `owner` for `name` (nullopt: every name)
    /// and `object` (null: every sender).
    void removeObserver(const void* owner, const std::optional<String>& name, const Object* object);

    /// Calls the matching callbacks now, on this thread.
    void post(const String& name, const Object* object = nullptr, Ref<Dictionary> userInfo = nullptr);
    /// Posts from the main thread's run loop. With waitUntilDone the caller
    /// blocks until the post has happened; on the main thread it posts at
    /// once. The sender is retained until then. Answers false when the main
    /// loop refused the work (it has ended).
    bool postOnMainThread(const String& name, const Object* object = nullptr, Ref<Dictionary> userInfo = nullptr,
        bool waitUntilDone = false);

private:
    std::shared_ptr<ObserverToken::Center> center_;
};

} // namespace fnd
