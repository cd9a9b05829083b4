// The description geometry: the straighten rectangle, the flip and rotation
// transform, the whole computation, and the description's geometry methods.
// Built with -ffp-contract=off: the worked values depend on each product
// being rounded on its own.

#include "ostrite/pipeline/description/DGDescriptionGeometry.hpp"

#include "ci/Image.hpp"
#include "fnd/AffineTransform.hpp"
#include "ostrite/pipeline/description/DGDescription.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

#include <cmath>

namespace {

using fnd::AffineRecord;

// Answers null both for a null operation and for one that isn't a DGGeometryOperation, so callers
// test one result instead of two. It doesn't look at whether the operation is enabled;
// dgGeometryEnabledFields adds that test.
const DGGeometryOperation* dgGeometryFieldsOf(const DGOperation* operation)
{
    return dynamic_cast<const DGGeometryOperation*>(operation);
}

// The fields of a slot when it is filled and enabled; null otherwise.
const DGGeometryOperation* dgGeometryEnabledFields(const DGOperation* operation)
{
    return operation && operation->isEnabled() ? dgGeometryFieldsOf(operation) : nullptr;
}

// Points go through `first` and then `second`, so chains in this file read in the order they act.
// Swapping the arguments moves the centre of a rotation or the axis of a mirror.
AffineRecord dgGeometryThen(const AffineRecord& first, const AffineRecord& second)
{
    return fnd::affineConcatenate(first, second);
}

// Nearest integer, halves away from zero.
int64_t dgGeometryRound(float value) { return static_cast<int64_t>(std::round(value)); }

// Rounded the same way; a result that is not positive becomes 0.
uint64_t dgGeometryRoundSize(float value)
{
    const float rounded = std::round(value);
    // Converting a negative or NaN float to an unsigned integer is undefined in C++, and the
    // comparison is false for both, so they end as 0 before the cast.
    return rounded > 0 ? static_cast<uint64_t>(rounded) : 0;
}

// Origin and size are rounded separately, so the far edge may differ by a pixel from a far edge
// rounded by itself. With scale 0.75, origin 1 and width 2 become 1 and 2, ending at 3, although
// the old edge 3 scales to 2.25.
DGRect_st dgGeometryScaled(const DGRect_st& r, float sx, float sy)
{
    return DGMakeRect(dgGeometryRound(static_cast<float>(r.origin.x) * sx),
        dgGeometryRound(static_cast<float>(r.origin.y) * sy),
        dgGeometryRoundSize(static_cast<float>(r.size.width) * sx),
        dgGeometryRoundSize(static_cast<float>(r.size.height) * sy));
}

// The size of a w × h frame mapped by the transform, each side rounded up.
DGSize_st dgGeometryMappedSize(const AffineRecord& t, double w, double h)
{
    // The frame is mapped as a rectangle, so a quarter turn swaps the sides: 500 × 250 turned by
    // 90 gives 250 × 500. The transforms passed here have linear entries of 0, 1 or -1, so
    // rounding up adds nothing to whole sizes.
    const fnd::Rect mapped = fnd::affineTransformRect(t, fnd::makeRect(0, 0, w, h));
    return DGMakeSize(static_cast<uint64_t>(std::ceil(std::fabs(mapped.size.width))),
        static_cast<uint64_t>(std::ceil(std::fabs(mapped.size.height))));
}

fnd::Rect dgGeometryRect(const DGRect_st& r)
{
    return fnd::makeRect(static_cast<double>(r.origin.x), static_cast<double>(r.origin.y),
        static_cast<double>(r.size.width), static_cast<double>(r.size.height));
}

// The linear part of a transform applied to a vector.
fnd::Point dgGeometryLinear(const AffineRecord& t, double x, double y)
{
    // The translation is left out on purpose: callers pass sizes, which must turn with the frame
    // but not shift. A component may come out negative after a turn or a mirror.
    return fnd::makePoint(t.m11 * x + t.m21 * y, t.m12 * x + t.m22 * y);
}

// Undoes dgGeometryLinear. The translation is cleared before inverting so that it can't enter the
// result, and a matrix without an inverse yields the identity.
AffineRecord dgGeometryLinearInverse(const AffineRecord& t)
{
    AffineRecord linear = t;
    linear.tX = 0;
    linear.tY = 0;
    return fnd::affineInverted(linear).value_or(AffineRecord {});
}

// Turns and mirrors leave signs on a size vector, so the magnitude is taken before rounding up:
// (-300, 200.2) becomes 300 × 201.
DGSize_st dgGeometryPositiveCeilSize(fnd::Point p)
{
    return DGMakeSize(static_cast<uint64_t>(std::ceil(std::fabs(p.x))),
        static_cast<uint64_t>(std::ceil(std::fabs(p.y))));
}

} // namespace

// Fits a centred rectangle with the master's proportions that stays inside the master when turned
// by the straighten angle. The angle goes out in radians with its sign. 4000 × 3000 at 5 degrees
// gives k = 0.89896, a fitted size of 3595 × 2696 and an origin of (202, 152).
DGRect_st DGDescription_StraightenCrop(uint64_t masterWidth, uint64_t masterHeight,
    const DGOperation* straighten, float* angleOut) noexcept
{
    // Enablement isn't tested here, so a disabled straighten would still count; both callers in
    // this file check it first. A null operation reads as 0 degrees.
    const DGGeometryOperation* fields = dgGeometryFieldsOf(straighten);
    const float degrees = fields ? fields->rotation() : 0.0f;
    const float angle = degrees * 3.1415927f / 180.0f;
    // Angles under 0.0001 radians, about 0.006 degrees, count as no straighten and keep the whole
    // master. Written as a negated comparison, the test also sends a NaN angle this way.
    if (!(std::fabs(angle) >= 0.0001f)) {
        if (angleOut)
            *angleOut = 0;
        return DGMakeRect(0, 0, masterWidth, masterHeight);
    }
    const float w = static_cast<float>(masterWidth);
    const float h = static_cast<float>(masterHeight);
    const float c = std::cos(std::fabs(angle));
    const float s = std::fabs(std::sin(std::fabs(angle)));
    // The w × h frame turned by the angle has a bounding box of (c·w + s·h) × (s·w + c·h). Each
    // quotient is the scale at which one side of that box fits the master, and the smaller one
    // satisfies both. The sine and cosine use the magnitude, so +5 and -5 degrees give the same
    // rectangle.
    const float k = std::fmin(h / (h * c + s * w), w / (s * h + c * w));
    // The casts cut off the fraction instead of rounding, so the fitted size isn't enlarged past
    // the scale just found.
    const auto fittedWidth = static_cast<uint64_t>(w * k);
    const auto fittedHeight = static_cast<uint64_t>(h * k);
    if (angleOut)
        *angleOut = angle;
    // Integer halving puts an odd spare pixel on the far side: 4000 - 3595 leaves 405, split into
    // 202 before and 203 after.
    return DGMakeRect(static_cast<int64_t>((masterWidth - fittedWidth) / 2),
        static_cast<int64_t>((masterHeight - fittedHeight) / 2), fittedWidth, fittedHeight);
}

// Mirrors first, then makes the quarter turn. Each matrix carries the translation that brings the
// result back to the origin, which holds only for a frame that starts at (0, 0) with exactly this
// width and height, both measured before the turn. For 300 × 200 at 90, (x, y) goes to (y, 300 -
// x), filling 200 × 300.
fnd::AffineRecord DGDescription_CGAffineTransform(
    double width, double height, uint64_t rotation, const DGOperation* flip) noexcept
{
    // Division drops the remainder, so 100 degrees acts as 90.
    const uint64_t quarters = rotation / 90;
    const bool odd = quarters % 2 == 1;
    const AffineRecord mirrorX { -1, 0, 0, 1, width, 0 };
    const AffineRecord mirrorY { 1, 0, 0, -1, 0, height };
    const AffineRecord both { -1, 0, 0, -1, width, height };
    AffineRecord t {};
    if (const DGGeometryOperation* fields = dgGeometryEnabledFields(flip)) {
        switch (fields->inputFlipType()) {
        case 0:
            // The flip is meant in the turned frame but applied before the turn, so a quarter or
            // three-quarter turn needs the other axis. At 90, mirrorY followed by the turn sends
            // (x, y) to (height - y, width - x), which is the plain turn mirrored left to right.
            t = odd ? mirrorY : mirrorX;
            break;
        case 1:
            t = odd ? mirrorX : mirrorY;
            break;
        case 2:
            t = both;
            break;
        default:
            break;
        }
    }
    switch (quarters) {
    case 1:
        t = dgGeometryThen(t, AffineRecord { 0, -1, 1, 0, 0, width });
        break;
    case 2:
        t = dgGeometryThen(t, AffineRecord { -1, 0, 0, -1, width, height });
        break;
    case 3:
        t = dgGeometryThen(t, AffineRecord { 0, 1, -1, 0, height, 0 });
        break;
    default:
        break;
    }
    return t;
}

// Works in master pixels up to the crop, scales the rectangles to the proxy, and then builds turn,
// post crop and post rotation from the scaled sizes. Each stage takes its frame from the one
// before, so the order matters. A null or disabled slot leaves its stage neutral: a whole frame or
// an identity transform.
DGDescriptionGeometry DGDescription_CalculateGeometry(uint64_t masterWidth, uint64_t masterHeight,
    uint64_t proxyWidth, uint64_t proxyHeight, uint64_t rotation,
    const DGDescriptionGeometrySlots& slots) noexcept
{
    DGDescriptionGeometry g {};
    DGRect_st r = DGMakeRect(0, 0, masterWidth, masterHeight);
    float angle = 0;
    if (dgGeometryEnabledFields(slots.straighten))
        r = DGDescription_StraightenCrop(masterWidth, masterHeight, slots.straighten, &angle);
    // The straighten rectangle is kept apart from `r`, which the crop may replace: the crop is
    // measured from it and straightenRect reports it.
    const DGRect_st s = r;

    if (const DGGeometryOperation* crop = dgGeometryEnabledFields(slots.crop)) {
        const DGRect_st c = crop->cropRect();
        // A crop one pixel wide or high, or an empty one, is ignored and the whole straightened
        // area stays.
        if (c.size.width > 1 && c.size.height > 1) {
            // The crop's origin counts from the straighten rectangle's corner, not from the
            // master's. With that rectangle at (202, 152), a crop at (100, 50) of 2000 × 1000
            // becomes (302, 202) in master pixels and is then clamped to the rectangle.
            const DGRect_st k
                = DGRectClampRect(DGMakeRect(c.origin.x + s.origin.x, c.origin.y + s.origin.y,
                                      c.size.width, c.size.height),
                    s);
            // A crop lying wholly outside the straightened area is dropped, so it can't produce an
            // empty image.
            if (k.size.width != 0 && k.size.height != 0)
                r = k;
        }
    }

    if (angle > 0.0001f || angle < -0.0001f) {
        // Both transforms turn about the proxy's centre, halved in integers (1001 gives 500). The
        // inverse is built from the negated angle about the same point, without inverting a
        // matrix.
        const auto cx = static_cast<double>(proxyWidth / 2);
        const auto cy = static_cast<double>(proxyHeight / 2);
        const AffineRecord toCentre = fnd::affineMakeTranslation(-cx, -cy);
        const AffineRecord back = fnd::affineMakeTranslation(cx, cy);
        g.straightenTransform
            = dgGeometryThen(dgGeometryThen(toCentre, fnd::affineMakeRotation(angle)), back);
        g.inverseStraightenTransform
            = dgGeometryThen(dgGeometryThen(toCentre, fnd::affineMakeRotation(-angle)), back);
    }

    if (masterWidth != 0 && masterHeight != 0) {
        // Each axis has its own factor because a proxy rounded to whole pixels may not keep the
        // master's exact proportions. From 4000 × 3000 to 1000 × 750 both are 0.25, and the crop
        // (302, 202, 2000, 1000) becomes (76, 51, 500, 250), its halves rounded up. An empty
        // master skips this and leaves both rectangles empty.
        const float sx = static_cast<float>(proxyWidth) / static_cast<float>(masterWidth);
        const float sy = static_cast<float>(proxyHeight) / static_cast<float>(masterHeight);
        g.cropRect = dgGeometryScaled(r, sx, sy);
        g.straightenRect = dgGeometryScaled(s, sx, sy);
    }

    // Built from the scaled crop's size, so it fits an image whose crop corner has already been
    // moved to the origin.
    g.rotateTransform = DGDescription_CGAffineTransform(static_cast<double>(g.cropRect.size.width),
        static_cast<double>(g.cropRect.size.height), rotation, slots.flip);
    const DGSize_st rotated = dgGeometryMappedSize(g.rotateTransform,
        static_cast<double>(g.cropRect.size.width), static_cast<double>(g.cropRect.size.height));
    g.postCropRect = DGMakeRect(0, 0, rotated.width, rotated.height);

    if (const DGGeometryOperation* postCrop = dgGeometryEnabledFields(slots.postCrop)) {
        const DGRect_st c2 = postCrop->cropRect();
        // The area is tested here, not each side as for the first crop: 1 × 2 is accepted.
        if (c2.size.width * c2.size.height >= 2) {
            // The post crop is given in turned pixels at master scale, so the turn is repeated
            // with the unscaled crop size to get that frame. For 2000 × 1000 at 90 the full frame
            // is 1000 × 2000, and a 250 × 500 proxy frame gives 0.25 on both axes. A post crop
            // (100, 200, 400, 800) then becomes (25, 50, 100, 200).
            const AffineRecord t2
                = DGDescription_CGAffineTransform(static_cast<double>(r.size.width),
                    static_cast<double>(r.size.height), rotation, slots.flip);
            const DGSize_st full = dgGeometryMappedSize(
                t2, static_cast<double>(r.size.width), static_cast<double>(r.size.height));
            const DGRect_st k2 = DGRectClampRect(c2, DGMakeRect(0, 0, full.width, full.height));
            if (k2.size.width * k2.size.height >= 2 && full.width != 0 && full.height != 0) {
                const float fx = static_cast<float>(rotated.width) / static_cast<float>(full.width);
                const float fy
                    = static_cast<float>(rotated.height) / static_cast<float>(full.height);
                g.postCropRect = dgGeometryScaled(k2, fx, fy);
            }
        }
    }

    // Without a post rotation finalRect keeps the post crop's origin; with one, its origin is (0,
    // 0).
    g.finalRect = g.postCropRect;
    if (const DGGeometryOperation* postRotate = dgGeometryEnabledFields(slots.postRotate)) {
        const uint64_t degrees = postRotate->inputRotation();
        if (degrees % 360 != 0) {
            const auto w = static_cast<double>(g.postCropRect.size.width);
            const auto h = static_cast<double>(g.postCropRect.size.height);
            // No flip is passed because the flip is already in rotateTransform; a second one would
            // cancel it.
            g.postRotateTransform = DGDescription_CGAffineTransform(w, h, degrees, nullptr);
            const DGSize_st size = dgGeometryMappedSize(g.postRotateTransform, w, h);
            g.finalRect = DGMakeRect(0, 0, size.width, size.height);
        }
    }
    return g;
}

// Answers a rotation with a flip type, where -1 matches no case of the flip switch and so means no
// mirror. The mirror is meant after the turn, as DGDescription_CGAffineTransform applies it.
// Orientation 5 gives 90 with flip 0, which sends (x, y) to (height - y, width - x). Values
// outside 2 to 8 give the default record.
DGEXIFOrientationGeometry DGGeometryForEXIFOrientation(int orientation) noexcept
{
    // 2 mirrored, 3 upside down, 4 mirrored upside down, 5 transposed,
    // 6 turned a quarter anticlockwise, 7 transversed, 8 turned clockwise.
    switch (orientation) {
    case 2: return { 0, 0 };
    case 3: return { 180, -1 };
    case 4: return { 0, 1 };
    case 5: return { 90, 0 };
    case 6: return { 90, -1 };
    case 7: return { 270, 0 };
    case 8: return { 270, -1 };
    default: return {};
    }
}

// ---- The description's geometry methods ------------------------------------

DGDescriptionGeometrySlots DGDescription::geometrySlots() const
{
    // A copy of the stack taken under the lock: another thread may edit the
    // description meanwhile, and the slots keep their operations alive.
    DGDescriptionGeometrySlots slots;
    slots.held = operations();
    // Later operations overwrite earlier ones, so the last of each type wins. Disabled ones are
    // stored as well and rejected when the geometry is computed, so a disabled crop above an
    // enabled one leaves the image uncropped.
    for (const fnd::Ref<DGOperation>& operation : slots.held) {
        switch (operation->geometryOperationType()) {
        case kDGGeometryOperationCrop:
            slots.crop = operation.get();
            break;
        case kDGGeometryOperationStraighten:
            slots.straighten = operation.get();
            break;
        case kDGGeometryOperationFlip:
            slots.flip = operation.get();
            break;
        case kDGGeometryOperationPostCrop:
            slots.postCrop = operation.get();
            break;
        case kDGGeometryOperationPostRotate:
            slots.postRotate = operation.get();
            break;
        default:
            break;
        }
    }
    return slots;
}

namespace {

// Only the first operation of a geometry type, in a slot of its own.
const DGOperation* dgGeometryFirstOfType(
    const std::vector<fnd::Ref<DGOperation>>& stack, int32_t type)
{
    // The opposite choice from geometrySlots, which takes the last: with two flips in the stack,
    // the two may describe different mirrors. The pointer is borrowed and lives as long as the
    // stack passed in.
    for (const fnd::Ref<DGOperation>& operation : stack) {
        if (operation->geometryOperationType() == type)
            return operation.get();
    }
    return nullptr;
}

// Leaves out the crop, the post crop and the post rotation too. The references in `held` are
// copied along because the raw slot pointers rely on them once the argument is gone.
DGDescriptionGeometrySlots dgGeometryWithoutCropSlots(const DGDescriptionGeometrySlots& all)
{
    DGDescriptionGeometrySlots slots;
    slots.straighten = all.straighten;
    slots.flip = all.flip;
    slots.held = all.held;
    return slots;
}

bool dgGeometryIsEmpty(DGSize_st size) { return size.width == 0 || size.height == 0; }

} // namespace

DGSize_st DGDescription::processedSize(
    DGSize_st masterSize, const DGDescriptionGeometrySlots& slots, uint64_t rotation) const
{
    if (dgGeometryIsEmpty(masterSize))
        return masterSize;
    // Passing the master size as the proxy size makes the scale 1, so the answer is in master
    // pixels. A 2000 × 1000 crop of a 4000 × 3000 master at rotation 90 gives 1000 × 2000.
    const DGDescriptionGeometry g = DGDescription_CalculateGeometry(
        masterSize.width, masterSize.height, masterSize.width, masterSize.height, rotation, slots);
    return g.finalRect.size;
}

DGSize_st DGDescription::processedSizeFromMasterSize(DGSize_st masterSize) const
{
    return processedSize(masterSize, geometrySlots(), rotation());
}

DGSize_st DGDescription::uncroppedProcessedSizeFromMasterSize(DGSize_st masterSize) const
{
    return processedSize(masterSize, dgGeometryWithoutCropSlots(geometrySlots()), rotation());
}

DGSize_st DGDescription::unrotatedProcessedSizeFromMasterSize(DGSize_st masterSize) const
{
    // Leaves out just the description's own quarter turn; a post rotation operation still counts
    // and may swap the sides.
    return processedSize(masterSize, geometrySlots(), 0);
}

fnd::AffineRecord DGDescription::CGAffineTransformForMasterSize(
    DGSize_st masterSize, DGSize_st proxySize) const
{
    if (dgGeometryIsEmpty(masterSize))
        return AffineRecord {};
    const DGDescriptionGeometrySlots slots = geometrySlots();
    const DGDescriptionGeometry g = DGDescription_CalculateGeometry(
        masterSize.width, masterSize.height, proxySize.width, proxySize.height, rotation(), slots);
    // The crop corner must reach the origin before the turn, since rotateTransform was built for a
    // frame starting there. Every later step likewise expects the output of the one before.
    AffineRecord t = dgGeometryThen(g.straightenTransform,
        fnd::affineMakeTranslation(
            -static_cast<double>(g.cropRect.origin.x), -static_cast<double>(g.cropRect.origin.y)));
    t = dgGeometryThen(t, g.rotateTransform);
    // Presence is enough here and for the post rotation below: when disabled, they leave
    // postCropRect at the origin and the transform at identity, so the step changes nothing.
    if (slots.postCrop)
        t = dgGeometryThen(t,
            fnd::affineMakeTranslation(-static_cast<double>(g.postCropRect.origin.x),
                -static_cast<double>(g.postCropRect.origin.y)));
    if (slots.postRotate)
        t = dgGeometryThen(t, g.postRotateTransform);
    return t;
}

fnd::AffineRecord DGDescription::CGAffineTransformForMasterSize(DGSize_st masterSize) const
{
    return CGAffineTransformForMasterSize(masterSize, masterSize);
}

fnd::AffineRecord DGDescription::CGAffineTransformForMasterSizeWithoutCrop(
    DGSize_st masterSize, DGSize_st proxySize) const
{
    if (dgGeometryIsEmpty(masterSize))
        return AffineRecord {};
    const DGDescriptionGeometry g
        = DGDescription_CalculateGeometry(masterSize.width, masterSize.height, proxySize.width,
            proxySize.height, rotation(), dgGeometryWithoutCropSlots(geometrySlots()));
    // With no crop slot, cropRect is the scaled straighten rectangle, so this shift is still
    // needed to bring the straightened area to the origin.
    const AffineRecord t = dgGeometryThen(g.straightenTransform,
        fnd::affineMakeTranslation(
            -static_cast<double>(g.cropRect.origin.x), -static_cast<double>(g.cropRect.origin.y)));
    return dgGeometryThen(t, g.rotateTransform);
}

fnd::AffineRecord DGDescription::CGAffineTransformForMasterSizeWithoutCrop(
    DGSize_st masterSize) const
{
    return CGAffineTransformForMasterSizeWithoutCrop(masterSize, masterSize);
}

fnd::AffineRecord DGDescription::CGAffineTransformForMasterSizeWithoutStraighten(
    DGSize_st masterSize, DGSize_st proxySize) const
{
    if (dgGeometryIsEmpty(masterSize))
        return AffineRecord {};
    DGDescriptionGeometrySlots slots;
    slots.held = operations();
    slots.flip = dgGeometryFirstOfType(slots.held, kDGGeometryOperationFlip);
    // With neither straighten nor crop the crop rectangle starts at the origin, so there is no
    // shift to add and the turn with its flip is the whole transform.
    return DGDescription_CalculateGeometry(
        masterSize.width, masterSize.height, proxySize.width, proxySize.height, rotation(), slots)
        .rotateTransform;
}

fnd::AffineRecord DGDescription::CGAffineTransformForMasterSizeWithoutStraighten(
    DGSize_st masterSize) const
{
    return CGAffineTransformForMasterSizeWithoutStraighten(masterSize, masterSize);
}

fnd::AffineRecord DGDescription::CGAffineTransformForMasterSizeWithStraightenWithoutRotateAndFlip(
    DGSize_st masterSize, DGSize_st proxySize) const
{
    if (dgGeometryIsEmpty(masterSize))
        return AffineRecord {};
    DGDescriptionGeometrySlots slots;
    slots.held = operations();
    slots.straighten = dgGeometryFirstOfType(slots.held, kDGGeometryOperationStraighten);
    // Rotation 0 and an empty flip slot make rotateTransform the identity, leaving the straighten
    // and the shift of its rectangle.
    const DGDescriptionGeometry g = DGDescription_CalculateGeometry(
        masterSize.width, masterSize.height, proxySize.width, proxySize.height, 0, slots);
    return dgGeometryThen(g.straightenTransform,
        fnd::affineMakeTranslation(
            -static_cast<double>(g.cropRect.origin.x), -static_cast<double>(g.cropRect.origin.y)));
}

fnd::AffineRecord DGDescription::CGAffineTransformForMasterSizeWithStraightenWithoutRotateAndFlip(
    DGSize_st masterSize) const
{
    return CGAffineTransformForMasterSizeWithStraightenWithoutRotateAndFlip(masterSize, masterSize);
}

DGRect_st DGDescription::sourceRectForDestinationRect(DGRect_st rect, DGSize_st masterSize) const
{
    const std::optional<AffineRecord> inverse
        = fnd::affineInverted(CGAffineTransformForMasterSize(masterSize));
    // The geometry is undone first. With a crop at (100, 50) alone, the output rectangle (0, 0,
    // 10, 10) becomes (100, 50, 10, 10) before the operations are asked. Without an inverse the
    // rectangle goes on unchanged.
    DGRect_st source = inverse ? DGRectTransform(rect, *inverse) : rect;
    // Disabled operations are asked too, from the top of the stack down.
    const std::vector<fnd::Ref<DGOperation>> stack = operations();  // a copy taken under the lock
    // Each operation receives what the one above it needs, so the requests add up down to the
    // master.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        source = (*it)->sourceRectForDestinationRect(source);
    return source;
}

bool DGDescription::straightenedExtentsFromMasterSize(
    DGSize_st masterSize, DGSize_st proxySize, DGRect_st* subsetExtent, DGRect_st* fullExtent) const
{
    if (dgGeometryIsEmpty(masterSize))
        return false;
    const DGDescriptionGeometry g = DGDescription_CalculateGeometry(masterSize.width,
        masterSize.height, proxySize.width, proxySize.height, rotation(), geometrySlots());
    // Both rectangles go through the one transform built for the crop's size, so the full extent
    // may land at a negative origin; the subtraction below removes that offset.
    const fnd::Rect a
        = fnd::affineTransformRect(g.rotateTransform, dgGeometryRect(g.straightenRect));
    const fnd::Rect b = fnd::affineTransformRect(g.rotateTransform, dgGeometryRect(g.cropRect));
    auto ceilAbs = [](double v) { return static_cast<uint64_t>(std::ceil(std::fabs(v))); };
    if (fullExtent)
        *fullExtent = DGMakeRect(0, 0, ceilAbs(a.size.width), ceilAbs(a.size.height));
    // The crop's corner is given relative to the full extent's. At scale 1 and rotation 90, a full
    // area (0, 0, 400, 300) with a crop (50, 20, 200, 100) maps to origins (0, -200) and (20,
    // -50), so the subset is (20, 150, 100, 200) inside 300 × 400.
    if (subsetExtent)
        *subsetExtent = DGMakeRect(static_cast<int64_t>(std::round(b.origin.x))
                - static_cast<int64_t>(std::round(a.origin.x)),
            static_cast<int64_t>(std::round(b.origin.y))
                - static_cast<int64_t>(std::round(a.origin.y)),
            ceilAbs(b.size.width), ceilAbs(b.size.height));
    return true;
}

namespace {

// The proxy size for a view size under one set of slots: the master's size
// mapped into the output frame, scaled to the view and mapped back.
DGSize_st dgGeometryProxySize(DGSize_st viewSize, DGSize_st masterSize, uint64_t rotation,
    const DGDescriptionGeometrySlots& slots, bool byFinalRect, bool throughPostRotate)
{
    const DGDescriptionGeometry g = DGDescription_CalculateGeometry(
        masterSize.width, masterSize.height, masterSize.width, masterSize.height, rotation, slots);
    const DGRect_st frame = byFinalRect ? g.finalRect : g.postCropRect;
    // An output with an empty side can't be divided by, so the master size is answered.
    if (frame.size.width == 0 || frame.size.height == 0)
        return masterSize;
    fnd::Point p = dgGeometryLinear(g.rotateTransform, static_cast<double>(masterSize.width),
        static_cast<double>(masterSize.height));
    if (throughPostRotate)
        p = dgGeometryLinear(g.postRotateTransform, p.x, p.y);
    // The view-to-frame ratio is applied in the turned frame, where the view's sides are measured,
    // each axis on its own. For a 4000 × 3000 master at 90 and a 300 × 400 view, (3000, -4000)
    // becomes (300, -400), which turns back to a 400 × 300 proxy.
    p.x = p.x * static_cast<double>(viewSize.width) / static_cast<double>(frame.size.width);
    p.y = p.y * static_cast<double>(viewSize.height) / static_cast<double>(frame.size.height);
    // The steps are undone in reverse order: the post rotation first, then the turn and flip.
    if (throughPostRotate)
        p = dgGeometryLinear(dgGeometryLinearInverse(g.postRotateTransform), p.x, p.y);
    p = dgGeometryLinear(dgGeometryLinearInverse(g.rotateTransform), p.x, p.y);
    return dgGeometryPositiveCeilSize(p);
}

} // namespace

DGSize_st DGDescription::proxySizeForViewSize(DGSize_st viewSize, DGSize_st masterSize) const
{
    if (dgGeometryIsEmpty(masterSize))
        return masterSize;
    return dgGeometryProxySize(viewSize, masterSize, rotation(), geometrySlots(), true, false);
}

DGSize_st DGDescription::proxySizeForViewSizeWithoutCrop(
    DGSize_st viewSize, DGSize_st masterSize) const
{
    if (dgGeometryIsEmpty(masterSize))
        return masterSize;
    // These slots hold no post crop or post rotation, so the frame used is the whole turned image.
    return dgGeometryProxySize(viewSize, masterSize, rotation(),
        dgGeometryWithoutCropSlots(geometrySlots()), false, false);
}

DGSize_st DGDescription::proxySizeForViewSizeWithoutStraighten(
    DGSize_st viewSize, DGSize_st masterSize) const
{
    if (dgGeometryIsEmpty(masterSize))
        return masterSize;
    DGDescriptionGeometrySlots slots;
    slots.held = operations();
    slots.flip = dgGeometryFirstOfType(slots.held, kDGGeometryOperationFlip);
    return dgGeometryProxySize(viewSize, masterSize, rotation(), slots, false, true);
}

fnd::AffineRecord DGDescription::simulatedStraighten(
    DGSize_st masterSize, DGSize_st proxySize) const
{
    const DGDescriptionGeometrySlots slots = geometrySlots();
    if (!dgGeometryEnabledFields(slots.straighten))
        return AffineRecord {};
    const auto w = static_cast<double>(proxySize.width);
    const auto h = static_cast<double>(proxySize.height);
    const AffineRecord r = DGDescription_CGAffineTransform(w, h, rotation(), slots.flip);
    // The proxy's size after the turn, with signs removed: 300 × 200 at 90 gives 200 × 300. The
    // zoom and rotation below are centred in this frame.
    const double rw = std::fabs(r.m11 * w + r.m21 * h);
    const double rh = std::fabs(r.m12 * w + r.m22 * h);
    float angle = 0;
    const DGRect_st rect = DGDescription_StraightenCrop(
        masterSize.width, masterSize.height, slots.straighten, &angle);
    // Guards the two divisions below.
    if (rect.size.width == 0 || rect.size.height == 0)
        return AffineRecord {};
    AffineRecord t = fnd::affineMakeTranslation(-rw / 2, -rh / 2);
    // Enlarges the image so that the area a straighten would keep fills the frame. The fitted
    // rectangle keeps the master's proportions apart from cut-off fractions, so the factors nearly
    // agree (4000 × 3000 at 5 degrees gives 1.1127 and 1.1128).
    t = dgGeometryThen(t,
        fnd::affineMakeScale(
            static_cast<double>(masterSize.width) / static_cast<double>(rect.size.width),
            static_cast<double>(masterSize.height) / static_cast<double>(rect.size.height)));
    t = dgGeometryThen(t, fnd::affineMakeRotation(angle));
    return dgGeometryThen(t, fnd::affineMakeTranslation(rw / 2, rh / 2));
}

fnd::Ref<ci::Image> DGDescription::processImageWithGeometryWithoutRotation(
    const fnd::Ref<ci::Image>& image, DGSize_st masterSize, DGSize_st proxySize,
    int32_t renderType) const
{
    if (!image)
        return nullptr;
    DGDescriptionGeometrySlots slots = geometrySlots();
    if (renderType != 0) {
        // Clearing the slots changes this local copy, not the stack. The straighten transform is
        // then the identity and the crop rectangle is the whole proxy frame.
        slots.crop = nullptr;
        slots.straighten = nullptr;
    }
    const DGDescriptionGeometry g = DGDescription_CalculateGeometry(
        masterSize.width, masterSize.height, proxySize.width, proxySize.height, rotation(), slots);
    // Straightens in the proxy frame, moves the crop's corner to the origin and cuts to the crop's
    // size. The cut comes last because its rectangle starts at (0, 0), and it removes the corners
    // the rotation pushed outside. A null result from a step skips the rest and is returned.
    fnd::Ref<ci::Image> result = image->imageByApplyingTransform(g.straightenTransform);
    if (result)
        result = result->imageByApplyingTransform(fnd::affineMakeTranslation(
            -static_cast<double>(g.cropRect.origin.x), -static_cast<double>(g.cropRect.origin.y)));
    if (result)
        result = result->imageByCroppingToRect(
            fnd::makeRect(0, 0, static_cast<double>(g.cropRect.size.width),
                static_cast<double>(g.cropRect.size.height)));
    return result;
}
