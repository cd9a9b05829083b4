#pragma once
// Array (NSArray / NSMutableArray): a shared list of Values with a
// mutability flag fixed at creation. Rules: nil is refused
// (NSInvalidArgumentException), an index past the end throws
// NSRangeException, mutating an immutable array throws
// NSInternalInconsistencyException. copy() of an immutable array is the array
// itself; copies of a mutable one and mutableCopy() are shallow.
// Ownership: the array holds a reference to each object element.
// Threads: immutable arrays are shareable; mutable ones are confined to their
// owner (lock the array's monitor when a Part shares one).

#include "fnd/Enumerator.hpp"
#include "fnd/Object.hpp"
#include "fnd/Value.hpp"

#include <functional>
#include <initializer_list>
#include <vector>

namespace fnd {

class IndexSet;
class SortDescriptor;

/// evaluateWithObject: as a callback.
using Predicate = std::function<bool(const Value&)>;
/// A comparator for sorts (NSComparator, sort functions and selectors).
using Comparator = std::function<ComparisonResult(const Value&, const Value&)>;

class Array final : public Object {
    FND_CLASS_STATIC(Array, Object)
    static Ref<Array> create();
    static Ref<Array> create(std::initializer_list<Value> values);
    /// Throws NSInvalidArgumentException when an element is nil.
    static Ref<Array> create(std::vector<Value> values);
    static Ref<Array> createMutable(size_t capacity = 0);
    static Ref<Array> createMutable(std::vector<Value> values);

    /// The class of a mutable array is NSMutableArray, of an immutable one NSArray.
    const ClassInfo& objectClass() const override;
    static const ClassInfo& mutableClass();
    bool isMutable() const noexcept { return mutable_; }

    size_t count() const noexcept { return values_.size(); }
    bool isEmpty() const noexcept { return values_.empty(); }
    /// Throws NSRangeException past the end.
    const Value& objectAtIndex(size_t index) const;
    const Value& operator[](size_t index) const { return objectAtIndex(index); }
    /// nil when empty.
    Value firstObject() const;
    Value lastObject() const;
    bool containsObject(const Value& value) const { return indexOfObject(value) != kNotFound; }
    /// By isEqual; kNotFound when absent.
    size_t indexOfObject(const Value& value) const;
    size_t indexOfObjectIdenticalTo(const Value& value) const;
    size_t indexOfObjectPassingTest(const Predicate& test) const;
    const std::vector<Value>& values() const noexcept { return values_; }
    std::vector<Value>::const_iterator begin() const noexcept { return values_.begin(); }
    std::vector<Value>::const_iterator end() const noexcept { return values_.end(); }
    std::vector<Value>::const_reverse_iterator rbegin() const noexcept { return values_.rbegin(); }
    std::vector<Value>::const_reverse_iterator rend() const noexcept { return values_.rend(); }
    Ref<Enumerator> objectEnumerator() const;
    Ref<Enumerator> reverseObjectEnumerator() const;

    // Derived arrays (immutable).
    Ref<Array> subarrayWithRange(Range range) const;
    Ref<Array> objectsAtIndexes(const IndexSet& indexes) const;
    Ref<Array> arrayByAddingObject(const Value& value) const;
    Ref<Array> arrayByAddingObjectsFromArray(const Array& other) const;
    Ref<Array> filteredArrayUsingPredicate(const Predicate& predicate) const;
    Ref<Array> sortedArrayUsingComparator(const Comparator& comparator) const; // stable
    Ref<Array> sortedArrayUsingDescriptors(const std::vector<SortDescriptor>& descriptors) const;
    /// Elements' descriptions joined (strings as themselves).
    String componentsJoinedByString(const String& separator) const;

    // Mutation (mutable arrays only).
    void addObject(const Value& value);
    void addObjectsFromArray(const Array& other);
    void insertObject(const Value& value, size_t index); // index <= count
    void insertObjects(const Array& objects, const IndexSet& indexes);
    void removeObjectAtIndex(size_t index);
    void removeObjectsAtIndexes(const IndexSet& indexes);
    void removeObjectsInRange(Range range);
    void removeLastObject(); // throws NSRangeException when empty
    void removeObject(const Value& value); // every isEqual element
    void removeObjectIdenticalTo(const Value& value);
    void removeAllObjects();
    void replaceObjectAtIndex(size_t index, const Value& value);
    void exchangeObjectAtIndex(size_t a, size_t b);
    void setArray(const Array& other);
    void sortUsingComparator(const Comparator& comparator); // stable
    void sortUsingDescriptors(const std::vector<SortDescriptor>& descriptors);
    void filterUsingPredicate(const Predicate& predicate);

    // Key-value coding over the elements: valueForKey answers an array of each
    // element's value (nil as the null marker); "@count" the count.
    Value valueForKey(std::string_view key) const override;
    void setValue(const Value& value, std::string_view key) override;

    String description() const override; // old-style text form
    String descriptionWithPrefix(const String& prefix) const override;
    size_t sizeOf() const override; // own block + each element by the element rule
    bool isEqual(const Object& other) const override;
    bool isEqualToArray(const Array& other) const;
    size_t hash() const override; // the count
    Ref<Object> copy() const override;
    Ref<Object> mutableCopy() const override;

private:
    Array(std::vector<Value> values, bool isMutable) : values_(std::move(values)), mutable_(isMutable) { }
    void checkMutable(const char* method) const;
    void checkIndex(size_t index, const char* method) const;
    std::vector<Value> values_;
    bool mutable_;
};

/// sizeOf's element rule for one value: an object's sizeOf, a scalar as the
/// number or date object it stands for, nil and the null marker 0.
size_t sizeOfElement(const Value& value);

} // namespace fnd
