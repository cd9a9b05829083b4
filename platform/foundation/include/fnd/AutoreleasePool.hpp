#pragma once
// AutoreleasePool: a scope that keeps references parked with autorelease()
// until the scope ends. Pools nest per thread; autorelease() parks in the
// innermost one. Since every fnd call returns Refs, pools only matter for
// code that must keep an object alive past a borrowed pointer, and for the
// loop structure the system's threads share (one pool per pass).
// Ownership: a pool owns what is parked in it; a reference parked while no
// pool is open is released when the thread ends.
// Threads: confined: a pool belongs to the thread that opened it and must be
// closed there, innermost first (RAII guarantees both).

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <cstddef>

namespace fnd {

class AutoreleasePool {
public:
    AutoreleasePool();
    ~AutoreleasePool();
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

    /// Releases what was parked so far; the pool stays open.
    void drain();

    /// Open pools of the calling thread.
    static size_t depth() noexcept;

private:
    size_t mark_;
};

/// Parks `object` in the innermost pool.
void autoreleaseObject(Ref<Object> object);

/// Parks the reference and answers the raw pointer, valid until the pool ends.
template<class T>
T* autorelease(Ref<T> object)
{
    T* raw = object.get();
    if (raw)
        autoreleaseObject(Ref<Object>(std::move(object)));
    return raw;
}

} // namespace fnd
