// The distributed notification centre: registrations and delivery on each
// observer's run loop; posts on the session bus when there is one.
#include "ipc/DistributedNotificationCenter.hpp"

#include "NotificationBus.hpp"

#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"

#include <atomic>

namespace ipc {
namespace {

// A name the bus can match on (a match rule quotes it): else the observer
// hears every name and the centre filters.
std::optional<fnd::String> matchableName(const std::optional<fnd::String>& name)
{
    // A nullopt result makes the bus watch every name. An observer of "a,b" is therefore watched
    // without a name, and deliver picks out the matching notifications.
    if (!name || name->length() > kMaxNotificationKey)
        return std::nullopt;
    const std::string text(name->utf8());
    return text.find_first_of("'\\,") == std::string::npos ? name : std::nullopt;
}

} // namespace

// Gives an empty text when the payload may be handed on, else the rest of a sentence for the log
// line in received. An empty dictionary passes, and a key of exactly 64 characters is still
// accepted.
std::string checkReceivedUserInfo(const fnd::Data& payload)
{
    const fnd::Value value = fnd::plist::read(payload);
    const auto dictionary = value.asDictionary();
    if (!dictionary)
        return "is not a property-list dictionary";
    for (const auto& [key, element] : *dictionary)
        if (!key.isString() || key.asString().length() > kMaxNotificationKey)
            return "has a key that is not a string of at most 64 characters";
    return {};
}

// Shared between the table and the work queued on run loops, so it outlives its removal from the
// table while a delivery is pending. The flag is atomic because removal and delivery may happen on
// different threads.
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
    static auto* center = new DistributedNotificationCenter(Transport::SessionBus); // lives for the process
    return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter(Transport transport)
{
    // The callback captures this and uses the mutex and the table, which are declared before the
    // bus and so already exist here. For Transport::Process the bus stays null.
    if (transport == Transport::SessionBus)
        bus_ = NotificationBus::connect(
            [this](const fnd::String& name, const std::optional<fnd::String>& object, fnd::Ref<fnd::Data> payload) {
                received(name, object, std::move(payload));
            });
}

DistributedNotificationCenter::~DistributedNotificationCenter()
{
    // The bus holds a callback into this object, so it goes before the registrations are touched.
    // Work already queued keeps its registration alive and returns early once the flag is false.
    bus_.reset();
    for (auto& registration : registrations_)
        registration->active = false;
}

bool DistributedNotificationCenter::postNotification(const fnd::String& name, const std::optional<fnd::String>& object,
    const fnd::Ref<fnd::Dictionary>& userInfo, bool)
{
    if (name.length() == 0 || name.length() > kMaxNotificationKey || (object && object->length() > kMaxNotificationKey)) {
        fnd::log("ipc: the notification name %@ is empty or above 64 characters; not posted", name);
        return false;
    }
    // The user information travels as a binary property list, as it does
    // between processes; each observer reads its own copy.
    fnd::Ref<fnd::Data> encoded;
    if (userInfo) {
        // Encoding comes before either route, so user information that cannot be written or is too
        // large is refused the same way with and without a bus.
        encoded = fnd::plist::write(fnd::Value(userInfo), fnd::plist::Format::Binary);
        if (!encoded)
            return false;
        if (encoded->length() > kMaxNotificationPayload) {
            fnd::log("ipc: the user information of %@ is above 64 KiB; not posted", name);
            return false;
        }
    }
    if (bus_ && bus_->post(name, object, encoded))
        return true; // it comes back from the bus like any other process's
    // Reached without a bus or when the bus did not take the post. After a successful bus post
    // this would make local observers hear the notification twice.
    deliver(name, object, encoded);
    return true;
}

void DistributedNotificationCenter::received(const fnd::String& name, const std::optional<fnd::String>& object, fnd::Ref<fnd::Data> payload)
{
    if (payload) {
        if (const std::string why = checkReceivedUserInfo(*payload); !why.empty()) {
            fnd::log("ipc: the user information of %@ %@; dropped", name, fnd::String(why));
            // Just the user information is lost: observers still hear the name and object, with a
            // null userInfo.
            payload = nullptr;
        }
    }
    deliver(name, object, payload);
}

void DistributedNotificationCenter::deliver(const fnd::String& name, const std::optional<fnd::String>& object, const fnd::Ref<fnd::Data>& encoded)
{
    // Matches are copied under the lock and queued after it is released, so the table may change
    // meanwhile without upsetting the second loop.
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& registration : registrations_) {
            if (registration->name && *registration->name != name)
                continue;
            // An observer that asked for an object does not hear a notification without one; an
            // observer that asked for none hears both kinds.
            if (registration->object && (!object || *registration->object != *object))
                continue;
            targets.push_back(registration);
        }
    }
    for (const auto& registration : targets) {
        auto work = [registration, name, object, encoded] {
            // Checked when the work runs, not when it is queued, so an observer removed in between
            // is skipped.
            if (!registration->active)
                return;
            DistributedNotification notification { name, object, nullptr };
            // Decoding inside each observer's work gives each its own dictionary, so a change made
            // by one does not show in another's.
            if (encoded)
                notification.userInfo = fnd::plist::read(*encoded).asDictionary();
            registration->callback(notification);
        };
        registration->runLoop->perform(std::move(work), { fnd::RunLoopMode::defaultMode() });
    }
}

void DistributedNotificationCenter::addObserver(const void* token, Callback callback, const std::optional<fnd::String>& name,
    const std::optional<fnd::String>& object)
{
    auto registration = std::make_shared<Registration>();
    registration->token = token;
    registration->callback = std::move(callback);
    registration->name = name;
    registration->object = object;
    // The calling thread's loop is fixed here, so an observer must be added on the thread where it
    // wants its callbacks.
    registration->runLoop = fnd::Ref<fnd::RunLoop>::retain(&fnd::RunLoop::current());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        registrations_.push_back(registration);
    }
    // The registration is in the table before the bus starts watching, so a notification that
    // arrives at once already finds it. The name passed must be worked out the same way in
    // removeObserver, so that each watch is matched by its unwatch.
    if (bus_)
        bus_->watch(matchableName(name));
}

void DistributedNotificationCenter::removeObserver(const void* token)
{
    std::vector<std::shared_ptr<Registration>> removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = registrations_.begin(); it != registrations_.end();) {
            if ((*it)->token == token) {
                (*it)->active = false;
                // Moved out so that the name is still there for the unwatch below and a last
                // reference is not dropped under the lock.
                removed.push_back(std::move(*it));
                it = registrations_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Match rules and registrations (with their run loops) go outside the lock.
    if (bus_)
        for (const auto& registration : removed)
            bus_->unwatch(matchableName(registration->name));
}

} // namespace ipc
