// Reading downloaded configuration bytes (see ConfigurationData.hpp).

#include "pressmark/configuration/detail/ConfigurationData.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Number.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/SequentialArchiver.hpp"
#include "fnd/String.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

using namespace fnd;

namespace pmconfig::detail {

namespace {

// Turns configuration bytes into a dictionary, trying two readers in turn. Bytes that start with
// the archive magic are first walked item by item without creating objects, and the unarchiver
// runs only if the walk succeeds. What the archive route does not accept, including a walked
// archive without a usable dictionary, goes on to the property-list text route.
constexpr std::string_view kConfigurationArchiveMagic = "FNDSEQ1";
constexpr std::string_view kConfigurationObjectLabel = "@";
constexpr uint8_t kConfigurationNewObjectKind = 2;
// Each nested object costs one recursive call, so this bounds the stack the input can use; depth
// 64 is still walked, 65 is refused.
constexpr int kConfigurationArchiveMaximumDepth = 64;

// Unsigned LEB128 from [pos, end).
std::optional<uint64_t> configurationReadVarint(const uint8_t* bytes, size_t end, size_t& pos)
{
    uint64_t value = 0;
    // Each byte carries seven bits, lowest first: 0xAC 0x02 gives 44 + (2 << 7) = 300. At most ten
    // bytes are read (shift 0 to 63); running out of bytes or shifts answers nil.
    for (int shift = 0; shift < 64 && pos < end; shift += 7) {
        uint8_t byte = bytes[pos++];
        value |= uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
    }
    return std::nullopt;
}

const std::unordered_set<std::string>& configurationPropertyListClassNames()
{
    static const auto* names = new std::unordered_set<std::string>({
        // The archive names of the value classes a property list holds.
        StringObject::staticClass().name(), "NSMutableString", Number::staticClass().name(),
        Data::staticClass().name(), Data::mutableClass().name(), DateObject::staticClass().name(),
        Array::staticClass().name(), Array::mutableClass().name(), Dictionary::staticClass().name(),
        Dictionary::mutableClass().name(),
    });
    return *names;
}

// Walks the items in [pos, end): every new object names an allowed class.
bool configurationItemsAreAllowed(const uint8_t* bytes, size_t pos, size_t end, int depth)
{
    if (depth > kConfigurationArchiveMaximumDepth)
        return false;
    while (pos < end) {
        std::optional<uint64_t> labelLength = configurationReadVarint(bytes, end, pos);
        // Compared with the room left, not as pos + length, which could wrap around for a huge
        // length. The size and name checks below do the same.
        if (!labelLength || *labelLength > end - pos)
            return false;
        std::string_view label(reinterpret_cast<const char*>(bytes + pos), *labelLength);
        pos += *labelLength;
        std::optional<uint64_t> size = configurationReadVarint(bytes, end, pos);
        if (!size || *size > end - pos)
            return false;
        size_t payload = pos;
        size_t payloadEnd = pos + *size;
        // Moved past the payload now, so that the skip and the nested walk below both resume at
        // the next item.
        pos = payloadEnd;
        if (label != kConfigurationObjectLabel || payload == payloadEnd || bytes[payload] != kConfigurationNewObjectKind)
            continue; // a typed value, nil or a reference
        // The payload is the kind byte, the name's length, the name, then the object's own items:
        // with a 5-byte name and a one-byte length, those begin 7 bytes in.
        size_t at = payload + 1;
        std::optional<uint64_t> nameLength = configurationReadVarint(bytes, payloadEnd, at);
        if (!nameLength || *nameLength > payloadEnd - at)
            return false;
        std::string name(reinterpret_cast<const char*>(bytes + at), *nameLength);
        if (!configurationPropertyListClassNames().contains(name))
            return false;
        if (!configurationItemsAreAllowed(bytes, at + *nameLength, payloadEnd, depth + 1))
            return false;
    }
    return true;
}

} // namespace

bool sequentialArchiveHoldsOnlyPropertyListClasses(const Data& data)
{
    const uint8_t* bytes = data.bytes();
    size_t length = data.length();
    if (length < kConfigurationArchiveMagic.size()
        || std::memcmp(bytes, kConfigurationArchiveMagic.data(), kConfigurationArchiveMagic.size()) != 0)
        return false;
    return configurationItemsAreAllowed(bytes, kConfigurationArchiveMagic.size(), length, 0);
}

Ref<Dictionary> configurationDictionaryFromData(const Data& data)
{
    if (sequentialArchiveHoldsOnlyPropertyListClasses(data)) {
        Value root = SequentialUnarchiver::unarchive(data);
        // The walk looks only at class names, so the finished tree is checked as well; a failure
        // falls through to the text route.
        if (Ref<Dictionary> dictionary = root.asDictionary(); dictionary && plist::isValid(root, plist::Format::XML))
            return dictionary;
    }
    // Property-list text: UTF-8, XML or the older text form (not binary).
    if (!String::fromBytes(data.bytes(), data.length(), StringEncoding::UTF8))
        return nullptr;
    plist::Format found {};
    Value root = plist::read(data, plist::Mutability::Immutable, &found);
    if (found == plist::Format::Binary)
        return nullptr;
    return root.asDictionary();
}

} // namespace pmconfig::detail
