// The renderer's effects end to end on llvmpipe, driven as the exporter
// drives a renderer ("noAudio" and "readonly", the default asset manager,
// mode 1, a frame asked for at each time and read back): a serial container
// of three "JustASlide" slides whose pictures ImageMagick writes at test time,
// over an effect library written at test time. The first slide hands over
// through a shatter transition of the library (map generator, image
// generator, mega sprite, with source and target pictures), the second
// through "TRCIFilterTransitionCircles1"; the third carries "Antique" and a
// vignette. The maps are made once, in the serial layer's precompute passes
// before the transition plays; frames at 0, 0.5 and 1 of each transition,
// written as PNG and read back, show the source, the pieces (the shatter's
// in flight, the circles' rings of the target over the source) and the
// target; the toned slide matches the filters evaluated on the CPU within
// 2/255, alone and as the circles' target.

#include "TavoloRenderer/Source/descriptions/patches/TRQCWrappers.hpp"
#include "TavoloRenderer/Source/effects/tests/gl/TRShatterMapProbe.hpp"
#include "TavoloRenderer/Source/effects/tests/gl/TRTestLibraryBundles.hpp"
#include "TavoloRenderer/Source/engine/images/TRTrivialAssetManager.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerSerializer.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TREffectLibraryFixture.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"
#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Filters/TCFilter.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "ci/Context.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Vector.hpp"
#include "pixfmt/PixelFormat.hpp"
#include "qc/Image.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "testing/Golden.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace trenginetest;
using gltest::Rgba8;
using treffecttest::dict;

namespace {

constexpr int kSide = 64;
const Rgba8 kRedish { 220, 30, 40, 255 }, kBlueish { 30, 60, 210, 255 };
const Rgba8 kGreenish { 40, 200, 60, 255 }, kYellowish { 230, 210, 30, 255 };
const Rgba8 kWarm { 200, 150, 100, 255 };
constexpr double kSlideSeconds = 3, kTransitionSeconds = 1;

std::string rgb(Rgba8 c)
{
    return "'rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")'";
}

/// A kSide × kSide PNG by ImageMagick: `left` and `right` halves.
fs::path writeSlidePicture(const fs::path& folder, const std::string& name, Rgba8 left, Rgba8 right)
{
    const fs::path path = folder / (name + ".png");
    const std::string half = std::to_string(kSide / 2) + "x" + std::to_string(kSide);
    const std::string command = "convert -size " + half + " xc:" + rgb(left) + " xc:" + rgb(right) + " +append -depth 8 PNG24:"
        + path.string() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

/// The effect-layer tests' library, with the "Shatter" transition bundle and
/// the "Antique" filter added, before any manager reads it.
void writeShowLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        treffecttest::writeEffectLibrary();
        const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "WendlowSlideshow";
        using fnd::String;
        ASSERT_TRUE(fnd::plist::writeFile((folder / "FilterDescriptions.plist").string(),
            dict({ { String("Antique"), dict({ { String("type"), 0 }, { String("filterName"), String("Antique") } }) } }),
            fnd::plist::Format::XML, true));
        treffecttest::writeTransitionBundle(folder, "Shatter", treffecttest::pictureTransitionDescription(),
            [](qc::Author& a, qc::Patch& root) { treffecttest::buildShatterComposition(a, root, kSide, kSide); });
    });
}

struct Show {
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    fnd::Ref<TCPlugParallel> serialPlug;
    std::vector<fnd::Ref<TCPlugSerial>> slides;

    explicit Show(const fs::path& folder)
    {
        writeShowLibrary();
        const fs::path pictures[] = { writeSlidePicture(folder, "first", kRedish, kBlueish),
            writeSlidePicture(folder, "second", kGreenish, kYellowish), writeSlidePicture(folder, "third", kWarm, kWarm) };
        const char* transitions[] = { "Shatter", "TRCIFilterTransitionCircles1", nullptr };
        montage->lock();
        const double total = 3 * kSlideSeconds - 2 * kTransitionSeconds;
        montage->rootPlug()->setMainDuration(total);
        auto serial = montage->createSerializerContainer();
        serialPlug = trlayertest::rootContainer(*montage).setPlugForContainer(serial, fnd::String("slides"));
        serialPlug->setMainDuration(total);
        serialPlug->setSize({ 2, 2 });
        for (int i = 0; i < 3; ++i) {
            auto effect = montage->createEffectContainer();
            effect->setEffectID(fnd::String("JustASlide"));
            effect->addSlidesForAssets({ montage->videoAssetForFileAtPath(fnd::String(pictures[i].string())) });
            auto plug = serial->addPlugForContainer(effect);
            plug->setMainDuration(kSlideSeconds);
            if (transitions[i]) {
                plug->setTransitionDuration(kTransitionSeconds);
                plug->setTransitionID(fnd::String(transitions[i]));
            }
            slides.push_back(plug);
        }
        auto antique = slides[2]->addFilterWithFilterID(fnd::String("Antique"));
        antique->setAttribute(dict({ { fnd::String("inputLevel"), 2.9 } }), fnd::String("CIFilterAttributes"));
        // Centred on the slide, half-axes 0.4 of its width and height.
        auto vignette = slides[2]->addFilterWithFilterID(fnd::String("TRCIFilterVignetting"));
        vignette->setAttribute(dict({ { fnd::String("inputCenter"), fnd::String("{0, 0}") },
                                   { fnd::String("inputRadius"), fnd::String("{0.8, 0.8}") } }),
            fnd::String("CIFilterAttributes"));
        montage->unlock();
    }
    /// The start of the transition out of slide `i`.
    static double transitionStart(int i) { return (i + 1) * (kSlideSeconds - kTransitionSeconds); }
};

/// The frame at `time`, top row first, once everything it shows is loaded.
std::vector<uint8_t> frameAt(RendererGLFixture& f, double time)
{
    f.renderer->setTime(time);
    EXPECT_TRUE(pumpUntil([&] {
        f.renderer->requestRendering(true);
        return f.renderer->topLayer() && f.renderer->topLayer()->isPreloadedForTime(time);
    })) << "the pictures of " << time << " s never arrived";
    f.renderer->requestRendering(true); // graph work queued by the passes before is in place
    const std::vector<uint8_t> bottomFirst = f.frame();
    std::vector<uint8_t> topFirst(bottomFirst.size());
    for (int y = 0; y < f.height; ++y)
        std::copy_n(&bottomFirst[size_t(f.height - 1 - y) * f.width * 4], size_t(f.width) * 4, &topFirst[size_t(y) * f.width * 4]);
    return topFirst;
}

/// Writes the frame as a PNG and reads it back.
fnd::Ref<cg::Image> throughPNG(const std::vector<uint8_t>& topFirst, int w, int h, const fs::path& path)
{
    auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::vector<uint8_t>(topFirst)));
    auto image = cg::Image::create(w, h, 8, 32, size_t(w) * 4, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
        pixfmt::kAlphaPremultipliedLast, provider, nullptr, false, cg::kCGRenderingIntentDefault);
    if (!image || !appkit::testing::writePNG(*image, path.string()))
        return nullptr;
    return appkit::testing::readImage(path.string());
}

/// RGBA at (x, y) of a read-back frame, y from the top.
Rgba8 at(const std::vector<uint8_t>& rgba, int x, int y)
{
    const size_t i = (size_t(y) * kSide + size_t(x)) * 4;
    return { rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3] };
}

bool near(Rgba8 a, Rgba8 b, int tolerance)
{
    for (int c = 0; c < 3; ++c)
        if (std::abs(int((&a.r)[c]) - int((&b.r)[c])) > tolerance)
            return false;
    return true;
}

/// Samples of the frame (8 × 8, none on the halves' seam): how many look
/// like `left` and `right` halves, or with `reference` given, like it.
int samplesLike(const std::vector<uint8_t>& rgba, Rgba8 left, Rgba8 right, const std::vector<uint8_t>* reference = nullptr,
    int tolerance = 12)
{
    int like = 0;
    for (int y = 4; y < kSide; y += 8)
        for (int x = 4; x < kSide; x += 8)
            like += near(at(rgba, x, y), reference ? at(*reference, x, y) : x < kSide / 2 ? left : right, tolerance);
    return like;
}

constexpr int kSamples = 8 * 8;

/// The third slide's picture file through "Antique" (level 2.9) and the
/// vignette (centre and half-axes as the plug's attributes give them for a
/// kSide square), evaluated on the CPU into sRGB bytes, top row first.
std::vector<uint8_t> tonedReference(const fs::path& picturePath)
{
    auto antique = ci::filterWithName("Antique");
    auto vignette = ci::filterWithName("TRCIFilterVignetting");
    auto bitmap = appkit::testing::readImage(picturePath.string());
    auto picture = bitmap ? ci::Image::imageWithCGImage(bitmap) : nullptr;
    if (!antique || !vignette || !picture)
        return {};
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    antique->setDefaults();
    antique->setValue(fnd::Value(2.9), "inputLevel");
    antique->setValue(fnd::Value(picture), "inputImage");
    vignette->setDefaults();
    vignette->setValue(fnd::Value(ci::Vector::vectorWithXY(kSide / 2.0, kSide / 2.0)), "inputCenter");
    vignette->setValue(fnd::Value(ci::Vector::vectorWithXY(0.4 * kSide, 0.4 * kSide)), "inputRadius");
    vignette->setValue(fnd::Value(antique->outputImage()), "inputImage");
    auto out = vignette->outputImage();
    std::vector<uint8_t> bytes(size_t(kSide) * kSide * 4);
    auto context = ci::Context::create();
    if (!out || !context->render(*out, bytes.data(), size_t(kSide) * 4, { { 0, 0 }, { double(kSide), double(kSide) } },
            ci::kCIFormatRGBA8, srgb.get()))
        return {};
    return bytes;
}

} // namespace

TEST(TRShatterShowGL, ShatterCirclesAndAToneDrivenTheExportersWay)
{
    GL_REQUIRE_CONTEXT();
    const fs::path folder = fs::path(std::getenv("TMPDIR")) / "tr-shatter-show";
    fs::create_directories(folder);
    Show show(folder);
    TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    auto parameters = fnd::Dictionary::create({ { fnd::String("noAudio"), true }, { fnd::String("readonly"), true } });
    RendererGLFixture f(kSide, kSide, parameters.get());
    f.renderer->setAssetManagementDelegate(
        std::shared_ptr<MediaManagementProtocol>(&TRTrivialAssetManager::shared(), [](auto*) { }));
    f.renderer->setMode(1);
    f.renderer->setMontage(show.montage);
    auto* top = dynamic_cast<TRLayerParallelizer*>(f.renderer->topLayer().get());
    ASSERT_TRUE(top);

    // Frames every quarter second up to the shatter, as an export runs.
    const double shatter = Show::transitionStart(0), circles = Show::transitionStart(1);
    for (double t = 0; t < shatter; t += 0.25)
        frameAt(f, t);
    auto* serial = dynamic_cast<TRLayerSerializer*>(top->sublayerForPlug(show.serialPlug.get()).get());
    ASSERT_TRUE(serial);
    fnd::Ref<TRLayer> first = serial->sublayerForPlug(show.slides[0].get());
    ASSERT_TRUE(first);
    TRQCTransitionWrapper* wrapper = serial->transitionForSublayer(first.get());
    ASSERT_TRUE(wrapper && wrapper->innerPatch());
    qc::Patch* maps = wrapper->innerPatch()->nodeForKey("maps");
    ASSERT_TRUE(trshattertest::isShatterMapGenerator(maps));
    // Precomputed before the transition shows (the transition is in no frame
    // yet, so the maps were drawn in the precompute passes): both maps drawn
    // once, kept by the serial layer for the two slides.
    EXPECT_TRUE(wrapper->isPrecomputed());
    EXPECT_FALSE(wrapper->isPrecomputing());
    EXPECT_EQ(trshattertest::shatterMapsDrawn(*maps), 2u);
    EXPECT_EQ(trshattertest::shatterStage(*maps), 4u);
    // Each map a grey image of the slide's levels, in a buffer of its own
    // beside the slide's picture.
    fnd::Ref<TRLayer> second = serial->sublayerForPlug(show.slides[1].get());
    for (const TRLayer* slide : { first.get(), second.get() }) {
        const fnd::Value layerID(int64_t(reinterpret_cast<intptr_t>(slide)));
        auto map = serial->existingTextureBufferForID(trshattertest::shatterMapID(layerID));
        ASSERT_TRUE(map);
        auto picture = serial->existingTextureBufferForID(layerID);
        EXPECT_TRUE(picture);
        EXPECT_NE(map.get(), picture.get());
        gl::ScopedCurrent current(*f.context);
        auto pixels = qc::Image::withTextureBuffer(map)->createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), {}, nullptr);
        ASSERT_TRUE(pixels);
        const uint8_t* row = pixels->row(kSide / 2);
        const uint8_t* left = row + 4 * (kSide / 4);
        const uint8_t* right = row + 4 * (3 * kSide / 4);
        EXPECT_EQ(left[0], left[2]);
        EXPECT_EQ(right[0], right[2]);
        EXPECT_GT(std::abs(int(left[1]) - int(right[1])), 16); // the halves in different layers
    }

    // The transitions at 0, 0.5 and 1: the source, pieces, the target (the
    // circles' target is the toned slide, as the CPU makes it).
    const auto reference = tonedReference(folder / "third.png");
    ASSERT_EQ(reference.size(), size_t(kSide) * kSide * 4);
    for (double progress : { 0.0, 0.5, 1.0 }) {
        SCOPED_TRACE("shatter at " + std::to_string(progress));
        auto read = throughPNG(frameAt(f, shatter + progress * kTransitionSeconds), kSide, kSide,
            folder / ("shatter-" + std::to_string(int(progress * 100)) + ".png"));
        ASSERT_TRUE(read);
        const auto rgba = appkit::testing::rgbaPixels(*read);
        const int source = samplesLike(rgba, kRedish, kBlueish), target = samplesLike(rgba, kGreenish, kYellowish);
        if (progress == 0) {
            EXPECT_EQ(source, kSamples);
        } else if (progress == 1) {
            EXPECT_EQ(target, kSamples);
        } else {
            EXPECT_GT(source, 0); // pieces in flight: some of the source, not all of it
            EXPECT_LT(source + target, kSamples);
        }
    }
    for (double progress : { 0.0, 0.5, 1.0 }) {
        SCOPED_TRACE("circles at " + std::to_string(progress));
        auto read = throughPNG(frameAt(f, circles + progress * kTransitionSeconds), kSide, kSide,
            folder / ("circles-" + std::to_string(int(progress * 100)) + ".png"));
        ASSERT_TRUE(read);
        const auto rgba = appkit::testing::rgbaPixels(*read);
        const int source = samplesLike(rgba, kGreenish, kYellowish);
        if (progress == 0) {
            EXPECT_EQ(source, kSamples);
        } else if (progress == 1) {
            EXPECT_EQ(samplesLike(rgba, {}, {}, &reference, 2), kSamples);
        } else {
            // A disc of rings mostly of the target, opaque to 0.95 at the
            // centre, over the source.
            EXPECT_GT(source, kSamples / 2);
            EXPECT_LT(source, kSamples);
            const Rgba8 centre = at(rgba, 30, 30), sourceThere = kGreenish, targetThere = at(reference, 30, 30);
            auto distance = [](Rgba8 a, Rgba8 b) {
                return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
            };
            EXPECT_LT(distance(centre, targetThere), distance(centre, sourceThere) / 4);
        }
    }
    EXPECT_EQ(trshattertest::shatterMapsDrawn(*maps), 2u); // no map drawn again while the transition played

    // The toned slide alone: every pixel as the filters evaluated on the CPU
    // make it, within 2/255.
    auto toned = throughPNG(frameAt(f, circles + kTransitionSeconds + 0.5), kSide, kSide, folder / "toned.png");
    ASSERT_TRUE(toned);
    const auto pixels = appkit::testing::rgbaPixels(*toned);
    int off = 0, worst = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const Rgba8 got = at(pixels, x, y), want = at(reference, x, y);
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int((&got.r)[c]) - int((&want.r)[c])));
            off += !near(got, want, 2);
        }
    EXPECT_EQ(off, 0) << "largest difference " << worst << "/255";
    EXPECT_FALSE(near(at(pixels, 32, 32), at(pixels, 1, 1), 12)); // the vignette darkens the corners
    f.renderer->cleanup();
    TRSetTopLayerFactory({});
}
