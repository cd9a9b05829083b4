// NSMutableArray(Additions).

#include "helvick/collections/CollectionSupport.hpp"
#include "helvick/collections/NSArrayAdditions.hpp"

#include "fnd/Geometry.hpp"

namespace {

// Keeps arrays ordered and edits them in place: sorted insertion, re-sorting by a key or key path,
// adds that skip nil or duplicates, moving, reversing and bulk removal. The keyed functions all
// pass a compare function plus a pointer to the caller's key string as its untyped context, so
// that string must stay alive for the whole call. Single insertions go through a binary search,
// which gives a correct place only if the array is already sorted by the same comparison. Whole
// sorts go through one helper that wraps the compare function in a lambda.
void* keyContext(const fnd::String& key)
{
    return const_cast<fnd::String*>(&key);
}

void sortArrayWith(fnd::Array& array, SortFunction function, const fnd::String& key)
{
    array.sortUsingComparator([function, &key](const fnd::Value& a, const fnd::Value& b) {
        return function(a, b, keyContext(key));
    });
}

} // namespace

namespace NSMutableArrayAdditions {

// Binary search over the half-open range low to high. Inserting 25 into 10, 20, 30 probes 20 (low
// becomes 1), then 30 (high becomes 2), then 20 again (low becomes 2), and inserts at 2. An equal
// element ends the search at once and the object goes in front of it, so among several equal
// elements its place depends on which one was probed.
size_t insertObjectUsingSortFunction(fnd::Array& array, const fnd::Value& object, SortFunction function, void* context)
{
    if (array.count() == 0) {
        array.addObject(object);
        return 0;
    }
    size_t low = 0, high = array.count();
    for (;;) {
        const size_t middle = (low + high) / 2;
        const fnd::ComparisonResult r = function(array[middle], object, context);
        if (r == fnd::ComparisonResult::Same) {
            array.insertObject(object, middle);
            return middle;
        }
        // When low already equals middle, setting it to middle again would loop forever, as with
        // low 1 and high 2, so it steps past the probed element instead.
        if (r == fnd::ComparisonResult::Ascending)
            low = low == middle ? middle + 1 : middle;
        else
            high = middle;
        if (low == high) {
            array.insertObject(object, low);
            return low;
        }
    }
}

size_t insertObjectSortingByKey(fnd::Array& array, const fnd::Value& object, const fnd::String& key)
{
    return insertObjectUsingSortFunction(array, object, keyCompare, keyContext(key));
}

size_t insertObjectSortingByKeyPath(fnd::Array& array, const fnd::Value& object, const fnd::String& keyPath)
{
    return insertObjectUsingSortFunction(array, object, keyPathCompare, keyContext(keyPath));
}

// For an object whose key has changed. The other elements must still be in order, and the answer
// is its index after the move.
size_t removeObjectAtIndexReinsertSortingByKey(fnd::Array& array, size_t index, const fnd::String& key)
{
    // Held in a local before the removal, because the array gives up its element and the insertion
    // still needs it.
    const fnd::Value object = array.objectAtIndex(index);
    array.removeObjectAtIndex(index);
    return insertObjectSortingByKey(array, object, key);
}

size_t removeObjectAtIndexReinsertSortingByKeyPath(fnd::Array& array, size_t index, const fnd::String& keyPath)
{
    const fnd::Value object = array.objectAtIndex(index);
    array.removeObjectAtIndex(index);
    return insertObjectSortingByKeyPath(array, object, keyPath);
}

bool insertObjectIfAbsentUsingSortFunction(fnd::Array& array, const fnd::Value& object, SortFunction function, void* context)
{
    const size_t index = helvick::binarySearchValues(array, object, function, context);
    // The search may answer count, the place after the last element, so the bound is tested before
    // the element is read.
    if (index < array.count() && array[index].isEqual(object))
        return false;
    array.insertObject(object, index);
    return true;
}

void sortUsingKey(fnd::Array& array, const fnd::String& key)
{
    sortArrayWith(array, keyCompare, key);
}

void sortUsingKeyPath(fnd::Array& array, const fnd::String& keyPath)
{
    sortArrayWith(array, keyPathCompare, keyPath);
}

void sortNumericUsingKey(fnd::Array& array, const fnd::String& key)
{
    sortArrayWith(array, numericKeyCompare, key);
}

void removeString(fnd::Array& array, const fnd::String& text)
{
    const size_t index = NSArrayAdditions::indexOfString(array, text);
    if (index != fnd::kNotFound)
        array.removeObjectAtIndex(index);
}

void addStringIfNotPresent(fnd::Array& array, const fnd::String& text)
{
    if (!NSArrayAdditions::containsString(array, text))
        array.addObject(text);
}

void addObjectIfNotPresent(fnd::Array& array, const fnd::Value& object)
{
    if (!object.isNil() && !array.containsObject(object))
        array.addObject(object);
}

void safeAddObject(fnd::Array& array, const fnd::Value& object)
{
    if (!object.isNil())
        array.addObject(object);
}

// The index counts in the array after the removal, so it is the object's final position: moving A
// to 2 in A, B, C, D gives B, C, A, D. An index past the end appends.
void moveObjectToIndex(fnd::Array& array, const fnd::Value& object, size_t index)
{
    const size_t from = array.indexOfObject(object);
    if (from == fnd::kNotFound || from == index)
        return;
    const fnd::Value moved = array[from];
    array.removeObjectAtIndex(from);
    if (array.count() == 0 || index >= array.count())
        array.addObject(moved);
    else
        array.insertObject(moved, index);
}

void invert(fnd::Array& array)
{
    const size_t n = array.count();
    // Stops at the middle so that no pair is swapped back. With five elements it swaps 0 with 4
    // and 1 with 3, and leaves 2 alone.
    for (size_t i = 0; i < n / 2; ++i)
        array.exchangeObjectAtIndex(i, n - 1 - i);
}

fnd::Value extractObjectAtIndex(fnd::Array& array, size_t index)
{
    const fnd::Value object = array.objectAtIndex(index);
    array.removeObjectAtIndex(index);
    return object;
}

void removeObjects(fnd::Array& array, std::initializer_list<fnd::Value> objects)
{
    if (objects.size() == 0 || objects.begin()->isNil())
        return;
    for (const fnd::Value& object : objects) {
        if (object.isNil())
            break; // the end of the platform's nil-terminated list
        array.removeObject(object);
    }
}

void insertObjectsAtIndex(fnd::Array& array, const fnd::Array& objects, size_t index)
{
    const std::vector<fnd::Value> copied = objects.values(); // objects may be the array itself
    // Adding i keeps the given order: X, Y put at 1 into A, B gives A, X, Y, B. A fixed index
    // would reverse them.
    for (size_t i = 0; i < copied.size(); ++i)
        array.insertObject(copied[i], index + i);
}

void addRect(fnd::Array& array, const fnd::Rect& rect)
{
    array.addObject(fnd::stringFromRect(rect));
}

} // namespace NSMutableArrayAdditions
