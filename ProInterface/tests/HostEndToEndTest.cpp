// End to end: a host loads the Tenebrel bundle through fnd::Bundle, sends
// the principal class "install", and its alerts, toolbars, standard items
// and customisation sheets are then the restyled ones (the alert and the
// sheet drawn by the kit's window frame),
// the kit's own bundle is the jumper bundle serving the bundle's nibs and
// images, and the bundle's classes answer the bundle itself. The host links none of the bundle's code.

#include "appkit/Alert.hpp"
#include "appkit/Image.hpp"
#include "appkit/ToolbarConfigPanel.hpp"
#include "appkit/Window.hpp"
#include "bantek/Toolbar.hpp"
#include "appkit/ResourceBundle.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

TEST(TenebrelHost, LoadsInstallsAndRestylesAlerts)
{
    auto bundle = fnd::Bundle::bundleWithPath(fnd::String(TENEBREL_BUNDLE_PATH));
    ASSERT_TRUE(bundle);
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(bundle->load(&error));
    const fnd::ClassInfo* principal = bundle->principalClass();
    ASSERT_TRUE(principal);
    EXPECT_EQ(principal->name(), "ProSystemPanels");
    const auto* install = principal->namedFactory<void()>("install");
    ASSERT_TRUE(install);
    (*install)();

    auto alert = appkit::Alert::create();
    EXPECT_EQ(alert->objectClass().name(), "NSProAlert");
    // Toolbars, their standard items and the customisation sheet are restyled too.
    auto toolbar = bantek::NSProToolbar::create(fnd::String("HostToolbar"));
    toolbar->loadInitialItemIdentifiers({ fnd::String(appkit::NSToolbarSeparatorItemIdentifier),
                                            fnd::String(appkit::NSToolbarSpaceItemIdentifier),
                                            fnd::String(appkit::NSToolbarFlexibleSpaceItemIdentifier) },
        true);
    ASSERT_EQ(toolbar->items().size(), 3u);
    EXPECT_EQ(toolbar->items()[0]->objectClass().name(), "NSProToolbarSeparatorItem");
    EXPECT_EQ(toolbar->items()[1]->objectClass().name(), "NSProToolbarSpaceItem");
    EXPECT_EQ(toolbar->items()[2]->objectClass().name(), "NSProToolbarFlexibleSpaceItem");
    auto view = appkit::ToolbarView::createForToolbar(*toolbar, fnd::makeRect(0, 0, 300, 40));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->objectClass().name(), "NSProToolbarView");
    // Shown in a textured window, the toolbar takes the look's textured metrics.
    auto textured = appkit::Window::create(fnd::makeRect(0, 0, 300, 60), 0x100 | 1, 2, false);
    textured->contentView()->addSubview(view);
    EXPECT_EQ(toolbar->window(), textured.get());
    const appkit::ToolbarMetrics lookTextured { 8, 8, 3, 0, 0, 4, 2, 1, 1, 4, 4, 4, 2, 1, 3, 1, 1, 3, 3, 0 };
    EXPECT_EQ(toolbar->metrics(), lookTextured);
    auto sheet = appkit::ToolbarConfigPanel::create(*toolbar, 400);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->objectClass().name(), "NSProToolbarConfigPanel");

    auto kit = appkit::kitBundle();
    ASSERT_TRUE(kit);
    EXPECT_EQ(kit->objectClass().name(), "NSProJumperBundle");

    // The bundle's own resources answer through the kit's bundle: the alert's
    // and the sheet's nibs (checked by nibtool at build time) and the debug image.
    const std::string resources = bundle->bundlePath().str() + "/Contents/Resources/";
    EXPECT_EQ(kit->pathForNibResource(fnd::String("NSAlertPanel")).str(), resources + "NSAlertPanel.nib.plist");
    EXPECT_EQ(kit->pathForNibResource(fnd::String("NSToolbarConfigPanel")).str(), resources + "NSToolbarConfigPanel.nib.plist");
    EXPECT_EQ(sheet->defaultToolbarImageRep()->objectClass().name(), "_NSProDefaultToolbarRendering");
    auto shownAlert = appkit::Alert::create();
    shownAlert->addButtonWithTitle(fnd::String("OK"));
    bool separator = false;
    for (const auto& part : shownAlert->window().contentView()->subviews())
        separator = separator || part->objectClass().name() == "NSProBox";
    EXPECT_TRUE(separator);
    // Both panels are drawn by the kit's window frame in the dark look.
    EXPECT_EQ(shownAlert->window().contentView()->objectClass().name(), "NSProWindowFrame");
    EXPECT_EQ(sheet->contentView()->objectClass().name(), "NSProWindowFrame");
    auto debugImage = appkit::Image::imageNamed("NSProAlertLayoutDebugImage");
    ASSERT_TRUE(debugImage);
    EXPECT_EQ(debugImage->size().width, 64);
    EXPECT_EQ(appkit::bundleForClass(&appkit::privateKitClassForFindingBundle()), kit);
    auto own = appkit::bundleForClass(principal);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->bundlePath(), bundle->bundlePath());

    // The version constants and the label shadow function are the module's only exports.
    void* module = dlopen(bundle->executablePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(module);
    const auto* version = static_cast<const double*>(dlsym(module, "TenebrelVersionNumber"));
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, 883.0);
    EXPECT_STREQ(static_cast<const char*>(dlsym(module, "TenebrelVersionString")),
        "@(#)PROGRAM:Tenebrel  PROJECT:Bantek-883\n");
    EXPECT_TRUE(dlsym(module, "_NSProSetToolbarLabelShadowTextAttributes"));
    EXPECT_FALSE(dlsym(module, "_ZN8tenebrel15ProSystemPanels7installEv"));
    dlclose(module);
}

} // namespace
