// Image-buffer providers: ready everywhere, zeros beyond the buffer, tiled
// Core Image options, and mutable copies that write without touching the source.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/image/DGMutableImage.hpp"
#include "ostrite/core/providers/DGImageBufferProvider.hpp"

#include "ci/Types.hpp"
#include "fnd/Dictionary.hpp"

#include <gtest/gtest.h>

#include <vector>

// The rectangle asked about reaches far outside the 2 by 2 buffer on every side, yet the extent
// has to stay the buffer's own size: readiness and extent are separate answers.
TEST(DGImageBufferProvider, ReadyEverywhereAndZeroBeyondTheBuffer)
{
    const uint32_t fill = 0x11223344u;
    auto provider = DGImageBufferProvider::createWithSize(DGMakeSize(2, 2), kDGFormatARGB8, nullptr, &fill);
    ASSERT_TRUE(provider);
    EXPECT_TRUE(provider->isReadyForRect(DGMakeRect(-50, -50, 1000, 1000)));
    EXPECT_EQ(provider->extent(), DGMakeRect(0, 0, 2, 2));

    // Prefilled with a value that is neither the fill nor zero, so a pixel outside the buffer
    // passes only if the provider really stored a zero there.
    std::vector<uint32_t> pixels(16, 0xAAAAAAAAu);
    // The area starts at (-1, -1), so array position (x, y) holds image pixel (x - 1, y - 1). The
    // buffer's pixels (0, 0) to (1, 1) land at positions 1 to 2 on both axes.
    const DGRect_st area = DGMakeRect(-1, -1, 4, 4);
    ASSERT_TRUE(provider->provideImageData(pixels.data(), 16, &area));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
            EXPECT_EQ(pixels[y * 4 + x], inside ? fill : 0u) << x << "," << y;
        }
    EXPECT_FALSE(provider->provideImageData(nullptr, 16, &area));
    EXPECT_FALSE(provider->provideImageData(pixels.data(), 8, &area)); // rows shorter than the rectangle's
}

TEST(DGImageBufferProvider, CoreImageOptionsCarryTheTileSize)
{
    // The buffer is smaller than one tile, and the option must still report the full 256, not a
    // size clipped to 10.
    auto provider = DGImageBufferProvider::createWithSize(DGMakeSize(10, 10), kDGFormatI8, nullptr);
    ASSERT_TRUE(provider);
    const fnd::Value options = provider->CIImageProviderOptions();
    auto dictionary = options.as<fnd::Dictionary>();
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->objectForKey(fnd::Value(ci::kCIImageProviderTileSize)).unsignedIntegerValue(), 256u);
}

TEST(DGImageBufferProvider, MutableCopyWritesWithoutChangingTheSource)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    auto source = DGImageBufferProvider::createWithSize(DGMakeSize(300, 300), kDGFormatARGB8, space.get());
    ASSERT_TRUE(source);
    auto image = DGImage::createWithImageProvider(source);
    auto writable = fnd::dynamicRefCast<DGMutableImage>(image->mutableCopy());
    ASSERT_TRUE(writable);
    // This raw pointer holds no reference, so writable has to stay alive while copy is used.
    auto* copy = dynamic_cast<DGMutableImageBufferProvider*>(writable->provider().get());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, source.get());
    EXPECT_TRUE(copy->colorSpace() && copy->colorSpace()->isEqualToColorSpace(space.get()));

    const uint32_t value = 0x01020304u;
    // Written through the image and read back through its provider, which shows that the image
    // writes into the copy's storage. With tiles of 256, pixel (280, 280) lies in the last of
    // four.
    writable->setPixelsForArea(DGMakeRect(280, 280, 1, 1), &value, 4);
    // Starts as neither expected value, so a read that reports success without storing anything is
    // caught. The second read starts from value, so the zero must come from the source.
    uint32_t seen = 7;
    const DGRect_st one = DGMakeRect(280, 280, 1, 1);
    ASSERT_TRUE(copy->provideImageData(&seen, 4, &one));
    EXPECT_EQ(seen, value);
    ASSERT_TRUE(source->provideImageData(&seen, 4, &one));
    EXPECT_EQ(seen, 0u);
}
