#pragma once
// CAutoFix: the repair entry points. Repair heals a masked hole with the
// detail of a texture on a smooth fill of the hole's surroundings; FindSmooth
// finds the smoothest window of a source; DabMask paints a soft circular dab
// into a mask; AutoFix does mask, search, texture window and repair in one
// call. A class used as a namespace; one overload per pixel type.
// Geometry (Repair): source and texture cover the destination with the
// record's margins; the mask has at least the destination's size. Everything
// is checked before any destination pixel is written: a refused call returns
// kStatusBadInput and leaves the destination untouched, as does any failing
// sub-step (its status is returned).
// Ownership: the caller owns the records and navigators; raw pointer
// parameters (a destination, a mask, the environment, found) are borrowed,
// never taken. Working grids come from the record's memEnv and are released
// before each call returns.
// Threads: each call runs on the caller's thread; a CParms of AutoFix is
// written (its offsets) and must not be shared by concurrent calls.

#include "ostrite/repair/CInwardBlur.hpp"
#include "ostrite/repair/RepairPixels.hpp"

#include <cstdint>

/// An integer point, x to the right, y downward.
struct CPointT {
    int x = 0;
    int y = 0;
    bool operator==(const CPointT&) const = default;
};

class CAutoFix {
public:
    /// The record of an automatic repair.
    class CParms {
    public:
        CMemEnv* memEnv = nullptr;
        CRectT<int> rect;            ///< the rectangle to repair, source pixels, rows downward
        mutable int offsetX = 0;     ///< rectangle to texture window; (0, 0): search and write back
        mutable int offsetY = 0;
        float softness = 0.5f;
        uint32_t diameter = 0;       ///< brush diameter: border and dab size; at least 4 without a mask
        uint32_t channel = 1;
        float threshold = 0.02f;
        bool repairEdges = false;
        bool blurOnly = false;
    };

    static int Repair(const CInwardBlur::CParms& parms, const CNav8& texture, const CNav8& src,
                      const CNav8& dst, const CGrNavigator& mask);
    static int Repair(const CInwardBlur::CParms& parms, const CNav16& texture, const CNav16& src,
                      const CNav16& dst, const CGrNavigator& mask);
    static int Repair(const CInwardBlur::CParms& parms, const CNavF& texture, const CNavF& src,
                      const CNavF& dst, const CGrNavigator& mask);
    static int Repair(const CInwardBlur::CParms& parms, const CNavARGB8& texture, const CNavARGB8& src,
                      const CNavARGB8& dst, const CGrNavigator& mask);
    static int Repair(const CInwardBlur::CParms& parms, const CNavARGB16& texture, const CNavARGB16& src,
                      const CNavARGB16& dst, const CGrNavigator& mask);
    static int Repair(const CInwardBlur::CParms& parms, const CNavARGBF& texture, const CNavARGBF& src,
                      const CNavARGBF& dst, const CGrNavigator& mask);

    /// P: ARGB8, ARGB16 or ARGBF.
    template <typename P>
    static int RepairARGB_(const CInwardBlur::CParms& parms, const CGrNavigatorT<P>& texture,
                           const CGrNavigatorT<P>& src, const CGrNavigatorT<P>& dst, const CGrNavigator& mask);
    /// T: unsigned char, unsigned short or float; 3 or 4 planes go through ARGB.
    template <typename T>
    static int RepairGray_(const CInwardBlur::CParms& parms, const CGrNavigatorT<T>& texture,
                           const CGrNavigatorT<T>& src, const CGrNavigatorT<T>& dst, const CGrNavigator& mask);

    /// Centre of the smoothest w × h window (source pixels); (0, 0) with
    /// *found false when the window or the source is too small or a working
    /// grid or filter failed.
    static CPointT FindSmooth(CMemEnv* env, const CNav8& src, int w, int h, unsigned index, bool* found = nullptr);
    static CPointT FindSmooth(CMemEnv* env, const CNav16& src, int w, int h, unsigned index, bool* found = nullptr);
    static CPointT FindSmooth(CMemEnv* env, const CNavF& src, int w, int h, unsigned index, bool* found = nullptr);
    static CPointT FindSmooth(CMemEnv* env, const CNavARGB8& src, int w, int h, unsigned index, bool* found = nullptr);
    static CPointT FindSmooth(CMemEnv* env, const CNavARGB16& src, int w, int h, unsigned index, bool* found = nullptr);
    static CPointT FindSmooth(CMemEnv* env, const CNavARGBF& src, int w, int h, unsigned index, bool* found = nullptr);

    /// Paints a dab of centre (cx, cy), radius r and amount a (1 is full),
    /// accumulating over the mask. A radius that is not positive and finite
    /// changes nothing.
    static void DabMask(const CNav8& mask, float cx, float cy, float r, float a);
    static void DabMask(const CNav16& mask, float cx, float cy, float r, float a);
    static void DabMask(const CNavF& mask, float cx, float cy, float r, float a);
    /// Chooses by the sample size (1, 2, 4); others change nothing.
    static void DabMask(const CGrNavigator& mask, float cx, float cy, float r, float a);

    /// Repairs parms.rect of src into dst (or into src itself when dst is
    /// null) through mask (a dab of parms.diameter when null).
    static int AutoFix(const CParms& parms, const CNav8& src, const CNav8* dst, const CGrNavigator* mask);
    static int AutoFix(const CParms& parms, const CNav16& src, const CNav16* dst, const CGrNavigator* mask);
    static int AutoFix(const CParms& parms, const CNavF& src, const CNavF* dst, const CGrNavigator* mask);
    static int AutoFix(const CParms& parms, const CNavARGB8& src, const CNavARGB8* dst, const CGrNavigator* mask);
    static int AutoFix(const CParms& parms, const CNavARGB16& src, const CNavARGB16* dst,
                       const CGrNavigator* mask);
    static int AutoFix(const CParms& parms, const CNavARGBF& src, const CNavARGBF* dst, const CGrNavigator* mask);

    template <typename P>
    static int AutoFix_(const CParms& parms, const CGrNavigatorT<P>& src, const CGrNavigatorT<P>* dst,
                        const CGrNavigator* mask);

    /// The border of an automatic repair: diameter / 16, within 8..127.
    static uint32_t Border(uint32_t diameter) noexcept;
    /// The largest median radius; larger ones take the inward blur instead.
    static constexpr uint32_t kMaxMedianRadius = 127;
};
