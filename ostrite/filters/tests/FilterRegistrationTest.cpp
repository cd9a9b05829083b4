// Registration of engine filters under their registered names with their
// class names as hidden aliases, unlisted classes reachable by class name,
// class attributes, the exported names and the shared helpers of the base.

#include "ostrite/filters/base/DGFilter.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"

#include "ci/FilterRegistry.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Registers three small probe filters, one for each way of registering, and queries the registry
// about them. One has categories, one is unlisted and known by class name only, and one has a
// registered name but no categories. The macros run at namespace scope, so the tests need no setup
// and can run in any order. The remaining tests cover the shared name constants, the initial
// slider values and the helpers that read inputs and build attribute dictionaries.
class DGRegistrationProbeFilter final : public DGFilter {
    FND_CLASS(DGRegistrationProbeFilter, DGFilter)
    fnd::Ref<ci::Image> outputImage() const override { return DGImageValue(inputImage); }
    // Held as a general value, so a caller may set any type; outputImage turns it into an image
    // through DGImageValue.
    fnd::Value inputImage;
};

// Has no inputs and a null output, because the tests only make it and ask for its class name.
class DGUnlistedProbeFilter final : public DGFilter {
    FND_CLASS(DGUnlistedProbeFilter, DGFilter)
    fnd::Ref<ci::Image> outputImage() const override { return nullptr; }
};

// Differs from the unlisted probe in having a registered name, a display name and attributes; it
// merely passes null for its categories.
class DGUncategorisedProbeFilter final : public DGFilter {
    FND_CLASS(DGUncategorisedProbeFilter, DGFilter)
    fnd::Ref<ci::Image> outputImage() const override { return nullptr; }
};

void setupRegistrationProbe(fnd::ClassBuilder<DGRegistrationProbeFilter>& b)
{
    // Ties the key to the field, so that setValue with "inputImage" reaches it.
    b.member("inputImage", &DGRegistrationProbeFilter::inputImage);
}

} // namespace

// The unnamed namespace is closed for these macros and opened again afterwards; the probe classes
// stay visible because this is the same translation unit. DG_REGISTER_FILTER takes the class, the
// registered name, the class name, the display name and the categories, in that order.
FND_DEFINE_CLASS(DGRegistrationProbeFilter, setupRegistrationProbe)
FND_DEFINE_CLASS(DGUnlistedProbeFilter)
FND_DEFINE_CLASS(DGUncategorisedProbeFilter)
DG_REGISTER_FILTER(DGRegistrationProbeFilter, "RegistrationProbe", "DGRegistrationProbeFilter",
    "DGRegistrationProbeFilter", DGStandardAndRasterCategories())
DG_REGISTER_UNLISTED_FILTER(DGUnlistedProbeFilter, "DGUnlistedProbeFilter")
DG_REGISTER_FILTER(DGUncategorisedProbeFilter, "DGUncategorisedProbe", "DGUncategorisedProbeFilter",
    "Uncategorised Probe", nullptr)

namespace {

bool registrationTestListed(const std::vector<fnd::String>& names, std::string_view name)
{
    return std::any_of(names.begin(), names.end(), [&](const fnd::String& n) { return n.utf8() == name; });
}

TEST(FilterRegistration, RegisteredNameAndClassNameBothMakeTheClass)
{
    for (const char* name : { "RegistrationProbe", "DGRegistrationProbeFilter" }) {
        auto f = ci::filterWithName(name);
        ASSERT_TRUE(f) << name;
        EXPECT_EQ(std::string(f->className()), "DGRegistrationProbeFilter") << name;
    }
    // Both filters are kept alive while their addresses are compared; if the first were released
    // early, the second could be given the same address.
    auto a = ci::filterWithName("RegistrationProbe");
    auto b = ci::filterWithName("RegistrationProbe");
    EXPECT_NE(a.get(), b.get()) << "every request makes a new instance";
}

TEST(FilterRegistration, UnlistedClassIsMadeByClassNameButListedNowhere)
{
    auto f = ci::filterWithName("DGUnlistedProbeFilter");
    ASSERT_TRUE(f);
    EXPECT_EQ(std::string(f->className()), "DGUnlistedProbeFilter");
    EXPECT_FALSE(registrationTestListed(ci::filterNamesInCategory(""), "DGUnlistedProbeFilter"));
    // An unknown name gives null, so the success above is due to the registration and not to some
    // catch-all.
    EXPECT_FALSE(ci::filterWithName("DGNoSuchFilter"));
}

TEST(FilterRegistration, ListsHoldRegisteredNamesOnlyAndSkipUncategorised)
{
    auto colour = ci::filterNamesInCategory(ci::kCICategoryColorAdjustment);
    EXPECT_TRUE(registrationTestListed(colour, "RegistrationProbe"));
    EXPECT_FALSE(registrationTestListed(colour, "DGRegistrationProbeFilter")) << "the class-name alias is hidden";
    EXPECT_FALSE(registrationTestListed(colour, "DGUncategorisedProbe"));
    // The raster set adds this category to the standard ones, so the probe has to appear here as
    // well.
    EXPECT_TRUE(registrationTestListed(ci::filterNamesInCategory(ci::kCICategoryNonSquarePixels), "RegistrationProbe"));
    // Lacking categories only keeps a filter out of the lists; it can still be made by name.
    EXPECT_TRUE(ci::filterWithName("DGUncategorisedProbe"));
}

TEST(FilterRegistration, ClassAttributesCarryDisplayNameAndCategoriesInOrder)
{
    auto attrs = ci::classAttributesForFilterName("RegistrationProbe");
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->objectForKey(fnd::Value(ci::kCIAttributeFilterDisplayName)).asString().utf8(),
        "DGRegistrationProbeFilter");
    auto categories = attrs->objectForKey(fnd::Value(ci::kCIAttributeFilterCategories)).asArray();
    ASSERT_TRUE(categories);
    // The texts are spelled out instead of using the constants, so a changed constant is noticed,
    // and the loop below also fixes their order.
    const char* expected[] = { "CICategoryColorAdjustment", "CICategoryVideo", "CICategoryStillImage",
        "CICategoryInterlaced", "CICategoryNonSquarePixels" };
    ASSERT_EQ(categories->count(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(categories->objectAtIndex(i).asString().utf8(), expected[i]);
    // Null categories leave the key out altogether; the dictionary does not hold an empty array.
    auto bare = ci::classAttributesForFilterName("DGUncategorisedProbe");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->containsKey(fnd::Value(ci::kCIAttributeFilterCategories)));
}

TEST(FilterNames, ConstantsHoldTheirTexts)
{
    struct Case {
        const char* constant;
        const char* text;
    };
    // A constant's own name does not reliably predict its text: ProEdgeSharpen holds
    // DGProSharpenFilter, and ColorMatrix has no Filter suffix. Filters are looked up by the text,
    // so changing one breaks every caller that spells it out.
    const Case cases[] = {
        { kDGFilter_Vignette, "DGVignetteFilter" },
        { kDGFilter_LinearVignette, "DGLinearVignetteFilter" },
        { kDGFilter_HotColdPixels, "DGHotColdPixelFilter" },
        { kDGFilter_ProEdgeSharpen, "DGProSharpenFilter" },
        { kDGFilter_ColorMatrix, "DGColorMatrix" },
        { kDGFilter_Recovery, "DGRecoveryFilter" },
        { kDGFilter_ChromaticAberration, "DGChromaticAberrationFilter" },
        { kDGFilter_RedEye, "DGRedEyeFilter" },
        { kDGHotColdPixels_InputShowHotAndCold, "inputShowHotAndCold" },
        { kDGImageComposite_InputBackgroundImage, "inputBackgroundImage" },
        { kDGProofing_Profile, "inputProfile" },
        { kDGRecovery_InputRecoveryBreakpoint, "inputRecoveryBreakpoint" },
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.constant, c.text);
    // Exact comparison is fine here, as 100 and 0 have exact float representations.
    EXPECT_EQ(DGSpotFilterInitialOpacityValue, 100.0f);
    EXPECT_EQ(DGSpotFilterInitialSoftnessValue, 0.0f);
    EXPECT_EQ(DGSpotFilterInitialDetailValue, 100.0f);
    EXPECT_EQ(DGPatchFilterInitialOpacityValue, 100.0f);
    EXPECT_EQ(DGPatchFilterInitialSoftnessValue, 0.0f);
    EXPECT_EQ(DGPatchFilterInitialAngleValue, 0.0f);
    EXPECT_EQ(DGPatchFilterInitialDetailValue, 100.0f);
}

TEST(FilterBase, InputsOfTheWrongTypeOrNotFiniteReadAsAbsent)
{
    struct Case {
        fnd::Value value;
        double number;
        int64_t integer;
    };
    // The fallback passed below is 9, a number that none of the readable values gives, so a 9
    // always means the input was treated as absent. 2.75 reads as the integer 2, not rounded to 3,
    // and true reads as 1. The string "2.5" is not parsed, and NaN and infinity (HUGE_VAL) are
    // refused even though they are numbers.
    const Case cases[] = {
        { fnd::Value(2.75), 2.75, 2 },
        { fnd::Value(int64_t(-3)), -3, -3 },
        { fnd::Value(true), 1, 1 },
        { fnd::Value("2.5"), 9, 9 },
        { fnd::Value(std::nan("")), 9, 9 },
        { fnd::Value(HUGE_VAL), 9, 9 },
        { fnd::Value(), 9, 9 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DGNumber(c.value, 9), c.number) << c.value.description().utf8();
        EXPECT_EQ(DGInteger(c.value, 9), c.integer) << c.value.description().utf8();
    }
}

TEST(FilterBase, InputAttributesListOnlyTheGivenFields)
{
    auto d = DGInputAttributes({ .identity = 0, .def = 0.5, .min = 0, .sliderMax = 1.5 });
    // Four fields are given and the type is added by the helper, which makes five. Identity and
    // min are 0 and still count, so a given zero is distinct from a field left out, such as max.
    EXPECT_EQ(d->count(), 5u);
    EXPECT_EQ(d->objectForKey(fnd::Value(ci::kCIAttributeType)).asString().utf8(), "CIAttributeTypeScalar");
    EXPECT_EQ(d->objectForKey(fnd::Value(ci::kCIAttributeDefault)).doubleValue(), 0.5);
    EXPECT_EQ(d->objectForKey(fnd::Value(ci::kCIAttributeSliderMax)).doubleValue(), 1.5);
    EXPECT_FALSE(d->containsKey(fnd::Value(ci::kCIAttributeMax)));
}

} // namespace
