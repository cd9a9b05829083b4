#pragma once
// Shared vocabulary of the repair library: the pixel types, the status values,
// the process-wide last-status word `err_`, the rectangle template and the
// unaligned load/store helpers for four-float pixels.
// Threads: `err_` is atomic, so concurrent calls may write it; the last writer
// wins. Everything else here is a plain value type.

#include <atomic>
#include <cstdint>
#include <cstring>

/// One ARGB float pixel: four 32-bit floats in one 16-byte vector.
typedef float vFloat __attribute__((vector_size(16)));
/// Four signed 32-bit integers in one 16-byte vector.
typedef int32_t vInt32 __attribute__((vector_size(16)));

/// An opaque reference to an allocation of a memory environment. Pointer-sized:
/// a reference never folds an address into 32 bits.
typedef uintptr_t MemRef;

/// Status values of the library.
enum : uint32_t {
    kStatusOK = 0,
    kStatusTasks = 1,      ///< the kernel's tasks cannot be started
    kStatusMemory = 7,     ///< a grid, block, lock or view cannot be had
    kStatusBadInput = 50,  ///< geometry, buffers or parameters from the caller refused
};

/// The process-wide last status: receives the status of each step whose status
/// the library tests. Starts at 0.
extern std::atomic<uint32_t> err_;

/// Rectangle with exclusive right and bottom edges. Only used with int.
template <typename T>
struct CRectT {
    T left = 0;
    T top = 0;
    T right = 0;
    T bottom = 0;

    constexpr CRectT() noexcept = default;
    constexpr CRectT(T l, T t, T r, T b) noexcept : left(l), top(t), right(r), bottom(b) {}

    constexpr T Width() const noexcept { return right - left; }
    constexpr T Height() const noexcept { return bottom - top; }
    constexpr bool Empty() const noexcept { return right <= left || bottom <= top; }
    /// The rectangle clipped to a view of width w and height h.
    constexpr CRectT Clipped(T w, T h) const noexcept
    {
        return CRectT(left > 0 ? left : 0, top > 0 ? top : 0, right < w ? right : w,
                      bottom < h ? bottom : h);
    }
    constexpr bool operator==(const CRectT&) const noexcept = default;
};

/// Loads a four-float pixel from any address (caller buffers need not be
/// 16-byte aligned).
inline vFloat LoadV(const void* p) noexcept
{
    vFloat v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/// Stores a four-float pixel at any address.
inline void StoreV(void* p, vFloat v) noexcept { std::memcpy(p, &v, sizeof v); }
