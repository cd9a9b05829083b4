#pragma once
// SortDescriptor (NSSortDescriptor): a key path, a direction and an optional
// comparator; sorts read each element's valueForKeyPath and compare with
// fnd::compare (numbers by value, strings by compare:, dates by time) unless
// a comparator is given. Sorting with several descriptors is stable.
// Threads: a plain value; share freely.

#include "fnd/Range.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <functional>
#include <vector>

namespace fnd {

class SortDescriptor {
public:
    using ValueComparator = std::function<ComparisonResult(const Value&, const Value&)>;

    SortDescriptor(String keyPath, bool ascending, ValueComparator comparator = nullptr)
        : keyPath_(std::move(keyPath)), ascending_(ascending), comparator_(std::move(comparator)) { }

    const String& key() const noexcept { return keyPath_; }
    bool ascending() const noexcept { return ascending_; }
    /// compareObject:toObject: on two elements (the key path read from each;
    /// an empty key path compares the elements themselves).
    ComparisonResult compareObject(const Value& a, const Value& b) const;
    SortDescriptor reversedSortDescriptor() const { return SortDescriptor(keyPath_, !ascending_, comparator_); }

private:
    String keyPath_;
    bool ascending_;
    ValueComparator comparator_;
};

/// Sorts stably by the descriptors in order.
void sortValues(std::vector<Value>& values, const std::vector<SortDescriptor>& descriptors);
/// The first non-Same answer of the descriptors.
ComparisonResult compareWithDescriptors(const Value& a, const Value& b, const std::vector<SortDescriptor>& descriptors);

} // namespace fnd
