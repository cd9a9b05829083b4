// The slideshow renderer behind the exporter on llvmpipe: a montage whose
// top layer draws a two-coloured picture over the lower half of the frame
// is exported for one second; the frames ffmpeg decodes match the
// renderer's own snapshots (written as PNG) at PSNR of 35 dB or more, with
// the top row on top; a second exporter of the same show at the same time
// gives the same frames. A show whose first slide is a photograph drawn by
// the fallback effect shows the photograph from its first frame on.

#include "ExportFixture.hpp"
#include "ToolReader.hpp"

#include "TavoloRenderer/Source/engine/images/TRTrivialAssetManager.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"
#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"
#include "ToolFixtures.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Image.hpp"
#include "cg/DataProvider.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "pixfmt/PixelFormat.hpp"

#include <tuple>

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

// Photographs (made by ImageMagick: two coloured quarters over a gradient,
// the frame's shape; a large JPEG read through the picture cache, a PNG
// smaller than the frame read as it is) on the only slide of an effect the
// library does not hold, which the fallback composition draws over the
// whole frame, in shows of a few frames and of a second.
TEST_F(RealRendererExport, APhotographOnTheFirstSlideShowsFromTheFirstFrame)
{
    // The renderer's own layer tree (another test's tear-down leaves none).
    TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    const std::pair<const char*, int> photos[] = { { "photo.jpg", 1024 }, { "small.png", 64 } };
    for (const auto& [name, width] : photos) {
        for (const double duration : { 0.2, 1.0 }) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(duration) + " s");
            const std::string photo = path(name);
            const int w = width, h = width * 3 / 4;
            ASSERT_TRUE(
                mediatest::runCommand("convert -size " + std::to_string(w) + "x" + std::to_string(h)
                    + " gradient:'#d04020-#2050c0' -fill '#30c050' -draw 'rectangle 0,0 "
                    + std::to_string(w / 2 - 1) + "," + std::to_string(h / 2 - 1)
                    + "' -fill '#f0e040' -draw 'rectangle " + std::to_string(w / 2) + ","
                    + std::to_string(h / 2) + " " + std::to_string(w - 1) + ","
                    + std::to_string(h - 1) + "' " + mediatest::shellQuoted(photo)));
            auto montage = TCMontage::createFromScratch();
            montage->rootPlug()->setMainDuration(duration);
            auto top
                = fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container());
            auto serial = montage->createSerializerContainer();
            auto slides = top->setPlugForContainer(serial, fnd::String("slides"));
            slides->setMainDuration(duration);
            slides->setSize({ 2, 2 });
            auto effect = montage->createEffectContainer();
            effect->setEffectID(fnd::String("NoSuchEffect"));
            effect->addSlideForAsset(montage->videoAssetForFileAtPath(fnd::String(photo)));
            serial->addPlugForContainer(effect)->setMainDuration(duration);

            auto exporter = TEExporter::initWithMontage(montage);
            exporter->setAssetManagementDelegate(std::shared_ptr<MediaManagementProtocol>(
                &TRTrivialAssetManager::shared(), [](MediaManagementProtocol*) {}));
            const std::string out = path("photo.mp4");
            fnd::Ref<fnd::Error> error;
            ASSERT_TRUE(exporter->exportMontageToFileAtPath(
                fnd::String(out), { W, H }, 0, duration, nullptr, &error))
                << (error ? error->description().utf8() : "");
            montage->demolish();

            std::string expected;
            ASSERT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -i "
                    + mediatest::shellQuoted(photo) + " -vf scale=" + std::to_string(W) + ":"
                    + std::to_string(H) + " -f rawvideo -pix_fmt rgb24 -",
                &expected));
            const size_t rgbBytes = size_t(W) * H * 3;
            ASSERT_EQ(expected.size(), rgbBytes);
            const auto decoded = extest::rgbFrames(out);
            const size_t frames = size_t(std::lround(duration * 30)) + 1;
            ASSERT_EQ(decoded.size(), rgbBytes * frames);
            for (size_t k = 0; k < frames; ++k)
                EXPECT_GE(extest::psnr(decoded.data() + k * rgbBytes,
                              reinterpret_cast<const uint8_t*>(expected.data()), rgbBytes),
                    28.0)
                    << "frame " << k;
        }
    }
}

// A still slide's frames are repeated, not drawn again; when its photograph
// changes between two exports of the same show, every frame of the second
// movie shows the new one (a frame kept from the first would not).
TEST_F(RealRendererExport, AStillSlideWhosePhotographChangesShowsTheNewOneInEveryFrame)
{
    TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    const std::string photo = path("still.png");
    const auto paint = [&](const char* colour, int width) {
        return mediatest::runCommand("convert -size " + std::to_string(width) + "x" + std::to_string(width * 3 / 4) + " xc:'"
            + colour + "' " + mediatest::shellQuoted(photo));
    };
    ASSERT_TRUE(paint("#d04020", 64));
    auto montage = TCMontage::createFromScratch();
    montage->rootPlug()->setMainDuration(1.0);
    auto top = fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container());
    auto serial = montage->createSerializerContainer();
    auto slides = top->setPlugForContainer(serial, fnd::String("slides"));
    slides->setMainDuration(1.0);
    slides->setSize({ 2, 2 });
    auto effect = montage->createEffectContainer();
    effect->setEffectID(fnd::String("NoSuchEffect"));
    effect->addSlideForAsset(montage->videoAssetForFileAtPath(fnd::String(photo)));
    serial->addPlugForContainer(effect)->setMainDuration(1.0);
    const auto exportOnce = [&](const std::string& out) {
        auto exporter = TEExporter::initWithMontage(montage);
        exporter->setAssetManagementDelegate(
            std::shared_ptr<MediaManagementProtocol>(&TRTrivialAssetManager::shared(), [](MediaManagementProtocol*) {}));
        fnd::Ref<fnd::Error> error;
        EXPECT_TRUE(exporter->exportMontageToFileAtPath(fnd::String(out), { W, H }, 0, 1.0, nullptr, &error))
            << (error ? error->description().utf8() : "");
    };
    exportOnce(path("first.mp4"));
    ASSERT_TRUE(paint("#2050c0", 80));
    exportOnce(path("second.mp4"));
    montage->demolish();
    const size_t rgbBytes = size_t(W) * H * 3;
    for (const auto& [movie, red, blue] : { std::tuple { "first.mp4", 0xd0, 0x20 }, std::tuple { "second.mp4", 0x20, 0xc0 } }) {
        SCOPED_TRACE(movie);
        const auto decoded = extest::rgbFrames(path(movie));
        ASSERT_EQ(decoded.size(), rgbBytes * 31);
        for (size_t k = 0; k < 31; ++k) {
            const uint8_t* middle = decoded.data() + k * rgbBytes + (size_t(H / 2) * W + W / 2) * 3;
            EXPECT_NEAR(middle[0], red, 16) << "frame " << k;
            EXPECT_NEAR(middle[2], blue, 16) << "frame " << k;
        }
    }
}

// Photographs of one colour each, shown one after another by the fallback
// effect, each handing over to the next by a dissolve of `handOver` seconds;
// the show lasts `duration`.
struct StillShow {
    fnd::Ref<TCMontage> montage;
    fnd::Ref<TCContainerParallelizer> top;
};

StillShow makeStillShow(const std::vector<std::string>& photos, double each, double handOver, double duration)
{
    StillShow show;
    show.montage = TCMontage::createFromScratch();
    show.montage->rootPlug()->setMainDuration(duration);
    show.top = fnd::dynamicRefCast<TCContainerParallelizer>(show.montage->rootPlug()->container());
    auto serial = show.montage->createSerializerContainer();
    auto slides = show.top->setPlugForContainer(serial, fnd::String("slides"));
    slides->setMainDuration(duration);
    slides->setSize({ 2, 2 });
    for (const std::string& photo : photos) {
        auto effect = show.montage->createEffectContainer();
        effect->setEffectID(fnd::String("NoSuchEffect"));
        effect->addSlideForAsset(show.montage->videoAssetForFileAtPath(fnd::String(photo)));
        auto plug = serial->addPlugForContainer(effect);
        plug->setMainDuration(each + handOver);
        plug->setTransitionDuration(handOver);
        plug->setTransitionID(fnd::String("CIDissolveTransition"));
    }
    return show;
}

bool exportShow(TEExporter& exporter, const std::string& out, double duration)
{
    exporter.setAssetManagementDelegate(
        std::shared_ptr<MediaManagementProtocol>(&TRTrivialAssetManager::shared(), [](MediaManagementProtocol*) {}));
    fnd::Ref<fnd::Error> error;
    const bool written = exporter.exportMontageToFileAtPath(fnd::String(out), { W, H }, 0, duration, nullptr, &error);
    EXPECT_TRUE(written) << (error ? error->description().utf8() : "");
    return written;
}

// Still slides joined by dissolves: the movie made while repeating the
// frames the renderer proves unchanged (the default) decodes to
// exactly the frames of the movie drawn frame by frame, and the dissolves are
// drawn, never repeated.
TEST_F(RealRendererExport, StillSlidesAndDissolvesGiveTheSameFramesWithAndWithoutRepeats)
{
    TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    std::vector<std::string> photos;
    for (const char* colour : { "#d04020", "#2050c0", "#30a050" }) {
        photos.push_back(path(std::string("still-") + (colour + 1) + ".png"));
        ASSERT_TRUE(mediatest::runCommand(
            "convert -size 64x48 xc:'" + std::string(colour) + "' " + mediatest::shellQuoted(photos.back())));
    }
    constexpr double kEach = 0.6, kHandOver = 0.3, kDuration = 2.0;
    StillShow show = makeStillShow(photos, kEach, kHandOver, kDuration);
    size_t repeated[2] = { 0, 0 };
    for (int reuse = 0; reuse < 2; ++reuse) {
        if (reuse)
            unsetenv("TE_EXPORT_REUSE");
        else
            setenv("TE_EXPORT_REUSE", "off", 1);
        auto exporter = TEExporter::initWithMontage(show.montage);
        exportShow(*exporter, path(reuse ? "repeats.mp4" : "drawn.mp4"), kDuration);
        repeated[reuse] = exporter->repeatedFrameCount();
    }
    unsetenv("TE_EXPORT_REUSE");
    show.montage->demolish();
    const auto drawn = extest::rgbFrames(path("drawn.mp4"));
    const auto repeats = extest::rgbFrames(path("repeats.mp4"));
    const size_t rgbBytes = size_t(W) * H * 3;
    const size_t frames = drawn.size() / rgbBytes;
    ASSERT_GT(frames, 0u);
    ASSERT_EQ(repeats.size(), drawn.size());
    for (size_t k = 0; k < frames; ++k)
        EXPECT_TRUE(std::equal(drawn.begin() + k * rgbBytes, drawn.begin() + (k + 1) * rgbBytes, repeats.begin() + k * rgbBytes))
            << "frame " << k;
    // How many frames repeat depends on when the pictures arrive; none do
    // when told not to, and never more than the still frames: the two
    // dissolves of 0.3 s at 30 frames a second and the first frame of each
    // slide are drawn.
    EXPECT_EQ(repeated[0], 0u);
    EXPECT_LE(repeated[1], frames - 2 * 9 - 3);
}

// The show's background colour, taken by the top layer during a pass, shows
// in that pass's frame: in a renderer's first pass, and in the first frame
// after a change (each snapshot here is one pass).
TEST_F(RealRendererExport, ABackgroundColourShowsInTheFrameOfThePassThatTakesIt)
{
    TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    const std::string photo = path("clear.png");
    ASSERT_TRUE(mediatest::runCommand("convert -size 64x48 xc:none PNG32:" + mediatest::shellQuoted(photo)));
    StillShow show = makeStillShow({ photo }, 2, 0, 2);
    show.top->setBackgroundColor(TCColor { 0.8, 0.1, 0.1, 1 });
    auto exporter = TEExporter::initWithMontage(show.montage);
    exporter->setAssetManagementDelegate(
        std::shared_ptr<MediaManagementProtocol>(&TRTrivialAssetManager::shared(), [](MediaManagementProtocol*) {}));
    ASSERT_TRUE(exporter->setupExportForSize({ W, H }, nullptr));
    for (const auto& [time, red, blue] : { std::tuple { 0.0, 204, 26 }, std::tuple { 0.5, 204, 26 },
             std::tuple { 1.0, 26, 204 }, std::tuple { 1.5, 26, 204 } }) {
        SCOPED_TRACE(time);
        if (time == 1.0)
            show.top->setBackgroundColor(TCColor { 0.1, 0.1, 0.8, 1 });
        auto image = exporter->snapshotAtTime(time, nullptr);
        ASSERT_TRUE(image);
        const uint8_t* edge = image->representations().front()->bitmapData() + (size_t(H / 2) * W + 2) * 4;
        EXPECT_NEAR(edge[0], red, 3);
        EXPECT_NEAR(edge[2], blue, 3);
    }
    exporter->cleanupExport();
    show.montage->demolish();
}

// A show is exported twice; between the runs its background colour changes.
// Every frame of the second movie shows the new colour through the
// transparent photograph (a frame or picture kept from the first run would
// show the old one). One exporter makes both movies.
TEST_F(RealRendererExport, ABackgroundColourChangedBetweenTwoExportsShowsInEveryFrame)
{
    TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    const std::string photo = path("clear.png");
    ASSERT_TRUE(mediatest::runCommand("convert -size 64x48 xc:none PNG32:" + mediatest::shellQuoted(photo)));
    constexpr double kDuration = 1.0;
    StillShow show = makeStillShow({ photo }, kDuration, 0, kDuration);
    show.top->setBackgroundColor(TCColor { 0.8, 0.1, 0.1, 1 });
    auto exporter = TEExporter::initWithMontage(show.montage);
    exportShow(*exporter, path("red.mp4"), kDuration);
    show.top->setBackgroundColor(TCColor { 0.1, 0.1, 0.8, 1 });
    exportShow(*exporter, path("blue.mp4"), kDuration);
    show.montage->demolish();
    const size_t rgbBytes = size_t(W) * H * 3;
    for (const auto& [movie, red, blue] : { std::tuple { "red.mp4", 204, 26 }, std::tuple { "blue.mp4", 26, 204 } }) {
        SCOPED_TRACE(movie);
        const auto decoded = extest::rgbFrames(path(movie));
        const size_t frames = decoded.size() / rgbBytes;
        ASSERT_GT(frames, 0u);
        for (size_t k = 0; k < frames; ++k) {
            const uint8_t* edge = decoded.data() + k * rgbBytes + (size_t(H / 2) * W + 2) * 3;
            EXPECT_NEAR(edge[0], red, 24) << "frame " << k;
            EXPECT_NEAR(edge[2], blue, 24) << "frame " << k;
        }
    }
}
