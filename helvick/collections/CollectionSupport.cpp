// Comparators by key, string substitution, mutable versions, binary search.

#include "helvick/collections/CollectionSupport.hpp"

namespace {

// Orders, rewrites, copies and searches nested collections for the array and dictionary additions.
// The comparators look up one key or key path in both elements and hand the two results to a
// shared rule, which settles nils before anything is compared. The rewriting and copying functions
// recurse through containers and build new ones, leaving their input untouched. The binary search
// takes a comparator of the same shape, so an array has to be sorted by the comparator it is
// searched with.
fnd::ComparisonResult compareKeyValues(const fnd::Value& x, const fnd::Value& y, bool numeric)
{
    if (x.isNil() || y.isNil()) {
        if (x.isNil() && y.isNil())
            return fnd::ComparisonResult::Same;
        return x.isNil() ? fnd::ComparisonResult::Ascending : fnd::ComparisonResult::Descending;
    }
    // Both sides have to be strings here; a string against a number falls through to the general
    // comparison even when numeric is set.
    if (numeric && x.isString() && y.isString())
        return x.asString().compare(y.asString(), fnd::CompareOptions(65));
    return fnd::compare(x, y);
}

} // namespace

fnd::ComparisonResult keyCompare(const fnd::Value& a, const fnd::Value& b, void* key)
{
    // The cast is unchecked: the context must point to a live fnd::String for the whole sort or
    // search.
    const auto& k = *static_cast<const fnd::String*>(key);
    return compareKeyValues(helvickValueForKey(a, k.utf8()), helvickValueForKey(b, k.utf8()), false);
}

fnd::ComparisonResult keyPathCompare(const fnd::Value& a, const fnd::Value& b, void* keyPath)
{
    const auto& k = *static_cast<const fnd::String*>(keyPath);
    return compareKeyValues(helvickValueForKeyPath(a, k.utf8()), helvickValueForKeyPath(b, k.utf8()), false);
}

fnd::ComparisonResult numericKeyCompare(const fnd::Value& a, const fnd::Value& b, void* key)
{
    const auto& k = *static_cast<const fnd::String*>(key);
    return compareKeyValues(helvickValueForKey(a, k.utf8()), helvickValueForKey(b, k.utf8()), true);
}

namespace helvick {

// A string is looked up whole, not by substring, and its replacement is not looked up again: with
// a→b and b→c, "a" becomes "b".
fnd::Value replacingStrings(const fnd::Value& value, const fnd::Dictionary& substitutions, bool andKeys)
{
    if (auto dictionary = value.as<fnd::Dictionary>()) {
        auto result = fnd::Dictionary::createMutable(dictionary->count());
        for (const auto& entry : *dictionary) {
            fnd::Value key = entry.key;
            if (andKeys) {
                const fnd::Value replaced = substitutions.objectForKey(entry.key);
                // Two keys can end up the same: with a→b, a dictionary holding both a and b comes
                // back with one entry, the later one visited.
                if (replaced)
                    key = replaced;
            }
            result->setObject(replacingStrings(entry.value, substitutions, andKeys), key);
        }
        return result;
    }
    if (auto array = value.as<fnd::Array>()) {
        auto result = fnd::Array::createMutable(array->count());
        for (const auto& element : *array)
            result->addObject(replacingStrings(element, substitutions, andKeys));
        return result;
    }
    if (auto set = value.as<fnd::Set>()) {
        // Elements that become equal through substitution merge, so the new set can be smaller.
        auto result = fnd::Set::createMutable(set->count());
        for (const auto& element : *set)
            result->addObject(replacingStrings(element, substitutions, andKeys));
        return result;
    }
    if (value.isString()) {
        const fnd::Value replaced = substitutions.objectForKey(value);
        return replaced ? replaced : value;
    }
    return value;
}

fnd::Value mutableVersion(const fnd::Value& value)
{
    if (auto array = value.as<fnd::Array>()) {
        auto result = fnd::Array::createMutable(array->count());
        for (const auto& element : *array) {
            const fnd::Value inner = mutableVersion(element);
            // A null inner version means the element is neither array nor dictionary, so the
            // original is shared. Sets fall in this group too.
            result->addObject(inner ? inner : element);
        }
        return result;
    }
    if (auto dictionary = value.as<fnd::Dictionary>()) {
        auto result = fnd::Dictionary::createMutable(dictionary->count());
        for (const auto& entry : *dictionary) {
            const fnd::Value inner = mutableVersion(entry.value);
            result->setObject(inner ? inner : entry.value, entry.key);
        }
        return result;
    }
    return fnd::Value();
}

size_t binarySearchValues(const fnd::Array& array, const fnd::Value& value, SortFunction function, void* context)
{
    // The answer lies in the half-open span from low to high. Searching 4 in [1, 3, 3, 3, 5] tests
    // index 2, then 4, then 3, and ends with low at 4, the place to insert.
    size_t low = 0, high = array.count();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const fnd::ComparisonResult r = function(array[middle], value, context);
        // With duplicates this is whichever match is hit first: searching 3 in [1, 3, 3, 3, 5]
        // gives 2, not 1.
        if (r == fnd::ComparisonResult::Same)
            return middle;
        if (r == fnd::ComparisonResult::Ascending)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

} // namespace helvick
