// End to end: a host with the Tenebrel bundle installed (loaded through
// fnd::Bundle, sent "install"; it links none of the bundle's code) opens the
// shared colour and font panels, which are the restyled posers, and sets the
// colour and the font of a text view's selection through them. One kit
// picker is missing from the system library: it leaves one log line and the
// colour panel works with the other four.

#include "appkit/Application.hpp"
#include "appkit/ColorPanel.hpp"
#include "appkit/FontPanel.hpp"
#include "appkit/PrivateFunctions.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/TextStorage.hpp"
#include "appkit/TextView.hpp"
#include "appkit/Window.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

TEST(TenebrelPanelsHost, ColourAndFontPanelsStyleATextView)
{
    // The system library holds four of the kit's five pickers.
    const auto library = std::filesystem::temp_directory_path() / ("panels-host-" + std::to_string(getpid()));
    std::filesystem::remove_all(library);
    for (const char* picker : { "NSColorPickerWheel", "NSColorPickerSliders", "NSColorPickerPageableNameList", "NSColorPickerUser" }) {
        const auto contents = library / "ColorPickers" / (std::string(picker) + ".colorPicker") / "Contents";
        std::filesystem::create_directories(contents);
        std::ofstream(contents / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>NSPrincipalClass</key><string>"
                                               << picker << "</string></dict></plist>";
    }
    const fnd::String previousLibrary = appkit::NSSystemLibraryPath();
    appkit::setSystemLibraryPath(fnd::String(library.string()));

    // Repeat-safe: each run opens fresh shared panels; the missing picker is
    // reported once in the life of the process.
    static bool firstRun = true;
    const size_t expectedLines = firstRun ? 1u : 0u;
    firstRun = false;
    appkit::ColorPanel::resetSharedColorPanelForTesting();
    appkit::FontPanel::resetSharedFontPanelForTesting();

    lumtest::LogCapture log;
    auto bundle = fnd::Bundle::bundleWithPath(fnd::String(TENEBREL_BUNDLE_PATH));
    ASSERT_TRUE(bundle);
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(bundle->load(&error));
    const auto* install = bundle->principalClass()->namedFactory<void()>("install");
    ASSERT_TRUE(install);
    (*install)();
    EXPECT_EQ(log.count("NSColorPickerCrayon"), expectedLines);

    // A document window with a rich text view, its text selected.
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 400, 200), 1 | 2 | 8, 2, false);
    auto text = appkit::TextView::create(fnd::makeRect(0, 0, 400, 200));
    text->setString(fnd::String("Restyled through the panels"));
    window->setContentView(text);
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(window->makeFirstResponder(text.get()));
    text->setSelectedRange({ 0, 9 });

    appkit::ColorPanel& colours = appkit::ColorPanel::sharedColorPanel();
    EXPECT_EQ(colours.objectClass().name(), "NSProColorPanel");
    EXPECT_EQ(colours.pickerToolbar()->objectClass().name(), "_NSProColorPanelToolbar");
    ASSERT_EQ(colours.colorPickers().size(), 4u);
    EXPECT_FALSE(colours.selectPickerNamed(fnd::String("NSColorPickerCrayon")));
    EXPECT_TRUE(colours.selectPickerNamed(fnd::String("NSColorPickerUser")));
    colours.orderFront();
    const auto red = appkit::Color::colorWithCalibratedRed(0.8, 0.1, 0.1, 1);
    colours.setColor(red);
    fnd::Range range;
    const fnd::Value coloured = text->textStorage().attributeAtIndex(appkit::NSForegroundColorAttributeName, 2, &range);
    ASSERT_TRUE(coloured.as<appkit::Color>());
    EXPECT_EQ(coloured.as<appkit::Color>()->description(), red->description());

    appkit::FontPanel& fonts = appkit::FontPanel::sharedFontPanel();
    EXPECT_EQ(fonts.objectClass().name(), "NSProFontPanel");
    EXPECT_EQ(fonts.fontEffectsBox->objectClass().name(), "NSProFontEffectsBox");
    fonts.orderFront();
    const auto& families = fonts.familyNames();
    auto serif = std::find(families.begin(), families.end(), fnd::String("DejaVu Serif"));
    ASSERT_NE(serif, families.end());
    fonts.familyList->selectRowIndexes(fnd::IndexSet(size_t(serif - families.begin())), false);
    const fnd::Value font = text->textStorage().attributeAtIndex(appkit::NSFontAttributeName, 2, &range);
    ASSERT_TRUE(font.as<appkit::Font>());
    EXPECT_EQ(font.as<appkit::Font>()->familyName(), fnd::String("DejaVu Serif"));
    EXPECT_EQ(log.count("NSColorPickerCrayon"), expectedLines);

    colours.close();
    fonts.close();
    appkit::ColorPanel::resetSharedColorPanelForTesting();
    appkit::FontPanel::resetSharedFontPanelForTesting();
    appkit::setSystemLibraryPath(previousLibrary);
    std::filesystem::remove_all(library);
}

} // namespace
