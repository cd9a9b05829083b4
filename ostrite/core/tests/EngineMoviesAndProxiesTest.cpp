// Through the facade with its caches built: a movie frame at a time from the
// tier-3 cache, and a proxy of a master read through the master cache from
// the proxy cache.

#include "FactoryTestSupport.hpp"
#include "MovieFixtures.hpp"
#include "fixtures/FacadeTestEngine.hpp"

#include "ostrite/core/requests/DGMovieImageRequest.hpp"
#include "ostrite/core/factories/DGProxyRequest.hpp"
#include "ostrite/core/image/DGImage.hpp"

namespace {

using namespace factorytest;

// Each test asks the shared facade for an image through a request, copies the result out with
// engineMovieWholeImage and compares chosen ARGB pixels with expected colours inside a small
// tolerance. The source files are written first, because the requests refer to them by path. The
// movie test keys its request by frame index, while the proxy test first obtains a master from the
// facade and builds the second request from that image.
class EngineMoviesAndProxies : public FactoryFiles { };

std::vector<uint8_t> engineMovieWholeImage(DGImage& image)
{
    const DGRect_st extent = image.extent();
    const uint32_t pixel = DGFormatBytesPerPixel(image.format());
    // The rows are packed with no padding, so pixel (x, y) starts at (y * width + x) * pixel. The
    // 0xA5 fill keeps bytes that were never written from passing as zeros.
    std::vector<uint8_t> bytes(extent.size.width * extent.size.height * pixel, 0xA5);
    EXPECT_TRUE(image.provideImageData(bytes.data(), extent.size.width * pixel, &extent));
    return bytes;
}

TEST_F(EngineMoviesAndProxies, MovieFramesComeFromTheTier3Cache)
{
    Ostrite& facade = facadetest::engine();
    ASSERT_TRUE(mediatest::writeMovieFixture(path("clip.mov"), mediatest::fourColourMovie()));
    const auto colours = mediatest::fourColourMovie().frames;
    auto space = DGColorSpace::newsRGBColorSpace();
    // Asking for frame 2 before frame 0 means neither playback order nor a result left from the
    // previous pass can give the right colours.
    for (size_t frame : { 2u, 0u }) {
        auto key = DGImageKey::createWithExtent(DGMakeRect(0, 0, 32, 24), DGMakeSize(32, 24), int64_t(frame),
            kDGFormatARGB8, space.get());
        // The time falls in the middle of a frame's 150-unit span: frame 2 gives 2 * 150 + 75 =
        // 375, between 300 and 450, so small rounding cannot reach a neighbour.
        auto request = DGMovieImageRequest::createWithKey(
            key, fnd::String(path("clip.mov")), media::makeMovieTime(int64_t(frame) * 150 + 75, 600));
        fnd::Ref<DGImage> image = facade.imageForRequest(request);
        ASSERT_TRUE(image);
        const std::vector<uint8_t> bytes = engineMovieWholeImage(*image);
        // Checks the first and last pixels: 32 * 24 * 4 is 3072 bytes, so the last one starts at
        // 3068.
        for (size_t at : { size_t(0), bytes.size() - 4 }) {
            EXPECT_EQ(bytes[at], 255);
            EXPECT_NEAR(bytes[at + 1], colours[frame].r, 8);
            EXPECT_NEAR(bytes[at + 2], colours[frame].g, 8);
            EXPECT_NEAR(bytes[at + 3], colours[frame].b, 8);
        }
    }
}

TEST_F(EngineMoviesAndProxies, ProxyOfAMasterComesFromTheProxyCache)
{
    Ostrite& facade = facadetest::engine();
    auto file = write8("master.jpg", 800, 600, iio::kUTTypeJPEG);
    fnd::Ref<DGImage> master = facade.imageForRequest(fileRequest(file.get(), DGMakeSize(800, 600), kDGFormatARGB8));
    ASSERT_TRUE(master);
    auto request = DGProxyRequest::createWithMasterImage(master, DGMakeSize(200, 150));
    ASSERT_TRUE(request);
    fnd::Ref<DGImage> proxy = facade.imageForRequest(request);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->size(), DGMakeSize(200, 150));
    const std::vector<uint8_t> bytes = engineMovieWholeImage(*proxy);
    const Pixels reference = referencePixels(path("master.jpg"), kDGFormatARGB8);
    for (uint64_t y : { 0u, 75u, 149u })
        for (uint64_t x : { 0u, 100u, 199u }) {
            const uint8_t* got = bytes.data() + (y * 200 + x) * 4;
            // Each proxy pixel covers 4 by 4 master pixels, and the + 2 samples near the middle of
            // that block: x = 199 reads column 798. The clamp keeps the lookup within 800 by 600.
            const uint8_t* want = reference.at(std::min<uint64_t>(x * 4 + 2, 799), std::min<uint64_t>(y * 4 + 2, 599));
            EXPECT_EQ(got[0], 255);
            EXPECT_NEAR(got[1], want[1], 6) << x << ", " << y;
            EXPECT_NEAR(got[2], want[2], 6) << x << ", " << y;
        }
}

} // namespace
