#pragma once
// Ref<T>: the intrusive smart pointer of every reference-counted object.
// Ownership: a Ref owns one reference. Adopting a fresh object (Ref<T>::adopt,
// fnd::make) and retaining an existing one (Ref<T>::retain) are distinct calls,
// so every wrap of a raw pointer says which it does.
// Threads: a Ref itself is a plain value (confined); the count it drives is atomic.

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace fnd {

template<class T>
class Ref {
public:
    constexpr Ref() noexcept = default;
    constexpr Ref(std::nullptr_t) noexcept { }

    /// Takes over a reference the caller already owns (a new object's first one).
    static Ref adopt(T* object) noexcept { return Ref(object, AdoptTag {}); }
    /// Takes a new reference to an object someone else keeps alive.
    static Ref retain(T* object) noexcept
    {
        if (object)
            object->retain();
        return Ref(object, AdoptTag {});
    }

    Ref(const Ref& other) noexcept : ptr_(other.ptr_) { if (ptr_) ptr_->retain(); }
    Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) { }
    template<class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& other) noexcept : ptr_(other.get()) { if (ptr_) ptr_->retain(); }
    template<class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(Ref<U>&& other) noexcept : ptr_(other.leak()) { }
    ~Ref() { if (ptr_) ptr_->release(); }

    Ref& operator=(const Ref& other) noexcept { Ref(other).swap(*this); return *this; }
    Ref& operator=(Ref&& other) noexcept { Ref(std::move(other)).swap(*this); return *this; }
    Ref& operator=(std::nullptr_t) noexcept { reset(); return *this; }

    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    T& operator*() const noexcept { return *ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    void reset() noexcept { Ref().swap(*this); }
    void swap(Ref& other) noexcept { std::swap(ptr_, other.ptr_); }
    /// Gives up ownership without releasing; the caller now owns the reference.
    [[nodiscard]] T* leak() noexcept { return std::exchange(ptr_, nullptr); }

    template<class U>
    bool operator==(const Ref<U>& other) const noexcept { return ptr_ == other.get(); }
    bool operator==(std::nullptr_t) const noexcept { return ptr_ == nullptr; }

private:
    struct AdoptTag { };
    Ref(T* object, AdoptTag) noexcept : ptr_(object) { }
    T* ptr_ = nullptr;
};

/// Makes a new object and adopts its first reference.
template<class T, class... Args>
Ref<T> make(Args&&... args)
{
    return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

/// Checked downcast that keeps a reference; null when the object is not a T.
template<class T, class U>
Ref<T> dynamicRefCast(const Ref<U>& ref) noexcept
{
    return Ref<T>::retain(dynamic_cast<T*>(ref.get()));
}

template<class T, class U>
Ref<T> staticRefCast(const Ref<U>& ref) noexcept
{
    return Ref<T>::retain(static_cast<T*>(ref.get()));
}

} // namespace fnd

template<class T>
struct std::hash<fnd::Ref<T>> {
    size_t operator()(const fnd::Ref<T>& ref) const noexcept { return std::hash<T*>()(ref.get()); }
};
