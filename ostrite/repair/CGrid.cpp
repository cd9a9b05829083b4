// Grids: image memory in blocks; clipped zero, edge-repeating copy and swap.

#include "ostrite/repair/CGrid.hpp"

#include "ostrite/repair/CGrNavigator.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Sets up image grids over a memory block or a bare descriptor, and clears, copies and swaps
// clipped rectangles of them. Construction reports failure by leaving valid false, though the
// sizes may already be set by then. Pixels are reached through CGrNavigator views, which must
// prove valid before a row is touched. CopyViews holds the copy rule for both grid classes: CGrid
// runs it once, CGridP once for each plane.
constexpr uint64_t kMaxBlockBytes = uint64_t(UINT32_MAX) - 4096;

// Moves each edge of r by the amounts `after` moved away from `before`.
CRectT<int> moveEdges(const CRectT<int>& r, const CRectT<int>& before, const CRectT<int>& after)
{
    // Clipping (-2, 0, 6, 4) to (0, 0, 6, 4) moves the left edge by 2, so a partner (10, 10, 18,
    // 14) becomes (12, 10, 18, 14) and still matches pixel for pixel.
    return CRectT<int>(r.left + (after.left - before.left), r.top + (after.top - before.top),
                       r.right + (after.right - before.right), r.bottom + (after.bottom - before.bottom));
}

} // namespace

int32_t CGrid::RowBytesFor(uint32_t w, uint32_t pb, uint32_t align) noexcept
{
    // The product is taken in 64 bits, as two 32-bit factors could wrap. The result 0 stands both
    // for an empty row and for one too long for int32_t; the constructors tell these apart by
    // testing the product again.
    uint64_t row = uint64_t(w) * pb;
    // The mask rounds correctly only for a power of two, which the constructors check first. With
    // w 5, pb 4 and align 32, 20 becomes (20 + 31) & ~31 = 32.
    if (align)
        row = (row + align - 1) & ~uint64_t(align - 1);
    return row > uint64_t(INT32_MAX) ? 0 : int32_t(row);
}

void CGrid::MakeBlock(CMemEnv* env, uint64_t bytes, bool clear, uint32_t align) noexcept
{
    valid = false;
    // The limit also guarantees that the cast to uint32_t below loses nothing.
    if (!env || bytes > kMaxBlockBytes)
        return;
    ownedBlock = MakeMemBlock(env, uint32_t(bytes), clear, align ? align : 32);
    block = ownedBlock.get();
    valid = block != nullptr;
}

void CGrid::TakeSizes(const CMemDescriptor& d) noexcept
{
    // The whole descriptor is kept because a grid without a block takes its base address and
    // description from it.
    desc = d;
    width = d.counts[0];
    height = d.counts[1];
    pixelBytes = uint32_t(d.steps[0]);
    rowBytes = d.steps[1];
}

CGrid::CGrid(CMemEnv* env, uint32_t w, uint32_t h, uint32_t pb, bool clear, uint32_t align) noexcept
{
    width = w;
    height = h;
    pixelBytes = pb;
    // Zero passes this test and means no rounding; 32 & 31 is 0 and passes, while 48 & 47 is 32
    // and leaves the grid invalid.
    if (align & (align - 1))
        return;  // not a power of two
    rowBytes = RowBytesFor(w, pb, align);
    // A zero row for a non-zero product means the row did not fit; a grid of width 0 goes on.
    if (rowBytes == 0 && uint64_t(w) * pb != 0)
        return;
    MakeBlock(env, uint64_t(h) * uint32_t(rowBytes), clear, align);
    desc.Set2D(nullptr, w, h, int32_t(pb), rowBytes, 0, 0);
}

// The delegated constructor stores the raw pointer before the block is moved into ownedBlock; the
// move does not change the block's address, so block stays correct.
CGrid::CGrid(std::unique_ptr<CMemBlock> b, const CMemDescriptor& d) noexcept : CGrid(b.get(), d)
{
    ownedBlock = std::move(b);
}

CGrid::CGrid(CMemBlock* b, const CMemDescriptor& d) noexcept
{
    block = b;
    TakeSizes(d);
    valid = true;
}

CGrid::CGrid(const CMemDescriptor& d) noexcept
{
    TakeSizes(d);
    // Other dimension counts are refused here, but CGridP sets valid again in TakePlanes, which
    // can handle them.
    valid = d.dims == 2;
}

CGrid::~CGrid() = default;

uint8_t* CGrid::BaseAddress() const noexcept { return block ? block->Base() : desc.base; }

CMemDescriptor CGrid::Description() const noexcept
{
    // With a block, the description is rebuilt on each call from the block's present Base, because
    // desc holds no usable address for an allocated grid.
    if (!block)
        return desc;
    CMemDescriptor d;
    d.Set2D(block->Base(), width, height, int32_t(pixelBytes), rowBytes,
            uint32_t(uint64_t(height) * uint32_t(rowBytes)), 0);
    return d;
}

void CGrid::Description(CMemDescriptor& out) const noexcept { out = Description(); }

// Without a block there is nothing to lock, so locking succeeds and Locked reports true.
uint32_t CGrid::Lock() noexcept { return block ? block->Lock() : kStatusOK; }

void CGrid::Unlock() noexcept
{
    if (block)
        block->Unlock();
}

bool CGrid::Locked() const noexcept { return block ? block->Locked() : true; }

uint32_t CGrid::Zero(const CRectT<int>* rect) noexcept
{
    CRectT<int> whole(0, 0, int(width), int(height));
    CRectT<int> r = (rect ? *rect : whole).Clipped(int(width), int(height));
    if (r.Empty())
        return kStatusOK;
    CGrNavigator view(this, &r);
    if (!view.Valid())
        return kStatusMemory;
    // The view already covers just the clipped rectangle, so null here clears that part and not
    // the whole grid.
    view.Zero(nullptr);
    return kStatusOK;
}

uint32_t CGrid::CopyViews(const CGrNavigator& dstView, const CGrNavigator& srcView,
                          const CRectT<int>& srcRect, const CRectT<int>& dstRect) noexcept
{
    if (!dstView.Valid() || !srcView.Valid())
        return kStatusMemory;
    if (dstView.pixelBytes != srcView.pixelBytes)
        return kStatusBadInput;
    CRectT<int> dc = dstRect.Clipped(int(dstView.width), int(dstView.height));
    // The source edges follow the clipped destination but are not clipped themselves; how far they
    // reach outside the source decides between the plain copy and the edge-repeating one.
    CRectT<int> sr = moveEdges(srcRect, dstRect, dc);
    if (dc.Empty())
        return kStatusOK;
    const uint32_t pb = dstView.pixelBytes;
    const bool inside = sr.left >= 0 && sr.top >= 0 && sr.right <= int(srcView.width)
        && sr.bottom <= int(srcView.height);
    // With the source wholly inside and the sizes equal, no pixel has to be repeated and each row
    // is a single memcpy.
    if (inside && sr.Width() == dc.Width() && sr.Height() == dc.Height()) {
        CGrNavigator s(srcView, &sr);
        CGrNavigator d(dstView, &dc);
        if (!s.Valid() || !d.Valid())
            return kStatusMemory;
        for (uint32_t y = 0; y < d.height; ++y)
            std::memcpy(d.Row(int32_t(y)), s.Row(int32_t(y)), size_t(d.width) * pb);
        return kStatusOK;
    }
    // Pixels outside the source grid repeat its nearest edge pixel.
    CRectT<int> sc = sr.Clipped(int(srcView.width), int(srcView.height));
    CGrNavigator s(srcView, &sc);
    CGrNavigator d(dstView, &dc);
    if (!s.Valid() || !d.Valid())
        return kStatusMemory;
    // Each output row has three parts: repeats of the first pixel, the real pixels, repeats of the
    // last. For a source 4 wide and sr running from -2 to 7, leftMissing is 2, middle is 4 and 3
    // pixels remain, so a b c d gives a a a b c d d d d.
    const int topMissing = sc.top - sr.top;
    // Both limits keep the parts within the destination row; when the left repeats fill it, middle
    // is 0.
    const int leftMissing = std::min(sc.left - sr.left, int(d.width));
    const int middle = std::min(int(s.width), int(d.width) - leftMissing);
    for (int y = 0; y < int(d.height); ++y) {
        // Rows above the source read its first row and rows below it read its last.
        int sy = std::clamp(y - topMissing, 0, int(s.height) - 1);
        uint8_t* out = d.Row(y);
        const uint8_t* in = s.Row(sy);
        const uint8_t* last = in + size_t(s.width - 1) * pb;
        if (pb == 1) {
            std::memset(out, in[0], size_t(leftMissing));
            std::memcpy(out + leftMissing, in, size_t(middle));
            std::memset(out + leftMissing + middle, *last, size_t(int(d.width) - leftMissing - middle));
            continue;
        }
        int x = 0;
        for (; x < leftMissing; ++x)
            std::memcpy(out + size_t(x) * pb, in, pb);
        std::memcpy(out + size_t(x) * pb, in, size_t(middle) * pb);
        for (x += middle; x < int(d.width); ++x)
            std::memcpy(out + size_t(x) * pb, last, pb);
    }
    return kStatusOK;
}

uint32_t CGrid::Copy(CGrid& src, const CRectT<int>& srcRect, const CRectT<int>& dstRect) noexcept
{
    // This clip serves only the test for empty. CopyViews gets the unclipped rectangles, since it
    // needs the difference between dstRect and its clip to move the source.
    CRectT<int> dc = dstRect.Clipped(int(width), int(height));
    if (dc.Empty())
        return kStatusOK;
    CGrNavigator dstView(this, nullptr);
    CGrNavigator srcView(&src, nullptr);
    return CopyViews(dstView, srcView, srcRect, dstRect);
}

uint32_t CGrid::Swap(CGrid& other, const CRectT<int>& otherRect, const CRectT<int>& thisRect) noexcept
{
    // Swap repeats no edge pixels, so both rectangles shrink to what exists in both grids: clip
    // this one, carry the change over, clip the other, carry that back. With thisRect 0 to 8 and
    // otherRect -2 to 6, oc is 0 to 6 and tc becomes 2 to 8.
    CRectT<int> tc = thisRect.Clipped(int(width), int(height));
    CRectT<int> om = moveEdges(otherRect, thisRect, tc);
    CRectT<int> oc = om.Clipped(int(other.width), int(other.height));
    tc = moveEdges(tc, om, oc);
    if (tc.Empty())
        return kStatusOK;
    if (pixelBytes != other.pixelBytes)
        return kStatusBadInput;
    CGrNavigator a(this, &tc);
    CGrNavigator b(&other, &oc);
    if (!a.Valid() || !b.Valid())
        return kStatusMemory;
    const uint32_t rows = std::min(a.height, b.height);
    const size_t bytes = size_t(std::min(a.width, b.width)) * pixelBytes;
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* p = a.Row(int32_t(y));
        uint8_t* q = b.Row(int32_t(y));
        // Rows that start at the same address would be swapped with themselves, and swap_ranges
        // requires ranges that do not overlap.
        if (p == q)
            continue;
        std::swap_ranges(p, p + bytes, q);
    }
    return kStatusOK;
}

// ---- CGridP

CGridP::CGridP(CMemEnv* env, uint32_t w, uint32_t h, uint32_t n, uint32_t pb, bool clear,
               uint32_t align) noexcept
{
    width = w;
    height = h;
    pixelBytes = pb;
    planes = n;
    if (align & (align - 1))
        return;
    rowBytes = RowBytesFor(w, pb, align);
    if (rowBytes == 0 && uint64_t(w) * pb != 0)
        return;
    uint64_t plane = uint64_t(h) * uint32_t(rowBytes);
    // planeBytes is a signed 32-bit step, so a single plane must fit it; the total for all planes
    // is limited separately in MakeBlock.
    if (plane > uint64_t(INT32_MAX))
        return;
    planeBytes = int32_t(plane);
    MakeBlock(env, plane * n, clear, align);
    desc.Set3D(nullptr, w, h, n, int32_t(pb), rowBytes, planeBytes, 0, 0);
}

CGridP::CGridP(std::unique_ptr<CMemBlock> b, const CMemDescriptor& d) noexcept : CGrid(std::move(b), d)
{
    TakePlanes(d);
}

CGridP::CGridP(CMemBlock* b, const CMemDescriptor& d) noexcept : CGrid(b, d)
{
    TakePlanes(d);
}

CGridP::CGridP(const CMemDescriptor& d) noexcept : CGrid(d)
{
    TakePlanes(d);
}

void CGridP::TakePlanes(const CMemDescriptor& d) noexcept
{
    // A descriptor of fewer than three dimensions is taken as one plane with plane step 0.
    planes = d.dims >= 3 ? d.counts[2] : 1;
    planeBytes = d.dims >= 3 ? d.steps[2] : 0;
    valid = true;
}

CGridP::~CGridP() = default;

uint32_t CGridP::Zero(const CRectT<int>* rect) noexcept
{
    CRectT<int> whole(0, 0, int(width), int(height));
    CRectT<int> r = (rect ? *rect : whole).Clipped(int(width), int(height));
    if (r.Empty())
        return kStatusOK;
    for (uint32_t p = 0; p < planes; ++p) {
        CGrNavigator view(this, p, &r);
        if (!view.Valid())
            return kStatusMemory;
        // If a later plane's view fails, the planes before it stay cleared.
        view.Zero(nullptr);
    }
    return kStatusOK;
}

// This hides CGrid::Copy and does not override it: a call through a CGrid reference makes one
// CopyViews call and does not walk the planes.
uint32_t CGridP::Copy(CGridP& src, const CRectT<int>& srcRect, const CRectT<int>& dstRect) noexcept
{
    CGrNavigator dstAll(this, nullptr);
    CGrNavigator srcAll(&src, nullptr);
    if (!dstAll.Valid() || !srcAll.Valid())
        return kStatusMemory;
    // Surplus source planes are ignored; too few are refused before any pixel is written.
    if (src.planes < planes)
        return kStatusBadInput;
    for (uint32_t p = 0; p < planes; ++p) {
        CGrNavigator d(dstAll, p, nullptr);
        CGrNavigator s(srcAll, p, nullptr);
        uint32_t status = CopyViews(d, s, srcRect, dstRect);
        err_.store(status, std::memory_order_relaxed);
        // The first failing plane ends the copy, and planes already copied keep their new pixels.
        if (status != 0)
            return status;
    }
    return kStatusOK;
}
