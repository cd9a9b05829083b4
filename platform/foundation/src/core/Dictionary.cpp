// Dictionary: an insertion-ordered map from Value keys to Values.

#include "fnd/Dictionary.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Describe.hpp"
#include "fnd/Exception.hpp"

#include <algorithm>
#include <typeinfo>

// Keeps entries in a vector in insertion order, with a hash index from key to position and a count
// of the live ones. Additions go through put, which rejects nil and updates entries_, index_ and
// count_ together. A removal blanks its slot instead of shifting the rest, so the positions in the
// index stay valid; blanks are dropped later by trimming the end or by compact. Public mutators
// call checkMutable, while the factories and copies call put directly to fill even immutable
// objects.
FND_DEFINE_CLASS_NAMED(fnd::Dictionary, "NSDictionary", [](fnd::ClassBuilder<fnd::Dictionary>& c) {
    c.factory([] { return fnd::Ref<fnd::Object>(fnd::Dictionary::create()); });
    c.property("count", &fnd::Dictionary::count);
})

namespace fnd {

namespace {
const bool mutableDictionaryRegistered = [] {
    ClassRegistry::shared().registerClass(const_cast<ClassInfo&>(Dictionary::mutableClass()));
    return true;
}();
} // namespace

// The record names the immutable class as its superclass, so lookups on a mutable dictionary also
// reach the methods and properties registered there.
const ClassInfo& Dictionary::mutableClass()
{
    static ClassInfo& info = []() -> ClassInfo& {
        auto* c = new ClassInfo("NSMutableDictionary", &Dictionary::staticClass()); // lives for the process
        c->setFactory([] { return Ref<Object>(Dictionary::createMutable()); });
        return *c;
    }();
    return info;
}

const ClassInfo& Dictionary::objectClass() const
{
    return mutable_ ? mutableClass() : staticClass();
}

Ref<Dictionary> Dictionary::create()
{
    return Ref<Dictionary>::adopt(new Dictionary(false));
}

Ref<Dictionary> Dictionary::create(std::initializer_list<std::pair<Value, Value>> entries)
{
    auto d = Ref<Dictionary>::adopt(new Dictionary(false));
    d->entries_.reserve(entries.size());
    for (const auto& [key, value] : entries)
        d->put(value, key);
    return d;
}

Ref<Dictionary> Dictionary::create(const std::vector<std::pair<Value, Value>>& entries)
{
    auto d = Ref<Dictionary>::adopt(new Dictionary(false));
    d->entries_.reserve(entries.size());
    for (const auto& [key, value] : entries)
        d->put(value, key);
    return d;
}

Ref<Dictionary> Dictionary::createMutable(size_t capacity)
{
    auto d = Ref<Dictionary>::adopt(new Dictionary(true));
    d->entries_.reserve(capacity);
    d->index_.reserve(capacity);
    return d;
}

Ref<Dictionary> Dictionary::createMutable(std::initializer_list<std::pair<Value, Value>> entries)
{
    // The entries are filled in while the object is still immutable, which works because put
    // doesn't check the flag. It is switched before anyone else sees the object.
    auto d = create(entries);
    d->mutable_ = true;
    return d;
}

// Objects and keys are paired by position. If a key occurs twice, the later object wins but stays
// at the place of the first.
Ref<Dictionary> Dictionary::createWithObjectsForKeys(const Array& objects, const Array& keys, bool isMutable)
{
    if (objects.count() != keys.count())
        raise(NSInvalidArgumentException,
            format("*** -[NSDictionary initWithObjects:forKeys:]: count of objects (%lu) differs from count of keys (%lu)",
                objects.count(), keys.count()));
    auto d = Ref<Dictionary>::adopt(new Dictionary(isMutable));
    for (size_t i = 0; i < keys.count(); ++i)
        d->put(objects[i], keys[i]);
    return d;
}

void Dictionary::checkMutable(const char* method) const
{
    if (!mutable_)
        raise(NSInternalInconsistencyException,
            format("-[NSDictionary %s]: mutating method sent to immutable object", method));
}

// Callers must check mutability themselves. Since nil is refused as key and as value, a nil key
// can mark an empty slot and a nil lookup result can mean that the key is missing.
void Dictionary::put(const Value& value, const Value& key)
{
    if (key.isNil())
        raise(NSInvalidArgumentException, String("*** -[NSMutableDictionary setObject:forKey:]: key cannot be nil"));
    if (value.isNil())
        raise(NSInvalidArgumentException,
            format("*** -[NSMutableDictionary setObject:forKey:]: object cannot be nil (key: %@)", key));
    auto it = index_.find(key);
    if (it != index_.end()) {
        // Only the value is replaced; the entry keeps its place in the order and the key object it
        // was first stored with.
        entries_[it->second].value = value;
        return;
    }
    // Keys are copied, as the platform copies them (strings and numbers stay shared).
    Value stored = key;
    // A mutable array or dictionary used as a key could change later, and the index would then no
    // longer find it under its old hash. An immutable dictionary just returns itself from copy.
    if (Object* object = key.objectPointer(); object && !dynamic_cast<StringObject*>(object)) {
        if (dynamic_cast<Array*>(object) || dynamic_cast<Dictionary*>(object)) // mutable collections become immutable copies
            stored = Value(object->copy());
    }
    // The size before the append is the new entry's position, so the index has to be updated
    // first.
    index_.emplace(stored, entries_.size());
    entries_.push_back(Entry { stored, value });
    ++count_;
}

// Closes the gaps while keeping the order. Each position after a gap shifts, so the whole index is
// rebuilt: with live slots 0, 2 and 5, the keys end up at 0, 1 and 2.
void Dictionary::compact()
{
    std::vector<Entry> live;
    live.reserve(count_);
    for (auto& e : entries_)
        if (!e.key.isNil())
            live.push_back(std::move(e));
    entries_ = std::move(live);
    index_.clear();
    for (size_t i = 0; i < entries_.size(); ++i)
        index_.emplace(entries_[i].key, i);
}

Value Dictionary::objectForKey(const Value& key) const
{
    if (key.isNil())
        return Value();
    auto it = index_.find(key);
    return it == index_.end() ? Value() : entries_[it->second].value;
}

bool Dictionary::containsKey(const Value& key) const
{
    return !key.isNil() && index_.count(key) != 0;
}

bool Dictionary::isStringKey(const Value& key, std::string_view text) noexcept
{
    const Object* object = key.objectPointer();
    return object && typeid(*object) == typeid(StringObject) // a final class
        && static_cast<const StringObject*>(object)->utf8() == text;
}

// The pointer leads into entries_, so adding or removing entries may leave it dangling.
const Dictionary::Entry* Dictionary::entryForStringKey(std::string_view key) const
{
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

Ref<Array> Dictionary::allKeys() const
{
    std::vector<Value> keys;
    keys.reserve(count_);
    for (const auto& e : *this)
        keys.push_back(e.key);
    return Array::create(std::move(keys));
}

Ref<Array> Dictionary::allValues() const
{
    std::vector<Value> values;
    values.reserve(count_);
    for (const auto& e : *this)
        values.push_back(e.value);
    return Array::create(std::move(values));
}

Ref<Array> Dictionary::allKeysForObject(const Value& value) const
{
    std::vector<Value> keys;
    for (const auto& e : *this)
        if (e.value.isEqual(value))
            keys.push_back(e.key);
    return Array::create(std::move(keys));
}

// Keys are ordered by the general compare, and keys that compare as equal keep their insertion
// order.
Ref<Array> Dictionary::sortedKeys() const
{
    std::vector<Value> keys;
    keys.reserve(count_);
    for (const auto& e : *this)
        keys.push_back(e.key);
    std::stable_sort(keys.begin(), keys.end(),
        [](const Value& a, const Value& b) { return compare(a, b) == ComparisonResult::Ascending; });
    return Array::create(std::move(keys));
}

Ref<Enumerator> Dictionary::keyEnumerator() const
{
    return Enumerator::withValues(allKeys()->values());
}

Ref<Enumerator> Dictionary::objectEnumerator() const
{
    return Enumerator::withValues(allValues()->values());
}

// The callback returns false to stop early. It must not add or remove entries, since that can
// invalidate the running iteration.
void Dictionary::forEach(const std::function<bool(const Value& key, const Value& value)>& fn) const
{
    for (const auto& e : *this)
        if (!fn(e.key, e.value))
            return;
}

void Dictionary::setObject(const Value& value, const Value& key)
{
    checkMutable("setObject:forKey:");
    put(value, key);
}

// An absent key is ignored, while a nil key raises.
void Dictionary::removeObjectForKey(const Value& key)
{
    checkMutable("removeObjectForKey:");
    if (key.isNil())
        raise(NSInvalidArgumentException, String("*** -[NSMutableDictionary removeObjectForKey:]: key cannot be nil"));
    auto it = index_.find(key);
    if (it == index_.end())
        return;
    // The position is read before the erase, which invalidates the iterator.
    size_t at = it->second;
    index_.erase(it);
    // Assigning an empty entry releases the key and value at once and leaves the other positions
    // alone.
    entries_[at] = Entry {};
    --count_;
    if (count_ == 0) {
        entries_.clear();
    } else if (at + 1 == entries_.size()) {
        // Removing the last entry also drops the blanks just before it, so the vector doesn't end
        // in empty slots.
        while (!entries_.empty() && entries_.back().key.isNil())
            entries_.pop_back();
    } else if (entries_.size() > 16 && entries_.size() > 2 * count_) {
        // Compacting waits until more than half the slots are blank, which spreads its cost over
        // many removals. With 40 slots, the removal that leaves 19 live entries triggers it, as 40
        // > 38; at 20 it doesn't yet.
        compact();
    }
}

// Mutability is checked per key, so an empty array does nothing even on an immutable dictionary.
void Dictionary::removeObjectsForKeys(const Array& keys)
{
    for (const Value& key : keys)
        removeObjectForKey(key);
}

void Dictionary::removeAllObjects()
{
    checkMutable("removeAllObjects");
    entries_.clear();
    index_.clear();
    count_ = 0;
}

void Dictionary::addEntriesFromDictionary(const Dictionary& other)
{
    checkMutable("addEntriesFromDictionary:");
    // Adding a dictionary to itself would change nothing, and returning here avoids writing to the
    // entries being iterated.
    if (&other == this)
        return;
    for (const auto& e : other)
        put(e.value, e.key);
}

void Dictionary::setDictionary(const Dictionary& other)
{
    checkMutable("setDictionary:");
    if (&other == this)
        return;
    // The entries are copied before clearing because other may itself be a value in this
    // dictionary, and clearing could release the last reference to it.
    std::vector<Entry> copy(other.begin(), other.end());
    removeAllObjects();
    for (const auto& e : copy)
        put(e.value, e.key);
}

Value Dictionary::valueForKey(std::string_view key) const
{
    // A leading @ bypasses the entries: "@count" asks Object for "count", while plain "count"
    // looks for an entry with that key.
    if (!key.empty() && key[0] == '@')
        return Object::valueForKey(key.substr(1));
    return objectForKey(Value(key));
}

// Nil can't be stored, so here it means removal; setObject would raise instead.
void Dictionary::setValue(const Value& value, std::string_view key)
{
    if (value.isNil())
        removeObjectForKey(Value(key));
    else
        setObject(value, Value(key));
}

String Dictionary::description() const
{
    return describe(Value::retain(this));
}

String Dictionary::descriptionWithPrefix(const String& prefix) const
{
    return prefix + description();
}

size_t Dictionary::sizeOf() const
{
    size_t total = heapBlockSize();
    for (const auto& e : *this)
        total += sizeOfElement(e.key) + sizeOfElement(e.value);
    return total;
}

bool Dictionary::isEqual(const Object& other) const
{
    auto* d = dynamic_cast<const Dictionary*>(&other);
    return d && isEqualToDictionary(*d);
}

// Order doesn't matter. With equal counts and unique keys, finding each of this dictionary's keys
// in the other also proves that the other has no extra ones.
bool Dictionary::isEqualToDictionary(const Dictionary& other) const
{
    if (&other == this)
        return true;
    if (other.count_ != count_)
        return false;
    for (const auto& e : *this) {
        Value v = other.objectForKey(e.key);
        if (v.isNil() || !v.isEqual(e.value))
            return false;
    }
    return true;
}

// The count is the same for equal dictionaries whatever their order, as hashing requires.
// Dictionaries of equal size all collide, so using many of them as keys makes lookups slow.
size_t Dictionary::hash() const
{
    return count_;
}

// An immutable dictionary returns itself with one more reference. A mutable one is rebuilt through
// put, which leaves out blank slots; the values are shared, not copied.
Ref<Object> Dictionary::copy() const
{
    if (!mutable_)
        return Ref<Object>::retain(const_cast<Dictionary*>(this));
    auto d = Ref<Dictionary>::adopt(new Dictionary(false));
    d->entries_.reserve(count_);
    for (const auto& e : *this)
        d->put(e.value, e.key);
    return d;
}

// A new object is made even from an immutable source, so changes to the result don't reach the
// original's entries.
Ref<Object> Dictionary::mutableCopy() const
{
    auto d = Ref<Dictionary>::adopt(new Dictionary(true));
    d->entries_.reserve(count_);
    for (const auto& e : *this)
        d->put(e.value, e.key);
    return d;
}

} // namespace fnd
