#pragma once
// XTIntDictionary and XTMutableIntDictionary: maps from unsigned 32-bit keys
// to objects (message codes to subscription lists, category numbers to
// registrations). The key and value enumerators of an unchanged dictionary
// visit the entries in the same order (ascending keys). The key enumerator
// answers kIntDictionaryInvalidKey (0xFFFFFFFF) when it has no more keys, so
// that key cannot be told from the end of an enumeration.
// Ownership: the dictionary retains its values. An enumerator keeps its
// dictionary alive; the dictionary must not change while one is in use (an
// enumerator whose dictionary changed ends at once).
// Threads: confined: one thread at a time or under the owner's lock.

#include "corwick/base/XTObject.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Enumerator.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <map>

inline constexpr uint32_t kIntDictionaryInvalidKey = 0xFFFFFFFFu;

class XTIntDictionaryValueEnumerator;
class XTIntDictionaryKeyEnumerator;

class XTIntDictionary : public XTObject {
    FND_CLASS(XTIntDictionary, XTObject)
    using Table = std::map<uint32_t, fnd::Ref<fnd::Object>>;

    /// init / intDictionary.
    static fnd::Ref<XTIntDictionary> create();
    /// The capacity is a hint only.
    static fnd::Ref<XTIntDictionary> createWithCapacity(uint32_t capacity);
    /// A copy of the other's table (its values retained again).
    static fnd::Ref<XTIntDictionary> createWithIntDictionary(const XTIntDictionary& other);

    uint32_t count() const noexcept { return static_cast<uint32_t>(table_.size()); }
    /// Null when absent.
    fnd::Ref<fnd::Object> objectForUnsignedKey(uint32_t key) const;
    fnd::Ref<fnd::Array> allValues() const;
    /// The keys as unsigned 32-bit numbers.
    fnd::Ref<fnd::Array> allKeys() const;
    const Table& mapTable() const noexcept { return table_; }
    fnd::Ref<XTIntDictionaryValueEnumerator> objectEnumerator() const;
    fnd::Ref<XTIntDictionaryKeyEnumerator> keyEnumerator() const;

    /// The table's text: "{\n\t<key> = <value>;\n...}".
    fnd::String description() const override;
    /// Own block + each value by the element rule.
    size_t sizeOf() const override;

    /// Changes with every mutation; the enumerators compare it.
    uint64_t mutations() const noexcept { return mutations_; }

protected:
    XTIntDictionary() = default;
    ~XTIntDictionary() override = default;

    Table table_;
    uint64_t mutations_ = 0;
};

class XTMutableIntDictionary : public XTIntDictionary {
    FND_CLASS(XTMutableIntDictionary, XTIntDictionary)
    static fnd::Ref<XTMutableIntDictionary> create();
    /// initWithCapacity: / intDictionaryWithCapacity: (a hint only).
    static fnd::Ref<XTMutableIntDictionary> createWithCapacity(uint32_t capacity);
    static fnd::Ref<XTMutableIntDictionary> intDictionaryWithCapacity(uint32_t capacity)
    {
        return createWithCapacity(capacity);
    }
    static fnd::Ref<XTMutableIntDictionary> createWithIntDictionary(const XTIntDictionary& other);

    /// Inserts or replaces (a null object removes the key).
    void setObjectForUnsignedKey(const fnd::Ref<fnd::Object>& object, uint32_t key);
    void removeObjectForUnsignedKey(uint32_t key);
    void removeAllObjects();
    /// Replaces the whole table by a copy of the other's.
    void setIntDictionary(const XTIntDictionary& other);
    /// Does nothing: a dictionary keyed by values has no integer keys to take.
    void addEntriesFromDictionary(const fnd::Dictionary& other);

protected:
    XTMutableIntDictionary() = default;
    ~XTMutableIntDictionary() override = default;
};

/// Enumerates the values of an XTIntDictionary; nextObject answers nil at the end.
class XTIntDictionaryValueEnumerator : public fnd::Enumerator {
    FND_CLASS(XTIntDictionaryValueEnumerator, fnd::Enumerator)
    static fnd::Ref<XTIntDictionaryValueEnumerator> create(const XTIntDictionary& dictionary);

    fnd::Value nextObject() override;

protected:
    explicit XTIntDictionaryValueEnumerator(const XTIntDictionary& dictionary);
    ~XTIntDictionaryValueEnumerator() override = default;

private:
    fnd::Ref<const XTIntDictionary> dictionary_;
    XTIntDictionary::Table::const_iterator position_;
    uint64_t mutations_;
};

/// Enumerates the keys of an XTIntDictionary; nextKey answers
/// kIntDictionaryInvalidKey at the end.
class XTIntDictionaryKeyEnumerator : public XTObject {
    FND_CLASS(XTIntDictionaryKeyEnumerator, XTObject)
    static fnd::Ref<XTIntDictionaryKeyEnumerator> create(const XTIntDictionary& dictionary);

    uint32_t nextKey();

protected:
    explicit XTIntDictionaryKeyEnumerator(const XTIntDictionary& dictionary);
    ~XTIntDictionaryKeyEnumerator() override = default;

private:
    fnd::Ref<const XTIntDictionary> dictionary_;
    XTIntDictionary::Table::const_iterator position_;
    uint64_t mutations_;
};
