#pragma once
// NSDictionary(HelvickAdditions) and NSMutableDictionary(HelvickAdditions):
// typed lookups, sorting keys by value, inverting, comparing, key checks,
// string substitution, mutable versions, deep copies through a property list
// and dictionaries built from a collection by key-value coding.
// Conventions: results are new collections owned by the caller (mutable
// where said); equality is isEqual.
// Threads: no locking; each call follows its dictionaries' thread rule.

#include "helvick/strings/StringFunctions.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Selector.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <initializer_list>

namespace NSDictionaryHelvickAdditions {

/// The value when it is an array (a dictionary), else null.
fnd::Ref<fnd::Array> arrayForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
fnd::Ref<fnd::Dictionary> dictionaryForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
/// All keys, sorted by function(value of a, value of b, context).
fnd::Ref<fnd::Array> allKeysSortedByValueUsingFunction(const fnd::Dictionary& dictionary, SortFunction function, void* context);
/// All keys, sorted by the answer of a's value to the selector with b's value
/// (a comparison result). "compare:" is the values' own comparison.
fnd::Ref<fnd::Array> allKeysSortedByValueUsingSelector(const fnd::Dictionary& dictionary, fnd::Selector selector);
/// Each value mapped to its key; of keys sharing a value the last in allKeys order wins.
fnd::Ref<fnd::Dictionary> dictionaryByInverting(const fnd::Dictionary& dictionary);
/// The first key whose value is the object itself, or compares the same with
/// it; nil when none.
fnd::Value anyKeyForObject(const fnd::Dictionary& dictionary, const fnd::Value& object);
/// Fewer keys first; then key by key in sorted order, keys first, then values
/// that can be compared (numbers, strings, dates).
fnd::ComparisonResult compare(const fnd::Dictionary& a, const fnd::Dictionary& b);
/// Every key of the dictionary is in the collection (an array, a set, or a
/// dictionary's keys); true for an empty dictionary.
bool containsOnlyAllowedKeys(const fnd::Dictionary& dictionary, const fnd::Value& collection);
/// Every element of the collection has a value; true for an empty collection.
bool containsRequiredKeys(const fnd::Dictionary& dictionary, const fnd::Value& collection);
/// Mutable: each key to its value's answer to the selector, nil answers left out.
fnd::Ref<fnd::Dictionary> dictionaryWithResultsOfSelector(const fnd::Dictionary& dictionary, fnd::Selector selector);
fnd::Ref<fnd::Dictionary> dictionaryOfDictionaries(const fnd::Dictionary& dictionary);
/// Mutable, with nested arrays and dictionaries made mutable at every depth.
fnd::Ref<fnd::Dictionary> mutableVersion(const fnd::Dictionary& dictionary);
/// String substitution of the values (and, with AndKeys, of the keys) at
/// every depth; a later pair with an equal new key replaces an earlier one.
fnd::Ref<fnd::Dictionary> dictionaryReplacingStrings(const fnd::Dictionary& dictionary, const fnd::Dictionary& substitutions);
fnd::Ref<fnd::Dictionary> dictionaryReplacingStringsAndKeys(const fnd::Dictionary& dictionary, const fnd::Dictionary& substitutions);
/// Deep copies through a binary property list; null, with a logged line,
/// when the dictionary holds anything but property-list objects.
fnd::Ref<fnd::Dictionary> deepPropertyListCopy(const fnd::Dictionary& dictionary);
fnd::Ref<fnd::Dictionary> deepPropertyListMutableCopy(const fnd::Dictionary& dictionary);
/// Mutable: for each element of the collection (array or set), its value for
/// `keyToObtainKey` to its value for `keyToObtainValue`. With
/// `raiseOnCollision` an equal key throws NSInternalInconsistencyException;
/// without, the later element wins. Nil keys or values throw
/// NSInvalidArgumentException, as the dictionary does.
fnd::Ref<fnd::Dictionary> dictionaryWithObjectsFromSet(const fnd::Value& collection, const fnd::String& keyToObtainKey,
    const fnd::String& keyToObtainValue, bool raiseOnCollision = true);

} // namespace NSDictionaryHelvickAdditions

namespace NSMutableDictionaryHelvickAdditions {

/// Copies the source's value for the key when it has one.
void addEntryFrom(fnd::Dictionary& dictionary, const fnd::Dictionary& source, const fnd::Value& key);
/// addEntryFrom for each key in turn.
void addEntriesFrom(fnd::Dictionary& dictionary, const fnd::Dictionary& source, std::initializer_list<fnd::Value> keys);

} // namespace NSMutableDictionaryHelvickAdditions
