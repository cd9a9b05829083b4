// Colour lists, font collections and the kit's colour panel: the stored forms
// read back, damaged input gives the defaults, and the panel loads its picker
// bundles, skipping the ones it cannot use with one log line each.

#include "appkit/ColorList.hpp"
#include "appkit/ColorPanel.hpp"
#include "appkit/FontCollections.hpp"
#include "appkit/PrivateFunctions.hpp"
#include "fnd/PropertyList.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Gives an empty directory whose name holds the process id and the leaf, so parallel runs stay
// apart. Calling it twice with the same leaf in one process wipes what the first call left there.
std::filesystem::path scratch(const std::string& leaf)
{
    auto path = std::filesystem::temp_directory_path() / ("colorpanel-" + std::to_string(getpid()) + "-" + leaf);
    // Removed first because an earlier process with the same id may have left files behind, and a
    // leftover would upset a test that counts directory entries.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

// Parses from memory, so the malformed cases need no files.
fnd::Value plistFromText(const std::string& xml)
{
    return fnd::plist::read(xml.data(), xml.size(), fnd::plist::Mutability::Immutable, nullptr, nullptr);
}

TEST(ColorList, WrittenListReadsBackInOrder)
{
    auto list = appkit::ColorList::create(fnd::String("Mine"));
    ASSERT_TRUE(list->setColor(appkit::Color::colorWithCalibratedRed(1, 0.5, 0.25, 1), fnd::String("Orange")));
    ASSERT_TRUE(list->setColor(appkit::Color::colorWithCalibratedWhite(0.2, 0.5), fnd::String("Smoke")));
    // setColor appended "Orange" and "Smoke" in that order; inserting at index 0 puts "Blue" ahead
    // of both. The three colours also take the file through calibrated RGB, calibrated white and
    // device RGB.
    ASSERT_TRUE(list->insertColor(appkit::Color::colorWithDeviceRed(0, 0, 1, 1), fnd::String("Blue"), 0));
    const std::string file = (scratch("list") / "Mine.plist").string();
    ASSERT_TRUE(list->writeToFile(fnd::String(file)));
    fnd::Ref<appkit::ColorList> back = appkit::ColorList::readFromFile(fnd::String(file));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name(), fnd::String("Mine"));
    ASSERT_EQ(back->allKeys(), (std::vector<fnd::String> { fnd::String("Blue"), fnd::String("Orange"), fnd::String("Smoke") }));
    EXPECT_DOUBLE_EQ(back->colorWithKey(fnd::String("Orange"))->greenComponent(), 0.5);
    // This colour was made from white and alpha alone, so its opacity has to survive in a form
    // with fewer components than RGB.
    EXPECT_DOUBLE_EQ(back->colorWithKey(fnd::String("Smoke"))->alphaComponent(), 0.5);

    list->setEditable(false);
    lumtest::LogCapture log;
    // A list that is not editable refuses the colour by returning false, and the lookup after it
    // confirms that nothing was added.
    EXPECT_FALSE(list->setColor(appkit::Color::blackColor(), fnd::String("Black")));
    EXPECT_FALSE(list->colorWithKey(fnd::String("Black")));
}

TEST(ColorList, MalformedInputGivesNoListOrSkipsTheEntry)
{
    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    // One complete entry. Cases that join it with a damaged one show that the damage costs its own
    // entry and not the neighbours.
    const std::string good = "<dict><key>key</key><string>Red</string><key>space</key><string>NSCalibratedRGBColorSpace</string>"
                             "<key>components</key><array><real>1</real><real>0</real><real>0</real><real>1</real></array></dict>";
    struct Case {
        const char* what;
        std::string body;
        long count; // -1: no list
    } cases[] = {
        { "empty", "", -1 },
        { "not a dictionary", "<array/>", -1 },
        { "no colours", "<dict><key>name</key><string>x</string></dict>", -1 },
        { "one good entry", "<dict><key>colors</key><array>" + good + "</array></dict>", 1 },
        { "letters as components", "<dict><key>colors</key><array>" + good
              + "<dict><key>key</key><string>B</string><key>space</key><string>NSCalibratedRGBColorSpace</string>"
                "<key>components</key><array><string>a</string></array></dict></array></dict>", 1 },
        { "too few components", "<dict><key>colors</key><array><dict><key>key</key><string>B</string><key>space</key>"
              "<string>NSCalibratedRGBColorSpace</string><key>components</key><array><real>1</real></array></dict>" + good
              + "</array></dict>", 1 },
        { "a key twice", "<dict><key>colors</key><array>" + good + good + "</array></dict>", 1 },
        { "an unknown space", "<dict><key>colors</key><array><dict><key>key</key><string>B</string><key>space</key>"
              "<string>%s%n</string><key>components</key><array><real>1</real></array></dict></array></dict>", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so the line count below belongs to that case alone.
        lumtest::LogCapture log;
        fnd::Ref<appkit::ColorList> list = appkit::ColorList::fromPropertyList(plistFromText(head + c.body + "</plist>"));
        if (c.count < 0) {
            EXPECT_FALSE(list);
            // A structure that holds no colour array at all yields no list and exactly one log
            // line.
            EXPECT_EQ(log.lines().size(), 1u);
        } else {
            // Once there is a colour array there is a list, even if no entry in it can be used:
            // the unknown space gives a list with a count of 0. A repeated key counts once.
            ASSERT_TRUE(list);
            EXPECT_EQ(long(list->count()), c.count);
        }
    }
}

TEST(FontCollections, FileReadsBackAndDamagedEntriesAreSkipped)
{
    const std::string file = (scratch("collections") / "FontCollections.plist").string();
    {
        // This object lives only in the inner block, so it is gone before the file is opened again
        // and the second one has to get its contents from disk.
        auto collections = appkit::FontCollections::createWithFile(fnd::String(file));
        ASSERT_TRUE(collections->addCollection(fnd::String("Body %s%n ../../etc")));
        // Stores one family that should be installed and one that should not, which the checks
        // after reading rely on. The machine running the test needs DejaVu Sans known to
        // fontconfig.
        ASSERT_TRUE(collections->addFontDescriptors({ appkit::FontDescriptor::fontDescriptorWithFamily(fnd::String("DejaVu Sans")),
                                                        appkit::FontDescriptor::fontDescriptorWithFamily(fnd::String("No Such Family")) },
            fnd::String("Body %s%n ../../etc")));
        // The name of a built-in collection is taken, so it cannot be added as a user's own.
        EXPECT_FALSE(collections->addCollection(fnd::String(appkit::kAllFontsCollection)));
        EXPECT_FALSE(collections->addCollection(fnd::String()));
        // Built-in collections refuse new descriptors too, not just a second collection of the
        // same name.
        EXPECT_FALSE(collections->addFontDescriptors({ appkit::FontDescriptor::fontDescriptorWithFamily(fnd::String("DejaVu Sans")) },
            fnd::String(appkit::kAllFontsCollection)));
    }
    // The name is kept as text; no file of that name appears.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()), {}), 1);
    auto back = appkit::FontCollections::createWithFile(fnd::String(file));
    const fnd::String name("Body %s%n ../../etc");
    ASSERT_TRUE(back->hasCollection(name));
    // A collection read from the file stays editable, in contrast to the built-in one checked
    // next.
    EXPECT_FALSE(back->isReadOnly(name));
    EXPECT_TRUE(back->isReadOnly(fnd::String(appkit::kFixedWidthCollection)));
    // Ruling 2: a family fontconfig does not know is never listed as installed.
    EXPECT_EQ(back->familyNamesForCollection(name), std::vector<fnd::String> { fnd::String("DejaVu Sans") });
    EXPECT_TRUE(back->fontDescriptorsForFamily(fnd::String("No Such Family"), name).empty());
    // No font is substituted for an unknown family: the match is empty, so a caller has to test it
    // before use.
    EXPECT_FALSE(appkit::FontDescriptor::fontDescriptorWithFamily(fnd::String("No Such Family"))->matchingFont(12));

    struct Case {
        const char* what;
        std::string bytes;
        // The number of collections that survive parsing. A repeated or missing name loses that
        // collection, so A, A and a nameless one leave 1, whereas bad descriptors leave their
        // collection B standing.
        size_t collections;
    } cases[] = {
        { "empty", "", 0 },
        { "letters", "just some letters", 0 },
        { "a number in place of the list", "<plist><dict><key>collections</key><integer>3</integer></dict></plist>", 0 },
        { "a built-in name", "<plist><dict><key>collections</key><array><dict><key>name</key><string>"
              + std::string(appkit::kAllFontsCollection) + "</string></dict></array></dict></plist>", 0 },
        { "a name twice and a nameless entry", "<plist><dict><key>collections</key><array><dict><key>name</key><string>A</string>"
              "</dict><dict><key>name</key><string>A</string></dict><dict/></array></dict></plist>", 1 },
        { "a descriptor without a family", "<plist><dict><key>collections</key><array><dict><key>name</key><string>B</string>"
              "<key>descriptors</key><array><dict/><integer>4</integer></array></dict></array></dict></plist>", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lumtest::LogCapture log;
        // Called on bytes in memory with an explicit length, so damaged contents are tried without
        // writing a file for each case.
        EXPECT_EQ(appkit::FontCollections::parseCollectionsFile(c.bytes.data(), c.bytes.size()).size(), c.collections);
    }
}

TEST(ColorPanel, LoadsTheKitPickersInIconOrder)
{
    // The panel is shared by the whole process. Resetting it here makes this test load the pickers
    // itself, and the reset at the end keeps its colour from reaching later tests.
    appkit::ColorPanel::resetSharedColorPanelForTesting();
    appkit::ColorPanel& panel = appkit::ColorPanel::sharedColorPanel();
    std::vector<std::string> names;
    for (const auto& picker : panel.colorPickers())
        names.emplace_back(picker->objectClass().name());
    // Compares whole lists, so a missing picker, an extra one or a different order fails alike.
    EXPECT_EQ(names, (std::vector<std::string>(std::begin(appkit::kKitColorPickerNames), std::end(appkit::kKitColorPickerNames))));
    panel.setColor(appkit::Color::colorWithCalibratedRed(0.2, 0.4, 0.6, 1));
    // The colour set on the panel has to reach its colour well as well.
    EXPECT_DOUBLE_EQ(panel.colorWell()->color()->blueComponent(), 0.6);
    appkit::ColorPanel::resetSharedColorPanelForTesting();
}

TEST(ColorPanel, UnusablePickerBundlesAreSkippedWithOneLineEach)
{
    const auto library = scratch("library");
    const auto pickers = library / "ColorPickers";
    auto bundle = [&](const std::string& name, const std::string& principal) {
        std::filesystem::create_directories(pickers / (name + ".colorPicker/Contents"));
        if (!principal.empty())
            std::ofstream(pickers / (name + ".colorPicker/Contents/Info.plist"))
                << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>NSPrincipalClass</key><string>" << principal
                << "</string></dict></plist>";
    };
    // Two bundles name real pickers and three cannot be used, so the panel below should end up
    // with two.
    bundle("NSColorPickerWheel", "NSColorPickerWheel");
    bundle("NSColorPickerCrayon", "NSColorPickerCrayon");
    bundle("Broken", "");                    // no Info.plist
    bundle("NotAPicker", "NSColorPanel");    // a class, but no picker
    bundle("Unknown", "NoSuchPickerClass");  // a class nobody registered
    const fnd::String previous = appkit::NSSystemLibraryPath();
    // The path has to be changed before the shared panel is asked for again, because the pickers
    // are looked up under it when the panel is built.
    appkit::setSystemLibraryPath(fnd::String(library.string()));
    appkit::ColorPanel::resetSharedColorPanelForTesting();
    // Opened ahead of the panel, since the lines about skipped bundles are written while it loads.
    lumtest::LogCapture log;
    appkit::ColorPanel& panel = appkit::ColorPanel::sharedColorPanel();
    // Stops the test on a wrong size, as the next line reads the first element.
    ASSERT_EQ(panel.colorPickers().size(), 2u);
    // The wheel comes first although "Crayon" sorts before "Wheel", so the order is not
    // alphabetical.
    EXPECT_EQ(panel.colorPickers()[0]->objectClass().name(), std::string("NSColorPickerWheel"));
    EXPECT_EQ(log.count("Broken.colorPicker"), 1u);
    EXPECT_EQ(log.count("NotAPicker.colorPicker"), 1u);
    EXPECT_EQ(log.count("Unknown.colorPicker"), 1u);
    EXPECT_TRUE(panel.selectPickerNamed(fnd::String("NSColorPickerCrayon")));
    // With the old path back and the panel reset, a later test loads its pickers from the usual
    // place instead of the scratch library.
    appkit::setSystemLibraryPath(previous);
    appkit::ColorPanel::resetSharedColorPanelForTesting();
}

} // namespace
