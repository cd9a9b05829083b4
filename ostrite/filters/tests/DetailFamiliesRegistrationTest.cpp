// The detail, blur, retouch, lens and mask families: every class is made by
// its registered name and by its class name, lists hold the registered names
// with standard categories only, and instances made on several threads at
// once build working outputs.

#include "ostrite/filters/tests/DetailFilterTestSupport.hpp"

#include "ci/FilterAttributes.hpp"

#include <thread>

namespace {

// What the registry must say about one class. A null `registered` means that the class may be made
// but must not be listed.
struct Entry {
    const char* registered; // null: reachable by class name only
    const char* className;
    bool colourAdjustment;  // listed among the colour-adjustment filters
};

// A new class of these families needs a row here to be checked. Only ChromaticAberration has a
// registered name that differs from its class name, so it is the one row that exercises a hidden
// alias.
const Entry kEntries[] = {
    { "DGProSharpenFilter", "DGProSharpenFilter", false },
    { "DGBilateralConvolution", "DGBilateralConvolution", true },
    { "DGBWBilateralConvolution", "DGBWBilateralConvolution", true },
    { "DGBilateralFilter", "DGBilateralFilter", true },
    { "DGBilateralSliceConvolution", "DGBilateralSliceConvolution", true },
    { "DGSkinSmoothingFilter", "DGSkinSmoothingFilter", true },
    { "DGGaussianPyramidBlur", "DGGaussianPyramidBlur", true },
    { nullptr, "DGSpotFilter", false },
    { nullptr, "DGPatchFilter", false },
    { "DGPixelateFilter", "DGPixelateFilter", true },
    { "ChromaticAberration", "DGChromaticAberrationFilter", true },
    { "DGSelectiveRadialGradient", "DGSelectiveRadialGradient", false },
    { "DGGaussianRadialGradient", "DGGaussianRadialGradient", false },
    { "DGCreateHighlightMask", "DGCreateHighlightMask", true },
    { "DGCreateMidtoneMask", "DGCreateMidtoneMask", true },
    { "DGCreateShadowMask", "DGCreateShadowMask", true },
    { "DGImageCompositeFilter", "DGImageCompositeFilter", true },
};

bool familyListed(const std::vector<fnd::String>& names, std::string_view name)
{
    return std::any_of(names.begin(), names.end(), [&](const fnd::String& n) { return n.utf8() == name; });
}

TEST(DetailFamiliesRegistration, EveryClassIsMadeByEachOfItsNames)
{
    const auto colour = ci::filterNamesInCategory(ci::kCICategoryColorAdjustment);
    for (const auto& e : kEntries) {
        // Both names must lead to the same class. Where they are equal the filter is simply made
        // twice, and a null name is skipped.
        for (const char* name : { e.registered, e.className }) {
            if (!name)
                continue;
            auto f = ci::filterWithName(name);
            ASSERT_TRUE(f) << name;
            EXPECT_EQ(std::string(f->className()), e.className) << name;
        }
        // Rows without a registered name are looked up by class name, so a class meant to stay
        // unlisted fails here if it turns up in the list.
        EXPECT_EQ(familyListed(colour, e.registered ? e.registered : e.className), e.colourAdjustment) << e.className;
        // Applies only when the two names differ; otherwise the class name is the registered name
        // and may well be listed.
        EXPECT_FALSE(e.registered && std::string(e.registered) != e.className && familyListed(colour, e.className))
            << "class-name aliases are hidden";
    }
    EXPECT_TRUE(familyListed(ci::filterNamesInCategory(ci::kCICategorySharpen), "DGProSharpenFilter"));
    EXPECT_TRUE(familyListed(ci::filterNamesInCategory(ci::kCICategoryGenerator), "DGGaussianRadialGradient"));
    EXPECT_TRUE(familyListed(ci::filterNamesInCategory(ci::kCICategoryNonSquarePixels), "ChromaticAberration"));
}

TEST(DetailFamiliesRegistration, InstancesMadeOnSeveralThreadsAtOnceWork)
{
    // One image is shared by all the threads, while each thread makes its own filters and
    // contexts.
    auto image = dttest::noiseImage(24, 24);
    const char* names[] = { "DGProSharpenFilter", "DGBilateralFilter", "DGSkinSmoothingFilter", "DGGaussianPyramidBlur",
        "ChromaticAberration", "DGCreateMidtoneMask" };
    std::vector<std::thread> threads;
    // The threads only count successes and leave the checking to the main thread. A filter that
    // cannot be made is skipped and leaves the total short, which fails the final comparison.
    std::atomic<int> built { 0 };
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (const char* name : names) {
                auto f = ci::filterWithName(name);
                if (!f)
                    continue;
                f->setDefaults();
                f->setValue(fnd::Value(image), "inputImage");
                if (std::string(name) == "DGSkinSmoothingFilter")
                    f->setValue(fnd::Value(0.5), "inputIntensity");
                auto out = f->outputImage();
                // Threads 0, 2 and 4 also render while the others only build, so making filters
                // overlaps with evaluating them.
                if (out && t % 2 == 0) {
                    auto context = ci::Context::create();
                    std::vector<float> pixels(8 * 8 * 4);
                    // A row is 8 pixels of four 4-byte floats, 8 · 16 = 128 bytes. The pixels are
                    // not compared; the render only has to complete.
                    context->render(*out, pixels.data(), 8 * 16, fnd::makeRect(4, 4, 8, 8), ci::kCIFormatRGBAf, nullptr);
                }
                built += out ? 1 : 0;
            }
        });
    // Joining must come before the counter is read and before `names`, `image` and `built`, which
    // the threads use by reference, go out of scope.
    for (auto& t : threads)
        t.join();
    // Six threads times six names: each filter must have produced an output on each thread.
    EXPECT_EQ(built.load(), 6 * 6);
}

} // namespace
