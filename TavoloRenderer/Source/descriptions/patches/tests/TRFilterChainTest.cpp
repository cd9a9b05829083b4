// Filter chains: empty and shader-drawn lists, filters left out, attributes
// of the preset and the show, preset and path animations on one key, and the
// crop back to the input's size in a real pass.

#include "TavoloRenderer/Source/descriptions/patches/TRFilterChain.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRGraphicsLimits.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/TRWrapperLibrary.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "ci/Image.hpp"
#include "qc/Image.hpp"
#include "qc/Scheduler.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using fnd::String;
using fnd::Value;

namespace {

// Fixture giving each test a wrapper library on disk under HOME and two managers created from that
// same folder. build() hands both managers to the chain builder, so filters and animations resolve
// against one library.
class FilterChains : public ::testing::Test {
protected:
    void SetUp() override
    {
        // HOME has to be set, because a path can't be made from a null pointer.
        folder_ = fs::path(std::getenv("HOME")) / "chains" / "WendlowSlideshow";
        // The library is written first, so that the managers find it whenever they read the
        // folder.
        trpatchtest::writeWrapperLibrary(folder_);
        std::vector<String> folders { String(folder_.string()) };
        manager_ = TRFilterAndTransitionManager::createWithLibraryFolders(folders);
        animations_ = TRAnimationManager::createWithLibraryFolders(folders);
    }
    // The flag is global to the process. Resetting it here rather than in the test body also
    // covers a test that leaves early on a failed ASSERT.
    void TearDown() override { gCanUseFragmentShaders = false; }
    // Both lists are optional outputs and may be null. The fixed 1 is the value the preset test
    // reads back as each animation's origin().
    fnd::Ref<qc::Patch> build(const std::vector<fnd::Ref<TCFilter>>& filters,
        std::vector<fnd::Ref<TRQCFilterWrapper>>* wrappers = nullptr,
        std::vector<fnd::Ref<TRQCAnimation>>* animations = nullptr)
    {
        return TRBuildFiltersPatchForFilters(filters, 1, wrappers, animations, *manager_, *animations_);
    }
    fs::path folder_;
    fnd::Ref<TRFilterAndTransitionManager> manager_;
    fnd::Ref<TRAnimationManager> animations_;
};

// Without a preset the attribute is left unset rather than set to an empty string.
fnd::Ref<TCFilter> trFilter(const char* id, const char* preset = nullptr)
{
    auto filter = fnd::make<TCFilter>();
    filter->setFilterID(String(id));
    if (preset)
        filter->setAttribute(Value(String(preset)), kTCFilterAttributePresetIDKey);
    return filter;
}

// Runs `chain` once on `input` and answers its output.
fnd::Ref<qc::Image> trRunChain(const fnd::Ref<qc::Patch>& chain, const fnd::Ref<qc::Image>& input, double time = 0)
{
    auto root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    root->addSubpatch(chain);
    // The chain sits inside a root macro, so its output is published on the root, where it can be
    // read after the pass.
    root->createProxyPort(chain->portForKey("outputImage"), "out");
    chain->portForKey("inputImage")->setImageValue(input);
    qc::Scheduler scheduler(qc::Context::create(), root);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_TRUE(scheduler.runPass(time));
    auto image = root->portForKey("out")->imageValue();
    scheduler.stop();
    return image;
}

// A plain colour has no extent of its own; the crop gives the input the 8 × 6 pixels that the size
// checks look for.
fnd::Ref<qc::Image> trInputImage()
{
    return qc::Image::withCIImage(ci::Image::imageWithColor(0.5f, 0.25f, 1, 1))->createCroppedImage({ { 0, 0 }, { 8, 6 } });
}

TEST_F(FilterChains, EmptyAndShaderDrawnLists)
{
    EXPECT_FALSE(build({}));
    for (const char* id : { "Sepia", "BlackAndWhite", "Antique" }) {
        // With fragment shaders available, one of these filters alone needs no chain and the
        // builder answers null. A second filter, or the flag being off, brings the chain back.
        gCanUseFragmentShaders = true;
        EXPECT_FALSE(build({ trFilter(id) })) << id;
        // For "Sepia" this list holds the same filter twice and still gives a chain, so duplicates
        // aren't folded into one.
        EXPECT_TRUE(build({ trFilter(id), trFilter("Sepia") })) << id;
        gCanUseFragmentShaders = false;
        EXPECT_TRUE(build({ trFilter(id) })) << id;
    }
}

TEST_F(FilterChains, AFilterThatCannotBeWrappedIsLeftOut)
{
    trpatchtest::LogLines log;
    std::vector<fnd::Ref<TRQCFilterWrapper>> wrappers;
    auto chain = build({ trFilter("Undescribed") }, &wrappers);
    ASSERT_TRUE(chain);
    EXPECT_EQ(log.count("Couldn't create filter wrapper for filter id 'Undescribed'"), 1u);
    EXPECT_TRUE(wrappers.empty());
    // Even with no wrapper inside, the chain has to hand the image through at its own size.
    auto input = trInputImage();
    auto output = trRunChain(chain, input);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->pixelsWide(), 8);
    EXPECT_EQ(output->pixelsHigh(), 6);
}

TEST_F(FilterChains, TheCropCutsAGrownImageBackToTheInputSize)
{
    auto blur = trFilter("CIGaussianBlur");
    blur->setAttribute(Value(fnd::Dictionary::create({ { String("inputRadius"), 3 } })), kTCFilterAttributeCIFilterAttributesKey);
    std::vector<fnd::Ref<TRQCFilterWrapper>> wrappers;
    auto chain = build({ blur, trFilter("Sepia") }, &wrappers);
    ASSERT_EQ(wrappers.size(), 2u);
    // The wrappers run in list order.
    EXPECT_EQ(wrappers[1]->inputImagePort()->connectedPort(), wrappers[0]->outputImagePort());
    // The blur spreads colour past the edges of its input, so 8 × 6 here shows that the growth was
    // cut off again.
    auto output = trRunChain(chain, trInputImage());
    ASSERT_TRUE(output);
    EXPECT_EQ(output->pixelsWide(), 8);
    EXPECT_EQ(output->pixelsHigh(), 6);
}

TEST_F(FilterChains, PresetAttributesAndAnimationsWithAPathOnTheSameKey)
{
    auto shift = trFilter("Shift", "Pulse");
    shift->setAttribute(Value(fnd::Dictionary::create({ { String("inputAmount"), 0.1 } })), kTCFilterAttributeCIFilterAttributesKey);
    // Passing true gets a path even though this new filter has none yet.
    auto path = shift->animationPathForKey("inputAmount", true);
    ASSERT_TRUE(path);
    path->createKeyframeWithScalar(10, 0);
    path->createKeyframeWithScalar(20, 1);
    auto empty = shift->animationPathForKey("inputRadius", true); // no keyframes: left out

    std::vector<fnd::Ref<TRQCFilterWrapper>> wrappers;
    std::vector<fnd::Ref<TRQCAnimation>> animations;
    trpatchtest::LogLines log;
    auto chain = build({ shift }, &wrappers, &animations);
    ASSERT_TRUE(chain);
    // The one line comes from the path without keyframes; the path on inputAmount gives a patch.
    EXPECT_EQ(log.count("Couldn't create patch for animation path"), 1u);
    ASSERT_EQ(wrappers.size(), 1u);
    auto& wrapper = wrappers.front();
    // The show's own attributes win over the preset's.
    EXPECT_EQ(wrapper->attributes()->objectForKey(Value("inputAmount")).doubleValue(), 0.1);
    // The show sets no inputRadius, so this value can't have come from its attributes.
    EXPECT_EQ(wrapper->attributes()->objectForKey(Value("inputRadius")).doubleValue(), 0.1);

    ASSERT_EQ(animations.size(), 3u); // two of the preset, one path
    fnd::Ref<TRQCAnimation> pathAnimation;
    for (const auto& animation : animations) {
        EXPECT_EQ(animation->parentPatch(), chain.get());
        EXPECT_EQ(animation->origin(), 1);
        EXPECT_TRUE(animation->inputPixelWidthPort()->connectedPort());
        if (animation->animationPath())
            pathAnimation = animation;
        if (fnd::dynamicRefCast<TRQCAnimation2DPath>(animation)) {
            EXPECT_EQ(animation->type().str(), "CIAttributeTypePosition");
            EXPECT_EQ(wrapper->portForKey("inputCenter_Y")->connectedPort(), animation->portForKey("outputYPort"));
        }
    }
    ASSERT_TRUE(pathAnimation);
    // The key ends up connected to the path's output, not to an animation of the preset.
    EXPECT_EQ(wrapper->portForKey("inputAmount")->connectedPort(), pathAnimation->portForKey("outputPort"));

    // One frame: the path drives the key; the point animation is converted
    // for the measured pixel size (centred origin, 8 × 6).
    for (const auto& animation : animations)
        animation->setDuration(10);
    trRunChain(chain, trInputImage(), 5);
    // Time 5 over duration 10 is 0.5, and halfway between the keyframes 10 and 20 lies 15.
    EXPECT_NEAR(wrapper->portForKey("inputAmount")->doubleValue(), 15, 1e-4);
    // 4 is half of the 8 pixel width, where a centred origin falls in pixels.
    EXPECT_NEAR(wrapper->portForKey("inputCenter_X")->doubleValue(), 4, 1e-4);
}

} // namespace
