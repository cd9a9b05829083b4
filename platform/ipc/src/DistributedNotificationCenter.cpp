// The in-process distributed notification centre.
#include "ipc/DistributedNotificationCenter.hpp"

#include "fnd/PropertyList.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"

#include <atomic>

namespace ipc {

struct DistributedNotificationCenter::Registration {
    const void* token;
    Callback callback;
    std::optional<fnd::String> name;
    std::optional<fnd::String> object;
    fnd::Ref<fnd::RunLoop> runLoop;
    std::atomic<bool> active { true };
};

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter()
{
    static DistributedNotificationCenter* center = new DistributedNotificationCenter; // lives for the process
    return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter() = default;

DistributedNotificationCenter::~DistributedNotificationCenter()
{
    for (auto& registration : registrations_)
        registration->active = false;
}

bool DistributedNotificationCenter::postNotification(const fnd::String& name, const std::optional<fnd::String>& object,
    const fnd::Ref<fnd::Dictionary>& userInfo, bool)
{
    // The user information travels as a binary property list, as it will
    // between processes; each observer reads its own copy.
    fnd::Ref<fnd::Data> encoded;
    if (userInfo) {
        encoded = fnd::plist::write(fnd::Value(userInfo), fnd::plist::Format::Binary);
        if (!encoded)
            return false;
    }
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& registration : registrations_) {
            if (registration->name && *registration->name != name)
                continue;
            if (registration->object && (!object || *registration->object != *object))
                continue;
            targets.push_back(registration);
        }
    }
    for (const auto& registration : targets) {
        auto work = [registration, name, object, encoded] {
            if (!registration->active)
                return;
            DistributedNotification notification { name, object, nullptr };
            if (encoded)
                notification.userInfo = fnd::plist::read(*encoded).asDictionary();
            registration->callback(notification);
        };
        registration->runLoop->perform(std::move(work), { fnd::RunLoopMode::defaultMode() });
    }
    return true;
}

void DistributedNotificationCenter::addObserver(const void* token, Callback callback, const std::optional<fnd::String>& name,
    const std::optional<fnd::String>& object)
{
    auto registration = std::make_shared<Registration>();
    registration->token = token;
    registration->callback = std::move(callback);
    registration->name = name;
    registration->object = object;
    registration->runLoop = fnd::Ref<fnd::RunLoop>::retain(&fnd::RunLoop::current());
    std::lock_guard<std::mutex> lock(mutex_);
    registrations_.push_back(std::move(registration));
}

void DistributedNotificationCenter::removeObserver(const void* token)
{
    std::vector<std::shared_ptr<Registration>> removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = registrations_.begin(); it != registrations_.end();) {
            if ((*it)->token == token) {
                (*it)->active = false;
                removed.push_back(std::move(*it));
                it = registrations_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Registrations (and their run loops) are released outside the lock.
}

} // namespace ipc
