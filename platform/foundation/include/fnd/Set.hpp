#pragma once
// Set (NSSet / NSMutableSet): distinct Values by isEqual and hash,
// enumerated in insertion order. Mutability is fixed at creation (mutating
// an immutable set throws NSInternalInconsistencyException); nil is refused
// with NSInvalidArgumentException. copy() of an immutable set is itself;
// other copies are shallow.
// Ownership: the set holds a reference to each object member.
// Threads: immutable sets are shareable; mutable ones are confined to their owner.

#include "fnd/Array.hpp"
#include "fnd/Enumerator.hpp"
#include "fnd/Object.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <unordered_map>
#include <vector>

namespace fnd {

class Set final : public Object {
    FND_CLASS_STATIC(Set, Object)
    static Ref<Set> create();
    static Ref<Set> create(std::initializer_list<Value> members);
    static Ref<Set> create(const std::vector<Value>& members);
    static Ref<Set> createMutable(size_t capacity = 0);
    static Ref<Set> createMutable(const std::vector<Value>& members);
    static Ref<Set> setWithArray(const Array& array, bool isMutable = false);

    const ClassInfo& objectClass() const override;
    static const ClassInfo& mutableClass();
    bool isMutable() const noexcept { return mutable_; }

    size_t count() const noexcept { return count_; }
    bool isEmpty() const noexcept { return count_ == 0; }
    bool containsObject(const Value& value) const;
    /// The member equal to `value`, nil when none.
    Value member(const Value& value) const;
    /// The first member in enumeration order, nil when empty.
    Value anyObject() const;
    /// Members in enumeration order.
    std::vector<Value> members() const;
    Ref<Array> allObjects() const;
    Ref<Enumerator> objectEnumerator() const;
    bool isSubsetOfSet(const Set& other) const;
    bool intersectsSet(const Set& other) const;
    Ref<Set> filteredSetUsingPredicate(const Predicate& predicate) const;
    Ref<Set> setByAddingObject(const Value& value) const;

    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Value;
        using difference_type = std::ptrdiff_t;
        using pointer = const Value*;
        using reference = const Value&;
        Iterator(const std::vector<Value>* members, size_t index) : members_(members), index_(index) { skip(); }
        const Value& operator*() const { return (*members_)[index_]; }
        Iterator& operator++()
        {
            ++index_;
            skip();
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        void skip()
        {
            while (index_ < members_->size() && (*members_)[index_].isNil())
                ++index_;
        }
        const std::vector<Value>* members_;
        size_t index_;
    };
    Iterator begin() const { return Iterator(&members_, 0); }
    Iterator end() const { return Iterator(&members_, members_.size()); }

    // Mutation (mutable sets only).
    void addObject(const Value& value); // an equal member stays
    void addObjectsFromArray(const Array& array);
    void removeObject(const Value& value);
    void removeAllObjects();
    void unionSet(const Set& other);
    void minusSet(const Set& other);
    void intersectSet(const Set& other);
    void setSet(const Set& other);

    /// A set of each member's value (nil left out); "@count" the count.
    Value valueForKey(std::string_view key) const override;

    String description() const override; // "{(\n    a,\n    b\n)}"
    size_t sizeOf() const override; // own block + each member by the element rule
    bool isEqual(const Object& other) const override;
    bool isEqualToSet(const Set& other) const;
    size_t hash() const override; // the count
    Ref<Object> copy() const override;
    Ref<Object> mutableCopy() const override;

private:
    explicit Set(bool isMutable) : mutable_(isMutable) { }
    void checkMutable(const char* method) const;
    void put(const Value& value);
    void compact();
    std::vector<Value> members_; // removed members are nil until compaction
    std::unordered_map<Value, size_t, ValueHash, ValueEqual> index_;
    size_t count_ = 0;
    bool mutable_;
};

} // namespace fnd
