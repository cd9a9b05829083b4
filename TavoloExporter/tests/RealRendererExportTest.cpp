// The slideshow renderer behind the exporter on llvmpipe: a montage whose
// top layer draws a two-coloured picture over the lower half of the frame
// is exported for one second; the frames ffmpeg decodes match the
// renderer's own snapshots (written as PNG) at PSNR of 35 dB or more, with
// the top row on top; a second exporter of the same show at the same time
// gives the same frames.

#include "ExportFixture.hpp"
#include "ToolReader.hpp"

#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Image.hpp"
#include "cg/DataProvider.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "pixfmt/PixelFormat.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int W = 96, H = 72;
const gltest::Rgba8 kLeft { 200, 40, 90, 255 }, kRight { 30, 160, 220, 255 };

bool writePNG(const fs::path& path, const std::vector<uint8_t>& topFirst)
{
    auto provider = cg::DataProvider::createWithData(fnd::Data::create(topFirst));
    auto image = cg::Image::create(W, H, 8, 32, size_t(W) * 4, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
        pixfmt::kAlphaPremultipliedLast, provider, nullptr, false, cg::kCGRenderingIntentDefault);
    auto destination = iio::ImageDestination::createWithURL(path.string(), iio::kUTTypePNG, 1);
    if (!image || !destination)
        return false;
    destination->addImage(image);
    return destination->finalize();
}

class RealRendererExport : public extest::ExportFixture {
protected:
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        ExportFixture::SetUp();
    }
    void TearDown() override
    {
        TRSetTopLayerFactory({});
        ExportFixture::TearDown();
    }
    fnd::Ref<TEExporter> realExporter(const fnd::Ref<TCMontage>& montage)
    {
        auto exporter = TEExporter::initWithMontage(montage);
        exporter->setFrameHook([this](uint64_t, double time) {
            std::lock_guard guard(mutex_);
            frameTimes_.push_back(time);
        });
        return exporter;
    }
};

} // namespace

TEST_F(RealRendererExport, DecodedFramesMatchTheRenderersSnapshots)
{
    trenginetest::installTestLayers(trgltest::halvesImage(8, 8, kLeft, kRight), { 0, -0.375, 2, 0.75 });
    auto montage = trenginetest::montageLasting(3);
    auto exporter = realExporter(montage);
    const std::string out = path("real.mp4");
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(exporter->exportMontageToFileAtPath(fnd::String(out), { W, H }, 0, 1, nullptr, &error))
        << (error ? error->description().utf8() : "");
    const auto times = frameTimes();
    ASSERT_EQ(times.size(), 31u);

    // The renderer's snapshots at the frame times, top row first, kept as PNG.
    auto snapshots = TEExporter::initWithMontage(montage);
    ASSERT_TRUE(snapshots->setupExportForSize({ W, H }, nullptr));
    const auto decoded = extest::rgbFrames(out);
    const size_t rgbBytes = size_t(W) * H * 3;
    ASSERT_EQ(decoded.size(), rgbBytes * 31);
    for (size_t k : { size_t(0), size_t(15), size_t(30) }) {
        auto image = snapshots->snapshotAtTime(times[k], nullptr);
        ASSERT_TRUE(image);
        const uint8_t* bottomUp = image->representations().front()->bitmapData();
        std::vector<uint8_t> topFirst(size_t(W) * H * 4), rgb(rgbBytes);
        for (int y = 0; y < H; ++y)
            std::copy_n(bottomUp + size_t(H - 1 - y) * W * 4, size_t(W) * 4, topFirst.data() + size_t(y) * W * 4);
        ASSERT_TRUE(writePNG(folder_ / ("snapshot-" + std::to_string(k) + ".png"), topFirst));
        for (size_t i = 0; i < size_t(W) * H; ++i)
            std::copy_n(&topFirst[i * 4], 3, &rgb[i * 3]);
        EXPECT_GE(extest::psnr(decoded.data() + k * rgbBytes, rgb.data(), rgbBytes), 35.0) << "frame " << k;
        // The picture lies over the lower half (the sprite is placed about the centre, two units wide): the
        // top rows are clear, the bottom left is the left colour.
        const uint8_t* frame = decoded.data() + k * rgbBytes;
        EXPECT_LT(frame[(size_t(2) * W + W / 4) * 3], 20);
        const uint8_t* low = frame + (size_t(H - 4) * W + W / 4) * 3;
        EXPECT_NEAR(low[0], kLeft.r, 12);
        EXPECT_NEAR(low[2], kLeft.b, 12);
    }
    snapshots->cleanupExport();
}
