// The exported string functions.

#include "helvick/strings/StringFunctions.hpp"

#include "fnd/ClassInfo.hpp"

namespace {

// The shared rule of the comparators (x and y already in the order to compare).
fnd::ComparisonResult compareStringValues(const fnd::Value& x, const fnd::Value& y, fnd::CompareOptions options, bool descending)
{
    // With this case out of the way, the single-nil tests below can take it that the other operand
    // holds a value.
    if (x.isNil() && y.isNil())
        return fnd::ComparisonResult::Same;
    if (x.isObject() && y.isObject() && x.objectPointer() == y.objectPointer())
        return fnd::ComparisonResult::Same;
    // Nil placement has its own direction and does not go through the exchange below. With x nil
    // and y "a", the ascending form answers Descending, so x goes after y; the descending form
    // answers Ascending, so x goes first.
    if (x.isNil())
        return descending ? fnd::ComparisonResult::Ascending : fnd::ComparisonResult::Descending;
    if (y.isNil())
        return descending ? fnd::ComparisonResult::Descending : fnd::ComparisonResult::Ascending;
    // Exchanging the operands reverses the order without having to invert a result. Descending
    // with x "a2" and y "a10" compares "a10" with "a2", which is numerically Descending, so x
    // sorts after y.
    const fnd::Value& first = descending ? y : x;
    const fnd::Value& second = descending ? x : y;
    // The options take effect just for two strings; a string against a number goes to
    // fnd::compare, which is not given them.
    if (first.isString() && second.isString())
        return first.asString().compare(second.asString(), options);
    return fnd::compare(first, second);
}

constexpr fnd::CompareOptions kCaseInsensitiveNumeric = fnd::CompareOptions::CaseInsensitive | fnd::CompareOptions::Numeric;

} // namespace

fnd::String StringFromBOOL(bool value)
{
    return value ? fnd::String("YES") : fnd::String("NO");
}

fnd::String MethodExceptionPrefix(const fnd::Object* object, fnd::Selector selector)
{
    // A null object has no class name to ask for, so this must come before className().
    if (!object)
        return fnd::String::format("*** +[nil %s", selector.name());
    return fnd::String::format("*** -[%s %s", object->className(), selector.name());
}

fnd::String MethodExceptionPrefix(const fnd::ClassInfo& cls, fnd::Selector selector)
{
    return fnd::String::format("*** +[%s %s", cls.name(), selector.name());
}

fnd::ComparisonResult CompareStringUsingCaseInsensitiveNumericSearch(const fnd::Value& a, const fnd::Value& b, void*)
{
    return compareStringValues(a, b, kCaseInsensitiveNumeric, false);
}

fnd::ComparisonResult CompareStringUsingCaseInsensitiveNumericSearchDescending(const fnd::Value& a, const fnd::Value& b, void*)
{
    return compareStringValues(a, b, kCaseInsensitiveNumeric, true);
}

fnd::ComparisonResult CompareStringUsingLiteralSearch(const fnd::Value& a, const fnd::Value& b, void*)
{
    return compareStringValues(a, b, fnd::CompareOptions::Literal, false);
}

fnd::ComparisonResult CompareObjectsUsingLiteralNumericKeyPathSearch(const fnd::Value& a, const fnd::Value& b, void* keyPath)
{
    // The context is dereferenced without a check, so it must point to a live fnd::String for the
    // whole sort.
    const auto& path = *static_cast<const fnd::String*>(keyPath);
    // Both key paths are looked up again at each comparison. An element that is nil or a scalar
    // yields nil here and so sorts last.
    return compareStringValues(helvickValueForKeyPath(a, path.utf8()), helvickValueForKeyPath(b, path.utf8()),
        kCaseInsensitiveNumeric, false);
}

fnd::ComparisonResult CompareObjectsUsingLiteralNumericKeyPathSearchDescending(const fnd::Value& a, const fnd::Value& b, void* keyPath)
{
    const auto& path = *static_cast<const fnd::String*>(keyPath);
    return compareStringValues(helvickValueForKeyPath(a, path.utf8()), helvickValueForKeyPath(b, path.utf8()),
        kCaseInsensitiveNumeric, true);
}

fnd::Value helvickValueForKey(const fnd::Value& value, std::string_view key)
{
    // A null object pointer stands for a value without keys; testing it here lets the comparators
    // pass elements of mixed kinds.
    const fnd::Object* object = value.objectPointer();
    return object ? object->valueForKey(key) : fnd::Value();
}

fnd::Value helvickValueForKeyPath(const fnd::Value& value, std::string_view keyPath)
{
    const fnd::Object* object = value.objectPointer();
    return object ? object->valueForKeyPath(keyPath) : fnd::Value();
}
