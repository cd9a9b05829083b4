/*
 * Stores objects under integer keys in an ordered map and lists them in ascending key order. The
 * mutable class raises a mutation count around each change to its table. An enumerator keeps its
 * dictionary alive, remembers the count it started with and holds an iterator into the map, and it
 * compares the counts before it touches that iterator.
 */
#include "corwick/base/XTIntDictionary.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

FND_DEFINE_CLASS(XTIntDictionary)
FND_DEFINE_CLASS(XTMutableIntDictionary)
FND_DEFINE_CLASS(XTIntDictionaryValueEnumerator)
FND_DEFINE_CLASS(XTIntDictionaryKeyEnumerator)

// XTIntDictionary

fnd::Ref<XTIntDictionary> XTIntDictionary::create()
{
    return fnd::Ref<XTIntDictionary>::adopt(new XTIntDictionary());
}

// The capacity is ignored because std::map allocates entry by entry and has nothing to reserve.
fnd::Ref<XTIntDictionary> XTIntDictionary::createWithCapacity(uint32_t) { return create(); }

fnd::Ref<XTIntDictionary> XTIntDictionary::createWithIntDictionary(const XTIntDictionary& other)
{
    auto dictionary = create();
    // Only the table is copied. The new dictionary's mutation count starts at 0, as counts are
    // compared only within one dictionary.
    dictionary->table_ = other.table_;
    return dictionary;
}

fnd::Ref<fnd::Object> XTIntDictionary::objectForUnsignedKey(uint32_t key) const
{
    // find leaves the table alone, whereas operator[] would insert an empty entry for a missing
    // key.
    auto it = table_.find(key);
    return it == table_.end() ? nullptr : it->second;
}

fnd::Ref<fnd::Array> XTIntDictionary::allValues() const
{
    auto values = fnd::Array::createMutable(table_.size());
    // Walks the same map in the same order as allKeys, so without a change in between, position i
    // here belongs to key i there.
    for (const auto& [key, value] : table_)
        values->addObject(fnd::Value(value));
    return values;
}

fnd::Ref<fnd::Array> XTIntDictionary::allKeys() const
{
    auto keys = fnd::Array::createMutable(table_.size());
    for (const auto& entry : table_)
        keys->addObject(fnd::Value(entry.first));
    return keys;
}

fnd::Ref<XTIntDictionaryValueEnumerator> XTIntDictionary::objectEnumerator() const
{
    return XTIntDictionaryValueEnumerator::create(*this);
}

fnd::Ref<XTIntDictionaryKeyEnumerator> XTIntDictionary::keyEnumerator() const
{
    return XTIntDictionaryKeyEnumerator::create(*this);
}

fnd::String XTIntDictionary::description() const
{
    std::string text = "{\n";
    for (const auto& [key, value] : table_)
        text += fnd::format("\t%u = %@;\n", key, value).utf8();
    text += "}";
    return fnd::String(std::move(text));
}

size_t XTIntDictionary::sizeOf() const
{
    size_t size = heapBlockSize();
    // An object stored under two keys is counted twice; a null value adds nothing.
    for (const auto& entry : table_)
        size += entry.second ? entry.second->sizeOf() : 0;
    return size;
}

// XTMutableIntDictionary

fnd::Ref<XTMutableIntDictionary> XTMutableIntDictionary::create()
{
    return fnd::Ref<XTMutableIntDictionary>::adopt(new XTMutableIntDictionary());
}

fnd::Ref<XTMutableIntDictionary> XTMutableIntDictionary::createWithCapacity(uint32_t)
{
    return create();
}

fnd::Ref<XTMutableIntDictionary> XTMutableIntDictionary::createWithIntDictionary(
    const XTIntDictionary& other)
{
    auto dictionary = create();
    dictionary->table_ = other.mapTable();
    return dictionary;
}

void XTMutableIntDictionary::setObjectForUnsignedKey(
    const fnd::Ref<fnd::Object>& object, uint32_t key)
{
    // Turning null into a removal keeps this setter from storing null values, so a null lookup
    // result can be read as an absent key.
    if (!object) {
        removeObjectForUnsignedKey(key);
        return;
    }
    // Replacing the object of an existing key counts too, so it also ends running enumerations.
    ++mutations_;
    table_[key] = object;
}

void XTMutableIntDictionary::removeObjectForUnsignedKey(uint32_t key)
{
    // erase answers how many entries went. Removing an absent key changes nothing and leaves
    // enumerators running.
    if (table_.erase(key))
        ++mutations_;
}

void XTMutableIntDictionary::removeAllObjects()
{
    ++mutations_;
    table_.clear();
}

void XTMutableIntDictionary::setIntDictionary(const XTIntDictionary& other)
{
    // Setting a dictionary to itself changes nothing, so the count stays and enumerators go on.
    if (&other == this)
        return;
    // Assigning the table can destroy the entries that iterators point to, so enumerators must see
    // a new count.
    ++mutations_;
    table_ = other.mapTable();
}

void XTMutableIntDictionary::addEntriesFromDictionary(const fnd::Dictionary&) { }

// Enumerators

XTIntDictionaryValueEnumerator::XTIntDictionaryValueEnumerator(const XTIntDictionary& dictionary)
    : dictionary_(fnd::Ref<const XTIntDictionary>::retain(&dictionary))
    , position_(dictionary.mapTable().begin())
    , mutations_(dictionary.mutations())
{
}

fnd::Ref<XTIntDictionaryValueEnumerator> XTIntDictionaryValueEnumerator::create(
    const XTIntDictionary& dictionary)
{
    return fnd::Ref<XTIntDictionaryValueEnumerator>::adopt(
        new XTIntDictionaryValueEnumerator(dictionary));
}

fnd::Value XTIntDictionaryValueEnumerator::nextObject()
{
    // The count is tested first because a removed entry leaves position_ invalid, and even
    // comparing it with end() would then be undefined.
    if (dictionary_->mutations() != mutations_ || position_ == dictionary_->mapTable().end())
        return fnd::Value();
    // The position moves on before the value is returned, so the next call starts at the following
    // entry.
    return fnd::Value((position_++)->second);
}

XTIntDictionaryKeyEnumerator::XTIntDictionaryKeyEnumerator(const XTIntDictionary& dictionary)
    : dictionary_(fnd::Ref<const XTIntDictionary>::retain(&dictionary))
    , position_(dictionary.mapTable().begin())
    , mutations_(dictionary.mutations())
{
}

fnd::Ref<XTIntDictionaryKeyEnumerator> XTIntDictionaryKeyEnumerator::create(
    const XTIntDictionary& dictionary)
{
    return fnd::Ref<XTIntDictionaryKeyEnumerator>::adopt(
        new XTIntDictionaryKeyEnumerator(dictionary));
}

uint32_t XTIntDictionaryKeyEnumerator::nextKey()
{
    // The remembered count is never refreshed, so once the dictionary has changed, later calls
    // keep answering the end key.
    if (dictionary_->mutations() != mutations_ || position_ == dictionary_->mapTable().end())
        return kIntDictionaryInvalidKey;
    return (position_++)->first;
}
