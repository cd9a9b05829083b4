// The loadable service base: service name from the class's bundle, version
// checks, the clock check before an invocation, the environment switches,
// the abstract methods and the delegate handshake across threads.

#include "pressmark/additions/PressmarkSettings.hpp"
#include "pressmark/additions/PressmarkWindow.hpp"
#include "pressmark/bundle/ISBundle.hpp"
#include "pressmark/bundle/ISWorkspace.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "cg/Image.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Clock.hpp"
#include "fnd/Exception.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/Number.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using namespace fnd;

namespace {

// Runs ISBundle through a small concrete subclass whose bundle is a temporary folder with a
// hand-written Info.plist, so a test sets the service's name and version by the text it writes.
// The service reads that plist through classBundle(), and a host object stands in as its delegate.
// Alerts and opened targets go to process-wide hooks that record instead of showing or launching,
// and the assertions read those records. The hooks and the two debug and compression flags are
// shared by the whole process, so a test that replaces them puts them back before its locals go
// away.
class BundleTestService final : public ISBundle {
    FND_CLASS(BundleTestService, ISBundle)
    static Ref<BundleTestService> create(Ref<Bundle> bundle)
    {
        // The constructor is private, so tests come through here; bundle_ is filled before the
        // object is handed out, which gives classBundle() its answer from the first call.
        Ref<BundleTestService> service = Ref<BundleTestService>::adopt(new BundleTestService);
        service->bundle_ = std::move(bundle);
        return service;
    }

protected:
    // Points the lookup at the test's folder, so the name and version come from the plist text
    // given to makeServiceBundle.
    Ref<Bundle> classBundle() const override { return bundle_; }

private:
    BundleTestService() = default;
    Ref<Bundle> bundle_;
};

// Overrides the version key alone. "PSVersion" is also the key the test plists write, which is how
// a plist with PSVersion = 3 ends up as version 3 in the checks.
class BundleTestHost final : public Object, public ISImageHandling {
public:
    String versionKey() override { return "PSVersion"; }
};

// Returns whatever button code the test put in answer and keeps the title; the other four strings
// are ignored.
struct BundleTestPresenter final : ISAlertPresenter {
    int answer = 0;
    std::vector<String> titles;
    int runModalAlert(const String& title, const String&, const String&, const String&, const String&) override
    {
        titles.push_back(title);
        return answer;
    }
};

// Writes the text as Contents/Info.plist below a fixed folder name, so two bundles in one test
// need two TempFolders or the second would overwrite the first.
Ref<Bundle> makeServiceBundle(const pmtest::TempFolder& folder, const std::string& info)
{
    std::string path = folder.file("Service.bundle");
    pmtest::writeFile(path + "/Contents/Info.plist", info);
    return Bundle::bundleWithPath(String(path));
}

// Counts seconds from the start of 2001 and adds 180 days to land mid-year, far from a year
// boundary that leap days could cross. For 2000 this is -365.25 + 180 = -185.25 days, late June
// 2000; for 2024 it is 8400.75 + 180 days, late June 2024.
Date bundleTestDateInYear(int year)
{
    return Date(double(year - 2001) * 365.25 * 86400.0 + 180 * 86400.0);
}

} // namespace

FND_DEFINE_CLASS(BundleTestService)

TEST(ISBundle, ServiceNameComesFromTheBundleOrEndsTheService)
{
    pmtest::TempFolder folder;
    // Has a version but no CFBundleName, so there is no name to find.
    Ref<BundleTestService> nameless = BundleTestService::create(makeServiceBundle(folder, "{ PSVersion = 3; }"));
    int ended = 0;
    // Limited to this sender, so another service's ending would not be counted.
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(nullptr,
        String(ISServiceDidEndNotification), nameless.get(), [&](const Notification&) { ++ended; });
    // The lookup has a side effect: a single call returns nothing and also posts the end
    // notification, hence exactly one below.
    EXPECT_FALSE(nameless->serviceName());
    EXPECT_EQ(ended, 1);

    pmtest::TempFolder other;
    Ref<BundleTestService> named
        = BundleTestService::create(makeServiceBundle(other, "{ CFBundleName = Prints; PSVersion = 3; }"));
    EXPECT_EQ(named->serviceName().value(), "Prints");
}

// The list maps a service name to the versions a server accepts. A match needs an array that holds
// the version as text: "3" inside { "2", "3" } counts, while a bare "3" or the number 3 does not.
TEST(ISBundle, ServerSupportedVersionsNeedAnArrayWithOurVersion)
{
    pmtest::TempFolder folder;
    Ref<BundleTestService> service
        = BundleTestService::create(makeServiceBundle(folder, "{ CFBundleName = Prints; PSVersion = 3; }"));
    // The host's versionKey() names the plist entry that holds our version, so it is set before
    // any comparison.
    service->setDelegate(make<BundleTestHost>());
    struct Case {
        const char* label;
        Value entry;
        bool expected;
    } cases[] = {
        { "text entry", Value("3"), false },
        { "array with our version", Value(Array::create({ "2", "3" })), true },
        { "array without it", Value(Array::create({ "2" })), false },
        { "numbers, not texts", Value(Array::create({ 3 })), false },
        { "no entry", Value(), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ref<Dictionary> versions = Dictionary::createMutable();
        // A nil entry is left out instead of stored, which makes the last case a dictionary
        // without the key.
        if (!c.entry.isNil())
            versions->setObject(c.entry, "Prints");
        EXPECT_EQ(service->serverSupportsVersionList(versions.get()), c.expected);
    }
    EXPECT_FALSE(service->serverSupportsVersionList(nullptr));

    // The opposite direction: the client's own version, filed under the service name.
    Ref<Dictionary> clientVersions = service->clientVersionsDictionary();
    EXPECT_EQ(clientVersions->objectForKey("Prints").intValue(), 3);
}

TEST(ISBundle, InvocationWithAnImplausibleClockOnlyShowsTheAlert)
{
    pmtest::TempFolder folder;
    Ref<BundleTestService> service = BundleTestService::create(makeServiceBundle(folder, "{ CFBundleName = P; }"));
    BundleTestPresenter presenter;
    presenter.answer = 1;
    ISAlertPanel::setPresenter(&presenter);
    std::vector<String> opened;
    // Records the target and reports success, so no real preference pane opens during the test.
    ISWorkspace::setOpener([&](const String& target) { opened.push_back(target); return true; });
    Ref<Dictionary> invocation = Dictionary::create({ { "Assets", 2 } });
    {
        ManualClock clock(bundleTestDateInYear(2000));
        service->invokeService(Value(), invocation);
        // Neither form of the invocation is stored, so the clock is checked before the service
        // keeps anything.
        EXPECT_FALSE(service->invocationDictionary());
        EXPECT_FALSE(service->unvalidatedInvocationDictionary());
        ASSERT_EQ(presenter.titles.size(), 1u);
        EXPECT_EQ(presenter.titles[0], "Your system time is incorrect.");
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], "/System/Library/PreferencePanes/DateAndTime.prefPane");

        presenter.answer = 0; // Cancel opens nothing
        // This second refusal brings the presenter's count to 2, the figure the plausible-clock
        // block below expects to find unchanged.
        service->invokeService(Value(), invocation);
        EXPECT_EQ(opened.size(), 1u);
    }
    {
        ManualClock clock(bundleTestDateInYear(2024));
        service->invokeService(Value(), invocation);
        ASSERT_TRUE(service->invocationDictionary());
        // Compared by content, which leaves the service free to keep a copy.
        EXPECT_TRUE(service->invocationDictionary()->isEqual(*invocation));
        EXPECT_TRUE(service->unvalidatedInvocationDictionary()->isEqual(*invocation));
        EXPECT_EQ(presenter.titles.size(), 2u);
    }
    // The presenter and the vector captured by the opener are locals of this test; a hook left in
    // place would reach them after they are gone.
    ISAlertPanel::setPresenter(nullptr);
    ISWorkspace::setOpener(nullptr);
}

// The match is exact: "yes" and "1" change nothing. The two switches work in opposite directions,
// one clearing its flag and the other setting it.
TEST(ISBundle, EnvironmentSwitchesTakeOnlyYes)
{
    bool savedCompression = ISVersionConversationCompressionEnabled;
    bool savedMessenger = ISMessengerDebugEnabled;
    // Both flags start opposite to what their switch would set, so any effect shows.
    ISVersionConversationCompressionEnabled = true;
    ISMessengerDebugEnabled = false;
    {
        pmtest::ScopedEnv compression("REZIRAZUVAV_DISABLE_COMPRESSION", "yes");
        pmtest::ScopedEnv messenger("REZIRAZUVAV_MESSENGER_DEBUG", "1");
        ISBundle::applyEnvironmentSwitches();
        EXPECT_TRUE(ISVersionConversationCompressionEnabled);
        EXPECT_FALSE(ISMessengerDebugEnabled);
    }
    {
        pmtest::ScopedEnv compression("REZIRAZUVAV_DISABLE_COMPRESSION", "YES");
        pmtest::ScopedEnv messenger("REZIRAZUVAV_MESSENGER_DEBUG", "YES");
        ISBundle::applyEnvironmentSwitches();
        EXPECT_FALSE(ISVersionConversationCompressionEnabled);
        EXPECT_TRUE(ISMessengerDebugEnabled);
    }
    // The flags are global; later tests must find them as they were.
    ISVersionConversationCompressionEnabled = savedCompression;
    ISMessengerDebugEnabled = savedMessenger;
}

TEST(ISBundle, AbstractMethodsRaiseNamedException)
{
    pmtest::TempFolder folder;
    Ref<BundleTestService> service = BundleTestService::create(makeServiceBundle(folder, "{ CFBundleName = P; }"));
    try {
        service->iconName();
        // Reached only if no exception came, since the raise would leave the try block first.
        FAIL() << "iconName did not raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "RezIrazuvavException");
        EXPECT_EQ(e.reason(), "Class BundleTestService does not override method iconName");
    }
    EXPECT_THROW(service->tag(), Exception);
    EXPECT_THROW(service->toolTipString(), Exception);
    EXPECT_THROW(service->displayName(), Exception);
    EXPECT_THROW(service->icon(), Exception);
    // These have working defaults in the base class, so a subclass may leave them out.
    EXPECT_TRUE(service->shouldShow(Value()));
    EXPECT_EQ(service->maximumNumberOfImages(), -1);
    EXPECT_TRUE(service->requirementsDictionary(Value())->isEmpty());
}

// The setter thread may run before or after delegate() is called, and both orders must give the
// host. An accessor that returned null when called first would fail here on some runs.
TEST(ISBundle, DelegateWaitsForSetDelegateFromAnotherThread)
{
    pmtest::TempFolder folder;
    Ref<BundleTestService> service = BundleTestService::create(makeServiceBundle(folder, "{ CFBundleName = P; }"));
    Ref<BundleTestHost> host = make<BundleTestHost>();
    std::thread setter([&] { service->setDelegate(host); });
    // A non-fatal check, because an early return would destroy a thread that is still joinable and
    // end the process.
    EXPECT_EQ(service->delegate().get(), host.get());
    setter.join();
}

TEST(ISBundle, TermsPageAndUnscrambling)
{
    std::vector<String> opened;
    ISWorkspace::setOpener([&](const String& target) { opened.push_back(target); return true; });
    pmtest::TempFolder folder;
    Ref<BundleTestService> service = BundleTestService::create(makeServiceBundle(folder, "{ CFBundleName = P; }"));
    service->openTermsAndConditionsInBrowser(Value());
    service->openPrivacyPolicyInBrowser(Value());
    // Reset ahead of the fatal size check, so that an early return cannot leave a hook referring
    // to the local vector.
    ISWorkspace::setOpener(nullptr);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], String(pressmark::settings().termsOfServiceURL));
    EXPECT_EQ(opened[1], String(pressmark::settings().privacyPolicyURL));

    String plain = "Order #42: 10 prints ~ today!";
    String scrambled = ISBundle::scrambledStringWithClass(plain);
    // Without this, a pair of functions that returned their input unchanged would pass the round
    // trip.
    EXPECT_NE(scrambled, plain);
    EXPECT_EQ(ISBundle::stringWithClass(scrambled), plain);
}

// The help button's image is the kit's icon for the help file type at 16 x 16:
// drawn pixels, not a blank image; made once and kept.
TEST(ISBundle, HelpButtonImageIsTheHelpFileIconAtSixteenPixels)
{
    pmtest::TempFolder folder;
    Ref<BundleTestService> service = BundleTestService::create(makeServiceBundle(folder, "{ CFBundleName = P; }"));
    Ref<cg::Image> image = service->helpButtonImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 16u);
    EXPECT_EQ(image->height(), 16u);
    // The same pointer twice shows the image is kept and not drawn again.
    EXPECT_EQ(service->helpButtonImage().get(), image.get());
    std::vector<uint8_t> pixels(16 * 16 * 4, 0);
    // Eight bits for each of four components makes 4 bytes a pixel, so a row is 16 x 4 = 64 bytes
    // and the buffer 1024.
    Ref<cg::Context> context = cg::Context::createBitmap(pixels.data(), 16, 16, 8, 64, cg::ColorSpace::createDeviceRGB(), 1);
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->drawImage(cg::Rect { { 0, 0 }, { 16, 16 } }, *image));
    size_t opaque = 0;
    std::set<uint32_t> colours;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        // The comparison adds 0 or 1, counting pixels more than half opaque; over 40 of the 256
        // are needed.
        opaque += pixels[i + 3] > 128;
        // Packs the first three bytes into one key, leaving alpha out: 0x10, 0x20, 0x30 becomes
        // 0x102030.
        colours.insert(uint32_t(pixels[i]) << 16 | uint32_t(pixels[i + 1]) << 8 | pixels[i + 2]);
    }
    EXPECT_GT(opaque, 40u) << "a blank image";
    EXPECT_GE(colours.size(), 2u) << "a flat image";
}
