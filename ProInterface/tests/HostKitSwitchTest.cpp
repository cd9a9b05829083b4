// End to end with the kit's switch on: a host whose kit domain disables the
// restyled panels loads the Tenebrel bundle through fnd::Bundle and sends
// "install". The save, colour and font panels it then asks for are the
// platform's own, while its alerts, toolbar items and customisation sheets
// are still restyled, the alert's nib is looked up under its classic large
// variant and toolbars take the classic large metrics. The host links none
// of the bundle's code; it runs in a process of its own, as the switch is
// read once, at the install.

#include "appkit/Alert.hpp"
#include "appkit/ColorPanel.hpp"
#include "appkit/FontPanel.hpp"
#include "appkit/ResourceBundle.hpp"
#include "appkit/SavePanel.hpp"
#include "appkit/ToolbarConfigPanel.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Toolbar.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/UserDefaults.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TenebrelHostKitSwitch, ThePlatformsPanelsStayWhileAlertsToolbarsAndSheetsAreRestyled)
{
    // The host's kit domain: panels disabled, every jumper lookup logged.
    fnd::UserDefaults::standard().setPersistentDomain(
        *fnd::Dictionary::create({ { fnd::Value(fnd::String(bantek::kDisableProSystemPanelsKey)), fnd::Value(true) },
            { fnd::Value(fnd::String("NSProJumperBundle.logPaths")), fnd::Value(true) } }),
        bantek::Bantek::defaultsDomainName());
    appkit::ColorPanel::resetSharedColorPanelForTesting();
    appkit::FontPanel::resetSharedFontPanelForTesting();

    auto bundle = fnd::Bundle::bundleWithPath(fnd::String(TENEBREL_BUNDLE_PATH));
    ASSERT_TRUE(bundle);
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(bundle->load(&error));
    const auto* install = bundle->principalClass()->namedFactory<void()>("install");
    ASSERT_TRUE(install);
    (*install)();

    // The platform's own panels.
    EXPECT_EQ(appkit::ColorPanel::sharedColorPanel().objectClass().name(), "NSColorPanel");
    EXPECT_EQ(appkit::FontPanel::sharedFontPanel().objectClass().name(), "NSFontPanel");
    auto save = appkit::SavePanel::savePanel();
    ASSERT_TRUE(save);
    EXPECT_EQ(save->objectClass().name(), "NSSavePanel");
    EXPECT_EQ(appkit::SavePanel::openPanel()->objectClass().name(), "NSSavePanel");

    // The alert is restyled; its nib is served as the classic large variant.
    lumtest::LogCapture log;
    auto alert = appkit::Alert::create();
    EXPECT_EQ(alert->objectClass().name(), "NSProAlert");
    alert->addButtonWithTitle(fnd::String("OK"));
    alert->window();
    const std::string classicNib = bundle->bundlePath().str() + "/Contents/Resources/NSAlertPanelClassicLarge.nib.plist";
    EXPECT_GE(log.count("pathForResource:ofType: NSAlertPanel nib.plist " + classicNib), 1u);
    EXPECT_EQ(appkit::kitBundle()->pathForNibResource(fnd::String("NSAlertPanel")).str(), classicNib);

    // Toolbars: the standard items and the sheet are restyled, the metrics are the classic large ones.
    auto toolbar = bantek::NSProToolbar::create(fnd::String("HostToolbar"));
    toolbar->loadInitialItemIdentifiers({ fnd::String(appkit::NSToolbarSeparatorItemIdentifier) }, true);
    ASSERT_EQ(toolbar->items().size(), 1u);
    EXPECT_EQ(toolbar->items()[0]->objectClass().name(), "NSProToolbarSeparatorItem");
    const appkit::ToolbarMetrics classicLargePlain { 8, 8, 1, 0, 0, 2, 2, 1, 1, 2, 3, 2, 3, 4, 6, 1, 1, 4, 4, 1 };
    EXPECT_EQ(toolbar->metrics(), classicLargePlain);
    auto sheet = appkit::ToolbarConfigPanel::create(*toolbar, 400);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->objectClass().name(), "NSProToolbarConfigPanel");

    appkit::ColorPanel::resetSharedColorPanelForTesting();
    appkit::FontPanel::resetSharedFontPanelForTesting();
    fnd::UserDefaults::standard().removePersistentDomainForName(bantek::Bantek::defaultsDomainName());
}

} // namespace
