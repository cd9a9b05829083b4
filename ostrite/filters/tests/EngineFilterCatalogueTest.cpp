// The engine's tone, colour and diagnostic filters in the registry: every
// class by its registered name and its class name, display names and
// categories, the colour-adjustment list, and kernels compiled once when
// many threads make instances at once.

#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/tests/EngineFilterTestSupport.hpp"

#include "fnd/Array.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>

namespace {

// Holds the expected registry entry of each listed filter and checks the live registry against it.
// The first test walks the table, makes every filter by both of its names, then compares its
// attributes and its presence in the colour-adjustment list. The second lets several threads make
// the same filter together and compares the kernel addresses found in their outputs.
struct CatalogueEntry {
    const char* registered;
    const char* className;
    const char* displayName;
    size_t categories; ///< 0 none, 3 standard, 5 standard and raster
};

// The first column is the name given at registration, which is not always the text of the matching
// constant. The vignettes are registered as LinearVignette and Vignette, while their constants
// hold the class names, hence the literals here.
const CatalogueEntry kCatalogue[] = {
    { kDGFilter_ColorCastCorrection, "DGColorCastCorrectionFilter", "Color Cast Correction", 3 },
    { kDGFilter_BrightnessContrast, "DGBrightnessContrastFilter", "BrightnessContrast", 3 },
    { kDGFilter_ShadowHighlight, "DGShadowHighlightFilter", "Highlight/Shadow", 3 },
    { kDGFilter_Defringe, "DGDefringeFilter", "Defringe", 3 },
    { kDGFilter_Levels, "DGLevelsFilter", "Levels", 3 },
    { kDGFilter_Curves, "DGCurvesFilter", "Curves", 5 },
    { "DGSimilarity", "DGSimilarityFilter", "Similarity", 0 },
    { "DGDodge", "DGDodgeFilter", "Dodge", 3 },
    { "DGBurn", "DGBurnFilter", "Burn", 3 },
    { kDGFilter_ColorCube, "DGColorCubeFilter", "Color Cube", 3 },
    { kDGFilter_Recovery, "DGRecoveryFilter", "Recovery", 5 },
    { kDGFilter_Bias, "DGBiasFilter", "Bias", 3 },
    { kDGFilter_Vibrance, "DGVibranceFilter", "Vibrance", 3 },
    { kDGFilter_Definition, "DGDefinitionFilter", "Definition", 3 },
    { "LinearVignette", "DGLinearVignetteFilter", "DGLinearVignetteFilter", 5 },
    { "Vignette", "DGVignetteFilter", "DGVignetteFilter", 5 },
    { kDGFilter_ColorSpaceTest, "DGColorSpaceTestFilter", "ColorSpaceTest", 3 },
    { kDGFilter_HotColdPixels, "DGHotColdPixelFilter", "Hot Cold Pixels", 3 },
    { kDGFilter_ExtendedRangeTest, "DGExtendedRangeTestFilter", "Extended Range Test", 3 },
    { kDGFilter_Proofing, "DGProofingFilter", "Proofing", 3 },
};

TEST(EngineFilterCatalogue, EveryClassByBothNamesWithItsAttributes)
{
    const auto colour = ci::filterNamesInCategory(ci::kCICategoryColorAdjustment);
    auto listed = [&](std::string_view name) {
        return std::any_of(colour.begin(), colour.end(), [&](const fnd::String& n) { return n.utf8() == name; });
    };
    for (const auto& e : kCatalogue) {
        SCOPED_TRACE(e.className);
        for (const char* name : { e.registered, e.className }) {
            auto f = ci::filterWithName(name);
            // Stops the whole test at the first name that makes nothing, since the next line
            // dereferences the filter; later rows then go unchecked.
            ASSERT_TRUE(f) << name;
            EXPECT_EQ(std::string(f->className()), e.className);
        }
        auto attrs = ci::classAttributesForFilterName(e.registered);
        ASSERT_TRUE(attrs);
        EXPECT_EQ(attrs->objectForKey(fnd::Value(ci::kCIAttributeFilterDisplayName)).asString().utf8(), e.displayName);
        auto categories = attrs->objectForKey(fnd::Value(ci::kCIAttributeFilterCategories)).asArray();
        // A filter registered without categories has no array under this key, which counts as 0,
        // as in the Similarity row.
        EXPECT_EQ(categories ? categories->count() : 0, e.categories);
        // Both category sets include colour adjustment, so having any category at all must mean
        // being in this list.
        EXPECT_EQ(listed(e.registered), e.categories > 0);
        // For many rows the two names are the same text, and then the class name is rightly
        // listed. Only a differing class name is a hidden alias that must stay out.
        if (std::string_view(e.registered) != e.className)
            EXPECT_FALSE(listed(e.className));
    }
    EXPECT_FALSE(listed("DGColorMatrix"));
}

TEST(EngineFilterCatalogue, InstancesMadeOnManyThreadsShareOneKernelPerClass)
{
    constexpr int kThreads = 6;
    const char* names[] = { kDGFilter_Recovery, kDGFilter_Bias, kDGFilter_ColorSpaceTest, kDGFilter_Defringe };
    for (const char* name : names) {
        // A latch counts down once and cannot be reset, so each filter name gets its own.
        std::latch start(kThreads);
        // Sized before the threads start: each thread writes only its own element and the reads
        // come after the joins, so no lock is needed.
        std::vector<const ci::Kernel*> kernels(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Holds every thread until all have arrived, so that the filters are made at
                // nearly the same moment.
                start.arrive_and_wait();
                auto f = ci::filterWithName(name);
                f->setValue(fnd::Value(dgtest::rowOf({ { 0.5f, 0.5f, 0.5f, 1 } })), "inputImage");
                // Recovery gets a non-zero amount so that its output is a kernel application; for
                // any other kind of image the pointer would stay null and fail the check below.
                if (std::string_view(name) == kDGFilter_Recovery)
                    f->setValue(fnd::Value(1.0), "inputRecoveryEV");
                auto out = f->outputImage();
                // Only the address is kept. It is compared after the output is gone and never
                // dereferenced.
                if (auto* node = dgtest::application(out))
                    kernels[size_t(t)] = node->kernel.get();
            });
        for (auto& th : threads)
            th.join();
        // With the first pointer known to be non-null, the equality checks also rule out null from
        // the other threads.
        ASSERT_NE(kernels[0], nullptr) << name;
        for (auto* k : kernels)
            EXPECT_EQ(k, kernels[0]) << name;
    }
}

} // namespace
