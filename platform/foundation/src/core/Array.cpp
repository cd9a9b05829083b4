// Array: a shared list of Values with a fixed mutability flag.

#include "fnd/Array.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Describe.hpp"
#include "fnd/Exception.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/Number.hpp"
#include "fnd/SortDescriptor.hpp"

#include <algorithm>

// Implements NSArray and NSMutableArray as one C++ type over a vector of Values, told apart by the
// mutable_ flag. The list never takes in nil: create() and the single-object mutators refuse it,
// and the other paths copy from existing arrays or build through create(). Mutators first call
// checkMutable(), then test their arguments, and raise before they touch the list. Methods that
// derive a new array go through create(), so their result is immutable even when the receiver is
// mutable.
FND_DEFINE_CLASS_NAMED(fnd::Array, "NSArray", [](fnd::ClassBuilder<fnd::Array>& c) {
    c.factory([] { return fnd::Ref<fnd::Object>(fnd::Array::create()); });
    c.property("count", &fnd::Array::count);
})

namespace fnd {

namespace {
// Runs during static initialization, so that the mutable class is registered although no code has
// asked for it yet.
const bool mutableArrayRegistered = [] {
    ClassRegistry::shared().registerClass(const_cast<ClassInfo&>(Array::mutableClass()));
    return true;
}();

// Refuses nil but lets Value::null() through; that is the value to store for an empty place.
void refuseNil(const Value& value, const char* method)
{
    if (value.isNil())
        raise(NSInvalidArgumentException, format("*** -[NSMutableArray %s]: object cannot be nil", method));
}

size_t numberBlockSize()
{
    // Measured once from a sample Number and kept for later calls.
    static size_t size = [] {
        auto n = Number::create(Value(0));
        return n->heapBlockSize();
    }();
    return size;
}
} // namespace

// Estimates what an element adds to the array's size. Scalars count as if boxed, although the list
// holds them as Values; nil and null count nothing.
size_t sizeOfElement(const Value& value)
{
    switch (value.kind()) {
    case ValueKind::Nil:
    case ValueKind::Null:
        return 0;
    case ValueKind::Object:
        return value.objectPointer()->sizeOf();
    case ValueKind::Date:
        return DateObject::create(value.date())->sizeOf();
    default:
        return numberBlockSize() + 4;
    }
}

const ClassInfo& Array::mutableClass()
{
    static ClassInfo& info = []() -> ClassInfo& {
        auto* c = new ClassInfo("NSMutableArray", &Array::staticClass()); // lives for the process
        c->setFactory([] { return Ref<Object>(Array::createMutable()); });
        return *c;
    }();
    return info;
}

// The flag decides the reported class, and with it the class name the sequential archiver writes
// for an array.
const ClassInfo& Array::objectClass() const
{
    return mutable_ ? mutableClass() : staticClass();
}

Ref<Array> Array::create()
{
    return Ref<Array>::adopt(new Array({}, false));
}

Ref<Array> Array::create(std::initializer_list<Value> values)
{
    return create(std::vector<Value>(values));
}

Ref<Array> Array::create(std::vector<Value> values)
{
    for (const Value& v : values)
        if (v.isNil())
            raise(NSInvalidArgumentException, String("*** -[NSArray initWithObjects:count:]: attempt to insert nil object"));
    return Ref<Array>::adopt(new Array(std::move(values), false));
}

// The capacity only reserves room; the new array is empty.
Ref<Array> Array::createMutable(size_t capacity)
{
    std::vector<Value> values;
    values.reserve(capacity);
    return Ref<Array>::adopt(new Array(std::move(values), true));
}

Ref<Array> Array::createMutable(std::vector<Value> values)
{
    // Goes through create() for its nil check, then sets the flag while no one else holds the
    // array.
    auto array = create(std::move(values));
    array->mutable_ = true;
    return array;
}

void Array::checkMutable(const char* method) const
{
    if (!mutable_)
        raise(NSInternalInconsistencyException,
            format("-[NSArray %s]: mutating method sent to immutable object", method));
}

void Array::checkIndex(size_t index, const char* method) const
{
    if (index >= values_.size()) {
        // An empty array gets its own message because size() - 1 would wrap around. For three
        // elements, index 3 reports the bounds [0 .. 2].
        if (values_.empty())
            raise(NSRangeException, format("*** -[NSArray %s]: index %lu beyond bounds for empty array", method, index));
        raise(NSRangeException,
            format("*** -[NSArray %s]: index %lu beyond bounds [0 .. %lu]", method, index, values_.size() - 1));
    }
}

// The reference points into the list, so it must not be kept across a change to the array.
const Value& Array::objectAtIndex(size_t index) const
{
    checkIndex(index, "objectAtIndex:");
    return values_[index];
}

// Nil means the array is empty, without ambiguity, since no element is nil.
Value Array::firstObject() const
{
    return values_.empty() ? Value() : values_.front();
}

Value Array::lastObject() const
{
    return values_.empty() ? Value() : values_.back();
}

size_t Array::indexOfObject(const Value& value) const
{
    for (size_t i = 0; i < values_.size(); ++i)
        if (values_[i].isEqual(value))
            return i;
    return kNotFound;
}

size_t Array::indexOfObjectIdenticalTo(const Value& value) const
{
    for (size_t i = 0; i < values_.size(); ++i)
        if (values_[i].isIdenticalTo(value))
            return i;
    return kNotFound;
}

size_t Array::indexOfObjectPassingTest(const Predicate& test) const
{
    for (size_t i = 0; i < values_.size(); ++i)
        if (test(values_[i]))
            return i;
    return kNotFound;
}

Ref<Enumerator> Array::objectEnumerator() const
{
    return Enumerator::withValues(values_, false);
}

Ref<Enumerator> Array::reverseObjectEnumerator() const
{
    return Enumerator::withValues(values_, true);
}

Ref<Array> Array::subarrayWithRange(Range range) const
{
    // The length is compared with what lies behind location, as location + length could overflow.
    // With five elements {3, 2} and the empty {5, 0} pass, while {3, 3} raises.
    if (range.location > values_.size() || range.length > values_.size() - range.location)
        raise(NSRangeException,
            format("*** -[NSArray subarrayWithRange:]: range {%lu, %lu} extends beyond bounds [0 .. %lu]",
                range.location, range.length, values_.empty() ? 0 : values_.size() - 1));
    auto first = values_.begin() + static_cast<ptrdiff_t>(range.location);
    return create(std::vector<Value>(first, first + static_cast<ptrdiff_t>(range.length)));
}

Ref<Array> Array::objectsAtIndexes(const IndexSet& indexes) const
{
    std::vector<Value> out;
    indexes.forEach([&](size_t i) {
        checkIndex(i, "objectsAtIndexes:");
        out.push_back(values_[i]);
        return true;
    });
    return create(std::move(out));
}

Ref<Array> Array::arrayByAddingObject(const Value& value) const
{
    refuseNil(value, "arrayByAddingObject:");
    std::vector<Value> out = values_;
    out.push_back(value);
    return create(std::move(out));
}

Ref<Array> Array::arrayByAddingObjectsFromArray(const Array& other) const
{
    std::vector<Value> out = values_;
    out.insert(out.end(), other.values_.begin(), other.values_.end());
    return create(std::move(out));
}

Ref<Array> Array::filteredArrayUsingPredicate(const Predicate& predicate) const
{
    std::vector<Value> out;
    for (const Value& v : values_)
        if (predicate(v))
            out.push_back(v);
    return create(std::move(out));
}

Ref<Array> Array::sortedArrayUsingComparator(const Comparator& comparator) const
{
    std::vector<Value> out = values_;
    // Only Ascending counts as "before", which gives std::stable_sort the strict order it
    // requires: equal elements compare false both ways and keep their sequence.
    std::stable_sort(out.begin(), out.end(),
        [&](const Value& a, const Value& b) { return comparator(a, b) == ComparisonResult::Ascending; });
    return create(std::move(out));
}

Ref<Array> Array::sortedArrayUsingDescriptors(const std::vector<SortDescriptor>& descriptors) const
{
    std::vector<Value> out = values_;
    sortValues(out, descriptors);
    return create(std::move(out));
}

String Array::componentsJoinedByString(const String& separator) const
{
    std::string out;
    for (size_t i = 0; i < values_.size(); ++i) {
        if (i)
            out += separator.utf8();
        out += values_[i].description().utf8();
    }
    return String(std::move(out));
}

void Array::addObject(const Value& value)
{
    checkMutable("addObject:");
    refuseNil(value, "addObject:");
    values_.push_back(value);
}

void Array::addObjectsFromArray(const Array& other)
{
    checkMutable("addObjectsFromArray:");
    // Inserting a vector's own range into itself is not allowed, as growth may move the source.
    // The copy makes [1, 2] into [1, 2, 1, 2].
    if (&other == this) {
        std::vector<Value> copy = values_;
        values_.insert(values_.end(), copy.begin(), copy.end());
        return;
    }
    values_.insert(values_.end(), other.values_.begin(), other.values_.end());
}

void Array::insertObject(const Value& value, size_t index)
{
    checkMutable("insertObject:atIndex:");
    refuseNil(value, "insertObject:atIndex:");
    // An index equal to the count is valid and appends.
    if (index > values_.size())
        raise(NSRangeException,
            format("*** -[NSMutableArray insertObject:atIndex:]: index %lu beyond bounds [0 .. %lu]", index,
                values_.size()));
    values_.insert(values_.begin() + static_cast<ptrdiff_t>(index), value);
}

// The indexes are positions in the finished array, filled from the lowest up. Inserting [B, C] at
// {1, 2} into [A, D] gives [A, B, D] and then [A, B, C, D].
void Array::insertObjects(const Array& objects, const IndexSet& indexes)
{
    checkMutable("insertObjects:atIndexes:");
    if (objects.count() != indexes.count())
        raise(NSInvalidArgumentException,
            format("*** -[NSMutableArray insertObjects:atIndexes:]: count of array (%lu) differs from count of index set (%lu)",
                objects.count(), indexes.count()));
    size_t k = 0;
    // A copy, because objects may be this very array, which grows during the loop.
    std::vector<Value> source = objects.values_;
    indexes.forEach([&](size_t i) {
        insertObject(source[k++], i);
        return true;
    });
}

void Array::removeObjectAtIndex(size_t index)
{
    checkMutable("removeObjectAtIndex:");
    checkIndex(index, "removeObjectAtIndex:");
    values_.erase(values_.begin() + static_cast<ptrdiff_t>(index));
}

void Array::removeObjectsAtIndexes(const IndexSet& indexes)
{
    checkMutable("removeObjectsAtIndexes:");
    // Checking the largest index covers all the others, and doing it before the first erase leaves
    // the array unchanged when it raises.
    if (!indexes.isEmpty())
        checkIndex(indexes.lastIndex(), "removeObjectsAtIndexes:");
    // Goes from the highest index down, so an erase does not shift positions still to come.
    // Removing {1, 3} from [A, B, C, D] takes D, then B, and leaves [A, C].
    indexes.forEachReverse([&](size_t i) {
        values_.erase(values_.begin() + static_cast<ptrdiff_t>(i));
        return true;
    });
}

void Array::removeObjectsInRange(Range range)
{
    checkMutable("removeObjectsInRange:");
    // Same overflow-proof test as in subarrayWithRange(); an empty range at the end is valid and
    // removes nothing.
    if (range.location > values_.size() || range.length > values_.size() - range.location)
        raise(NSRangeException,
            format("*** -[NSMutableArray removeObjectsInRange:]: range {%lu, %lu} extends beyond bounds [0 .. %lu]",
                range.location, range.length, values_.empty() ? 0 : values_.size() - 1));
    auto first = values_.begin() + static_cast<ptrdiff_t>(range.location);
    values_.erase(first, first + static_cast<ptrdiff_t>(range.length));
}

void Array::removeLastObject()
{
    checkMutable("removeLastObject");
    // pop_back() on an empty vector is undefined, so this case has to raise.
    if (values_.empty())
        raise(NSRangeException, String("*** -[NSMutableArray removeLastObject]: index 0 beyond bounds for empty array"));
    values_.pop_back();
}

void Array::removeObject(const Value& value)
{
    checkMutable("removeObject:");
    std::erase_if(values_, [&](const Value& v) { return v.isEqual(value); });
}

void Array::removeObjectIdenticalTo(const Value& value)
{
    checkMutable("removeObjectIdenticalTo:");
    std::erase_if(values_, [&](const Value& v) { return v.isIdenticalTo(value); });
}

void Array::removeAllObjects()
{
    checkMutable("removeAllObjects");
    values_.clear();
}

void Array::replaceObjectAtIndex(size_t index, const Value& value)
{
    checkMutable("replaceObjectAtIndex:withObject:");
    refuseNil(value, "replaceObjectAtIndex:withObject:");
    checkIndex(index, "replaceObjectAtIndex:withObject:");
    values_[index] = value;
}

void Array::exchangeObjectAtIndex(size_t a, size_t b)
{
    checkMutable("exchangeObjectAtIndex:withObjectAtIndex:");
    // Both indexes are checked before the swap, so a bad one leaves the order as it was.
    checkIndex(a, "exchangeObjectAtIndex:withObjectAtIndex:");
    checkIndex(b, "exchangeObjectAtIndex:withObjectAtIndex:");
    std::swap(values_[a], values_[b]);
}

void Array::setArray(const Array& other)
{
    checkMutable("setArray:");
    if (&other != this)
        values_ = other.values_;
}

void Array::sortUsingComparator(const Comparator& comparator)
{
    checkMutable("sortUsingComparator:");
    std::stable_sort(values_.begin(), values_.end(),
        [&](const Value& a, const Value& b) { return comparator(a, b) == ComparisonResult::Ascending; });
}

void Array::sortUsingDescriptors(const std::vector<SortDescriptor>& descriptors)
{
    checkMutable("sortUsingDescriptors:");
    sortValues(values_, descriptors);
}

void Array::filterUsingPredicate(const Predicate& predicate)
{
    checkMutable("filterUsingPredicate:");
    // The predicate names what stays, hence the negation; survivors keep their order.
    std::erase_if(values_, [&](const Value& v) { return !predicate(v); });
}

// Answers "@count" itself and passes any other key to each element, collecting the answers in a
// new immutable array.
Value Array::valueForKey(std::string_view key) const
{
    if (key == "@count")
        return Value(static_cast<uint64_t>(values_.size()));
    std::vector<Value> out;
    out.reserve(values_.size());
    for (const Value& v : values_) {
        Ref<Object> object = v.object();
        Value r = object ? object->valueForKey(key) : Value();
        // Null stands in for a missing answer. It keeps result i matched to element i, and
        // create() would raise on a nil. Three elements of which the second has no value give [x,
        // null, z].
        out.push_back(r.isNil() ? Value::null() : r);
    }
    return Value(create(std::move(out)));
}

// Works on immutable arrays as well: it changes the elements' properties, not the list. Elements
// without an object are passed over.
void Array::setValue(const Value& value, std::string_view key)
{
    for (const Value& v : values_)
        if (Ref<Object> object = v.object())
            object->setValue(value, key);
}

String Array::description() const
{
    return describe(Value::retain(this));
}

String Array::descriptionWithPrefix(const String& prefix) const
{
    return prefix + description();
}

// Adds the elements' sizes to the array's own block. An object that occurs twice is counted twice.
size_t Array::sizeOf() const
{
    size_t total = heapBlockSize();
    for (const Value& v : values_)
        total += sizeOfElement(v);
    return total;
}

// Compares contents only, so a mutable and an immutable array with equal elements are equal.
bool Array::isEqual(const Object& other) const
{
    auto* a = dynamic_cast<const Array*>(&other);
    return a && isEqualToArray(*a);
}

bool Array::isEqualToArray(const Array& other) const
{
    // Spares the element comparison when an array is compared with itself.
    if (&other == this)
        return true;
    if (other.values_.size() != values_.size())
        return false;
    for (size_t i = 0; i < values_.size(); ++i)
        if (!values_[i].isEqual(other.values_[i]))
            return false;
    return true;
}

// Equal arrays have equal counts, so the count is a valid hash and costs no walk over the
// elements. Arrays of the same length collide, and the hash of a mutable array changes with its
// length.
size_t Array::hash() const
{
    return values_.size();
}

Ref<Object> Array::copy() const
{
    // An immutable array can stand for its own copy, so only its reference count grows. A mutable
    // one needs a separate list, or later changes would show through in the copy.
    if (!mutable_)
        return Ref<Object>::retain(const_cast<Array*>(this));
    return Ref<Array>::adopt(new Array(values_, false));
}

Ref<Object> Array::mutableCopy() const
{
    // Makes a new list even from an immutable array. The constructor is called directly, since
    // values_ holds no nil to check for.
    return Ref<Array>::adopt(new Array(values_, true));
}

} // namespace fnd
