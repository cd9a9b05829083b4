// Reader of binary property lists ("bplist00").
//
// Layout: the 8-byte header, the objects, an offset table (one big-endian
// offset per object) and a 32-byte trailer giving the offset and reference
// widths, the object count, the top object and where the offset table starts.
// Every number read from the file is checked against the buffer before use:
// the trailer's fields, each offset (it must point between the header and the
// offset table), each count (its bytes must fit before the offset table) and
// each reference (it must name an object). Objects being built are marked so
// that a reference back to one is refused as a cycle. UIDs (the references of
// keyed archives) are read inside containers; a UID as the whole list is
// refused, since it names nothing there.

#include "PlistFormats.hpp"
#include "PlistText.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"
#include "fnd/UID.hpp"

#include <cstring>
#include <limits>

namespace fnd::plist::detail {

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;

uint64_t readBigEndian(const uint8_t* p, size_t width)
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = (value << 8) | p[i];
    return value;
}

class BinaryPlistReader {
public:
    BinaryPlistReader(const uint8_t* bytes, size_t length, Mutability mutability, std::string& error)
        : bytes_(bytes), length_(length), mutability_(mutability), error_(error)
    {
    }

    Value read()
    {
        if (length_ < kHeaderSize + kTrailerSize + 1 || std::memcmp(bytes_, "bplist0", 7) != 0)
            return fail("not a binary property list");
        const uint8_t* trailer = bytes_ + length_ - kTrailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objectCount_ = readBigEndian(trailer + 8, 8);
        uint64_t top = readBigEndian(trailer + 16, 8);
        tableOffset_ = readBigEndian(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return fail("trailer gives an offset or reference width outside 1-8 bytes");
        if (objectCount_ == 0 || top >= objectCount_)
            return fail("trailer gives no objects or a top object past the object count");
        uint64_t tableEnd = length_ - kTrailerSize;
        if (tableOffset_ < kHeaderSize + 1 || tableOffset_ > tableEnd)
            return fail("trailer puts the offset table outside the file");
        if (objectCount_ > (tableEnd - tableOffset_) / offsetSize_)
            return fail("offset table is shorter than the object count");
        if (refSize_ < 8 && objectCount_ > (uint64_t(1) << (8 * refSize_)))
            return fail("object count exceeds what the reference width can name");
        // Bounded by the offset table's size, hence by the input.
        state_.assign(objectCount_, State::Unread);
        cache_.resize(objectCount_);
        // Without shared containers a read visits each reference once, which
        // the input's size bounds; mutable reads copy shared containers, and
        // the budget stops a few objects from expanding exponentially while
        // lists whose containers are shared a moderate number of times (as
        // writers that write each object once produce) still read.
        ExpansionBudget budget = expansionBudget(length_);
        visitBudget_ = budget.visits;
        byteBudget_ = budget.bytes;
        Value result = object(top, 0);
        if (error_.empty() && result.is<UID>())
            return fail("a UID cannot be the whole list");
        return error_.empty() ? result : Value();
    }

private:
    enum class State : uint8_t { Unread, Building, Done };

    Value fail(std::string message) { return recordFirstFailure(error_, "binary property list", std::move(message)); }

    bool failed(std::string message)
    {
        fail(std::move(message));
        return false;
    }

    bool spend(uint64_t& budget, uint64_t units)
    {
        if (units > budget)
            return failed("references expand the list far beyond its size");
        budget -= units;
        return true;
    }
    bool spendVisits(uint64_t units) { return spend(visitBudget_, units); }
    bool spendBytes(uint64_t units) { return spend(byteBudget_, units); }

    // Reads an object's count: the marker's low nibble, or a following integer
    // object when the nibble is 15. `pos` moves past what was read.
    bool count(uint8_t marker, uint64_t& pos, uint64_t& out)
    {
        out = marker & 0x0F;
        if (out != 0x0F)
            return true;
        if (pos >= tableOffset_)
            return failed("count runs past the objects");
        uint8_t intMarker = bytes_[pos++];
        if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
            return failed("count is not an integer of 1-8 bytes");
        size_t width = size_t(1) << (intMarker & 0x0F);
        if (width > tableOffset_ - pos)
            return failed("count runs past the objects");
        out = readBigEndian(bytes_ + pos, width);
        pos += width;
        return true;
    }

    // The object bytes [pos, pos + units * unitSize) must lie before the offset table.
    bool fits(uint64_t pos, uint64_t units, uint64_t unitSize)
    {
        if (pos > tableOffset_ || units > (tableOffset_ - pos) / unitSize)
            return failed("object runs past the end of the objects");
        return true;
    }

    bool offsetOf(uint64_t index, uint64_t& out)
    {
        out = readBigEndian(bytes_ + tableOffset_ + index * offsetSize_, offsetSize_);
        if (out < kHeaderSize || out >= tableOffset_)
            return failed("object " + std::to_string(index) + " has an offset outside the objects");
        return true;
    }

    // Reads the references of a container into `refs` (each checked).
    bool references(uint64_t pos, uint64_t n, std::vector<uint64_t>& refs)
    {
        if (!fits(pos, n, refSize_))
            return false;
        refs.resize(n);
        for (uint64_t i = 0; i < n; ++i) {
            refs[i] = readBigEndian(bytes_ + pos + i * refSize_, refSize_);
            if (refs[i] >= objectCount_)
                return failed("reference to object " + std::to_string(refs[i]) + " past the object count");
        }
        return true;
    }

    // Leaves that are never mutable can be shared between references.
    bool shareable(uint8_t type) const
    {
        if (type == 0xA || type == 0xD)
            return mutability_ == Mutability::Immutable;
        if (type == 0x4)
            return mutability_ != Mutability::MutableContainersAndLeaves;
        return true;
    }

    Value object(uint64_t index, int depth)
    {
        if (!error_.empty())
            return Value();
        if (state_[index] == State::Building)
            return fail("object " + std::to_string(index) + " contains itself");
        if (state_[index] == State::Done)
            return cache_[index];
        uint64_t pos;
        if (!offsetOf(index, pos))
            return Value();
        uint8_t marker = bytes_[pos++];
        uint8_t type = marker >> 4;
        if (!spendVisits(1))
            return Value();
        Value value;
        switch (type) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09)
                value = Value(marker == 0x09);
            else
                return fail("object " + std::to_string(index) + " has the unsupported marker " + std::to_string(marker));
            break;
        case 0x1:
            value = integer(marker, pos);
            break;
        case 0x2: {
            unsigned widthLog = marker & 0x0F;
            if (widthLog != 2 && widthLog != 3)
                return fail("real of unsupported width");
            if (!fits(pos, size_t(1) << widthLog, 1))
                return Value();
            uint64_t bits = readBigEndian(bytes_ + pos, size_t(1) << widthLog);
            if (widthLog == 2) {
                uint32_t b32 = static_cast<uint32_t>(bits);
                float f;
                std::memcpy(&f, &b32, 4);
                value = Value(f);
            } else {
                double d;
                std::memcpy(&d, &bits, 8);
                value = Value(d);
            }
            break;
        }
        case 0x3: {
            if (marker != 0x33 || !fits(pos, 8, 1))
                return fail("malformed date");
            uint64_t bits = readBigEndian(bytes_ + pos, 8);
            double d;
            std::memcpy(&d, &bits, 8);
            value = Value(Date(d));
            break;
        }
        case 0x4: {
            uint64_t n;
            if (!count(marker, pos, n) || !fits(pos, n, 1)
                || !spendBytes(mutability_ == Mutability::MutableContainersAndLeaves ? n : 0))
                return Value();
            value = makeData(bytes_ + pos, n, mutability_);
            break;
        }
        case 0x5: {
            uint64_t n;
            if (!count(marker, pos, n) || !fits(pos, n, 1))
                return Value();
            std::string_view text(reinterpret_cast<const char*>(bytes_ + pos), n);
            value = Value(isASCII(text) ? String(text) : String(utf8FromLatin1(bytes_ + pos, n)));
            break;
        }
        case 0x6: {
            uint64_t n;
            if (!count(marker, pos, n) || !fits(pos, n, 2))
                return Value();
            std::vector<uint16_t> units(n);
            for (uint64_t i = 0; i < n; ++i)
                units[i] = static_cast<uint16_t>(readBigEndian(bytes_ + pos + 2 * i, 2));
            auto text = utf8FromUTF16(units.data(), units.size());
            if (!text)
                return fail("object " + std::to_string(index) + " is a UTF-16 string with an unpaired surrogate");
            value = Value(String(std::move(*text)));
            break;
        }
        case 0x8: {
            // 1, 2, 4 or 8 bytes, big-endian.
            size_t width = size_t(marker & 0x0F) + 1;
            if (width != 1 && width != 2 && width != 4 && width != 8)
                return fail("UID of unsupported width");
            if (!fits(pos, width, 1))
                return Value();
            value = Value(UID::create(readBigEndian(bytes_ + pos, width)));
            break;
        }
        case 0xA:
        case 0xD: {
            if (depth >= kMaximumDepth)
                return fail("nesting deeper than " + std::to_string(kMaximumDepth) + " levels");
            uint64_t n;
            if (!count(marker, pos, n))
                return Value();
            if (type == 0xD && n > std::numeric_limits<uint64_t>::max() / 2)
                return fail("absurd dictionary count");
            std::vector<uint64_t> refs;
            if (!references(pos, type == 0xD ? 2 * n : n, refs) || !spendVisits(refs.size()))
                return Value();
            state_[index] = State::Building;
            value = type == 0xA ? array(refs, depth) : dictionary(refs, depth);
            state_[index] = State::Unread;
            if (!error_.empty())
                return Value();
            break;
        }
        default:
            return fail("object " + std::to_string(index) + " has the unsupported type " + std::to_string(type));
        }
        if (!error_.empty())
            return Value();
        if (shareable(type)) {
            cache_[index] = value;
            state_[index] = State::Done;
        }
        return value;
    }

    Value integer(uint8_t marker, uint64_t pos)
    {
        unsigned widthLog = marker & 0x0F;
        if (widthLog > 4)
            return fail("integer of unsupported width");
        size_t width = size_t(1) << widthLog;
        if (!fits(pos, width, 1))
            return Value();
        if (width <= 4) {
            // Unsigned in 1, 2 or 4 bytes; 32-bit when it fits.
            uint64_t v = readBigEndian(bytes_ + pos, width);
            if (v <= uint64_t(std::numeric_limits<int32_t>::max()))
                return Value(static_cast<int32_t>(v));
            return Value(static_cast<int64_t>(v));
        }
        if (width == 8)
            return Value(static_cast<int64_t>(readBigEndian(bytes_ + pos, 8)));
        // 16 bytes: a value above INT64_MAX (high half zero), or a sign-extended negative.
        uint64_t high = readBigEndian(bytes_ + pos, 8);
        uint64_t low = readBigEndian(bytes_ + pos + 8, 8);
        if (high == 0)
            return low > uint64_t(std::numeric_limits<int64_t>::max()) ? Value(low) : Value(static_cast<int64_t>(low));
        if (high == ~uint64_t(0) && (low >> 63))
            return Value(static_cast<int64_t>(low));
        return fail("integer outside the 64-bit range");
    }

    Value array(const std::vector<uint64_t>& refs, int depth)
    {
        std::vector<Value> elements;
        elements.reserve(refs.size());
        for (uint64_t ref : refs) {
            Value element = object(ref, depth + 1);
            if (!error_.empty())
                return Value();
            elements.push_back(std::move(element));
        }
        return makeArray(std::move(elements), mutability_);
    }

    Value dictionary(const std::vector<uint64_t>& refs, int depth)
    {
        size_t n = refs.size() / 2;
        std::vector<std::pair<Value, Value>> entries;
        entries.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            Value key = object(refs[i], depth + 1);
            if (!error_.empty())
                return Value();
            if (!key.isString())
                return fail("dictionary key that is not a string");
            Value element = object(refs[n + i], depth + 1);
            if (!error_.empty())
                return Value();
            entries.emplace_back(std::move(key), std::move(element));
        }
        return makeDictionary(std::move(entries), mutability_);
    }

    const uint8_t* bytes_;
    size_t length_;
    Mutability mutability_;
    std::string& error_;
    size_t offsetSize_ = 0;
    size_t refSize_ = 0;
    uint64_t objectCount_ = 0;
    uint64_t tableOffset_ = 0;
    uint64_t visitBudget_ = 0;
    uint64_t byteBudget_ = 0;
    std::vector<State> state_;
    std::vector<Value> cache_;
};

} // namespace

Value readBinary(const uint8_t* bytes, size_t length, Mutability mutability, std::string& error)
{
    error.clear();
    return BinaryPlistReader(bytes, length, mutability, error).read();
}

} // namespace fnd::plist::detail
