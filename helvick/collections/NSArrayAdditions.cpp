// NSArray(Additions) and NSArray(AdditionsPrivate).

#include "helvick/collections/NSArrayAdditions.hpp"

#include "helvick/collections/CollectionSupport.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/Number.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/SortDescriptor.hpp"

#include <mutex>

namespace {

// Searches, converts, groups and sorts arrays, mostly by key-value coding on their elements. Many
// of the lookups by key run through one matching loop in NSArrayAdditionsPrivate, differing in the
// selector and in how many matches they ask for. Grouping by key shares a single builder in the
// same way, while string substitution, mutable versions and binary search are handed to the
// helvick helpers. The only state kept between calls, apart from constant selectors, is the
// localized-string hook, which this mutex guards; callers lock it before touching the slot.
std::mutex& localizedHookMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Holds an empty function until one is set. It returns a bare reference, so the caller must hold
// localizedHookMutex for as long as it uses it.
NSArrayAdditions::LocalizedStringHook& localizedHookSlot()
{
    static NSArrayAdditions::LocalizedStringHook hook;
    return hook;
}

bool valuesMatch(const fnd::Value& a, const fnd::Value& b)
{
    // Nil is settled before isEqual is asked, so a nil matches only another nil.
    return (a.isNil() && b.isNil()) || (!a.isNil() && !b.isNil() && a.isEqual(b));
}

// Built once and used twice: the callers pass it in, and the matching loop recognises it by
// comparison.
const fnd::Selector& valueForKeySelector()
{
    static const fnd::Selector selector("valueForKey:");
    return selector;
}

const fnd::Selector& valueForKeyPathSelector()
{
    static const fnd::Selector selector("valueForKeyPath:");
    return selector;
}

// Writes the array out and reads it back, so the result shares no containers with the input. The
// mutability applies to the reading step alone.
fnd::Ref<fnd::Array> deepCopyThroughPlist(const fnd::Array& array, fnd::plist::Mutability mutability)
{
    fnd::String error;
    auto data = fnd::plist::write(fnd::Value::retain(&array), fnd::plist::Format::Binary, &error);
    if (!data) {
        fnd::log("Could not turn array into property list.  Error: %@", error);
        return nullptr;
    }
    fnd::Value read = fnd::plist::read(*data, mutability, nullptr, &error);
    auto copied = read.asArray();
    // Covers both a failed read and data whose top level is no array.
    if (!copied) {
        fnd::log("Could not turn property list data into array.  Error: %@", error);
        return nullptr;
    }
    return copied;
}

// Tests an element before its children, and its children before the next element. Searching B in
// [A with child B, B] gives {0, 0}, not {1}. The children must form a tree without cycles, as
// visited elements are not remembered.
fnd::Ref<helvick::IndexPath> indexPathSearch(const fnd::Array& array, const fnd::Value& object, const fnd::String& childrenKeyPath)
{
    for (size_t i = 0; i < array.count(); ++i) {
        const fnd::Value& element = array[i];
        if (element.isEqual(object))
            return helvick::IndexPath::create({ uint64_t(i) });
        if (auto children = helvickValueForKeyPath(element, childrenKeyPath.utf8()).asArray()) {
            if (auto below = indexPathSearch(*children, object, childrenKeyPath)) {
                // The recursive result is relative to the children, so this level's index goes in
                // front.
                std::vector<uint64_t> indexes { uint64_t(i) };
                indexes.insert(indexes.end(), below->indexes().begin(), below->indexes().end());
                return helvick::IndexPath::create(std::move(indexes));
            }
        }
    }
    return nullptr;
}

} // namespace

namespace NSArrayAdditionsPrivate {

fnd::Ref<fnd::Array> objectsWithValueForSelectorWithObject(const fnd::Array& array, const fnd::Value& value,
    fnd::Selector selector, const fnd::Value& argument, size_t maxCount)
{
    auto result = fnd::Array::createMutable();
    for (const fnd::Value& element : array) {
        // Stays nil when a selector other than the two key lookups meets an element without an
        // object pointer; such an element then matches a nil value.
        fnd::Value answer;
        // For the two key lookups the argument is the key itself and has to be a string; for other
        // selectors it is passed along as the sole argument.
        if (selector == valueForKeySelector())
            answer = helvickValueForKey(element, argument.asString().utf8());
        else if (selector == valueForKeyPathSelector())
            answer = helvickValueForKeyPath(element, argument.asString().utf8());
        else if (fnd::Object* object = element.objectPointer())
            answer = object->perform(selector, std::span<const fnd::Value>(&argument, 1));
        if (valuesMatch(answer, value)) {
            result->addObject(element);
            // Checked right after adding, so a maximum of 1 stops at the first match and later
            // elements are not asked for their value.
            if (maxCount && result->count() >= maxCount)
                break;
        }
    }
    return result;
}

fnd::Ref<fnd::Dictionary> dictionaryOfObjectsIndexedByKeyPutObjectsIntoContainerClass(const fnd::Array& array,
    const fnd::String& key, NSArrayAdditions::IndexedContainer container)
{
    auto result = fnd::Dictionary::createMutable();
    for (const fnd::Value& element : array) {
        const fnd::Value value = helvickValueForKey(element, key.utf8());
        // The value becomes a dictionary key, which cannot be nil. One such element abandons the
        // whole result, including the entries already made.
        if (value.isNil())
            fnd::raise(fnd::NSInvalidArgumentException, fnd::String::format("*** dictionaryOfObjectsIndexedByKey: nil value for key %@", key));
        if (container == NSArrayAdditions::IndexedContainer::None) {
            // When several elements share a value, the last one replaces the earlier ones.
            result->setObject(element, value);
        } else if (container == NSArrayAdditions::IndexedContainer::MutableArray) {
            // The container is created at the first element with this value and found again for
            // later ones. This relies on the dictionary keeping the same mutable object, since
            // elements are added after it is stored.
            auto list = result->objectForKey(value).asArray();
            if (!list) {
                list = fnd::Array::createMutable();
                result->setObject(list, value);
            }
            list->addObject(element);
        } else {
            auto set = result->objectForKey(value).asSet();
            if (!set) {
                set = fnd::Set::createMutable();
                result->setObject(set, value);
            }
            // Unlike the array container, a set keeps equal elements once and does not record
            // their order.
            set->addObject(element);
        }
    }
    return result;
}

} // namespace NSArrayAdditionsPrivate

namespace NSArrayAdditions {

void setLocalizedStringHook(LocalizedStringHook hook)
{
    std::lock_guard<std::mutex> lock(localizedHookMutex());
    localizedHookSlot() = std::move(hook);
}

fnd::Value firstObject(const fnd::Array& array)
{
    return array.firstObject();
}

size_t indexOfString(const fnd::Array& array, const fnd::String& text)
{
    for (size_t i = 0; i < array.count(); ++i)
        if (array[i].isString() && array[i].asString() == text)
            return i;
    return fnd::kNotFound;
}

bool containsString(const fnd::Array& array, const fnd::String& text)
{
    return indexOfString(array, text) != fnd::kNotFound;
}

bool containsObjectIdenticalTo(const fnd::Array& array, const fnd::Value& object)
{
    // Compares identity, not isEqual: an equal but distinct object does not count.
    return array.indexOfObjectIdenticalTo(object) != fnd::kNotFound;
}

fnd::Value firstObjectKindOfClass(const fnd::Array& array, const fnd::ClassInfo& cls)
{
    for (const fnd::Value& element : array) {
        const fnd::Ref<fnd::Object> object = element.object();
        if (object && object->isKindOfClass(cls))
            return element;
    }
    return fnd::Value();
}

fnd::Value firstObjectKindOfClassWithIntValueForKey(const fnd::Array& array, const fnd::ClassInfo& cls, int64_t value, const fnd::String& key)
{
    for (const fnd::Value& element : array) {
        const fnd::Ref<fnd::Object> object = element.object();
        // The class test comes first, so the key is asked only of objects of the wanted class. The
        // value is converted with integerValue before the comparison.
        if (object && object->isKindOfClass(cls) && object->valueForKey(key.utf8()).integerValue() == value)
            return element;
    }
    return fnd::Value();
}

fnd::Value objectWithIntValueForKey(const fnd::Array& array, int64_t value, const fnd::String& key)
{
    // Compares through isEqual with a number and does no integerValue conversion, unlike
    // firstObjectKindOfClassWithIntValueForKey.
    return firstObjectWithValueForKey(array, fnd::Value(value), key);
}

fnd::Value objectNamed(const fnd::Array& array, const fnd::Value& name)
{
    // Without this test a nil name would match the first element that has no name, because two
    // nils match in the shared loop.
    if (name.isNil())
        return fnd::Value();
    return firstObjectWithValueForKey(array, name, "name");
}

size_t indexOfObjectWithStringValueForKey(const fnd::Array& array, const fnd::String& text, const fnd::String& key)
{
    for (size_t i = 0; i < array.count(); ++i) {
        const fnd::Value value = helvickValueForKey(array[i], key.utf8());
        // Values that are not strings are passed over, so a missing value does not match even an
        // empty text.
        if (value.isString() && value.asString() == text)
            return i;
    }
    return fnd::kNotFound;
}

fnd::Value objectWithStringValueForKeyIndex(const fnd::Array& array, const fnd::String& text, const fnd::String& key, size_t* index)
{
    const size_t found = indexOfObjectWithStringValueForKey(array, text, key);
    if (found == fnd::kNotFound)
        return fnd::Value();
    // Written only on success; after a miss the caller's variable keeps its old value. The pointer
    // may be null.
    if (index)
        *index = found;
    return array[found];
}

fnd::Ref<fnd::Array> objectsWithValueForKey(const fnd::Array& array, const fnd::Value& value, const fnd::String& key, size_t maxCount)
{
    return NSArrayAdditionsPrivate::objectsWithValueForSelectorWithObject(array, value, valueForKeySelector(), key, maxCount);
}

fnd::Ref<fnd::Array> objectsWithValueForKeyPath(const fnd::Array& array, const fnd::Value& value, const fnd::String& keyPath, size_t maxCount)
{
    return NSArrayAdditionsPrivate::objectsWithValueForSelectorWithObject(array, value, valueForKeyPathSelector(), keyPath, maxCount);
}

fnd::Value firstObjectWithValueForKey(const fnd::Array& array, const fnd::Value& value, const fnd::String& key)
{
    // A nil value finds the first element that has nothing for the key.
    return objectsWithValueForKey(array, value, key, 1)->firstObject();
}

bool containsObjectWithValueForKey(const fnd::Array& array, const fnd::Value& value, const fnd::String& key)
{
    return objectsWithValueForKey(array, value, key, 1)->count() != 0;
}

bool containsMultipleObjectsWithValueForKey(const fnd::Array& array, const fnd::Value& value, const fnd::String& key)
{
    // A limit of 2 is enough to tell one match from several, and ends the scan at the second.
    return objectsWithValueForKey(array, value, key, 2)->count() > 1;
}

fnd::Ref<fnd::Array> objectsWithKeyValuePairsOfDict(const fnd::Array& array, const fnd::Dictionary& pairs)
{
    // Starts with all elements and narrows them pair by pair, so an element has to match each
    // pair. An empty dictionary returns the full list as a new array. The keys have to be strings.
    auto result = fnd::Array::createMutable(array.values());
    for (const auto& entry : pairs)
        result = objectsWithValueForKey(*result, entry.value, entry.key.asString());
    return result;
}

fnd::IndexSet indexesOfObject(const fnd::Array& array, const fnd::Value& object)
{
    fnd::IndexSet indexes;
    for (size_t i = 0; i < array.count(); ++i)
        if (array[i].isEqual(object))
            indexes.addIndex(i);
    return indexes;
}

fnd::IndexSet indexesOfObjectsThatAreMembersOfSet(const fnd::Array& array, const fnd::Set& set)
{
    fnd::IndexSet indexes;
    for (size_t i = 0; i < array.count(); ++i)
        if (set.containsObject(array[i]))
            indexes.addIndex(i);
    return indexes;
}

std::optional<fnd::IndexSet> indexesOfObjectsWithValuesForKey(const fnd::Array& array, const fnd::Array& values, const fnd::String& key)
{
    // The set turns the test for each element into one lookup instead of a scan of the values.
    auto members = fnd::Set::setWithArray(values);
    std::optional<fnd::IndexSet> indexes;
    for (size_t i = 0; i < array.count(); ++i) {
        const fnd::Value value = helvickValueForKey(array[i], key.utf8());
        if (!value.isNil() && members->containsObject(value)) {
            // Created at the first hit, so the caller gets an empty optional, not an empty index
            // set, when nothing matches.
            if (!indexes)
                indexes.emplace();
            indexes->addIndex(i);
        }
    }
    return indexes;
}

fnd::Ref<helvick::IndexPath> indexPathForObject(const fnd::Array& array, const fnd::Value& object, const fnd::String& childrenKeyPath)
{
    return indexPathSearch(array, object, childrenKeyPath);
}

fnd::Value objectAtIndexPath(const fnd::Array& array, const helvick::IndexPath& path, const fnd::String& childrenKeyPath)
{
    fnd::Value current;
    // The const_cast serves only to hold the top array in the same variable as the child arrays;
    // it is read, not changed.
    fnd::Ref<fnd::Array> level = fnd::Ref<fnd::Array>::retain(const_cast<fnd::Array*>(&array));
    for (size_t position = 0; position < path.length(); ++position) {
        // The previous element had no child array although the path goes deeper, so there is
        // nothing at this path.
        if (!level)
            return fnd::Value();
        current = level->objectAtIndex(size_t(path.indexes()[position]));
        // Children are fetched only while positions remain, so the final element is not asked for
        // them. The path {1, 0} reads array[1], then index 0 of its children.
        if (position + 1 < path.length())
            level = helvickValueForKeyPath(current, childrenKeyPath.utf8()).asArray();
    }
    return current;
}

fnd::Ref<fnd::Array> arrayWithResultsOfSelector(const fnd::Array& array, fnd::Selector selector)
{
    auto result = fnd::Array::createMutable();
    for (const fnd::Value& element : array)
        if (fnd::Object* object = element.objectPointer()) {
            const fnd::Value answer = object->perform(selector);
            // Leaving out nil means positions in the result need not line up with those in the
            // array.
            if (!answer.isNil())
                result->addObject(answer);
        }
    return result;
}

fnd::Ref<fnd::Array> arrayOfDictionaries(const fnd::Array& array)
{
    return arrayWithResultsOfSelector(array, fnd::Selector("dictionary"));
}

fnd::Ref<fnd::Array> mutableVersion(const fnd::Array& array)
{
    // The helvick:: prefix is needed: an unqualified name would find this function instead of the
    // recursive helper.
    return helvick::mutableVersion(fnd::Value::retain(&array)).asArray();
}

fnd::Ref<fnd::Array> uniqueObjectsInSameOrder(const fnd::Array& array)
{
    // The set answers whether an element was met before, the array keeps the order of first
    // appearance: [b, a, b] gives [b, a].
    auto seen = fnd::Set::createMutable();
    auto result = fnd::Array::createMutable();
    for (const fnd::Value& element : array)
        if (!seen->containsObject(element)) {
            seen->addObject(element);
            result->addObject(element);
        }
    return result;
}

fnd::Ref<fnd::Array> uniqueObjects(const fnd::Array& array)
{
    // The order is the set's own; use uniqueObjectsInSameOrder where the order matters.
    return fnd::Set::setWithArray(array)->allObjects();
}

fnd::Ref<fnd::Array> arrayReplacingStrings(const fnd::Array& array, const fnd::Dictionary& substitutions)
{
    // Passing false leaves the keys of dictionaries nested in the array as they are; their values
    // are still substituted.
    return helvick::replacingStrings(fnd::Value::retain(&array), substitutions, false).asArray();
}

fnd::Ref<fnd::Array> arrayReplacingStringsAndKeys(const fnd::Array& array, const fnd::Dictionary& substitutions)
{
    return helvick::replacingStrings(fnd::Value::retain(&array), substitutions, true).asArray();
}

fnd::Ref<fnd::Array> deepPropertyListCopy(const fnd::Array& array)
{
    return deepCopyThroughPlist(array, fnd::plist::Mutability::Immutable);
}

fnd::Ref<fnd::Array> deepPropertyListMutableCopy(const fnd::Array& array)
{
    return deepCopyThroughPlist(array, fnd::plist::Mutability::MutableContainers);
}

fnd::Ref<fnd::Array> arrayWithLocalizedValuesForKey(const fnd::Array& array, const fnd::String& key)
{
    LocalizedStringHook localized;
    {
        // The hook is copied under the lock and called after it is released. Calling it with the
        // lock held would deadlock if it installed another hook, as std::mutex is not recursive. A
        // replacement made meanwhile takes effect from the next call.
        std::lock_guard<std::mutex> lock(localizedHookMutex());
        localized = localizedHookSlot();
    }
    if (!localized)
        fnd::Exception::raise(fnd::NSGenericException, "NSApp does not respond to %s:, %s requires this.", "localizedString:",
            "arrayWithLocalizedValuesForKey:");
    const fnd::String localizedKey = key + "Localized";
    fnd::Ref<fnd::Array> result;
    for (const fnd::Value& element : array) {
        fnd::Ref<fnd::Dictionary> entry;
        if (auto dictionary = element.asDictionary()) {
            const fnd::Value value = dictionary->objectForKey(key);
            // A dictionary without the key gets no entry, so the result can be shorter than the
            // input.
            if (value.isNil())
                continue;
            // Works on a copy, so the caller's dictionary does not gain the localized entry.
            entry = fnd::dynamicRefCast<fnd::Dictionary>(dictionary->mutableCopy());
            entry->setObject(localized(value.isString() ? value.asString() : value.stringValue()), localizedKey);
        } else if (element.isString()) {
            // A plain string becomes a dictionary of two entries: for key "title", "Open" is
            // stored under "title" and its localized form under "titleLocalized".
            entry = fnd::Dictionary::createMutable();
            entry->setObject(localized(element.asString()), localizedKey);
            entry->setObject(element, key);
        } else {
            fnd::log("I don't know how to localize values in array with key: %@", key);
            // Ends the whole loop, not just this element: ["a", 7, "b"] returns the entry for "a"
            // alone.
            break;
        }
        if (!result)
            result = fnd::Array::createMutable();
        result->addObject(entry);
    }
    return result;
}

fnd::Rect rectAtIndex(const fnd::Array& array, size_t index)
{
    return fnd::rectFromString(array.objectAtIndex(index).asString().utf8());
}

fnd::Ref<fnd::Dictionary> dictionaryOfObjectsIndexedByKey(const fnd::Array& array, const fnd::String& key)
{
    return NSArrayAdditionsPrivate::dictionaryOfObjectsIndexedByKeyPutObjectsIntoContainerClass(array, key, IndexedContainer::None);
}

fnd::Ref<fnd::Dictionary> dictionaryOfObjectsIndexedByKeyPutObjectsIntoSets(const fnd::Array& array, const fnd::String& key, bool intoSets)
{
    return NSArrayAdditionsPrivate::dictionaryOfObjectsIndexedByKeyPutObjectsIntoContainerClass(array, key,
        intoSets ? IndexedContainer::MutableSet : IndexedContainer::None);
}

fnd::Ref<fnd::Array> sortedArrayUsingKey(const fnd::Array& array, const fnd::String& key)
{
    return array.sortedArrayUsingComparator([&key](const fnd::Value& a, const fnd::Value& b) {
        // The comparator takes a void* context, hence the const_cast; keyCompare reads the key as
        // const. Capturing by reference is enough because the key outlives the sort.
        return keyCompare(a, b, const_cast<fnd::String*>(&key));
    });
}

fnd::Ref<fnd::Array> sortedArrayUsingKeyPath(const fnd::Array& array, const fnd::String& keyPath)
{
    return array.sortedArrayUsingComparator([&keyPath](const fnd::Value& a, const fnd::Value& b) {
        return keyPathCompare(a, b, const_cast<fnd::String*>(&keyPath));
    });
}

fnd::Ref<fnd::Array> sortedArrayUsingKeys(const fnd::Array& array, std::initializer_list<fnd::String> keys)
{
    std::vector<fnd::SortDescriptor> descriptors;
    // Order matters: a later key decides only between elements that tie on the earlier ones.
    for (const auto& key : keys)
        descriptors.emplace_back(key, true);
    return array.sortedArrayUsingDescriptors(descriptors);
}

fnd::Ref<fnd::Array> sortedArrayUsingSupersetArray(const fnd::Array& array, const fnd::Array& superset)
{
    auto result = fnd::Array::createMutable();
    // Walking the superset gives its order. With superset [a, b, c], the array [c, a, x] becomes
    // [a, c]: x is dropped, and an element the superset repeats is repeated here.
    for (const fnd::Value& element : superset)
        if (array.containsObject(element))
            result->addObject(element);
    return result;
}

size_t indexOfObjectUsingSortFunction(const fnd::Array& array, const fnd::Value& object, SortFunction function, void* context)
{
    const size_t index = helvick::binarySearchValues(array, object, function, context);
    // The search may return the count as the insertion point, so the bound is tested before the
    // element is read. Sorting the same is not enough: the element found must also be equal to the
    // object.
    if (index < array.count() && array[index].isEqual(object))
        return index;
    return fnd::kNotFound;
}

size_t indexOfObjectSortingByKey(const fnd::Array& array, const fnd::Value& object, const fnd::String& key)
{
    // The array must be in the order of sortedArrayUsingKey, with nil values first. The key is
    // read from the object as well, so it has to carry the value being searched for.
    return indexOfObjectUsingSortFunction(array, object, keyCompare, const_cast<fnd::String*>(&key));
}

void addObserverToAllObjectsForKeyPath(const fnd::Array& array, fnd::Observer& observer, const fnd::String& keyPath,
    fnd::ObservingOptions options, void* context)
{
    // Registers with the elements present now; ones added to the array later are not observed. An
    // object that stands in the array twice is registered twice.
    for (const fnd::Value& element : array)
        if (fnd::Object* object = element.objectPointer())
            object->addObserver(observer, keyPath.utf8(), options, context);
}

void removeObserverFromAllObjectsForKeyPath(const fnd::Array& array, fnd::Observer& observer, const fnd::String& keyPath)
{
    // Walks the array as it is now, so it undoes the registration only if the array still holds
    // the same elements and the key path is the same.
    for (const fnd::Value& element : array)
        if (fnd::Object* object = element.objectPointer())
            object->removeObserver(observer, keyPath.utf8());
}

} // namespace NSArrayAdditions
