// Descriptor: typed scripting values, lists and records.

#include "fnd/ScriptingDescriptor.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Describe.hpp"
#include "fnd/Exception.hpp"
#include "fnd/ScriptingCoercion.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

// Holds a type code with either raw bytes or, for lists and records, an ordered row of items.
// Lists and records start mutable, but whatever is stored in them is frozen first, so a tree can
// change only at its top and can be shared without deep copies. Depth is tracked on each insertion
// to bound the recursion of describing and comparing. Conversions go through the shared coercion
// handler, which falls back on built-in coercions that call back here to decode text.
FND_DEFINE_CLASS_NAMED(fnd::scripting::Descriptor, "NSCorvaneEventDescriptor", nullptr)

namespace fnd::scripting {

namespace {

// Stores the value's bytes as they lie in memory, in the machine's order; descriptorScalar reads
// them back the same way.
template<class T>
Ref<Descriptor> descriptorOfScalar(FourCharCode type, T value)
{
    return Descriptor::descriptorWithDescriptorType(type, &value, sizeof(T));
}

/// The scalar of exactly sizeof(T) bytes, or nil for data of another size.
template<class T>
std::optional<T> descriptorScalar(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() != sizeof(T))
        return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

} // namespace

// ---- Four-character codes -----------------------------------------------------

std::optional<FourCharCode> fourCharCodeFromString(std::string_view text) noexcept
{
    if (text.size() != 4)
        return std::nullopt;
    FourCharCode code = 0;
    // The first character ends up in the highest byte: "long" gives 0x6C6F6E67. The cast to
    // uint8_t keeps a character above 0x7F from being sign-extended over the bytes before it.
    for (char c : text)
        code = (code << 8) | static_cast<uint8_t>(c);
    return code;
}

String stringFromFourCharCode(FourCharCode code)
{
    std::string out(4, '?');
    for (int i = 0; i < 4; ++i) {
        // Takes the highest byte first, by shifts of 24, 16, 8 and 0. Bytes outside printable
        // ASCII stay '?', so the text cannot always be turned back into the code.
        auto c = static_cast<uint8_t>(code >> (24 - 8 * i));
        if (c >= 0x20 && c < 0x7F)
            out[static_cast<size_t>(i)] = static_cast<char>(c);
    }
    return String(std::move(out));
}

// ---- Creation -----------------------------------------------------------------

Descriptor::Descriptor(FourCharCode type, std::vector<uint8_t> bytes)
    : type_(type)
    , bytes_(std::move(bytes))
{
}

Descriptor::Descriptor(FourCharCode type, std::vector<Item> items, bool isMutable)
    : type_(type)
    , items_(std::move(items))
    , mutable_(isMutable)
{
    // Depth is one more than that of the deepest item. Copies compute it afresh from the items
    // they share.
    for (const Item& item : items_)
        depth_ = std::max(depth_, item.descriptor->depth_ + 1);
}

// Lists and records are refused because they carry items, not bytes. A null pointer is accepted
// only with length 0, which makes an empty descriptor.
Ref<Descriptor> Descriptor::descriptorWithDescriptorType(FourCharCode type, const void* bytes, size_t length)
{
    if (type == kTypeList || type == kTypeRecord || length > kMaxDataLength || (!bytes && length))
        return nullptr;
    const auto* first = static_cast<const uint8_t*>(bytes);
    std::vector<uint8_t> copy;
    if (length)
        copy.assign(first, first + length);
    return Ref<Descriptor>::adopt(new Descriptor(type, std::move(copy)));
}

Ref<Descriptor> Descriptor::descriptorWithDescriptorType(FourCharCode type, const Data& data)
{
    return descriptorWithDescriptorType(type, data.bytes(), data.length());
}

Ref<Descriptor> Descriptor::descriptorWithInt32(int32_t value)
{
    return descriptorOfScalar(kTypeSInt32, value);
}

Ref<Descriptor> Descriptor::descriptorWithFloat(float value)
{
    return descriptorOfScalar(kTypeFloat32, value);
}

Ref<Descriptor> Descriptor::descriptorWithDouble(double value)
{
    return descriptorOfScalar(kTypeFloat64, value);
}

// The length is in bytes, two for each UTF-16 unit. No byte-order mark is added, so stringValue()
// reads the units in the machine's order.
Ref<Descriptor> Descriptor::descriptorWithString(const String& text)
{
    std::u16string units = text.utf16();
    return descriptorWithDescriptorType(kTypeUnicodeText, units.data(), units.size() * sizeof(char16_t));
}

Ref<Descriptor> Descriptor::listDescriptor()
{
    return Ref<Descriptor>::adopt(new Descriptor(kTypeList, std::vector<Item>(), true));
}

Ref<Descriptor> Descriptor::recordDescriptor()
{
    return Ref<Descriptor>::adopt(new Descriptor(kTypeRecord, std::vector<Item>(), true));
}

Ref<Data> Descriptor::data() const
{
    return Data::create(bytes_);
}

// ---- Items ----------------------------------------------------------------------

Ref<Descriptor> Descriptor::frozen() const
{
    // An immutable descriptor is its own frozen form and only gains a reference; the const_cast
    // serves that reference count.
    if (!mutable_)
        return Ref<Descriptor>::retain(const_cast<Descriptor*>(this));
    // The items are frozen already, so sharing them freezes the whole tree.
    return Ref<Descriptor>::adopt(new Descriptor(type_, items_, false));
}

// Makes the form in which an item may be kept, or null if the container would become deeper than
// kMaxDepth. As a mutable item is stored as a frozen snapshot, later changes to it do not reach
// the container, and a list added to itself forms no cycle.
Ref<Descriptor> Descriptor::storableItem(const Descriptor& item)
{
    if (item.depth_ + 1 > kMaxDepth)
        return nullptr;
    return item.frozen();
}

void Descriptor::checkMutable(const char* method) const
{
    if (!mutable_)
        raise(NSInternalInconsistencyException,
            String::format("-[NSCorvaneEventDescriptor %s]: mutating method sent to a frozen descriptor", method));
}

// Indexes count from 1; 0, negative and too large ones give null. The returned item is the stored
// frozen one, so changing it takes a mutableCopy() that is then stored again.
Ref<Descriptor> Descriptor::descriptorAtIndex(int64_t index) const
{
    if (index < 1 || static_cast<uint64_t>(index) > items_.size())
        return nullptr;
    return items_[static_cast<size_t>(index - 1)].descriptor;
}

// Replaces the item at an existing index instead of shifting the rest. With three items, index 0
// or 4 appends, 2 replaces the second, and 5 returns false. A frozen list raises an exception,
// while a descriptor that is no list just returns false.
bool Descriptor::insertDescriptor(const Descriptor& item, int64_t index)
{
    if (!isList())
        return false;
    checkMutable("insertDescriptor:atIndex:");
    const size_t count = items_.size();
    if (index < 0 || static_cast<uint64_t>(index) > count + 1)
        return false;
    Ref<Descriptor> stored = storableItem(item);
    if (!stored)
        return false;
    // Only ever raised: replacing a deep item with a shallow one leaves the old figure, so for a
    // mutable container this is an upper bound. It must be read before `stored` is moved away.
    depth_ = std::max(depth_, stored->depth_ + 1);
    if (index == 0 || static_cast<size_t>(index) == count + 1)
        items_.push_back(Item { 0, std::move(stored) });
    else
        items_[static_cast<size_t>(index - 1)].descriptor = std::move(stored);
    return true;
}

// Keeps keywords unique: a known keyword has its item replaced in place and keeps its index, a new
// one goes to the end. Nothing changes if the item would nest too deeply.
bool Descriptor::setDescriptor(const Descriptor& item, FourCharCode keyword)
{
    if (!isRecord())
        return false;
    checkMutable("setDescriptor:forKeyword:");
    Ref<Descriptor> stored = storableItem(item);
    if (!stored)
        return false;
    depth_ = std::max(depth_, stored->depth_ + 1);
    for (Item& existing : items_) {
        if (existing.keyword == keyword) {
            existing.descriptor = std::move(stored);
            return true;
        }
    }
    items_.push_back(Item { keyword, std::move(stored) });
    return true;
}

Ref<Descriptor> Descriptor::descriptorForKeyword(FourCharCode keyword) const
{
    if (!isRecord())
        return nullptr;
    for (const Item& item : items_)
        if (item.keyword == keyword)
            return item.descriptor;
    return nullptr;
}

// Answers 0 for a bad index and for anything but a record.
FourCharCode Descriptor::keywordForDescriptorAtIndex(int64_t index) const noexcept
{
    if (!isRecord() || index < 1 || static_cast<uint64_t>(index) > items_.size())
        return 0;
    return items_[static_cast<size_t>(index - 1)].keyword;
}

// ---- Values ---------------------------------------------------------------------

Ref<Descriptor> Descriptor::coerceToDescriptorType(FourCharCode type) const
{
    return CoercionHandler::shared().coerceDescriptor(*this, type);
}

// A failed coercion gives 0, which the caller cannot tell from a real 0. The size check in
// descriptorScalar also covers a registered coercer that answers with the wrong number of bytes.
int32_t Descriptor::int32Value() const
{
    Ref<Descriptor> coerced = coerceToDescriptorType(kTypeSInt32);
    return coerced ? descriptorScalar<int32_t>(coerced->bytes_).value_or(0) : 0;
}

double Descriptor::doubleValue() const
{
    Ref<Descriptor> coerced = coerceToDescriptorType(kTypeFloat64);
    return coerced ? descriptorScalar<double>(coerced->bytes_).value_or(0.0) : 0.0;
}

// Decodes the two text types itself and sends the others through the handler. The built-in text
// coercions rely on this direct path.
std::optional<String> Descriptor::stringValue() const
{
    if (type_ == kTypeText)
        return String::fromBytes(bytes_.data(), bytes_.size(), StringEncoding::MacOSRoman);
    if (type_ == kTypeUnicodeText) {
        // Half a UTF-16 unit at the end makes the whole text unreadable, so nothing is decoded.
        if (bytes_.size() % 2 != 0)
            return std::nullopt;
        std::u16string units(bytes_.size() / 2, u'\0');
        if (!bytes_.empty())
            std::memcpy(units.data(), bytes_.data(), bytes_.size());
        // A byte-order mark says the order; without one the machine's order.
        if (!units.empty() && units[0] == 0xFEFF) {
            units.erase(0, 1);
        } else if (!units.empty() && units[0] == 0xFFFE) {
            // The mark reads as 0xFFFE when the data is in the opposite order. It is dropped and
            // each unit has its bytes swapped: 0x4100 becomes 0x0041, "A".
            units.erase(0, 1);
            for (char16_t& u : units)
                u = static_cast<char16_t>((u >> 8) | (u << 8));
        }
        return String::fromUTF16(units);
    }
    Ref<Descriptor> coerced = coerceToDescriptorType(kTypeUnicodeText);
    // A registered coercer may answer with another type. Insisting on kTypeUnicodeText means that
    // the call below decodes at once and cannot recurse without end.
    if (!coerced || coerced->type_ != kTypeUnicodeText)
        return std::nullopt;
    return coerced->stringValue();
}

// ---- Object -----------------------------------------------------------------------

void Descriptor::describeInto(std::string& out) const
{
    if (isList() || isRecord()) {
        out += isList() ? '[' : '{';
        for (size_t i = 0; i < items_.size(); ++i) {
            if (i)
                out += ", ";
            if (isRecord()) {
                out += '\'';
                out += stringFromFourCharCode(items_[i].keyword).utf8();
                out += "':";
            }
            items_[i].descriptor->describeInto(out);
        }
        out += isList() ? ']' : '}';
        return;
    }
    // A number type can be created with any number of bytes, so the size is checked before the
    // optional is dereferenced; other sizes are shown as hex at the end.
    if (type_ == kTypeSInt32 && bytes_.size() == 4) {
        out += std::to_string(*descriptorScalar<int32_t>(bytes_));
        return;
    }
    if (type_ == kTypeFloat32 && bytes_.size() == 4) {
        out += shortestRealText(*descriptorScalar<float>(bytes_), true);
        return;
    }
    if (type_ == kTypeFloat64 && bytes_.size() == 8) {
        out += shortestRealText(*descriptorScalar<double>(bytes_), false);
        return;
    }
    if (type_ == kTypeUnicodeText || type_ == kTypeText) {
        // Text that cannot be decoded, such as an odd number of UTF-16 bytes, also falls through
        // to the hex form.
        if (std::optional<String> text = stringValue()) {
            out += '"';
            out += text->utf8();
            out += '"';
            return;
        }
    }
    static const char* hex = "0123456789ABCDEF";
    out += '\'';
    out += stringFromFourCharCode(type_).utf8();
    out += "'($";
    // Shows at most 64 bytes, or 128 hex digits, and marks the cut with dots.
    const size_t shown = std::min<size_t>(bytes_.size(), 64);
    for (size_t i = 0; i < shown; ++i) {
        out += hex[bytes_[i] >> 4];
        out += hex[bytes_[i] & 15];
    }
    if (shown < bytes_.size())
        out += "...";
    out += "$)";
}

String Descriptor::description() const
{
    std::string out = "<NSCorvaneEventDescriptor: ";
    describeInto(out);
    out += '>';
    return String(std::move(out));
}

// Compares type, raw bytes and items in order, with their keywords. No coercion takes place, so an
// integer 1 and a double 1.0 differ. Mutability is left out, so a frozen copy equals its source.
bool Descriptor::isEqual(const Object& other) const
{
    if (this == &other)
        return true;
    const auto* d = dynamic_cast<const Descriptor*>(&other);
    if (!d || d->type_ != type_ || d->bytes_ != bytes_ || d->items_.size() != items_.size())
        return false;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].keyword != d->items_[i].keyword || !items_[i].descriptor->isEqual(*d->items_[i].descriptor))
            return false;
    }
    return true;
}

// Uses only what isEqual() compares, so equal descriptors hash alike. Items add just their count:
// two lists of the same length share a hash. Appending to a mutable container changes its hash.
size_t Descriptor::hash() const
{
    size_t h = std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
    return h ^ (static_cast<size_t>(type_) * 31u) ^ (items_.size() << 1);
}

Ref<Object> Descriptor::copy() const
{
    return frozen();
}

// Copies the row of items but shares the frozen items themselves, so only the top level can be
// changed.
Ref<Object> Descriptor::mutableCopy() const
{
    if (!isList() && !isRecord())
        return Object::mutableCopy();
    return Ref<Descriptor>::adopt(new Descriptor(type_, items_, true));
}

} // namespace fnd::scripting
