// Images: validation, getters, re-creation with another alpha info, crops, the JPEG hook.

#include "cg/AccessSession.hpp"
#include "cg/Image.hpp"
#include "platform/graphics/tests/image/ProviderFixtures.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace imgtest;

namespace {

fnd::Ref<cg::ColorSpace> srgb() { return cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB); }

// Builds an sRGB image of 32-bit pixels with no decode array and no interpolation. The provider is
// passed on unchecked, so a null one reaches create(), which BadGeometryGivesNull relies on.
fnd::Ref<cg::Image> rgba8(size_t w, size_t h, size_t rowBytes, fnd::Ref<cg::DataProvider> provider, uint32_t info = 1)
{
    return cg::Image::create(w, h, 8, 32, rowBytes, srgb(), info, std::move(provider), nullptr, false,
        cg::kCGRenderingIntentDefault);
}

} // namespace

TEST(Image, CreateKeepsEveryArgument)
{
    const double decode[6] = { 1, 0, 1, 0, 1, 0 };
    // Seven pixels of 64 bits need 56 bytes, so the 64-byte rows carry 8 bytes of padding. The
    // local reference is kept so that its address can be compared with the image's provider below.
    auto provider = makeProvider(ProviderKind::Direct, patternBytes(64 * 3), 64);
    auto image = cg::Image::create(7, 3, 16, 64, 64, srgb(), 0x1001, provider, decode, true,
        cg::kCGRenderingIntentPerceptual);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 7u);
    EXPECT_EQ(image->height(), 3u);
    EXPECT_EQ(image->bitsPerComponent(), 16u);
    EXPECT_EQ(image->bitsPerPixel(), 64u);
    EXPECT_EQ(image->bytesPerRow(), 64u);
    EXPECT_TRUE(image->colorSpace()->isEqual(*srgb()));
    EXPECT_EQ(image->bitmapInfo(), 0x1001u);
    // The alpha info is the low five bits of the bitmap info: 0x1001 gives 1.
    EXPECT_EQ(image->alphaInfo(), 1u);
    EXPECT_EQ(image->dataProvider().get(), provider.get());
    ASSERT_TRUE(image->decode());
    EXPECT_EQ(image->decode()[0], 1.0);
    EXPECT_TRUE(image->shouldInterpolate());
    EXPECT_EQ(image->renderingIntent(), cg::kCGRenderingIntentPerceptual);
}

TEST(Image, BadGeometryGivesNull)
{
    // 100 bytes hold exactly five rows of 20, and five 4-byte pixels fill such a row, so a 5 by 5
    // RGBA8 image would just fit. A 19-byte row is one byte short of that, and six rows would need
    // 120 bytes.
    auto provider = makeProvider(ProviderKind::Direct, patternBytes(100), 20);
    // Half the size_t range overflows once it is multiplied by 32 bits a pixel or by 20 bytes a
    // row.
    const size_t huge = std::numeric_limits<size_t>::max() / 2;
    struct Case {
        const char* label;
        size_t w, h, bpc, bpp, rowBytes;
        uint32_t info;
    } cases[] = {
        { "zero width", 0, 5, 8, 32, 20, 1 },
        { "zero height", 5, 0, 8, 32, 20, 1 },
        { "row bytes below the pixels", 5, 5, 8, 32, 19, 1 },
        { "provider too short for the rows", 5, 6, 8, 32, 20, 1 },
        { "width times pixel overflows", huge, 1, 8, 32, huge, 1 },
        { "rows times row bytes overflow", 5, huge, 8, 32, 20, 1 },
        { "three bits a component", 5, 5, 3, 12, 20, 0 },
        { "24-bit pixels with an RGB space and alpha", 5, 5, 8, 24, 20, 1 },
        { "one component with an RGB space", 5, 5, 8, 8, 20, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(cg::Image::create(c.w, c.h, c.bpc, c.bpp, c.rowBytes, srgb(), c.info, provider, nullptr, false,
            cg::kCGRenderingIntentDefault));
    }
    // The geometry is good here, so the missing provider alone causes the null.
    EXPECT_FALSE(rgba8(5, 5, 20, nullptr));
}

TEST(Image, RecreationOverTheSameProviderWithAnotherAlphaInfo)
{
    auto provider = makeProvider(ProviderKind::Direct, patternBytes(32), 16);
    auto skip = rgba8(4, 2, 16, provider, 6);
    ASSERT_TRUE(skip);
    // Masking with ~0x1F drops the old alpha info and keeps the other bitmap bits, then 2 goes in:
    // 6 becomes 2. Both images read the same provider.
    auto alpha = rgba8(skip->width(), skip->height(), skip->bytesPerRow(), skip->dataProvider(),
        (skip->bitmapInfo() & ~0x1Fu) | 2);
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->dataProvider().get(), provider.get());
    EXPECT_EQ(alpha->alphaInfo(), 2u);
    EXPECT_TRUE(alpha->layout().hasAlpha());
    EXPECT_FALSE(skip->layout().hasAlpha());
}

TEST(Image, CropCountsFromTheTopLeftAndClipsToTheImage)
{
    constexpr size_t kW = 6, kH = 5, kRow = 28; // RGBA8 with 4 padding bytes
    const auto bytes = patternBytes(kRow * kH);
    for (ProviderKind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        auto image = rgba8(kW, kH, kRow, makeProvider(kind, bytes, kRow));
        ASSERT_TRUE(image);
        // (4.5, 1.2, 9, 2.5): integral (4, 1, 10, 3), clipped to (4, 1, 2, 3).
        auto crop = image->createWithImageInRect(fnd::makeRect(4.5, 1.2, 9, 2.5));
        ASSERT_TRUE(crop);
        // The far corner (13.5, 3.7) rounds out to (14, 4). The image ends at x = 6, which leaves
        // columns 4 and 5 and rows 1 to 3.
        EXPECT_EQ(crop->width(), 2u);
        EXPECT_EQ(crop->height(), 3u);
        auto session = cg::AccessSession::create(crop->dataProvider());
        ASSERT_TRUE(session);
        for (size_t r = 0; r < 3; ++r) {
            uint8_t row[8];
            size_t done = 0;
            // getBytes may return less than asked, so the loop gathers the 8 bytes of a row. The
            // assertion on got ends the test when nothing comes; without it the loop would spin.
            while (done < 8) {
                const size_t got = session->getBytes(row + done, 8 - done);
                ASSERT_GT(got, 0u);
                done += got;
            }
            // Byte i of crop row r lies in parent row 1 + r, four 4-byte pixels in: the first one
            // is 28 + 16 = 44.
            for (size_t i = 0; i < 8; ++i)
                EXPECT_EQ(row[i], bytes[(1 + r) * kRow + 4 * 4 + i]) << "row " << r;
            // Steps over the rest of the stride, which is asked of the crop rather than assumed.
            // Nothing is read after the last row, so it needs no step.
            if (r < 2)
                session->skipForward(crop->bytesPerRow() - 8);
        }
        // Column 6 is the first one past the image, so this rectangle shares no pixel with it.
        EXPECT_FALSE(image->createWithImageInRect(fnd::makeRect(6, 0, 3, 3)));
        EXPECT_FALSE(image->createWithImageInRect(fnd::makeRect(1, 1, 0, 3)));
        EXPECT_FALSE(image->createWithImageInRect(cg::kRectNull));
    }
}

TEST(Image, CropOfADirectImageOutlivesItsParent)
{
    // Declared before the provider so that it outlives it: the release callback writes here.
    Counters counters;
    auto provider = makeProvider(ProviderKind::Direct, patternBytes(16 * 4), 16, &counters);
    // The parent is a temporary that dies at the end of this statement, and the test's provider
    // reference was moved into it. From here on the crop has to keep the bytes alive.
    auto crop = rgba8(4, 4, 16, std::move(provider))->createWithImageInRect(fnd::makeRect(1, 1, 2, 2));
    ASSERT_TRUE(crop);
    EXPECT_EQ(counters.releases.load(), 0);
    EXPECT_EQ(crop->dataProvider()->directBytes()[0], uint8_t(16 + 4));
    crop = nullptr;
    EXPECT_EQ(counters.releases.load(), 1);
}

namespace {
int gFakeJPEGCalls = 0;
// Decodes nothing: it wraps the given bytes as a single 4-byte pixel and passes on the intent, so
// the test can tell that its arguments got through.
fnd::Ref<cg::Image> fakeJPEGDecoder(fnd::Ref<cg::DataProvider> data, const double*, bool interpolate,
    cg::ColorRenderingIntent intent)
{
    ++gFakeJPEGCalls;
    return cg::Image::create(1, 1, 8, 32, 4, srgb(), 5, std::move(data), nullptr, interpolate, intent);
}
} // namespace

TEST(Image, JPEGConstructorUsesTheInstalledDecoder)
{
    gFakeJPEGCalls = 0;
    auto data = makeProvider(ProviderKind::Direct, patternBytes(4), 4);
    // Whatever decoder was installed before goes back at the end.
    const cg::Image::JPEGDecoderFunction previous = cg::Image::setJPEGDecoder(nullptr);
    EXPECT_FALSE(cg::Image::createWithJPEGDataProvider(data, nullptr, true, cg::kCGRenderingIntentDefault));
    EXPECT_EQ(cg::Image::setJPEGDecoder(fakeJPEGDecoder), nullptr);
    auto image = cg::Image::createWithJPEGDataProvider(data, nullptr, true, cg::kCGRenderingIntentRelativeColorimetric);
    // Restoring comes before the ASSERT below, which would otherwise return from the test with the
    // fake still installed for later tests.
    EXPECT_EQ(cg::Image::setJPEGDecoder(previous), fakeJPEGDecoder);
    ASSERT_TRUE(image);
    EXPECT_EQ(gFakeJPEGCalls, 1);
    EXPECT_EQ(image->renderingIntent(), cg::kCGRenderingIntentRelativeColorimetric);
}
