// Set: distinct Values in insertion order.

#include "fnd/Set.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Describe.hpp"
#include "fnd/Exception.hpp"

// Keeps distinct values in a vector, in the order they were added, beside an index from each value
// to its slot. Removing a value leaves a nil hole in the vector, so slots stay valid until compact
// closes the gaps, and count_ tracks the live values apart from the vector's size. Insertion goes
// through put, which ignores mutability; the public mutators call checkMutable first. Mutable and
// immutable sets are one C++ class told apart by a flag, which also selects the reported class.
FND_DEFINE_CLASS_NAMED(fnd::Set, "NSSet", [](fnd::ClassBuilder<fnd::Set>& c) {
    c.factory([] { return fnd::Ref<fnd::Object>(fnd::Set::create()); });
    c.property("count", &fnd::Set::count);
})

namespace fnd {

namespace {
const bool mutableSetRegistered = [] {
    // Runs during static initialization, so the mutable class is registered as well; it has no C++
    // type of its own.
    ClassRegistry::shared().registerClass(const_cast<ClassInfo&>(Set::mutableClass()));
    return true;
}();
} // namespace

const ClassInfo& Set::mutableClass()
{
    // Built on first use, so the registration above can call this while other statics are still
    // being set up.
    static ClassInfo& info = []() -> ClassInfo& {
        auto* c = new ClassInfo("NSMutableSet", &Set::staticClass()); // lives for the process
        c->setFactory([] { return Ref<Object>(Set::createMutable()); });
        return *c;
    }();
    return info;
}

const ClassInfo& Set::objectClass() const
{
    return mutable_ ? mutableClass() : staticClass();
}

Ref<Set> Set::create()
{
    return Ref<Set>::adopt(new Set(false));
}

Ref<Set> Set::create(std::initializer_list<Value> members)
{
    auto s = Ref<Set>::adopt(new Set(false));
    // put is used directly because checkMutable would refuse this immutable set. Duplicates in the
    // list collapse to the first one.
    for (const Value& v : members)
        s->put(v);
    return s;
}

Ref<Set> Set::create(const std::vector<Value>& members)
{
    auto s = Ref<Set>::adopt(new Set(false));
    for (const Value& v : members)
        s->put(v);
    return s;
}

Ref<Set> Set::createMutable(size_t capacity)
{
    auto s = Ref<Set>::adopt(new Set(true));
    s->members_.reserve(capacity);
    s->index_.reserve(capacity);
    return s;
}

Ref<Set> Set::createMutable(const std::vector<Value>& members)
{
    auto s = create(members);
    // Filled as an immutable set, then switched over before anyone else holds it.
    s->mutable_ = true;
    return s;
}

Ref<Set> Set::setWithArray(const Array& array, bool isMutable)
{
    auto s = create(array.values());
    s->mutable_ = isMutable;
    return s;
}

void Set::checkMutable(const char* method) const
{
    if (!mutable_)
        raise(NSInternalInconsistencyException, format("-[NSSet %s]: mutating method sent to immutable object", method));
}

void Set::put(const Value& value)
{
    // Nil must be kept out, because a nil in members_ stands for a removed value.
    if (value.isNil())
        raise(NSInvalidArgumentException, String("*** -[NSMutableSet addObject:]: object cannot be nil"));
    if (index_.count(value))
        return;
    // The current size is the slot the push_back below will fill, so the index entry has to be
    // made first.
    index_.emplace(value, members_.size());
    members_.push_back(value);
    ++count_;
}

void Set::compact()
{
    std::vector<Value> live;
    live.reserve(count_);
    for (auto& v : members_)
        if (!v.isNil())
            live.push_back(std::move(v));
    // Closing gaps moves later values: with slots a, nil, c, the value c goes from 2 to 1. The
    // whole index is therefore rebuilt.
    members_ = std::move(live);
    index_.clear();
    for (size_t i = 0; i < members_.size(); ++i)
        index_.emplace(members_[i], i);
}

bool Set::containsObject(const Value& value) const
{
    return !value.isNil() && index_.count(value) != 0;
}

Value Set::member(const Value& value) const
{
    if (value.isNil())
        return Value();
    auto it = index_.find(value);
    // Returns the stored value, which may be a different object from the equal one passed in.
    return it == index_.end() ? Value() : members_[it->second];
}

Value Set::anyObject() const
{
    for (const Value& v : *this)
        return v;
    return Value();
}

std::vector<Value> Set::members() const
{
    std::vector<Value> out;
    out.reserve(count_);
    for (const Value& v : *this)
        out.push_back(v);
    return out;
}

Ref<Array> Set::allObjects() const
{
    return Array::create(members());
}

Ref<Enumerator> Set::objectEnumerator() const
{
    return Enumerator::withValues(members());
}

bool Set::isSubsetOfSet(const Set& other) const
{
    for (const Value& v : *this)
        if (!other.containsObject(v))
            return false;
    return true;
}

bool Set::intersectsSet(const Set& other) const
{
    for (const Value& v : *this)
        if (other.containsObject(v))
            return true;
    return false;
}

Ref<Set> Set::filteredSetUsingPredicate(const Predicate& predicate) const
{
    auto s = create();
    for (const Value& v : *this)
        if (predicate(v))
            s->put(v);
    return s;
}

Ref<Set> Set::setByAddingObject(const Value& value) const
{
    // The result is a new immutable set, even when this one is mutable; a nil value raises in put.
    auto s = create(members());
    s->put(value);
    return s;
}

void Set::addObject(const Value& value)
{
    checkMutable("addObject:");
    put(value);
}

void Set::addObjectsFromArray(const Array& array)
{
    checkMutable("addObjectsFromArray:");
    for (const Value& v : array)
        put(v);
}

void Set::removeObject(const Value& value)
{
    checkMutable("removeObject:");
    if (value.isNil())
        return;
    auto it = index_.find(value);
    if (it == index_.end())
        return;
    size_t at = it->second;
    // The slot is read before this erase, which invalidates the iterator.
    index_.erase(it);
    members_[at] = Value();
    --count_;
    if (count_ == 0) {
        members_.clear();
    } else if (at + 1 == members_.size()) {
        // Removing the last slot also uncovers older holes just before it, so they are popped too
        // and the vector never ends in a hole.
        while (!members_.empty() && members_.back().isNil())
            members_.pop_back();
    } else if (members_.size() > 16 && members_.size() > 2 * count_) {
        // Waits until more than half of over 16 slots are holes, which spreads the cost of
        // rebuilding over many removals. With 17 slots, 9 live values leave it alone and 8 trigger
        // it.
        compact();
    }
}

void Set::removeAllObjects()
{
    checkMutable("removeAllObjects");
    members_.clear();
    index_.clear();
    count_ = 0;
}

void Set::unionSet(const Set& other)
{
    checkMutable("unionSet:");
    if (&other == this)
        return;
    for (const Value& v : other)
        put(v);
}

void Set::minusSet(const Set& other)
{
    checkMutable("minusSet:");
    // Walks a copy, since other may be this very set and removal can clear or compact the vector
    // underway.
    for (const Value& v : other.members())
        removeObject(v);
}

void Set::intersectSet(const Set& other)
{
    checkMutable("intersectSet:");
    // members() is a snapshot, needed because removeObject changes the storage being walked.
    for (const Value& v : members())
        if (!other.containsObject(v))
            removeObject(v);
}

void Set::setSet(const Set& other)
{
    checkMutable("setSet:");
    if (&other == this)
        return;
    std::vector<Value> copy = other.members();
    removeAllObjects();
    for (const Value& v : copy)
        put(v);
}

Value Set::valueForKey(std::string_view key) const
{
    if (key == "@count")
        return Value(static_cast<uint64_t>(count_));
    auto s = create();
    for (const Value& v : *this) {
        Ref<Object> object = v.object();
        // Members with no object or a nil result are skipped, and equal results merge, so the
        // answer can be smaller than the set.
        Value r = object ? object->valueForKey(key) : Value();
        if (!r.isNil())
            s->put(r);
    }
    return Value(s);
}

String Set::description() const
{
    return describe(Value::retain(this));
}

size_t Set::sizeOf() const
{
    size_t total = heapBlockSize();
    for (const Value& v : *this)
        total += sizeOfElement(v);
    return total;
}

bool Set::isEqual(const Object& other) const
{
    auto* s = dynamic_cast<const Set*>(&other);
    return s && isEqualToSet(*s);
}

bool Set::isEqualToSet(const Set& other) const
{
    // With equal counts and distinct members, a one-way subset test proves equality; order plays
    // no part.
    return &other == this || (other.count_ == count_ && isSubsetOfSet(other));
}

size_t Set::hash() const
{
    // Equal sets have equal counts, so they hash alike whatever their order. The hash of a mutable
    // set changes as values come and go.
    return count_;
}

Ref<Object> Set::copy() const
{
    // An immutable set can be shared, but a mutable one is copied so later changes do not show in
    // the result.
    if (!mutable_)
        return Ref<Object>::retain(const_cast<Set*>(this));
    return create(members());
}

Ref<Object> Set::mutableCopy() const
{
    return createMutable(members());
}

} // namespace fnd
