// Object: class tests, selectors, descriptions, sizes, equality, copies,
// key-value coding defaults and the lazily made side table. The observing
// members are in src/observation.

#include "fnd/Object.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"
#include "fnd/detail/SideTable.hpp"

#include <malloc.h>

namespace fnd {

// Gives every object its default behaviour, nearly all of it driven by the ClassInfo that
// objectClass() returns: class tests, selector calls and key lookups read that table. A selector
// missing from it is logged and answers nil, while a missing key ends in an undefined-key method
// that throws. Key paths are walked one key at a time through valueForKey(). Locking and
// observation state sit in a side table that sideTable() makes on demand and the destructor
// deletes.
const ClassInfo& Object::staticClass()
{
    static ClassInfo& info = *new ClassInfo("NSObject", nullptr); // lives for the process
    return info;
}

namespace {
// Runs during static initialisation. Calling staticClass() builds the ClassInfo on demand, so the
// order in which source files are initialised does not matter.
const bool objectClassRegistered = [] {
    ClassRegistry::shared().registerClass(const_cast<ClassInfo&>(Object::staticClass()));
    return true;
}();
} // namespace

Object::~Object()
{
    detail::SideTable* table = side_.load(std::memory_order_acquire);
    if (!table)
        return;
    // The nodes go first because the call still needs the table. Derived parts are already
    // destroyed here, so virtual calls on this object reach Object's own versions.
    if (table->observationCount.load(std::memory_order_acquire) != 0)
        detail::dropObservationsOfDyingObject(*this, *table);
    delete table;
}

const ClassInfo& Object::objectClass() const
{
    return staticClass();
}

bool Object::isKindOfClass(const ClassInfo& cls) const
{
    return objectClass().isSubclassOf(cls);
}

bool Object::isMemberOfClass(const ClassInfo& cls) const
{
    return &objectClass() == &cls;
}

bool Object::conformsTo(std::string_view protocol) const
{
    return objectClass().conformsTo(protocol);
}

std::string_view Object::className() const
{
    return objectClass().name();
}

bool Object::respondsToSelector(Selector selector) const
{
    return objectClass().methodFor(selector) != nullptr;
}

// An unknown selector yields nil, just as a method returning nil does; respondsToSelector() tells
// the two apart.
Value Object::perform(Selector selector, std::span<const Value> arguments)
{
    if (const Method* method = objectClass().methodFor(selector))
        return (*method)(*this, arguments);
    log("-[%s %s]: unrecognized selector sent to instance %p", std::string(className()),
        std::string(selector.name()), static_cast<const void*>(this));
    return Value();
}

String Object::description() const
{
    return format("<%s: %p>", std::string(className()), static_cast<const void*>(this));
}

String Object::descriptionWithPrefix(const String& prefix) const
{
    return prefix + description();
}

size_t Object::heapBlockSize() const
{
    // The cast to void yields the start of the most derived object, which is what malloc needs;
    // with multiple inheritance `this` may point inside the block. The usable size can exceed the
    // size requested.
    return malloc_usable_size(const_cast<void*>(dynamic_cast<const void*>(this)));
}

size_t Object::sizeOf() const
{
    return heapBlockSize();
}

bool Object::isEqual(const Object& other) const
{
    return this == &other;
}

size_t Object::hash() const
{
    // Hashing the address matches isEqual(), which compares identity. A class that changes one
    // must change the other, so that equal objects hash alike.
    return std::hash<const void*>()(this);
}

Ref<Object> Object::copy() const
{
    raise(NSInvalidArgumentException,
        format("-[%s copyWithZone:]: unrecognized selector sent to instance %p", std::string(className()),
            static_cast<const void*>(this)));
}

Ref<Object> Object::mutableCopy() const
{
    raise(NSInvalidArgumentException,
        format("-[%s mutableCopyWithZone:]: unrecognized selector sent to instance %p", std::string(className()),
            static_cast<const void*>(this)));
}

Value Object::valueForKey(std::string_view key) const
{
    if (const Property* property = objectClass().propertyFor(key); property && property->getter)
        return property->getter(*this);
    return valueForUndefinedKey(key);
}

void Object::setValue(const Value& value, std::string_view key)
{
    if (const Property* property = objectClass().propertyFor(key); property && property->setter) {
        // Tested before the guard is made, so a nil refused for a scalar property announces no
        // change.
        if (value.isNil() && property->scalar) {
            setNilValueForKey(key);
            return;
        }
        ChangeGuard guard(*this, key); // automatic notification, as a setter's own guard gives
        property->setter(*this, value);
        return;
    }
    setValueForUndefinedKey(value, key);
}

Value Object::valueForKeyPath(std::string_view keyPath) const
{
    size_t dot = keyPath.find('.');
    if (dot == std::string_view::npos)
        return valueForKey(keyPath);
    // For "a.b.c" the dot is at 1: the head is the value for "a", and the recursion gets "b.c"
    // from position 2.
    Value head = valueForKey(keyPath.substr(0, dot));
    if (head.isNil())
        return Value();
    // Boxing lets a scalar head answer the rest of the path, and the local reference keeps the
    // object alive during the recursion.
    Ref<Object> object = head.object();
    return object->valueForKeyPath(keyPath.substr(dot + 1));
}

void Object::setValueForKeyPath(const Value& value, std::string_view keyPath)
{
    size_t dot = keyPath.find('.');
    if (dot == std::string_view::npos) {
        setValue(value, keyPath);
        return;
    }
    Value head = valueForKey(keyPath.substr(0, dot));
    // A nil link in the path drops the write silently.
    if (head.isNil())
        return;
    Ref<Object> object = head.object();
    object->setValueForKeyPath(value, keyPath.substr(dot + 1));
}

namespace {
Ref<Dictionary> unknownKeyInfo(const Object& object, std::string_view key);
}

Value Object::valueForUndefinedKey(std::string_view key) const
{
    throw Exception(String(NSUnknownKeyException),
        format("[<%s %p> valueForUndefinedKey:]: this class is not key value coding-compliant for the key %s.",
            std::string(className()), static_cast<const void*>(this), std::string(key)),
        unknownKeyInfo(*this, key));
}

void Object::setValueForUndefinedKey(const Value&, std::string_view key)
{
    throw Exception(String(NSUnknownKeyException),
        format("[<%s %p> setValue:forUndefinedKey:]: this class is not key value coding-compliant for the key %s.",
            std::string(className()), static_cast<const void*>(this), std::string(key)),
        unknownKeyInfo(*this, key));
}

void Object::setNilValueForKey(std::string_view key)
{
    raise(NSInvalidArgumentException,
        format("[<%s %p> setNilValueForKey]: could not set nil as the value for the key %s.", std::string(className()),
            static_cast<const void*>(this), std::string(key)));
}

std::recursive_mutex& Object::monitor() const
{
    return sideTable().monitor;
}

detail::SideTable& Object::sideTable() const
{
    detail::SideTable* table = side_.load(std::memory_order_acquire);
    if (table)
        return *table;
    auto* fresh = new detail::SideTable();
    // Threads may race to install a table; the loser deletes its own and uses the winner's, which
    // the failed exchange stored in `table`. The strong form matters: a spurious failure would
    // leave `table` null.
    if (side_.compare_exchange_strong(table, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
        return *fresh;
    delete fresh;
    return *table;
}

} // namespace fnd

#include "fnd/Dictionary.hpp"

namespace fnd {
namespace {
Ref<Dictionary> unknownKeyInfo(const Object& object, std::string_view key)
{
    auto info = Dictionary::createMutable(2);
    // Takes a reference, so the target stays alive while the exception's dictionary holds it.
    info->setObject(Value::retain(&object), Value(NSTargetObjectUserInfoKey));
    info->setObject(Value(key), Value(NSUnknownUserInfoKey));
    return info;
}
} // namespace
} // namespace fnd
