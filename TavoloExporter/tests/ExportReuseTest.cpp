// Whole-frame reuse on a show of library effects built the way the
// catalogue's are, each with a time patch: a still photograph whose time
// patch times a macro holding it, and a photograph the time patch moves.
// The movie made while repeating the frames the renderer proves unchanged
// (the default) decodes to exactly the frames of the movie drawn
// frame by frame, and once a still slide's photograph shows, its next frames
// are repeated.

#include "ExportFixture.hpp"
#include "ToolReader.hpp"

#include "TavoloExporter/Source/Exporter/TEFrameRenderer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"
#include "TavoloRenderer/Source/effects/tests/gl/TRTestLibraryBundles.hpp"
#include "TavoloRenderer/Source/engine/images/TRTrivialAssetManager.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"
#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"
#include "ToolFixtures.hpp"

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
constexpr int W = 96, H = 72;

// The two effects, written into the user library once the test home is in
// place and before the program's first test, so that the engine's first
// read of the library finds them whatever ran before in the process (the
// library is read once):
//   "TimedStill"  a dark ground, and "image0" filling the layer inside a
//                 macro whose "_time" a time patch gives;
//   "TimedGlide"  the dark ground and "image0" smaller, moved right a
//                 unit (half the layer's width) a second by a time patch.
void writeReuseLibrary()
{
    RegisterTRQCPatches(qc::PatchManager::shared());
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data && *data);
    const fs::path folder = fs::path(data) / "WendlowSlideshow";
    const auto description
        = treffecttest::dict({ { fnd::String("imageInputInfo"), treffecttest::array({ treffecttest::dict({}) }) },
            { fnd::String("isOpaque"), true } });
    const auto ground = [](qc::Author& a, qc::Patch& root) {
        if (qc::Patch* clear = a.add(root, "QCClear", "ground"))
            clear->portForKey("inputColor")->setColorValue(0.06, 0.07, 0.10, 1);
    };
    treffecttest::writeEffectBundle(folder, "TimedStill", description, [&](qc::Author& a, qc::Patch& root) {
        ground(a, root);
        qc::Patch* box = a.add(root, "QCPatch", "box");
        ASSERT_TRUE(box);
        box->setTimebase(qc::Timebase::TimeInput);
        treffecttest::addSprite(a, *box, "photo", "image0");
        a.publish(root, "box", "image0", "image0");
        a.add(root, "QCTime", "time");
        a.connect(root, "time", "outputTime", "box", "_time");
    });
    treffecttest::writeEffectBundle(folder, "TimedGlide", description, [&](qc::Author& a, qc::Patch& root) {
        ground(a, root);
        qc::Patch* photo = a.add(root, "TRQCCroppingSprite", "photo");
        ASSERT_TRUE(photo);
        a.set(*photo, "inputWidth", 1.2);
        a.set(*photo, "inputHeight", 0.8);
        a.publish(root, "photo", "inputImage", "image0");
        a.add(root, "QCTime", "time");
        a.connect(root, "time", "outputTime", "photo", "inputX");
    });
}

// The montage's renderer, noting for each frame whether it was repeated.
class NotingRenderer final : public TEFrameRenderer {
public:
    NotingRenderer(std::unique_ptr<TEFrameRenderer> inner, std::vector<bool>* repeats)
        : inner_(std::move(inner))
        , repeats_(repeats)
    {
    }
    bool attach(fnd::Ref<gl::Context> context, fnd::Ref<gl::PixelFormat> format, fnd::Size size,
        std::shared_ptr<MediaManagementProtocol> delegate, fnd::Ref<TCMontage> montage) override
    {
        return inner_->attach(std::move(context), std::move(format), size, std::move(delegate), std::move(montage));
    }
    void renderFrameAtTime(double time) override
    {
        inner_->renderFrameAtTime(time);
        repeats_->push_back(inner_->lastFrameRepeated());
    }
    bool lastFrameRepeated() const override { return inner_->lastFrameRepeated(); }
    fnd::Ref<cg::ColorSpace> workingColorSpace() const override { return inner_->workingColorSpace(); }
    void cleanup() override { inner_->cleanup(); }

private:
    std::unique_ptr<TEFrameRenderer> inner_;
    std::vector<bool>* repeats_;
};

// Writes the library after the global environments (the temporary home) are
// set up, before any test of the program runs.
class ReuseLibraryWriter final : public ::testing::EmptyTestEventListener {
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest&) override { writeReuseLibrary(); }
};
[[maybe_unused]] const bool kReuseLibraryWriter = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ReuseLibraryWriter);
    return true;
}();

class ExportReuse : public extest::ExportFixture {
protected:
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        ExportFixture::SetUp();
        TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    }
    void TearDown() override
    {
        TRSetTopLayerFactory({});
        unsetenv("TE_EXPORT_REUSE");
        ExportFixture::TearDown();
    }
};

struct Slide {
    const char* effect;
    const char* colour;
};

// The slides one after another, each alone for `each` seconds and handing
// over to the next by a dissolve of `handOver` seconds.
fnd::Ref<TCMontage> makeShow(const std::vector<std::pair<std::string, std::string>>& slides, double each, double handOver,
    double duration)
{
    auto montage = TCMontage::createFromScratch();
    montage->rootPlug()->setMainDuration(duration);
    auto top = fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container());
    auto serial = montage->createSerializerContainer();
    auto plug = top->setPlugForContainer(serial, fnd::String("slides"));
    plug->setMainDuration(duration);
    plug->setSize({ 2, 2 });
    for (const auto& [effectID, photo] : slides) {
        auto effect = montage->createEffectContainer();
        effect->setEffectID(fnd::String(effectID));
        effect->addSlideForAsset(montage->videoAssetForFileAtPath(fnd::String(photo)));
        auto slide = serial->addPlugForContainer(effect);
        slide->setMainDuration(each + handOver);
        slide->setTransitionDuration(handOver);
        slide->setTransitionID(fnd::String("CIDissolveTransition"));
    }
    return montage;
}

} // namespace

// Still slides of the timed effect around a moving one, joined by
// dissolves: the same decoded frames with and without repeats; no repeat
// with TE_EXPORT_REUSE=off; and without it, of the still frames whose previous
// frame already shows its slide's photograph, at least one repeated. (A
// frame after a pass of no frame's, such as one on a picture's arrival,
// draws: one per photograph at most, so the eight or more such frames of
// a run whose photographs are in place hold a repeat.)
TEST_F(ExportReuse, TimedEffectsGiveTheSameFramesWithAndWithoutRepeats)
{
    const Slide slides[] = { { "TimedStill", "#d04020" }, { "TimedGlide", "#2050c0" }, { "TimedStill", "#30a050" } };
    std::vector<std::pair<std::string, std::string>> show;
    for (const Slide& s : slides) {
        show.emplace_back(s.effect, path(std::string("photo-") + (s.colour + 1) + ".png"));
        ASSERT_TRUE(mediatest::runCommand(
            "convert -size 64x48 xc:'" + std::string(s.colour) + "' " + mediatest::shellQuoted(show.back().second)));
    }
    constexpr double kEach = 0.8, kHandOver = 0.3, kDuration = 2.4;
    auto montage = makeShow(show, kEach, kHandOver, kDuration);
    std::vector<bool> repeats[2];
    size_t repeated[2] = { 0, 0 };
    for (int reuse = 0; reuse < 2; ++reuse) {
        if (reuse)
            unsetenv("TE_EXPORT_REUSE");
        else
            setenv("TE_EXPORT_REUSE", "off", 1);
        auto exporter = TEExporter::initWithMontage(montage);
        exporter->setAssetManagementDelegate(
            std::shared_ptr<MediaManagementProtocol>(&TRTrivialAssetManager::shared(), [](MediaManagementProtocol*) {}));
        std::vector<bool>* noted = &repeats[reuse];
        exporter->setFrameRendererFactory([noted](const fnd::Dictionary& parameters) -> std::unique_ptr<TEFrameRenderer> {
            auto inner = TEMakeMontageFrameRenderer(parameters);
            return inner ? std::make_unique<NotingRenderer>(std::move(inner), noted) : nullptr;
        });
        fnd::Ref<fnd::Error> error;
        ASSERT_TRUE(exporter->exportMontageToFileAtPath(
            fnd::String(path(reuse ? "repeats.mp4" : "drawn.mp4")), { W, H }, 0, kDuration, nullptr, &error))
            << (error ? error->description().utf8() : "");
        repeated[reuse] = exporter->repeatedFrameCount();
    }
    unsetenv("TE_EXPORT_REUSE");
    montage->demolish();

    const auto drawn = extest::rgbFrames(path("drawn.mp4"));
    const auto repeatsMovie = extest::rgbFrames(path("repeats.mp4"));
    const size_t rgbBytes = size_t(W) * H * 3;
    const size_t frames = drawn.size() / rgbBytes;
    ASSERT_GE(frames, 72u);
    ASSERT_EQ(repeatsMovie.size(), drawn.size());
    for (size_t k = 0; k < frames; ++k)
        EXPECT_TRUE(
            std::equal(drawn.begin() + k * rgbBytes, drawn.begin() + (k + 1) * rgbBytes, repeatsMovie.begin() + k * rgbBytes))
            << "frame " << k;
    const auto frame = [&](size_t k) { return drawn.data() + k * rgbBytes; };
    // The effects are the library's: the middle photograph moves.
    EXPECT_FALSE(std::equal(frame(36), frame(36) + rgbBytes, frame(42))) << "the photograph glides";

    ASSERT_EQ(repeats[0].size(), frames);
    ASSERT_EQ(repeats[1].size(), frames);
    EXPECT_EQ(repeated[0], 0u);
    EXPECT_EQ(size_t(std::count(repeats[1].begin(), repeats[1].end(), true)), repeated[1]) << "every repeat reached the movie";
    // The still frames (alone on screen: 0-0.8 s and 1.9-2.4 s) whose
    // previous frame shows the photograph in the middle.
    const auto showsPhoto = [&](size_t k, const char* colour) {
        const uint8_t* middle = frame(k) + (size_t(H / 2) * W + W / 2) * 3;
        const unsigned rgb = unsigned(std::strtoul(colour + 1, nullptr, 16));
        const int want[3] = { int(rgb >> 16), int((rgb >> 8) & 0xff), int(rgb & 0xff) };
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(middle[c]) - want[c]) > 16)
                return false;
        return true;
    };
    const double lastAlone = 2 * kEach + kHandOver; // the last slide's dissolve in ends
    size_t stillFrames = 0, stillAfterPhoto = 0, repeatedAfterPhoto = 0;
    for (size_t k = 1; k < frames; ++k) {
        const double t = double(k) / 30;
        const char* colour = t < kEach - 1e-6 ? slides[0].colour : t > lastAlone - 1e-6 ? slides[2].colour : nullptr;
        if (!colour)
            continue;
        ++stillFrames;
        if (!showsPhoto(k - 1, colour))
            continue;
        ++stillAfterPhoto;
        repeatedAfterPhoto += repeats[1][k] ? 1 : 0;
    }
    ASSERT_GE(stillAfterPhoto, 8u) << "the photographs are in place";
    EXPECT_GE(repeatedAfterPhoto, 1u);
    EXPECT_LE(repeated[1], stillFrames) << "only still frames repeat";
}
