#pragma once
// The exported string functions: BOOL texts, the start of an exception
// reason naming a method, and the sort functions for sorts with a function
// and a context. Sort functions answer Same for the same object or two nils;
// ascending forms put nil last, descending forms put nil first and compare
// with the operands exchanged. Non-string values compare with fnd::compare.
// Threads: pure functions.

#include "fnd/Object.hpp"
#include "fnd/Range.hpp"
#include "fnd/Selector.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

namespace fnd {
class ClassInfo;
}

/// A sort function: element a, element b, the caller's context.
using SortFunction = fnd::ComparisonResult (*)(const fnd::Value& a, const fnd::Value& b, void* context);

/// "YES" for true, else "NO".
fnd::String StringFromBOOL(bool value);
/// "*** -[Class selector" for an instance, "*** +[nil selector" for null;
/// no closing bracket: the caller appends the rest of the reason.
fnd::String MethodExceptionPrefix(const fnd::Object* object, fnd::Selector selector);
/// "*** +[Class selector" for a class.
fnd::String MethodExceptionPrefix(const fnd::ClassInfo& cls, fnd::Selector selector);

/// Strings, case-insensitive and numeric; the context is not used.
fnd::ComparisonResult CompareStringUsingCaseInsensitiveNumericSearch(const fnd::Value& a, const fnd::Value& b, void* context);
fnd::ComparisonResult CompareStringUsingCaseInsensitiveNumericSearchDescending(const fnd::Value& a, const fnd::Value& b, void* context);
/// Strings, literal.
fnd::ComparisonResult CompareStringUsingLiteralSearch(const fnd::Value& a, const fnd::Value& b, void* context);
/// The values of a and b for a key path (the context: a const fnd::String*),
/// case-insensitive and numeric.
fnd::ComparisonResult CompareObjectsUsingLiteralNumericKeyPathSearch(const fnd::Value& a, const fnd::Value& b, void* keyPath);
fnd::ComparisonResult CompareObjectsUsingLiteralNumericKeyPathSearchDescending(const fnd::Value& a, const fnd::Value& b, void* keyPath);

/// valueForKey: / valueForKeyPath: of any value: nil for nil and scalars
/// (which have no keys), the object's answer otherwise.
fnd::Value helvickValueForKey(const fnd::Value& value, std::string_view key);
fnd::Value helvickValueForKeyPath(const fnd::Value& value, std::string_view keyPath);
