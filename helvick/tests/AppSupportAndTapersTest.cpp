// Slider tapers and the versioned property lists of the Application Support
// folder: fallbacks to the bundle's copy, unwrapping, atomic writes.

#include "FilesTestSupport.hpp"

#include "helvick/files/NSApplicationAdditions.hpp"
#include "helvick/files/Tapers.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"

#include <cmath>

namespace App = NSApplicationAdditions;

// Checks the taper against its fixed points, its inverse and one worked value. The ranged forms
// are held to the same rules on -100 to 100.
TEST(Tapers, IdentityInverseAndRange)
{
    // Bases 1 and 0 must both leave a value as it is. The curve checked further down, (base^v - 1)
    // / (base - 1), would divide by zero for base 1, so that base needs a case of its own.
    for (float v : { -1.0f, -0.3f, 0.0f, 0.25f, 1.0f }) {
        EXPECT_FLOAT_EQ(nonlinearToLinear(1.0f, v), v);
        EXPECT_FLOAT_EQ(linearToNonlinear(0.0f, v), v);
    }
    // The ends 0 and 1 stay put whatever the base; the base changes just the curve between them.
    for (float base : { 2.0f, 10.0f, 100.0f }) {
        EXPECT_EQ(nonlinearToLinear(base, 0.0f), 0.0f);
        EXPECT_FLOAT_EQ(nonlinearToLinear(base, 1.0f), 1.0f);
    }
    // Steps of 0.05 from -1 to 1, so negative values make the round trip too. The tolerance is
    // absolute because a relative one would become too strict near zero.
    for (int i = -20; i <= 20; ++i) {
        const float v = float(i) / 20.0f;
        EXPECT_NEAR(linearToNonlinear(10.0f, nonlinearToLinear(10.0f, v)), v, 4e-7f) << v;
        // The values are 100 times larger here, and so is the tolerance: 4e-5 against 4e-7.
        EXPECT_NEAR(nonlinearToLinearWithRange(10.0f, linearToNonlinearWithRange(10.0f, v * 100, -100, 100), -100, 100), v * 100, 4e-5f);
    }
    // The two ends and the middle of the range are fixed points, as -1, 0 and 1 are for the plain
    // form.
    for (float v : { -100.0f, 0.0f, 100.0f })
        EXPECT_FLOAT_EQ(nonlinearToLinearWithRange(10.0f, v, -100, 100), v);
    // The taper bends values towards the far end: a half-way slider gives
    // less than half on the linear side.
    EXPECT_LT(_taper(10.0f, 0.5f), 0.5f);
    // The expected value is (10^0.5 - 1) / (10 - 1), about 2.162 / 9 = 0.240.
    EXPECT_FLOAT_EQ(_taper(10.0f, 0.5f), float((std::sqrt(10.0) - 1) / 9));
    EXPECT_FLOAT_EQ(_untaper(10.0f, _taper(10.0f, -0.4f)), -0.4f);
}

// Gives the tests an application bundle named Tester whose Settings.plist says "bundle", so that a
// list read back shows by its "from" value which copy was used.
class AppSupportFiles : public FilesTempFolder {
protected:
    void SetUp() override
    {
        FilesTempFolder::SetUp();
        bundle = makeFolder("Test.app/Contents/Resources");
        writeFile("Test.app/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleName</key><string>Tester</string><key>CFBundleIdentifier</key><string>org.example.tester</string>"
            "</dict></plist>\n");
        writeFile("Test.app/Contents/Resources/Settings.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>from</key><string>bundle</string></dict></plist>\n");
        // The bundle is opened after its Info.plist is written, so the name is there to be read.
        App::setApplicationBundle(fnd::Bundle::bundleWithPath(at("Test.app")));
    }
    void TearDown() override
    {
        // The application bundle outlives the fixture object, so it is cleared before the base
        // class takes its folder down.
        App::setApplicationBundle(nullptr);
        FilesTempFolder::TearDown();
    }
    // Gives an empty string when the list is not a dictionary, so a failed read shows up as a
    // mismatch and not as a crash.
    fnd::String from(const fnd::Value& list) { return list.asDictionary() ? list.asDictionary()->objectForKey("from").asString() : fnd::String(); }
    fnd::String bundle;
};

TEST_F(AppSupportFiles, VersionedListsFallBackToTheBundle)
{
    const fnd::String folder = App::applicationSupportDirectoryPath();
    // The folder is named after CFBundleName, and the path ends with a slash.
    EXPECT_EQ(folder.str(), at("home/.local/share/Tester").str() + "/");
    auto stored = fnd::Dictionary::create({ { "from", "stored" } });
    ASSERT_TRUE(App::write(stored, "Settings.plist", 3));
    const auto mut = fnd::plist::Mutability::Immutable;
    // The stored list has version 3, so asking for 4 passes it over and takes the bundle's copy;
    // asking for 3 accepts it.
    EXPECT_EQ(from(App::readFromAppSupport("Settings.plist", "Settings", mut, 4)), "bundle");
    EXPECT_EQ(from(App::readFromAppSupport("Settings.plist", "Settings", mut, 3)), "stored");
    // Reading by path does not unwrap: the result is the outer dictionary that carries the version
    // next to the stored list.
    auto wrapped = App::readFromPath(at("home/.local/share/Tester/Settings.plist"), mut).asDictionary();
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->objectForKey("version").integerValue(), 3);
    EXPECT_FALSE(App::readFromAppSupport("Settings.plist", "", mut, 4));

    // Without a version the list is written bare, so the plain read below finds "from" at the top
    // level. The write also has to create the folder "sub".
    ASSERT_TRUE(App::write(stored, "sub/Bare.plist"));
    EXPECT_EQ(from(App::readFromPath(at("home/.local/share/Tester/sub/Bare.plist"), mut)), "stored");
    EXPECT_EQ(from(App::readFromAppSupport("sub/Bare.plist", "", mut)), "stored");

    // A corrupt stored file falls back to the bundle's copy; the write that
    // replaces it leaves no temporary file behind.
    writeFile("home/.local/share/Tester/Settings.plist", "<plist><dict><key>broken");
    // The bundle's file is found with the extension in the resource name as well as without it.
    EXPECT_EQ(from(App::readFromAppSupport("Settings.plist", "Settings.plist", mut)), "bundle");
    ASSERT_TRUE(App::write(stored, "Settings.plist", 5));
    auto names = fnd::FileManager::defaultManager().contentsOfDirectoryAtPath(folder);
    EXPECT_EQ(names->count(), 2u); // Settings.plist and sub
    EXPECT_EQ(from(App::readFromAppSupport("Settings.plist", "Settings", mut, 5)), "stored");

    // Names that leave the folder are refused.
    std::vector<std::string> lines;
    // The sink holds a reference to the local lines, so the previous one must be put back before
    // this test returns.
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_FALSE(App::write(stored, "../escape.plist"));
    EXPECT_FALSE(App::write(stored, "/tmp/escape.plist"));
    fnd::setLogSinkForTesting(previous);
    // One logged line for each of the two refused names.
    EXPECT_EQ(lines.size(), 2u);
    // From the Tester folder, "../escape.plist" would land one level up, which is the place
    // checked here.
    EXPECT_FALSE(fnd::FileManager::defaultManager().fileExistsAtPath(at("home/.local/share/escape.plist")));
}

// Uses the base fixture directly, so no named bundle is set up.
TEST_F(FilesTempFolder, AppSupportWithoutBundleNameUsesTheFallback)
{
    // The bundle gets a Contents folder but no Info.plist, hence no name to build the folder path
    // from.
    makeFolder("Bare.app/Contents");
    App::setApplicationBundle(fnd::Bundle::bundleWithPath(at("Bare.app")));
    EXPECT_EQ(App::applicationSupportDirectoryPath(), at("home/.local/share/Corvane Meridane"));
    // The root may be an array as well as a dictionary, and the write creates the missing support
    // folder itself.
    ASSERT_TRUE(App::write(fnd::Array::create({ 1, 2 }), "list.plist"));
    EXPECT_TRUE(fnd::FileManager::defaultManager().fileExistsAtPath(at("home/.local/share/Corvane Meridane/list.plist")));
    // This fixture does not clear the bundle on its own, so the test has to.
    App::setApplicationBundle(nullptr);
}
