// SortDescriptor: key-path sorts with fnd::compare.

#include "fnd/SortDescriptor.hpp"

#include <algorithm>

namespace fnd {

namespace {
// Orders values by a list of descriptors, each comparing what its key path yields from two
// elements. The first descriptor that tells them apart decides, and later ones only break ties. An
// element without an object yields nil for a non-empty key path.
Value keyed(const Value& element, const String& keyPath)
{
    if (keyPath.isEmpty())
        return element;
    Ref<Object> object = element.object();
    return object ? object->valueForKeyPath(keyPath.utf8()) : Value();
}
} // namespace

ComparisonResult SortDescriptor::compareObject(const Value& a, const Value& b) const
{
    Value x = keyed(a, keyPath_);
    Value y = keyed(b, keyPath_);
    ComparisonResult r = comparator_ ? comparator_(x, y) : compare(x, y);
    // Negating relies on Ascending and Descending being opposite numbers around zero for Same.
    if (!ascending_)
        r = ComparisonResult(-static_cast<int>(r));
    return r;
}

ComparisonResult compareWithDescriptors(const Value& a, const Value& b, const std::vector<SortDescriptor>& descriptors)
{
    for (const SortDescriptor& d : descriptors) {
        ComparisonResult r = d.compareObject(a, b);
        if (r != ComparisonResult::Same)
            return r;
    }
    return ComparisonResult::Same;
}

void sortValues(std::vector<Value>& values, const std::vector<SortDescriptor>& descriptors)
{
    // The stable sort keeps ties in their old order, so an empty descriptor list changes nothing.
    // Equal elements must give false here, as a strict ordering requires.
    std::stable_sort(values.begin(), values.end(), [&](const Value& a, const Value& b) {
        return compareWithDescriptors(a, b, descriptors) == ComparisonResult::Ascending;
    });
}

} // namespace fnd
