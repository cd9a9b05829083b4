/*
 * Prepares a small set of effects, filters, frames and animations with known numbers, and an
 * effect ready for editing. SetUp registers a probe filter, writes description files into the
 * local folder and then releases the shared managers, so that their next use reads these files.
 * TearDown releases them again before the base class cleans up. boundShow builds the "Show" effect
 * described there on a layer of the given host, and tests rely on its three image slots, two text
 * slots and default values.
 */
#include "TavoloProducer/model/slides/tests/SlideLibraryFixture.hpp"

#include "ci/Color.hpp"
#include "ci/Filter.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"

namespace slidetest {

// Holds one input for each kind of attribute whose conversion is of interest: position, distance,
// rectangle, three-part position, offset, colour and one without a type. It only carries values
// and draws nothing.
class ProbeGeometry final : public ci::Filter {
    FND_CLASS(ProbeGeometry, ci::Filter)
public:
    fnd::Value inputCenter, inputRadius, inputExtent, inputPoint, inputOffset, inputColor,
        inputAmount;
    fnd::Ref<ci::Image> outputImage() const override { return nullptr; }
};

namespace {

// Ties each key name to its member. The names must match the keys of the attribute table in
// registerProbeGeometryFilter, since filter inputs are set and read by name.
void setupProbeGeometry(fnd::ClassBuilder<ProbeGeometry>& b)
{
    b.member("inputCenter", &ProbeGeometry::inputCenter);
    b.member("inputRadius", &ProbeGeometry::inputRadius);
    b.member("inputExtent", &ProbeGeometry::inputExtent);
    b.member("inputPoint", &ProbeGeometry::inputPoint);
    b.member("inputOffset", &ProbeGeometry::inputOffset);
    b.member("inputColor", &ProbeGeometry::inputColor);
    b.member("inputAmount", &ProbeGeometry::inputAmount);
}

} // namespace

} // namespace slidetest

// Registered without the namespace, so the class name equals the filter ID used in the
// descriptions and by the tests.
FND_DEFINE_CLASS_NAMED(slidetest::ProbeGeometry, "ProbeGeometry", slidetest::setupProbeGeometry)

namespace slidetest {

// Describes the probe's inputs with types and defaults and registers it under its name. The types
// decide how a value is converted between producer and model, and the defaults are chosen for an
// extent of 300 by 150, so that they give round numbers once divided by 300.
void registerProbeGeometryFilter()
{
    // Builds the description of one input. An empty type leaves the type key out altogether
    // instead of storing an empty string.
    auto input = [](std::string_view type, fnd::Value fallback) {
        auto d = Dictionary::createMutable();
        if (!type.empty())
            d->setObject(Value(String(type)), Value(String(ci::kCIAttributeType)));
        d->setObject(fallback, Value(String(ci::kCIAttributeDefault)));
        return Value(fnd::Ref<fnd::Object>(d));
    };
    // The generated class attributes are copied into a mutable dictionary so that the inputs can
    // be added to them.
    auto attributes = fnd::dynamicRefCast<Dictionary>(
        ci::makeClassAttributes("Probe Geometry", { "CICategoryStillImage" })->mutableCopy());
    // (150, 75) divided by 300 is the {0.5, 0.25} a new filter reports as its centre.
    attributes->setObject(
        input(ci::kCIAttributeTypePosition, Value(ci::Vector::vectorWithXY(150, 75))),
        String("inputCenter"));
    // 30 divided by 300 gives a default radius of 0.1, which a layer's model stores as 0.2.
    attributes->setObject(input(ci::kCIAttributeTypeDistance, Value(30)), String("inputRadius"));
    attributes->setObject(
        input(ci::kCIAttributeTypeRectangle, Value(ci::Vector::vectorWithXYZW(0, 0, 300, 150))),
        String("inputExtent"));
    attributes->setObject(
        input(ci::kCIAttributeTypePosition3, Value(ci::Vector::vectorWithXYZ(150, 75, 30))),
        String("inputPoint"));
    attributes->setObject(
        input(ci::kCIAttributeTypeOffset, Value(ci::Vector::vectorWithXY(30, 60))),
        String("inputOffset"));
    // The colour needs one entry more than input() writes, the attribute class, so its dictionary
    // is copied, extended and wrapped again.
    auto color = fnd::dynamicRefCast<Dictionary>(
        input(ci::kCIAttributeTypeOpaqueColor, Value(ci::Color::colorWithRed(1, 0, 0, 1)))
            .asDictionary()
            ->mutableCopy());
    color->setObject(Value(String("CIColor")), Value(String(ci::kCIAttributeClass)));
    attributes->setObject(Value(fnd::Ref<fnd::Object>(color)), String("inputColor"));
    // With no type there is nothing to convert by. The default of 0.5 differs from the preset's
    // 0.75 on purpose of comparison: a test can tell which of the two was used.
    attributes->setObject(input("", Value(0.5)), String("inputAmount"));
    ci::registerHiddenFilterName(
        "ProbeGeometry", ci::filterConstructor<ProbeGeometry>(), attributes);
}

// The base class goes first, and the files are written into its local folder. The release of the
// managers has to stay last, after every description file is in place.
void SlideLibrary::SetUp()
{
    EffectLibrary::SetUp();
    registerProbeGeometryFilter();
    // Describes one image slot by its show time script plus optional extra entries. The pairs are
    // written key first, while setObject takes the value first, hence the swapped order in the
    // loop.
    auto slot = [](const char* script, std::initializer_list<std::pair<Value, Value>> extra = {}) {
        auto d = Dictionary::createMutable();
        d->setObject(Value(String(script)), Value(String("showTimeScript")));
        for (const auto& [key, value] : extra)
            d->setObject(value, key);
        return Value(fnd::Ref<fnd::Object>(d));
    };
    // "Show" has three image slots, two text slots and phases of 1, 6 and 1. Only the third image
    // slot names a sizing mode and only the first text slot limits its font to 36, so each rule
    // can be tested against a slot without it.
    auto effects = dict({ { String("Show"),
        dictValue({ { String("imageInputInfo"),
                        array({ slot("[2, 10]"), slot("[2, -1]"),
                            slot("[2, 3]",
                                { { String("showDisplayTime"), 1 },
                                    { String("glidezoomType"), String("Crop to Fit") } }) }) },
            { String("numberOfTexts"), 2 }, { String("phaseInDuration"), 1 },
            { String("mainDuration"), 6 }, { String("phaseOutDuration"), 1 },
            { String("presets"),
                dictValue({ { String("Default"),
                    dictValue({ { String("textSettings"),
                        array({ dictValue({ { String("maxFontSize"), 36 } }),
                            dictValue({}) }) } }) } }) } }) } });
    writePlist(local_ / "EffectDescriptions.plist", Value(fnd::Ref<fnd::Object>(effects)));
    writeText(local_ / "Effects" / "Show.qtz", "composition");

    // A key time given as an offset together with the phase it is measured against, in contrast to
    // the plain numbers used in other presets.
    auto keyTime = [](double time, const char* kind) {
        return dictValue(
            { { String("timeOffset"), time }, { String("timeOffsetKind"), String(kind) } });
    };
    // Each preset covers another way of writing animations. "Default" overrides inputAmount and
    // gives plain numbers, "Boxed" has a boxMax without a boxMin, "Spans" and "Corners" write the
    // box as strings in brackets or braces. "Kinds" mixes value types and key times tied to
    // phases, refers to the shared animation "pulse" by name, and includes three values against
    // two key times as well as the value type "spiral". The split string literals are joined by
    // the compiler, so each kind is one word.
    writePlist(local_ / "FilterDescriptions.plist",
        dictValue({ { String("ProbeGeometry"),
            dictValue({ { String("presets"),
                dictValue({ { String("Default"),
                                dictValue({ { String("attributes"),
                                                dictValue({ { String("inputAmount"), 0.75 } }) },
                                    { String("animations"),
                                        dictValue({ { String("inputRadius"),
                                                        dictValue({ { String("values"),
                                                                        array({ 0.0, 1.0 }) },
                                                            { String("keyTimes"),
                                                                array({ 0.0, 1.0 }) } }) },
                                            { String("boxMin"), 0.2 },
                                            { String("boxMax"), 0.6 } }) } }) },
                    { String("Boxed"),
                        dictValue(
                            { { String("animations"), dictValue({ { String("boxMax"), 2 } }) } }) },
                    { String("Spans"),
                        dictValue({ { String("animations"),
                            dictValue({ { String("boxMin"), String("[0.2 0]") },
                                { String("boxMax"), String("[0.6 1]") } }) } }) },
                    { String("Corners"),
                        dictValue({ { String("animations"),
                            dictValue({ { String("boxMin"), String("{0, 0.5}") },
                                { String("boxMax"), String("{1, 1}") } }) } }) },
                    { String("Kinds"),
                        dictValue({ { String("animations"),
                            dictValue({ { String("inputCenter"),
                                            dictValue({ { String("valueType"), String("2DPath") },
                                                { String("values"),
                                                    array({ String("{0, 0}"), String("{1, 1}") }) },
                                                { String("keyTimes"),
                                                    array({ keyTime(0,
                                                                "relativeFromMainStartForMainDurati"
                                                                "on"),
                                                        keyTime(1,
                                                            "relativeFromMainEndForPhaseOutDuratio"
                                                            "n") }) } }) },
                                { String("inputPoint"),
                                    dictValue({ { String("valueType"), String("vector") },
                                        { String("values"),
                                            array({ String("[0 0 0]"), String("[1 1 1]") }) },
                                        { String("keyTimes"),
                                            array({ keyTime(
                                                        0, "relativeFromTimeInForPhaseInDuration"),
                                                keyTime(1,
                                                    "relativeFromTimeOutForFullDuration") }) } }) },
                                { String("inputRadius"), String("pulse") },
                                { String("inputAmount"),
                                    dictValue({ { String("values"), array({ 1.0, 2.0, 3.0 }) },
                                        { String("keyTimes"), array({ 0.0, 1.0 }) } }) },
                                { String("inputOffset"),
                                    dictValue({ { String("valueType"), String("spiral") },
                                        { String("values"), array({ 1.0 }) },
                                        { String("keyTimes"),
                                            array({ 0.0 }) } }) } }) } }) } }) } }) } }));

    // Two presets with different widths, 4 and 9, show which one a frame is using.
    writePlist(local_ / "FrameDescriptions.plist",
        dictValue({ { String("Thin"),
            dictValue({ { String("presets"),
                dictValue({ { String("Default"), dictValue({ { String("width"), 4 } }) },
                    { String("Wide"), dictValue({ { String("width"), 9 } }) } }) } }) } }));
    writeText(local_ / "Frames" / "Thin.qtz", "composition");

    // "pulse" is the animation that the filter preset "Kinds" names for inputRadius; both of its
    // key times refer to the phase-in.
    writePlist(local_ / "AnimationDescriptions.plist",
        dictValue({ { String("pulse"),
            dictValue({ { String("values"), array({ 0.0, 1.0 }) },
                { String("keyTimes"),
                    array({ keyTime(0, "relativeFromTimeInForPhaseInDuration"),
                        keyTime(1, "relativeFromTimeInForPhaseInDuration") }) } }) } }));
    // A manager created earlier could still hold older descriptions; releasing it makes the next
    // use start from the files just written.
    releaseSlideCatalogues();
}

// The reverse of SetUp: the managers built from this test's files are let go before the base class
// tears down, so the next test does not inherit them.
void SlideLibrary::TearDown()
{
    releaseSlideCatalogues();
    EffectLibrary::TearDown();
}

// Releases the base class's catalogues and the three shared managers for filters, frames and
// animations. A further shared manager that reads files from the local folder would have to be
// added here, or its contents would carry over between tests.
void SlideLibrary::releaseSlideCatalogues()
{
    releaseCatalogues();
    TPFilterManager::releaseSharedManager();
    TPFrameManager::releaseSharedManager();
    TPAnimationManager::releaseSharedManager();
}

// Puts a "Show" effect with default texts on a new layer of the host and returns it. The container
// joins the layer first and the finished effect comes last, so its slides and texts enter the
// document together.
fnd::Ref<TPEffect> SlideLibrary::boundShow(
    ProducerTestHost& host, const std::vector<const char*>& paths)
{
    auto layer = boundLayer(host);
    auto container = TPEffectContainer::effectContainer();
    layer->addEffectContainer(container);
    TPEffect::Paths slots;
    // Always makes three slots. A null or absent path becomes an empty slot, so { "/p/a.jpg" }
    // gives one picture and two empty slots, and paths beyond the third are ignored.
    for (size_t i = 0; i < 3; ++i)
        slots.emplace_back(
            i < paths.size() && paths[i] ? std::optional<String>(String(paths[i])) : std::nullopt);
    auto effect = TPEffect::effectWithEffectIDAndPaths(String("Show"), slots);
    // The texts are created while the effect is still detached, so they are already there when it
    // joins the container.
    effect->createTextsWithDefaultStrings();
    container->addEffect(effect);
    return effect;
}

} // namespace slidetest
