#pragma once
// IndexSet (NSIndexSet / NSMutableIndexSet as one value type): a sorted set of
// indexes kept as disjoint, non-adjacent ranges.
// Threads: a plain value (confined).

#include "fnd/Range.hpp"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <vector>

namespace fnd {

class String;

class IndexSet {
public:
    IndexSet() = default;
    explicit IndexSet(size_t index) { addIndex(index); }
    explicit IndexSet(Range range) { addIndexesInRange(range); }
    IndexSet(std::initializer_list<size_t> indexes);
    static IndexSet indexSetWithIndexesInRange(Range range) { return IndexSet(range); }

    size_t count() const noexcept;
    bool isEmpty() const noexcept { return ranges_.empty(); }
    /// kNotFound when empty.
    size_t firstIndex() const noexcept;
    size_t lastIndex() const noexcept;
    bool containsIndex(size_t index) const noexcept;
    bool containsIndexesInRange(Range range) const noexcept;
    bool containsIndexes(const IndexSet& other) const noexcept;
    bool intersectsIndexesInRange(Range range) const noexcept;
    /// The nearest index above, at or above, below, at or below (kNotFound when none).
    size_t indexGreaterThanIndex(size_t index) const noexcept;
    size_t indexGreaterThanOrEqualToIndex(size_t index) const noexcept;
    size_t indexLessThanIndex(size_t index) const noexcept;
    size_t indexLessThanOrEqualToIndex(size_t index) const noexcept;
    size_t countOfIndexesInRange(Range range) const noexcept;
    /// The ranges, ascending.
    const std::vector<Range>& ranges() const noexcept { return ranges_; }
    std::vector<size_t> indexes() const;

    void addIndex(size_t index) { addIndexesInRange(Range { index, 1 }); }
    void addIndexesInRange(Range range);
    void addIndexes(const IndexSet& other);
    void removeIndex(size_t index) { removeIndexesInRange(Range { index, 1 }); }
    void removeIndexesInRange(Range range);
    void removeIndexes(const IndexSet& other);
    void removeAllIndexes() { ranges_.clear(); }
    /// shiftIndexesStartingAtIndex:by: indexes >= start move by delta; a negative
    /// delta removes the indexes it passes over (those in [start + delta, start)).
    void shiftIndexesStartingAtIndex(size_t start, ptrdiff_t delta);

    /// Ascending walk; answering false stops.
    void forEach(const std::function<bool(size_t)>& fn) const;
    /// Descending walk; answering false stops.
    void forEachReverse(const std::function<bool(size_t)>& fn) const;

    bool operator==(const IndexSet& other) const noexcept { return ranges_ == other.ranges_; }
    /// "(no indexes)", "(2)", "(2-4 7)" after the platform's range list.
    String description() const;

private:
    std::vector<Range> ranges_;
};

} // namespace fnd
