// The shatter map generator on llvmpipe with a test master keeping real
// texture buffers: maps drawn once and taken from the master's finished
// buffers, a dropped buffer redrawn alone, the release recomputing both,
// and the stored levels (v^(1/1.8)).

#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIFilterRegistration.hpp"
#include "TavoloRenderer/Source/effects/shatter/TRQCShatterMapGenerator.hpp"
#include "TavoloRenderer/Source/engine/TRTextureBufferProvider.hpp"
#include "qc/PixelBuffer.hpp"
#include "testing/LogCapture.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/TextureBuffer.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <map>

namespace {

using namespace trgltest::colours;

/// Keeps one buffer per id, as the serial layer does.
class MapTestMaster final : public fnd::Object, public TRTextureBufferProvider {
public:
    fnd::Ref<qc::TextureBuffer> textureBufferForID(
        const fnd::Value& id, const std::vector<fnd::Value>*, TRFloatSize size, qc::Context&) override
    {
        auto& buffer = buffers[id.description().str()];
        if (!buffer) {
            buffer = qc::TextureBuffer::create(int(std::ceil(size.width)), int(std::ceil(size.height)));
            ++made;
        }
        return buffer;
    }
    fnd::Ref<qc::TextureBuffer> existingTextureBufferForID(const fnd::Value& id) const override
    {
        auto found = buffers.find(id.description().str());
        return found == buffers.end() ? nullptr : found->second;
    }
    std::map<std::string, fnd::Ref<qc::TextureBuffer>> buffers;
    int made = 0;
};

struct ShatterMapScene {
    trgltest::GLFixture f { 64, 64 };
    fnd::Ref<MapTestMaster> master = fnd::make<MapTestMaster>();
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
    EXPECT_EQ(s.master->made, 2);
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
    s.master->buffers.erase("8");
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
    s.master->buffers.clear();
    EXPECT_TRUE(s.query());
    s.execute();
    EXPECT_EQ(s.generator->drawnMapCount(), 3u);
    EXPECT_FALSE(s.query());
}
