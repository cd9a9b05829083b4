// The shatter image generator: the edge cases of the five motion types, the
// rebuild on a type or count change, and hostile counts and times.

#include "TavoloRenderer/Source/effects/shatter/TRQCShatterImageGenerator.hpp"

#include "qc/Context.hpp"
#include "qc/Structure.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Keeps one patch and one context over several runs, so a test can see what the patch carries from
// one run to the next. Tests of a rebuild or a held value depend on the order of their runs.
struct Generator {
    fnd::Ref<TRQCShatterImageGenerator> patch = TRQCShatterImageGenerator::createWithIdentifier();
    fnd::Ref<qc::Context> context = qc::Context::create();
    void run(uint32_t type, double t, uint32_t layers = 8, bool shadows = true)
    {
        patch->portForKey("inputType")->setIndexValue(type);
        patch->portForKey("inputTime")->setDoubleValue(t);
        patch->portForKey("inputLayerCount")->setIndexValue(layers);
        patch->portForKey("inputEnableShadows")->setBooleanValue(shadows);
        // The execute time stays 0 because the animation is driven by the inputTime port instead.
        EXPECT_TRUE(patch->execute(*context, 0, {}));
    }
    fnd::Ref<qc::Structure> structure(const char* key) const { return patch->portForKey(key)->structureValue(); }
    double member(const char* key, size_t i) const { return structure(key)->memberAtIndex(i).doubleValue(); }
    double global(const char* key) const { return patch->portForKey(key)->doubleValue(); }
};

} // namespace

TEST(TRQCShatterImageGenerator, TypeZeroTurnsThePictureAndFlipsTheFrontPiecesAtTheMiddle)
{
    Generator g;
    // Both ends must be at rest: no turn of the whole picture and no depth between the pieces.
    for (double t : { 0.0, 1.0 }) {
        g.run(0, t);
        EXPECT_EQ(g.global("outputGlobalYRotation"), 0) << t;
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(g.member("outputZPositions", i), 0) << t;
    }
    g.run(0, 0.4999);
    // The turn approaches -90 just before the middle and is +90 at 0.5 itself, so the comparison
    // on either side of 0.5 matters.
    EXPECT_NEAR(g.global("outputGlobalYRotation"), -90, 0.1);
    g.run(0, 0.5);
    EXPECT_EQ(g.global("outputGlobalYRotation"), 90);
    EXPECT_EQ(g.global("outputGlobalZRotationOrigin"), -2);
    for (size_t i = 0; i < 8; ++i) {
        const bool flipped = i < 4; // B − (4 (8 − i) − 4) = −118 … −106 flipped, −102 … −90 not
        EXPECT_EQ(g.structure("outputImages")->memberAtIndex(i).boolValue(), flipped) << i;
        // The indices run 7, 6, 5, 4, 4, 5, 6, 7: the flipped half counts down and the other half
        // counts up, both using layers 4 to 7.
        EXPECT_EQ(g.member("outputIndices", i), flipped ? 7.0 - i : double(i)) << i;
        EXPECT_EQ(g.member("outputYRotations", i), flipped ? 0 : 180) << i;
        EXPECT_EQ(g.member("outputShadows", i), flipped ? 1 : 0) << i;
        EXPECT_EQ(g.member("outputShadow3DYRotations", i), -90) << i;
    }
}

TEST(TRQCShatterImageGenerator, TypesOneAndTwoAtTheMiddle)
{
    Generator g;
    g.run(1, 0.5);
    EXPECT_FLOAT_EQ(float(g.member("output3DYRotations", 0)), 180);
    EXPECT_FALSE(g.structure("outputImages")->memberAtIndex(0).boolValue());
    // The limit is one full turn, so the last piece stops at 360 while piece 0 has only reached
    // 180.
    EXPECT_EQ(g.member("output3DYRotations", 7), 360); // about 658, limited
    EXPECT_TRUE(g.structure("outputImages")->memberAtIndex(7).boolValue());
    EXPECT_EQ(g.member("outputXPositions", 3), -1);
    // At the middle this is 140 * 0.5 * 0.5 = 35.
    EXPECT_FLOAT_EQ(float(g.member("output3DXRotations", 2)), 35.0f); // 140 t (1 − t)

    g.run(2, 0.5);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(g.structure("outputImages")->memberAtIndex(i).boolValue(), i >= 4) << i;
    EXPECT_EQ(g.global("outputGlobalZTranslation"), 4);
    EXPECT_EQ(g.global("outputGlobalZRotationOrigin"), -4);
}

TEST(TRQCShatterImageGenerator, TypeThreeHoldsBetweenPointFourAndPointFiveAndTypeFourFoldsIn)
{
    Generator g;
    g.run(3, 0.3);
    // Eight layers give 16 entries: 0 to 7 for the source's pieces and 8 to 15 for the target's.
    ASSERT_EQ(g.structure("output3DZTranslations")->count(), 16u);
    g.run(3, 0.42);
    // A snapshot from inside the hold, compared with the run at 0.47. Both times must lie between
    // 0.4 and 0.5, or the values would be free to differ.
    auto before = g.structure("output3DZTranslations")->dictionaryRepresentation();
    g.run(3, 0.47);
    EXPECT_TRUE(g.structure("output3DZTranslations")->dictionaryRepresentation()->isEqual(*before));
    EXPECT_EQ(g.member("output3DZTranslations", 12), 100);
    // Type 3 reverses the target's layers: piece 8 shows layer 7, the last layer 0.
    g.run(4, 0);
    EXPECT_EQ(g.member("outputIndices", 0), 7); // type 4 reverses the source's
    EXPECT_EQ(g.member("outputIndices", 8), 0);
    for (size_t i = 8; i < 16; ++i) {
        EXPECT_EQ(g.member("output3DXRotations", i), 180) << i;
        EXPECT_EQ(g.member("output3DYRotations", i), -180) << i;
    }
    g.run(4, 1);
    for (size_t j = 0; j < 8; ++j) {
        // The even power makes the small term positive, 0.000729. Piece j = 0 therefore ends about
        // 0.13 degrees short of 0 and j = 7 about 1.05 degrees short. The cast to float copies the
        // precision of the expected value.
        const double r = 1 - (j + 1) * double(float(std::pow(-0.3, 6)));
        EXPECT_NEAR(g.member("output3DYRotations", 8 + j), 180 * r - 180, 1e-4) << j;
    }
    // Entry 9 is the target's second piece, whose shadow is still at -180 at the end.
    EXPECT_EQ(g.structure("outputShadow3DYRotations")->memberAtIndex(9).intValue(), -180);
}

TEST(TRQCShatterImageGenerator, ATypeOrCountChangeRebuildsEveryOutputAndHostileInputsStayBounded)
{
    Generator g;
    // Type 1 leaves -1 in the X positions, which gives the change to type 2 something to clear.
    g.run(1, 0.5);
    EXPECT_EQ(g.member("outputXPositions", 0), -1);
    g.run(2, 0.5); // type 2 does not write X positions: back to 0
    EXPECT_EQ(g.member("outputXPositions", 0), 0);
    // The cleared entry is an integer 0, so it is a fresh default and not a computed double.
    EXPECT_EQ(g.structure("outputXPositions")->memberAtIndex(0).isInteger(), true);
    // More layers without a type change: the structures grow with them.
    g.run(2, 0.5, 12);
    for (const char* key : { "outputImages", "outputIndices", "output3DZTranslations", "outputShadows", "outputShadowYRotations" })
        EXPECT_EQ(g.structure(key)->count(), 12u) << key;
    // Fewer layers must shrink the structures too, or old pieces would remain at the end.
    g.run(2, 0.5, 3);
    EXPECT_EQ(g.structure("outputYRotations")->count(), 3u);
    // Counts of 0 and 10^9, NaN and huge times, unknown types.
    g.run(0, 0.5, 0);
    EXPECT_EQ(g.structure("outputImages")->count(), 0u);
    g.run(1, 0.5, 1000000000);
    // The count is cut to the maximum, which also bounds the memory one run can ask for.
    EXPECT_EQ(g.structure("outputImages")->count(), size_t(TRQCShatterImageGenerator::kMaxLayerCount));
    // Only the success of execute is checked here, through run. Type 9 stands for numbers outside
    // the five types.
    for (double t : { std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300 })
        for (uint32_t type : { 0u, 1u, 2u, 3u, 4u, 9u })
            g.run(type, t, 8);
    // An ordinary run after the extreme ones shows that the patch still gives its usual eight
    // entries.
    g.patch->clearHold();
    g.run(0, 0.25);
    EXPECT_EQ(g.structure("outputImages")->count(), 8u);
}
