// Row index sets in and out of the sequential archive.

#include "helvick/views/RowArchive.hpp"

#include "fnd/Array.hpp"
#include "fnd/SequentialArchiver.hpp"

namespace helvick {

fnd::Ref<fnd::Data> archiveRowIndexes(const fnd::IndexSet& rows)
{
    // Two numbers per range: rows 2, 3, 4 and 8 form the ranges (2, 3) and (8, 1) and are stored
    // as 2, 3, 8, 1.
    auto numbers = fnd::Array::createMutable(rows.ranges().size() * 2);
    for (const fnd::Range& range : rows.ranges()) {
        numbers->addObject(fnd::Value(uint64_t(range.location)));
        numbers->addObject(fnd::Value(uint64_t(range.length)));
    }
    return fnd::SequentialArchiver::archivedDataWithRootObject(fnd::Value(numbers));
}

std::optional<fnd::IndexSet> unarchiveRowIndexes(const fnd::Data& archive, size_t rowLimit)
{
    fnd::Ref<fnd::Array> numbers = fnd::SequentialUnarchiver::unarchive(archive).asArray();
    // An odd count would leave a location without its length. An empty array passes and gives an
    // empty set, not a failure.
    if (!numbers || numbers->count() % 2 != 0)
        return std::nullopt;
    fnd::IndexSet rows;
    size_t next = 0; // the lowest location the next range may start at
    for (size_t i = 0; i < numbers->count(); i += 2) {
        const fnd::Value& location = numbers->objectAtIndex(i);
        const fnd::Value& length = numbers->objectAtIndex(i + 1);
        if (!location.isInteger() || !length.isInteger() || location.integerValue() < 0 || length.integerValue() < 1)
            return std::nullopt;
        const uint64_t start = location.unsignedIntegerValue(), count = length.unsignedIntegerValue();
        // Subtracting avoids the overflow that start + count could cause. With rowLimit 10, start
        // 8 and count 3, 3 > 2 is refused; count 2 fits.
        if (start < next || start >= rowLimit || count > rowLimit - start)
            return std::nullopt;
        rows.addIndexesInRange(fnd::Range { size_t(start), size_t(count) });
        // One past the range just read: after (2, 3) the next may start at 5, so touching ranges
        // are accepted and overlapping ones are not.
        next = size_t(start + count);
    }
    return rows;
}

} // namespace helvick
