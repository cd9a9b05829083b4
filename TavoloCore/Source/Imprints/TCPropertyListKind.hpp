#pragma once
// The kind of a property-list object, found with one type look-up instead of
// a cast per kind: fnd's string, data, array and dictionary classes are
// final, so an object's exact type is its kind. Types are compared by the
// address of their type_info first (each has one, in fnd), by name only when
// no address matches.
// Threads: pure functions; share freely.

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <typeinfo>

namespace tc::detail {

enum class PropertyListKind : uint8_t { String, Data, Array, Dictionary, Other };

inline PropertyListKind propertyListKind(const fnd::Object* object) noexcept
{
    if (!object)
        return PropertyListKind::Other;
    const std::type_info& type = typeid(*object);
    if (&type == &typeid(fnd::StringObject))
        return PropertyListKind::String;
    if (&type == &typeid(fnd::Dictionary))
        return PropertyListKind::Dictionary;
    if (&type == &typeid(fnd::Array))
        return PropertyListKind::Array;
    if (&type == &typeid(fnd::Data))
        return PropertyListKind::Data;
    if (type == typeid(fnd::StringObject))
        return PropertyListKind::String;
    if (type == typeid(fnd::Dictionary))
        return PropertyListKind::Dictionary;
    if (type == typeid(fnd::Array))
        return PropertyListKind::Array;
    if (type == typeid(fnd::Data))
        return PropertyListKind::Data;
    return PropertyListKind::Other;
}

/// The object as a T when it is exactly one (T: a final fnd class above).
template<class T>
const T* propertyListObject(const fnd::Object* object, PropertyListKind kind) noexcept
{
    return propertyListKind(object) == kind ? static_cast<const T*>(object) : nullptr;
}

/// The text of a string key, or null when the key is no string.
inline const fnd::StringObject* stringKey(const fnd::Value& key) noexcept
{
    return propertyListObject<fnd::StringObject>(key.objectPointer(), PropertyListKind::String);
}

} // namespace tc::detail
