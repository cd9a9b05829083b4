#pragma once
// The growable array of the vector library: the pair storage of sparse
// vectors and the intermediate form in which vectors and matrices of run-time
// size are read from text.
//
// Ownership: a capacity of 0 means the array does not own its items (none,
// or storage that belongs to someone else, borrowed through the foreign
// constructor): it never frees them, and the next growth takes fresh storage
// and leaves the old alone. Otherwise the array owns one allocation of
// `Capacity()` items, held in a std::unique_ptr, made with the array form of
// allocation and value-initialised (pairs and floats zero, nested arrays
// empty, sparse vectors zero).
// Growth: 16 items first, then doubling.
// Threads: confined; an array is used by one thread at a time.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <new>
#include <utility>

template <class T> class Array {
public:
    Array() = default;
    /// Views `count` items of foreign storage; capacity 0, so they are never freed.
    Array(T* foreign, int count)
        : items_(foreign)
        , count_(count)
    {
    }
    /// Same count; capacity the source's, or its count when the source owns nothing.
    Array(const Array& a);
    virtual ~Array() = default;
    /// Copies the source's items; takes new storage only when the target's is too small.
    Array& operator=(const Array& a);

    /// Count and capacity become 0; owned storage is freed (foreign storage never).
    void Clear();
    /// Makes room for at least n items; the count does not change.
    void PreAllocate(int n);
    /// One growth step: capacity doubled, or 16 from 0.
    void Grow();
    /// Opens n slots at position i (the items from i move up by n); the
    /// slots keep their old contents for the caller to overwrite.
    void Insert(int i, int n);
    /// Appends one item at the end.
    void Append(const T& item)
    {
        PreAllocate(count_ + 1);
        items_[count_++] = item;
    }
    /// Exchanges items, count and capacity with another array.
    void Swap(Array& a) noexcept
    {
        std::swap(storage_, a.storage_);
        std::swap(items_, a.items_);
        std::swap(count_, a.count_);
        std::swap(capacity_, a.capacity_);
    }

    int NumItems() const { return count_; }
    int Capacity() const { return capacity_; }
    T* Items() { return items_; }
    const T* Items() const { return items_; }
    T& operator[](int i) { return items_[i]; }
    const T& operator[](int i) const { return items_[i]; }
    T& Last() { return items_[count_ - 1]; }
    const T& Last() const { return items_[count_ - 1]; }

protected:
    /// Replaces the storage by a new one of `capacity` items holding the first
    /// count items; the old storage is freed when it was owned.
    void Reallocate_(int capacity);
    /// Makes fresh, value-initialised storage of `capacity` items the array's
    /// own (the old one is freed when it was owned); the count is unchanged.
    void Adopt_(std::unique_ptr<T[]> fresh, int capacity) noexcept
    {
        storage_ = std::move(fresh);
        items_ = storage_.get();
        capacity_ = capacity;
    }

    std::unique_ptr<T[]> storage_;  ///< the items when owned (capacity not 0)
    T* items_ = nullptr;            ///< the first item: storage_'s, or foreign
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

template <class T>
Array<T>::Array(const Array& a)
    : count_(a.count_)
{
    const int capacity = a.capacity_ != 0 ? a.capacity_ : a.count_;
    if (capacity != 0) {
        std::unique_ptr<T[]> fresh(new T[capacity]());
        for (int i = 0; i < count_; i++)
            fresh[i] = a.items_[i];
        Adopt_(std::move(fresh), capacity);
    }
}

template <class T> Array<T>& Array<T>::operator=(const Array& a)
{
    if (this == &a)
        return *this;
    if (capacity_ < a.count_)
        Adopt_(std::unique_ptr<T[]>(new T[a.count_]()), a.count_);
    for (int i = 0; i < a.count_; i++)
        items_[i] = a.items_[i];
    count_ = a.count_;
    return *this;
}

template <class T> void Array<T>::Clear()
{
    storage_.reset();
    items_ = nullptr;
    count_ = 0;
    capacity_ = 0;
}

template <class T> void Array<T>::Reallocate_(int capacity)
{
    std::unique_ptr<T[]> fresh(new T[capacity]());
    for (int i = 0; i < count_; i++)
        fresh[i] = items_[i];
    Adopt_(std::move(fresh), capacity);
}

template <class T> void Array<T>::PreAllocate(int n)
{
    if (capacity_ >= n)
        return;
    int64_t capacity = capacity_ != 0 ? int64_t(capacity_) * 2 : 16;
    while (capacity < n)
        capacity *= 2;
    if (capacity > INT32_MAX)
        throw std::bad_array_new_length();
    Reallocate_(int(capacity));
}

template <class T> void Array<T>::Grow()
{
    int64_t capacity = capacity_ != 0 ? int64_t(capacity_) * 2 : 16;
    if (capacity > INT32_MAX)
        throw std::bad_array_new_length();
    Reallocate_(int(capacity));
}

template <class T> void Array<T>::Insert(int i, int n)
{
    PreAllocate(count_ + n);
    for (int k = count_ - 1; k >= i; k--)
        items_[k + n] = items_[k];
    count_ += n;
}

/// Array text form: "[" items separated by white space "]". On failure the
/// stream is failed and `_Expect` warns (missing "[": the array is unchanged;
/// a failed item: the items read before stay and the failed slot, counted,
/// holds a value-initialised item).
std::istream& operator>>(std::istream& s, Array<float>& a);
std::istream& operator>>(std::istream& s, Array<Array<float>>& a);
