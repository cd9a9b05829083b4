// The red-eye filter and its provider: squares, regions and strengths of
// spots, reading of host dictionaries, the rendered output against the
// repair applied to the rendered input, spots in array order, pixels between
// spots and outside the image, the provider's refusal of partial requests,
// and what the filter returns without work to do.

#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "fnd/Array.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/redeye/DGRedEyeCIImageProvider.hpp"
#include "ostrite/filters/redeye/DGRedEyeFilter.hpp"
#include "ostrite/filters/redeye/detail/RedEyeSpots.hpp"
#include "ostrite/filters/redeye/redeyeImageRef.hpp"
#include "ostrite/pipeline/contexts/DGContextMgr.hpp"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

using redeye::detail::redEyeRegion;
using redeye::detail::redEyeSpots;
using redeye::detail::redEyeStrength;

namespace {

// Follows red-eye spots from host dictionaries to repaired pixels. Dictionaries become clipped
// squares with strengths, the squares join into one region, and a provider renders that region of
// the input and repairs it when the filter's output is drawn. The rendered result is compared to
// the bit with fixRedeyeNearPoint3 run on a plain buffer. Two coordinate systems meet here: spots
// and squares have y upwards, while bitmap rows run from the top down, so expected positions have
// to be flipped. The photo, the filter and the render share one colour space in the exact
// comparisons.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An empty radius or sensitivity leaves its key out of the dictionary, which is how a test
// describes a missing entry. Text can be passed too, to imitate a host that stores the wrong type.
fnd::Value spot(double cx, double cy, fnd::Value radius, fnd::Value sensitivity = fnd::Value())
{
    auto d = fnd::Dictionary::createMutable();
    d->setObject(
        fnd::Value(fnd::BoxedValue::valueWithPoint({ cx, cy })), fnd::Value("inputCenter"));
    if (radius)
        d->setObject(radius, fnd::Value("inputRadius"));
    if (sensitivity)
        d->setObject(sensitivity, fnd::Value("inputSensitivity"));
    return fnd::Value(d);
}

// Plain numbers, whole ones included, pick this overload, because a numeric conversion ranks above
// one to fnd::Value. Here both keys are always handed on, and the sensitivity is 0 unless given.
fnd::Value spot(double cx, double cy, double radius, double sensitivity = 0)
{
    return spot(cx, cy, fnd::Value(radius), fnd::Value(sensitivity));
}

} // namespace

TEST(RedEyeSpots, SquaresRegionsAndStrengths)
{
    const DGRect_st image = DGMakeRect(0, 0, 1000, 1000);
    auto one = fnd::Array::create({ spot(100.5, 200.5, 10) });
    auto spots = redEyeSpots(one.get(), image);
    ASSERT_EQ(spots.size(), 1u);
    // The square spans 90.5 to 110.5 across and 190.5 to 210.5 upwards. Its edges are moved
    // outwards to whole pixels, 90 to 111 and 190 to 211, which makes 21 on each side.
    EXPECT_EQ(spots[0].square, DGMakeRect(90, 190, 21, 21));
    EXPECT_EQ(redEyeRegion(spots), DGMakeRect(90, 190, 21, 21));

    auto two = fnd::Array::create({ spot(100.5, 200.5, 10), spot(800, 50, 5) });
    // The second square covers 795 to 805 and 45 to 55. The region is the smallest rectangle
    // around both: 90 to 805 is 715 wide and 45 to 211 is 166 high.
    EXPECT_EQ(redEyeRegion(redEyeSpots(two.get(), image)), DGMakeRect(90, 45, 715, 166));

    struct Case {
        double sensitivity, strength;
    } cases[] = { { 0, 0.5 }, { 3, 0.8 }, { -8, 0 }, { 12, 1 }, { -5, 0 }, { 5, 1 }, { kNaN, 0 } };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(redEyeStrength(c.sensitivity), c.strength) << c.sensitivity;
}

// Values of the wrong type read as 0 and keep the spot, while numbers that give no usable square
// drop it. A radius of 0 around (50.5, 60.5) still covers one pixel, as its edges are rounded
// outwards. The square at (395, -3) with radius 10 spans 385 to 405 and -13 to 7, and clipping to
// the 400 × 300 image leaves 15 × 7.
TEST(RedEyeSpots, HostDictionariesAreReadSafely)
{
    const DGRect_st image = DGMakeRect(0, 0, 400, 300);
    struct Case {
        const char* name;
        fnd::Value spot;
        bool kept;
        DGRect_st square;
        DGFloat strength;
    } cases[] = {
        { "missing radius reads 0", spot(50.5, 60.5, fnd::Value()), true, DGMakeRect(50, 60, 1, 1),
            0.5 },
        { "text radius reads 0", spot(50.5, 60.5, fnd::Value("big")), true,
            DGMakeRect(50, 60, 1, 1), 0.5 },
        { "text sensitivity reads 0", spot(50, 60, fnd::Value(4.0), fnd::Value("high")), true,
            DGMakeRect(46, 56, 8, 8), 0.5 },
        { "negative radius skipped", spot(50, 60, -4), false, {}, 0 },
        { "infinite radius skipped", spot(50, 60, kInf), false, {}, 0 },
        { "NaN radius skipped", spot(50, 60, kNaN), false, {}, 0 },
        { "NaN centre skipped", spot(kNaN, 60, 4), false, {}, 0 },
        { "wholly outside skipped", spot(-100, 60, 20), false, {}, 0 },
        { "crossing the edge clipped", spot(395, -3, 10), true, DGMakeRect(385, 0, 15, 7), 0.5 },
        { "absurd radius clipped to the image", spot(200, 150, 1e30, 3), true, image, 0.8 },
        { "no dictionary skipped", fnd::Value(3.0), false, {}, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto array = fnd::Array::create({ c.spot });
        auto spots = redEyeSpots(array.get(), image);
        // The size is asserted first because the lines below read the first spot.
        ASSERT_EQ(spots.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(spots[0].square, c.square);
            EXPECT_DOUBLE_EQ(spots[0].strength, c.strength);
        }
    }
    EXPECT_TRUE(redEyeSpots(nullptr, image).empty());
}

namespace {

// Width and height differ, so that swapping them or flipping along the wrong side would show up in
// the results.
constexpr int kPhotoW = 160, kPhotoH = 100;

/// A grey photo whose memory rows run top-down; red discs in memory coordinates.
struct Photo {
    // Four 16-bit components for each pixel, with no padding between rows. The byte counts in
    // image() rely on this.
    std::vector<uint16_t> pixels = std::vector<uint16_t>(size_t(kPhotoW) * kPhotoH * 4);
    fnd::Ref<DGColorSpace> space = DGColorSpace::newWorkingColorSpace();

    // The background is opaque and its three components differ, so a mix-up of channels would
    // change it. Later tests expect its red value, 30000, wherever nothing was repaired.
    Photo()
    {
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = 30000, pixels[i + 1] = 28000, pixels[i + 2] = 26000, pixels[i + 3] = 65535;
        }
    }
    /// A disc around memory pixel (mx, my).
    void disc(int mx, int my, double radius, uint16_t r, uint16_t g, uint16_t b)
    {
        // The whole photo is scanned, so a disc that crosses the border is simply cut off and
        // cannot write outside the buffer. Pixels exactly at the radius belong to the disc, and
        // alpha stays as it was.
        for (int y = 0; y < kPhotoH; ++y)
            for (int x = 0; x < kPhotoW; ++x)
                if ((x - mx) * (x - mx) + (y - my) * (y - my) <= radius * radius) {
                    uint16_t* p = &pixels[(size_t(y) * kPhotoW + x) * 4];
                    p[0] = r, p[1] = g, p[2] = b;
                }
    }
    fnd::Ref<ci::Image> image() const
    {
        // Both sizes are in bytes: two for each component and eight for each pixel, so a row takes
        // 1280. The space has to be the one used for rendering, or the values would be converted
        // on the way.
        return ci::Image::imageWithBitmapData(fnd::Data::create(pixels.data(), pixels.size() * 2),
            kPhotoW * 8, cg::Size { double(kPhotoW), double(kPhotoH) }, ci::kCIFormatRGBA16,
            fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()));
    }
};

/// The image coordinates (y up) of the centre of memory pixel (mx, my).
fnd::Point centreOf(int mx, int my) { return { mx + 0.5, kPhotoH - 1 - my + 0.5 }; }

/// Renders `rect` of `image` in RGBA16, top row first.
std::vector<uint16_t> render(const fnd::Ref<ci::Image>& image, DGColorSpace* space, DGRect_st rect)
{
    // The buffer starts at 0, so pixels that a failed render never wrote read as transparent
    // black.
    std::vector<uint16_t> out(rect.size.width * rect.size.height * 4, 0);
    auto handle = DGImage::imageWithCIImage(image, kDGFormatRGBA16, space, 0);
    auto context = DGContextMgr::newBitmapContextWithFormat(kDGFormatRGBA16, space, false);
    // The failure is recorded without leaving the function, since the asserting form of the macro
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(
        context && context->renderImage(handle.get(), out.data(), rect.size.width * 8, rect));
    return out;
}

// Without a space the key is left unset and the filter has to find its own working space. The
// pointer is only borrowed, so it is retained before it goes into the value.
fnd::Ref<ci::Image> redEye(
    const fnd::Ref<ci::Image>& input, fnd::Ref<fnd::Array> spots, DGColorSpace* space = nullptr)
{
    auto filter = ci::filterWithName(kDGFilter_RedEye);
    EXPECT_TRUE(filter);
    filter->setValue(fnd::Value(input), "inputImage");
    filter->setValue(fnd::Value(spots), "inputSpots");
    if (space)
        filter->setValue(fnd::Value(fnd::Ref<DGColorSpace>::retain(space)), "workingColorSpace");
    return filter->outputImage();
}

} // namespace

// The cases cover one square, two separate ones, two that overlap, and one clipped at the right
// and top: the last spans 80 to 161 and 29 to 110 in a 160 × 100 photo.
TEST(RedEyeFilter, OutputIsTheInputWithEachSquareRepairedInOrder)
{
    Photo photo;
    photo.disc(40, 50, 6, 60000, 20000, 20000);
    photo.disc(120, 30, 5, 65535, 0, 0);
    auto input = photo.image();
    const DGRect_st whole = DGMakeRect(0, 0, kPhotoW, kPhotoH);

    struct Case {
        const char* name;
        std::vector<std::pair<fnd::Point, std::pair<double, double>>>
            spots; // centre, (radius, sensitivity)
    } cases[] = {
        { "one eye", { { centreOf(40, 50), { 12, 0 } } } },
        { "two eyes far apart",
            { { centreOf(40, 50), { 12, 0 } }, { centreOf(120, 30), { 10, 3 } } } },
        { "overlapping squares, later sees earlier",
            { { centreOf(40, 50), { 12, 3 } }, { centreOf(46, 50), { 12, 0 } } } },
        { "square crossing the image's edge", { { centreOf(120, 30), { 40, 0 } } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto array = fnd::Array::createMutable();
        for (const auto& [centre, rs] : c.spots)
            array->addObject(spot(centre.x, centre.y, rs.first, rs.second));
        auto output = redEye(input, array, photo.space.get());
        ASSERT_TRUE(output);
        EXPECT_EQ(output->extent(), input->extent());

        // Expected: the rendered input with the repair run on each clipped
        // square in turn.
        std::vector<uint16_t> expected = render(input, photo.space.get(), whole);
        for (const auto& s : redEyeSpots(array.get(), whole)) {
            // The square's upper edge is its first memory row. For the eye at (40, 50) with radius
            // 12 the square spans 28 to 53 and 37 to 62, so the window starts at row 100 - 62 = 38
            // and column 28.
            size_t row = size_t(kPhotoH - DGRectMaxY(s.square)), column = size_t(s.square.origin.x);
            // Both strides count 16-bit components, not bytes: 640 from row to row and 4 from
            // pixel to pixel. The record owns nothing and points into the expected buffer, which
            // must not be resized while it is in use.
            redeyeImageRef window = { &expected[(row * kPhotoW + column) * 4], kPhotoW * 4, 4, 0, 0,
                intptr_t(s.square.size.width), intptr_t(s.square.size.height) };
            fixRedeyeNearPoint3(&window, s.strength);
        }
        std::vector<uint16_t> actual = render(output, photo.space.get(), whole);
        ASSERT_EQ(actual.size(), expected.size());
        // Counting the differing components gives a short message that shows how far the two
        // results are apart, where comparing the vectors would only print their contents.
        size_t differing = 0;
        for (size_t i = 0; i < actual.size(); ++i)
            differing += actual[i] != expected[i];
        EXPECT_EQ(differing, 0u);
        // This rules out a match in which neither side repaired anything.
        EXPECT_NE(actual, render(input, photo.space.get(), whole)) << "some red was repaired";
    }
}

// The red of the disc drops from 60000 to 20001, close to its green and blue, which stay at 20000.
// The spot's centre (40.5, 49.5) is memory pixel (40, 50) with y turned upwards.
TEST(RedEyeFilter, RepairsTheEyeToTheWorkedValue)
{
    Photo photo;
    photo.disc(40, 50, 6, 60000, 20000, 20000);
    auto out
        = redEye(photo.image(), fnd::Array::create({ spot(40.5, 49.5, 12, 0) }), photo.space.get());
    auto pixels = render(out, photo.space.get(), DGMakeRect(0, 0, kPhotoW, kPhotoH));
    const uint16_t* centre = &pixels[(size_t(50) * kPhotoW + 40) * 4];
    EXPECT_EQ(centre[0], 20001);
    EXPECT_EQ(centre[1], 20000);
    EXPECT_EQ(centre[2], 20000);
    // Column 100 lies well to the right of the square, which ends at column 53, so the background
    // has to come through unchanged.
    const uint16_t* outside = &pixels[(size_t(50) * kPhotoW + 100) * 4];
    EXPECT_EQ(outside[0], 30000);
}

// In all these cases the very same image object has to come back, so no provider is set up for
// nothing. A radius of 0 around the whole-numbered centre (40, 40) gives an empty square, unlike
// one around a half-pixel centre.
TEST(RedEyeFilter, WithoutWorkReturnsTheInput)
{
    Photo photo;
    auto input = photo.image();
    struct Case {
        const char* name;
        fnd::Ref<fnd::Array> spots;
    } cases[] = {
        { "no spot array", nullptr },
        { "empty spot array", fnd::Array::create() },
        { "only squares outside the image",
            fnd::Array::create({ spot(-50, -50, 10), spot(500, 40, 20) }) },
        { "only skipped spots", fnd::Array::create({ spot(40, 40, -3), spot(40, 40, kNaN) }) },
        { "only empty squares", fnd::Array::create({ spot(40, 40, 0) }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redEye(input, c.spots).get(), input.get());
    }
    auto filter = ci::filterWithName("DGRedEyeFilter");
    ASSERT_TRUE(filter);
    // With no input there is nothing to hand back, so the output is null and not an empty image.
    EXPECT_FALSE(filter->outputImage()) << "no input image";
}

TEST(RedEyeFilter, RendersOfOneOutputOnSeveralThreadsAgree)
{
    Photo photo;
    photo.disc(40, 50, 6, 60000, 20000, 20000);
    photo.disc(120, 30, 5, 65535, 0, 0);
    auto spots = fnd::Array::create({ spot(40.5, 49.5, 12, 0), spot(120.5, 69.5, 10, 3) });
    auto output = redEye(photo.image(), spots, photo.space.get());
    const DGRect_st whole = DGMakeRect(0, 0, kPhotoW, kPhotoH);
    const std::vector<uint16_t> expected = render(output, photo.space.get(), whole);
    // The slots exist before the first thread starts, so they never move, and each thread writes
    // only its own. The threads share just the output image and the colour space.
    std::vector<std::vector<uint16_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&] { result = render(output, photo.space.get(), whole); });
    // All threads have to be joined before the results are read, and before the locals they refer
    // to go out of scope.
    for (auto& t : threads)
        t.join();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

TEST(RedEyeFilter, FreshWorkingSpaceWhenNoneIsSet)
{
    Photo photo;
    photo.disc(40, 50, 6, 60000, 20000, 20000);
    auto spots = fnd::Array::create({ spot(40.5, 49.5, 12, 0) });
    auto withSpace = render(redEye(photo.image(), spots, photo.space.get()), photo.space.get(),
        DGMakeRect(0, 0, kPhotoW, kPhotoH));
    auto without = render(
        redEye(photo.image(), spots), photo.space.get(), DGMakeRect(0, 0, kPhotoW, kPhotoH));
    // Both outputs are rendered into the photo's own space, so the only difference between them is
    // whether the filter was given a space or had to make one.
    EXPECT_EQ(without, withSpace);
}

TEST(RedEyeFilter, RegisteredUnderItsName)
{
    for (const char* name : { "DGRedEyeFilter", kDGFilter_RedEye }) {
        auto f = ci::filterWithName(name);
        ASSERT_TRUE(f) << name;
        EXPECT_EQ(std::string(f->className()), "DGRedEyeFilter");
    }
    EXPECT_EQ(ci::localizedNameForFilterName("DGRedEyeFilter").utf8(), "Red Eye");
    auto raster = ci::filterNamesInCategory(ci::kCICategoryNonSquarePixels);
    // The category list holds fnd::String objects, so the name is searched for by its UTF-8 text.
    EXPECT_NE(std::find_if(raster.begin(), raster.end(),
                  [](const fnd::String& n) { return n.utf8() == "DGRedEyeFilter"; }),
        raster.end());
}

TEST(RedEyeProvider, ServesTheWholeRegionOnlyAndLeavesOtherRequestsTransparent)
{
    Photo photo;
    photo.disc(40, 50, 6, 60000, 20000, 20000);
    auto handle = DGImage::imageWithCIImage(photo.image(), kDGFormatRGBA16, photo.space.get(), 0);
    auto spots = fnd::Array::create({ spot(40.5, 49.5, 12, 0) });
    // This is the square of the spot rounded outwards: 28.5 to 52.5 becomes 28 to 53, and 37.5 to
    // 61.5 becomes 37 to 62.
    const DGRect_st roi = DGMakeRect(28, 37, 25, 25);
    auto provider
        = DGRedEyeCIImageProvider::createWithInputImage(handle, photo.space, roi, spots.get());
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->ROI(), roi);

    // A partial request on a buffer full of junk: every requested byte is cleared.
    std::vector<uint16_t> tile(25 * 25 * 4, 0xABCD);
    // The request covers 10 of the 25 columns but has the row bytes of the full tile. Only the
    // first ten pixels of each row may be cleared, and the rest has to keep the junk, as it is not
    // part of the request.
    provider->provideImageData(tile.data(), 25 * 8, 0, 0, 10, 25, fnd::Value());
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(tile[(size_t(y) * 25 + x) * 4 + c], x < 10 ? 0 : 0xABCD)
                    << x << ", " << y;

    // Row bytes too few for the tile: the buffer is cleared, nothing beyond it written.
    std::vector<uint16_t> narrow(25 * 10 * 4, 0xABCD);
    // A row of 25 pixels needs 200 bytes and only 80 are given. The buffer is exactly 25 rows of
    // 80 bytes, so clearing may not go by the requested width.
    provider->provideImageData(narrow.data(), 10 * 8, 0, 0, 25, 25, fnd::Value());
    EXPECT_EQ(narrow, std::vector<uint16_t>(narrow.size(), 0));

    // The whole region: rendered and repaired, the square's centre fixed.
    provider->provideImageData(tile.data(), 25 * 8, 0, 0, 25, 25, fnd::Value());
    // Memory row 50 is image row 49, which is 12 rows below the region's top row 61, and column 40
    // is 12 from its left edge. The centre is thus pixel (12, 12) of the tile, whose first row is
    // the top one.
    const uint16_t* centre = &tile[(size_t(62 - 1 - (kPhotoH - 1 - 50)) * 25 + (40 - 28)) * 4];
    EXPECT_EQ(centre[0], 20001);
    const uint16_t* corner = &tile[0];
    // The corner lies outside the disc, so it shows the rendered background and full alpha. This
    // tells a real render from a cleared tile.
    EXPECT_EQ(corner[0], 30000);
    EXPECT_EQ(corner[3], 65535);
}

namespace {

/// An input whose pixels cannot be had: its provider fails every request.
class RedEyeFailingInput final : public fnd::Object, public ci::ImageProvider {
    FND_CLASS(RedEyeFailingInput, fnd::Object)
public:
    // Fails on every call, whatever rectangle is asked for, and leaves the buffer untouched.
    void provideImageData(void*, size_t, size_t, size_t, size_t, size_t, const fnd::Value&) override
    {
        throw std::runtime_error("no pixels");
    }
};
FND_DEFINE_CLASS(RedEyeFailingInput)

} // namespace

// A region whose input does not render fails the provider's request, and so
// the render of the red-eye image, instead of showing a transparent region
// as done.
TEST(RedEyeProvider, AFailedRenderOfTheInputFailsTheRequest)
{
    // Only the colour space of this photo is used; its pixels play no part.
    Photo photo;
    auto failing = ci::Image::imageWithImageProvider(fnd::make<RedEyeFailingInput>(), kPhotoW, kPhotoH,
        ci::kCIFormatRGBA16, fnd::Ref<cg::ColorSpace>::retain(photo.space->CGColorSpaceRef()), fnd::Value());
    // Making the image has to succeed, because the failure is meant to come later, when pixels are
    // requested.
    ASSERT_TRUE(failing);
    auto handle = DGImage::imageWithCIImage(failing, kDGFormatRGBA16, photo.space.get(), 0);
    auto spots = fnd::Array::create({ spot(40.5, 49.5, 12, 0) });
    const DGRect_st roi = DGMakeRect(28, 37, 25, 25);
    auto provider = DGRedEyeCIImageProvider::createWithInputImage(handle, photo.space, roi, spots.get());
    ASSERT_TRUE(provider);

    std::vector<uint16_t> tile(25 * 25 * 4, 0xABCD);
    // The whole region is requested, since a partial request is answered by clearing alone. The
    // input's own exception is not what the caller sees: the failure arrives as the provider's own
    // type.
    EXPECT_THROW(provider->provideImageData(tile.data(), 25 * 8, 0, 0, 25, 25, fnd::Value()),
        DGRedEyeCIImageProvider::DGRedEyeRenderFailure);

    // Through an image over the provider, as the filter makes it: the render says it failed.
    auto image = ci::Image::imageWithImageProvider(provider, 25, 25, ci::kCIFormatRGBA16,
        fnd::Ref<cg::ColorSpace>::retain(photo.space->CGColorSpaceRef()), fnd::Value());
    ASSERT_TRUE(image);
    auto repaired = DGImage::imageWithCIImage(image, kDGFormatRGBA16, photo.space.get(), 0);
    auto context = DGContextMgr::newBitmapContextWithFormat(kDGFormatRGBA16, photo.space.get(), false);
    // The context is asserted first, so the false result below can only come from the render
    // itself.
    ASSERT_TRUE(context);
    // At this level the failure is a return value. The exception thrown by the provider must not
    // leave renderImage.
    EXPECT_FALSE(context->renderImage(repaired.get(), tile.data(), 25 * 8, DGMakeRect(0, 0, 25, 25)));
}
