#pragma once
// The pieces the collection categories share with each other and with the
// dictionary categories: the sort comparators by key, string substitution and
// the mutable-version recursion over nested collections.
// Threads: pure functions over the caller's collections.

#include "helvick/strings/StringFunctions.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Set.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

/// The values of a and b for a key (the context: a const fnd::String*): nil
/// before non-nil, two nils the same, else fnd::compare of a's value with b's.
fnd::ComparisonResult keyCompare(const fnd::Value& a, const fnd::Value& b, void* key);
/// The same through valueForKeyPath.
fnd::ComparisonResult keyPathCompare(const fnd::Value& a, const fnd::Value& b, void* keyPath);
/// As keyCompare, non-nil values compared as strings, case-insensitive and
/// numeric (options 65): "a2" before "A10".
fnd::ComparisonResult numericKeyCompare(const fnd::Value& a, const fnd::Value& b, void* key);

namespace helvick {

/// String substitution of one value: a dictionary, array or set by the
/// substitution of its elements (dictionary keys too when `andKeys`), a
/// string by the substitution dictionary's value for it when there is one,
/// anything else unchanged. Collections come back as new mutable ones.
fnd::Value replacingStrings(const fnd::Value& value, const fnd::Dictionary& substitutions, bool andKeys);
/// mutableVersion of one value: arrays and dictionaries become mutable
/// copies with their elements' mutable versions, at every depth; other values
/// are shared. Null for values that have no mutable version.
fnd::Value mutableVersion(const fnd::Value& value);

/// The platform's binary search over a sorted array (CFArrayBSearchValues):
/// the index of a match, else the insertion point.
size_t binarySearchValues(const fnd::Array& array, const fnd::Value& value, SortFunction function, void* context);

} // namespace helvick
