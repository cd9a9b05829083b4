#pragma once
// Object: the base of every reference-counted object of the system.
// Ownership: a new object starts with one reference, owned by whoever made it
// (normally adopted at once by a Ref). The last release calls lastReleased(),
// which deletes the object unless a subclass keeps it (a spare list, say).
// Every object answers its class (ClassInfo, made by FND_CLASS and
// FND_DEFINE_CLASS), kind, exact-class and protocol tests, registered
// selectors, descriptions, sizeOf, equality and hash, copies and key-value
// coding. A side table, made on first use, holds the object's monitor (see
// Synchronized) and, later, its observation records.
// Threads: retain, release, class tests and the monitor are safe from any
// thread; the rest follows each subclass's rule.

#include "fnd/Ref.hpp"
#include "fnd/Selector.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

namespace fnd {

class ClassInfo;
class String;
class Value;

namespace detail {
struct SideTable;
}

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
