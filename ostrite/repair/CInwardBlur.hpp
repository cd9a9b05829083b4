#pragma once
// CInwardBlur: fills a masked hole of an image with values that flow inward
// from the hole's edge (a pyramid of ring means, mask-aware halving, bilinear
// enlargement and 3 × 3 smoothing passes), optionally continuing the contour
// lines that meet the hole first (Isophotes.hpp), then blends the fill back
// through the mask (BlendThroughMask.hpp). A class used as a namespace.
//
// Geometry: the source is W × H, the destination w × h with
// w + left + right ≤ W and h + top + bottom ≤ H; destination (x, y) lies over
// source (x + left, y + top); a mask has at least the destination's size.
// Working buffer and mask have the source's size; mask states: 7 known, 3 and
// 1 first ring, 0 hole. Statuses: kStatusOK; kStatusMemory a grid, block or
// lock cannot be had; kStatusBadInput when the record or the geometry is
// refused, before any pixel of the destination is written.
// Ownership: the caller owns every navigator and the record; raw pointer
// parameters (a mask, the environment) are borrowed, never taken. Working
// grids come from the record's memEnv and are released before each call
// returns.
// Threads: every call runs on the caller's thread; the pyramid depth is held
// per call, so concurrent calls on different buffers are safe.

#include "ostrite/repair/CGrNavigator.hpp"
#include "ostrite/repair/CMemBlock.hpp"
#include "ostrite/repair/CMemEnv.hpp"
#include "ostrite/repair/RepairPixels.hpp"
#include "ostrite/repair/RepairTypes.hpp"

#include <cstdint>

class CInwardBlur {
public:
    /// The record shared by repair, automatic repair, inward blur, diffusion,
    /// blend and composite. The library only reads it.
    class CParms {
    public:
        CParms() noexcept = default;
        /// memEnv valid, every margin below 65536, maxScale at most 4096.
        bool Valid() const noexcept;

        CMemEnv* memEnv = nullptr;
        uint32_t left = 0;       ///< margin of the source left of the destination
        uint32_t top = 0;        ///< margin above (rows counted downward)
        uint32_t right = 0;
        uint32_t bottom = 0;
        uint32_t maxScale = 0;   ///< largest pyramid reduction; 0: no limit
        float threshold = 0.02f; ///< mask threshold (fraction, 8-bit or 16-bit level)
        uint32_t channel = 1;    ///< ARGB float component used as brightness
        float softness = 0.5f;   ///< width of the blend ramp, 0..1
        bool useDifference = false;
        bool blendThroughMask = true;
        bool repairEdges = false;
    };

    // Entry functions, one per pixel type. The 16-bit and 8-bit members take
    // two optional difference operands of at least the source's size.
    static uint32_t InwardBlur(const CParms& parms, const CNavARGBF& src, const CNavARGBF& dst,
                               const CGrNavigator* mask);
    static uint32_t InwardBlur(const CParms& parms, const CNavARGB8& src, const CNavARGB8& dst,
                               const CGrNavigator* mask);
    static uint32_t InwardBlur(const CParms& parms, const CNavARGB16& src, const CNavARGB16& dst,
                               const CGrNavigator* mask);
    static uint32_t InwardBlur(const CParms& parms, const CNavF& src, const CNavF& dst,
                               const CGrNavigator* mask);
    static uint32_t InwardBlur(const CParms& parms, const CNav16& src, const CNav16& dst,
                               const CGrNavigator* mask, const CNav16* diffA = nullptr,
                               const CNav16* diffB = nullptr);
    static uint32_t InwardBlur(const CParms& parms, const CNav8& src, const CNav8& dst,
                               const CGrNavigator* mask, const CNav8* diffA = nullptr,
                               const CNav8* diffB = nullptr);

    /// Keeps the pixels of rect and replaces every other pixel by the inward
    /// fill from the rectangle's edge, plane by plane. An empty clipped
    /// rectangle clears the image and returns 0. env may be null.
    static uint32_t Diffuse(const CNavARGB16& image, const CRectT<int>& rect, CMemEnv* env);
    static uint32_t Diffuse(const CNavARGB8& image, const CRectT<int>& rect, CMemEnv* env);
    static uint32_t Diffuse(const CNavF& image, const CRectT<int>& rect, CMemEnv* env);
    static uint32_t Diffuse(const CNav16& image, const CRectT<int>& rect, CMemEnv* env);
    static uint32_t Diffuse(const CNav8& image, const CRectT<int>& rect, CMemEnv* env);
    static uint32_t Diffuse(const CNavARGBF& image, const CRectT<int>& rect, CMemEnv* env);

    // Conversions into the working buffer (walking its full size) and out of
    // it (walking the destination, reading at (x + left, y + top)).
    static int Copy8ToBuffer_(const CParms& parms, const CNav8& src, const CNav16& buf);
    static int CopyBufferTo8_(const CParms& parms, const CNav16& buf, const CNav8& dst);
    static int Copy16ToBuffer_(const CParms& parms, const CNav16& src, const CNav16& buf);
    static int CopyBufferTo16_(const CParms& parms, const CNav16& buf, const CNav16& dst);
    static int Copy32ToBuffer_(const CParms& parms, const CNavF& src, const CNavF& buf);
    static int CopyBufferTo32_(const CParms& parms, const CNavF& buf, const CNavF& dst);
    static int Copy32ToBuffer_(const CParms& parms, const CNavARGB8& src, const CNavARGBF& buf);
    static int CopyBufferTo32_(const CParms& parms, const CNavARGBF& buf, const CNavARGB8& dst);
    static int Copy64ToBuffer_(const CParms& parms, const CNavARGB16& src, const CNavARGBF& buf);
    static int CopyBufferTo64_(const CParms& parms, const CNavARGBF& buf, const CNavARGB16& dst);
    static int Copy128ToBuffer_(const CParms& parms, const CNavARGBF& src, const CNavARGBF& buf);
    static int CopyBufferTo128_(const CParms& parms, const CNavARGBF& buf, const CNavARGBF& dst);

    /// Thresholds the caller's mask into the working mask (7 known, 0 hole)
    /// at (x + left, y + top) and marks the margins known.
    static int CopyMaskThreshold_(const CParms& parms, const CNav8& work, const CNav8& mask);
    static int CopyMaskThreshold_(const CParms& parms, const CNav8& work, const CNav16& mask);
    static int CopyMaskThreshold_(const CParms& parms, const CNav8& work, const CNavF& mask);
    /// Chooses by the mask's bytes per pixel (1, 2, 4); others and null do nothing.
    static int CopyMaskThreshold_(const CParms& parms, const CNav8& work, const CGrNavigator* mask);

    /// Bounding box of the pixels that differ from the top-left one; (W, H, 1, 1)
    /// for a uniform image.
    static CRectT<int> AutoCrop(const CNav8& image);
    static CRectT<int> AutoCrop(const CNav16& image);

    /// Fills one pyramid level (and, recursively, the levels below). 0 or 7.
    static uint32_t ProcessBuffer_(const CParms& parms, const CNavARGBF& buf, const CNav8& mask,
                                   uint32_t nesting = 0);
    static uint32_t ProcessBuffer_(const CParms& parms, const CNavF& buf, const CNav8& mask,
                                   uint32_t nesting = 0);
    static uint32_t ProcessBuffer_(const CParms& parms, const CNav16& buf, const CNav8& mask,
                                   const CNavS16* diff, uint32_t nesting = 0);
    /// Marks the first ring of the hole in place (3 beside, 1 above or below).
    static void ProcessBlurMask1_(const CNav8& mask);
    /// One 3 × 3 smoothing pass over the pixels whose state is below 4; rows is
    /// a locked block of at least 3W + 6 pixels.
    static void Blur1_(const CNavARGBF& buf, const CNav8& mask, CMemBlock& rows);
    static void Blur1_(const CNavF& buf, const CNav8& mask, CMemBlock& rows);
    static void Blur1_(const CNav16& buf, const CNav8& mask, CMemBlock& rows, const CNavS16* diff);

    /// The geometry check of the entry functions: source covers destination
    /// plus margins, mask covers the destination, memEnv set.
    static bool GeometryFits(const CParms& parms, const CGrNavigator& src, const CGrNavigator& dst,
                             const CGrNavigator* mask) noexcept;
};
