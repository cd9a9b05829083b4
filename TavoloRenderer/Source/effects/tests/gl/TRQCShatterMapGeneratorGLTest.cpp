// The shatter map generator on llvmpipe with a test master keeping real
// texture buffers: maps drawn once and taken from the master's finished
// buffers, a dropped buffer redrawn alone, the release recomputing both,
// and the stored levels (v^(1/1.8)).

#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIFilterRegistration.hpp"
#include "TavoloRenderer/Source/effects/shatter/TRQCShatterMapGenerator.hpp"
#include "TavoloRenderer/Source/effects/tests/gl/TRShatterTestMaster.hpp"
#include "qc/PixelBuffer.hpp"
#include "testing/LogCapture.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/TextureBuffer.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace trgltest::colours;

struct ShatterMapScene {
    trgltest::GLFixture f { 64, 64 };
    fnd::Ref<trshattertest::ShatterTestMaster> master = fnd::make<trshattertest::ShatterTestMaster>();
    fnd::Ref<TRQCShatterMapGenerator> generator = TRQCShatterMapGenerator::createWithIdentifier();
    ShatterMapScene(uint32_t w, uint32_t h)
    {
        RegisterTRCIFilters();
        generator->portForKey("inputSourceImage")->setImageValue(trgltest::halvesImage(96, 64, kBlack, kWhite));
        generator->portForKey("inputTargetImage")->setImageValue(trgltest::halvesImage(96, 64, kWhite, kBlack));
        generator->portForKey("inputPixelWidth")->setIndexValue(w);
        generator->portForKey("inputPixelHeight")->setIndexValue(h);
    }
    bool query() { return generator->needsPrecomputingWithMaster(master.get(), fnd::Value(7), fnd::Value(8)); }
    void execute()
    {
        gl::ScopedCurrent current(*f.context);
        EXPECT_TRUE(generator->execute(*f.qcContext, 0, {}));
    }
    /// Grey of the map image at (x, y) from the lower left.
    int grey(const char* output, int x, int y)
    {
        auto image = generator->portForKey(output)->imageValue();
        if (!image)
            return -1;
        gl::ScopedCurrent current(*f.context);
        auto pixels = image->createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), {}, nullptr);
        if (!pixels)
            return -1;
        return pixels->row(pixels->height() - 1 - y)[4 * x + 1];
    }
};

} // namespace

TEST(TRQCShatterMapGeneratorGL, MapsAreDrawnOnceKeptByTheMasterAndRedrawnWhenDropped)
{
    GL_REQUIRE_CONTEXT();
    lumtest::LogCapture log;
    ShatterMapScene s(48, 32);
    EXPECT_TRUE(s.query());
    s.execute();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(s.generator->stage(), 4u);
    EXPECT_EQ(s.generator->drawnMapCount(), 2u);
    EXPECT_EQ(s.master->made(), 2);
    EXPECT_FALSE(s.query());
    // Half black, half white: layer 0 (0.016) and the top layer (0.890), stored as v^(1/1.8).
    const int low = int(std::lround(255 * std::pow(0.016, 1 / 1.8))), high = int(std::lround(255 * std::pow(0.890, 1 / 1.8)));
    // (Away from the edges, where the blurred neighbourhood takes in transparency.)
    EXPECT_NEAR(s.grey("outputSourceImage", 12, 16), low, 3);
    EXPECT_NEAR(s.grey("outputSourceImage", 36, 16), high, 3);
    EXPECT_NEAR(s.grey("outputTargetImage", 12, 16), high, 3);
    EXPECT_NEAR(s.grey("outputTargetImage", 36, 16), low, 3);

    // A new generator over a master holding both finished buffers: both maps without drawing.
    auto again = TRQCShatterMapGenerator::createWithIdentifier();
    for (const char* key : { "inputSourceImage", "inputTargetImage", "inputPixelWidth", "inputPixelHeight" })
        again->portForKey(key)->setValue(s.generator->portForKey(key)->value());
    std::swap(s.generator, again);
    EXPECT_TRUE(s.query());
    s.execute();
    EXPECT_EQ(s.generator->drawnMapCount(), 0u);
    EXPECT_EQ(s.generator->stage(), 4u);
    EXPECT_FALSE(s.query());

    // The target's buffer dropped: YES, and only the target is redrawn from the boundaries held.
    auto buckets = s.generator->buckets();
    s.master->dropBuffer(TRQCShatterMapGenerator::mapIDForLayerID(fnd::Value(8)));
    EXPECT_TRUE(s.query());
    EXPECT_EQ(s.generator->stage(), 3u);
    s.execute();
    EXPECT_EQ(s.generator->drawnMapCount(), 1u);
    EXPECT_EQ(s.generator->buckets(), buckets);
    EXPECT_FALSE(s.query());

    // Released: both recomputed from stage 0 and the next query records the master again.
    s.generator->releasePrecomputedStuff();
    EXPECT_EQ(s.generator->stage(), 0u);
    EXPECT_FALSE(s.generator->portForKey("outputSourceImage")->imageValue());
    EXPECT_TRUE(s.query());
    s.master->dropAllBuffers();
    EXPECT_TRUE(s.query());
    s.execute();
    EXPECT_EQ(s.generator->drawnMapCount(), 3u);
    EXPECT_FALSE(s.query());
}

// The master keeps its layers' pictures under the layers' own ids (the
// serial layer's precomputed source and target pictures): a finished picture
// there is neither taken for a map nor drawn over; the maps get buffers of
// their own, and their requests preserve both pictures.
TEST(TRQCShatterMapGeneratorGL, ALayerPictureKeptUnderTheLayersIdIsNeverTakenForItsMap)
{
    GL_REQUIRE_CONTEXT();
    ShatterMapScene s(48, 32);
    fnd::Ref<qc::TextureBuffer> picture;
    {
        gl::ScopedCurrent current(*s.f.context);
        picture = s.master->textureBufferForID(fnd::Value(7), nullptr, { 48, 32 }, *s.f.qcContext);
        ASSERT_TRUE(picture);
        ASSERT_TRUE(picture->beginRenderTexture(*s.f.qcContext, true, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB)));
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        picture->endRenderTexture();
    }
    EXPECT_NE(TRQCShatterMapGenerator::mapIDForLayerID(fnd::Value(7)).description(), fnd::Value(7).description());
    EXPECT_TRUE(s.query());
    s.execute();
    EXPECT_EQ(s.generator->drawnMapCount(), 2u);
    EXPECT_EQ(s.master->bufferCount(), 3u);
    EXPECT_EQ(s.master->existingTextureBufferForID(fnd::Value(7)).get(), picture.get());
    // Each map's request preserves the other map and both layers' pictures.
    const auto mapOf = [](int layer) { return TRQCShatterMapGenerator::mapIDForLayerID(fnd::Value(layer)); };
    for (auto [mine, other] : { std::pair { 7, 8 }, std::pair { 8, 7 } }) {
        const std::set<std::string> expected { mapOf(other).description().str(), fnd::Value(7).description().str(),
            fnd::Value(8).description().str() };
        EXPECT_EQ(s.master->preservedFor(mapOf(mine)), expected) << mine;
    }
    auto map = s.generator->portForKey("outputSourceImage")->imageValue();
    ASSERT_TRUE(map);
    EXPECT_NE(s.grey("outputSourceImage", 12, 16), s.grey("outputSourceImage", 36, 16)); // a map of the halves
    gl::ScopedCurrent current(*s.f.context);
    auto pixels = qc::Image::withTextureBuffer(picture)->createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), {}, nullptr);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->row(16)[4 * 12 + 2], 255); // the picture is still red
    EXPECT_EQ(pixels->row(16)[4 * 12 + 1], 0);
}
