/*
 * Writes row selections to a pasteboard and reads dropped data back, checking its size, form and
 * range first. IndexSetObject is the archived form of an index set: encoding packs the indexes
 * into ranges, and decoding accepts only non-empty ranges in ascending order that do not overlap.
 * Both readers pass through boundedDropData before anything is decoded. Their failures are an
 * empty result, logged unless the pasteboard simply has no such data.
 */
#include "appkit/DropData.hpp"

#include "appkit/Pasteboard.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Error.hpp"
#include "fnd/Log.hpp"
#include "fnd/SequentialArchiver.hpp"

#include <limits>

FND_DEFINE_CLASS_NAMED(appkit::IndexSetObject, "NSIndexSet", nullptr)

namespace appkit {

void IndexSetObject::encodeWithCoder(fnd::Coder& coder) const
{
    const std::vector<size_t> all = indexes_.indexes();
    // Ranges of consecutive indexes.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    // Relies on ascending indexes. For 3, 4, 5, 9: 4 is 3+1 and 5 is 3+2, so the first range grows
    // to (3, 3); 9 is not 6 and starts (9, 1).
    for (size_t index : all) {
        if (!ranges.empty() && ranges.back().first + ranges.back().second == index)
            ++ranges.back().second;
        else
            ranges.emplace_back(index, 1);
    }
    const uint64_t count = ranges.size();
    // The stream is the count, then a location and a length per range, all unsigned 64-bit ("Q").
    // initWithCoder reads the same order, so change both together.
    coder.encodeValueOfObjCType("Q", &count, sizeof count);
    for (const auto& [location, length] : ranges) {
        coder.encodeValueOfObjCType("Q", &location, sizeof location);
        coder.encodeValueOfObjCType("Q", &length, sizeof length);
    }
}

bool IndexSetObject::initWithCoder(fnd::Coder& coder)
{
    // The values are written without keys and can only be read back in sequence.
    if (coder.allowsKeyedCoding())
        return false;
    uint64_t count = 0;
    if (!coder.decodeValueOfObjCType("Q", &count, sizeof count))
        return false;
    // Each range takes at least two items; the coder checks each item against
    // the bytes left, so a huge count fails at the first missing range.
    fnd::IndexSet indexes;
    // One past the previous range. A location below it means overlap or wrong order; a location
    // equal to it is accepted.
    uint64_t end = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t location = 0, length = 0;
        if (!coder.decodeValueOfObjCType("Q", &location, sizeof location)
            || !coder.decodeValueOfObjCType("Q", &length, sizeof length))
            return false;
        const uint64_t limit = std::numeric_limits<uint32_t>::max(); // rows, far above any table
        // `location > limit` is tested before `limit - location`, so the subtraction cannot wrap
        // and the sum below cannot overflow.
        if (length == 0 || location < end || location > limit || length > limit - location)
            return false;
        end = location + length;
        indexes.addIndexesInRange(fnd::makeRange(location, length));
    }
    // Assigned only once every range has passed, so a failed decode leaves the old indexes in
    // place.
    indexes_ = std::move(indexes);
    return true;
}

bool IndexSetObject::isEqual(const fnd::Object& other) const
{
    auto* set = dynamic_cast<const IndexSetObject*>(&other);
    return set && set->indexes_.indexes() == indexes_.indexes();
}

bool writeRowIndexes(Pasteboard& pasteboard, const fnd::String& type, const fnd::IndexSet& rows)
{
    auto data = fnd::SequentialArchiver::archivedDataWithRootObject(fnd::Value(fnd::make<IndexSetObject>(rows)));
    return data && pasteboard.setData(*data, type);
}

namespace {

fnd::Ref<fnd::Data> boundedDropData(Pasteboard& pasteboard, const fnd::String& type)
{
    auto data = pasteboard.dataForType(type);
    if (data && data->length() > kMaximumDropBytes) {
        fnd::log("drop data: \"%@\": %lu bytes, more than the %lu allowed", type,
            static_cast<unsigned long>(data->length()), static_cast<unsigned long>(kMaximumDropBytes));
        return nullptr;
    }
    return data;
}

} // namespace

// nullopt means missing or refused data; an archived empty set is a valid result.
std::optional<fnd::IndexSet> readRowIndexes(Pasteboard& pasteboard, const fnd::String& type, size_t rowCount)
{
    auto data = boundedDropData(pasteboard, type);
    if (!data)
        return std::nullopt;
    fnd::Ref<fnd::Error> error;
    auto set = fnd::SequentialUnarchiver::unarchive(*data, { &IndexSetObject::staticClass() }, &error)
                   .as<IndexSetObject>();
    if (!set) {
        fnd::log("drop data: \"%@\": not an archived index set", type);
        return std::nullopt;
    }
    // The last index is the largest, so it alone needs checking; the count comes first because an
    // empty set has no last index. With 5 rows, 4 passes and 5 is refused.
    if (set->indexes().count() && set->indexes().lastIndex() >= rowCount) {
        fnd::log("drop data: \"%@\": row %lu is out of range (%lu rows)", type,
            static_cast<unsigned long>(set->indexes().lastIndex()), static_cast<unsigned long>(rowCount));
        return std::nullopt;
    }
    return set->indexes();
}

fnd::Ref<fnd::Array> readPropertyListArray(Pasteboard& pasteboard, const fnd::String& type, size_t maximumCount)
{
    // This fetch serves only the presence and size checks; the list itself is read by the next
    // call.
    if (!boundedDropData(pasteboard, type))
        return nullptr;
    auto array = pasteboard.propertyListForType(type).asArray();
    if (!array) {
        fnd::log("drop data: \"%@\": not an array property list", type);
        return nullptr;
    }
    // Only the array and its count are checked. What the entries are is left to the caller to
    // test.
    if (array->count() > maximumCount) {
        fnd::log("drop data: \"%@\": %lu entries, more than the %lu allowed", type,
            static_cast<unsigned long>(array->count()), static_cast<unsigned long>(maximumCount));
        return nullptr;
    }
    return array;
}

} // namespace appkit
