// Filter inputs by key: nil clears, class checks, undefined keys, defaults,
// input and output keys, attributes and copies.

#include "ci/Color.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "platform/coreimage/tests/filters/FilterTestSupport.hpp"

#include <gtest/gtest.h>

namespace flttest {

/// Inputs of every common class, with attributes.
class KeyValueProbeFilter : public ci::Filter {
    // Exercises setting and reading filter inputs by key on two probe filters. The value members
    // are bound to key names by the class definitions further down, and customAttributes supplies
    // the expected class and default that setValue and setDefaults go by. outputImage reads the
    // members when it is called, so a result reflects the inputs of that moment. The lenient probe
    // takes unknown keys instead of raising. The probe's name must be registered before the filter
    // can be made by name, and refused values are observed through captured log lines.
    FND_CLASS(KeyValueProbeFilter, ci::Filter)
    fnd::Value inputImage, inputAmount, inputCenter, inputColor, inputLabel;
    fnd::Ref<ci::Image> outputImage() const override
    {
        // Null for a nil input, so a probe without an image gives no output. Otherwise the amount
        // becomes a shift in x, and the extent's origin tells a test which amount was used.
        auto image = inputImage.as<ci::Image>();
        if (!image)
            return nullptr;
        return image->imageByApplyingTransform(
            fnd::affineMakeTranslation(numberInput("inputAmount", 0), 0));
    }
    // The image entry has no default, so that input stays nil after setDefaults. inputLabel has no
    // entry at all, which leaves its class unchecked.
    fnd::Ref<fnd::Dictionary> customAttributes() const override
    {
        return fnd::Dictionary::create({
            { fnd::Value("inputImage"),
                fnd::Value(
                    ci::inputAttributes({ { ci::kCIAttributeClass, fnd::Value("CIImage") } })) },
            { fnd::Value("inputAmount"),
                fnd::Value(ci::inputAttributes({ { ci::kCIAttributeClass, fnd::Value("NSNumber") },
                    { ci::kCIAttributeType, fnd::Value(ci::kCIAttributeTypeScalar) },
                    { ci::kCIAttributeDefault, fnd::Value(2.5) },
                    { ci::kCIAttributeMin, fnd::Value(0.0) },
                    { ci::kCIAttributeSliderMax, fnd::Value(10.0) } })) },
            { fnd::Value("inputCenter"),
                fnd::Value(ci::inputAttributes({ { ci::kCIAttributeClass, fnd::Value("CIVector") },
                    { ci::kCIAttributeType, fnd::Value(ci::kCIAttributeTypePosition) },
                    { ci::kCIAttributeDefault,
                        fnd::Value(ci::Vector::vectorWithXY(150, 150)) } })) },
            { fnd::Value("inputColor"),
                fnd::Value(ci::inputAttributes({ { ci::kCIAttributeClass, fnd::Value("CIColor") },
                    { ci::kCIAttributeDefault, fnd::Value(ci::Color::colorWithRed(1, 0, 0)) } })) },
        });
    }
};

/// Accepts undefined keys into a side value, as a levels filter does.
class LenientProbeFilter final : public KeyValueProbeFilter {
    FND_CLASS(LenientProbeFilter, KeyValueProbeFilter)
    fnd::Value inputLevels;
    void setValueForUndefinedKey(const fnd::Value& value, std::string_view key) override
    {
        // Copies the characters, since a string_view does not own them. Only the latest call is
        // kept.
        lastUndefinedKey = std::string(key);
        lastUndefinedValue = value;
    }
    std::string lastUndefinedKey;
    fnd::Value lastUndefinedValue;
};

} // namespace flttest

// The binding order matters: inputKeys lists the members in this order, and
// DefaultsKeysAndAttributes compares the whole list.
FND_DEFINE_CLASS_NAMED(flttest::KeyValueProbeFilter, "KeyValueProbeFilter",
    [](fnd::ClassBuilder<flttest::KeyValueProbeFilter>& b) {
        b.member("inputImage", &flttest::KeyValueProbeFilter::inputImage);
        b.member("inputAmount", &flttest::KeyValueProbeFilter::inputAmount);
        b.member("inputCenter", &flttest::KeyValueProbeFilter::inputCenter);
        b.member("inputColor", &flttest::KeyValueProbeFilter::inputColor);
        b.member("inputLabel", &flttest::KeyValueProbeFilter::inputLabel);
    })
FND_DEFINE_CLASS_NAMED(flttest::LenientProbeFilter, "LenientProbeFilter",
    [](fnd::ClassBuilder<flttest::LenientProbeFilter>& b) {
        // Only the added member is bound here; the five of the base class come first in inputKeys,
        // which makes six with inputLevels last.
        b.member("inputLevels", &flttest::LenientProbeFilter::inputLevels);
    })

using namespace flttest;

namespace {

// Collects log lines while it is in scope. The sink holds this object's address, so the object
// must stay where it is; a copy would also restore the old sink a second time.
struct LogCapture {
    std::vector<std::string> lines;
    fnd::LogSink previous;
    LogCapture()
    {
        previous = fnd::setLogSinkForTesting([this](std::string_view l) { lines.emplace_back(l); });
    }
    // Restoring in the destructor also covers a test that an ASSERT leaves early.
    ~LogCapture() { fnd::setLogSinkForTesting(previous); }
};

// Registers the name on each call, so no test depends on another having run first. The filter
// comes back without setDefaults, its inputs nil; the cast gives null if the name made some other
// type.
fnd::Ref<KeyValueProbeFilter> probe()
{
    ci::registerFilterName("KeyValueProbe", ci::filterConstructor<KeyValueProbeFilter>(),
        ci::makeClassAttributes("Key Value Probe", { ci::kCICategoryStillImage }));
    return fnd::dynamicRefCast<KeyValueProbeFilter>(ci::filterWithName("KeyValueProbe"));
}

} // namespace

TEST(FilterKeyValue, SetReadAndNilClears)
{
    auto f = probe();
    ASSERT_TRUE(f);
    f->setValue(fnd::Value(3.0), "inputAmount");
    EXPECT_EQ(f->valueForKey("inputAmount").doubleValue(), 3.0);
    f->setValue(fnd::Value(), "inputAmount");
    EXPECT_TRUE(f->valueForKey("inputAmount").isNil());
    f->setValue(fnd::Value("free text"), "inputLabel"); // no attributes: any class
    EXPECT_EQ(f->valueForKey("inputLabel").asString(), "free text");
}

TEST(FilterKeyValue, WrongClassIsRefusedAndTheInputKeepsItsValue)
{
    auto f = probe();
    auto image = rampImage(4, 4);
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(fnd::Value(1.5), "inputAmount");
    // Installed after the two valid sets, so the count below covers only the four refusals, one
    // line each. None of them raises.
    LogCapture log;
    f->setValue(fnd::Value("not an image"), "inputImage");
    f->setValue(fnd::Value(ci::Vector::vectorWithXY(1, 2)), "inputAmount");
    f->setValue(fnd::Value(2.0), "inputCenter");
    f->setValue(fnd::Value(ci::Vector::vectorWithXYZ(1, 0, 0)), "inputColor");
    EXPECT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(f->valueForKey("inputImage").as<ci::Image>().get(), image.get());
    EXPECT_EQ(f->valueForKey("inputAmount").doubleValue(), 1.5);
    // This input never held a value. Nil rather than [150 150] shows that a refused set does not
    // fall back to the default.
    EXPECT_TRUE(f->valueForKey("inputCenter").isNil());
    EXPECT_TRUE(f->outputImage());
}

TEST(FilterKeyValue, UndefinedKeyRaisesUnlessOverridden)
{
    auto f = probe();
    try {
        f->setValue(fnd::Value(1.0), "inputNoSuchKey");
        FAIL() << "no exception";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::NSUnknownKeyException);
    }
    EXPECT_THROW(f->valueForKey("inputNoSuchKey"), fnd::Exception);

    auto lenient = fnd::make<LenientProbeFilter>();
    // No member is bound to this key, so the set ends in setValueForUndefinedKey, which records
    // it.
    lenient->setValue(fnd::Value(7), "inputBlackPoint");
    EXPECT_EQ(lenient->lastUndefinedKey, "inputBlackPoint");
    EXPECT_EQ(lenient->lastUndefinedValue.intValue(), 7);
}

TEST(FilterKeyValue, DefaultsKeysAndAttributes)
{
    auto f = probe();
    f->setDefaults();
    EXPECT_EQ(f->valueForKey("inputAmount").doubleValue(), 2.5);
    EXPECT_EQ(f->valueForKey("inputCenter").as<ci::Vector>()->stringRepresentation(), "[150 150]");
    EXPECT_TRUE(f->valueForKey("inputImage").isNil());

    std::vector<std::string> keys;
    for (const auto& k : f->inputKeys())
        keys.emplace_back(k.utf8());
    EXPECT_EQ(keys,
        (std::vector<std::string> {
            "inputImage", "inputAmount", "inputCenter", "inputColor", "inputLabel" }));
    auto lenient = fnd::make<LenientProbeFilter>();
    EXPECT_EQ(lenient->inputKeys().size(), 6u);
    EXPECT_EQ(lenient->inputKeys().back(), "inputLevels");
    ASSERT_EQ(f->outputKeys().size(), 1u);
    EXPECT_EQ(f->outputKeys()[0], "outputImage");

    // The result joins two sources: name, display name and categories from the registration in
    // probe, and the dictionaries of customAttributes under their input keys.
    auto attrs = f->attributes();
    EXPECT_EQ(
        attrs->objectForKey(fnd::Value(ci::kCIAttributeFilterName)).asString(), "KeyValueProbe");
    EXPECT_EQ(attrs->objectForKey(fnd::Value(ci::kCIAttributeFilterDisplayName)).asString(),
        "Key Value Probe");
    EXPECT_EQ(
        attrs->objectForKey(fnd::Value(ci::kCIAttributeFilterCategories)).asArray()->count(), 1u);
    auto amount = attrs->objectForKey(fnd::Value("inputAmount")).asDictionary();
    ASSERT_TRUE(amount);
    EXPECT_EQ(amount->objectForKey(fnd::Value(ci::kCIAttributeSliderMax)).doubleValue(), 10.0);
    // The qualified call skips the probe's override: the base class gives an empty dictionary, not
    // null.
    EXPECT_TRUE(fnd::make<LenientProbeFilter>()->ci::Filter::customAttributes()->isEmpty());
}

TEST(FilterKeyValue, OutputIsBuiltFreshFromTheInputs)
{
    auto f = probe();
    f->setValue(fnd::Value(rampImage(4, 4)), "inputImage");
    f->setValue(fnd::Value(1.0), "inputAmount");
    auto first = f->outputImage();
    f->setValue(fnd::Value(2.0), "inputAmount");
    // Reading by key reaches outputImage although the class definition binds no such member.
    auto second = f->valueForKey("outputImage").as<ci::Image>();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // The first image keeps its shift of 1 after the amount became 2: an output does not follow
    // later changes to its filter.
    EXPECT_EQ(first->extent().origin.x, 1.0);
    EXPECT_EQ(second->extent().origin.x, 2.0);
}

TEST(FilterKeyValue, CopyIsIndependentWithEqualInputs)
{
    auto f = probe();
    auto image = rampImage(4, 4);
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(fnd::Value(4.0), "inputAmount");
    // The copy has to keep the dynamic type, or the cast gives null.
    auto c = fnd::dynamicRefCast<KeyValueProbeFilter>(f->copy());
    ASSERT_TRUE(c);
    EXPECT_NE(c.get(), f.get());
    EXPECT_EQ(c->name(), "KeyValueProbe");
    // Objects are shared, not duplicated: both filters hold the same image.
    EXPECT_EQ(c->valueForKey("inputImage").as<ci::Image>().get(), image.get());
    EXPECT_EQ(c->valueForKey("inputAmount").doubleValue(), 4.0);
    c->setValue(fnd::Value(9.0), "inputAmount");
    EXPECT_EQ(f->valueForKey("inputAmount").doubleValue(), 4.0);
    EXPECT_EQ(
        c->attributes()->objectForKey(fnd::Value(ci::kCIAttributeFilterDisplayName)).asString(),
        "Key Value Probe");
}
