// Stage buffers kept between renders: a render leaves its buffers in the
// pool, the next render takes them and gives the same bytes, the pool keeps
// no more than its bound, and releasing empties it.

#include "platform/coreimage/tests/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace citest;

namespace {

struct PoolGuard {
    ~PoolGuard()
    {
        ci::setRenderBufferPoolSize(0);
        ci::releaseRenderBuffers();
    }
};

} // namespace

TEST(RenderBufferPool, BuffersOutliveTheirRenderWithinTheBoundAndAreReleasedOnRequest)
{
    SettingsGuard settings;
    PoolGuard poolGuard;
    ci::releaseRenderBuffers();
    EXPECT_EQ(ci::renderBufferPoolBytes(), 0u);
    constexpr size_t w = 512, h = 384;
    std::vector<uint8_t> bytes(w * h * 4);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = i % 4 == 3 ? 255 : uint8_t((i * 37) >> 3);
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto image = ci::Image::imageWithBitmapData(fnd::Data::create(bytes.data(), bytes.size()), w * 4,
        { double(w), double(h) }, ci::kCIFormatRGBA8, srgb)
                     ->imageByClampingToExtent()
                     ->imageByGaussianBlur(6)
                     ->imageByLanczosScale(0.2, 1);
    auto context = ci::Context::create();
    const int64_t ow = int64_t(w / 5), oh = int64_t(h / 5);
    bool ok = false;
    const std::vector<float> first = renderFloats(*context, *image, 0, 0, ow, oh, &ok);
    ASSERT_TRUE(ok);
    const size_t kept = ci::renderBufferPoolBytes();
    EXPECT_GT(kept, 0u);

    // The next render takes the kept buffers (their old contents overwritten) and gives them back.
    const std::vector<float> second = renderFloats(*context, *image, 0, 0, ow, oh, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(0, std::memcmp(first.data(), second.data(), first.size() * sizeof(float)));
    EXPECT_EQ(ci::renderBufferPoolBytes(), kept);

    // A bound below what is kept empties the pool; renders then keep at most the bound.
    ci::setRenderBufferPoolSize(kept / 2);
    EXPECT_EQ(ci::renderBufferPoolBytes(), 0u);
    ASSERT_TRUE(renderFloats(*context, *image, 0, 0, ow, oh, &ok) == first && ok);
    EXPECT_LE(ci::renderBufferPoolBytes(), kept / 2);

    ci::setRenderBufferPoolSize(0);
    ASSERT_TRUE(renderFloats(*context, *image, 0, 0, ow, oh, &ok) == first && ok);
    EXPECT_GT(ci::renderBufferPoolBytes(), 0u);
    ci::releaseRenderBuffers();
    EXPECT_EQ(ci::renderBufferPoolBytes(), 0u);
}
