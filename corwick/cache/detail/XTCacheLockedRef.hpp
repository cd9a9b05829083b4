#pragma once
// Reading and replacing a reference field under a small lock. The lock covers
// only the retain of a copy or the swap of two pointers: the new value is
// copied before the lock is taken and the old one is released after it is
// let go, so no destructor, allocation or free runs under it (it may be a
// spin lock).
// Threads: every access to the field goes through these, with the same lock.

#include "fnd/Ref.hpp"

#include <mutex>

namespace cache_detail {

/// A reference to what `field` holds now.
template<class T, class Lock>
fnd::Ref<T> lockedRef(Lock& lock, const fnd::Ref<T>& field)
{
    std::lock_guard guard(lock);
    return field;
}

/// Puts `value` into `field` and answers the former value, which the caller
/// releases (by dropping it) outside the lock.
template<class T, class Lock>
fnd::Ref<T> exchangeLockedRef(Lock& lock, fnd::Ref<T>& field, fnd::Ref<T> value)
{
    {
        std::lock_guard guard(lock);
        field.swap(value);
    }
    return value;
}

} // namespace cache_detail
