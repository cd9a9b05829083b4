#pragma once
// CGrNavigator: a rectangular view of pixels: element (x, y) of plane z lies at
// base + y × rowBytes + x × pixelBytes + z × planeBytes. A navigator views a
// caller's buffer, a grid (whose block it keeps locked while it lives), a
// memory descriptor, or a rectangle or plane of another navigator; the
// allocating form makes and owns its own planar grid. Rectangles are clipped
// to the view; one that clips to nothing gives an invalid view of size 0.
// CGrNavigatorTC and CGrNavigatorT attach a pixel type (typed row access).
// Ownership: only the allocating form owns its grid (in ownedGrid). Raw
// pointer parameters (grids, buffers, the environment, rectangles) are
// borrowed, never taken. Views that take no lock (raw buffer, descriptor,
// sub-view, copy) must not outlive what they view.
// Threads: no synchronisation; worker tasks build sub-views of navigators that
// the calling thread holds.

#include "ostrite/repair/CBaseObject.hpp"
#include "ostrite/repair/CGrid.hpp"
#include "ostrite/repair/CMemDescriptor.hpp"
#include "ostrite/repair/CMemEnv.hpp"
#include "ostrite/repair/RepairTypes.hpp"

#include <cstdint>
#include <memory>

class CGrNavigator : public CBaseObject {
public:
    CGrNavigator(CGrid* grid, const CRectT<int>* rect) noexcept;
    CGrNavigator(CGridP* grid, const CRectT<int>* rect) noexcept;
    CGrNavigator(CGridP* grid, uint32_t plane, const CRectT<int>* rect) noexcept;
    CGrNavigator(const CMemDescriptor& descriptor, const CRectT<int>* rect) noexcept;
    CGrNavigator(const CMemDescriptor& descriptor, uint32_t plane, const CRectT<int>* rect) noexcept;
    /// A caller's buffer; valid at once.
    CGrNavigator(void* base, int32_t rowBytes, uint32_t pixelBytes, uint32_t width,
                 uint32_t height) noexcept;
    /// Sub-view of another navigator (no lock).
    CGrNavigator(const CGrNavigator& nav, const CRectT<int>* rect) noexcept;
    CGrNavigator(const CGrNavigator& nav, uint32_t plane, const CRectT<int>* rect) noexcept;
    /// Allocates and owns a CGridP of the given geometry; invalid with a null
    /// base when it cannot be made or locked.
    CGrNavigator(CMemEnv* env, uint32_t width, uint32_t height, uint32_t pixelBytes,
                 uint32_t planes, bool clear, uint32_t align) noexcept;
    /// A view of the same pixels that holds no grid and never unlocks anything.
    CGrNavigator(const CGrNavigator& other) noexcept;
    CGrNavigator& operator=(const CGrNavigator&) = delete;
    ~CGrNavigator() override;

    CGrNavigator& Inset(int32_t left, int32_t top, int32_t right, int32_t bottom) noexcept;
    /// Clears the clipped rectangle (null: the whole view) in every plane.
    void Zero(const CRectT<int>* rect) const noexcept;
    /// Copies plane 0 of source (over srcRect when given) into this view (over
    /// dstRect when given), row by row, this view's width and height. The
    /// source view must be at least as large and must not share memory.
    void Copy(const CGrNavigator& source, const CRectT<int>* srcRect,
              const CRectT<int>* dstRect) const noexcept;

    bool Valid() const noexcept { return valid; }
    uint8_t* Row(int32_t y) const noexcept { return base + intptr_t(y) * rowBytes; }
    uint8_t* Pixel(int32_t x, int32_t y) const noexcept { return Row(y) + intptr_t(x) * pixelBytes; }
    uint8_t* Plane(uint32_t z) const noexcept { return base + intptr_t(z) * planeBytes; }

    CGrid* grid = nullptr;     ///< whose lock this navigator holds (ownedGrid's or a borrowed one), or none
    uint8_t* base = nullptr;   ///< element (0, 0) of plane 0
    int32_t rowBytes = 0;
    uint32_t pixelBytes = 0;
    int32_t planeBytes = 0;    ///< 0 for a single-plane view
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t planes = 1;
    bool valid = false;

protected:
    /// Applies rect (null: none) to the view; invalid with size 0 when empty.
    void ApplyRect(const CRectT<int>* rect) noexcept;
    void Invalidate() noexcept;
    /// Unlocks the grid and deletes it when owned.
    void Release() noexcept;
    /// Moves base to the plane (planeStep bytes apart); the view then has one plane.
    void SelectPlane(uint32_t plane, int32_t planeStep) noexcept;

    std::unique_ptr<CGridP> ownedGrid;  ///< the allocating form's grid
};

/// A navigator whose components are of type T.
template <typename T>
class CGrNavigatorTC : public CGrNavigator {
public:
    using CGrNavigator::CGrNavigator;
    CGrNavigatorTC(const CGrNavigator& other) noexcept : CGrNavigator(other) {}
    ~CGrNavigatorTC() override = default;

    T* RowT(int32_t y) const noexcept { return reinterpret_cast<T*>(Row(y)); }
};

/// A navigator of N values of T per pixel (pixel bytes N × sizeof(T)).
template <typename T, unsigned long N = 1ul>
class CGrNavigatorT : public CGrNavigatorTC<T> {
public:
    using CGrNavigatorTC<T>::CGrNavigatorTC;
    CGrNavigatorT(const CGrNavigator& other) noexcept : CGrNavigatorTC<T>(other) {}
    ~CGrNavigatorT() override = default;

    static constexpr uint32_t kPixelBytes = uint32_t(N * sizeof(T));

    /// The first value of pixel (x, y).
    T* At(int32_t x, int32_t y) const noexcept
    {
        return reinterpret_cast<T*>(this->Row(y) + intptr_t(x) * this->pixelBytes);
    }
};
