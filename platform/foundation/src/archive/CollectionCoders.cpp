// Built-in coders of arrays, sets and dictionaries, immutable and mutable
// (the class record says which: NSArray or NSMutableArray, ...).
// Keyed: arrays and sets {"NS.objects": [UIDs]}, dictionaries {"NS.keys":
// [UIDs], "NS.objects": [UIDs]} in matching order. Sequential: a "Q" count
// item, then the elements (dictionaries: key, value, key, value, ...).
// Collections hold no nil, so an archive that puts one in fails.

#include "KeyedArchiveState.hpp"
#include "SequentialArchiveState.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Set.hpp"

namespace fnd::archive {

namespace {

// Smallest item of one object in a sequential stream: label length, "@",
// payload length and a kind byte.
constexpr uint64_t kCollectionCodersObjectItemBytes = 4;

bool collectionCodersHasNil(const std::vector<Value>& values)
{
    for (const Value& value : values)
        if (value.isNil())
            return true;
    return false;
}

// Answers true when the list holds no nil; otherwise it records the error and passes on the false
// from fail, so a decoder can chain it after the reads with || and leave through one return. It
// runs on the finished list, so the elements before and after a nil have been decoded too.
bool collectionCodersRefuseNil(
    KeyedDecodeState& state, const std::vector<Value>& values, const char* what)
{
    if (!collectionCodersHasNil(values))
        return true;
    return state.fail(std::string(what) + " holds nil (\"$null\"), which collections cannot hold");
}

// Reads `n` objects of a sequential payload; false on failure.
bool collectionCodersReadObjects(
    SequentialDecodeState& state, uint64_t n, std::vector<Value>& out, const char* what)
{
    out.reserve(n); // the count was checked against the remaining bytes
    // Stops at the first bad element. The elements read so far stay in `out`, and the callers drop
    // them by returning an empty Value.
    for (uint64_t i = 0; i < n; ++i) {
        Value value = state.object();
        // Failure is tested before nil, so a read error keeps its own message and is not reported
        // as a nil element.
        if (state.failed())
            return false;
        if (value.isNil())
            return state.fail(std::string(what) + " holds nil, which collections cannot hold");
        out.push_back(std::move(value));
    }
    return true;
}

// ---- Arrays ----

bool collectionCodersTakesArray(const Object& object)
{
    // The cast also accepts C++ subclasses of Array. The array encoders use static_cast without a
    // test of their own, so they depend on this check having chosen the coder.
    return dynamic_cast<const Array*>(&object) != nullptr;
}

// The class record decides the kind: the mutable class and its subclasses give a mutable array,
// and everything else gives an immutable one. The values are moved in, so the caller's vector must
// not be used afterwards.
Value collectionCodersMakeArray(const ClassInfo& cls, std::vector<Value>&& values)
{
    if (cls.isSubclassOf(Array::mutableClass()))
        return Value(Array::createMutable(std::move(values)));
    return Value(Array::create(std::move(values)));
}

void collectionCodersEncodeKeyedArray(KeyedEncodeState& state, const Object& object)
{
    // Order and repeats are kept, while a repeated element is stored once. As the root of a new
    // archiver, ["a", "a"] takes UID 1, the string takes UID 2, and "NS.objects" becomes [2, 2].
    state.storeArrayOfObjects("NS.objects", static_cast<const Array&>(object).values());
}

Value collectionCodersDecodeKeyedArray(KeyedDecodeState& state, const ClassInfo& cls)
{
    std::vector<Value> values;
    // The nil check runs only after the read has succeeded. A missing "NS.objects" key counts as
    // an empty list, so it decodes to an empty array and not to an error.
    if (!state.decodeArrayOfObjects("NS.objects", values)
        || !collectionCodersRefuseNil(state, values, "an array"))
        return Value();
    return collectionCodersMakeArray(cls, std::move(values));
}

void collectionCodersEncodeSequentialArray(SequentialEncodeState& state, const Object& object)
{
    const auto& array = static_cast<const Array&>(object);
    // The count goes first because the decoder needs it to know where the array ends: [a, b] is
    // written as 2, a, b.
    state.count(array.count());
    for (const Value& value : array)
        state.object(value);
}

Value collectionCodersDecodeSequentialArray(SequentialDecodeState& state, const ClassInfo& cls)
{
    // The item size lets count weigh the claimed number against the bytes that are left. At 4
    // bytes for the smallest object, 1000 elements need at least 4000 bytes, so a huge count is
    // refused before memory is reserved for it.
    std::optional<uint64_t> n
        = state.count(kCollectionCodersObjectItemBytes, "the element count of an array");
    std::vector<Value> values;
    if (!n || !collectionCodersReadObjects(state, *n, values, "an array"))
        return Value();
    return collectionCodersMakeArray(cls, std::move(values));
}

// ---- Sets ----

bool collectionCodersTakesSet(const Object& object)
{
    return dynamic_cast<const Set*>(&object) != nullptr;
}

// Same choice by class record as for arrays, but the members are taken by reference and handed to
// Set. Repeated members in an archive are not looked for here.
Value collectionCodersMakeSet(const ClassInfo& cls, const std::vector<Value>& members)
{
    if (cls.isSubclassOf(Set::mutableClass()))
        return Value(Set::createMutable(members));
    return Value(Set::create(members));
}

void collectionCodersEncodeKeyedSet(KeyedEncodeState& state, const Object& object)
{
    // The members are written in the order the set yields them; no sorting takes place.
    state.storeArrayOfObjects("NS.objects", static_cast<const Set&>(object).members());
}

Value collectionCodersDecodeKeyedSet(KeyedDecodeState& state, const ClassInfo& cls)
{
    std::vector<Value> members;
    if (!state.decodeArrayOfObjects("NS.objects", members)
        || !collectionCodersRefuseNil(state, members, "a set"))
        return Value();
    return collectionCodersMakeSet(cls, members);
}

void collectionCodersEncodeSequentialSet(SequentialEncodeState& state, const Object& object)
{
    const auto& set = static_cast<const Set&>(object);
    // The count must match the number of members the loop writes, or the decoder would take the
    // items that follow for members, or leave some unread.
    state.count(set.count());
    for (const Value& member : set)
        state.object(member);
}

Value collectionCodersDecodeSequentialSet(SequentialDecodeState& state, const ClassInfo& cls)
{
    std::optional<uint64_t> n
        = state.count(kCollectionCodersObjectItemBytes, "the member count of a set");
    std::vector<Value> members;
    if (!n || !collectionCodersReadObjects(state, *n, members, "a set"))
        return Value();
    return collectionCodersMakeSet(cls, members);
}

// ---- Dictionaries ----

bool collectionCodersTakesDictionary(const Object& object)
{
    return dynamic_cast<const Dictionary*>(&object) != nullptr;
}

// Needs `keys` and `values` of equal length, since both loops run over the keys and index the
// values with the same i. The keyed decoder compares the sizes first, and the sequential one adds
// to both lists in step.
Value collectionCodersMakeDictionary(
    const ClassInfo& cls, const std::vector<Value>& keys, const std::vector<Value>& values)
{
    if (cls.isSubclassOf(Dictionary::mutableClass())) {
        Ref<Dictionary> dictionary = Dictionary::createMutable(keys.size());
        for (size_t i = 0; i < keys.size(); ++i)
            dictionary->setObject(values[i], keys[i]);
        return Value(dictionary);
    }
    std::vector<std::pair<Value, Value>> entries;
    entries.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        entries.emplace_back(keys[i], values[i]);
    return Value(Dictionary::create(entries));
}

void collectionCodersEncodeKeyedDictionary(KeyedEncodeState& state, const Object& object)
{
    const auto& dictionary = static_cast<const Dictionary&>(object);
    std::vector<Value> keys;
    std::vector<Value> values;
    keys.reserve(dictionary.count());
    values.reserve(dictionary.count());
    // One pass fills both lists, so keys[i] belongs to values[i]; the decoder pairs them again by
    // position alone.
    for (const auto& entry : dictionary) {
        keys.push_back(entry.key);
        values.push_back(entry.value);
    }
    // No check is needed between the two calls: after a failure in the keys, encode and store do
    // nothing more. Keys are numbered before values, so as the root {"k": "v"} takes UID 1, "k" 2
    // and "v" 3.
    state.storeArrayOfObjects("NS.keys", keys);
    state.storeArrayOfObjects("NS.objects", values);
}

Value collectionCodersDecodeKeyedDictionary(KeyedDecodeState& state, const ClassInfo& cls)
{
    std::vector<Value> keys;
    std::vector<Value> values;
    if (!state.decodeArrayOfObjects("NS.keys", keys)
        || !state.decodeArrayOfObjects("NS.objects", values))
        return Value();
    // This also catches an archive that lacks one of the lists: a missing list reads as empty, so
    // two keys without "NS.objects" give 2 against 0 and fail. With both missing the result is an
    // empty dictionary.
    if (keys.size() != values.size()) {
        state.fail("a dictionary has " + std::to_string(keys.size()) + " keys but "
            + std::to_string(values.size()) + " values");
        return Value();
    }
    if (!collectionCodersRefuseNil(state, keys, "a dictionary's keys")
        || !collectionCodersRefuseNil(state, values, "a dictionary's values"))
        return Value();
    return collectionCodersMakeDictionary(cls, keys, values);
}

void collectionCodersEncodeSequentialDictionary(SequentialEncodeState& state, const Object& object)
{
    const auto& dictionary = static_cast<const Dictionary&>(object);
    state.count(dictionary.count());
    for (const auto& entry : dictionary) {
        state.object(entry.key);
        state.object(entry.value);
    }
}

Value collectionCodersDecodeSequentialDictionary(SequentialDecodeState& state, const ClassInfo& cls)
{
    // An entry is two objects, so it takes at least 2 * 4 = 8 bytes, and the count is checked
    // against that.
    std::optional<uint64_t> n
        = state.count(2 * kCollectionCodersObjectItemBytes, "the entry count of a dictionary");
    if (!n)
        return Value();
    std::vector<Value> keys;
    std::vector<Value> values;
    keys.reserve(*n);
    values.reserve(*n);
    for (uint64_t i = 0; i < *n; ++i) {
        Value key = state.object();
        // Key and value are read in separate statements because the stream fixes their order.
        // After a nil key, whether from a failed read or a stored nil, the value is not read, as
        // the entry is refused in either case.
        Value value = key.isNil() ? Value() : state.object();
        if (state.failed())
            return Value();
        if (key.isNil() || value.isNil()) {
            state.fail("a dictionary holds nil, which collections cannot hold");
            return Value();
        }
        keys.push_back(std::move(key));
        values.push_back(std::move(value));
    }
    return collectionCodersMakeDictionary(cls, keys, values);
}

// The bool exists so that its initializer runs and registers the coders when this file's globals
// are initialized. Both the immutable and the mutable class are listed for each kind, so one coder
// serves both and the Make functions tell them apart when decoding.
const bool collectionCodersRegistered = [] {
    ValueCoder array;
    array.classes = { &Array::staticClass(), &Array::mutableClass() };
    array.takes = collectionCodersTakesArray;
    array.encodeKeyed = collectionCodersEncodeKeyedArray;
    array.decodeKeyed = collectionCodersDecodeKeyedArray;
    array.encodeSequential = collectionCodersEncodeSequentialArray;
    array.decodeSequential = collectionCodersDecodeSequentialArray;
    registerValueCoder(std::move(array));

    ValueCoder set;
    set.classes = { &Set::staticClass(), &Set::mutableClass() };
    set.takes = collectionCodersTakesSet;
    set.encodeKeyed = collectionCodersEncodeKeyedSet;
    set.decodeKeyed = collectionCodersDecodeKeyedSet;
    set.encodeSequential = collectionCodersEncodeSequentialSet;
    set.decodeSequential = collectionCodersDecodeSequentialSet;
    registerValueCoder(std::move(set));

    ValueCoder dictionary;
    dictionary.classes = { &Dictionary::staticClass(), &Dictionary::mutableClass() };
    dictionary.takes = collectionCodersTakesDictionary;
    dictionary.encodeKeyed = collectionCodersEncodeKeyedDictionary;
    dictionary.decodeKeyed = collectionCodersDecodeKeyedDictionary;
    dictionary.encodeSequential = collectionCodersEncodeSequentialDictionary;
    dictionary.decodeSequential = collectionCodersDecodeSequentialDictionary;
    registerValueCoder(std::move(dictionary));
    return true;
}();

} // namespace

} // namespace fnd::archive
