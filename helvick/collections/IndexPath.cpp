// Index paths, their additions, and the even/odd distribution of index sets.

#include "helvick/collections/IndexPath.hpp"

#include "helvick/containers/MutableBlockArray.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Range.hpp"

#include <string>

// Implements an immutable path of indexes, helpers that derive, compare, print and parse such
// paths, and a parity test for index sets. Operations that change a path copy its vector, edit the
// copy and pass it to create, so a path already handed out keeps its contents. Printing and
// parsing mirror each other for non-empty paths, with components joined by dots.
FND_DEFINE_CLASS_NAMED(helvick::IndexPath, "NSIndexPath", nullptr)

namespace helvick {

// Copies the indexes, so the caller's buffer has to last only for the call.
fnd::Ref<IndexPath> IndexPath::create(const uint64_t* indexes, size_t length)
{
    return create(std::vector<uint64_t>(indexes, indexes + length));
}

fnd::Ref<IndexPath> IndexPath::create(std::vector<uint64_t> indexes)
{
    return fnd::Ref<IndexPath>::adopt(new IndexPath(std::move(indexes)));
}

uint64_t IndexPath::indexAtPosition(size_t position) const noexcept
{
    return position < indexes_.size() ? indexes_[position] : fnd::kNotFound;
}

fnd::Ref<IndexPath> IndexPath::indexPathByAddingIndex(uint64_t index) const
{
    auto indexes = indexes_;
    indexes.push_back(index);
    return create(std::move(indexes));
}

fnd::Ref<IndexPath> IndexPath::indexPathByRemovingLastIndex() const
{
    auto indexes = indexes_;
    // Removing from an empty path gives another empty path; pop_back on an empty vector is
    // undefined.
    if (!indexes.empty())
        indexes.pop_back();
    return create(std::move(indexes));
}

fnd::String IndexPath::description() const
{
    return fnd::String::format("<NSIndexPath %p> {length = %lu, path = %@}", this, uint64_t(indexes_.size()),
        NSIndexPathAdditions::string(*this));
}

bool IndexPath::isEqual(const fnd::Object& other) const
{
    const auto* path = dynamic_cast<const IndexPath*>(&other);
    return path && path->indexes_ == indexes_;
}

// Seeding with the length and multiplying by 31 makes order count: {1, 2} gives (2*31+1)*31+2 =
// 1955, {2, 1} gives 1985. Equal paths hash alike, as isEqual requires.
size_t IndexPath::hash() const
{
    size_t h = indexes_.size();
    for (uint64_t i : indexes_)
        h = h * 31 + size_t(i);
    return h;
}

fnd::Ref<fnd::Object> IndexPath::copy() const
{
    // An immutable path can serve as its own copy; the const_cast is there only to form the
    // reference.
    return fnd::Ref<fnd::Object>::retain(const_cast<IndexPath*>(this));
}

} // namespace helvick

namespace NSIndexPathAdditions {

fnd::Ref<helvick::IndexPath> indexPathByAddingIndexPath(const helvick::IndexPath& path, const helvick::IndexPath& more)
{
    auto indexes = path.indexes();
    indexes.insert(indexes.end(), more.indexes().begin(), more.indexes().end());
    return helvick::IndexPath::create(std::move(indexes));
}

uint64_t lastIndex(const helvick::IndexPath& path)
{
    // The length test keeps back() off an empty vector. A result of 0 can therefore also mean a
    // real last index of 0.
    return path.length() ? path.indexes().back() : 0;
}

fnd::Ref<helvick::IndexPath> indexPathWithOffset(const helvick::IndexPath& path, int64_t offset)
{
    if (path.length() == 0)
        return nullptr;
    // Signed arithmetic lets a negative result show: last index 2 with offset -3 gives -1 and
    // null, with -2 it gives 0.
    const int64_t moved = int64_t(lastIndex(path)) + offset;
    if (moved < 0)
        return nullptr;
    auto indexes = path.indexes();
    indexes.back() = uint64_t(moved);
    return helvick::IndexPath::create(std::move(indexes));
}

bool sameParentAs(const helvick::IndexPath& a, const helvick::IndexPath& b)
{
    if (a.length() == 0 || a.length() != b.length())
        return false;
    // Two paths of length 1 compare an empty prefix and so count as siblings. The test above keeps
    // end() - 1 valid.
    return std::equal(a.indexes().begin(), a.indexes().end() - 1, b.indexes().begin());
}

fnd::String string(const helvick::IndexPath& path)
{
    std::string text;
    for (size_t i = 0; i < path.length(); ++i) {
        if (i)
            text.push_back('.');
        // Printed as signed, so the largest 64-bit value reads "-1"; indexPathWithString casts it
        // back to the same index.
        text += std::to_string(int64_t(path.indexes()[i]));
    }
    return fnd::String(std::move(text));
}

fnd::Ref<helvick::IndexPath> indexPathWithString(const fnd::String& text)
{
    auto gathered = MutableUnsignedArray::create(4);
    if (!gathered)
        return nullptr;
    for (const fnd::String& component : text.split("."))
        if (!gathered->addValue(uint64_t(component.integerValue())))
            return nullptr;
    // Parsing does not yield an empty path, so an empty path printed by string comes back as the
    // path 0.
    if (gathered->count() == 0)
        gathered->addValue(0);
    return helvick::IndexPath::create(static_cast<const uint64_t*>(gathered->firstBlock()), gathered->count());
}

} // namespace NSIndexPathAdditions

namespace NSIndexSetHelvickAdditions {

int evenOddDistribution(const fnd::IndexSet& indexes)
{
    // Walks the ranges instead of every index from first to last: the same
    // answer without a walk as long as the span of the set.
    int kinds = 0;
    for (const fnd::Range& r : indexes.ranges()) {
        // Two neighbouring indexes are always one even and one odd, so a longer range settles the
        // answer.
        if (r.length >= 2)
            return 3;
        // Bit 1 stands for odd and bit 2 for even: the set {3, 5} stays at 1, and adding 8 makes
        // it 3.
        kinds |= (r.location % 2 == 0) ? 2 : 1;
        if (kinds == 3)
            return 3;
    }
    return kinds;
}

} // namespace NSIndexSetHelvickAdditions
