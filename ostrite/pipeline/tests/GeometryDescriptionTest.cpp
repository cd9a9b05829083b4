// The description geometry: the straighten rectangle, flips and quarter
// turns, crops before and after rotation, the rotation after them, the sizes,
// transforms and proxy sizes built on them, and empty masters.

#include "ci/Image.hpp"
#include "fixtures/OperationTestKinds.hpp"
#include "fnd/AffineTransform.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using opstest::GeometryOperation;
using opstest::makeGeometry;

namespace {

// Applies the record to a single point, so the tests can state a transform by where it sends
// chosen points instead of comparing matrix entries, whose signs and order are harder to check by
// eye.
fnd::Point mapped(const fnd::AffineRecord& t, double x, double y)
{
    return fnd::affineTransformPoint(t, fnd::makePoint(x, y));
}

// Compares with a tolerance of 1e-9 because rotated coordinates pass through sines and cosines and
// rarely come out exact. Rectangles elsewhere are compared exactly, since their coordinates are
// whole numbers.
void expectPoint(const fnd::Point& p, double x, double y)
{
    EXPECT_NEAR(p.x, x, 1e-9);
    EXPECT_NEAR(p.y, y, 1e-9);
}

fnd::Ref<GeometryOperation> straighten(float degrees)
{
    auto op = makeGeometry(kDGGeometryOperationStraighten);
    op->degrees = degrees;
    return op;
}

// The same builder serves the crop before rotation and, with kDGGeometryOperationPostCrop, the
// crop after it. The type decides in which frame the rectangle is read: the unrotated master or
// the turned one.
fnd::Ref<GeometryOperation> crop(DGRect_st rect, int32_t type = kDGGeometryOperationCrop)
{
    auto op = makeGeometry(type);
    op->crop = rect;
    return op;
}

fnd::Ref<GeometryOperation> flip(int64_t type)
{
    auto op = makeGeometry(kDGGeometryOperationFlip);
    op->flipType = type;
    return op;
}

fnd::Ref<GeometryOperation> postRotate(uint64_t degrees)
{
    auto op = makeGeometry(kDGGeometryOperationPostRotate);
    op->postRotation = degrees;
    return op;
}

// Builds a description whose stack holds the operations in the order given. The rotation belongs
// to the description itself and is separate from a postRotate operation in the stack, and several
// tests below depend on that difference.
fnd::Ref<DGMutableDescription> describe(
    std::initializer_list<fnd::Ref<GeometryOperation>> ops, uint32_t rotation = 0)
{
    fnd::Ref<DGMutableDescription> d = DGMutableDescription::create();
    for (const fnd::Ref<GeometryOperation>& op : ops)
        d->addOperation(op);
    d->setRotation(rotation);
    return d;
}

// The sides differ, so a swap of width and height by a quarter turn shows in the result, and both
// halve to whole numbers for the half-scale proxy of 1500 by 1000.
constexpr DGSize_st kMaster { 3000, 2000 };

} // namespace

// The expected frame is the largest one with the master's proportions that fits inside the turned
// image. With sin 10° = 0.1736 and cos 10° = 0.9848, the scale is 2000 / (3000 · 0.1736 + 2000 ·
// 0.9848), about 0.803, which gives 2409 by 1606 after truncation. Centring it leaves (3000 -
// 2409) / 2 = 295.5, cut to 295, and (2000 - 1606) / 2 = 197.
TEST(GeometryStraighten, TenDegreesOnThreeThousandByTwoThousand)
{
    auto op = straighten(10);
    float angle = 0;
    EXPECT_EQ(DGDescription_StraightenCrop(3000, 2000, op.get(), &angle),
        DGMakeRect(295, 197, 2409, 1606));
    // The operation holds degrees, while the angle handed back is in radians.
    EXPECT_NEAR(angle, 10 * 3.1415927 / 180, 1e-6);
    // Turning the other way leaves the same frame, because its size depends on the amount of the
    // turn alone. The direction survives in the sign of the angle.
    op->degrees = -10;
    EXPECT_EQ(DGDescription_StraightenCrop(3000, 2000, op.get(), &angle),
        DGMakeRect(295, 197, 2409, 1606));
    EXPECT_LT(angle, 0);
}

TEST(GeometryStraighten, TinyAngleChangesNothing)
{
    auto op = straighten(0.004f);
    // Starts away from zero so that the check below proves the function wrote 0, and did not
    // merely leave the variable alone.
    float angle = 1;
    EXPECT_EQ(
        DGDescription_StraightenCrop(3000, 2000, op.get(), &angle), DGMakeRect(0, 0, 3000, 2000));
    EXPECT_EQ(angle, 0);
    DGDescriptionGeometrySlots slots;
    slots.straighten = op.get();
    // The full calculation has to agree with the helper: with no angle, both straighten transforms
    // stay the identity and the final rectangle is the untouched master.
    const DGDescriptionGeometry g
        = DGDescription_CalculateGeometry(3000, 2000, 3000, 2000, 0, slots);
    EXPECT_TRUE(fnd::affineIsIdentity(g.straightenTransform));
    EXPECT_TRUE(fnd::affineIsIdentity(g.inverseStraightenTransform));
    EXPECT_EQ(g.finalRect, DGMakeRect(0, 0, 3000, 2000));
}

TEST(GeometryStraighten, RotatesAboutTheProxyCentre)
{
    auto op = straighten(10);
    DGDescriptionGeometrySlots slots;
    slots.straighten = op.get();
    // The first size is the master and the second the proxy. Operation values are in master
    // pixels, while the transforms and rectangles that come back are in proxy pixels.
    const DGDescriptionGeometry g
        = DGDescription_CalculateGeometry(3000, 2000, 1500, 1000, 0, slots);
    // The centre of the 1500 by 1000 proxy is the one point a rotation about it leaves in place. A
    // rotation about the origin or about the master's centre would move it.
    expectPoint(mapped(g.straightenTransform, 750, 500), 750, 500);
    const fnd::Point there = mapped(g.straightenTransform, 1500, 500);
    // Sends an off-centre point there and back, which fails if the inverse uses another centre or
    // the same sign of angle.
    expectPoint(mapped(g.inverseStraightenTransform, there.x, there.y), 1500, 500);
    // Halves are rounded up here: 147.5 becomes 148, 98.5 becomes 99 and 1204.5 becomes 1205,
    // while 1606 halves exactly to 803.
    EXPECT_EQ(
        g.straightenRect, DGMakeRect(148, 99, 1205, 803)); // (295, 197, 2409, 1606) at half scale
    // A disabled operation may stay in its slot; the calculation then treats it as if there were
    // none.
    op->setEnabled(false);
    EXPECT_TRUE(fnd::affineIsIdentity(
        DGDescription_CalculateGeometry(3000, 2000, 1500, 1000, 0, slots).straightenTransform));
}

// A flip is meant as the viewer sees the image. After a quarter turn the displayed horizontal axis
// is the source's vertical one, so the mirror applied before the turn changes axis. For 90 with
// flip type 0, (1, 0) is first mirrored vertically to (1, 2), and the turn, which takes (x, y) to
// (y, 4 - x), then gives (2, 3).
TEST(GeometryFlipAndRotation, FlipsInTheDisplayedOrientation)
{
    struct Case {
        const char* label;
        uint64_t rotation;
        int64_t flipType; // -1: no flip operation
        fnd::Point expected; // image of (1, 0) in a 4 × 2 frame
    };
    // In the 4 by 2 frame the image of (1, 0) differs between the turns and the single flips, so a
    // mix-up shows. Only 90, 180 and 270 turn the frame: 450 is not reduced to 90, and a flip type
    // outside 0 to 2 has no effect.
    const Case cases[] = {
        { "no rotation", 0, -1, { 1, 0 } },
        { "quarter turn", 90, -1, { 0, 3 } },
        { "half turn", 180, -1, { 3, 2 } },
        { "270 maps (x, y) to (H - y, x)", 270, -1, { 2, 1 } },
        { "450 does not rotate", 450, -1, { 1, 0 } },
        { "horizontal flip", 0, 0, { 3, 0 } },
        { "90 with a horizontal flip mirrors vertically first", 90, 0, { 2, 3 } },
        { "180 with a horizontal flip mirrors horizontally", 180, 0, { 1, 2 } },
        { "90 with a vertical flip mirrors horizontally first", 90, 1, { 0, 1 } },
        { "both", 0, 2, { 3, 2 } },
        { "unknown flip type", 0, 7, { 1, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A negative type passes a null operation, which the transform has to accept as no flip.
        fnd::Ref<GeometryOperation> op = c.flipType >= 0 ? flip(c.flipType) : nullptr;
        const fnd::AffineRecord t = DGDescription_CGAffineTransform(4, 2, c.rotation, op.get());
        expectPoint(mapped(t, 1, 0), c.expected.x, c.expected.y);
    }
    auto disabled = flip(0);
    disabled->setEnabled(false);
    EXPECT_TRUE(fnd::affineIsIdentity(DGDescription_CGAffineTransform(4, 2, 0, disabled.get())));
}

// The crop is given in master pixels and expected in proxy pixels. The last case starts at 2500
// and would end at 3500, so it is cut at 3000 to a width of 500, and at half scale that is x 1250
// and width 250. A crop that is ignored leaves the whole proxy, not an empty rectangle.
TEST(GeometryCrop, CropsThatAreUsedAndCropsThatAreIgnored)
{
    struct Case {
        const char* label;
        DGRect_st crop;
        DGRect_st expected; // cropRect at half scale
    };
    const Case cases[] = {
        { "inside", DGMakeRect(100, 200, 1000, 500), DGMakeRect(50, 100, 500, 250) },
        { "width 1 is ignored", DGMakeRect(100, 200, 1, 500), DGMakeRect(0, 0, 1500, 1000) },
        { "wholly outside is ignored", DGMakeRect(5000, 5000, 100, 100),
            DGMakeRect(0, 0, 1500, 1000) },
        { "past the far edge is clamped", DGMakeRect(2500, 0, 1000, 2000),
            DGMakeRect(1250, 0, 250, 1000) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto op = crop(c.crop);
        DGDescriptionGeometrySlots slots;
        slots.crop = op.get();
        const DGDescriptionGeometry g
            = DGDescription_CalculateGeometry(3000, 2000, 1500, 1000, 0, slots);
        EXPECT_EQ(g.cropRect, c.expected);
        // With no rotation and no later crop, the final size has to be that of the crop. Its size
        // alone is compared, because the final rectangle need not keep the crop's origin.
        EXPECT_EQ(g.finalRect.size, c.expected.size);
    }
}

// When both operations are present, the crop's origin counts from the straighten rectangle: 295 +
// 5 = 300 and 197 + 3 = 200. Changing the angle therefore moves the crop on the master even though
// its stored values stay the same.
TEST(GeometryCrop, CropRelativeToTheStraightenRectangle)
{
    fnd::Ref<DGMutableDescription> d
        = describe({ straighten(10), crop(DGMakeRect(5, 3, 1000, 800)) });
    const DGDescriptionGeometry g
        = DGDescription_CalculateGeometry(3000, 2000, 3000, 2000, 0, d->geometrySlots());
    EXPECT_EQ(g.cropRect, DGMakeRect(300, 200, 1000, 800));
    EXPECT_EQ(d->processedSizeFromMasterSize(kMaster), DGMakeSize(1000, 800));
    // Leaving out the crop still keeps the straighten frame, so this is 2409 by 1606 and not the
    // full master.
    EXPECT_EQ(d->uncroppedProcessedSizeFromMasterSize(kMaster), DGMakeSize(2409, 1606));
}

TEST(GeometryAfterRotation, PostCropAndPostRotate)
{
    // A 1 × 1 crop after rotation is ignored.
    fnd::Ref<DGMutableDescription> tiny
        = describe({ crop(DGMakeRect(10, 10, 1, 1), kDGGeometryOperationPostCrop) }, 90);
    DGDescriptionGeometry g
        = DGDescription_CalculateGeometry(3000, 2000, 3000, 2000, 90, tiny->geometrySlots());
    // With the crop ignored, the rectangle is the whole turned frame, whose sides are already
    // swapped to 2000 by 3000.
    EXPECT_EQ(g.postCropRect, DGMakeRect(0, 0, 2000, 3000));

    // This crop is read in the frame after rotation, so its sides are not swapped by the 90
    // degrees: the result stays 1000 by 500, and at half scale it becomes (50, 100, 500, 250).
    fnd::Ref<DGMutableDescription> d
        = describe({ crop(DGMakeRect(100, 200, 1000, 500), kDGGeometryOperationPostCrop) }, 90);
    g = DGDescription_CalculateGeometry(3000, 2000, 1500, 1000, 90, d->geometrySlots());
    EXPECT_EQ(g.postCropRect, DGMakeRect(50, 100, 500, 250));
    EXPECT_EQ(d->processedSizeFromMasterSize(kMaster), DGMakeSize(1000, 500));

    // A full turn counts as no turn, so nothing is applied after the post crop and the two
    // rectangles have to be equal.
    fnd::Ref<DGMutableDescription> full = describe({ postRotate(360) });
    g = DGDescription_CalculateGeometry(3000, 2000, 3000, 2000, 0, full->geometrySlots());
    EXPECT_TRUE(fnd::affineIsIdentity(g.postRotateTransform));
    EXPECT_EQ(g.finalRect, g.postCropRect);

    // The quarter turn comes after the crop and swaps its sides, from 1000 by 500 to 500 by 1000.
    fnd::Ref<DGMutableDescription> turned
        = describe({ crop(DGMakeRect(0, 0, 1000, 500)), postRotate(90) });
    g = DGDescription_CalculateGeometry(3000, 2000, 3000, 2000, 0, turned->geometrySlots());
    EXPECT_EQ(g.finalRect, DGMakeRect(0, 0, 500, 1000));
    // The "unrotated" size leaves out the description's own rotation, which is 0 here. The
    // postRotate operation still counts, so the sides stay swapped.
    EXPECT_EQ(turned->unrotatedProcessedSizeFromMasterSize(kMaster), DGMakeSize(500, 1000));
}

// An empty master is one with either side 0. The size methods hand it back as it is, without
// swapping its sides for the 90 degree rotation, and the transform is the identity, so a caller
// gets no division by zero.
TEST(GeometrySizes, RotationAndEmptyMasters)
{
    fnd::Ref<DGMutableDescription> d = describe({}, 90);
    EXPECT_EQ(d->processedSizeFromMasterSize(kMaster), DGMakeSize(2000, 3000));
    EXPECT_EQ(d->unrotatedProcessedSizeFromMasterSize(kMaster), kMaster);
    EXPECT_EQ(d->processedSizeFromMasterSize(DGMakeSize(0, 100)), DGMakeSize(0, 100));
    EXPECT_EQ(d->proxySizeForViewSize(DGMakeSize(10, 10), DGMakeSize(0, 100)), DGMakeSize(0, 100));
    EXPECT_TRUE(fnd::affineIsIdentity(d->CGAffineTransformForMasterSize(DGMakeSize(100, 0))));
    DGRect_st subset = DGMakeRect(1, 1, 1, 1);
    DGRect_st fullExtent = subset;
    // On failure the subset rectangle is left as the caller set it, so callers must look at the
    // return value before they use it.
    EXPECT_FALSE(d->straightenedExtentsFromMasterSize(
        DGMakeSize(0, 5), DGMakeSize(0, 5), &subset, &fullExtent));
    EXPECT_EQ(subset, DGMakeRect(1, 1, 1, 1));
}

// The transform moves the crop to the origin and then turns it. (100, 200) becomes (0, 0), and the
// turn, which takes (x, y) to (y, 1000 - x), sends it to (0, 1000). The opposite corner (1100,
// 700) becomes (1000, 500) and then (500, 0).
TEST(GeometryTransforms, ProxyFrameToOutput)
{
    fnd::Ref<DGMutableDescription> d = describe({ crop(DGMakeRect(100, 200, 1000, 500)) }, 90);
    const fnd::AffineRecord t = d->CGAffineTransformForMasterSize(kMaster);
    // The crop's corners land on the rotated output's corners.
    expectPoint(mapped(t, 100, 200), 0, 1000);
    expectPoint(mapped(t, 1100, 700), 500, 0);
    const fnd::AffineRecord withoutCrop = d->CGAffineTransformForMasterSizeWithoutCrop(kMaster);
    // Without the crop the whole master is turned, so the origin lands at the full height of 3000.
    expectPoint(mapped(withoutCrop, 0, 0), 0, 3000);
    // The way back from output to source: the complete 500 by 1000 output has to give exactly the
    // crop rectangle in the master.
    EXPECT_EQ(d->sourceRectForDestinationRect(DGMakeRect(0, 0, 500, 1000), kMaster),
        DGMakeRect(100, 200, 1000, 500));

    // The flip stands before the straighten in this stack. Each of the two methods below leaves
    // one of them out, so the mirror and the straighten can be checked apart.
    fnd::Ref<DGMutableDescription> flipped = describe({ flip(0), straighten(10) }, 0);
    const fnd::AffineRecord mirror
        = flipped->CGAffineTransformForMasterSizeWithoutStraighten(kMaster);
    expectPoint(mapped(mirror, 0, 0), 3000, 0);
    const fnd::AffineRecord straightOnly
        = flipped->CGAffineTransformForMasterSizeWithStraightenWithoutRotateAndFlip(kMaster);
    // The straighten rectangle's origin goes to the origin.
    const DGDescriptionGeometry g
        = DGDescription_CalculateGeometry(3000, 2000, 3000, 2000, 0, flipped->geometrySlots());
    // (295, 197) lies in the straightened frame, so the inverse first finds the source point that
    // lands there. Feeding that point to the method's transform has to give (0, 0), which shows
    // that it both rotates and moves the frame to the origin.
    const fnd::Point corner = mapped(g.inverseStraightenTransform, 295, 197);
    expectPoint(mapped(straightOnly, corner.x, corner.y), 0, 0);
}

// A proxy size is the size of the whole unrotated master at the scale where the visible output
// fits the view. A 1000 by 500 crop in a 500 by 250 view needs half scale, so the proxy is 1500 by
// 1000 and not 500 by 250.
TEST(GeometryTransforms, ExtentsAndProxySizes)
{
    fnd::Ref<DGMutableDescription> d = describe({ crop(DGMakeRect(100, 200, 1000, 500)) }, 0);
    DGRect_st subset {};
    DGRect_st fullExtent {};
    ASSERT_TRUE(d->straightenedExtentsFromMasterSize(
        kMaster, DGMakeSize(1500, 1000), &subset, &fullExtent));
    EXPECT_EQ(fullExtent, DGMakeRect(0, 0, 1500, 1000));
    EXPECT_EQ(subset, DGMakeRect(50, 100, 500, 250));

    fnd::Ref<DGMutableDescription> turned = describe({}, 90);
    // The view is upright because the output is turned, but the proxy comes back in the master's
    // orientation: 2000 by 3000 fits 1000 by 1500 at one half, which gives 1500 by 1000.
    EXPECT_EQ(
        turned->proxySizeForViewSize(DGMakeSize(1000, 1500), kMaster), DGMakeSize(1500, 1000));
    EXPECT_EQ(d->proxySizeForViewSize(DGMakeSize(500, 250), kMaster), DGMakeSize(1500, 1000));
    // With the crop left out, the full master is what has to fit the view, so the crop in this
    // description must not enlarge the proxy.
    EXPECT_EQ(d->proxySizeForViewSizeWithoutCrop(DGMakeSize(1500, 1000), kMaster),
        DGMakeSize(1500, 1000));
    EXPECT_EQ(turned->proxySizeForViewSizeWithoutStraighten(DGMakeSize(1000, 1500), kMaster),
        DGMakeSize(1500, 1000));
}

TEST(GeometryTransforms, SimulatedStraightenAndGeometryWithoutRotation)
{
    // Without a straighten operation there is nothing to simulate, and the description's rotation
    // alone must not show up in the transform.
    EXPECT_TRUE(fnd::affineIsIdentity(describe({}, 90)->simulatedStraighten(kMaster, kMaster)));
    fnd::Ref<DGMutableDescription> d = describe({ straighten(10) }, 0);
    const fnd::AffineRecord t = d->simulatedStraighten(kMaster, DGMakeSize(1500, 1000));
    expectPoint(mapped(t, 750, 500), 750, 500); // about the centre of the rotated proxy

    fnd::Ref<DGMutableDescription> cropped
        = describe({ crop(DGMakeRect(100, 200, 1000, 500)) }, 90);
    fnd::Ref<ci::Image> image = ci::Image::imageWithColor(0.5f, 0.5f, 0.5f, 1.0f);
    // Stops here on failure, since the calls below need a real image to tell a null result from a
    // null input.
    ASSERT_TRUE(image);
    fnd::Ref<ci::Image> out
        = cropped->processImageWithGeometryWithoutRotation(image, kMaster, kMaster, 0);
    ASSERT_TRUE(out);
    // The description has a 90 degree rotation, yet the extent is 1000 by 500 and not 500 by 1000:
    // this method applies the crop and leaves out the turn. The extent also starts at the origin,
    // not at the crop's (100, 200).
    EXPECT_EQ(out->extent(), fnd::makeRect(0, 0, 1000, 500));
    // With 2 as the last argument the crop is left out as well, and the extent is the full 3000 by
    // 2000.
    out = cropped->processImageWithGeometryWithoutRotation(image, kMaster, kMaster, 2);
    EXPECT_EQ(out->extent(), fnd::makeRect(0, 0, 3000, 2000));
    EXPECT_FALSE(cropped->processImageWithGeometryWithoutRotation(nullptr, kMaster, kMaster, 0));
}

// The geometry methods take the stack under the description's lock: one
// thread edits the stack while another asks for the geometry (run under the
// thread checker, this shows no race; under the address checker, no operation
// is read after another thread removed it).
TEST(GeometryThreads, GeometryWhileAnotherThreadEditsTheStack)
{
    fnd::Ref<DGMutableDescription> d = describe({ straighten(10), crop(DGMakeRect(100, 200, 1000, 500)) });
    std::atomic<bool> stop { false };
    std::thread editor([&] {
        // Each round undoes itself: the flip goes to the end, the post crop to the front, then the
        // front and the last entry are removed. Starting from two operations the stack grows to
        // four and returns to two, and because no other thread edits it, the index taken from
        // operationCount() still fits when it is used.
        for (int i = 0; i < 400; ++i) {
            d->addOperation(flip(i % 3));
            d->insertOperationAtIndex(crop(DGMakeRect(i, i, 900, 400), kDGGeometryOperationPostCrop), 0);
            d->removeOperationAtIndex(0);
            d->removeOperationAtIndex(d->operationCount() - 1);
        }
        stop = true;
    });
    size_t asked = 0;
    // The second condition makes sure of at least one query even if the editor finishes its 400
    // rounds before this loop starts.
    while (!stop.load() || asked == 0) {
        const fnd::AffineRecord t = d->CGAffineTransformForMasterSize(kMaster);
        // A query may meet the stack at any stage of a round, so no exact transform can be
        // expected, only finite numbers.
        EXPECT_TRUE(std::isfinite(t.m11) && std::isfinite(t.tX));
        (void)d->sourceRectForDestinationRect(DGMakeRect(0, 0, 100, 100), kMaster);
        (void)d->CGAffineTransformForMasterSizeWithoutStraighten(kMaster);
        ++asked;
    }
    // The count below is settled only once the editor has ended, and a std::thread that is still
    // joinable when destroyed ends the program.
    editor.join();
    EXPECT_EQ(d->operationCount(), 2u);
}

// The EXIF orientation helper against ImageMagick's convert -auto-orient: in a
// 3 x 2 image, where the stored pixels (0, 0), (2, 0) and (0, 1) (rows
// counted downward) land after convert -orient <tag> -auto-orient, for all
// eight tags.
TEST(GeometryFlipAndRotation, EXIFOrientationsShowAsAutoOrientShowsThem)
{
    struct Case {
        int orientation;
        int landed[3][2];
    } cases[] = {
        { 1, { { 0, 0 }, { 2, 0 }, { 0, 1 } } },
        { 2, { { 2, 0 }, { 0, 0 }, { 2, 1 } } },
        { 3, { { 2, 1 }, { 0, 1 }, { 2, 0 } } },
        { 4, { { 0, 1 }, { 2, 1 }, { 0, 0 } } },
        { 5, { { 0, 0 }, { 0, 2 }, { 1, 0 } } },
        { 6, { { 1, 0 }, { 1, 2 }, { 0, 0 } } },
        { 7, { { 1, 2 }, { 1, 0 }, { 0, 2 } } },
        { 8, { { 0, 2 }, { 0, 0 }, { 1, 2 } } },
    };
    // The points are column and row, with rows counted downward as in the table, while the
    // transform works with y upward. The loop converts on the way in and back again on the way
    // out.
    const int stored[3][2] = { { 0, 0 }, { 2, 0 }, { 0, 1 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const DGEXIFOrientationGeometry g = DGGeometryForEXIFOrientation(c.orientation);
        fnd::Ref<GeometryOperation> op = g.flipType >= 0 ? flip(g.flipType) : nullptr;
        const fnd::AffineRecord t = DGDescription_CGAffineTransform(3, 2, g.rotation, op.get());
        // An odd number of quarter turns makes the output 3 high instead of 2, and the flip back
        // to downward rows needs that height.
        const double outHeight = (g.rotation / 90) % 2 ? 3 : 2;
        for (int i = 0; i < 3; ++i) {
            // Pixel centres, y up.
            const fnd::Point p = mapped(t, stored[i][0] + 0.5, 2 - stored[i][1] - 0.5);
            EXPECT_EQ(int(std::floor(p.x)), c.landed[i][0]) << "pixel " << i;
            EXPECT_EQ(int(outHeight - 1 - std::floor(p.y)), c.landed[i][1]) << "pixel " << i;
        }
    }
    // Tags outside 1 to 8 are accepted: 0 gives no rotation and 9 gives no flip.
    EXPECT_EQ(DGGeometryForEXIFOrientation(0).rotation, 0u);
    EXPECT_EQ(DGGeometryForEXIFOrientation(9).flipType, -1);
}
