// The jumper bundle: unregistered lookups are the jumped bundle's; registered
// nibs and images are served by the kit's look and state and never fall back
// to the jumped bundle; images missing in every look are the platform's; the
// install runs once; logPaths logs each lookup.

#include "ProInterface/jumper/JumperBundle.hpp"

#include "ProInterface/tests/TestBundles.hpp"
#include "appkit/Hooks.hpp"
#include "appkit/Image.hpp"
#include "bantek/Bantek.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/UserDefaults.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

namespace tenebreltest {
namespace {

using bantek::Bantek;
using tenebrel::NSProJumperBundle;

// Hands the entries over as the complete domain, so a call names each key its case depends on and
// doesn't count on one set by an earlier call.
void setKitDomain(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    fnd::UserDefaults::standard().setPersistentDomain(*fnd::Dictionary::create(entries), Bantek::defaultsDomainName());
}
fnd::Value key(std::string_view text) { return fnd::Value(fnd::String(text)); }

// Two bundles with overlapping contents: "NSNavView.nib.plist" is in both, "Plain.txt" only in the
// jumped one and "Sound.png" only in the served one. The path that comes back therefore shows
// which bundle answered.
class JumperBundleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        jumped.write("Plain.txt");
        jumped.write("NSNavView.nib.plist");
        jumped.write("OnlyJumped.nib.plist");
        served.write("NSNavViewAquaCongruency.nib.plist");
        served.write("NSNavViewClassicLarge.nib.plist");
        served.write("NSNavView.nib.plist");
        served.write("Sound.png");
        // The three images differ in width alone (3, 5 and 7), so the width of a loaded image
        // tells which look's file was read.
        served.writePNG("Gray_NSProNavGlyphBack.png", 3);
        served.writePNG("Graphite_NSProNavGlyphBack.png", 5);
        served.writePNG("UnknownLook_NSProNavGlyphBack.png", 7);
        jumper = NSProJumperBundle::bundleJumping(jumped.resourceBundle(), served.resourceBundle());
    }
    // The install, the kit's defaults domain and the current look are process-wide and outlive a
    // fixture. Without the reset a later test's install would count as a second one and would not
    // read its switches.
    void TearDown() override
    {
        NSProJumperBundle::resetForTesting();
        fnd::UserDefaults::standard().removePersistentDomainForName(Bantek::defaultsDomainName());
        Bantek::setCurrentSystemThemeLook(nullptr);
    }
    // Takes the whole file name with its extension and passes an empty type, so that "Sound.png"
    // need not be split into name and type.
    fnd::String path(const TemporaryBundle& bundle, const std::string& file) const
    {
        return bundle.resourceBundle()->pathForResource(fnd::String(file), fnd::String());
    }

    // Both bundles are declared before the jumper, so they are destroyed after it: members go in
    // reverse order of declaration.
    TemporaryBundle jumped { "jumped" };
    TemporaryBundle served { "served" };
    fnd::Ref<NSProJumperBundle> jumper;
};

TEST_F(JumperBundleTest, UnregisteredResourcesAreTheJumpedBundlesAnswers)
{
    // "NSNavView" exists in both bundles and "Sound" only in the served one; an answer from the
    // served bundle would show as a different path. "Missing" compares two misses, and "Plain.txt"
    // carries its extension in the name with an empty type.
    const std::pair<const char*, const char*> asked[] = {
        { "Plain", "txt" }, { "NSNavView", "nib.plist" }, { "Missing", "txt" }, { "Sound", "png" }, { "Plain.txt", "" }
    };
    for (auto [name, type] : asked)
        EXPECT_EQ(jumper->pathForResource(fnd::String(name), fnd::String(type)),
            jumped.resourceBundle()->pathForResource(fnd::String(name), fnd::String(type)))
            << name << "." << type;
    // The nib lookup takes no type, yet with nothing registered it finds the file ending in
    // ".nib.plist" in the jumped bundle.
    EXPECT_EQ(jumper->pathForNibResource(fnd::String("OnlyJumped")), path(jumped, "OnlyJumped.nib.plist"));
}

TEST_F(JumperBundleTest, RegisteredNibFollowsTheKitsState)
{
    // One registration serves all four cases below. The defaults change between lookups without
    // registering again, so the choice of file has to be made at lookup time.
    jumper->jumpResource(fnd::String("NSNavView"), fnd::String(tenebrel::kNibResourceType));
    struct Case {
        long congruency;
        bool disabled;
        const char* file;
    };
    // The disable switch outranks the congruency: with it on, congruency 1 and congruency 0 both
    // give the ClassicLarge file. Congruency decides only while the switch is off.
    const Case cases[] = {
        { 0, false, "NSNavView.nib.plist" },
        { 1, false, "NSNavViewAquaCongruency.nib.plist" },
        { 1, true, "NSNavViewClassicLarge.nib.plist" },
        { 0, true, "NSNavViewClassicLarge.nib.plist" },
    };
    for (const Case& c : cases) {
        setKitDomain({ { key(bantek::kLookCongruencyKey), fnd::Value(int64_t(c.congruency)) },
            { key(bantek::kDisableProSystemPanelsKey), fnd::Value(c.disabled) } });
        EXPECT_EQ(jumper->pathForNibResource(fnd::String("NSNavView")), path(served, c.file)) << c.file;
    }
}

TEST_F(JumperBundleTest, RegisteredResourceIsServedUnderItsNewTypeAndNeverFallsBack)
{
    // The asked type is "aiff" and the served type "png": a lookup of Sound.aiff ends at Sound.png
    // in the served bundle.
    jumper->jumpResource(fnd::String("Sound"), fnd::String("aiff"), fnd::String("png"), false);
    EXPECT_EQ(jumper->pathForResource(fnd::String("Sound"), fnd::String("aiff")), path(served, "Sound.png"));
    jumper->jumpResource(fnd::String("Plain"), fnd::String("txt"));
    // Plain.txt exists in the jumped bundle alone. Before registration it was found there; once
    // registered, the served bundle's miss is final and comes back as an empty string.
    EXPECT_EQ(jumper->pathForResource(fnd::String("Plain"), fnd::String("txt")), fnd::String());
    // A later registration of the same key replaces the earlier one.
    jumper->jumpResource(fnd::String("Sound"), fnd::String("aiff"), fnd::String("txt"), false);
    // The entry now maps Sound.aiff to Sound.txt, which the served bundle lacks. Sound.png is
    // still there, but the replaced entry no longer leads to it.
    EXPECT_EQ(jumper->pathForResource(fnd::String("Sound"), fnd::String("aiff")), fnd::String());
    EXPECT_EQ(NSProJumperBundle::resourceKeyForName(fnd::String("NSNavView"), fnd::String("nib")),
        fnd::String("NSNavView.nib"));
}

TEST_F(JumperBundleTest, SystemImagesFollowTheLookAndFallBackToThePlatform)
{
    // Static because the current look is kept by pointer until TearDown clears it, which is after
    // this body has returned and its locals are gone.
    static const bantek::LookRecord unlisted { "Neon" };
    auto platformImage = appkit::Image::initWithSize({ 11, 11 });
    auto previous = appkit::hooks::findSystemImageNamed().replace([platformImage](const fnd::String& name) {
        return name == fnd::String("NSProNavGlyphBack") || name == fnd::String("NSProMissing") ? platformImage : nullptr;
    });
    NSProJumperBundle::install();
    jumper->jumpSystemImage(fnd::String("NSProNavGlyphBack"), true);
    jumper->jumpSystemImage(fnd::String("NSProMissing"), true);
    struct Case {
        const bantek::LookRecord* look;
        double width;
    };
    // Gray and the table's third look have files of their own, 3 and 5 wide. The unlisted "Neon"
    // and the table's first look both end at the UnknownLook file, 7 wide.
    const Case cases[] = { { &bantek::NSProGrayLook, 3 }, { bantek::gThemeLookRefs[2], 5 }, { &unlisted, 7 },
        { bantek::gThemeLookRefs[0], 7 } };
    for (const Case& c : cases) {
        Bantek::setCurrentSystemThemeLook(c.look);
        auto image = appkit::Image::imageNamed("NSProNavGlyphBack");
        ASSERT_TRUE(image) << c.look->name;
        EXPECT_EQ(image->size().width, c.width) << c.look->name;
        EXPECT_NE(image, appkit::Image::imageNamed("NSProNavGlyphBack")) << "loaded afresh, never cached";
    }
    EXPECT_EQ(appkit::Image::imageNamed("NSProMissing"), platformImage);
    // TearDown calls the reset once more, so it has to bear being called twice.
    NSProJumperBundle::resetForTesting();
    appkit::hooks::findSystemImageNamed().replace(previous);
}

TEST_F(JumperBundleTest, IsNoBundleButAnswersForTheJumpedOne)
{
    // The jumper is a ResourceBundle by class but not a fnd::Bundle. Its path, identifier and
    // inner bundle are the jumped bundle's, so code that tells bundles apart by these sees the
    // jumped one.
    EXPECT_FALSE(jumper->isKindOfClass(fnd::Bundle::staticClass()));
    EXPECT_TRUE(jumper->isKindOfClass(appkit::ResourceBundle::staticClass()));
    EXPECT_EQ(jumper->bundlePath(), jumped.resourceBundle()->bundlePath());
    EXPECT_EQ(jumper->bundleIdentifier(), fnd::String("org.lumetra.tests.jumped"));
    EXPECT_EQ(jumper->bundle(), jumped.resourceBundle()->bundle());
    EXPECT_EQ(jumper->jumperBundle(), served.resourceBundle());
    EXPECT_EQ(jumper->jumpedBundle(), jumped.resourceBundle());
}

TEST_F(JumperBundleTest, ClassRegistryAnswersFirst)
{
    NSProJumperBundle::install();
    const fnd::ClassInfo& cls = NSProJumperBundle::staticClass();
    // Taken before anything is registered, as the value both for the empty registry and for the
    // check that realBundleForClass ignores later entries.
    const auto real = NSProJumperBundle::realBundleForClass(&cls);
    EXPECT_EQ(appkit::bundleForClass(&cls), real);
    jumper->jumpClassNamed(fnd::String(cls.name()));
    EXPECT_EQ(appkit::bundleForClass(&cls), fnd::Ref<appkit::ResourceBundle>(jumper));
    EXPECT_EQ(NSProJumperBundle::realBundleForClass(&cls), real);
    // A null class has no name to look up, so it gets the same answer as the direct question.
    EXPECT_EQ(appkit::bundleForClass(nullptr), NSProJumperBundle::realBundleForClass(nullptr));
    // Replaces the jumper's entry for the same class name; the registered bundle may be an
    // ordinary one.
    NSProJumperBundle::setBundleForClassNamed(served.resourceBundle(), fnd::String(cls.name()));
    EXPECT_EQ(appkit::bundleForClass(&cls), served.resourceBundle());
}

TEST_F(JumperBundleTest, SecondInstallChangesNothingAndReadsNoSwitch)
{
    NSProJumperBundle::install();
    // Switched on after the first install. A second install that read the defaults again would
    // start logging, and the capture, opened just before it, would hold lines.
    setKitDomain({ { key(tenebrel::kLogPathsKey), fnd::Value(true) } });
    lumtest::LogCapture log;
    NSProJumperBundle::install();
    jumper->pathForResource(fnd::String("Plain"), fnd::String("txt"));
    EXPECT_TRUE(log.lines().empty());
    // The slot still holds the first install's replacement.
    jumper->jumpClassNamed(fnd::String("NSProJumperBundle"));
    EXPECT_EQ(appkit::bundleForClass(&NSProJumperBundle::staticClass()), fnd::Ref<appkit::ResourceBundle>(jumper));
}

TEST_F(JumperBundleTest, LogPathsWritesOneLinePerLookup)
{
    // The switch has to be in the defaults before install, since that is when it is read.
    setKitDomain({ { key(tenebrel::kLogPathsKey), fnd::Value(true) } });
    lumtest::LogCapture log;
    NSProJumperBundle::install();
    EXPECT_EQ(log.count("NSProJumperBundle.logPaths"), 1u);
    jumper->jumpResource(fnd::String("NSNavView"), fnd::String(tenebrel::kNibResourceType));
    // Counted after install and registration, so that lines written by either don't shift the
    // indexes used below.
    const size_t before = log.lines().size();
    const fnd::String found = jumper->pathForResource(fnd::String("Plain"), fnd::String("txt"));
    jumper->pathForResource(fnd::String("Missing"), fnd::String("txt"));
    // A registered resource is logged with the type that was asked for and the served path. The
    // domain holds no congruency or disable key here, so the plain NSNavView file is the one
    // chosen.
    jumper->pathForResource(fnd::String("NSNavView"), fnd::String("nib.plist"));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), before + 3);
    EXPECT_EQ(lines[before], "pathForResource:ofType: Plain txt " + found.str() + "\n");
    // An empty result is written as "nil", so a miss still leaves its line.
    EXPECT_EQ(lines[before + 1], "pathForResource:ofType: Missing txt nil\n");
    EXPECT_EQ(lines[before + 2], "pathForResource:ofType: NSNavView nib.plist " + path(served, "NSNavView.nib.plist").str() + "\n");
}

} // namespace
} // namespace tenebreltest
