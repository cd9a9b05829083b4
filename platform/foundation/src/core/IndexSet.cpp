// IndexSet: sorted, disjoint, non-adjacent ranges of indexes.

#include "fnd/IndexSet.hpp"

#include "fnd/Format.hpp"
#include "fnd/String.hpp"

#include <algorithm>

namespace fnd {

IndexSet::IndexSet(std::initializer_list<size_t> indexes)
{
    for (size_t i : indexes)
        addIndex(i);
}

size_t IndexSet::count() const noexcept
{
    size_t n = 0;
    for (const Range& r : ranges_)
        n += r.length;
    return n;
}

size_t IndexSet::firstIndex() const noexcept
{
    return ranges_.empty() ? kNotFound : ranges_.front().location;
}

size_t IndexSet::lastIndex() const noexcept
{
    return ranges_.empty() ? kNotFound : ranges_.back().max() - 1;
}

bool IndexSet::containsIndex(size_t index) const noexcept
{
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), index,
        [](size_t i, const Range& r) { return i < r.location; });
    if (it == ranges_.begin())
        return false;
    --it;
    return it->contains(index);
}

bool IndexSet::containsIndexesInRange(Range range) const noexcept
{
    if (range.length == 0)
        return false;
    for (const Range& r : ranges_)
        if (r.location <= range.location && r.max() >= range.max())
            return true;
    return false;
}

bool IndexSet::containsIndexes(const IndexSet& other) const noexcept
{
    for (const Range& r : other.ranges_)
        if (!containsIndexesInRange(r))
            return false;
    return true;
}

bool IndexSet::intersectsIndexesInRange(Range range) const noexcept
{
    for (const Range& r : ranges_)
        if (r.location < range.max() && range.location < r.max())
            return true;
    return false;
}

size_t IndexSet::indexGreaterThanIndex(size_t index) const noexcept
{
    if (index == kNotFound || index == SIZE_MAX)
        return kNotFound;
    return indexGreaterThanOrEqualToIndex(index + 1);
}

size_t IndexSet::indexGreaterThanOrEqualToIndex(size_t index) const noexcept
{
    for (const Range& r : ranges_) {
        if (r.max() <= index)
            continue;
        return std::max(r.location, index);
    }
    return kNotFound;
}

size_t IndexSet::indexLessThanIndex(size_t index) const noexcept
{
    if (index == 0)
        return kNotFound;
    return indexLessThanOrEqualToIndex(index - 1);
}

size_t IndexSet::indexLessThanOrEqualToIndex(size_t index) const noexcept
{
    for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
        if (it->location > index)
            continue;
        return std::min(it->max() - 1, index);
    }
    return kNotFound;
}

size_t IndexSet::countOfIndexesInRange(Range range) const noexcept
{
    size_t n = 0;
    for (const Range& r : ranges_) {
        size_t lo = std::max(r.location, range.location);
        size_t hi = std::min(r.max(), range.max());
        if (hi > lo)
            n += hi - lo;
    }
    return n;
}

std::vector<size_t> IndexSet::indexes() const
{
    std::vector<size_t> out;
    out.reserve(count());
    for (const Range& r : ranges_)
        for (size_t i = r.location; i < r.max(); ++i)
            out.push_back(i);
    return out;
}

void IndexSet::addIndexesInRange(Range range)
{
    if (range.length == 0)
        return;
    size_t lo = range.location;
    size_t hi = range.max();
    std::vector<Range> out;
    out.reserve(ranges_.size() + 1);
    bool placed = false;
    for (const Range& r : ranges_) {
        if (r.max() < lo) {
            out.push_back(r);
        } else if (r.location > hi) {
            if (!placed) {
                out.push_back(Range { lo, hi - lo });
                placed = true;
            }
            out.push_back(r);
        } else {
            lo = std::min(lo, r.location);
            hi = std::max(hi, r.max());
        }
    }
    if (!placed)
        out.push_back(Range { lo, hi - lo });
    ranges_ = std::move(out);
}

void IndexSet::addIndexes(const IndexSet& other)
{
    for (const Range& r : other.ranges_)
        addIndexesInRange(r);
}

void IndexSet::removeIndexesInRange(Range range)
{
    if (range.length == 0)
        return;
    size_t lo = range.location;
    size_t hi = range.max();
    std::vector<Range> out;
    out.reserve(ranges_.size() + 1);
    for (const Range& r : ranges_) {
        if (r.max() <= lo || r.location >= hi) {
            out.push_back(r);
            continue;
        }
        if (r.location < lo)
            out.push_back(Range { r.location, lo - r.location });
        if (r.max() > hi)
            out.push_back(Range { hi, r.max() - hi });
    }
    ranges_ = std::move(out);
}

void IndexSet::removeIndexes(const IndexSet& other)
{
    for (const Range& r : other.ranges_)
        removeIndexesInRange(r);
}

void IndexSet::shiftIndexesStartingAtIndex(size_t start, ptrdiff_t delta)
{
    if (delta == 0 || ranges_.empty())
        return;
    IndexSet below;
    IndexSet above;
    for (const Range& r : ranges_) {
        if (r.max() <= start) {
            below.ranges_.push_back(r);
        } else if (r.location >= start) {
            above.ranges_.push_back(r);
        } else {
            below.ranges_.push_back(Range { r.location, start - r.location });
            above.ranges_.push_back(Range { start, r.max() - start });
        }
    }
    if (delta < 0) {
        size_t d = static_cast<size_t>(-delta);
        size_t cut = start >= d ? start - d : 0;
        below.removeIndexesInRange(Range { cut, start - cut });
    }
    for (Range r : above.ranges_) {
        if (delta < 0 && r.location < static_cast<size_t>(-delta)) {
            size_t d = static_cast<size_t>(-delta);
            size_t end = r.max() > d ? r.max() - d : 0;
            if (end > 0)
                below.addIndexesInRange(Range { 0, end });
            continue;
        }
        r.location = static_cast<size_t>(static_cast<ptrdiff_t>(r.location) + delta);
        below.addIndexesInRange(r);
    }
    ranges_ = std::move(below.ranges_);
}

void IndexSet::forEach(const std::function<bool(size_t)>& fn) const
{
    std::vector<Range> snapshot = ranges_;
    for (const Range& r : snapshot)
        for (size_t i = r.location; i < r.max(); ++i)
            if (!fn(i))
                return;
}

void IndexSet::forEachReverse(const std::function<bool(size_t)>& fn) const
{
    std::vector<Range> snapshot = ranges_;
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it)
        for (size_t i = it->max(); i-- > it->location;)
            if (!fn(i))
                return;
}

String IndexSet::description() const
{
    if (ranges_.empty())
        return String("(no indexes)");
    std::string out = "(";
    for (size_t k = 0; k < ranges_.size(); ++k) {
        if (k)
            out += ' ';
        const Range& r = ranges_[k];
        out += std::to_string(r.location);
        if (r.length > 1) {
            out += '-';
            out += std::to_string(r.max() - 1);
        }
    }
    out += ")";
    return String(std::move(out));
}

} // namespace fnd
