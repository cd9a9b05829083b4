// The install order: the jumper bundle first, then the kit's bundle, the
// panels of steps 3-7 in every case and those of 9-11 only while the kit
// keeps the restyled panels; a failing or missing step is logged and the
// install goes on; the platform jumper bundle is made once and answers for
// the kit's own bundle.

#include "ProInterface/install/ProSystemPanels.hpp"

#include "ProInterface/alert/NSProAlert.hpp"
#include "appkit/Alert.hpp"
#include "appkit/Hooks.hpp"
#include "appkit/View.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Posing.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/UserDefaults.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace installtest {

// Minimal platform panels and their posers, standing for the save, colour
// and font panels that other parts of the bundle restyle.
class KitSavePanel : public appkit::View {
    APPKIT_CLASS(KitSavePanel, appkit::View)
protected:
    KitSavePanel() = default;
};
class ProKitSavePanel : public KitSavePanel {
    APPKIT_CLASS(ProKitSavePanel, KitSavePanel)
protected:
    ProKitSavePanel() = default;
};

} // namespace installtest

APPKIT_DEFINE_CLASS(installtest::KitSavePanel, "InstallTestSavePanel", nullptr)
APPKIT_DEFINE_CLASS(installtest::ProKitSavePanel, "InstallTestProSavePanel", nullptr)

namespace installtest {
namespace {

using bantek::Bantek;
using tenebrel::NSProJumperBundle;
using tenebrel::ProSystemPanels;

// The steps the registered installs saw (they outlive each test's fixture).
std::vector<int> ran;

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ran.clear();
        for (int step : { 3, 4, 5, 6, 9, 10, 11 })
            ProSystemPanels::registerPanelInstall(step, "Step" + std::to_string(step), [step] {
                ran.push_back(step);
                return true;
            });
        ProSystemPanels::registerPanelInstall(11, "InstallTestProSavePanel", [] {
            ran.push_back(11);
            return bantek::proPoseAsClass(ProKitSavePanel::staticClass(), KitSavePanel::staticClass());
        });
    }
    void TearDown() override
    {
        ProSystemPanels::resetForTesting();
        NSProJumperBundle::resetForTesting();
        appkit::ClassPosing::resetForTesting(appkit::Alert::staticClass());
        appkit::ClassPosing::resetForTesting(KitSavePanel::staticClass());
        fnd::UserDefaults::standard().removePersistentDomainForName(Bantek::defaultsDomainName());
    }
    void disablePanels(bool disabled)
    {
        fnd::UserDefaults::standard().setPersistentDomain(
            *fnd::Dictionary::create({ { fnd::Value(fnd::String(bantek::kDisableProSystemPanelsKey)), fnd::Value(disabled) },
                { fnd::Value(fnd::String(bantek::kLookCongruencyKey)), fnd::Value(int64_t(1)) } }),
            Bantek::defaultsDomainName());
    }
};

TEST_F(InstallTest, WithTheKitSwitchOnOnlyTheFirstStepsRun)
{
    disablePanels(true);
    ProSystemPanels::install();
    EXPECT_EQ(ran, (std::vector<int> { 3, 4, 5, 6 }));
    EXPECT_TRUE(NSProJumperBundle::isInstalled());
    // The save panel stays the platform's; the alert is the restyled one.
    EXPECT_EQ(appkit::ClassPosing::allocate<KitSavePanel>()->objectClass().name(), "InstallTestSavePanel");
    auto alert = appkit::Alert::create();
    EXPECT_TRUE(dynamic_cast<tenebrel::NSProAlert*>(alert.get()));
    // Its nib is looked up with the classic large suffix.
    lumtest::LogCapture log;
    fnd::UserDefaults::standard().setPersistentDomain(
        *fnd::Dictionary::create({ { fnd::Value(fnd::String(bantek::kDisableProSystemPanelsKey)), fnd::Value(true) },
            { fnd::Value(fnd::String(tenebrel::kLogPathsKey)), fnd::Value(true) } }),
        Bantek::defaultsDomainName());
    NSProJumperBundle::resetForTesting();
    NSProJumperBundle::install();
    ProSystemPanels::appKitJumperBundle()->pathForNibResource(fnd::String("NSAlertPanel"));
    // logPaths was read by this install; the registration of the first stays.
    EXPECT_EQ(log.count("pathForResource:ofType: NSAlertPanel nib.plist"), 1u);
}

TEST_F(InstallTest, WithTheKitSwitchOffThePanelsArePosed)
{
    disablePanels(false);
    ProSystemPanels::install();
    EXPECT_EQ(ran, (std::vector<int> { 3, 4, 5, 6, 9, 10, 11 }));
    EXPECT_EQ(appkit::ClassPosing::allocate<KitSavePanel>()->objectClass().name(), "InstallTestProSavePanel");
    EXPECT_EQ(appkit::ClassPosing::allocateNamed("InstallTestSavePanel")->objectClass().name(), "InstallTestProSavePanel");
}

TEST_F(InstallTest, AFailingStepIsLoggedAndTheInstallGoesOn)
{
    ProSystemPanels::registerPanelInstall(4, "NSProToolbarSpaceItem", [] {
        ran.push_back(4);
        return false;
    });
    // A panel already made cannot be posed for: the poser's step fails.
    appkit::ClassPosing::allocate<KitSavePanel>();
    lumtest::LogCapture log;
    ProSystemPanels::install();
    EXPECT_EQ(ran, (std::vector<int> { 3, 4, 5, 6, 9, 10, 11 }));
    EXPECT_EQ(log.count("install step 4 (NSProToolbarSpaceItem) failed"), 1u);
    EXPECT_EQ(log.count("install step 11 (InstallTestProSavePanel) failed"), 1u);
    EXPECT_EQ(appkit::ClassPosing::allocate<KitSavePanel>()->objectClass().name(), "InstallTestSavePanel");
}

TEST_F(InstallTest, OffTheMainThreadNothingIsInstalledAndALaterInstallOnItWorks)
{
    lumtest::LogCapture log;
    std::thread loader([] { ProSystemPanels::install(); });
    loader.join();
    EXPECT_EQ(log.count("install refused off the main thread"), 1u);
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(NSProJumperBundle::isInstalled());
    EXPECT_EQ(appkit::ClassPosing::effectiveClassNamed("NSAlert")->name(), "NSAlert");
    ProSystemPanels::install();
    EXPECT_EQ(ran, (std::vector<int> { 3, 4, 5, 6, 9, 10, 11 }));
    EXPECT_TRUE(NSProJumperBundle::isInstalled());
    EXPECT_EQ(appkit::ClassPosing::effectiveClassNamed("NSAlert")->name(), "NSProAlert");
    EXPECT_EQ(log.count("failed"), 0u);
}

TEST_F(InstallTest, WithoutTheKitsBundleTheJumperServesWhatIsRegisteredAndTheInstallGoesOn)
{
    auto previous = appkit::hooks::kitBundle().replace([] { return fnd::Ref<appkit::ResourceBundle>(); });
    ASSERT_TRUE(previous);
    lumtest::LogCapture log;
    ProSystemPanels::install();
    EXPECT_EQ(log.count("the application kit bundle \"org.lumetra.AppKit\" was not found"), 1u);
    EXPECT_EQ(ran, (std::vector<int> { 3, 4, 5, 6, 9, 10, 11 }));
    auto jumper = ProSystemPanels::appKitJumperBundle();
    ASSERT_TRUE(jumper);
    EXPECT_FALSE(jumper->jumpedBundle());
    EXPECT_TRUE(jumper->pathForResource(fnd::String("Unregistered"), fnd::String("png")).isEmpty());
    EXPECT_TRUE(jumper->bundlePath().isEmpty());
    EXPECT_EQ(appkit::kitBundle(), fnd::Ref<appkit::ResourceBundle>(jumper));
    ProSystemPanels::resetForTesting();
    appkit::hooks::kitBundle().replace(previous);
}

TEST_F(InstallTest, JumperBundleIsMadeOnceAndAnswersForTheKit)
{
    ProSystemPanels::install();
    auto jumper = ProSystemPanels::appKitJumperBundle();
    EXPECT_EQ(jumper, ProSystemPanels::appKitJumperBundle());
    EXPECT_EQ(appkit::kitBundle(), fnd::Ref<appkit::ResourceBundle>(jumper));
    EXPECT_EQ(appkit::bundleForClass(&appkit::privateKitClassForFindingBundle()), fnd::Ref<appkit::ResourceBundle>(jumper));
    // This plug-in's classes keep their own bundle (here, the test program's).
    EXPECT_EQ(appkit::bundleForClass(&ProSystemPanels::staticClass()), appkit::ResourceBundle::mainBundle());
    EXPECT_EQ(jumper->jumperBundle(), appkit::ResourceBundle::mainBundle());
}

TEST_F(InstallTest, VersionIsExported)
{
    EXPECT_EQ(TenebrelVersionNumber, 883.0);
    EXPECT_STREQ(reinterpret_cast<const char*>(TenebrelVersionString), "@(#)PROGRAM:Tenebrel  PROJECT:Bantek-883\n");
}

} // namespace
} // namespace installtest
