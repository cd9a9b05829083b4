// The tests' renderer filters.

#include "TavoloRenderer/Source/descriptions/patches/tests/TRTestFilters.hpp"

#include "ci/Filter.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"

#include <mutex>

namespace trpatchtest {

// Provides two filters that do no image work: each returns one of its input images unchanged, so
// tests can follow how values reach inputs without judging pixels. An input's name appears as a
// member, as a key in customAttributes() and in the class definition at the end, and the three
// have to stay in step. registerTestFilters() enters both classes in the filter registry and has
// to run before either is asked for by its registered name.
class TestShiftFilter final : public ci::Filter {
    FND_CLASS(TestShiftFilter, ci::Filter)
public:
    fnd::Value inputImage, inputCenter, inputExtent, inputRadius, inputAmount;
    // Only the image counts here. Centre, extent, radius and amount never alter the result, so a
    // test has to check them on the ports and not in the picture.
    fnd::Ref<ci::Image> outputImage() const override { return inputImage.as<ci::Image>(); }
    // Gives each input its class, type and default. The types cover a position, a rectangle, a
    // distance and a plain scalar, which lets tests see how each is treated when a size is set.
    // The defaults belong together: 150, 150 is the middle of the 300 by 300 extent.
    fnd::Ref<fnd::Dictionary> customAttributes() const override
    {
        using ci::inputAttributes;
        return fnd::Dictionary::create({
            { fnd::Value("inputImage"), fnd::Value(inputAttributes({ { ci::kCIAttributeClass, fnd::Value("CIImage") } })) },
            { fnd::Value("inputCenter"),
                fnd::Value(inputAttributes({ { ci::kCIAttributeClass, fnd::Value("CIVector") },
                    { ci::kCIAttributeType, fnd::Value(ci::kCIAttributeTypePosition) },
                    { ci::kCIAttributeDefault, fnd::Value(ci::Vector::vectorWithXY(150, 150)) } })) },
            { fnd::Value("inputExtent"),
                fnd::Value(inputAttributes({ { ci::kCIAttributeClass, fnd::Value("CIVector") },
                    { ci::kCIAttributeType, fnd::Value(ci::kCIAttributeTypeRectangle) },
                    { ci::kCIAttributeDefault, fnd::Value(ci::Vector::vectorWithXYZW(0, 0, 300, 300)) } })) },
            { fnd::Value("inputRadius"),
                fnd::Value(inputAttributes({ { ci::kCIAttributeClass, fnd::Value("NSNumber") },
                    { ci::kCIAttributeType, fnd::Value(ci::kCIAttributeTypeDistance) },
                    { ci::kCIAttributeDefault, fnd::Value(10.0) } })) },
            { fnd::Value("inputAmount"),
                fnd::Value(inputAttributes({ { ci::kCIAttributeClass, fnd::Value("NSNumber") },
                    { ci::kCIAttributeType, fnd::Value(ci::kCIAttributeTypeScalar) },
                    { ci::kCIAttributeDefault, fnd::Value(1.0) } })) },
        });
    }
};

// The transition counterpart, with a second image and a time. Extent, centre and radius play no
// part in the output; they are there to be set and read back.
class TestCutTransition final : public ci::Filter {
    FND_CLASS(TestCutTransition, ci::Filter)
public:
    fnd::Value inputImage, inputTargetImage, inputTime, inputExtent, inputCenter, inputRadius;
    fnd::Ref<ci::Image> outputImage() const override
    {
        // The comparison is strict: 0.49 still gives the source, exactly 0.5 gives the target, and
        // the default time of 0 gives the source. The time is looked up by name, so the string
        // must match the one bound to the member in the class definition below.
        return numberInput("inputTime", 0) < 0.5 ? inputImage.as<ci::Image>() : inputTargetImage.as<ci::Image>();
    }
    fnd::Ref<fnd::Dictionary> customAttributes() const override
    {
        using ci::inputAttributes;
        // One description serves both image inputs, as they differ in nothing but their key.
        auto image = fnd::Value(inputAttributes({ { ci::kCIAttributeClass, fnd::Value("CIImage") } }));
        return fnd::Dictionary::create({
            { fnd::Value("inputImage"), image },
            { fnd::Value("inputTargetImage"), image },
            { fnd::Value("inputTime"),
                fnd::Value(inputAttributes({ { ci::kCIAttributeClass, fnd::Value("NSNumber") },
                    { ci::kCIAttributeType, fnd::Value(ci::kCIAttributeTypeTime) },
                    { ci::kCIAttributeDefault, fnd::Value(0.0) } })) },
            { fnd::Value("inputExtent"),
                fnd::Value(inputAttributes({ { ci::kCIAttributeClass, fnd::Value("CIVector") },
                    { ci::kCIAttributeType, fnd::Value(ci::kCIAttributeTypeRectangle) },
                    { ci::kCIAttributeDefault, fnd::Value(ci::Vector::vectorWithXYZW(0, 0, 300, 300)) } })) },
            { fnd::Value("inputCenter"),
                fnd::Value(inputAttributes({ { ci::kCIAttributeClass, fnd::Value("CIVector") },
                    { ci::kCIAttributeType, fnd::Value(ci::kCIAttributeTypePosition) },
                    { ci::kCIAttributeDefault, fnd::Value(ci::Vector::vectorWithXY(150, 150)) } })) },
            { fnd::Value("inputRadius"),
                fnd::Value(inputAttributes({ { ci::kCIAttributeClass, fnd::Value("NSNumber") },
                    { ci::kCIAttributeType, fnd::Value(ci::kCIAttributeTypeDistance) },
                    { ci::kCIAttributeDefault, fnd::Value(30.0) } })) },
        });
    }
};

void registerTestFilters()
{
    // Each test that writes the library comes through here, so repeated calls are normal.
    // call_once lets the first one register and makes any concurrent caller wait, so both names
    // are in place whenever this function returns.
    static std::once_flag once;
    std::call_once(once, [] {
        // The name given here is the one that descriptions and identifiers use; it differs from
        // the class name in the definitions below. The category marks this filter as one for still
        // images.
        ci::registerFilterName("TRCIFilterTestShift", ci::filterConstructor<TestShiftFilter>(),
            ci::makeClassAttributes("Test Shift", { ci::kCICategoryStillImage }));
        // Tests also pass this name directly as a transition identifier, with no bundle behind it,
        // so renaming it means changing them too.
        ci::registerFilterName("TRCIFilterTransitionTestCut", ci::filterConstructor<TestCutTransition>(),
            ci::makeClassAttributes("Test Cut", { ci::kCICategoryTransition }));
    });
}

} // namespace trpatchtest

FND_DEFINE_CLASS_NAMED(trpatchtest::TestShiftFilter, "TRTestShiftFilter",
    [](fnd::ClassBuilder<trpatchtest::TestShiftFilter>& b) {
        // Binds each key to its member, so a value set by name arrives in the field that
        // outputImage() reads. The definitions stand outside the namespace, hence the qualified
        // names.
        b.member("inputImage", &trpatchtest::TestShiftFilter::inputImage);
        b.member("inputCenter", &trpatchtest::TestShiftFilter::inputCenter);
        b.member("inputExtent", &trpatchtest::TestShiftFilter::inputExtent);
        b.member("inputRadius", &trpatchtest::TestShiftFilter::inputRadius);
        b.member("inputAmount", &trpatchtest::TestShiftFilter::inputAmount);
    })
FND_DEFINE_CLASS_NAMED(trpatchtest::TestCutTransition, "TRTestCutTransition",
    [](fnd::ClassBuilder<trpatchtest::TestCutTransition>& b) {
        b.member("inputImage", &trpatchtest::TestCutTransition::inputImage);
        b.member("inputTargetImage", &trpatchtest::TestCutTransition::inputTargetImage);
        // This binding is what the lookup of "inputTime" in outputImage() depends on.
        b.member("inputTime", &trpatchtest::TestCutTransition::inputTime);
        b.member("inputExtent", &trpatchtest::TestCutTransition::inputExtent);
        b.member("inputCenter", &trpatchtest::TestCutTransition::inputCenter);
        b.member("inputRadius", &trpatchtest::TestCutTransition::inputRadius);
    })
