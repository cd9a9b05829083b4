// The stored form of every built-in operation this process can make: made
// by identifier, written, read back into a fresh operation through the
// registry and written again gives the same dictionary, at the defaults and
// with changed values, in both the settings and the archive form. Each
// operation also renders. Engine filters this process lacks are stood in.

#include "fixtures/EngineFilterStandIn.hpp"
#include "fixtures/FacadeRender.hpp"
#include "ostrite/core/tests/fixtures/FacadeTestEngine.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "appkit/Color.hpp"
#include "ci/Image.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Runs each operation in one table through the registry and checks that its stored form survives
// being read back. The first test round-trips an operation at its defaults, applies the row's
// changes, round-trips it again and renders a flat patch. The second puts each changed operation
// alone in a description and renders that from a JPEG on disk, and the third checks that each
// identifier is registered with a class the process can find. The tests share one registry
// instance, and each loads the built-in operations before asking it for anything.
struct StoredFormCase {
    const char* identifier;
    // An empty list is allowed. The first test then skips its "no longer default" check and runs
    // the second pair of round-trips with nothing altered but the enabled flag.
    std::vector<std::pair<const char*, fnd::Value>> changes; // applied in order
    // Turns off only the isDefault() check on the untouched operation. The round-trips still run,
    // because they compare one written form with the next and not with the exact default.
    bool defaultsReadBackExactly = true; // false where a mapped value is kept in single precision
};

// Returns a new table on each call. A row with changes should move at least one input off its
// default, because the first test then expects isDefault() to be false. Adding rows also narrows
// the renders of the facade test, which takes the row index off the image width.
std::vector<StoredFormCase> storedFormCases()
{
    return {
        { kDGOperationIdentifier_ColorMonochrome,
            { { "inputIntensity", fnd::Value(0.25) },
                { "inputColor", fnd::Value(appkit::Color::colorWithCalibratedRed(0.1, 0.2, 0.3, 1)) } } },
        { kDGOperationIdentifier_Straighten, { { "inputRotation", fnd::Value(-3.25) } } },
        { kDGOperationIdentifier_Crop,
            { { "inputXOrigin", fnd::Value(-4) }, { "inputYOrigin", fnd::Value(9) }, { "inputWidth", fnd::Value(640) },
                { "inputHeight", fnd::Value(480) } } },
        { kDGOperationIdentifier_Flip, { { "inputFlipType", fnd::Value(2) } } },
        { kDGOperationIdentifier_PostCrop, { { "inputXOrigin", fnd::Value(3) }, { "inputHeight", fnd::Value(77) } } },
        { kDGOperationIdentifier_PostRotate, { { "inputRotation", fnd::Value(270) } } },
        { kDGOperationIdentifier_SepiaTone, { { "inputIntensity", fnd::Value(0.5) } } },
        { kDGOperationIdentifier_MonochromeMixer,
            { { "inputType", fnd::Value(3) }, { "inputBValue", fnd::Value(12.5) } } },
        { kDGOperationIdentifier_Gamma, { { "inputPower", fnd::Value(2.0) } } },
        { kDGOperationIdentifier_Vignette,
            { { "inputType", fnd::Value(0) }, { "inputIntensity", fnd::Value(1.5) }, { "inputRadius", fnd::Value(0.75) } } },
        { kDGOperationIdentifier_Devignette, { { "inputIntensity", fnd::Value(0.5) }, { "inputRadius", fnd::Value(1.25) } } },
        { kDGOperationIdentifier_LinearVignette, { { "inputIntensity", fnd::Value(-0.5) }, { "inputAngle", fnd::Value(45.0) } } },
        { kDGOperationIdentifier_ChromaticAberration,
            { { "inputRedCyan", fnd::Value(-2.5) }, { "inputBlueYellow", fnd::Value(1.5) } } },
        { kDGOperationIdentifier_ImageCompositeScaled,
            { { "inputCompositeImagePath", fnd::Value("/photos/logo.png") }, { "inputOpacity", fnd::Value(0.5) },
                { "inputScale", fnd::Value(0.25) }, { "inputRectPointLocation", fnd::Value(9) } } },
        { kDGOperationIdentifier_Sharpen, { { "inputIntensity", fnd::Value(1.5) }, { "inputRadius", fnd::Value(12.0) } } },
        { kDGOperationIdentifier_NoiseReduction, { { "inputRadius", fnd::Value(2.5) }, { "inputEdgeDetail", fnd::Value(4.0) } } },
        { kDGOperationIdentifier_ProEdgeSharpen,
            { { "inputSharpness", fnd::Value(0.5) }, { "inputEdgeScale", fnd::Value(0.5) }, { "inputFalloff", fnd::Value(0.25) } },
            false },
        { kDGOperationIdentifier_ShadowHighlight,
            { { "inputShadowAmount", fnd::Value(35.0) }, { "inputRadius", fnd::Value(50.0) },
                { "inputMidtoneContrast", fnd::Value(-20.0) } } },
        { kDGOperationIdentifier_ColorSpaceTest, {} },
        { kDGOperationIdentifier_ExtendedRangeTest, {} },
        { kDGOperationIdentifier_Blur, { { "inputIntensity", fnd::Value(12.0) } } },
        { kDGOperationIdentifier_Tint, { { "inputAngle", fnd::Value(-120.0) } } },
        { kDGOperationIdentifier_Burn, { { "inputExposure", fnd::Value(0.7) } } },
        { kDGOperationIdentifier_Noise, { { "inputRadius", fnd::Value(2.5) }, { "inputEdgeDetail", fnd::Value(4.0) } } },
        { kDGOperationIdentifier_Saturation, { { "inputSaturation", fnd::Value(0.5) } } },
        { kDGOperationIdentifier_Multiply, { { "inputIntensity", fnd::Value(0.5) } } },
        { kDGOperationIdentifier_SkinSmoothing,
            { { "inputRadius", fnd::Value(30.0) }, { "inputEdgeDetail", fnd::Value(0.5) },
                { "inputIntensity", fnd::Value(0.25) } } },
        { kDGOperationIdentifier_Defringe, {} },
        { kDGOperationIdentifier_Contrast, { { "inputContrast", fnd::Value(-0.4) } } },
        { kDGOperationIdentifier_OverlayBlend, { { "inputIntensity", fnd::Value(0.25) } } },
        { kDGOperationIdentifier_Dodge, { { "inputExposure", fnd::Value(0.9) } } },
        { kDGOperationIdentifier_Definition, { { "inputRadius", fnd::Value(60.0) }, { "inputIntensity", fnd::Value(1.5) } } },
        { kDGOperationIdentifier_SharpenBrush, { { "inputSharpness", fnd::Value(1.5) } } },
        { kDGOperationIdentifier_Vibrancy, { { "inputAmount", fnd::Value(-0.5) } } },
    };
}

// Compares two written dictionaries instead of two operations. If a reader ignored "inputPower",
// the fresh operation would write its default where the first wrote 2.0, and the comparison would
// fail. An input left out of both writings would go unnoticed here, so the caller looks for the
// changed keys itself.
void expectRoundTrip(DGOperationMgr& registry, const DGOperation& operation, bool archive)
{
    fnd::Ref<fnd::Dictionary> written = archive ? operation.archiveDictionary() : operation.settingsDictionary();
    // A failed ASSERT returns from this helper only. The caller carries on with the next form or
    // row.
    ASSERT_TRUE(written);
    fnd::Ref<DGOperation> fresh = archive ? registry.operationWithArchiveDictionary(written.get())
                                          : registry.operationWithSettingsDictionary(written.get());
    ASSERT_TRUE(fresh);
    // An operation of another class could still write an equal dictionary, so the class is
    // compared as well.
    EXPECT_EQ(fresh->className(), operation.className());
    fnd::Ref<fnd::Dictionary> again = archive ? fresh->archiveDictionary() : fresh->settingsDictionary();
    EXPECT_TRUE(again->isEqual(*written)) << written->description().utf8() << "\n" << again->description().utf8();
}

} // namespace

TEST(StoredFormTable, EveryBuiltInOperationWritesWhatItReads)
{
    // Has to come before the registry makes any operation, so that filters this process lacks can
    // be found by the time they are needed.
    opstest::ensureEngineFilterStandIns();
    DGOperationMgr& registry = DGOperationMgr::sharedInstance();
    registry.loadBuiltInOperations();
    // A plain colour image has no edges of its own, so the crop gives the filters a finite 16 by
    // 16 extent to work on.
    fnd::Ref<ci::Image> patch
        = ci::Image::imageWithColor(0.25f, 0.5f, 0.75f, 1)->imageByCroppingToRect(fnd::makeRect(0, 0, 16, 16));
    for (const StoredFormCase& c : storedFormCases()) {
        SCOPED_TRACE(c.identifier);
        fnd::Ref<DGOperation> operation = registry.operationWithIdentifier(c.identifier);
        // The next lines dereference the operation, so a missing one ends the whole test here
        // instead of moving on to the next row.
        ASSERT_TRUE(operation);
        ASSERT_TRUE(operation->isAvailable()) << "no class for " << c.identifier;
        EXPECT_EQ(operation->identifier(), c.identifier);
        // Kinds whose first input has no attributes (or that have no inputs) have no defaults.
        const std::vector<fnd::String> keys = operation->inputKeys();
        // The order of these conditions matters: front() may not be called on an empty list, and
        // the default value is only asked for once the key is known to have attributes. Only the
        // first key is examined, and it speaks for the whole operation.
        const bool hasDefaults = !keys.empty() && operation->attributesForInputKey(keys.front().utf8())
            && operation->defaultValueForInputKey(keys.front().utf8()).hasValue();
        // An operation with defaults starts out at them and reports true. One without any has
        // nothing to match and reports false even when untouched.
        if (c.defaultsReadBackExactly)
            EXPECT_EQ(operation->isDefault(), hasDefaults);
        for (bool archive : { false, true })
            expectRoundTrip(registry, *operation, archive);

        // Enabling comes before the second pair of round-trips, so those cover an enabled
        // operation with its changed values.
        operation->setEnabled(true);
        for (const auto& [key, value] : c.changes)
            operation->setValue(value, key);
        // A row without changes may still sit at its defaults, so nothing can be expected of it
        // here.
        if (!c.changes.empty())
            EXPECT_FALSE(operation->isDefault());
        // The settings form nests the input values in a dictionary under "inputKeys". Each changed
        // key must appear there, which catches an input that is silently left out of the stored
        // form.
        fnd::Ref<fnd::Dictionary> inputs
            = operation->settingsDictionary()->objectForKey(fnd::Value("inputKeys")).asDictionary();
        ASSERT_TRUE(inputs);
        for (const auto& [key, value] : c.changes)
            EXPECT_TRUE(inputs->objectForKey(fnd::Value(key)).hasValue()) << key;
        for (bool archive : { false, true })
            expectRoundTrip(registry, *operation, archive);
        // Only a non-null result is required, and no pixels are compared. The second argument can
        // carry facts about the master, such as "MasterIsRaw" in the white balance test; null
        // passes none.
        EXPECT_TRUE(operation->processImage(patch, nullptr));
    }
}

// Every built-in operation, with its changed values, in a description
// rendered through the engine from a JPEG master.
TEST(StoredFormTable, EveryBuiltInOperationRendersInADescriptionThroughTheFacade)
{
    Ostrite& facade = facadetest::engine();
    DGOperationMgr& registry = DGOperationMgr::sharedInstance();
    registry.loadBuiltInOperations();
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string,
    // and afterwards it holds the real folder name.
    std::string folder = (std::filesystem::temp_directory_path() / "renderallXXXXXX").string();
    ASSERT_TRUE(::mkdtemp(folder.data()));
    const std::string path = folder + "/photo.jpg";
    constexpr uint64_t w = 160, h = 96;
    ASSERT_TRUE(facaderender::writeGrainyJPEG(path, w, h));
    fnd::Ref<XTFile> file = XTFile::fileWithPath(fnd::String(path));
    // Kept in a local because the loop needs the index of each row as well as the row itself.
    const std::vector<StoredFormCase> cases = storedFormCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const StoredFormCase& c = cases[i];
        SCOPED_TRACE(c.identifier);
        fnd::Ref<DGOperation> operation = registry.operationWithIdentifier(c.identifier);
        ASSERT_TRUE(operation && operation->isAvailable());
        operation->setEnabled(true);
        for (const auto& [key, value] : c.changes)
            operation->setValue(value, key);
        // A new description for each row means that each render contains exactly one operation.
        auto description = DGMutableDescription::create();
        description->addOperation(operation);
        // A width of its own per render: render keys do not name the description.
        const uint64_t width = w - i;
        // The result holds four bytes per pixel. Row 0 gives 160 * 96 * 4 = 61440 bytes, and the
        // last of the 34 rows, at index 33, gives 127 * 96 * 4 = 48768. The width is unsigned, so
        // the table must stay shorter than 160 rows.
        EXPECT_EQ(facaderender::render(facade, file.get(), description.get(), width, h).size(),
            width * h * 4);
    }
    std::filesystem::remove_all(folder);
}

// Every row of the built-in table whose class is built here registers.
TEST(StoredFormTable, BuiltInClassesRegisterTheirRows)
{
    DGOperationMgr& registry = DGOperationMgr::sharedInstance();
    registry.loadBuiltInOperations();
    for (const StoredFormCase& c : storedFormCases()) {
        SCOPED_TRACE(c.identifier);
        fnd::Ref<fnd::Dictionary> info = registry.registeredInfoDictionaryForIdentifier(c.identifier);
        ASSERT_TRUE(info);
        // The info holds the class only as a name. Looking that name up shows that the class
        // itself is present in this process.
        EXPECT_TRUE(fnd::ClassRegistry::shared().classNamed(info->objectForKey(fnd::Value("NSPrincipalClass")).stringValue().utf8()));
    }
}
