// Proxies: sizes, the Lanczos choice of the scaled images, and the half-size
// image read straight from a real cache page, whole and in tiles.

#include "ostrite/core/tests/CachedProviderTest.hpp"

#include "ci/Context.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/providers/DGCachedImageProvider.hpp"
#include "ostrite/pipeline/session/DGProxy.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace cachedtest;

namespace {

// Puts a bitmap behind a real page cache and waits until its image can be read, so the tests work
// on true cache pages.
struct ReadyProxyImage {
    explicit ReadyProxyImage(uint64_t w, uint64_t h)
        : bitmap(w, h, kDGFormatARGB8)
        , cache("Proxy Pages", bitmap)
    {
        auto request = newTiledRequest(bitmap, 0, false);
        request->setCanTile(false);
        provider = DGCachedImageProvider::createWithRequest(request, cache.cache);
        image = DGImage::createWithImageProvider(provider);
        image->prefetchImage();
        // The prefetch may finish later, so readiness is polled. If the wait runs out, the flag
        // stays false, and each test asserts it before going on.
        ready = lumtest::eventually([&] { return image->isReady(); });
    }
    // The order matters: the cache is built from the bitmap, and the provider and image, declared
    // last, are released before both.
    Bitmap bitmap;
    Cache cache;
    fnd::Ref<DGCachedImageProvider> provider;
    fnd::Ref<DGImage> image;
    bool ready = false;
};

// Kept outside the function because the scaler has no object to store it in. Clear it before each
// use, or earlier choices remain in the list.
std::vector<bool> gLanczosAsked;
// Notes the choice and then scales as usual, so the calls under test still return real images.
fnd::Ref<ci::Image> recordingScaler(const fnd::Ref<ci::Image>& image, DGSize_st size, bool lanczos)
{
    gLanczosAsked.push_back(lanczos);
    return DGImage::CIImageScaled(image, size, lanczos);
}

TEST(ProxyTest, SizesAndScalingChoices)
{
    ReadyProxyImage proxyImage(1001, 667);
    ASSERT_TRUE(proxyImage.ready);
    auto proxy = DGProxy::create(nullptr, proxyImage.image);
    EXPECT_EQ(proxy->proxySize(), (DGSize_st { 1001, 667 }));
    // Odd sizes are halved downwards: 1001 gives 500 and 667 gives 333.
    EXPECT_EQ(proxy->downsampleSize(), (DGSize_st { 500, 333 }));
    EXPECT_TRUE(proxy->isReady());
    EXPECT_EQ(proxy->masterImage(), nullptr);

    gLanczosAsked.clear();
    DGProxy::setScalerForTesting(recordingScaler);
    EXPECT_TRUE(proxy->downsampleImageOfSize({ 250, 166 }));
    EXPECT_TRUE(proxy->proxyImageOfSize({ 300, 200 }, false));
    EXPECT_TRUE(proxy->proxyImageOfSize({ 300, 200 }, true));
    // The replaced scaler is shared by all proxies, so it is put back before the list is checked.
    // The EXPECT lines above do not leave the test early, so this line is reached.
    DGProxy::setScalerForTesting(nullptr);
    EXPECT_EQ(gLanczosAsked, (std::vector<bool> { false, false, true }));

    auto empty = DGProxy::create(nullptr, nullptr);
    EXPECT_EQ(empty->proxyImage(), nullptr);
    EXPECT_EQ(empty->proxySize(), (DGSize_st {}));
    EXPECT_FALSE(empty->isReady());
    // With no image there is nothing to fetch; the call just has to return.
    empty->prefetch();
    EXPECT_EQ(empty->downsampleImage(), nullptr);
}

TEST(ProxyTest, DownsampleFillsExactlyTheRectangleAskedFor)
{
    ReadyProxyImage proxyImage(41, 31);
    ASSERT_TRUE(proxyImage.ready);
    const Bitmap& source = proxyImage.bitmap;
    auto provider = DGProxyDownsampleProvider::create(proxyImage.provider, { 20, 15 });
    // The last rectangle runs past the 20 x 15 image on purpose, to test the filling beyond the
    // source.
    struct Case {
        size_t x, y, w, h;
    } cases[] = { { 0, 0, 20, 15 }, { 3, 2, 5, 4 }, { 19, 14, 1, 1 }, { 16, 10, 8, 8 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        // Twelve spare bytes per row, filled with 0xEE like the rest, reveal a write beyond the
        // row's pixels.
        const size_t rowBytes = c.w * 4 + 12;
        std::vector<uint8_t> out(rowBytes * c.h, 0xEE);
        provider->provideImageData(out.data(), rowBytes, c.x, c.y, c.w, c.h, fnd::Value());
        for (size_t row = 0; row < c.h; ++row)
            for (size_t col = 0; col < c.w; ++col) {
                // Halving takes every second pixel without averaging: output pixel (3, 2) is
                // source pixel (6, 4).
                const uint64_t sx = 2 * (c.x + col), sy = 2 * (c.y + row);
                const uint8_t* got = out.data() + row * rowBytes + col * 4;
                // The source's edge decides, not the half size. In the last case, column 20 reads
                // source column 40 of 41 and is still a pixel, while column 21 would need 42 and
                // must be zero.
                const bool inside = sx < source.width && sy < source.height;
                for (int b = 0; b < 4; ++b)
                    ASSERT_EQ(got[b], inside ? source.pixel(sx, sy)[b] : 0) << "pixel " << col << "," << row;
            }
        // Nothing past each row's pixels.
        for (size_t row = 0; row < c.h; ++row)
            for (size_t b = c.w * 4; b < rowBytes; ++b)
                ASSERT_EQ(out[row * rowBytes + b], 0xEE);
    }
}

TEST(ProxyTest, TheDownsampleImageIsMadeOnceAtHalfSize)
{
    ReadyProxyImage proxyImage(64, 48);
    ASSERT_TRUE(proxyImage.ready);
    auto proxy = DGProxy::create(proxyImage.image, proxyImage.image);
    fnd::Ref<ci::Image> half = proxy->downsampleImage();
    ASSERT_TRUE(half);
    // The second call must return the same object, not an equal one made anew.
    EXPECT_EQ(half.get(), proxy->downsampleImage().get());
    EXPECT_EQ(half->extent().size.width, 32);
    EXPECT_EQ(half->extent().size.height, 24);
}

TEST(ProxyTest, ScaledProviderDrawsTheWholeImageAcrossTiles)
{
    ReadyProxyImage proxyImage(32, 32);
    ASSERT_TRUE(proxyImage.ready);
    auto space = DGColorSpace::newsRGBColorSpace();
    auto provider = DGProxyScaledProvider::create(proxyImage.image, kDGFormatRGBA8, space, { 16, 16 });
    ASSERT_TRUE(provider);
    // The whole scaled image in one call, then its four quadrants: each
    // quadrant matches its part of the whole.
    std::vector<uint8_t> whole(16 * 4 * 16, 0);
    provider->provideImageData(whole.data(), 16 * 4, 0, 0, 16, 16, fnd::Value());
    for (size_t qy = 0; qy < 2; ++qy)
        for (size_t qx = 0; qx < 2; ++qx) {
            std::vector<uint8_t> part(8 * 4 * 8, 0);
            provider->provideImageData(part.data(), 8 * 4, qx * 8, qy * 8, 8, 8, fnd::Value());
            // A quadrant row has 8 * 4 = 32 bytes and a whole row 64. Row 0 of the lower right
            // quadrant thus starts at (8 + 0) * 64 + 32 = 544. The tolerance of 2 allows for small
            // differences between separate renders.
            for (size_t row = 0; row < 8; ++row)
                for (size_t b = 0; b < 8 * 4; ++b)
                    ASSERT_NEAR(part[row * 32 + b], whole[(qy * 8 + row) * 64 + qx * 32 + b], 2)
                        << "quadrant " << qx << "," << qy << " row " << row;
        }
}

} // namespace
