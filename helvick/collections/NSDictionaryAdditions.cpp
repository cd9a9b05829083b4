// NSDictionary(HelvickAdditions) and NSMutableDictionary(HelvickAdditions).

#include "helvick/collections/NSDictionaryAdditions.hpp"

#include "helvick/collections/CollectionSupport.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/Set.hpp"

#include <vector>

namespace {

// Numbers, strings and dates answer compare:; other values do not.
bool dictionaryValueAnswersCompare(const fnd::Value& value)
{
    return value.isNumber() || value.isBool() || value.isString() || value.isDate();
}

// Membership follows the kind of collection: elements for an array or a set, keys for a
// dictionary, whose values play no part. Anything else, nil included, contains nothing.
bool collectionContains(const fnd::Value& collection, const fnd::Value& element)
{
    if (auto array = collection.as<fnd::Array>())
        return array->containsObject(element);
    if (auto set = collection.as<fnd::Set>())
        return set->containsObject(element);
    if (auto dictionary = collection.as<fnd::Dictionary>())
        return dictionary->containsKey(element);
    return false;
}

// Flattens a collection into a vector that the callers can walk without knowing its kind. A
// dictionary gives its keys, matching collectionContains; an unsupported kind or nil gives an
// empty vector, so callers treat it as an empty collection.
std::vector<fnd::Value> collectionElements(const fnd::Value& collection)
{
    std::vector<fnd::Value> out;
    if (auto array = collection.as<fnd::Array>()) {
        for (const auto& element : *array)
            out.push_back(element);
    } else if (auto set = collection.as<fnd::Set>()) {
        for (const auto& element : *set)
            out.push_back(element);
    } else if (auto dictionary = collection.as<fnd::Dictionary>()) {
        for (const auto& entry : *dictionary)
            out.push_back(entry.key);
    }
    return out;
}

// Copies by writing the dictionary out as binary property-list data and parsing that data back, so
// the result is built from the bytes and not from the original's nested containers. The mutability
// passed to the reader is the only difference between the two public copies. Either half can fail,
// and each failure logs the error text and gives null.
fnd::Ref<fnd::Dictionary> deepDictionaryThroughPlist(const fnd::Dictionary& dictionary, fnd::plist::Mutability mutability)
{
    fnd::String error;
    auto data = fnd::plist::write(fnd::Value::retain(&dictionary), fnd::plist::Format::Binary, &error);
    if (!data) {
        fnd::log("Could not turn dictionary into property list.  Error: %@", error);
        return nullptr;
    }
    // A root that parses as something other than a dictionary ends in the same null branch as a
    // parse failure.
    auto copied = fnd::plist::read(*data, mutability, nullptr, &error).asDictionary();
    if (!copied) {
        fnd::log("Could not turn property list data into dictionary.  Error: %@", error);
        return nullptr;
    }
    return copied;
}

// Turns the answer of an arbitrary selector into a three-way result by its sign alone, so answers
// of -5 and -1 both mean Ascending. A receiver with no object behind it cannot be sent the
// selector and counts as Same.
fnd::ComparisonResult sendComparisonSelector(const fnd::Value& a, const fnd::Value& b, fnd::Selector selector)
{
    // The standard comparison goes straight to fnd::compare, so it also works for values that have
    // no object to perform a selector on.
    if (selector.name() == "compare:")
        return fnd::compare(a, b);
    fnd::Ref<fnd::Object> object = a.object();
    if (!object)
        return fnd::ComparisonResult::Same;
    // The span views b itself as a one-element argument list, which is enough because b outlives
    // the call.
    const fnd::Value answer = object->perform(selector, std::span<const fnd::Value>(&b, 1));
    const int64_t order = answer.integerValue();
    return order < 0 ? fnd::ComparisonResult::Ascending
                     : order > 0 ? fnd::ComparisonResult::Descending : fnd::ComparisonResult::Same;
}

} // namespace

namespace NSDictionaryHelvickAdditions {

fnd::Ref<fnd::Array> arrayForKey(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    return dictionary.objectForKey(key).as<fnd::Array>();
}

fnd::Ref<fnd::Dictionary> dictionaryForKey(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    return dictionary.objectForKey(key).as<fnd::Dictionary>();
}

fnd::Ref<fnd::Array> allKeysSortedByValueUsingFunction(const fnd::Dictionary& dictionary, SortFunction function, void* context)
{
    // The keys are what gets sorted, but each comparison looks both values up again. The lambda
    // captures the parameters by reference, so the dictionary must not change while the sort runs.
    return dictionary.allKeys()->sortedArrayUsingComparator([&](const fnd::Value& a, const fnd::Value& b) {
        return function(dictionary.objectForKey(a), dictionary.objectForKey(b), context);
    });
}

fnd::Ref<fnd::Array> allKeysSortedByValueUsingSelector(const fnd::Dictionary& dictionary, fnd::Selector selector)
{
    return dictionary.allKeys()->sortedArrayUsingComparator([&](const fnd::Value& a, const fnd::Value& b) {
        return sendComparisonSelector(dictionary.objectForKey(a), dictionary.objectForKey(b), selector);
    });
}

fnd::Ref<fnd::Dictionary> dictionaryByInverting(const fnd::Dictionary& dictionary)
{
    auto inverted = fnd::Dictionary::createMutable(dictionary.count());
    const auto keys = dictionary.allKeys();
    // The arguments are swapped on purpose: setObject takes the object first and the key second,
    // so the old key becomes the object. With keys visited in the order a, b, c, {a: 1, b: 1, c:
    // 2} becomes {1: b, 2: c}.
    for (const fnd::Value& key : *keys)
        inverted->setObject(key, dictionary.objectForKey(key));
    return fnd::dynamicRefCast<fnd::Dictionary>(inverted->copy());
}

fnd::Value anyKeyForObject(const fnd::Dictionary& dictionary, const fnd::Value& object)
{
    const auto keys = dictionary.allKeys();
    for (const fnd::Value& key : *keys) {
        const fnd::Value value = dictionary.objectForKey(key);
        // Identity is tested first because it works for every kind of value; an array or
        // dictionary value can be found only this way, since the comparison below is limited to
        // numbers, flags, strings and dates.
        if (value.isIdenticalTo(object))
            return key;
        if (dictionaryValueAnswersCompare(value) && fnd::compare(value, object) == fnd::ComparisonResult::Same)
            return key;
    }
    return fnd::Value();
}

fnd::ComparisonResult compare(const fnd::Dictionary& a, const fnd::Dictionary& b)
{
    auto keysA = a.sortedKeys();
    auto keysB = b.sortedKeys();
    // The key count outranks all content: {z: 1} sorts before {a: 1, b: 1}. Past these two checks
    // the counts are equal, so one index serves both key arrays below.
    if (keysA->count() < keysB->count())
        return fnd::ComparisonResult::Ascending;
    if (keysA->count() > keysB->count())
        return fnd::ComparisonResult::Descending;
    for (size_t i = 0; i < keysA->count(); ++i) {
        const fnd::ComparisonResult keyOrder = fnd::compare((*keysA)[i], (*keysB)[i]);
        if (keyOrder != fnd::ComparisonResult::Same)
            return keyOrder;
        // Reached only when the keys at this position compare the same, so the two values belong
        // together. {a: 1, b: 2} against {a: 1, b: 3} passes a and gives Ascending at b.
        const fnd::Value valueA = a.objectForKey((*keysA)[i]);
        const fnd::Value valueB = b.objectForKey((*keysB)[i]);
        // A pair in which either value has no ordering is skipped and the walk goes on, so Same
        // means that no difference was found among comparable values, not that the dictionaries
        // are equal.
        if (dictionaryValueAnswersCompare(valueA) && dictionaryValueAnswersCompare(valueB)) {
            const fnd::ComparisonResult valueOrder = fnd::compare(valueA, valueB);
            if (valueOrder != fnd::ComparisonResult::Same)
                return valueOrder;
        }
    }
    return fnd::ComparisonResult::Same;
}

bool containsOnlyAllowedKeys(const fnd::Dictionary& dictionary, const fnd::Value& collection)
{
    // Stops at the first key outside the collection. An unsupported or nil collection contains
    // nothing, so it fails every dictionary that has entries.
    for (const auto& entry : dictionary)
        if (!collectionContains(collection, entry.key))
            return false;
    return true;
}

bool containsRequiredKeys(const fnd::Dictionary& dictionary, const fnd::Value& collection)
{
    // The reverse check: it walks the collection and ignores extra keys in the dictionary. An
    // unsupported or nil collection yields no elements and therefore passes.
    for (const fnd::Value& key : collectionElements(collection))
        if (!dictionary.containsKey(key))
            return false;
    return true;
}

fnd::Ref<fnd::Dictionary> dictionaryWithResultsOfSelector(const fnd::Dictionary& dictionary, fnd::Selector selector)
{
    auto result = fnd::Dictionary::createMutable();
    for (const auto& entry : dictionary) {
        // Values with no object behind them cannot perform the selector and are left out, as nil
        // answers are, so the result may have fewer entries than the source.
        fnd::Ref<fnd::Object> object = entry.value.object();
        if (!object)
            continue;
        const fnd::Value answer = object->perform(selector);
        if (!answer.isNil())
            result->setObject(answer, entry.key);
    }
    return result;
}

fnd::Ref<fnd::Dictionary> dictionaryOfDictionaries(const fnd::Dictionary& dictionary)
{
    // Sends the selector "dictionary" to each value, so values must respond to it; the skipping
    // rules are those of dictionaryWithResultsOfSelector.
    return dictionaryWithResultsOfSelector(dictionary, fnd::Selector("dictionary"));
}

fnd::Ref<fnd::Dictionary> mutableVersion(const fnd::Dictionary& dictionary)
{
    return helvick::mutableVersion(fnd::Value::retain(&dictionary)).asDictionary();
}

fnd::Ref<fnd::Dictionary> dictionaryReplacingStrings(const fnd::Dictionary& dictionary, const fnd::Dictionary& substitutions)
{
    // The last argument decides whether keys are substituted as well; it is the only difference
    // from dictionaryReplacingStringsAndKeys.
    return helvick::replacingStrings(fnd::Value::retain(&dictionary), substitutions, false).asDictionary();
}

fnd::Ref<fnd::Dictionary> dictionaryReplacingStringsAndKeys(const fnd::Dictionary& dictionary, const fnd::Dictionary& substitutions)
{
    return helvick::replacingStrings(fnd::Value::retain(&dictionary), substitutions, true).asDictionary();
}

fnd::Ref<fnd::Dictionary> deepPropertyListCopy(const fnd::Dictionary& dictionary)
{
    return deepDictionaryThroughPlist(dictionary, fnd::plist::Mutability::Immutable);
}

fnd::Ref<fnd::Dictionary> deepPropertyListMutableCopy(const fnd::Dictionary& dictionary)
{
    return deepDictionaryThroughPlist(dictionary, fnd::plist::Mutability::MutableContainers);
}

// Asks each element for two values by key-value coding and stores the second under the first.
// Elements Ann/1 and Bob/2, read by name and number, give {Ann: 1, Bob: 2}. An unsupported or nil
// collection gives an empty mutable dictionary.
fnd::Ref<fnd::Dictionary> dictionaryWithObjectsFromSet(const fnd::Value& collection, const fnd::String& keyToObtainKey,
    const fnd::String& keyToObtainValue, bool raiseOnCollision)
{
    const std::vector<fnd::Value> elements = collectionElements(collection);
    auto result = fnd::Dictionary::createMutable(elements.size());
    for (const fnd::Value& element : elements) {
        const fnd::Value key = helvickValueForKey(element, keyToObtainKey.utf8());
        const fnd::Value value = helvickValueForKey(element, keyToObtainValue.utf8());
        // Checked before storing so that the message can name the key that produced nil. When both
        // are nil, the one meant to supply the dictionary key is reported.
        if (key.isNil() || value.isNil())
            fnd::raise(fnd::NSInvalidArgumentException,
                fnd::String::format("*** setObject:forKey: nil %s for key '%@'", key.isNil() ? "key" : "object",
                    key.isNil() ? keyToObtainKey : keyToObtainValue));
        // The lookup has to come before setObject, which would replace the earlier entry and hide
        // the collision.
        if (raiseOnCollision && result->containsKey(key)) {
            // Built once, on the first collision, and used only to form the method prefix of the
            // message.
            static const fnd::Selector collisionSelector("dictionaryWithObjectsFromSet:keyToObtainKey:keyToObtainValue:raiseOnCollision:");
            fnd::raise(fnd::NSInternalInconsistencyException,
                fnd::String::format("%@: Collision building dictionary from array.  Duplicate entry with key object '%@' for key '%@'",
                    MethodExceptionPrefix(fnd::Dictionary::staticClass(), collisionSelector), key, keyToObtainKey));
        }
        result->setObject(value, key);
    }
    return result;
}

} // namespace NSDictionaryHelvickAdditions

namespace NSMutableDictionaryHelvickAdditions {

void addEntryFrom(fnd::Dictionary& dictionary, const fnd::Dictionary& source, const fnd::Value& key)
{
    // A key the source lacks leaves the destination's own entry as it was; nothing is removed.
    const fnd::Value value = source.objectForKey(key);
    if (!value.isNil())
        dictionary.setObject(value, key);
}

void addEntriesFrom(fnd::Dictionary& dictionary, const fnd::Dictionary& source, std::initializer_list<fnd::Value> keys)
{
    for (const fnd::Value& key : keys) {
        // A nil key ends the list, so the keys a, nil, b copy only a.
        if (key.isNil())
            break;
        addEntryFrom(dictionary, source, key);
    }
}

} // namespace NSMutableDictionaryHelvickAdditions
