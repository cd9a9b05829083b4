// The notification centre: registrations indexed by name, delivery on a copy
// of the matching registrations, removal that waits for callbacks in flight.

#include "fnd/NotificationCenter.hpp"

#include "fnd/RunLoop.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fnd {

// Keeps observers' callbacks and calls those that match a posted name and sender, on the posting
// thread. A shared Center holds the lists behind one mutex, while each token refers to it weakly
// and so may outlive it. post() collects the matches under the lock and calls them without it,
// counting calls in progress. Removal marks a registration first and then waits for calls on other
// threads, so after it returns the callback runs at most further up the caller's own stack.
struct ObserverToken::Registration {
    uint64_t order; // registration order, across all names
    // Owner and object are compared by address only and are not retained. A null object accepts
    // notifications from every sender.
    const void* owner;
    std::optional<String> name;
    const Object* object;
    // Called without the centre's lock while `calls` > 0; moved out (and
    // destroyed) only once the registration is removed and no call runs.
    NotificationCallback callback;
    // Guarded by the centre's mutex:
    bool removed = false;
    int calls = 0; // callbacks in progress, on every thread
};

namespace {

using NotificationRegistration = ObserverToken::Registration;
using NotificationRegistrations = std::vector<std::shared_ptr<NotificationRegistration>>;

// The registrations whose callbacks the calling thread is inside, innermost
// last (a registration appears once per nested call).
thread_local std::vector<const NotificationRegistration*> tNotificationCalls;

// is_transparent, together with std::equal_to<>, lets post() look up a string_view without
// building a std::string.
struct NotificationNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>()(name); }
};

} // namespace

struct ObserverToken::Center {
    std::mutex mutex; // guards everything below and each registration's state
    std::condition_variable callEnded;
    size_t waiters = 0; // removers waiting for callEnded
    uint64_t nextOrder = 0;
    std::unordered_map<std::string, NotificationRegistrations, NotificationNameHash, std::equal_to<>> byName;
    NotificationRegistrations anyName;

    ~Center()
    {
        // Nothing can post any more; drop every callback (and what it holds).
        std::vector<NotificationCallback> callbacks;
        {
            std::lock_guard guard(mutex);
            auto drop = [&](NotificationRegistrations& list) {
                for (auto& registration : list) {
                    registration->removed = true;
                    // A callback in progress stays in place, since moving it out would pull it
                    // from under the running call. The others are destroyed after the lock,
                    // because what they hold may run code of its own.
                    if (registration->calls == 0)
                        callbacks.push_back(std::move(registration->callback));
                }
                list.clear();
            };
            for (auto& [name, list] : byName)
                drop(list);
            byName.clear();
            drop(anyName);
        }
    }

    std::shared_ptr<NotificationRegistration> add(const void* owner, std::optional<String> name,
        const Object* object, NotificationCallback callback)
    {
        auto registration = std::make_shared<NotificationRegistration>();
        registration->owner = owner;
        registration->object = object;
        registration->callback = std::move(callback);
        std::lock_guard guard(mutex);
        // Numbered under the same lock that appends, so each list stays sorted by order. The merge
        // in post() relies on this.
        registration->order = nextOrder++;
        if (name) {
            // The key is made before the name is moved into the registration.
            auto& list = byName[std::string(name->utf8())];
            registration->name = std::move(name);
            list.push_back(registration);
        } else {
            anyName.push_back(registration);
        }
        return registration;
    }

    /// Removes the registrations that `matches`, then waits until none of
    /// them runs on another thread.
    template<class Matches>
    void remove(const Matches& matches)
    {
        // Keeps the registrations alive during the wait below, when they are no longer in any
        // list.
        NotificationRegistrations removed;
        std::vector<NotificationCallback> callbacks; // destroyed after the lock
        std::unique_lock lock(mutex);
        auto take = [&](NotificationRegistrations& list) {
            // The stable form keeps the remaining registrations in order for the merge in post().
            auto kept = std::stable_partition(list.begin(), list.end(),
                [&](const auto& registration) { return !matches(*registration); });
            for (auto it = kept; it != list.end(); ++it) {
                (*it)->removed = true;
                removed.push_back(std::move(*it));
            }
            list.erase(kept, list.end());
        };
        for (auto it = byName.begin(); it != byName.end();) {
            take(it->second);
            // Names without observers are dropped, so the map does not grow with every name ever
            // used.
            it = it->second.empty() ? byName.erase(it) : std::next(it);
        }
        take(anyName);
        for (const auto& registration : removed) {
            // Calls this thread is inside cannot end while it waits here, so they are not waited
            // for. With 3 calls in progress, one of them ours, the wait ends at 1 and CallScope
            // drops the callback later. The caller must not hold a lock that a callback on another
            // thread needs, or neither would go on.
            const auto ownCalls = static_cast<int>(
                std::count(tNotificationCalls.begin(), tNotificationCalls.end(), registration.get()));
            while (registration->calls > ownCalls) {
                ++waiters;
                callEnded.wait(lock);
                --waiters;
            }
            if (registration->calls == 0)
                callbacks.push_back(std::move(registration->callback));
        }
        lock.unlock();
    }

    void post(const Notification& notification)
    {
        // Shared pointers are copied, so callbacks may add or remove observers freely. One added
        // during the post is not called by it, and one removed before its turn is skipped by
        // deliver().
        NotificationRegistrations matching;
        {
            std::lock_guard guard(mutex);
            auto found = byName.find(notification.name().utf8());
            if (found == byName.end() && anyName.empty())
                return;
            static const NotificationRegistrations kNone;
            const auto& named = found != byName.end() ? found->second : kNone;
            auto accepts = [&](const NotificationRegistration& r) {
                return r.object == nullptr || r.object == notification.object();
            };
            // Both lists are in registration order: merge them.
            auto a = named.begin();
            auto b = anyName.begin();
            while (a != named.end() || b != anyName.end()) {
                // Takes the lower order of the two heads: named 0 and 3 with unnamed 1 and 2 are
                // called as 0, 1, 2, 3.
                const bool takeA = b == anyName.end() || (a != named.end() && (*a)->order < (*b)->order);
                const auto& next = takeA ? *a++ : *b++;
                if (accepts(*next))
                    matching.push_back(next);
            }
        }
        for (const auto& registration : matching)
            deliver(*registration, notification);
    }

    void deliver(NotificationRegistration& registration, const Notification& notification)
    {
        {
            std::lock_guard guard(mutex);
            if (registration.removed)
                return;
            // Counted under the same lock as the check above, so a remover either sees this call
            // and waits, or marks the registration first and the call never starts.
            ++registration.calls;
        }
        // Ends the call even when the callback throws.
        struct CallScope {
            Center& center;
            NotificationRegistration& registration;
            ~CallScope()
            {
                tNotificationCalls.pop_back();
                NotificationCallback finished; // destroyed after the lock
                std::lock_guard guard(center.mutex);
                --registration.calls;
                // The last call to end on a removed registration drops the callback, which covers
                // an observer that removes itself from inside its own callback.
                if (registration.removed && registration.calls == 0)
                    finished = std::move(registration.callback);
                // Everyone is woken, because removers may be waiting for different registrations;
                // each one checks its own count again.
                if (center.waiters > 0)
                    center.callEnded.notify_all();
            }
        };
        tNotificationCalls.push_back(&registration);
        CallScope scope { *this, registration };
        registration.callback(notification);
    }
};

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept
{
    // Without this test, moving a token onto itself would remove its own registration.
    if (this != &other) {
        reset();
        center_ = std::move(other.center_);
        registration_ = std::move(other.registration_);
    }
    return *this;
}

ObserverToken::~ObserverToken()
{
    // Destroying the token ends the observation, so it must be kept for as long as callbacks are
    // wanted.
    reset();
}

void ObserverToken::reset()
{
    // Both members are emptied before the removal, so a second reset() finds nothing to do. If the
    // centre is gone, there is nothing left to remove.
    auto registration = std::move(registration_);
    registration_ = nullptr;
    auto center = center_.lock();
    center_.reset();
    if (registration && center)
        center->remove([&](const Registration& r) { return &r == registration.get(); });
}

bool ObserverToken::isActive() const
{
    auto center = center_.lock();
    if (!center || !registration_)
        return false;
    std::lock_guard guard(center->mutex);
    // Also false after removeObserver() took the registration while the token still existed.
    return !registration_->removed;
}

NotificationCenter::NotificationCenter() : center_(std::make_shared<ObserverToken::Center>()) { }

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Never deleted, so code that runs during static destruction can still use it.
    static NotificationCenter* center = new NotificationCenter; // lives for the process
    return *center;
}

ObserverToken NotificationCenter::addObserver(const void* owner, std::optional<String> name, const Object* object,
    NotificationCallback callback)
{
    auto registration = center_->add(owner, std::move(name), object, std::move(callback));
    return ObserverToken(center_, std::move(registration));
}

void NotificationCenter::removeObserver(const void* owner)
{
    // Null would otherwise match every registration that was added without an owner; those go
    // through their tokens.
    if (!owner)
        return;
    center_->remove([owner](const ObserverToken::Registration& r) { return r.owner == owner; });
}

void NotificationCenter::removeObserver(const void* owner, const std::optional<String>& name, const Object* object)
{
    if (!owner)
        return;
    center_->remove([&](const ObserverToken::Registration& r) {
        // An empty name or a null object matches anything. A given name does not remove a
        // registration made for all names, which has none of its own.
        return r.owner == owner && (!name || (r.name && *r.name == *name)) && (!object || r.object == object);
    });
}

void NotificationCenter::post(const String& name, const Object* object, Ref<Dictionary> userInfo)
{
    center_->post(Notification(name, object, std::move(userInfo)));
}

bool NotificationCenter::postOnMainThread(const String& name, const Object* object, Ref<Dictionary> userInfo,
    bool waitUntilDone)
{
    // Held weakly, so a waiting post does not keep the centre alive; if the centre is gone by
    // then, nothing is sent.
    std::weak_ptr<ObserverToken::Center> center = center_;
    // The sender is retained until delivery, since the caller may release it before the main
    // thread gets there.
    Ref<const Object> sender = Ref<const Object>::retain(object);
    return performOnMainThread(
        [center, name, sender, userInfo] {
            if (auto alive = center.lock())
                alive->post(Notification(name, sender.get(), userInfo));
        },
        waitUntilDone);
}

} // namespace fnd
