// Exports of a producer document and of shows with media that cannot be
// read, on the slideshow renderer (llvmpipe):
// - an exporter made for a document holds the document for the run: the
//   host lets its own reference go while the first frame renders, and every
//   frame still shows the document's photograph (a dying document would take
//   its layers out of the montage, and its delegate would be gone);
// - a photograph that does not exist and one that is not an image are drawn
//   empty, the movie is written and the run says which files it could not
//   read (its error information and the log); with the strict option the run
//   fails before it renders and the destination stays as it was.

#include "ExportFixture.hpp"
#include "ToolReader.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"
#include "TavoloRenderer/Source/engine/images/TRTrivialAssetManager.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"
#include "ToolFixtures.hpp"

#include "fnd/Array.hpp"
#include "fnd/RunLoop.hpp"
#include "testing/LogCapture.hpp"
#include "testing/RunLoopWait.hpp"

#include <fstream>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
constexpr int W = 96, H = 72;
constexpr size_t kRGBBytes = size_t(W) * H * 3;

class DocumentExport : public extest::ExportFixture {
protected:
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        ExportFixture::SetUp();
        // The renderer's own layer tree (another test's tear-down leaves none).
        TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    }
    void TearDown() override
    {
        TRSetTopLayerFactory({});
        ExportFixture::TearDown();
    }

    // A photograph of the frame's shape by ImageMagick: two coloured quarters over a gradient.
    std::string photo(const std::string& name)
    {
        const std::string file = path(name);
        EXPECT_TRUE(mediatest::runCommand("convert -size 640x480 gradient:'#d04020-#2050c0' -fill '#30c050' -draw "
                                          "'rectangle 0,0 319,239' -fill '#f0e040' -draw 'rectangle 320,240 639,479' "
            + mediatest::shellQuoted(file)));
        return file;
    }

    // The photograph scaled to the frame, as packed RGB, by the ffmpeg tool.
    static std::string scaled(const std::string& file)
    {
        std::string expected;
        EXPECT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -i " + mediatest::shellQuoted(file) + " -vf scale="
                + std::to_string(W) + ":" + std::to_string(H) + " -f rawvideo -pix_fmt rgb24 -",
            &expected));
        EXPECT_EQ(expected.size(), kRGBBytes);
        return expected;
    }

    // A bare montage of one slide per path, each `seconds` long, in one serial layer.
    static fnd::Ref<TCMontage> montageOf(const std::vector<std::string>& paths, double seconds)
    {
        auto montage = TCMontage::createFromScratch();
        montage->lock();
        const double duration = seconds * double(paths.size());
        montage->rootPlug()->setMainDuration(duration);
        auto top = fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container());
        auto serial = montage->createSerializerContainer();
        auto slides = top->setPlugForContainer(serial, fnd::String("slides"));
        slides->setMainDuration(duration);
        slides->setSize({ 2, 2 });
        for (const auto& file : paths) {
            auto effect = montage->createEffectContainer();
            effect->setEffectID(fnd::String("NoSuchEffect"));
            effect->addSlideForAsset(montage->videoAssetForFileAtPath(fnd::String(file)));
            serial->addPlugForContainer(effect)->setMainDuration(seconds);
        }
        montage->unlock();
        return montage;
    }
};

std::shared_ptr<MediaManagementProtocol> trivialAssets()
{
    return std::shared_ptr<MediaManagementProtocol>(&TRTrivialAssetManager::shared(), [](MediaManagementProtocol*) { });
}

} // namespace

TEST_F(DocumentExport, TheHostMayLetTheDocumentGoWhileItExports)
{
    const std::string picture = photo("photo.png");
    fnd::Ref<TPDocument> document = TPDocument::document();
    auto layer = TPLayer::layer();
    document->addLayer(layer);
    auto container = TPEffectContainer::effectContainer();
    // An effect the library does not hold: the fallback composition draws its slide.
    auto effect = TPEffect::effectWithEffectID(fnd::String("NoSuchEffect"));
    effect->addSlide(TPSlide::slideWithPath(fnd::String(picture)));
    container->addEffect(effect);
    container->setDuration(2);
    layer->addEffectContainers({ container });
    ASSERT_GE(document->videoDuration(), 1.0);
    ASSERT_EQ(document->allSlides().size(), 1u);

    auto exporter = TEExporter::initWithDocument(document);
    ASSERT_TRUE(exporter);
    ASSERT_TRUE(exporter->assetManagementDelegate());
    EXPECT_EQ(TEExporter::initWithDocument(nullptr), nullptr);

    // The first frame waits until the host has let its reference go.
    std::promise<void> rendering, released;
    auto releasedFuture = released.get_future();
    uint64_t frames = 0;
    exporter->setFrameHook([&](uint64_t index, double) {
        ++frames;
        if (index == 0) {
            rendering.set_value();
            releasedFuture.wait();
        }
    });
    const std::string out = path("document.mp4");
    bool ok = false;
    fnd::Ref<fnd::Error> error;
    std::thread run([&] { ok = exporter->exportMontageToFileAtPath(fnd::String(out), { W, H }, 0, 1, nullptr, &error); });
    rendering.get_future().wait();
    layer = nullptr;
    container = nullptr;
    effect = nullptr;
    document = nullptr; // the host's last reference
    released.set_value();
    run.join();
    ASSERT_TRUE(ok) << (error ? error->description().utf8() : "");
    EXPECT_FALSE(error);
    EXPECT_EQ(frames, 31u);

    const std::string expected = scaled(picture);
    const auto decoded = extest::rgbFrames(out);
    ASSERT_EQ(decoded.size(), kRGBBytes * 31);
    for (size_t k : { size_t(0), size_t(10), size_t(20), size_t(30) })
        EXPECT_GE(extest::psnr(decoded.data() + k * kRGBBytes, reinterpret_cast<const uint8_t*>(expected.data()), kRGBBytes), 28.0)
            << "frame " << k;

    // The exporter lets the document go; its montage's last release is
    // performed on the main run loop, served here until it has run.
    exporter = nullptr;
    bool served = false;
    fnd::performOnMainThread([&served] { served = true; }, false);
    EXPECT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::main(), [&] { return served; }));
}

TEST_F(DocumentExport, UnreadablePhotographsAreReportedAndTheStrictOptionRefusesThem)
{
    const std::string good = photo("good.png");
    const std::string missing = path("missing.jpg");
    const std::string damaged = path("damaged.jpg");
    std::ofstream(damaged) << "not a picture at all";
    ASSERT_LT(damaged, missing); // the list is sorted
    auto montage = montageOf({ good, missing, damaged }, 0.5);
    auto exporter = TEExporter::initWithMontage(montage);
    exporter->setAssetManagementDelegate(trivialAssets());

    // Without the strict option: the movie is written, its holes listed.
    {
        lumtest::LogCapture log;
        const std::string out = path("holes.mp4");
        fnd::Ref<fnd::Error> error;
        ASSERT_TRUE(exporter->exportMontageToFileAtPath(fnd::String(out), { W, H }, 0, 1.5, nullptr, &error));
        EXPECT_TRUE(fs::is_regular_file(out));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), fnd::String(kTEExporterErrorDomain));
        EXPECT_EQ(error->code(), kTEExporterErrorUnreadableAssets);
        const auto listed = error->userInfo()->objectForKey(fnd::Value(kTEUnreadableAssetsKey)).asArray();
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->count(), 2u);
        EXPECT_EQ(listed->objectAtIndex(0).stringValue().str(), damaged);
        EXPECT_EQ(listed->objectAtIndex(1).stringValue().str(), missing);
        const std::string description = error->localizedDescription().str();
        EXPECT_NE(description.find(missing), std::string::npos) << description;
        EXPECT_NE(description.find(damaged), std::string::npos) << description;
        EXPECT_EQ(log.count(missing), 1u);
        EXPECT_EQ(log.count(damaged), 1u);
        EXPECT_EQ(log.count(good), 0u);
        // The good photograph's slide shows it; the missing one's is empty.
        const std::string expected = scaled(good);
        const auto decoded = extest::rgbFrames(out);
        ASSERT_EQ(decoded.size(), kRGBBytes * 46);
        EXPECT_GE(extest::psnr(decoded.data() + 7 * kRGBBytes, reinterpret_cast<const uint8_t*>(expected.data()), kRGBBytes), 28.0);
        EXPECT_LT(extest::psnr(decoded.data() + 22 * kRGBBytes, reinterpret_cast<const uint8_t*>(expected.data()), kRGBBytes), 20.0);
    }

    // Strict: no frame is rendered and the destination keeps its old file.
    {
        const std::string out = path("strict.mp4");
        std::ofstream(out) << "the old movie";
        frameTimes_.clear();
        exporter->setFrameHook([this](uint64_t, double time) { frameTimes_.push_back(time); });
        auto strict = fnd::Dictionary::create({ { fnd::Value(kTEStrictAssetsOption), fnd::Value(true) } });
        fnd::Ref<fnd::Error> error;
        EXPECT_FALSE(exporter->exportMontageToFileAtPath(fnd::String(out), { W, H }, 0, 1.5, strict.get(), &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kTEExporterErrorUnreadableAssets);
        EXPECT_TRUE(frameTimes_.empty());
        std::string kept;
        std::getline(std::ifstream(out), kept);
        EXPECT_EQ(kept, "the old movie");
        EXPECT_TRUE(leftovers(out).empty());
    }

    // A show whose media all read gives no error, strict or not.
    auto whole = montageOf({ good }, 0.5);
    auto fine = TEExporter::initWithMontage(whole);
    fine->setAssetManagementDelegate(trivialAssets());
    auto strict = fnd::Dictionary::create({ { fnd::Value(kTEStrictAssetsOption), fnd::Value(true) } });
    fnd::Ref<fnd::Error> error;
    EXPECT_TRUE(fine->exportMontageToFileAtPath(fnd::String(path("whole.mp4")), { W, H }, 0, 0.5, strict.get(), &error));
    EXPECT_FALSE(error);
    montage->demolish();
    whole->demolish();
}
