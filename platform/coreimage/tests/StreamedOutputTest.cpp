// A blur whose last vertical pass writes the output straight from its rows
// gives the bytes of the same blur whose pass goes through its plane and an
// output pass (an identity tile kernel read after the blur keeps it on that
// road): 8-bit and float outputs, through a crop inside the image, a colour
// matrix and the conversion to an output space, over several regions, at 1
// and 4 threads, into output of several huge-page blocks. A render whose
// source fails before the streamed stage fails.

#include "platform/coreimage/tests/TestSupport.hpp"

#include "ci/Context.hpp"
#include "ci/Kernel.hpp"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

using namespace citest;

namespace {

fnd::Ref<ci::Kernel> identityTileKernel()
{
    static auto k = ci::Kernel::createTileKernel("same", { ci::KernelArgumentKind::Sampler },
        [](const ci::TileOutput& o, const ci::TileSamplers& s, const ci::KernelArguments&) {
            for (int64_t y = o.y0; y < o.y1; ++y)
                for (int64_t x = o.x0; x < o.x1; ++x)
                    o.at(x, y) = s.read(0, x, y);
        });
    return k;
}

fnd::Ref<ci::Kernel> warmMatrix()
{
    static auto k = ci::Kernel::createColorMatrixKernel("warm", { ci::KernelArgumentKind::Sampler },
        [](const ci::KernelArguments&) {
            return ci::ColorMatrix { { { 0.9f, 0.1f, 0.0f, 0, 0.01f }, { 0.05f, 0.9f, 0.05f, 0, 0 },
                { 0, 0.1f, 0.8f, 0, 0 }, { 0, 0, 0, 1, 0 } } };
        },
        { .preservesOpacity = true });
    return k;
}

struct GraphCase {
    std::string name;
    /// The operations after the blur, given the blur (or the blur kept on the plane road).
    std::function<fnd::Ref<ci::Image>(const fnd::Ref<ci::Image>&)> after;
    cg::Rect bounds;
};

} // namespace

TEST(StreamedOutput, BlursWriteTheBytesOfThePlaneRoad)
{
    SettingsGuard guard;
    constexpr size_t kW = 1300, kH = 900;
    std::mt19937 rng(23);
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto source = ci::Image::imageWithBitmapData(randomRGBA8(rng, kW, kH), kW * 4, { double(kW), double(kH) },
        ci::kCIFormatRGBA8, srgb);
    const cg::Rect whole = source->extent();
    const std::vector<GraphCase> cases = {
        { "cropped to the image", [&](const fnd::Ref<ci::Image>& b) { return b->imageByCroppingToRect(whole); }, whole },
        { "colour matrix, crop inside", [&](const fnd::Ref<ci::Image>& b) {
             return ci::Image::imageByApplyingKernel(warmMatrix(), { ci::KernelArgument::fromImage(b) })
                 ->imageByCroppingToRect(fnd::makeRect(37, 21, 1001, 777));
         }, fnd::makeRect(37, 21, 1001, 777) },
    };
    for (const GraphCase& c : cases)
        for (double sigma : { 10.0, 4.5 })
            for (size_t threads : { size_t(1), size_t(4) })
                for (ci::Format format : { ci::kCIFormatRGBA8, ci::kCIFormatRGBAf }) {
                    SCOPED_TRACE(c.name + ", sigma " + std::to_string(sigma) + ", " + std::to_string(threads)
                        + " threads, " + (format == ci::kCIFormatRGBA8 ? "8-bit" : "float"));
                    ci::setRenderThreadCount(threads);
                    ci::setRenderRegionSize(512);
                    auto blurred = source->imageByGaussianBlur(sigma);
                    auto streamed = c.after(blurred);
                    auto planed = c.after(
                        ci::Image::imageByApplyingKernel(identityTileKernel(), { ci::KernelArgument::fromImage(blurred) }));
                    const size_t w = size_t(c.bounds.size.width), h = size_t(c.bounds.size.height);
                    const size_t bytes = w * h * (format == ci::kCIFormatRGBA8 ? 4 : 16);
                    auto render = [&](const ci::Image& image) {
                        // Fresh memory, as an application's new buffer is.
                        std::unique_ptr<uint8_t[]> out(new uint8_t[bytes]);
                        auto context = ci::Context::create();
                        EXPECT_TRUE(context->render(image, out.get(), bytes / h, c.bounds, format, srgb.get()));
                        return out;
                    };
                    auto a = render(*streamed), b = render(*planed);
                    EXPECT_EQ(std::memcmp(a.get(), b.get(), bytes), 0);
                }
}

TEST(StreamedOutput, ASourceThatFailsFailsTheRender)
{
    SettingsGuard guard;
    ci::setRenderThreadCount(3);
    ci::setRenderRegionSize(512);
    // Provider tiles of the lower half fail.
    auto provider = fnd::make<RecordingProvider>([](size_t, size_t y, uint16_t* px) {
        if (y >= 600)
            throw std::runtime_error("unreadable tile");
        px[0] = px[1] = px[2] = 20000;
        px[3] = 65535;
    });
    auto image = ci::Image::imageWithImageProvider(provider, 1200, 1000, ci::kCIFormatRGBA16, nullptr, tileOptions(128))
                     ->imageByGaussianBlur(10)
                     ->imageByCroppingToRect(fnd::makeRect(0, 0, 1200, 1000));
    std::vector<uint8_t> out(size_t(1200) * 1000 * 4);
    auto context = ci::Context::create();
    EXPECT_FALSE(context->render(*image, out.data(), 1200 * 4, fnd::makeRect(0, 0, 1200, 1000), ci::kCIFormatRGBA8, nullptr));
}
