// The Core Image patches: ports published from the inner filter patch,
// attributes converted onto them, the shared constant images, the hard cut
// of a transition without a filter and its stored state.

#include "TavoloRenderer/Source/descriptions/patches/TRQCCIFilter.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/TRPatchTestSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/TRTestFilters.hpp"

#include "ci/Color.hpp"
#include "ci/Image.hpp"
#include "ci/Vector.hpp"
#include "qc/Image.hpp"
#include "qc/Scheduler.hpp"

#include <gtest/gtest.h>

using fnd::String;
using fnd::Value;

namespace {

fnd::Ref<qc::Image> trColourImage(float r, float g, float b)
{
    return qc::Image::withCIImage(ci::Image::imageWithColor(r, g, b, 1))->createCroppedImage({ { 0, 0 }, { 4, 4 } });
}

double trPort(const qc::Patch& patch, const char* key) { return patch.portForKey(key)->doubleValue(); }

class CIPatches : public ::testing::Test {
protected:
    void SetUp() override
    {
        trpatchtest::registerTestFilters();
        qc::PatchManager::shared().registerNodeWithClass<TRQCCIFilterTransition>("TRQCCIFilterTransition");
    }
};

TEST_F(CIPatches, FilterPublishesInnerInputsAndConvertsForItsSize)
{
    auto patch = TRQCCIFilter::createForTavoloWithCIFilterName("TRCIFilterTestShift");
    ASSERT_TRUE(patch);
    for (const char* key : { "inputImage", "inputCenter_X", "inputCenter_Y", "inputRadius", "inputAmount", "outputImage" })
        EXPECT_TRUE(patch->portForKey(key)) << key;
    EXPECT_FALSE(patch->portForKey("inputCenter_Z")); // a position has two components
    EXPECT_EQ(patch->inputImagePort(), patch->portForKey("inputImage"));
    EXPECT_EQ(patch->typeForInputKey("inputRadius").str(), "CIAttributeTypeDistance");

    // The size alone changes no port; the next attributes use it.
    double before = trPort(*patch, "inputCenter_X");
    patch->setSize({ 200, 100 });
    EXPECT_EQ(trPort(*patch, "inputCenter_X"), before);
    auto attributes = fnd::Dictionary::create({ { String("inputCenter"), Value(ci::Vector::vectorWithXY(0, 0)) },
        { String("inputRadius"), 0.5 }, { String("inputExtent"), Value(ci::Vector::vectorWithXYZW(1, 2, 3, 4)) },
        { String("inputAmount"), 0.25 }, { String("notAnInput"), 9 } });
    patch->setAttributes(attributes.get());
    EXPECT_FLOAT_EQ(float(trPort(*patch, "inputCenter_X")), 100); // centred origin: (x + 1) × w / 2
    EXPECT_FLOAT_EQ(float(trPort(*patch, "inputCenter_Y")), 50);
    EXPECT_FLOAT_EQ(float(trPort(*patch, "inputRadius")), 50); // half widths
    EXPECT_EQ(trPort(*patch, "inputAmount"), 0.25);
    // The extent reaches the filter unconverted on its four ports.
    EXPECT_EQ(trPort(*patch, "inputExtent_X"), 1);
    EXPECT_EQ(trPort(*patch, "inputExtent_W"), 4);

    // Omitted keys stay as they are.
    patch->setAttributes(fnd::Dictionary::create().get());
    EXPECT_EQ(trPort(*patch, "inputAmount"), 0.25);
}

TEST_F(CIPatches, SharedImagesAndUnsupportedValues)
{
    auto patch = TRQCCIFilter::createForTavoloWithCIFilterName("TRCIFilterTestShift");
    trpatchtest::LogLines log;
    auto attributes = fnd::Dictionary::create({ { String("inputImage"), String("transImage") },
        { String("inputRadius"), String("blackImage") }, { String("inputAmount"), Value(fnd::Array::create()) } });
    patch->setAttributes(attributes.get());
    EXPECT_EQ(patch->inputImagePort()->imageValue().get(), TRSharedConstantImage("transImage").get());
    // A name of a shared image given for a number input goes to that port as
    // an image (a number port takes none) and is never converted.
    EXPECT_EQ(trPort(*patch, "inputRadius"), 10);
    EXPECT_EQ(log.count("UNSUPPORTED VALUE CLASS!!!"), 1u); // the array only
    EXPECT_EQ(trPort(*patch, "inputAmount"), 1);
    EXPECT_TRUE(TRSharedConstantImage("darkGrayImage"));
    EXPECT_FALSE(TRSharedConstantImage("grayImage"));
}

TEST_F(CIPatches, UnknownNamesAreLogged)
{
    trpatchtest::LogLines log;
    EXPECT_FALSE(TRQCCIFilter::createForTavoloWithCIFilterName("CINoSuchFilter"));
    auto transition = TRQCCIFilterTransition::createForTavoloWithCIFilterName("CINoSuchTransition");
    ASSERT_TRUE(transition);
    EXPECT_FALSE(transition->hasFilter());
    EXPECT_EQ(log.count("Couldn't create patch for CIFilter name 'CINoSuchFilter'"), 1u);
    EXPECT_EQ(log.count("Couldn't create patch for CIFilter name 'CINoSuchTransition'"), 1u);
}

TEST_F(CIPatches, TransitionWritesOnlyItsFilterKeysAndDefaultsForTheExtent)
{
    auto patch = TRQCCIFilterTransition::createForTavoloWithCIFilterName("TRCIFilterTransitionTestCut");
    ASSERT_TRUE(patch && patch->hasFilter());
    // Exactly three published ports.
    EXPECT_TRUE(patch->portForKey("inputImage") && patch->portForKey("inputTargetImage") && patch->portForKey("outputImage"));
    EXPECT_FALSE(patch->portForKey("inputRadius"));
    qc::Patch* inner = patch->innerPatch();
    auto attributes = fnd::Dictionary::create({ { String("inputExtent"), Value(ci::Vector::vectorWithXYZW(0, 0, 600, 300)) },
        { String("inputIntensity"), 0.3 }, { String("inputTime"), 0.9 } });
    patch->setAttributes(attributes.get());
    // Defaults are converted from the 300 × 300 reference to the extent's size.
    EXPECT_FLOAT_EQ(float(trPort(*inner, "inputCenter_X")), 300);
    EXPECT_FLOAT_EQ(float(trPort(*inner, "inputCenter_Y")), 150);
    EXPECT_FLOAT_EQ(float(trPort(*inner, "inputRadius")), 60);
    EXPECT_EQ(trPort(*inner, "inputExtent_Z"), 600);
    EXPECT_EQ(trPort(*inner, "inputTime"), 0); // the time comes from the patch time only
    EXPECT_FALSE(inner->portForKey("inputIntensity"));

    // Without the extent every position converts for a zero size.
    patch->setAttributes(fnd::Dictionary::create().get());
    EXPECT_EQ(trPort(*inner, "inputCenter_X"), 0);
}

// Runs `transition` at `time` under a root publishing its output.
fnd::Ref<qc::Image> trOutputAt(const fnd::Ref<qc::Patch>& transition, double time)
{
    auto root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    root->addSubpatch(transition);
    root->createProxyPort(transition->portForKey("outputImage"), "out");
    qc::Scheduler scheduler(qc::Context::create(), root);
    scheduler.runPass(time);
    auto image = root->portForKey("out")->imageValue();
    scheduler.stop();
    root->removeSubpatch(*transition);
    return image;
}

TEST_F(CIPatches, TransitionWithoutFilterIsAHardCut)
{
    auto source = trColourImage(1, 0, 0), target = trColourImage(0, 0, 1);
    trpatchtest::LogLines log;
    auto cut = TRQCCIFilterTransition::createForTavoloWithCIFilterName("CINoSuchTransition");
    cut->inputImagePort()->setImageValue(source);
    cut->inputTargetImagePort()->setImageValue(target);
    cut->setAttributes(fnd::Dictionary::create({ { String("inputTime"), 1 } }).get()); // writes nothing
    struct Case {
        double time;
        qc::Image* shown;
    };
    for (Case c : { Case { 0.0, source.get() }, Case { 0.49, source.get() }, Case { 0.5, target.get() }, Case { 1.0, target.get() } })
        EXPECT_EQ(trOutputAt(cut, c.time).get(), c.shown) << c.time;

    // The filtered transition: the "QCTime" patch hands the time to the filter.
    auto filtered = TRQCCIFilterTransition::createForTavoloWithCIFilterName("TRCIFilterTransitionTestCut");
    filtered->inputImagePort()->setImageValue(source);
    filtered->inputTargetImagePort()->setImageValue(target);
    EXPECT_EQ(trOutputAt(filtered, 0.25)->ciImage().get(), source->ciImage().get());
}

TEST_F(CIPatches, StoredHardCutComesBackWithItsPorts)
{
    auto cut = TRQCCIFilterTransition::createForTavoloWithCIFilterName("CINoSuchTransition");
    auto state = cut->state();
    EXPECT_FALSE(state->objectForKey(Value("hasFilter")).boolValue());
    auto restored = qc::PatchManager::shared().createPatchWithName("TRQCCIFilterTransition");
    ASSERT_TRUE(restored->setState(Value(state)));
    auto patch = fnd::dynamicRefCast<TRQCCIFilterTransition>(restored);
    ASSERT_TRUE(patch && patch->inputImagePort() && patch->inputTargetImagePort() && patch->outputImagePort());
    auto target = trColourImage(0, 1, 0);
    patch->inputTargetImagePort()->setImageValue(target);
    EXPECT_EQ(trOutputAt(restored, 0.7).get(), target.get());

    auto filtered = TRQCCIFilterTransition::createForTavoloWithCIFilterName("TRCIFilterTransitionTestCut");
    EXPECT_TRUE(filtered->state()->objectForKey(Value("hasFilter")).boolValue());
}

} // namespace
