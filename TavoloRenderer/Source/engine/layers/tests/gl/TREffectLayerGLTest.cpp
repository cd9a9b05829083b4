// The effect layer on llvmpipe in a real renderer: a slide picture written
// at test time reaches the frame through the bypassed form ("JustASlide",
// the wrapper's image straight into the layer) and through an effect
// composition drawn in a render-in-image patch ("Clear", from the effect
// library written at test time).

#include "TavoloRenderer/Source/engine/images/tests/TRImageTestSupport.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerEffect.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerSerializer.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TREffectLibraryFixture.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"
#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "testing/Golden.hpp"
#include "pixfmt/PixelFormat.hpp"
#include "ci/Image.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/TextureBuffer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace trenginetest;

namespace {

struct EffectShow {
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    std::shared_ptr<trimagetest::TableAssetManager> assets = std::make_shared<trimagetest::TableAssetManager>();
    fnd::Ref<TCPlugParallel> plug;

    explicit EffectShow(const char* effectID)
    {
        treffecttest::writeEffectLibrary();
        const char* tmp = std::getenv("TMPDIR");
        const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/effect-layer-slide.png";
        EXPECT_TRUE(trimagetest::writePicture(path, 64, 48, false));
        assets->set(path, { fnd::Size { 64, 48 } });
        montage->rootPlug()->setMainDuration(10);
        plug = trlayertest::addEffectChild(*montage, trlayertest::rootContainer(*montage), "slide", 10);
        auto& effect = static_cast<TCContainerEffect&>(*plug->container());
        effect.setEffectID(fnd::String(effectID));
        effect.addSlideForAsset(montage->videoAssetForFileAtPath(fnd::String(path)));
    }
};

// The centre of the frame after passes at `time`, once the slide's picture
// has arrived (at most `passes` passes: pictures load on the image manager's
// queue).
std::array<uint8_t, 4> centreOnceDrawn(RendererGLFixture& f, double time, int passes = 200)
{
    std::array<uint8_t, 4> p {};
    f.renderer->setTime(time);
    for (int i = 0; i < passes; ++i) {
        f.renderer->requestRendering(true);
        p = f.pixel(f.width / 2, f.height / 2);
        if (p[3] != 0 && (p[0] | p[1] | p[2]) != 0)
            break;
    }
    return p;
}

} // namespace

TEST(EffectLayerGL, TheSlidePictureReachesTheFrameBypassedAndThroughAComposition)
{
    GL_REQUIRE_CONTEXT();
    for (const char* id : { "JustASlide", "Clear" }) {
        SCOPED_TRACE(id);
        EffectShow show(id);
        TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
        RendererGLFixture f(64, 48);
        f.renderer->setAssetManagementDelegate(show.assets);
        f.renderer->setMode(1);
        f.renderer->setMontage(show.montage);
        auto* top = dynamic_cast<TRLayerParallelizer*>(f.renderer->topLayer().get());
        ASSERT_TRUE(top);
        const auto p = centreOnceDrawn(f, 1);
        // The written ramp at the centre: red and green near half, blue a quarter.
        EXPECT_NEAR(p[0], 128, 24);
        EXPECT_NEAR(p[1], 128, 24);
        EXPECT_NEAR(p[2], 64, 24);
        EXPECT_EQ(p[3], 255);
        auto sub = fnd::dynamicRefCast<TRLayerEffect>(top->sublayerForPlug(show.plug.get()));
        ASSERT_TRUE(sub);
        EXPECT_EQ(sub->effectPatch() != nullptr, std::string(id) == "Clear");
    }
}

// Texture buffers of the serial layer, one per identifier: a request for a
// kept identifier answers its buffer whatever the size; a buffer of the
// rounded-up size outside the preserved set is taken over, which drops its
// old owner's picture and the accumulated picture of the effect after it; a
// size change of the layer empties them all.
TEST(EffectLayerGL, TextureBuffersAreReusedByExactSizeAndASizeChangeEmptiesThem)
{
    GL_REQUIRE_CONTEXT();
    treffecttest::writeEffectLibrary();
    TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    RendererGLFixture f(64, 48);
    auto montage = TCMontage::createFromScratch();
    montage->rootPlug()->setMainDuration(100);
    auto serial = montage->createSerializerContainer();
    auto serialPlug = trlayertest::rootContainer(*montage).setPlugForContainer(serial, fnd::String("serial"));
    serialPlug->setMainDuration(12);
    std::vector<fnd::Ref<TCPlugSerial>> steps;
    for (int i = 0; i < 3; ++i) {
        auto effect = montage->createEffectContainer();
        effect->setEffectID(fnd::String("Accum"));
        auto plug = serial->addPlugForContainer(effect);
        plug->setMainDuration(4);
        steps.push_back(plug);
    }
    f.renderer->setMontage(montage);
    f.renderer->setTime(0.5);
    f.renderer->requestRendering(true);
    auto* top = dynamic_cast<TRLayerParallelizer*>(f.renderer->topLayer().get());
    ASSERT_TRUE(top);
    auto* layer = dynamic_cast<TRLayerSerializer*>(top->sublayerForPlug(serialPlug.get()).get());
    ASSERT_TRUE(layer);
    std::vector<TRLayer*> subs;
    for (auto& step : steps)
        subs.push_back(layer->sublayerForPlug(step.get()).get());
    ASSERT_TRUE(subs[0] && subs[1] && subs[2]);
    auto key = [](const TRLayer* s) { return fnd::Value(int64_t(reinterpret_cast<intptr_t>(s))); };
    const std::vector<fnd::Value> none;
    fnd::Ref<qc::OpenGLContext> context = f.renderer->qcOpenGLContext();
    ASSERT_TRUE(context);
    gl::ScopedCurrent current(*f.context);
    // The frame's own precomputes kept buffers of the frame's size: a new
    // size starts from none.
    layer->setPixelSize({ 320, 240 });
    ASSERT_EQ(layer->textureBufferCount(), 0u);

    auto first = layer->textureBufferForID(key(subs[0]), &none, { 320.2f, 240 }, *context);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixelsWide(), 321);
    EXPECT_EQ(first->pixelsHigh(), 240);
    EXPECT_EQ(layer->textureBufferForID(key(subs[0]), &none, { 10, 10 }, *context).get(), first.get());

    auto picture = qc::Image::withCIImage(ci::Image::imageWithColor(0, 1, 0, 1))->createCroppedImage({ { 0, 0 }, { 2, 2 } });
    subs[1]->setAccumulatedImage(picture);
    ASSERT_TRUE(subs[1]->accumulatedImage());
    const std::vector<fnd::Value> keepFirst = { key(subs[0]) };
    auto other = layer->textureBufferForID(key(subs[2]), &keepFirst, { 321, 240 }, *context);
    ASSERT_TRUE(other);
    EXPECT_NE(other.get(), first.get()); // the first's is preserved
    EXPECT_TRUE(subs[1]->accumulatedImage());

    const std::vector<fnd::Value> keepThird = { key(subs[2]) };
    auto reused = layer->textureBufferForID(fnd::Value(int64_t(7)), &keepThird, { 321, 240 }, *context);
    EXPECT_EQ(reused.get(), first.get());
    EXPECT_FALSE(layer->existingTextureBufferForID(key(subs[0])));
    EXPECT_FALSE(subs[1]->accumulatedImage()); // it lived in the first's buffer
    EXPECT_EQ(layer->textureBufferCount(), 2u);
    layer->setPixelSize({ 100, 100 });
    EXPECT_EQ(layer->textureBufferCount(), 0u);
    EXPECT_EQ(layer->snapshotCount(), 0u);
}

namespace {

// RGBA of the snapshot's pixel at column x, row y counted from the top (a
// bitmap's first row), whichever byte order the bitmap has.
std::array<uint8_t, 4> trPixelOf(const cg::Image& image, size_t x, size_t y)
{
    std::array<uint8_t, 4> p {};
    fnd::Ref<fnd::Data> data = image.dataProvider() ? image.dataProvider()->copyData() : nullptr;
    if (!data || image.bitsPerPixel() != 32)
        return p;
    const size_t offset = y * image.bytesPerRow() + x * 4;
    if (offset + 4 <= data->length())
        std::copy_n(static_cast<const uint8_t*>(data->bytes()) + offset, 4, p.begin());
    if ((image.bitmapInfo() & 0x7000) == pixfmt::kByteOrder32Little)
        p = { p[2], p[1], p[0], p[3] };
    return p;
}

} // namespace

// A snapshot of the top layer taken while the show plays equals the frame
// the renderer drew at that time; a fractional size truncates the pixel
// buffer; without a composition context nothing is made.
TEST(EffectLayerGL, ASnapshotOfTheTopLayerEqualsTheFrameAtThatTime)
{
    GL_REQUIRE_CONTEXT();
    EffectShow show("JustASlide");
    TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    RendererGLFixture f(64, 48);
    f.renderer->setAssetManagementDelegate(show.assets);
    f.renderer->setMode(1);
    f.renderer->setMontage(show.montage);
    const auto drawn = centreOnceDrawn(f, 1);
    ASSERT_EQ(drawn[3], 255);
    fnd::Ref<TRLayer> top = f.renderer->topLayer();
    ASSERT_TRUE(top);
    fnd::Ref<cg::Image> snapshot = top->copyCGSnapshotAtTimeAndSize(1, { 64, 48 });
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->width(), 64u);
    EXPECT_EQ(snapshot->height(), 48u);
    // Rows of the frame count from the bottom, the bitmap's from the top.
    for (auto [x, y] : { std::pair { 32, 24 }, std::pair { 8, 8 }, std::pair { 56, 40 } }) {
        const auto frame = f.pixel(x, y);
        const auto still = trPixelOf(*snapshot, size_t(x), size_t(47 - y));
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(still[size_t(c)], frame[size_t(c)], 2) << x << "," << y << " channel " << c;
    }

    fnd::Ref<cg::Image> fractional = top->copyCGSnapshotAtTimeAndSize(1, { 32.7f, 24.9f });
    ASSERT_TRUE(fractional);
    EXPECT_EQ(fractional->width(), 32u);
    EXPECT_EQ(fractional->height(), 24u);
    EXPECT_TRUE(top->snapshotAtTimeAndSize(1, { 64, 48 }));
    EXPECT_FALSE(top->snapshotAtTimeAndSize(1, { 0, 48 }));
}

// Snapshots taken on the test's (main) thread while the render thread
// plays the show: each is taken under the render lock from a private copy.
TEST(EffectLayerGL, SnapshotsDuringPlayback)
{
    GL_REQUIRE_CONTEXT();
    EffectShow show("Clear");
    TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    RendererGLFixture f(64, 48);
    f.renderer->setAssetManagementDelegate(show.assets);
    f.renderer->setMode(1);
    f.renderer->setMontage(show.montage);
    ASSERT_EQ(centreOnceDrawn(f, 1)[3], 255);
    // The show's clock stands still while it plays, so that it does not run
    // off its end during the test.
    std::optional<fnd::ManualClock> clock;
    clock.emplace(fnd::Date(100));
    f.renderer->resume();
    ASSERT_TRUE(pumpUntil([&] { return f.renderer->isPlaying(); }));
    for (int i = 0; i < 3; ++i) {
        fnd::Ref<cg::Image> still = f.renderer->copyCGSnapshotAtTimeAndSize(1, { 64, 48 });
        ASSERT_TRUE(still) << i;
        EXPECT_EQ(trPixelOf(*still, 32, 23)[3], 255);
    }
    f.renderer->pause();
    EXPECT_TRUE(pumpUntil([&] { return !f.renderer->isPlaying(); }));
}

// A 640 × 480 snapshot of a 2D top layer draws the layer's picture through a
// sprite 2.0 wide and 1.5 high, the whole viewport: the slide's ramps (red
// along x, green along y, 32 steps) reach their first and last steps at the
// picture's edges. A 2 × 2 sprite would cut an eighth off the top and the
// bottom (green 32 and 223 at the edges).
TEST(EffectLayerGL, A640By480SnapshotDrawsTheLayerThroughA2By1Point5Sprite)
{
    GL_REQUIRE_CONTEXT();
    EffectShow show("JustASlide");
    TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    RendererGLFixture f(64, 48);
    f.renderer->setAssetManagementDelegate(show.assets);
    f.renderer->setMode(1);
    f.renderer->setMontage(show.montage);
    ASSERT_EQ(centreOnceDrawn(f, 1)[3], 255);
    fnd::Ref<cg::Image> still = f.renderer->copyCGSnapshotAtTimeAndSize(1, { 640, 480 });
    ASSERT_TRUE(still);
    ASSERT_EQ(still->width(), 640u);
    ASSERT_EQ(still->height(), 480u);
    const std::vector<uint8_t> pixels = appkit::testing::rgbaPixels(*still);
    ASSERT_EQ(pixels.size(), size_t(640) * 480 * 4);
    auto channel = [&](size_t x, size_t y, size_t c) { return int(pixels[(y * 640 + x) * 4 + c]); };
    const int top = channel(320, 2, 1), bottom = channel(320, 477, 1);
    EXPECT_LT(std::min(top, bottom), 20) << top << " " << bottom;
    EXPECT_GT(std::max(top, bottom), 235) << top << " " << bottom;
    const int left = channel(2, 240, 0), right = channel(637, 240, 0);
    EXPECT_LT(std::min(left, right), 20) << left << " " << right;
    EXPECT_GT(std::max(left, right), 235) << left << " " << right;
    EXPECT_EQ(channel(8, 8, 3), 255); // covered up to the corners (the last few pixels fade as the texture is sampled)
    EXPECT_EQ(channel(631, 471, 3), 255);
}
