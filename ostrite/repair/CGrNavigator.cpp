// Grid navigators: views over grids, descriptors, buffers and other views.

#include "ostrite/repair/CGrNavigator.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

// Sets up pixel views from grids, descriptors, raw buffers or other views, and narrows them by
// rectangle or plane. Constructors fill in base, strides and counts first; those given a rectangle
// then pass it to ApplyRect, which moves base and shrinks the size. Only construction from a grid,
// borrowed or newly allocated, takes a lock and records it in grid, so Release does nothing for
// the other views. Zero and Copy work through temporary clipped sub-views.
void CGrNavigator::Invalidate() noexcept
{
    width = 0;
    height = 0;
    valid = false;
}

void CGrNavigator::Release() noexcept
{
    // The unlock comes before the reset because grid may point at the object that ownedGrid
    // deletes.
    if (grid)
        grid->Unlock();
    grid = nullptr;
    ownedGrid.reset();
}

void CGrNavigator::SelectPlane(uint32_t plane, int32_t planeStep) noexcept
{
    // The step arrives by value, so callers can pass planeBytes itself although it is cleared
    // below.
    base += intptr_t(plane) * planeStep;
    planes = 1;
    planeBytes = 0;
}

void CGrNavigator::ApplyRect(const CRectT<int>* rect) noexcept
{
    if (!rect || !valid)
        return;
    CRectT<int> r = rect->Clipped(int(width), int(height));
    if (r.Empty()) {
        // Release must run before Invalidate: the destructor skips Release once valid is false,
        // and a borrowed grid would stay locked.
        Release();
        Invalidate();
        return;
    }
    // With rowBytes 100 and pixelBytes 2, a rectangle at left 3, top 2 moves base by 206 bytes.
    // The strides stay as they were.
    base += intptr_t(r.top) * rowBytes + intptr_t(r.left) * intptr_t(pixelBytes);
    width = uint32_t(r.Width());
    height = uint32_t(r.Height());
}

CGrNavigator::CGrNavigator(CGrid* g, const CRectT<int>* rect) noexcept
{
    // A failed lock leaves grid null, so there is nothing to unlock later.
    if (!g || !g->Valid() || g->Lock() != 0)
        return;
    grid = g;
    base = g->BaseAddress();
    rowBytes = g->rowBytes;
    pixelBytes = g->pixelBytes;
    width = g->width;
    height = g->height;
    valid = true;
    ApplyRect(rect);
}

// The cast picks the CGrid overload; without it the constructor would delegate to itself.
CGrNavigator::CGrNavigator(CGridP* g, const CRectT<int>* rect) noexcept
    : CGrNavigator(static_cast<CGrid*>(g), nullptr)
{
    if (!valid)
        return;
    planes = g->planes;
    planeBytes = g->planeBytes;
    ApplyRect(rect);
}

CGrNavigator::CGrNavigator(CGridP* g, uint32_t plane, const CRectT<int>* rect) noexcept
    : CGrNavigator(static_cast<CGrid*>(g), nullptr)
{
    if (!valid)
        return;
    if (plane >= g->planes) {
        // The delegated constructor already holds the lock here, so it is given back.
        Release();
        Invalidate();
        return;
    }
    base += intptr_t(plane) * g->planeBytes;
    ApplyRect(rect);
}

CGrNavigator::CGrNavigator(const CMemDescriptor& d, const CRectT<int>* rect) noexcept
{
    base = d.base;
    rowBytes = d.steps[1];
    pixelBytes = uint32_t(d.steps[0]);
    width = d.counts[0];
    height = d.counts[1];
    if (d.dims == 3) {
        planes = d.counts[2];
        planeBytes = d.steps[2];
    }
    valid = base != nullptr;
    ApplyRect(rect);
}

CGrNavigator::CGrNavigator(const CMemDescriptor& d, uint32_t plane, const CRectT<int>* rect) noexcept
    : CGrNavigator(d, nullptr)
{
    if (!valid)
        return;
    // With two dimensions planeBytes is 0, so any plane number leaves base in place.
    if (d.dims == 3 && plane >= d.counts[2]) {
        Invalidate();
        return;
    }
    SelectPlane(plane, planeBytes);
    ApplyRect(rect);
}

CGrNavigator::CGrNavigator(void* b, int32_t rb, uint32_t pb, uint32_t w, uint32_t h) noexcept
{
    base = static_cast<uint8_t*>(b);
    rowBytes = rb;
    pixelBytes = pb;
    width = w;
    height = h;
    valid = base != nullptr;
}

// The copy carries no grid, so clipping to nothing here cannot unlock the parent's.
CGrNavigator::CGrNavigator(const CGrNavigator& nav, const CRectT<int>* rect) noexcept : CGrNavigator(nav)
{
    ApplyRect(rect);
}

CGrNavigator::CGrNavigator(const CGrNavigator& nav, uint32_t plane, const CRectT<int>* rect) noexcept
    : CGrNavigator(nav)
{
    if (!valid)
        return;
    if (plane >= nav.planes) {
        Invalidate();
        return;
    }
    SelectPlane(plane, planeBytes);
    ApplyRect(rect);
}

CGrNavigator::CGrNavigator(CMemEnv* env, uint32_t w, uint32_t h, uint32_t pb, uint32_t n, bool clear,
                           uint32_t align) noexcept
{
    // CGridP takes the plane count before the pixel bytes, the reverse of this constructor. If
    // locking fails, the local pointer deletes the grid and base stays null.
    std::unique_ptr<CGridP> g(new CGridP(env, w, h, n, pb, clear, align));
    if (!g || !g->Valid() || g->Lock() != 0)
        return;
    ownedGrid = std::move(g);
    grid = ownedGrid.get();
    base = grid->BaseAddress();
    rowBytes = ownedGrid->rowBytes;
    planeBytes = ownedGrid->planeBytes;
    width = w;
    height = h;
    pixelBytes = pb;
    planes = n;
    valid = true;
}

CGrNavigator::CGrNavigator(const CGrNavigator& o) noexcept
    : CBaseObject()
    , base(o.base)
    , rowBytes(o.rowBytes)
    , pixelBytes(o.pixelBytes)
    , planeBytes(o.planeBytes)
    , width(o.width)
    , height(o.height)
    , planes(o.planes)
    , valid(o.valid)
{
}

CGrNavigator::~CGrNavigator()
{
    if (valid)
        Release();
    valid = false;
}

CGrNavigator& CGrNavigator::Inset(int32_t l, int32_t t, int32_t r, int32_t b) noexcept
{
    // Nothing is clipped here: l + r must stay within width and t + b within height, as a negative
    // difference would become a huge unsigned size. Width 10 with l 2 and r 3 leaves 5.
    base += intptr_t(l) * intptr_t(pixelBytes) + intptr_t(t) * rowBytes;
    width = uint32_t(int32_t(width) - l - r);
    height = uint32_t(int32_t(height) - t - b);
    return *this;
}

void CGrNavigator::Zero(const CRectT<int>* rect) const noexcept
{
    if (!valid)
        return;
    CGrNavigator view(*this, rect);
    if (!view.valid)
        return;
    // Clearing row by row leaves the bytes between the view's right edge and the next row
    // untouched.
    const size_t bytes = size_t(view.width) * view.pixelBytes;
    for (uint32_t z = 0; z < std::max(view.planes, 1u); ++z) {
        uint8_t* plane = view.Plane(z);
        for (uint32_t y = 0; y < view.height; ++y)
            std::memset(plane + intptr_t(y) * view.rowBytes, 0, bytes);
        if (view.planes <= 1)
            break;
    }
}

void CGrNavigator::Copy(const CGrNavigator& source, const CRectT<int>* srcRect,
                        const CRectT<int>* dstRect) const noexcept
{
    if (!valid || !source.valid)
        return;
    CGrNavigator d(*this, dstRect);
    CGrNavigator s(source, srcRect);
    if (!d.valid || !s.valid)
        return;
    // A smaller source limits the copy: nothing is read outside it.
    const uint32_t rows = std::min(d.height, s.height);
    // The limit is in bytes, with no pixel conversion: 10 pixels of 2 bytes here and 12 of 1 byte
    // in the source copy 12 bytes.
    const size_t bytes = std::min(size_t(d.width) * d.pixelBytes, size_t(s.width) * s.pixelBytes);
    for (uint32_t y = 0; y < rows; ++y)
        std::memmove(d.Row(int32_t(y)), s.Row(int32_t(y)), bytes);
}
