#pragma once
// The state behind KeyedArchiver and KeyedUnarchiver, shared with the
// built-in value coders, which write and read the entries of "$objects"
// directly (arrays of UIDs, inline data).
// Threads: confined, like the coders that own them; each state holds the
// owner record its coder checks.

#include "ArchiveSupport.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/OwnerThread.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fnd::archive {

/// The key as stored: keys that begin with "$" get a second "$".
std::string escapedArchiveKey(std::string_view key);
/// What a stored value is, for errors: "a string", "an array", "nothing", ...
std::string keyedKindText(const Value& value);

struct KeyedEncodeState {
    explicit KeyedEncodeState(KeyedArchiver& owner);

    KeyedArchiver& owner;
    /// The one thread that encodes, claimed by the first call (checked in
    /// debug and sanitizer builds).
    [[no_unique_address]] HandedOwner thread;
    std::vector<Value> objects; // "$objects"; entries of class objects are mutable dictionaries
    std::vector<Value> retained; // what byIdentity names stays alive, so addresses stay unique
    std::unordered_map<const Object*, uint64_t> byIdentity;
    std::unordered_map<String, uint64_t> strings;
    std::map<std::tuple<int, int, uint64_t>, uint64_t> scalars; // kind, width, bits
    std::map<std::vector<std::string>, uint64_t> classEntries; // "$classes" -> class dictionary
    std::vector<std::pair<const ClassInfo*, std::string>> classNames; // this archiver's names
    Ref<Dictionary> top; // "$top"
    std::vector<Dictionary*> entries; // the entry being written, innermost last
    bool finished = false;

    bool failed() const { return static_cast<bool>(owner.error()); }
    /// Records an encoding error (4866); answers false.
    bool fail(const std::string& message);

    /// Encodes a value (objects once) and answers its UID value; nil on failure.
    Value encode(const Value& value);
    /// Stores an already-made property-list value under `key` of the current entry.
    void store(std::string_view key, const Value& plistValue);
    /// Encodes each value and stores the array of their UIDs under `key`.
    void storeArrayOfObjects(std::string_view key, const std::vector<Value>& values);

    /// The name the class is archived under.
    std::string archiveName(const ClassInfo& cls) const;
    /// The UID value of the class dictionary of `cls`.
    Value classEntry(const ClassInfo& cls);

private:
    uint64_t append(const Value& entry);
    Value uid(uint64_t index) const;
    /// Writes an object as a dictionary entry with "$class".
    Value encodeClassObject(const Value& value, const Object* object, const ClassInfo& cls,
        void (*write)(KeyedEncodeState&, const Object&, const void*), const void* context);
};

struct KeyedDecodeState {
    KeyedDecodeState(KeyedUnarchiver& owner, std::vector<const ClassInfo*> allowed);

    /// The one thread that decodes, claimed by the first call (checked in
    /// debug and sanitizer builds).
    [[no_unique_address]] HandedOwner thread;

    enum class Slot : uint8_t { Unread, Decoding, Done };
    struct Entry {
        const Dictionary* dictionary; // the entry's keys
        uint64_t index; // its place in "$objects"
        const ClassInfo* cls; // the class it decodes as
    };

    KeyedUnarchiver& owner;
    Value archive; // the top-level dictionary, which keeps everything below alive
    Ref<Array> objects; // "$objects"
    Ref<Dictionary> top; // "$top"
    std::vector<const ClassInfo*> allowed;
    std::vector<const std::vector<const ClassInfo*>*>
        extraAllowed; // classes named by decodeObjectOfClass calls in progress
    std::vector<std::pair<std::string, const ClassInfo*>>
        classMappings; // this unarchiver's mappings
    std::vector<Slot> slots;
    std::vector<Value> decoded;
    std::unordered_map<uint64_t, const ClassInfo*> classByEntry; // resolved class dictionaries
    std::vector<Entry> entries; // the entry being decoded, innermost last
    int calls = 0; // public decode calls in progress (exceptions stop at the outermost)

    bool failed() const { return static_cast<bool>(owner.error()); }
    /// Records a decoding error (4864); answers false.
    bool fail(const std::string& message);

    /// Reads the container; false (with an error) when it is not a keyed archive.
    bool open(const Data& data);

    /// The raw value under `key` in the entry being decoded (nil when absent).
    Value raw(std::string_view key) const;
    /// The object that a raw value names: a UID's entry, or an inline number.
    Value resolve(const Value& raw, std::string_view key);
    /// The object of entry `index`, decoded once.
    Value decodeEntry(uint64_t index);
    /// Decodes the array of UIDs under `key` (absent: empty); false on failure.
    bool decodeArrayOfObjects(std::string_view key, std::vector<Value>& out);
    /// Decodes the key's object as allowed and of one of `classes` (if given),
    /// catching exceptions when this is the outermost call.
    Value decodeKey(std::string_view key, const std::vector<const ClassInfo*>& classes);

private:
    const ClassInfo* classOfEntry(const Dictionary& dictionary, uint64_t index);
    Value decodeClassObject(uint64_t index, const Dictionary& dictionary);
};

} // namespace fnd::archive
