#pragma once
// The state behind SequentialArchiver and SequentialUnarchiver, shared with
// the built-in value coders (see fnd/SequentialArchiver.hpp for the layout).
// Threads: confined, like the coders that own them.

#include "ArchiveSupport.hpp"
#include "fnd/SequentialArchiver.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fnd::archive {

inline constexpr std::string_view kSequentialMagic = "FNDSEQ1";
/// Labels of the items the built-in coders write.
inline constexpr std::string_view kSequentialObjectLabel = "@";
inline constexpr std::string_view kSequentialTextLabel = "*"; // UTF-8 text
inline constexpr std::string_view kSequentialBytesLabel = "[C]"; // bytes of any length
inline constexpr std::string_view kSequentialCountLabel = "Q"; // an unsigned 64-bit count
/// Kind bytes of an object item.
enum class SequentialObjectKind : uint8_t { Nil = 0, Reference = 1, Object = 2 };

struct SequentialEncodeState {
    explicit SequentialEncodeState(SequentialArchiver& owner);

    SequentialArchiver& owner;
    std::vector<std::vector<uint8_t>>
        buffers; // [0] the stream; the payloads being written above it
    std::unordered_map<const Object*, uint64_t> byIdentity;
    std::vector<Value> retained; // what byIdentity names stays alive
    uint64_t objectCount = 0;
    std::vector<const ClassInfo*> classes; // the objects being written, innermost last
    int calls = 0; // public encode calls in progress
    bool finished = false;

    bool failed() const { return static_cast<bool>(owner.error()); }
    bool fail(const std::string& message);

    /// Appends an item to the payload being written.
    void item(std::string_view label, const void* bytes, size_t size);
    void text(std::string_view text) { item(kSequentialTextLabel, text.data(), text.size()); }
    void bytes(const uint8_t* data, size_t size) { item(kSequentialBytesLabel, data, size); }
    void count(uint64_t n) { item(kSequentialCountLabel, &n, sizeof n); }
    /// Appends an object item.
    void object(const Value& value);
};

struct SequentialDecodeState {
    SequentialDecodeState(SequentialUnarchiver& owner, std::vector<const ClassInfo*> allowed);

    enum class Slot : uint8_t { Decoding, Done };
    struct Cursor {
        size_t pos;
        size_t end;
    };
    struct Item {
        std::string_view label;
        std::span<const uint8_t> payload;
    };

    SequentialUnarchiver& owner;
    std::vector<uint8_t> input;
    std::vector<Cursor> cursors; // [0] the stream; the payloads of the objects being read above it
    std::vector<const ClassInfo*> allowed;
    std::vector<Value> objects; // by number
    std::vector<Slot> slots;
    std::vector<const ClassInfo*> classes; // the objects being read, innermost last
    int calls = 0; // public decode calls in progress

    bool failed() const { return static_cast<bool>(owner.error()); }
    bool fail(const std::string& message);

    /// Checks the magic; false (with an error) when it is missing.
    bool open(const Data& data);
    /// Bytes left in the payload being read.
    size_t remaining() const
    {
        return cursors.empty() ? 0 : cursors.back().end - cursors.back().pos;
    }
    /// The next item of the payload being read; nullopt (with an error) at its end or when cut
    /// short.
    std::optional<Item> next(const char* what);
    /// The next item, which must carry `label`.
    std::optional<Item> expect(std::string_view label, const char* what);
    std::optional<std::string_view> text(const char* what);
    std::optional<std::span<const uint8_t>> bytes(const char* what);
    /// A count of elements that each take at least `minimumBytes` of what remains.
    std::optional<uint64_t> count(uint64_t minimumBytes, const char* what);
    /// The next object item.
    Value object();
};

} // namespace fnd::archive
