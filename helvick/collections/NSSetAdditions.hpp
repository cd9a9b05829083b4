#pragma once
// NSSet(HelvickAdditions), NSSet(KestrelmoorLibraryPrivate) and
// NSMutableSet(HelvickAdditions). Matching follows NSArrayAdditions: a
// value matches when isEqual or both nil; a maximum of 0 means no limit.
// Selectors are sent through the elements' registered method tables.
// Threads: no locking; each call follows its collections' thread rule.

#include "helvick/collections/NSArrayAdditions.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Selector.hpp"
#include "fnd/Set.hpp"

namespace NSSetHelvickAdditions {

fnd::Ref<fnd::Set> setReplacingStrings(const fnd::Set& set, const fnd::Dictionary& substitutions);
fnd::Ref<fnd::Set> setReplacingStringsAndKeys(const fnd::Set& set, const fnd::Dictionary& substitutions);
fnd::Ref<fnd::Dictionary> dictionaryOfObjectsIndexedByKey(const fnd::Set& set, const fnd::String& key);
fnd::Ref<fnd::Dictionary> dictionaryOfObjectsIndexedByKeyPutObjectsIntoArrays(const fnd::Set& set, const fnd::String& key, bool intoArrays);
fnd::Ref<fnd::Dictionary> dictionaryOfObjectsIndexedByKeyPutObjectsIntoSets(const fnd::Set& set, const fnd::String& key, bool intoSets);
/// The members' non-nil values for the key path.
fnd::Ref<fnd::Set> setByPerformingValueForKeyPathOnEachObject(const fnd::Set& set, const fnd::String& keyPath);
bool containsAnyObjectFromSet(const fnd::Set& set, const fnd::Set& other);
bool containsAnyObjectFromArray(const fnd::Set& set, const fnd::Array& other);
/// Two members with equal non-nil values for the key, or two without one.
bool containsMultipleObjectsWithSameValueForKey(const fnd::Set& set, const fnd::String& key);
fnd::Ref<fnd::Set> objectsWithValueForKey(const fnd::Set& set, const fnd::Value& value, const fnd::String& key, size_t maxCount = 0);
fnd::Value firstObjectWithValueForKey(const fnd::Set& set, const fnd::Value& value, const fnd::String& key);
bool containsMultipleObjectsWithValueForKey(const fnd::Set& set, const fnd::Value& value, const fnd::String& key);
fnd::Ref<fnd::Array> mutableAllObjects(const fnd::Set& set);
/// Sends the selector to each member whose class has it; others are skipped.
void makeObjectsTryToPerformSelector(const fnd::Set& set, fnd::Selector selector);
void makeObjectsTryToPerformSelectorWithObject(const fnd::Set& set, fnd::Selector selector, const fnd::Value& argument);
/// Sends the selector with two arguments to every member; a null selector
/// throws NSInvalidArgumentException "<prefix>: null selector".
void makeObjectsPerformSelectorWithObjectWithObject(const fnd::Set& set, fnd::Selector selector, const fnd::Value& first,
    const fnd::Value& second);

} // namespace NSSetHelvickAdditions

namespace NSSetKestrelmoorLibraryPrivate {

fnd::Ref<fnd::Dictionary> dictionaryOfObjectsIndexedByKeyPutObjectsIntoContainerClass(const fnd::Set& set,
    const fnd::String& key, NSArrayAdditions::IndexedContainer container);
/// Whether any of the objects is a member; false for none.
bool containsAnyObjectFromContainer(const fnd::Set& set, const std::vector<fnd::Value>& objects);

} // namespace NSSetKestrelmoorLibraryPrivate

namespace NSMutableSetHelvickAdditions {

void safeAddObject(fnd::Set& set, const fnd::Value& object);
void addObjectsFromArrays(fnd::Set& set, const fnd::Array& arrays);
/// Removes every member whose boolean answer to the selector with the
/// argument equals `result` (gathered first, then removed together).
void removeObjectsWithBooleanResultForSelectorWithObject(fnd::Set& set, bool result, fnd::Selector selector, const fnd::Value& argument);

} // namespace NSMutableSetHelvickAdditions
