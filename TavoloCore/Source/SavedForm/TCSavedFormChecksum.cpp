// The saved form's CRC-32 (TCSavedFormChecksum.hpp): one walk over the values
// that encodes into a buffer and hands zlib a buffer at a time (the CRC of a
// stream does not depend on how it is cut), with dictionary keys sorted as
// views of the keys' own text, on a stack shared by the whole walk.

#include "TavoloCore/Source/SavedForm/TCSavedFormChecksum.hpp"

#include "TavoloCore/Source/Imprints/TCPropertyListKind.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace tc::detail {

namespace {

constexpr int kMaximumDepth = 512;

// The first eight bytes of a key as a big-endian number (zeros past its
// end): keys whose prefixes differ order as their prefixes do.
uint64_t keyPrefix(std::string_view key) noexcept
{
    unsigned char bytes[8] = {};
    std::memcpy(bytes, key.data(), std::min<size_t>(key.size(), 8));
    uint64_t prefix;
    std::memcpy(&prefix, bytes, 8);
    if constexpr (std::endian::native == std::endian::little)
        prefix = __builtin_bswap64(prefix);
    return prefix;
}

class SavedFormChecksum {
public:
    uint32_t sum()
    {
        flush();
        return crc_;
    }

    bool feed(const fnd::Value& value, int depth)
    {
        if (depth > kMaximumDepth)
            return false;
        switch (value.kind()) {
        case fnd::ValueKind::Bool: return scalar('b', uint8_t(value.boolValue()));
        // One integer kind: a writer's unsigned number reads back as a signed one.
        case fnd::ValueKind::Integer: return scalar('i', value.rawInteger());
        case fnd::ValueKind::Unsigned:
            return value.rawUnsigned() <= uint64_t(INT64_MAX) ? scalar('i', int64_t(value.rawUnsigned()))
                                                            : scalar('u', value.rawUnsigned());
        case fnd::ValueKind::Real: return scalar('r', value.rawReal());
        case fnd::ValueKind::Date: return scalar('t', value.date().timeIntervalSinceReferenceDate());
        default: break;
        }
        // An empty string value, and a data object without bytes, handed
        // zlib no bytes at all (a null pointer), for which it answers its
        // initial value: the sum starts again there. Kept, as stored sums
        // were made so; keys were whole strings and never did it.
        const fnd::Object* object = value.objectPointer();
        switch (propertyListKind(object)) {
        case PropertyListKind::String: {
            const std::string_view text = static_cast<const fnd::StringObject*>(object)->utf8();
            scalar('s', uint64_t(text.size()));
            return text.empty() ? restart() : raw(text.data(), text.size());
        }
        case PropertyListKind::Data: {
            const auto* data = static_cast<const fnd::Data*>(object);
            scalar('x', uint64_t(data->length()));
            return data->bytes() ? raw(data->bytes(), data->length()) : restart();
        }
        case PropertyListKind::Array: {
            const auto& elements = static_cast<const fnd::Array*>(object)->values();
            bool ok = scalar('a', uint64_t(elements.size()));
            for (size_t i = 0; ok && i < elements.size(); ++i)
                ok = feed(elements[i], depth + 1);
            return ok;
        }
        case PropertyListKind::Dictionary:
            return feedDictionary(*static_cast<const fnd::Dictionary*>(object), depth, nullptr);
        case PropertyListKind::Other: break;
        }
        return false; // nil, the null marker or not a property-list value
    }

    bool feedDictionary(const fnd::Dictionary& dictionary, int depth, const char* skippedKey)
    {
        if (depth > kMaximumDepth)
            return false;
        // This dictionary's entries sit on top of the stack while its values
        // are fed (theirs go above), found by index as it grows.
        const size_t first = entries_.size();
        for (const auto& entry : dictionary) {
            const fnd::StringObject* key = stringKey(entry.key);
            if (!key) {
                entries_.resize(first);
                return false;
            }
            if (!skippedKey || key->utf8() != skippedKey)
                entries_.push_back(Entry { keyPrefix(key->utf8()), key->utf8(), &entry.value });
        }
        std::sort(entries_.begin() + std::ptrdiff_t(first), entries_.end(), [](const Entry& l, const Entry& r) {
            return l.prefix != r.prefix ? l.prefix < r.prefix : l.key < r.key;
        });
        const size_t end = entries_.size();
        bool ok = scalar('d', uint64_t(end - first));
        for (size_t i = first; ok && i < end; ++i) {
            const Entry entry = entries_[i];
            bytes(uint64_t(entry.key.size()));
            ok = raw(entry.key.data(), entry.key.size()) && feed(*entry.value, depth + 1);
        }
        entries_.resize(first);
        return ok;
    }

private:
    struct Entry {
        uint64_t prefix; // keyPrefix(key), compared first
        std::string_view key; // the key string's own text
        const fnd::Value* value;
    };

    void flush()
    {
        if (used_ != 0)
            crc_ = uint32_t(crc32(crc_, buffer_, uInt(used_)));
        used_ = 0;
    }
    bool restart()
    {
        used_ = 0;
        crc_ = 0;
        return true;
    }
    bool raw(const void* p, size_t n)
    {
        n = uInt(n); // zlib's crc32 took a length of 32 bits
        if (n > sizeof buffer_ - used_) {
            flush();
            if (n > sizeof buffer_ / 2) {
                crc_ = uint32_t(crc32(crc_, static_cast<const Bytef*>(p), uInt(n)));
                return true;
            }
        }
        if (n != 0)
            std::memcpy(buffer_ + used_, p, n);
        used_ += n;
        return true;
    }
    template<class T>
    void bytes(T v)
    {
        if (sizeof buffer_ - used_ < sizeof v)
            flush();
        std::memcpy(buffer_ + used_, &v, sizeof v);
        used_ += sizeof v;
    }
    // A kind's tag and its value's bytes.
    template<class T>
    bool scalar(char tag, T v)
    {
        if (sizeof buffer_ - used_ < 1 + sizeof v)
            flush();
        buffer_[used_] = Bytef(tag);
        std::memcpy(buffer_ + used_ + 1, &v, sizeof v);
        used_ += 1 + sizeof v;
        return true;
    }

    uint32_t crc_ = 0;
    size_t used_ = 0;
    Bytef buffer_[16384];
    std::vector<Entry> entries_;
};

} // namespace

std::optional<uint32_t> savedFormChecksum(const fnd::Dictionary& form, const char* skippedKey)
{
    SavedFormChecksum sum;
    if (!sum.feedDictionary(form, 0, skippedKey))
        return std::nullopt;
    return sum.sum();
}

} // namespace tc::detail
