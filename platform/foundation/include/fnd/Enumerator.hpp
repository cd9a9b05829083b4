#pragma once
// Enumerator (NSEnumerator): answers the next object until nil. Parts
// subclass it; the collections make forward and reverse ones that hold a
// reference to their collection and walk a snapshot of it.
// Threads: confined.

#include "fnd/Object.hpp"
#include "fnd/Value.hpp"

#include <functional>
#include <vector>

namespace fnd {

class Array;

class Enumerator : public Object {
    FND_CLASS(Enumerator, Object)
    /// The next element, nil at the end.
    virtual Value nextObject() = 0;
    /// The remaining elements, as an immutable array.
    virtual Ref<Array> allObjects();

    /// An enumerator over a fixed list (forward, or reversed).
    static Ref<Enumerator> withValues(std::vector<Value> values, bool reverse = false);
    /// An enumerator that calls `next` until it answers nil.
    static Ref<Enumerator> withFunction(std::function<Value()> next);

protected:
    Enumerator() = default;
};

} // namespace fnd
