#pragma once
// Object: the base of every reference-counted object of the system.
// Ownership: a new object starts with one reference, owned by whoever made it
// (normally adopted at once by a Ref). The last release calls lastReleased(),
// which deletes the object unless a subclass keeps it (a spare list, say).
// Every object answers its class (ClassInfo, made by FND_CLASS and
// FND_DEFINE_CLASS), kind, exact-class and protocol tests, registered
// selectors, descriptions, sizeOf, equality and hash, copies and key-value
// coding and observing. A side table, made on first use, holds the object's
// monitor (see Synchronized) and its observation records (the observing types
// are in fnd/KeyValueObserving.hpp).
// Threads: retain, release, class tests, the monitor and key-value observing
// (registration, announcements) are safe from any thread; the rest follows
// each subclass's rule.

#include "fnd/Ref.hpp"
#include "fnd/Selector.hpp"
#include "fnd/detail/SideTable.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

class ChangeGuard;
class ClassInfo;
class IndexSet;
class Observer;
class Set;
class String;
class Value;
enum class ObservingOptions : uint32_t;
enum class ChangeKind : uint32_t;
enum class SetMutation : uint32_t;

/// Declares a class's ClassInfo inside its body: a static staticClass() and the
/// objectClass() override. Pair it with FND_DEFINE_CLASS in the class's .cpp.
/// Leaves the access at public.
#define FND_CLASS(Name, Base)                                                              \
    FND_CLASS_STATIC(Name, Base)                                                           \
    const ::fnd::ClassInfo& objectClass() const override { return staticClass(); }

/// As FND_CLASS, without the objectClass() override, for a class that answers
/// one of several records (a mutable collection answers its mutable class).
#define FND_CLASS_STATIC(Name, Base)                                                       \
public:                                                                                    \
    using Super = Base;                                                                    \
    static const ::fnd::ClassInfo& staticClass();

class Object {
public:
    Object() noexcept = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void retain() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            lastReleased();
    }
    int32_t retainCount() const noexcept { return refs_.load(std::memory_order_acquire); }
    /// Retains unless the last release has already happened (the object is
    /// on its way out): for lists that name objects without owning them and
    /// drop them from their destructors. False, and no retain, when dying.
    bool retainUnlessReleased() const noexcept
    {
        int32_t n = refs_.load(std::memory_order_relaxed);
        while (n > 0)
            if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed))
                return true;
        return false;
    }

    // Class identity.
    static const ClassInfo& staticClass();
    virtual const ClassInfo& objectClass() const;
    /// This object's class is `cls` or one of its subclasses.
    bool isKindOfClass(const ClassInfo& cls) const;
    /// This object's class is exactly `cls`.
    bool isMemberOfClass(const ClassInfo& cls) const;
    /// The class or a superclass lists the protocol name.
    bool conformsTo(std::string_view protocol) const;
    /// The class name as text (NSStringFromClass).
    std::string_view className() const;

    // Selectors: only those in the registered method tables of the class chain.
    virtual bool respondsToSelector(Selector selector) const;
    /// Calls a registered method; an unknown selector is logged and answers nil.
    virtual Value perform(Selector selector, std::span<const Value> arguments = {});

    // Descriptions and size.
    /// "<ClassName: 0x...>" by default.
    virtual String description() const;
    /// The prefix followed by description() by default.
    virtual String descriptionWithPrefix(const String& prefix) const;
    /// Bytes held: the object's own heap block as the allocator reports it
    /// (subclasses add what they own by the element rule). Heap objects only.
    virtual size_t sizeOf() const;
    /// The size of this object's own heap block.
    size_t heapBlockSize() const;

    // Equality: identity and address hash by default.
    virtual bool isEqual(const Object& other) const;
    virtual size_t hash() const;

    /// copyWithZone: / mutableCopy. The defaults throw NSInvalidArgumentException
    /// (the object does not copy).
    virtual Ref<Object> copy() const;
    virtual Ref<Object> mutableCopy() const;

    // Key-value coding: the property table of the class chain first, then the
    // undefined-key hooks.
    virtual Value valueForKey(std::string_view key) const;
    virtual void setValue(const Value& value, std::string_view key);
    /// "a.b.c": valueForKey("a"), then its valueForKeyPath("b.c"); nil stops the walk.
    virtual Value valueForKeyPath(std::string_view keyPath) const;
    virtual void setValueForKeyPath(const Value& value, std::string_view keyPath);
    /// Throws NSUnknownKeyException.
    virtual Value valueForUndefinedKey(std::string_view key) const;
    /// Throws NSUnknownKeyException.
    virtual void setValueForUndefinedKey(const Value& value, std::string_view key);
    /// A nil set on a scalar property; throws NSInvalidArgumentException.
    virtual void setNilValueForKey(std::string_view key);

    // Key-value observing (fnd/KeyValueObserving.hpp has the types). Neither
    // the observer nor this object is retained; remove registrations before
    // either goes away.
    /// Registers `observer` for a key or a dotted key path ("asset.workingPath").
    /// With option Initial one notice is sent before this returns.
    void addObserver(Observer& observer, std::string_view keyPath, ObservingOptions options, void* context = nullptr);
    /// Removes the most recent registration of `observer` for `keyPath`
    /// (one that is not registered is logged and ignored).
    void removeObserver(Observer& observer, std::string_view keyPath);
    /// As above, matching the context too.
    void removeObserver(Observer& observer, std::string_view keyPath, void* context);
    /// Announce a change of `key` by hand; every will must be paired with its
    /// did on the same thread (pairs may nest, also for the same key).
    void willChangeValueForKey(std::string_view key);
    void didChangeValueForKey(std::string_view key);
    /// Announce an ordered to-many change at `indexes` of the array-valued key.
    void willChange(ChangeKind kind, const IndexSet& indexes, std::string_view key);
    void didChange(ChangeKind kind, const IndexSet& indexes, std::string_view key);
    /// Announce a mutation of the set-valued key with `objects`.
    void willChangeValueForKey(std::string_view key, SetMutation mutation, const Set& objects);
    void didChangeValueForKey(std::string_view key, SetMutation mutation, const Set& objects);
    /// Whether setters (ChangeGuard) and setValue announce `key` by themselves.
    /// The default is true unless the class record marks the key manual.
    virtual bool automaticallyNotifiesObserversForKey(std::string_view key) const;
    /// The key paths whose changes are changes of `key`. The default collects
    /// the class records' dependent keys along the class chain.
    virtual std::vector<std::string> keyPathsForValuesAffectingValueForKey(std::string_view key) const;
    /// False when nothing observes this object (two atomic loads).
    bool hasObservers() const noexcept
    {
        const detail::SideTable* table = side_.load(std::memory_order_acquire);
        return table && table->observationCount.load(std::memory_order_acquire) != 0;
    }
    /// Object::ChangeGuard names the same guard inside member functions of subclasses.
    using ChangeGuard = ::fnd::ChangeGuard;

    /// The object's monitor (a recursive mutex in the side table, made on first use).
    std::recursive_mutex& monitor() const;
    /// Internal: the side table, made on first use (observation code extends it).
    detail::SideTable& sideTable() const;
    detail::SideTable* existingSideTable() const noexcept { return side_.load(std::memory_order_acquire); }

protected:
    virtual ~Object();
    /// Called once the count reaches zero. The default deletes the object; an
    /// override that keeps it must bring the count back with resurrect().
    virtual void lastReleased() const { delete this; }
    void resurrect() const noexcept { refs_.store(1, std::memory_order_release); }

private:
    mutable std::atomic<int32_t> refs_ { 1 };
    mutable std::atomic<detail::SideTable*> side_ { nullptr };
};

/// Automatic change notification for a C++ setter: announces will-change of
/// `key` when made and did-change when it goes out of scope. It does nothing
/// when nothing observes the object (one check of hasObservers), when
/// automaticallyNotifiesObserversForKey(key) is false, or inside another guard
/// of the same object and key on this thread (setValue's guard around a
/// setter that has its own). When the scope ends by an exception the pending
/// change is dropped without a notice. The object must outlive the guard.
class ChangeGuard {
public:
    ChangeGuard(Object& object, std::string_view key)
    {
        if (object.hasObservers())
            begin(object, key);
    }
    ~ChangeGuard() noexcept(false)
    {
        if (object_)
            end();
    }
    ChangeGuard(const ChangeGuard&) = delete;
    ChangeGuard& operator=(const ChangeGuard&) = delete;

private:
    void begin(Object& object, std::string_view key);
    void end();
    Object* object_ = nullptr; // set while a change is pending
    uint64_t record_ = 0; // the pending change's id on this thread
    int uncaught_ = 0; // exceptions in flight when the guard began
};

/// @synchronized(obj): holds the object's monitor for the guard's scope.
/// The object must outlive the guard (the caller holds a reference).
class Synchronized {
public:
    explicit Synchronized(const Object& object) : lock_(object.monitor()) { }
    Synchronized(const Synchronized&) = delete;
    Synchronized& operator=(const Synchronized&) = delete;

private:
    std::lock_guard<std::recursive_mutex> lock_;
};

} // namespace fnd
