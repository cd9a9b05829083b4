#pragma once
// Mixing two images through a mask by a threshold-and-softness ramp.
// BlendThroughMask eases a fill back into the unfilled image; Composite puts a
// texture's detail (texture − smooth texture) on a smooth fill of the source.
// The mask threshold is the one of the inward blur's hole mask, so both treat
// as outside the hole exactly the pixels that the fill treated as known.
// Geometry: the destination's width and height are walked; the source (and the
// texture) are read at (x + left, y + top), the destination, mask and smooth
// grids at (x, y). Callers check the geometry (GeometryFits).
// Threads: plain functions on the caller's thread.

#include "ostrite/repair/CInwardBlur.hpp"
#include "ostrite/repair/RepairPixels.hpp"

#include <cstdint>

/// The weight ramp of one call for a mask type M (unsigned char, unsigned
/// short or float), computed once before the pixel loop. Softness is clamped
/// to 0..1 and degenerate ramps get a width of at least one level, so that no
/// division by zero can occur.
template <typename M>
struct CMaskRamp;

template <>
struct CMaskRamp<unsigned char> {
    explicit CMaskRamp(const CInwardBlur::CParms& parms) noexcept;
    uint32_t T = 0;  ///< comparison value: m ≥ T is hole
    uint32_t k = 0;  ///< weight per level, units of 1/65536
    uint32_t E = 0;  ///< ramp end
};

template <>
struct CMaskRamp<unsigned short> {
    explicit CMaskRamp(const CInwardBlur::CParms& parms) noexcept;
    uint32_t T = 0;
    uint32_t k = 0;  ///< weight per level, units of 2^-32
    uint32_t E = 0;
};

template <>
struct CMaskRamp<float> {
    explicit CMaskRamp(const CInwardBlur::CParms& parms) noexcept;
    float T = 0;
    float g = 0;  ///< weight per unit of mask
    float E = 0;
};

/// The comparison value of a threshold for each mask type.
uint32_t MaskThreshold8(float threshold) noexcept;
uint32_t MaskThreshold16(float threshold) noexcept;
float MaskThresholdF(float threshold) noexcept;

/// P: unsigned char, unsigned short, float, ARGB8, ARGB16 or ARGBF;
/// M: unsigned char, unsigned short or float.
template <typename P, typename M>
void BlendThroughMask(const CInwardBlur::CParms& parms, const CGrNavigatorT<P>& src,
                      const CGrNavigatorT<P>& dst, const CGrNavigatorT<M>& mask);

template <typename P, typename M>
void Composite(const CInwardBlur::CParms& parms, const CGrNavigatorT<P>& texture,
               const CGrNavigatorT<P>& src, const CGrNavigatorT<P>& smoothTexture,
               const CGrNavigatorT<P>& smoothSource, const CGrNavigatorT<P>& dst,
               const CGrNavigatorT<M>& mask);

/// BlendThroughMask chosen by the mask's bytes per pixel (1, 2, 4; others: none).
template <typename P>
void BlendThroughAnyMask(const CInwardBlur::CParms& parms, const CGrNavigatorT<P>& src,
                         const CGrNavigatorT<P>& dst, const CGrNavigator& mask);
/// Composite chosen likewise.
template <typename P>
void CompositeAnyMask(const CInwardBlur::CParms& parms, const CGrNavigatorT<P>& texture,
                      const CGrNavigatorT<P>& src, const CGrNavigatorT<P>& smoothTexture,
                      const CGrNavigatorT<P>& smoothSource, const CGrNavigatorT<P>& dst,
                      const CGrNavigator& mask);
