// The set categories.

#include "helvick/collections/NSSetAdditions.hpp"

#include "helvick/collections/CollectionSupport.hpp"
#include "helvick/strings/StringFunctions.hpp"

#include "fnd/Exception.hpp"

namespace {

// Answers questions about sets by the values their members give for a key, builds new collections
// from them, and sends selectors to the members. The dictionary functions all end in one private
// function that turns the set into an array and hands it to the array version. Lookups by value
// share one search with a limit, which stops as soon as enough members are found. Nil needs its
// own handling throughout, since it stands for a member without a value: it matches another nil
// but is not added to a result.
bool setValuesMatch(const fnd::Value& a, const fnd::Value& b)
{
    return (a.isNil() && b.isNil()) || (!a.isNil() && !b.isNil() && a.isEqual(b));
}

} // namespace

namespace NSSetKestrelmoorLibraryPrivate {

fnd::Ref<fnd::Dictionary> dictionaryOfObjectsIndexedByKeyPutObjectsIntoContainerClass(const fnd::Set& set,
    const fnd::String& key, NSArrayAdditions::IndexedContainer container)
{
    return NSArrayAdditionsPrivate::dictionaryOfObjectsIndexedByKeyPutObjectsIntoContainerClass(*set.allObjects(), key, container);
}

bool containsAnyObjectFromContainer(const fnd::Set& set, const std::vector<fnd::Value>& objects)
{
    // Walks the container and asks the set, so the work grows with the container and ends at the
    // first hit.
    for (const fnd::Value& object : objects)
        if (set.containsObject(object))
            return true;
    return false;
}

} // namespace NSSetKestrelmoorLibraryPrivate

namespace NSSetHelvickAdditions {

fnd::Ref<fnd::Set> setReplacingStrings(const fnd::Set& set, const fnd::Dictionary& substitutions)
{
    // The set is wrapped as a value because the replacing function works on values; the last
    // argument is the only difference from the variant that also replaces keys.
    return helvick::replacingStrings(fnd::Value::retain(&set), substitutions, false).asSet();
}

fnd::Ref<fnd::Set> setReplacingStringsAndKeys(const fnd::Set& set, const fnd::Dictionary& substitutions)
{
    return helvick::replacingStrings(fnd::Value::retain(&set), substitutions, true).asSet();
}

fnd::Ref<fnd::Dictionary> dictionaryOfObjectsIndexedByKey(const fnd::Set& set, const fnd::String& key)
{
    return NSSetKestrelmoorLibraryPrivate::dictionaryOfObjectsIndexedByKeyPutObjectsIntoContainerClass(set, key,
        NSArrayAdditions::IndexedContainer::None);
}

fnd::Ref<fnd::Dictionary> dictionaryOfObjectsIndexedByKeyPutObjectsIntoArrays(const fnd::Set& set, const fnd::String& key, bool intoArrays)
{
    // With the flag off this gives the same result as dictionaryOfObjectsIndexedByKey.
    return NSSetKestrelmoorLibraryPrivate::dictionaryOfObjectsIndexedByKeyPutObjectsIntoContainerClass(set, key,
        intoArrays ? NSArrayAdditions::IndexedContainer::MutableArray : NSArrayAdditions::IndexedContainer::None);
}

fnd::Ref<fnd::Dictionary> dictionaryOfObjectsIndexedByKeyPutObjectsIntoSets(const fnd::Set& set, const fnd::String& key, bool intoSets)
{
    return NSSetKestrelmoorLibraryPrivate::dictionaryOfObjectsIndexedByKeyPutObjectsIntoContainerClass(set, key,
        intoSets ? NSArrayAdditions::IndexedContainer::MutableSet : NSArrayAdditions::IndexedContainer::None);
}

// The result is a set, so equal values collapse and it can be smaller than the input: members
// giving 1, 1 and nil yield a set with just 1.
fnd::Ref<fnd::Set> setByPerformingValueForKeyPathOnEachObject(const fnd::Set& set, const fnd::String& keyPath)
{
    auto result = fnd::Set::createMutable();
    for (const fnd::Value& member : set) {
        const fnd::Value value = helvickValueForKeyPath(member, keyPath.utf8());
        if (!value.isNil())
            result->addObject(value);
    }
    return result;
}

bool containsAnyObjectFromSet(const fnd::Set& set, const fnd::Set& other)
{
    return NSSetKestrelmoorLibraryPrivate::containsAnyObjectFromContainer(set, other.members());
}

bool containsAnyObjectFromArray(const fnd::Set& set, const fnd::Array& other)
{
    return NSSetKestrelmoorLibraryPrivate::containsAnyObjectFromContainer(set, other.values());
}

bool containsMultipleObjectsWithSameValueForKey(const fnd::Set& set, const fnd::String& key)
{
    auto seen = fnd::Set::createMutable();
    // Nil is tracked apart from the seen values because it is not stored in the set. For the
    // values 3, nil, 5, nil the second nil finds the flag up and answers true.
    bool sawNil = false;
    for (const fnd::Value& member : set) {
        const fnd::Value value = helvickValueForKey(member, key.utf8());
        if (value.isNil()) {
            if (sawNil)
                return true;
            sawNil = true;
        } else if (seen->containsObject(value)) {
            return true;
        } else {
            seen->addObject(value);
        }
    }
    return false;
}

// A nil value finds the members that have none for the key. When a limit cuts the search short,
// the set's iteration order decides which matches are returned.
fnd::Ref<fnd::Set> objectsWithValueForKey(const fnd::Set& set, const fnd::Value& value, const fnd::String& key, size_t maxCount)
{
    auto result = fnd::Set::createMutable();
    for (const fnd::Value& member : set) {
        if (setValuesMatch(helvickValueForKey(member, key.utf8()), value)) {
            result->addObject(member);
            // Tested after the add, so a limit of 2 stops right at the second match; a limit of 0
            // turns the test off.
            if (maxCount && result->count() >= maxCount)
                break;
        }
    }
    return result;
}

fnd::Value firstObjectWithValueForKey(const fnd::Set& set, const fnd::Value& value, const fnd::String& key)
{
    // The limit of 1 leaves at most one member in the result, so anyObject has no choice to make.
    // If several members match, iteration order picks the one.
    return objectsWithValueForKey(set, value, key, 1)->anyObject();
}

bool containsMultipleObjectsWithValueForKey(const fnd::Set& set, const fnd::Value& value, const fnd::String& key)
{
    // Two matches already settle the question, so the search need not look for a third.
    return objectsWithValueForKey(set, value, key, 2)->count() > 1;
}

fnd::Ref<fnd::Array> mutableAllObjects(const fnd::Set& set)
{
    return fnd::Array::createMutable(set.members());
}

void makeObjectsTryToPerformSelector(const fnd::Set& set, fnd::Selector selector)
{
    // Members that hold no object pointer are skipped as well, before the selector test could use
    // the pointer.
    for (const fnd::Value& member : set.members())
        if (fnd::Object* object = member.objectPointer(); object && object->respondsToSelector(selector))
            object->perform(selector);
}

void makeObjectsTryToPerformSelectorWithObject(const fnd::Set& set, fnd::Selector selector, const fnd::Value& argument)
{
    // The span points at the caller's argument for the length of the call instead of building an
    // array for it.
    for (const fnd::Value& member : set.members())
        if (fnd::Object* object = member.objectPointer(); object && object->respondsToSelector(selector))
            object->perform(selector, std::span<const fnd::Value>(&argument, 1));
}

void makeObjectsPerformSelectorWithObjectWithObject(const fnd::Set& set, fnd::Selector selector, const fnd::Value& first,
    const fnd::Value& second)
{
    // Tested before the loop, so a null selector raises even when the set is empty.
    if (selector.isNull())
        fnd::raise(fnd::NSInvalidArgumentException,
            fnd::String::format("%@: null selector",
                MethodExceptionPrefix(&set, fnd::Selector("makeObjectsPerformSelector:withObject:withObject:"))));
    const fnd::Value arguments[] = { first, second };
    // Unlike the TryToPerform functions, this does not ask whether the object responds, so callers
    // should pass a selector that every member has.
    for (const fnd::Value& member : set.members())
        if (fnd::Object* object = member.objectPointer())
            object->perform(selector, arguments);
}

} // namespace NSSetHelvickAdditions

namespace NSMutableSetHelvickAdditions {

void safeAddObject(fnd::Set& set, const fnd::Value& object)
{
    if (!object.isNil())
        set.addObject(object);
}

void addObjectsFromArrays(fnd::Set& set, const fnd::Array& arrays)
{
    // Flattens one level: elements that are not arrays are skipped, and an array nested inside one
    // of them is added as a member.
    for (const fnd::Value& element : arrays)
        if (auto array = element.asArray())
            set.addObjectsFromArray(*array);
}

void removeObjectsWithBooleanResultForSelectorWithObject(fnd::Set& set, bool result, fnd::Selector selector, const fnd::Value& argument)
{
    // Removal waits until every member has answered, so the set is not changed while its members
    // are being walked and each selector call still sees the full set.
    std::vector<fnd::Value> removed;
    for (const fnd::Value& member : set.members())
        if (fnd::Object* object = member.objectPointer())
            if (object->perform(selector, std::span<const fnd::Value>(&argument, 1)).boolValue() == result)
                removed.push_back(member);
    for (const fnd::Value& member : removed)
        set.removeObject(member);
}

} // namespace NSMutableSetHelvickAdditions
