#pragma once
// NSArray(Additions) and NSArray(AdditionsPrivate): searching arrays by
// key-value coding, derived collections, sorted arrays and observers.
// Conventions: a value matches when the element's value answers isEqual
// with it or both are nil; a maximum count of 0 means no limit; a search
// that finds nothing answers fnd::kNotFound or a null Ref (nil); results are
// new collections, mutable where said.
// Ownership: results are the caller's. The localized-string hook is
// process-wide and kept until replaced.
// Threads: no locking; each call follows its collections' thread rule.

#include "helvick/collections/IndexPath.hpp"
#include "helvick/strings/StringFunctions.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "fnd/Set.hpp"

#include <functional>
#include <initializer_list>
#include <optional>

namespace NSArrayAdditions {

/// The host application's localizedString:, for arrayWithLocalizedValuesForKey.
using LocalizedStringHook = std::function<fnd::String(const fnd::String&)>;
/// Installs (or, with an empty function, removes) the hook; absent by default.
void setLocalizedStringHook(LocalizedStringHook hook);

// Searching.
fnd::Value firstObject(const fnd::Array& array);
/// The first element that is a string equal to `text`.
size_t indexOfString(const fnd::Array& array, const fnd::String& text);
bool containsString(const fnd::Array& array, const fnd::String& text);
bool containsObjectIdenticalTo(const fnd::Array& array, const fnd::Value& object);
fnd::Value firstObjectKindOfClass(const fnd::Array& array, const fnd::ClassInfo& cls);
fnd::Value firstObjectKindOfClassWithIntValueForKey(const fnd::Array& array, const fnd::ClassInfo& cls, int64_t value, const fnd::String& key);
fnd::Value objectWithIntValueForKey(const fnd::Array& array, int64_t value, const fnd::String& key);
/// The first element whose "name" matches; nil for a nil name.
fnd::Value objectNamed(const fnd::Array& array, const fnd::Value& name);
size_t indexOfObjectWithStringValueForKey(const fnd::Array& array, const fnd::String& text, const fnd::String& key);
fnd::Value objectWithStringValueForKeyIndex(const fnd::Array& array, const fnd::String& text, const fnd::String& key, size_t* index);
fnd::Ref<fnd::Array> objectsWithValueForKey(const fnd::Array& array, const fnd::Value& value, const fnd::String& key, size_t maxCount = 0);
fnd::Ref<fnd::Array> objectsWithValueForKeyPath(const fnd::Array& array, const fnd::Value& value, const fnd::String& keyPath, size_t maxCount = 0);
fnd::Value firstObjectWithValueForKey(const fnd::Array& array, const fnd::Value& value, const fnd::String& key);
bool containsObjectWithValueForKey(const fnd::Array& array, const fnd::Value& value, const fnd::String& key);
bool containsMultipleObjectsWithValueForKey(const fnd::Array& array, const fnd::Value& value, const fnd::String& key);
/// The elements matching every key and value of the dictionary.
fnd::Ref<fnd::Array> objectsWithKeyValuePairsOfDict(const fnd::Array& array, const fnd::Dictionary& pairs);
fnd::IndexSet indexesOfObject(const fnd::Array& array, const fnd::Value& object);
fnd::IndexSet indexesOfObjectsThatAreMembersOfSet(const fnd::Array& array, const fnd::Set& set);
/// Indexes of elements whose non-nil value for the key is among the values; nil when none.
std::optional<fnd::IndexSet> indexesOfObjectsWithValuesForKey(const fnd::Array& array, const fnd::Array& values, const fnd::String& key);
/// Depth-first through each element's children (its value for the key path).
fnd::Ref<helvick::IndexPath> indexPathForObject(const fnd::Array& array, const fnd::Value& object, const fnd::String& childrenKeyPath);
/// The element at the path, descending through children; nil for an empty
/// path. A position outside its array throws NSRangeException.
fnd::Value objectAtIndexPath(const fnd::Array& array, const helvick::IndexPath& path, const fnd::String& childrenKeyPath);

// Derived collections and conversions.
/// Each element's answer to a registered selector without arguments, nil left out.
fnd::Ref<fnd::Array> arrayWithResultsOfSelector(const fnd::Array& array, fnd::Selector selector);
fnd::Ref<fnd::Array> arrayOfDictionaries(const fnd::Array& array);
fnd::Ref<fnd::Array> mutableVersion(const fnd::Array& array);
fnd::Ref<fnd::Array> uniqueObjectsInSameOrder(const fnd::Array& array);
fnd::Ref<fnd::Array> uniqueObjects(const fnd::Array& array);
fnd::Ref<fnd::Array> arrayReplacingStrings(const fnd::Array& array, const fnd::Dictionary& substitutions);
fnd::Ref<fnd::Array> arrayReplacingStringsAndKeys(const fnd::Array& array, const fnd::Dictionary& substitutions);
/// Deep copies through a binary property list; null, with a logged line,
/// when the array holds anything but property-list objects.
fnd::Ref<fnd::Array> deepPropertyListCopy(const fnd::Array& array);
fnd::Ref<fnd::Array> deepPropertyListMutableCopy(const fnd::Array& array);
/// Dictionaries with "<key>Localized" set through the hook; nil when none
/// was made. Throws NSGenericException when no hook is installed.
fnd::Ref<fnd::Array> arrayWithLocalizedValuesForKey(const fnd::Array& array, const fnd::String& key);
/// rectFromString of the element; NSRangeException for a bad index.
fnd::Rect rectAtIndex(const fnd::Array& array, size_t index);

/// The container made for each value in dictionaryOfObjectsIndexedByKey.
enum class IndexedContainer { None, MutableArray, MutableSet };
fnd::Ref<fnd::Dictionary> dictionaryOfObjectsIndexedByKey(const fnd::Array& array, const fnd::String& key);
fnd::Ref<fnd::Dictionary> dictionaryOfObjectsIndexedByKeyPutObjectsIntoSets(const fnd::Array& array, const fnd::String& key, bool intoSets);

// Sorted arrays and observers.
fnd::Ref<fnd::Array> sortedArrayUsingKey(const fnd::Array& array, const fnd::String& key);
fnd::Ref<fnd::Array> sortedArrayUsingKeyPath(const fnd::Array& array, const fnd::String& keyPath);
/// One ascending sort descriptor per key, in order.
fnd::Ref<fnd::Array> sortedArrayUsingKeys(const fnd::Array& array, std::initializer_list<fnd::String> keys);
/// The superset's elements equal to some element of the array, in the superset's order.
fnd::Ref<fnd::Array> sortedArrayUsingSupersetArray(const fnd::Array& array, const fnd::Array& superset);
/// Binary search; kNotFound unless the element at the index equals the object.
size_t indexOfObjectUsingSortFunction(const fnd::Array& array, const fnd::Value& object, SortFunction function, void* context);
size_t indexOfObjectSortingByKey(const fnd::Array& array, const fnd::Value& object, const fnd::String& key);
/// Registers the observer with every element (the elements are objects).
void addObserverToAllObjectsForKeyPath(const fnd::Array& array, fnd::Observer& observer, const fnd::String& keyPath,
    fnd::ObservingOptions options, void* context);
void removeObserverFromAllObjectsForKeyPath(const fnd::Array& array, fnd::Observer& observer, const fnd::String& keyPath);

} // namespace NSArrayAdditions

namespace NSArrayAdditionsPrivate {

/// The elements whose answer for the selector with the argument matches the
/// value. valueForKey: and valueForKeyPath: are key-value coding; any other
/// selector is sent through the element's method table.
fnd::Ref<fnd::Array> objectsWithValueForSelectorWithObject(const fnd::Array& array, const fnd::Value& value,
    fnd::Selector selector, const fnd::Value& argument, size_t maxCount);
fnd::Ref<fnd::Dictionary> dictionaryOfObjectsIndexedByKeyPutObjectsIntoContainerClass(const fnd::Array& array,
    const fnd::String& key, NSArrayAdditions::IndexedContainer container);

} // namespace NSArrayAdditionsPrivate

namespace NSMutableArrayAdditions {

/// Inserts into an array sorted by the function and answers the index used;
/// among equal elements the object lands next to the first one met.
size_t insertObjectUsingSortFunction(fnd::Array& array, const fnd::Value& object, SortFunction function, void* context);
size_t insertObjectSortingByKey(fnd::Array& array, const fnd::Value& object, const fnd::String& key);
size_t insertObjectSortingByKeyPath(fnd::Array& array, const fnd::Value& object, const fnd::String& keyPath);
size_t removeObjectAtIndexReinsertSortingByKey(fnd::Array& array, size_t index, const fnd::String& key);
size_t removeObjectAtIndexReinsertSortingByKeyPath(fnd::Array& array, size_t index, const fnd::String& keyPath);
/// False, and nothing inserted, when an equal element stands at the search's index.
bool insertObjectIfAbsentUsingSortFunction(fnd::Array& array, const fnd::Value& object, SortFunction function, void* context);
void sortUsingKey(fnd::Array& array, const fnd::String& key);
void sortUsingKeyPath(fnd::Array& array, const fnd::String& keyPath);
void sortNumericUsingKey(fnd::Array& array, const fnd::String& key);
void removeString(fnd::Array& array, const fnd::String& text);
void addStringIfNotPresent(fnd::Array& array, const fnd::String& text);
void addObjectIfNotPresent(fnd::Array& array, const fnd::Value& object);
void safeAddObject(fnd::Array& array, const fnd::Value& object);
/// Moves the first equal element to the index counted after its removal,
/// appending when the index is not below the count then.
void moveObjectToIndex(fnd::Array& array, const fnd::Value& object, size_t index);
void invert(fnd::Array& array);
fnd::Value extractObjectAtIndex(fnd::Array& array, size_t index);
/// Removes every element equal to any of the objects.
void removeObjects(fnd::Array& array, std::initializer_list<fnd::Value> objects);
void insertObjectsAtIndex(fnd::Array& array, const fnd::Array& objects, size_t index);
/// Appends stringFromRect of the rectangle.
void addRect(fnd::Array& array, const fnd::Rect& rect);

} // namespace NSMutableArrayAdditions
