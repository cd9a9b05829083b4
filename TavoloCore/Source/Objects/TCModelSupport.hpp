#pragma once
// Private helpers of the slideshow model: the refusal log line, string
// options as values, the thread-safe seed generator and property-table
// helpers for keys that carry no value.
// Threads: every helper is safe from any thread.

#include "fnd/ClassInfo.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tc::detail {

/// Writes "Assert failure: <condition>\n" to the system log.
void assertFailure(std::string_view condition);

/// nil for none, else the string.
inline fnd::Value optionalStringValue(const std::optional<fnd::String>& text)
{
    return text ? fnd::Value(*text) : fnd::Value();
}
/// none for anything but a string.
inline std::optional<fnd::String> optionalStringFrom(const fnd::Value& value)
{
    if (value.isString())
        return value.asString();
    return std::nullopt;
}

/// A key that exists only to be observed: it reads as nil.
inline fnd::Property noValueProperty()
{
    fnd::Property property;
    property.getter = [](const fnd::Object&) { return fnd::Value(); };
    return property;
}

/// A read-only key answered by `getter(const T&)`.
template<class T, class Getter>
fnd::Property readOnlyProperty(Getter getter)
{
    fnd::Property property;
    property.getter = [getter](const fnd::Object& object) { return fnd::Value(getter(static_cast<const T&>(object))); };
    return property;
}

/// A read-write key over an optional string.
template<class T>
fnd::Property optionalStringProperty(std::optional<fnd::String> (T::*getter)() const,
    void (T::*setter)(const std::optional<fnd::String>&))
{
    fnd::Property property;
    property.getter = [getter](const fnd::Object& object) {
        return optionalStringValue((static_cast<const T&>(object).*getter)());
    };
    property.setter = [setter](fnd::Object& object, const fnd::Value& value) {
        (static_cast<T&>(object).*setter)(optionalStringFrom(value));
    };
    return property;
}

/// A number from 0 to 2^31 - 1 (the range of the C library's rand), drawn
/// from one generator shared by all threads under its own lock.
int32_t randomSeed();

} // namespace tc::detail
