// A show's use of the descriptions end to end: a library in two folders, a
// filter preset's inline animation evaluated at show times and converted to
// pixels, a model plug's path, and a frame's size script with its header.

#include "TavoloRenderer/Source/descriptions/TRFilterAndTransitionManager.hpp"
#include "TavoloRenderer/Source/descriptions/TRFrameManager.hpp"
#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TRLibraryFixture.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"

#include "ci/FilterAttributes.hpp"
#include "fnd/Array.hpp"
#include "fnd/Format.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using fnd::Dictionary;
using fnd::String;
using fnd::Value;
namespace fs = std::filesystem;

} // namespace

TEST(TRDescriptionScenario, LibraryAnimationScriptAndPath)
{
    const fs::path root = fs::path(std::getenv("HOME")) / "scenario";
    const fs::path user = root / "user" / "WendlowSlideshow";
    const fs::path local = root / "local" / "WendlowSlideshow";

    // The user's folder has a blur whose preset animates its radius inline;
    // the local folder a frame with a size script.
    auto animation = Dictionary::create({ { Value("valueType"), Value("scalar") },
        { Value("keyTimes"),
            fnd::Array::create({ Value(0), Dictionary::create({ { Value("timeOffset"), Value(-1) },
                                               { Value("timeOffsetKind"), Value("absoluteFromTimeOut") } }) }) },
        { Value("values"), fnd::Array::create({ Value(0), Value(10) }) } });
    trtest::writeBundle(user, "Filters", "SoftBlur", "tvlFilter", "FilterDescription",
        Dictionary::create({ { Value("type"), Value(0) }, { Value("filterName"), Value("CIGaussianBlur") },
            { Value("presets"),
                Dictionary::create({ { Value("Default"),
                    Dictionary::create({ { Value("animations"), Dictionary::create({ { Value("inputRadius"), animation } }) } }) } }) } }));
    trtest::writePlist(local / "FrameDescriptions.plist",
        Dictionary::create({ { Value("Polaroid"),
            Dictionary::create({ { Value("sizeScript"),
                Value("var w = layerWidth * 0.8; [w, w / imageAspectRatio]") } }) } }));
    trtest::writeText(local / "Frames" / "Polaroid.qtz", "q");
    const std::vector<String> folders { String(user.string()), String(local.string()) };

    auto filters = TRFilterAndTransitionManager::createWithLibraryFolders(folders);
    auto presets = filters->descriptionForFilterID("SoftBlur")->objectForKey(Value("presets")).asDictionary();
    ASSERT_TRUE(presets);
    auto radius = presets->objectForKey(Value("Default"))
                      .asDictionary()
                      ->objectForKey(Value("animations"))
                      .asDictionary()
                      ->objectForKey(Value("inputRadius"))
                      .asDictionary();
    ASSERT_TRUE(radius);

    // A layer of 1 + 8 + 1 s: the second key time is 1 s before its end (0.9).
    auto layer = fnd::make<TCPlugParallel>();
    layer->setPhaseInDuration(1);
    layer->setMainDuration(8);
    layer->setPhaseOutDuration(1);
    struct ShowTime {
        double seconds;
        float radius, pixels; // origin 2 at 600 × 300: distances double
    } times[] = { { 0, 0, 0 }, { 4.5, 5, 10 }, { 9, 10, 20 }, { 10, 10, 20 } };
    for (const auto& at : times) {
        SCOPED_TRACE(at.seconds);
        float value = TRUtilities::valueForScalarAnimationFromDescription(
            *radius, layer.get(), at.seconds / layer->fullDuration(), 0, nullptr, nullptr);
        EXPECT_NEAR(value, at.radius, 1e-5);
        auto pixels = TRUtilities::fixedValueForAttributeValue(Value(value), String(ci::kCIAttributeTypeDistance), 600, 300, 2);
        EXPECT_NEAR(pixels.doubleValue(), at.pixels, 1e-4);
    }

    // The layer's own opacity path, eased in over its phase-in.
    auto opacity = layer->animationPathForKey("opacity", true);
    opacity->createKeyframeWithScalar(0, 0)->setPostControl(-1);
    opacity->createKeyframeWithScalar(1, 0, 101)->setPreControl(-1); // main start: 0.1
    EXPECT_FLOAT_EQ(TRUtilities::valueForScalarAnimationPath(*opacity, 0.05, 1, nullptr, nullptr), 0.5f);
    EXPECT_FLOAT_EQ(TRUtilities::valueForScalarAnimationPath(*opacity, 0.5, 0, nullptr, nullptr), 1);

    // The frame's size script, with the renderer's header for frames.
    auto frames = TRFrameManager::createWithLibraryFolders(folders);
    auto header = fnd::format("layerWidth=%f; layerHeight=%f; imageAspectRatio=%f;", 1000.0, 800.0, 2.0);
    auto size = TRUtilities::executeScript(frames->sizeScriptForFrameID("Polaroid"), header, nullptr);
    ASSERT_TRUE(size);
    EXPECT_EQ(fnd::sizeFromString(size->utf8()), (fnd::Size { 800, 400 }));
}
