#pragma once
// Scripting event descriptors (NSCorvaneEventDescriptor): typed values that
// scripts and other programs exchange, each a four-character type code with
// data bytes ('long' a 32-bit integer, 'sing' a 32-bit float, 'doub' a 64-bit
// float, 'utxt' UTF-16 text in the machine's byte order, 'TEXT' text in the
// legacy 8-bit Roman encoding, any other code with the bytes its owner
// defines, 'rgba' say), lists ('list') of descriptors and records ('reco') of
// descriptors under four-character keywords.
//
// List and record indexes are 1-based, as the platform counts them.
// Descriptors behave as values: a list or record keeps a frozen copy of a
// mutable list or record put in it (later changes to the original do not
// reach it), so descriptors never form cycles; nesting is limited to
// kMaxDepth levels and an insertion past it is refused. Data of the wrong
// size for its type reads as 0 or nil and does not coerce.
//
// Coercion to another type (coerceToDescriptorType) asks the shared
// CoercionHandler (fnd/ScriptingCoercion.hpp): a registered coercer for the
// pair of types first, then the built-in coercions between 'long', 'sing',
// 'doub', 'utxt' and 'TEXT'.
// Ownership: a list or record owns its items.
// Threads: descriptors other than lists and records made by listDescriptor()
// or recordDescriptor() are immutable and shareable; those two stay mutable
// and are confined to one thread at a time (copy() gives a frozen, shareable
// snapshot).

#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace fnd {
class Data;
}

namespace fnd::scripting {

/// A four-character code packed with its first character in the high byte.
using FourCharCode = uint32_t;

/// fourCharCode("rgba") == 0x72676261.
constexpr FourCharCode fourCharCode(const char (&code)[5]) noexcept
{
    return (FourCharCode(static_cast<uint8_t>(code[0])) << 24) | (FourCharCode(static_cast<uint8_t>(code[1])) << 16)
        | (FourCharCode(static_cast<uint8_t>(code[2])) << 8) | FourCharCode(static_cast<uint8_t>(code[3]));
}
/// The code of exactly four bytes of text; nil for any other length.
std::optional<FourCharCode> fourCharCodeFromString(std::string_view text) noexcept;
/// The four characters; a byte outside printable ASCII shows as "?".
String stringFromFourCharCode(FourCharCode code);

inline constexpr FourCharCode kTypeWildCard = fourCharCode("****");
inline constexpr FourCharCode kTypeList = fourCharCode("list");
inline constexpr FourCharCode kTypeRecord = fourCharCode("reco");
inline constexpr FourCharCode kTypeSInt32 = fourCharCode("long");
inline constexpr FourCharCode kTypeFloat32 = fourCharCode("sing");
inline constexpr FourCharCode kTypeFloat64 = fourCharCode("doub");
inline constexpr FourCharCode kTypeText = fourCharCode("TEXT");
inline constexpr FourCharCode kTypeUnicodeText = fourCharCode("utxt");

/// Status values of coercers (the platform's numbers).
inline constexpr int16_t kScriptingNoError = 0;
inline constexpr int16_t kScriptingCoercionFailed = -1700;
inline constexpr int16_t kScriptingDescriptorNotFound = -1701;
inline constexpr int16_t kScriptingWrongDataType = -1703;
inline constexpr int16_t kScriptingIllegalIndex = -1719;

class Descriptor final : public Object {
    FND_CLASS(Descriptor, Object)
public:
    /// The deepest nesting a descriptor may have (a plain value is 1 deep,
    /// a list of plain values 2).
    static constexpr size_t kMaxDepth = 64;
    /// The largest data a descriptor holds.
    static constexpr size_t kMaxDataLength = size_t(64) << 20;

    /// descriptorWithDescriptorType:bytes:length: (the bytes copied). Nil for
    /// the list and record types (made empty with listDescriptor() and
    /// recordDescriptor()), for null bytes with a length, and for data longer
    /// than kMaxDataLength.
    static Ref<Descriptor> descriptorWithDescriptorType(FourCharCode type, const void* bytes, size_t length);
    static Ref<Descriptor> descriptorWithDescriptorType(FourCharCode type, const Data& data);
    /// 'long'.
    static Ref<Descriptor> descriptorWithInt32(int32_t value);
    /// 'sing'.
    static Ref<Descriptor> descriptorWithFloat(float value);
    /// 'doub'.
    static Ref<Descriptor> descriptorWithDouble(double value);
    /// 'utxt'.
    static Ref<Descriptor> descriptorWithString(const String& text);
    /// An empty mutable list.
    static Ref<Descriptor> listDescriptor();
    /// An empty mutable record.
    static Ref<Descriptor> recordDescriptor();

    FourCharCode descriptorType() const noexcept { return type_; }
    bool isList() const noexcept { return type_ == kTypeList; }
    bool isRecord() const noexcept { return type_ == kTypeRecord; }
    /// A list or record that still takes items.
    bool isMutable() const noexcept { return mutable_; }
    /// The data bytes (none for lists and records).
    const std::vector<uint8_t>& bytes() const noexcept { return bytes_; }
    /// The data bytes as immutable data.
    Ref<Data> data() const;
    /// 1 for a plain value, 1 + the deepest item for a list or record.
    size_t depth() const noexcept { return depth_; }

    // Items of lists and records (1-based).
    /// The number of items; 0 for a plain value.
    size_t numberOfItems() const noexcept { return items_.size(); }
    /// The item at a 1-based index in its stored type; nil out of range or
    /// for a plain value.
    Ref<Descriptor> descriptorAtIndex(int64_t index) const;
    /// insertDescriptor:atIndex: on a list: index 0 or numberOfItems() + 1
    /// appends, an index from 1 to numberOfItems() replaces the item there.
    /// False (nothing changed) for another index, for a receiver that is not
    /// a list, and when the item would nest deeper than kMaxDepth. Throws
    /// NSInternalInconsistencyException on a frozen list.
    bool insertDescriptor(const Descriptor& item, int64_t index);
    /// setDescriptor:forKeyword: on a record: replaces the item under the
    /// keyword or adds it at the end. False as insertDescriptor; throws the
    /// same on a frozen record.
    bool setDescriptor(const Descriptor& item, FourCharCode keyword);
    /// The record's item under the keyword; nil when none.
    Ref<Descriptor> descriptorForKeyword(FourCharCode keyword) const;
    /// The keyword of a record's item at a 1-based index; 0 out of range.
    FourCharCode keywordForDescriptorAtIndex(int64_t index) const noexcept;

    // Values.
    /// The value coerced to 'long'; 0 when it cannot be.
    int32_t int32Value() const;
    /// The value coerced to 'doub'; 0 when it cannot be.
    double doubleValue() const;
    /// The text of a 'utxt' or 'TEXT' descriptor, or of the value coerced to
    /// 'utxt'; nil when there is none.
    std::optional<String> stringValue() const;

    /// coerceToDescriptorType:: this descriptor for its own type and for
    /// '****' (a frozen copy of a mutable list or record), else the result of
    /// the shared coercion handler; nil when no coercion succeeds.
    Ref<Descriptor> coerceToDescriptorType(FourCharCode type) const;

    /// "<NSCorvaneEventDescriptor: 42>", "[1, 2]", "{'kywd':1}", "\"text\"",
    /// "'rgba'($0000803F...$)" for other data (at most 64 bytes shown).
    String description() const override;
    /// Same type, same bytes, equal items under the same keywords.
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    /// Frozen descriptors: themselves; a mutable list or record: a frozen snapshot.
    Ref<Object> copy() const override;
    /// Lists and records: a mutable list or record with the same items.
    /// Plain values do not have one (NSInvalidArgumentException).
    Ref<Object> mutableCopy() const override;

private:
    struct Item {
        FourCharCode keyword; // 0 in lists
        Ref<Descriptor> descriptor; // frozen
    };
    Descriptor(FourCharCode type, std::vector<uint8_t> bytes);
    Descriptor(FourCharCode type, std::vector<Item> items, bool isMutable);
    /// A frozen descriptor with the same content (this one when already frozen).
    Ref<Descriptor> frozen() const;
    /// The frozen form of an item to store, or null when it would nest too deep.
    static Ref<Descriptor> storableItem(const Descriptor& item);
    void checkMutable(const char* method) const;
    void describeInto(std::string& out) const;

    FourCharCode type_;
    std::vector<uint8_t> bytes_;
    std::vector<Item> items_;
    size_t depth_ = 1; // an upper bound while mutable (replacing never lowers it)
    bool mutable_ = false;
};

} // namespace fnd::scripting
