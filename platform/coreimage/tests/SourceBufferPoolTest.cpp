// Provider tiles of a render come from the render buffer pool and go back to
// it: a later render is handed zeroed memory all the same, and gives the
// same pixels.

#include "platform/coreimage/tests/TestSupport.hpp"

#include "fnd/Data.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace citest;

namespace {

// 8-bit RGBA tiles of a pattern; counts the tiles it was handed with any nonzero byte.
class ZeroCheckingProvider final : public fnd::Object, public ci::ImageProvider {
public:
    void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h, const fnd::Value&) override
    {
        auto* bytes = static_cast<uint8_t*>(data);
        bool zeroed = true;
        for (size_t r = 0; r < h; ++r)
            for (size_t i = 0; i < w * 4; ++i)
                zeroed &= bytes[r * rowBytes + i] == 0;
        if (!zeroed)
            dirty.fetch_add(1);
        for (size_t r = 0; r < h; ++r)
            for (size_t c = 0; c < w; ++c) {
                uint8_t* p = bytes + r * rowBytes + c * 4;
                p[0] = uint8_t((x + c) * 3), p[1] = uint8_t((y + r) * 5), p[2] = uint8_t((x + c + y + r) * 7), p[3] = 255;
            }
    }
    std::atomic<int> dirty { 0 };
};

} // namespace

TEST(SourceBufferPool, ProviderTilesAreKeptBetweenRendersAndHandedOutZeroed)
{
    SettingsGuard settings;
    ci::releaseRenderBuffers();
    constexpr size_t kSide = 1024, kTile = 512; // four tiles of a megabyte
    auto provider = fnd::make<ZeroCheckingProvider>();
    auto image = ci::Image::imageWithImageProvider(provider, kSide, kSide, ci::kCIFormatRGBA8,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), tileOptions(kTile))
                     ->imageByLanczosScale(0.25, 1);
    auto context = ci::Context::create();
    bool ok = false;
    const std::vector<float> first = renderFloats(*context, *image, 0, 0, kSide / 4, kSide / 4, &ok);
    ASSERT_TRUE(ok);
    EXPECT_GE(ci::renderBufferPoolBytes(), 4 * kTile * kTile * 4);
    for (int again = 0; again < 2; ++again) {
        const std::vector<float> next = renderFloats(*context, *image, 0, 0, kSide / 4, kSide / 4, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(0, std::memcmp(first.data(), next.data(), first.size() * sizeof(float)));
    }
    EXPECT_EQ(provider->dirty.load(), 0);
    ci::releaseRenderBuffers();
    EXPECT_EQ(ci::renderBufferPoolBytes(), 0u);
}
