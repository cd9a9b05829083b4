// Writer of binary property lists ("bplist00").
//
// The value is first flattened into a list of objects in depth-first order
// (the top object first, a container before its elements). Strings, numbers,
// booleans and dates are uniqued by their encoded bytes, so equal scalars are
// written once; containers and data are written once per object (by
// identity) and every further reference names the same object number, so a
// container shared by many references costs one copy and the output stays
// linear in the number of distinct objects. The objects are then encoded with
// the narrowest reference and offset widths.
// Widths kept: a single-precision real is written in 4 bytes, a double in 8;
// a 32-bit integer that is not negative in the fewest bytes, any other integer
// in 8, and an unsigned one above INT64_MAX in 16. The output depends only on
// the value and which of its containers are the same object, never on
// addresses or hashing. UIDs are written in the fewest of 1, 2, 4 or 8
// bytes, inside containers only.

#include "PlistFormats.hpp"
#include "PlistText.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"
#include "fnd/UID.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace fnd::plist::detail {

namespace {

void appendBigEndian(std::vector<uint8_t>& out, uint64_t value, size_t width)
{
    for (size_t i = width; i-- > 0;)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

size_t bytesFor(uint64_t value)
{
    size_t n = 1;
    while (n < 8 && (value >> (8 * n)) != 0)
        ++n;
    return n;
}

// An integer object in the fewest of 1, 2, 4 or 8 bytes (counts and 32-bit values).
void appendCompactInteger(std::vector<uint8_t>& out, uint64_t value)
{
    if (value <= 0xFF) {
        out.push_back(0x10);
        appendBigEndian(out, value, 1);
    } else if (value <= 0xFFFF) {
        out.push_back(0x11);
        appendBigEndian(out, value, 2);
    } else if (value <= 0xFFFFFFFFu) {
        out.push_back(0x12);
        appendBigEndian(out, value, 4);
    } else {
        out.push_back(0x13);
        appendBigEndian(out, value, 8);
    }
}

void appendMarker(std::vector<uint8_t>& out, uint8_t type, uint64_t count)
{
    if (count < 15) {
        out.push_back(static_cast<uint8_t>((type << 4) | count));
    } else {
        out.push_back(static_cast<uint8_t>((type << 4) | 0x0F));
        appendCompactInteger(out, count);
    }
}

struct Node {
    std::vector<uint8_t> bytes; // a scalar's encoding, or a container's marker
    std::vector<uint64_t> refs; // a container's references (dictionaries: keys, then values)
};

struct BytesHash {
    size_t operator()(const std::vector<uint8_t>& bytes) const noexcept
    {
        return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
};

class BinaryPlistWriter {
public:
    explicit BinaryPlistWriter(std::string& error) : error_(error) { }

    bool write(const Value& value, std::vector<uint8_t>& out)
    {
        uint64_t top;
        int height;
        if (!flatten(value, 0, top, height))
            return false;
        uint64_t objectCount = nodes_.size();
        size_t refSize = bytesFor(objectCount - 1);
        static constexpr uint8_t kMagic[] = { 'b', 'p', 'l', 'i', 's', 't', '0', '0' };
        out.assign(std::begin(kMagic), std::end(kMagic));
        std::vector<uint64_t> offsets;
        offsets.reserve(nodes_.size());
        for (const Node& node : nodes_) {
            offsets.push_back(out.size());
            out.insert(out.end(), node.bytes.begin(), node.bytes.end());
            for (uint64_t ref : node.refs)
                appendBigEndian(out, ref, refSize);
        }
        uint64_t tableOffset = out.size();
        size_t offsetSize = bytesFor(offsets.empty() ? 0 : offsets.back());
        for (uint64_t offset : offsets)
            appendBigEndian(out, offset, offsetSize);
        out.insert(out.end(), 6, 0); // unused, sort version
        out.push_back(static_cast<uint8_t>(offsetSize));
        out.push_back(static_cast<uint8_t>(refSize));
        appendBigEndian(out, objectCount, 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, tableOffset, 8);
        return true;
    }

private:
    bool fail(std::string message)
    {
        if (error_.empty())
            error_ = std::move(message);
        return false;
    }

    // Adds a scalar node, or answers the index of an equal one already added.
    uint64_t scalar(std::vector<uint8_t>&& bytes)
    {
        auto found = uniques_.find(bytes);
        if (found != uniques_.end())
            return found->second;
        uint64_t index = nodes_.size();
        uniques_.emplace(bytes, index);
        nodes_.push_back(Node { std::move(bytes), {} });
        return index;
    }

    static std::vector<uint8_t> encodeString(const String& s)
    {
        std::vector<uint8_t> bytes;
        std::string_view utf8 = s.utf8();
        if (isASCII(utf8)) {
            appendMarker(bytes, 0x5, utf8.size());
            bytes.insert(bytes.end(), utf8.begin(), utf8.end());
        } else {
            std::vector<uint16_t> units = utf16FromUTF8(utf8);
            appendMarker(bytes, 0x6, units.size());
            for (uint16_t unit : units)
                appendBigEndian(bytes, unit, 2);
        }
        return bytes;
    }

    static std::vector<uint8_t> encodeNumber(const Value& v)
    {
        std::vector<uint8_t> bytes;
        switch (v.kind()) {
        case ValueKind::Bool:
            bytes.push_back(v.boolValue() ? 0x09 : 0x08);
            break;
        case ValueKind::Integer: {
            int64_t i = v.rawInteger();
            if (i >= 0 && v.width() == 32) {
                appendCompactInteger(bytes, static_cast<uint64_t>(i));
            } else {
                bytes.push_back(0x13);
                appendBigEndian(bytes, static_cast<uint64_t>(i), 8);
            }
            break;
        }
        case ValueKind::Unsigned: {
            uint64_t u = v.rawUnsigned();
            if (u > uint64_t(std::numeric_limits<int64_t>::max())) {
                bytes.push_back(0x14);
                appendBigEndian(bytes, 0, 8);
                appendBigEndian(bytes, u, 8);
            } else if (v.width() == 32) {
                appendCompactInteger(bytes, u);
            } else {
                bytes.push_back(0x13);
                appendBigEndian(bytes, u, 8);
            }
            break;
        }
        case ValueKind::Real:
            if (v.isSingle()) {
                float f = static_cast<float>(v.rawReal());
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                bytes.push_back(0x22);
                appendBigEndian(bytes, bits, 4);
            } else {
                double d = v.rawReal();
                uint64_t bits;
                std::memcpy(&bits, &d, 8);
                bytes.push_back(0x23);
                appendBigEndian(bytes, bits, 8);
            }
            break;
        default:
            break;
        }
        return bytes;
    }

    bool tooDeep() { return fail("nesting deeper than " + std::to_string(kMaximumDepth) + " levels"); }

    // Adds the objects of `value` at `depth`, answering its object number and
    // the levels of containers below it.
    bool flatten(const Value& value, int depth, uint64_t& index, int& height)
    {
        if (depth > kMaximumDepth)
            return tooDeep();
        height = 0;
        if (value.isNumber()) {
            index = scalar(encodeNumber(value));
            return true;
        }
        if (value.isDate()) {
            double d = value.date().timeIntervalSinceReferenceDate();
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            std::vector<uint8_t> bytes { 0x33 };
            appendBigEndian(bytes, bits, 8);
            index = scalar(std::move(bytes));
            return true;
        }
        if (value.isString()) {
            index = scalar(encodeString(value.asString()));
            return true;
        }
        if (const auto* uid = value.isObject() ? dynamic_cast<const UID*>(value.objectPointer()) : nullptr) {
            if (depth == 0)
                return fail("a UID cannot be the whole list");
            uint64_t number = uid->value();
            size_t width = number <= 0xFF ? 1 : number <= 0xFFFF ? 2 : number <= 0xFFFFFFFFu ? 4 : 8;
            std::vector<uint8_t> bytes { static_cast<uint8_t>(0x80 | (width - 1)) };
            appendBigEndian(bytes, number, width);
            index = scalar(std::move(bytes));
            return true;
        }
        const Object* object = value.isObject() ? value.objectPointer() : nullptr;
        if (auto found = object ? written_.find(object) : written_.end(); found != written_.end()) {
            // Already written: refer to it. It lies deeper here than where it
            // was first met, and must still fit the depth limit.
            if (depth + found->second.height > kMaximumDepth)
                return tooDeep();
            index = found->second.index;
            height = found->second.height;
            return true;
        }
        if (Ref<Data> data = object ? value.asData() : nullptr) {
            Node node;
            appendMarker(node.bytes, 0x4, data->length());
            node.bytes.insert(node.bytes.end(), data->bytes(), data->bytes() + data->length());
            index = nodes_.size();
            nodes_.push_back(std::move(node));
            written_.emplace(object, Written { index, 0 });
            return true;
        }
        Ref<Array> array = object ? value.asArray() : nullptr;
        Ref<Dictionary> dictionary = array || !object ? nullptr : value.asDictionary();
        if (!array && !dictionary)
            return fail(std::string("not a property-list value: ") + value.description().str());
        if (!open_.insert(object).second)
            return fail("a collection contains itself");
        index = nodes_.size();
        nodes_.emplace_back();
        std::vector<uint64_t> refs;
        auto add = [&](const Value& element, std::vector<uint64_t>& into) {
            int below;
            into.emplace_back();
            if (!flatten(element, depth + 1, into.back(), below))
                return false;
            height = std::max(height, below + 1);
            return true;
        };
        if (array) {
            appendMarker(nodes_[index].bytes, 0xA, array->count());
            for (const Value& element : *array)
                if (!add(element, refs))
                    return false;
        } else {
            appendMarker(nodes_[index].bytes, 0xD, dictionary->count());
            std::vector<uint64_t> valueRefs;
            for (const auto& entry : *dictionary) {
                if (!entry.key.isString())
                    return fail("dictionary key that is not a string: " + entry.key.description().str());
                if (!add(entry.key, refs) || !add(entry.value, valueRefs))
                    return false;
            }
            refs.insert(refs.end(), valueRefs.begin(), valueRefs.end());
        }
        nodes_[index].refs = std::move(refs);
        open_.erase(object);
        written_.emplace(object, Written { index, height });
        return true;
    }

    // A container or data object already in nodes_.
    struct Written {
        uint64_t index;
        int height; // levels of containers below it
    };

    std::string& error_;
    std::vector<Node> nodes_;
    std::unordered_map<std::vector<uint8_t>, uint64_t, BytesHash> uniques_;
    std::unordered_set<const Object*> open_; // containers being flattened
    std::unordered_map<const Object*, Written> written_; // containers and data flattened
};

} // namespace

bool writeBinary(const Value& value, std::vector<uint8_t>& out, std::string& error)
{
    error.clear();
    return BinaryPlistWriter(error).write(value, out);
}

} // namespace fnd::plist::detail
