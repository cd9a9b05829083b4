// The shatter map generator without OpenGL: level boundaries of histograms,
// the tiles of a map, and a master that gives no buffer.

#include "TavoloRenderer/Source/descriptions/patches/TRTextureBufferProvider.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIFilterRegistration.hpp"
#include "TavoloRenderer/Source/effects/shatter/TRQCShatterMapGenerator.hpp"

#include "ci/Image.hpp"
#include "qc/Context.hpp"
#include "qc/Image.hpp"
#include "testing/LogCapture.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// A master that refuses each request and counts it, so a test can tell a new request from a
// remembered failure.
class NoBufferMaster final : public fnd::Object, public TRTextureBufferProvider {
public:
    fnd::Ref<qc::TextureBuffer> textureBufferForID(const fnd::Value&, const std::vector<fnd::Value>*, TRFloatSize, qc::Context&) override
    {
        ++asked;
        return nullptr;
    }
    int asked = 0;
};

} // namespace

TEST(TRQCShatterMapGenerator, BoundariesFollowTheCumulativeHistogram)
{
    // Each histogram holds 10000 pixels in total, so the seven boundaries fall at multiples of
    // 1250.
    std::array<uint32_t, 256> grey {}, white {}, black {}, ramp {};
    grey[100] = white[255] = black[0] = 10000;
    for (size_t v = 0; v < 256; ++v)
        ramp[v] = v < 250 ? 40 : 0; // 1250 pixels every 31.25 values
    // All the pixels sit at value 100, so the seven boundaries coincide. The boundary is the value
    // plus one, 101, over 256 and raised to 1.8. White gives 256 / 256 = 1, and black 1 / 256,
    // which stays above 0.
    for (float b : TRQCShatterMapGenerator::boundariesOfHistogram(grey))
        EXPECT_FLOAT_EQ(b, float(std::pow(101.0 / 256, 1.8)));
    for (float b : TRQCShatterMapGenerator::boundariesOfHistogram(white))
        EXPECT_FLOAT_EQ(b, 1.0f);
    for (float b : TRQCShatterMapGenerator::boundariesOfHistogram(black))
        EXPECT_FLOAT_EQ(b, float(std::pow(1.0 / 256, 1.8)));
    auto r = TRQCShatterMapGenerator::boundariesOfHistogram(ramp);
    for (size_t k = 0; k < 7; ++k) {
        // Rounded up to the first value that reaches the count: 1250 / 40 = 31.25 gives 32 for the
        // first boundary, while the fourth is exactly 125.
        double index = std::ceil(1250.0 * double(k + 1) / 40);
        EXPECT_FLOAT_EQ(r[k], float(std::pow(index / 256, 1.8))) << k;
    }
}

TEST(TRQCShatterMapGenerator, MapsAreDrawnInTilesOf480By360)
{
    auto four = TRQCShatterMapGenerator::tilesForSize(960, 720);
    ASSERT_EQ(four.size(), 4u);
    // Tiles go row by row from the origin, so entry 1 is to the right of entry 0 and entry 3 is
    // the far corner.
    EXPECT_EQ(four[1], (fnd::Rect { { 480, 0 }, { 480, 360 } }));
    EXPECT_EQ(four[3], (fnd::Rect { { 480, 360 }, { 480, 360 } }));
    // 500 is 20 more than one tile, so a second column is needed. It isn't trimmed to the map's
    // width.
    auto two = TRQCShatterMapGenerator::tilesForSize(500, 360);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_GT(two[1].origin.x + two[1].size.width, 500); // past the right edge
    EXPECT_TRUE(TRQCShatterMapGenerator::tilesForSize(0, 100).empty());
}

TEST(TRQCShatterMapGenerator, AMasterWithoutABufferGivesNoMapLoggedOnceAndKeepsTheStage)
{
    // The filters are registered before the generator is made and run.
    RegisterTRCIFilters();
    lumtest::LogCapture log;
    auto master = fnd::make<NoBufferMaster>();
    auto generator = TRQCShatterMapGenerator::createWithIdentifier();
    ASSERT_TRUE(generator);
    // A colour image has no bounds of its own, so the crop gives it the 64 by 48 size set on the
    // ports.
    auto image = qc::Image::withCIImage(ci::Image::imageWithColor(0.5f, 0.5f, 0.5f, 1))->createCroppedImage({ { 0, 0 }, { 64, 48 } });
    generator->portForKey("inputSourceImage")->setImageValue(image);
    generator->portForKey("inputTargetImage")->setImageValue(image);
    generator->portForKey("inputPixelWidth")->setIndexValue(64);
    generator->portForKey("inputPixelHeight")->setIndexValue(48);
    EXPECT_TRUE(generator->needsPrecomputingWithMaster(master.get(), fnd::Value(1), fnd::Value(2)));
    auto context = qc::Context::create();
    // Three passes separate two rules: the master is asked again on each pass, but the message is
    // logged only on the first.
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_TRUE(generator->execute(*context, 0, {}));
        EXPECT_EQ(generator->stage(), 1u); // boundaries made, the map not
        EXPECT_FALSE(generator->portForKey("outputSourceImage")->imageValue());
        EXPECT_FALSE(generator->portForKey("outputTargetImage")->imageValue());
    }
    EXPECT_EQ(master->asked, 3);
    EXPECT_EQ(log.count("usableTextureBuffer = nil!!"), 1u);
    // The failed passes leave the map still to be made, so the answer has to stay true.
    EXPECT_TRUE(generator->needsPrecomputingWithMaster(master.get(), fnd::Value(1), fnd::Value(2)));
    // Without a master at all: the same, never a dereference.
    generator->releasePrecomputedStuff();
    EXPECT_TRUE(generator->execute(*context, 0, {}));
    // A single execute after the release must be enough to arrive at stage 1.
    EXPECT_EQ(generator->stage(), 1u);
}
