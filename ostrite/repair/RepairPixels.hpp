#pragma once
// Pixel types of the repair library and their typed views, with unaligned
// loads and stores (caller buffers need not be aligned to the pixel size).
// Threads: plain helpers.

#include "ostrite/repair/CGrNavigator.hpp"
#include "ostrite/repair/RepairTypes.hpp"

#include <cstdint>
#include <cstring>

typedef uint32_t ARGB8;             ///< four 8-bit components in one 32-bit word
typedef unsigned long long ARGB16;  ///< four 16-bit components in one 64-bit word
typedef vFloat ARGBF;               ///< four floats in one 16-byte vector

/// The sample type of one channel of ARGB type P, and the ARGB type whose
/// channels are samples of gray type T.
template <typename P>
struct ChannelOf;
template <> struct ChannelOf<ARGB8> { using type = uint8_t; };
template <> struct ChannelOf<ARGB16> { using type = uint16_t; };
template <> struct ChannelOf<ARGBF> { using type = float; };

template <typename T>
struct ArgbOf;
template <> struct ArgbOf<uint8_t> { using type = ARGB8; };
template <> struct ArgbOf<uint16_t> { using type = ARGB16; };
template <> struct ArgbOf<float> { using type = ARGBF; };

typedef CGrNavigatorT<unsigned char, 1ul> CNav8;
typedef CGrNavigatorT<unsigned short, 1ul> CNav16;
typedef CGrNavigatorT<short, 1ul> CNavS16;
typedef CGrNavigatorT<float, 1ul> CNavF;
typedef CGrNavigatorT<unsigned int, 1ul> CNavARGB8;
typedef CGrNavigatorT<unsigned long long, 1ul> CNavARGB16;
typedef CGrNavigatorT<vFloat, 1ul> CNavARGBF;

template <typename T>
inline T LoadPx(const uint8_t* p) noexcept
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void StorePx(uint8_t* p, const T& v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

/// Pixel (x, y) of a view as a T.
template <typename T>
inline T GetPx(const CGrNavigator& n, int32_t x, int32_t y) noexcept
{
    return LoadPx<T>(n.Pixel(x, y));
}

template <typename T>
inline void SetPx(const CGrNavigator& n, int32_t x, int32_t y, const T& v) noexcept
{
    StorePx<T>(n.Pixel(x, y), v);
}

/// True when the view is valid and each of its pixels holds at least a T.
template <typename T>
inline bool ViewHolds(const CGrNavigator& n) noexcept
{
    return n.valid && n.base != nullptr && n.pixelBytes >= sizeof(T);
}

/// True when the view is valid and each of its pixels holds at least bytes bytes.
bool ViewHoldsBytes(const CGrNavigator& n, uint32_t bytes) noexcept;
