#pragma once
// Dictionary (NSDictionary / NSMutableDictionary): a shared map from Value
// keys (compared with isEqual and hash) to Values, enumerated in insertion
// order (a replaced value keeps its key's place). Mutability is fixed at
// creation: mutating an immutable dictionary throws
// NSInternalInconsistencyException; a nil key or value throws
// NSInvalidArgumentException. copy() of an immutable dictionary is itself;
// other copies are shallow. Key paths: valueForKeyPath("a.b") reads entry
// "a", then its "b".
// Ownership: the dictionary holds a reference to each object key and value.
// Threads: immutable dictionaries are shareable; mutable ones are confined to
// their owner or guarded by the dictionary's monitor (Synchronized).

#include "fnd/Enumerator.hpp"
#include "fnd/Object.hpp"
#include "fnd/Value.hpp"

#include <functional>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fnd {

class Array;

class Dictionary final : public Object {
    FND_CLASS_STATIC(Dictionary, Object)
    struct Entry {
        Value key;
        Value value;
    };

    static Ref<Dictionary> create();
    /// Later duplicates replace earlier values. Throws NSInvalidArgumentException on nil.
    static Ref<Dictionary> create(std::initializer_list<std::pair<Value, Value>> entries);
    static Ref<Dictionary> create(const std::vector<std::pair<Value, Value>>& entries);
    static Ref<Dictionary> createMutable(size_t capacity = 0);
    static Ref<Dictionary> createMutable(std::initializer_list<std::pair<Value, Value>> entries);
    /// dictionaryWithObjects:forKeys: (equal counts, else NSInvalidArgumentException).
    static Ref<Dictionary> createWithObjectsForKeys(const Array& objects, const Array& keys, bool isMutable = false);

    const ClassInfo& objectClass() const override;
    static const ClassInfo& mutableClass();
    bool isMutable() const noexcept { return mutable_; }

    size_t count() const noexcept { return count_; }
    bool isEmpty() const noexcept { return count_ == 0; }
    /// nil when absent.
    Value objectForKey(const Value& key) const;
    Value operator[](const Value& key) const { return objectForKey(key); }
    bool containsKey(const Value& key) const;
    /// The entry whose key is a string of this text, found without making a
    /// string (readers that look keys up by name); null when absent. Valid
    /// until the dictionary changes.
    const Entry* entryForStringKey(std::string_view key) const;
    /// Keys and values in enumeration order (immutable arrays).
    Ref<Array> allKeys() const;
    Ref<Array> allValues() const;
    Ref<Array> allKeysForObject(const Value& value) const;
    /// Keys sorted with fnd::compare (strings by compare:).
    Ref<Array> sortedKeys() const;
    Ref<Enumerator> keyEnumerator() const;
    Ref<Enumerator> objectEnumerator() const;
    /// Calls `fn(key, value)` in enumeration order; answering false stops.
    void forEach(const std::function<bool(const Value& key, const Value& value)>& fn) const;

    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry*;
        using reference = const Entry&;
        Iterator(const std::vector<Entry>* entries, size_t index) : entries_(entries), index_(index) { skip(); }
        const Entry& operator*() const { return (*entries_)[index_]; }
        const Entry* operator->() const { return &(*entries_)[index_]; }
        Iterator& operator++()
        {
            ++index_;
            skip();
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        void skip()
        {
            while (index_ < entries_->size() && (*entries_)[index_].key.isNil())
                ++index_;
        }
        const std::vector<Entry>* entries_;
        size_t index_;
    };
    Iterator begin() const { return Iterator(&entries_, 0); }
    Iterator end() const { return Iterator(&entries_, entries_.size()); }

    // Mutation (mutable dictionaries only).
    void setObject(const Value& value, const Value& key);
    void removeObjectForKey(const Value& key);
    void removeObjectsForKeys(const Array& keys);
    void removeAllObjects();
    void addEntriesFromDictionary(const Dictionary& other);
    void setDictionary(const Dictionary& other);

    // Key-value coding: keys are entries ("@"-keys go to the object's own
    // table); setValue with nil removes the entry.
    Value valueForKey(std::string_view key) const override;
    void setValue(const Value& value, std::string_view key) override;

    String description() const override; // old-style text form, string keys sorted
    String descriptionWithPrefix(const String& prefix) const override;
    size_t sizeOf() const override; // own block + each key's sizeOf + each value by the element rule
    bool isEqual(const Object& other) const override;
    bool isEqualToDictionary(const Dictionary& other) const;
    size_t hash() const override; // the count
    Ref<Object> copy() const override;
    Ref<Object> mutableCopy() const override;

private:
    explicit Dictionary(bool isMutable) : mutable_(isMutable) { }
    void checkMutable(const char* method) const;
    void put(const Value& value, const Value& key);
    void compact();
    // Keys hash and compare as Values do (a string by its text, as
    // StringObject::hash); a string's text looks up without a Value.
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(const Value& key) const noexcept { return key.hash(); }
        size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
    };
    struct KeyEqual {
        using is_transparent = void;
        bool operator()(const Value& a, const Value& b) const noexcept { return a.isEqual(b); }
        bool operator()(std::string_view text, const Value& key) const noexcept { return isStringKey(key, text); }
        bool operator()(const Value& key, std::string_view text) const noexcept { return isStringKey(key, text); }
    };
    static bool isStringKey(const Value& key, std::string_view text) noexcept;
    std::vector<Entry> entries_; // removed entries have a nil key until compaction
    std::unordered_map<Value, size_t, KeyHash, KeyEqual> index_;
    size_t count_ = 0;
    bool mutable_;
};

} // namespace fnd
