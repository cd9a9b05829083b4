#pragma once
// helvick::IndexPath: an immutable path of indexes into nested arrays (the
// platform's index path, which the Foundation stand-in does not offer yet),
// with NSIndexPath(Additions) and NSIndexSet(HelvickAdditions).
// Threads: immutable; share freely.

#include "fnd/IndexSet.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace helvick {

class IndexPath final : public fnd::Object {
    FND_CLASS(IndexPath, fnd::Object)
    /// indexPathWithIndexes:length:.
    static fnd::Ref<IndexPath> create(const uint64_t* indexes, size_t length);
    static fnd::Ref<IndexPath> create(std::vector<uint64_t> indexes);

    size_t length() const noexcept { return indexes_.size(); }
    /// kNotFound past the end.
    uint64_t indexAtPosition(size_t position) const noexcept;
    const std::vector<uint64_t>& indexes() const noexcept { return indexes_; }
    fnd::Ref<IndexPath> indexPathByAddingIndex(uint64_t index) const;
    fnd::Ref<IndexPath> indexPathByRemovingLastIndex() const;

    fnd::String description() const override;
    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override;
    fnd::Ref<fnd::Object> copy() const override;

private:
    explicit IndexPath(std::vector<uint64_t> indexes) : indexes_(std::move(indexes)) { }
    std::vector<uint64_t> indexes_;
};

} // namespace helvick

namespace NSIndexPathAdditions {

fnd::Ref<helvick::IndexPath> indexPathByAddingIndexPath(const helvick::IndexPath& path, const helvick::IndexPath& more);
/// 0 for an empty path.
uint64_t lastIndex(const helvick::IndexPath& path);
/// The last index moved by the offset; null when that is negative (or the path is empty).
fnd::Ref<helvick::IndexPath> indexPathWithOffset(const helvick::IndexPath& path, int64_t offset);
/// Both non-empty, of equal length, equal but for the last index.
bool sameParentAs(const helvick::IndexPath& a, const helvick::IndexPath& b);
/// "1.2.3"; "" for an empty path.
fnd::String string(const helvick::IndexPath& path);
/// The reverse of string: components split at "." read with integerValue
/// (0 for a component that is no number). An empty text gives the path 0.
fnd::Ref<helvick::IndexPath> indexPathWithString(const fnd::String& text);

} // namespace NSIndexPathAdditions

namespace NSIndexSetHelvickAdditions {

/// 0 empty, 1 all odd, 2 all even, 3 both.
int evenOddDistribution(const fnd::IndexSet& indexes);

} // namespace NSIndexSetHelvickAdditions
