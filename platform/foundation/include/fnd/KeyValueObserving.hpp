#pragma once
// Key-value observing: the public types. An Observer registers with an
// Object for a key or a dotted key path (Object::addObserver) and receives
// observeValueForKeyPath with a Change record when the value changes: around
// setters that open a ChangeGuard (and setValue through the property table),
// around explicit will/did announcements, when a dependent key's affecting
// key changes, and when any object along a key path changes.
// Ownership: neither the observer nor the observed object is retained. An
// observed object destroyed with registrations logs one line and drops them;
// an Observer destroyed with registrations removes them itself.
// Threads: registration, removal and announcements are safe from any thread.
// Delivery is synchronous on the announcing thread, never under an internal
// lock, so observers may read the object and add or remove registrations.

#include "fnd/IndexSet.hpp"
#include "fnd/Object.hpp"
#include "fnd/Value.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace fnd {

/// What a registration asks for (NSKeyValueObservingOptions); combine with |.
enum class ObservingOptions : uint32_t { None = 0, New = 1, Old = 2, Initial = 4, Prior = 8 };

constexpr ObservingOptions operator|(ObservingOptions a, ObservingOptions b) noexcept
{
    return static_cast<ObservingOptions>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr ObservingOptions operator&(ObservingOptions a, ObservingOptions b) noexcept
{
    return static_cast<ObservingOptions>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
/// True when `options` holds every bit of `flag`.
constexpr bool hasOption(ObservingOptions options, ObservingOptions flag) noexcept
{
    return (options & flag) == flag && flag != ObservingOptions::None;
}

/// The kind of a change (NSKeyValueChange): 1 setting, 2 insertion, 3 removal, 4 replacement.
enum class ChangeKind : uint32_t { Setting = 1, Insertion = 2, Removal = 3, Replacement = 4 };

/// The mutation announced for a set-valued key (NSKeyValueSetMutationKind).
enum class SetMutation : uint32_t { Union = 1, Minus = 2, Intersect = 3, Set = 4 };

/// The change dictionary handed to an observer.
/// - Setting: old and new values of the observed key path (when asked for).
/// - Indexed changes of the observed key: `indexes`; old values (an Array of
///   the elements at the indexes before) for removal and replacement, new
///   values (the elements at the indexes after) for insertion and replacement.
/// - Set mutations of the observed key: union gives Insertion with the members
///   actually added as the new value; minus and intersect give Removal with the
///   members actually removed as the old value; set gives Replacement with the
///   removed members as the old and the added members as the new value.
/// Changes reaching a registration through a dependent key or through an
/// intermediate object of its key path are Settings of the whole path.
struct Change {
    ChangeKind kind = ChangeKind::Setting;
    Value oldValue, newValue; ///< nil when not asked for or not applicable
    std::optional<IndexSet> indexes; ///< ordered to-many changes
    bool isPrior = false; ///< the before-change notice (option Prior)
};

namespace detail {
struct KvoObserverLinks;
struct KvoAccess;
} // namespace detail

/// Receives change notices. Registrations are not retained; a destroyed
/// observer removes the registrations it still has. It must not be destroyed
/// while another thread may be delivering to it.
class Observer {
public:
    Observer() noexcept = default;
    /// A copy observes nothing: registrations belong to the original.
    Observer(const Observer&) noexcept { }
    Observer& operator=(const Observer&) noexcept { return *this; }
    virtual ~Observer();

    /// Called on the announcing thread. `object` is the object the registration
    /// was made with, `keyPath` its key path, `context` its context. `change` is
    /// never null when the call comes from observation.
    virtual void observeValueForKeyPath(std::string_view keyPath, Object& object, const Change* change, void* context) = 0;

private:
    friend struct detail::KvoAccess;
    std::atomic<detail::KvoObserverLinks*> kvoLinks_ { nullptr }; // this observer's registrations, made on first use
};

} // namespace fnd
