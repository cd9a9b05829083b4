// The kit's theme: facets kept per name, renditions by key, nine slices by
// the facet's insets, owners adjusting the key, and the drawing functions.

#include "bantek/Drawing.hpp"
#include "bantek/Theme.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/GraphicsContext.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>

namespace bantektest {
namespace {

using bantek::NSProSystemTheme;
using bantek::NSProThemeFacet;
using bantek::RenditionKey;

// RGBA of an image's pixel (column x, row y from the top).
std::array<uint8_t, 4> pixel(const appkit::Image& image, long x, long y)
{
    // Nothing here checks x, y or the sample layout: the caller must stay inside the image, and
    // the representation must hold four bytes per pixel.
    const appkit::BitmapImageRep* rep = image.bestRepresentationForDevice();
    // Rows are stepped by bytesPerRow rather than width times 4, because a row may end in padding.
    const uint8_t* p = rep->bitmapData() + y * rep->bytesPerRow() + x * 4;
    return { p[0], p[1], p[2], p[3] };
}

// Draws into a new transparent image of `size` (points = pixels).
template<class Draw>
fnd::Ref<appkit::Image> drawn(fnd::Size size, Draw draw)
{
    auto image = appkit::Image::initWithSize(size);
    // Focus sends the drawing done by draw() into this image. It has to be released again before
    // the image is handed back and its pixels are read.
    image->lockFocus();
    draw();
    image->unlockFocus();
    return image;
}

TEST(ThemeFacet, FacetsAreKeptPerNameAndANullThemeIsTheSystemTheme)
{
    const NSProSystemTheme* system = &NSProSystemTheme::systemTheme();
    // The references stay held through the test, so equal addresses mean one shared facet and not
    // a freed address used again.
    auto space = NSProSystemTheme::facetWithElement(33, 30, system);
    // Leaving out the two dimensions must give the same facet as passing 0, 0; a dimension of 1
    // further down must give another one.
    EXPECT_EQ(space.get(), NSProSystemTheme::facetWithElement(33, 30, 0, 0, system).get());
    EXPECT_EQ(space.get(), NSProSystemTheme::facetWithElement(33, 30, nullptr).get());
    auto flexible = NSProSystemTheme::facetWithElement(33, 30, 1, 0, nullptr);
    EXPECT_NE(space.get(), flexible.get());
    EXPECT_EQ(&flexible->theme(), system);
    EXPECT_EQ(flexible->dimension1(), 1);
    const RenditionKey key = space->renditionKey();
    EXPECT_EQ(key.themePart, 30);
    // Comparing with a key that sets themePart alone shows that the other compared fields start at
    // their defaults.
    EXPECT_EQ(key, (RenditionKey { .themePart = 30 }));
    // The two space facets look different.
    auto a = space->imageForState(0), b = flexible->imageForState(0);
    ASSERT_TRUE(a && b);
    // One differing pixel is enough, so both loops stop at the first. Both images must be at least
    // 32 by 32, since pixel() does no bounds check.
    bool differ = false;
    for (long y = 0; y < 32 && !differ; ++y)
        for (long x = 0; x < 32 && !differ; ++x)
            differ = pixel(*a, x, y) != pixel(*b, x, y);
    EXPECT_TRUE(differ);
}

TEST(ThemeFacet, StatesAndTintsGiveTheirOwnRenditions)
{
    auto button = NSProSystemTheme::facetWithElement(43, 80, nullptr);
    const fnd::Size size = button->naturalSize();
    std::set<std::array<uint8_t, 4>> centres;
    // Walks the state constants as consecutive integers, both ends included.
    for (int state = bantek::kProThemeStateNormal; state <= bantek::kProThemeStateDisabled; ++state) {
        auto image = button->imageForState(state);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size().width, size.width);
        EXPECT_EQ(image->size().height, size.height);
        centres.insert(pixel(*image, long(size.width / 2), long(size.height / 2)));
    }
    // The set drops duplicates, so five entries mean that no two states share a centre colour.
    EXPECT_EQ(centres.size(), 5u);

    // Label colours: slice 1 of element 42, part 128 with tints 0 to 6.
    auto label = NSProSystemTheme::facetWithElement(42, 128, nullptr);
    std::set<std::array<uint8_t, 4>> tints;
    for (int tint = 0; tint < 7; ++tint) {
        // A fresh key for each pass leaves the tint as the one thing that varies.
        RenditionKey key = label->renditionKey();
        key.themeTint = tint;
        auto slice = label->imageForSlice(1, key);
        ASSERT_TRUE(slice);
        // The reference tone comes from the middle of the bottom row; every pixel of the slice is
        // then compared with it.
        const auto tone = pixel(*slice, long(slice->size().width / 2), long(slice->size().height - 1));
        tints.insert(tone);
        // One tone edge to edge: the slice tiles as a pattern without seams (no rim line).
        for (long y = 0; y < long(slice->size().height); ++y)
            for (long x = 0; x < long(slice->size().width); ++x)
                EXPECT_EQ(pixel(*slice, x, y), tone) << "tint " << tint << " at " << x << "," << y;
    }
    EXPECT_EQ(tints.size(), 7u);
}

TEST(ThemeFacet, SlicesFollowTheInsets)
{
    auto space = NSProSystemTheme::facetWithElement(33, 30, nullptr);
    const bantek::EdgeMargins in = space->sliceInsets();
    const fnd::Size size = space->naturalSize();
    // Slices count row by row over a three by three grid: 0 is the top left corner, 1 the top
    // edge, 4 the centre, 8 the bottom right corner. The middle takes what the insets leave: a
    // width of 32 with 4 on each side would make slice 1 24 wide.
    const struct {
        int slice;
        double width, height;
    } cases[] = {
        { 0, in.left, in.top },
        { 1, size.width - in.left - in.right, in.top },
        { 4, size.width - in.left - in.right, size.height - in.top - in.bottom },
        { 8, in.right, in.bottom },
    };
    for (const auto& c : cases) {
        auto slice = space->imageForSlice(c.slice, space->renditionKey());
        ASSERT_TRUE(slice) << c.slice;
        EXPECT_EQ(slice->size().width, c.width) << c.slice;
        EXPECT_EQ(slice->size().height, c.height) << c.slice;
    }
    // Valid slices run from 0 to 8; an index just past either end gives a null image.
    EXPECT_FALSE(space->imageForSlice(9, space->renditionKey()));
    EXPECT_FALSE(space->imageForSlice(-1, space->renditionKey()));
}

TEST(ThemeFacet, DrawingInAFrameKeepsTheCornersAndStretchesTheMiddle)
{
    auto bezel = NSProSystemTheme::facetWithElement(27, 0, nullptr);
    auto natural = bezel->imageForState(0);
    const long w = long(bezel->naturalSize().width), h = long(bezel->naturalSize().height);
    auto big = drawn({ 100, 40 }, [&] { bezel->drawInFrame(fnd::makeRect(0, 0, 100, 40), 1, false); });
    // Corners are copied unscaled, so the first and last pixels of the 100 by 40 frame, (0, 0) and
    // (99, 39), must equal those of the natural image.
    EXPECT_EQ(pixel(*big, 0, 0), pixel(*natural, 0, 0));
    EXPECT_EQ(pixel(*big, 99, 39), pixel(*natural, w - 1, h - 1));
    EXPECT_EQ(pixel(*big, 50, 20), pixel(*natural, w / 2, h / 2));
    EXPECT_EQ(pixel(*big, 50, 20)[3], 255);
    // The rim stays one pixel wide along the stretched edges.
    EXPECT_EQ(pixel(*big, 0, 20), pixel(*natural, 0, h / 2));
    EXPECT_EQ(pixel(*big, 50, 0), pixel(*natural, w / 2, 0));
    // A flat fill would also pass the edge comparisons above; this makes sure there is a rim to
    // tell from the middle.
    EXPECT_NE(pixel(*big, 0, 20), pixel(*big, 50, 20));
}

// An owner that presses whatever it draws.
class PressingOwner final : public bantek::RenditionKeySource {
public:
    // Mutable because updateRenditionKey is const yet has to count its calls.
    mutable int asked = 0;
    // Changes the caller's key in place, replacing whatever state it held. getFocus may be null,
    // so it is tested before it is written.
    void updateRenditionKey(RenditionKey& key, bool* getFocus, const fnd::Dictionary*) const override
    {
        ++asked;
        key.themeState = bantek::kProThemeStatePressed;
        if (getFocus)
            *getFocus = false;
    }
};

TEST(ThemeFacet, TheOwnerAdjustsTheKeyBeforeTheFacetDraws)
{
    auto button = NSProSystemTheme::facetWithElement(43, 81, nullptr);
    const fnd::Size size = button->naturalSize();
    PressingOwner owner;
    // Drawing at the natural size means no stretching, so the centre pixel can be compared
    // directly with a rendition's centre.
    auto image = drawn(size, [&] { button->drawInFrame(fnd::makeRect(0, 0, size.width, size.height), &owner, nullptr); });
    EXPECT_EQ(owner.asked, 1);
    const long cx = long(size.width / 2), cy = long(size.height / 2);
    EXPECT_EQ(pixel(*image, cx, cy), pixel(*button->imageForState(bantek::kProThemeStatePressed), cx, cy));
    // Without this, the match above would prove nothing if pressed and normal looked alike.
    EXPECT_NE(pixel(*image, cx, cy), pixel(*button->imageForState(bantek::kProThemeStateNormal), cx, cy));
}

TEST(ThemeFacet, ThreadsShareTheKeptFacetsAndRenditions)
{
    // Facets and states no other test asks for, so both threads race to make them.
    constexpr int kParts = 6;
    // Each thread writes just its own row, picked by who, so the arrays need no lock. The stored
    // facet pointers are compared later and not dereferenced.
    std::array<std::array<const NSProThemeFacet*, kParts>, 2> seen {};
    std::array<std::array<std::array<uint8_t, 4>, kParts>, 2> centres {};
    auto work = [&](size_t who) {
        for (int part = 0; part < kParts; ++part) {
            auto facet = NSProSystemTheme::facetWithElement(90, part, 7, 0, nullptr);
            // The local reference ends with each pass, so the addresses can be relied on to match
            // only because the theme keeps its facets.
            seen[who][size_t(part)] = facet.get();
            // Parts 0 to 4 take states 0 to 4, and part 5 wraps round to state 0.
            auto image = facet->imageForState(part % 5);
            centres[who][size_t(part)] = pixel(*image, 8, 8);
        }
    };
    std::thread other(work, 1);
    work(0);
    // Joining makes the other thread's writes visible here, so it must come before the
    // comparisons.
    other.join();
    for (int part = 0; part < kParts; ++part) {
        EXPECT_EQ(seen[0][size_t(part)], seen[1][size_t(part)]);
        EXPECT_EQ(centres[0][size_t(part)], centres[1][size_t(part)]);
    }
}

TEST(KitDrawing, TheFocusRingGlowsOutsideAndEndsWithTheGraphicsState)
{
    const fnd::Rect square = fnd::makeRect(10, 10, 20, 20);
    auto ringed = drawn({ 40, 40 }, [&] {
        // The ring has to be started before the fill, because it applies to what is drawn between
        // start and end.
        bantek::NSProStartNormalFocusRing(0, 0);
        appkit::Color::whiteColor()->setFill();
        appkit::NSRectFill(square);
        bantek::NSProEndFocusRing(0);
        // After the end nothing glows.
        appkit::NSRectFill(fnd::makeRect(36, 36, 2, 2));
    });
    EXPECT_GT(pixel(*ringed, 8, 20)[3], 0); // glow two points left of the square
    // Drawing counts y upwards and pixel() counts rows down, so the fill at y 36 to 38 covers rows
    // 2 and 3 of the 40. Column 34 is two left of its edge at 36, the same distance as in the glow
    // check.
    EXPECT_EQ(pixel(*ringed, 34, 3)[3], 0);  // no glow round the later fill

    // The bezel: an opaque one fills its inside, a transparent one keeps it clear.
    auto opaque = drawn({ 40, 40 }, [] { bantek::NSProDrawBezelRect(fnd::makeRect(0, 0, 40, 40), 0, 0, 1); });
    auto clear = drawn({ 40, 40 }, [] { bantek::NSProDrawBezelRect(fnd::makeRect(0, 0, 40, 40), 0, 0, 0); });
    EXPECT_EQ(pixel(*opaque, 20, 20)[3], 255);
    EXPECT_EQ(pixel(*clear, 20, 20)[3], 0);
    // The last argument changes the inside alone: the rim at the left edge must be the same either
    // way.
    EXPECT_EQ(pixel(*clear, 0, 20), pixel(*opaque, 0, 20));
}

} // namespace
} // namespace bantektest
