// The retouch bridges into the repair library.

#include "ostrite/filters/retouch/DGRetouchUtilities.hpp"

#include "fnd/Log.hpp"
#include "ostrite/repair/CAutoFix.hpp"
#include "ostrite/repair/CInwardBlur.hpp"
#include "ostrite/repair/CMemEnv.hpp"
#include "ostrite/repair/RepairPixels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Turns y-up rectangles and raw buffers into library grids whose rows count downward, then runs
// one library operation on them. The three bridge calls test their buffers first, because
// colourGrid and maskGrid narrow sizes and row bytes to 32 bits unchecked. DGRetouchRepairMargins
// tests containment for both repairs and also supplies the margins of repairWithBrindle, while
// DGRetouchOffsetForGridPosition brings a found grid position back to image coordinates. The
// caller gets no status: a refused call stays silent and a failed repair reaches only the log.
constexpr uint64_t kColourPixelBytes = 16;
constexpr int64_t kMaxMargin = 65535;
constexpr uint64_t kGridLimit = uint64_t(std::numeric_limits<int32_t>::max());

// A buffer the grids can view: a pointer, a non-empty size within the grids'
// range, and rows long enough for the width.
bool viewableBuffer(const void* ptr, DGRect_st rect, int64_t rowBytes, uint64_t pixelBytes)
{
    // The division rounds down, so a partial pixel at the end of a row does not count: 100 row
    // bytes hold 100 / 16 = 6 colour pixels, and a width of 7 is refused. Negative row bytes are
    // refused too.
    return ptr && !DGRectIsEmpty(rect) && rect.size.width <= kGridLimit
        && rect.size.height <= kGridLimit && rowBytes > 0 && uint64_t(rowBytes) <= kGridLimit
        && uint64_t(rowBytes) / pixelBytes >= rect.size.width;
}

CNavARGBF colourGrid(const DGRGBAf_t* ptr, int64_t rowBytes, DGRect_st rect)
{
    return CNavARGBF(const_cast<DGRGBAf_t*>(ptr), int32_t(rowBytes), uint32_t(kColourPixelBytes),
        uint32_t(rect.size.width), uint32_t(rect.size.height));
}

CGrNavigator maskGrid(const uint8_t* ptr, int64_t rowBytes, DGRect_st dest)
{
    return CGrNavigator(const_cast<uint8_t*>(ptr), int32_t(rowBytes), 1, uint32_t(dest.size.width),
        uint32_t(dest.size.height));
}

void logStatus(const char* operation, int status)
{
    if (status != 0)
        fnd::log("DGRetouchUtilities: %s failed with status %d", operation, status);
}

} // namespace

uint64_t DGRetouchUtilities::brindleBorderForDiameter(uint64_t diameter) noexcept
{
    // A diameter of 100 gives 6 and is raised to 8, 800 gives 50, and 4000 gives 250 and is
    // lowered to 127.
    return std::clamp<uint64_t>(diameter / 16, 8, 127);
}

DGRect_st DGRetouchUtilities::calcBrindleSourceBoundsForImageExtent(
    DGRect_st imageExtent, DGRect_st maskExtent) noexcept
{
    const uint64_t w = maskExtent.size.width, h = maskExtent.size.height;
    // A 20 × 10 mask at (100, 100) gives a box from (50, 75) to (150, 125) before it is cut to the
    // image.
    const DGRect_st box = DGMakeRect(maskExtent.origin.x - int64_t(5 * w / 2),
        maskExtent.origin.y - int64_t(5 * h / 2), 5 * w, 5 * h);
    return DGIntersectionRect(box, imageExtent);
}

std::optional<std::array<uint32_t, 4>> DGRetouchRepairMargins(DGRect_st S, DGRect_st D) noexcept
{
    if (DGRectIsEmpty(S) || DGRectIsEmpty(D))
        return std::nullopt;
    // The order must stay left, top, right, bottom, as repairWithBrindle reads it by index. With y
    // up, the top margin comes from the maximum y: S at (0, 0) sized 100 × 80 and D at (10, 20)
    // sized 30 × 40 give 10, 20, 60, 20.
    const int64_t margins[4] = { D.origin.x - S.origin.x, DGRectMaxY(S) - DGRectMaxY(D),
        DGRectMaxX(S) - DGRectMaxX(D), D.origin.y - S.origin.y };
    std::array<uint32_t, 4> out {};
    for (int i = 0; i < 4; ++i) {
        // A negative margin means that D sticks out of S on that side; it has to be caught before
        // the unsigned cast, which would wrap it to a huge value.
        if (margins[i] < 0 || margins[i] > kMaxMargin)
            return std::nullopt;
        out[size_t(i)] = uint32_t(margins[i]);
    }
    return out;
}

DGPoint_st DGRetouchOffsetForGridPosition(DGRect_st S, DGRect_st D, int64_t fx, int64_t fy) noexcept
{
    const int64_t centreX = int64_t(std::trunc(float(D.origin.x) + float(D.size.width) * 0.5f));
    const int64_t centreY = int64_t(std::trunc(float(D.origin.y) + float(D.size.height) * 0.5f));
    // Row 0 is the top row, whose y is the maximum y less 1. With S at (0, 0) sized 100 × 80 and D
    // at (10, 20) sized 30 × 40, the centre is (25, 40), and position (50, 10) gives (50 − 25, 69
    // − 40) = (25, 29).
    return { S.origin.x + fx - centreX, (DGRectMaxY(S) - 1 - fy) - centreY };
}

// The mask rectangle is unnamed and unread: maskPtr is taken to cover D, row for row.
void DGRetouchUtilities::repairWithBrindle(DGRect_st S, const DGRGBAf_t* srcPtr,
    int64_t srcRowBytes, DGRect_st T, const DGRGBAf_t* texturePtr, int64_t textureRowBytes,
    DGRect_st, const uint8_t* maskPtr, int64_t maskRowBytes, DGRect_st D, DGRGBAf_t* destPtr,
    int64_t destRowBytes, bool repairEdges, float, float, float)
{
    const auto margins = DGRetouchRepairMargins(S, D);
    if (!margins || !viewableBuffer(srcPtr, S, srcRowBytes, kColourPixelBytes)
        || !viewableBuffer(texturePtr, T, textureRowBytes, kColourPixelBytes)
        || !viewableBuffer(maskPtr, D, maskRowBytes, 1)
        || !viewableBuffer(destPtr, D, destRowBytes, kColourPixelBytes))
        return;
    const CNavARGBF source = colourGrid(srcPtr, srcRowBytes, S);
    const CNavARGBF texture = colourGrid(texturePtr, textureRowBytes, T);
    const CNavARGBF dest = colourGrid(destPtr, destRowBytes, D);
    const CGrNavigator mask = maskGrid(maskPtr, maskRowBytes, D);
    CMemEnv env;
    CInwardBlur::CParms parms;
    // The record keeps a plain pointer, so env must live until the library call has returned.
    parms.memEnv = &env;
    parms.left = (*margins)[0];
    parms.top = (*margins)[1];
    parms.right = (*margins)[2];
    parms.bottom = (*margins)[3];
    parms.maxScale = 0;
    parms.threshold = 0.02f;
    parms.channel = 1;
    parms.softness = 0.5f;
    parms.useDifference = false;
    parms.blendThroughMask = true;
    parms.repairEdges = repairEdges;
    logStatus("repair", CAutoFix::Repair(parms, texture, source, dest, mask));
}

DGPoint_st DGRetouchUtilities::autoFindSourceOffsetWithBrindle(
    DGRect_st S, const DGRGBAf_t* srcPtr, int64_t srcRowBytes, DGRect_st D)
{
    if (!viewableBuffer(srcPtr, S, srcRowBytes, kColourPixelBytes) || DGRectIsEmpty(D)
        || D.size.width > kGridLimit || D.size.height > kGridLimit)
        return DGZeroPoint;
    const CNavARGBF source = colourGrid(srcPtr, srcRowBytes, S);
    CMemEnv env;
    // Only D's size enters the search; its position matters afterwards, when the grid position
    // becomes an offset.
    const CPointT found
        = CAutoFix::FindSmooth(&env, source, int(D.size.width), int(D.size.height), 1);
    return DGRetouchOffsetForGridPosition(S, D, found.x, found.y);
}

void DGRetouchUtilities::autoFixWithBrindle(DGRect_st S, const DGRGBAf_t* srcPtr,
    int64_t srcRowBytes, DGRect_st M, const uint8_t* maskPtr, int64_t maskRowBytes, DGRect_st D,
    DGRGBAf_t* destPtr, int64_t destRowBytes, bool repairEdges, float, float, float,
    DGPoint_st* returnedOffset)
{
    if (!viewableBuffer(srcPtr, S, srcRowBytes, kColourPixelBytes)
        || !viewableBuffer(maskPtr, D, maskRowBytes, 1)
        || !viewableBuffer(destPtr, D, destRowBytes, kColourPixelBytes)
        || !DGRetouchRepairMargins(S, M))
        return;
    const CNavARGBF source = colourGrid(srcPtr, srcRowBytes, S);
    const CNavARGBF dest = colourGrid(destPtr, destRowBytes, D);
    const CGrNavigator mask = maskGrid(maskPtr, maskRowBytes, D);
    CMemEnv env;
    CAutoFix::CParms parms;
    parms.memEnv = &env;
    const int left = int(M.origin.x - S.origin.x);
    const int top = int(DGRectMaxY(S) - DGRectMaxY(M));
    parms.rect = CRectT<int>(left, top, left + int(D.size.width), top + int(D.size.height));
    parms.offsetX = 0;
    parms.offsetY = 0;
    parms.softness = 0.5f;
    parms.diameter = uint32_t(std::min(D.size.width, D.size.height));
    parms.channel = 1;
    parms.threshold = 0.02f;
    parms.repairEdges = repairEdges;
    parms.blurOnly = false;
    logStatus("automatic repair", CAutoFix::AutoFix(parms, source, &dest, &mask));
    // Written whatever the status was, but not after the early return above, so a caller that
    // needs a value in that case must set one beforehand.
    if (returnedOffset)
        *returnedOffset = { parms.offsetX, parms.offsetY };
}
