// The print service: creation from a service-list entry, tags, invocation
// with its delegates and panel settings, the clock check, window sizes, data
// folders and the order server's address.

#include "pressmark/additions/PressmarkSettings.hpp"
#include "pressmark/additions/PressmarkWindow.hpp"
#include "pressmark/bundle/ISWorkspace.hpp"
#include "pressmark/configuration/PSOrderConfiguration.hpp"
#include "pressmark/services/PSServerDrivenService.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"
#include "pressmark/tests/services/ServiceTestDoubles.hpp"

#include "fnd/Clock.hpp"
#include "fnd/Exception.hpp"
#include "fnd/NotificationCenter.hpp"

#include <gtest/gtest.h>

using namespace fnd;

namespace {

// Drives a print service through its calls and reads the effects from doubles. ScopedMainInterface
// makes each coordinator a recording one, so the delegates, window settings, orders and operations
// that the service passes on can be compared afterwards. ServiceTestPresenter and the workspace
// opener catch the alert and the settings pane of the clock check. The presenter, the opener, the
// development switch and the shared configuration outlast a test, so the tests that change them
// reset them at their end.
Ref<PSServerDrivenService> makeService(const char* name)
{
    return PSServerDrivenService::createWithDictionary(*Dictionary::create({ { "serviceName", name } }));
}

// Gives a date near the middle of the year, in seconds counted from the start of 2001. For 2000
// that is -365.25 + 180 = -185.25 days, in late June 2000. The average year length is close enough
// where just the year matters.
Date serviceTestDateInYear(int year)
{
    return Date(double(year - 2001) * 365.25 * 86400.0 + 180 * 86400.0);
}

// Stands in for the modal alert: it notes the title and answers at once, so a test does not block
// on a dialog.
struct ServiceTestPresenter final : ISAlertPresenter {
    std::vector<String> titles;
    int runModalAlert(const String& title, const String&, const String&, const String&, const String&) override
    {
        titles.push_back(title);
        // With this answer the clock test expects the date settings to be opened.
        return 1;
    }
};

} // namespace

// The name must match exactly, case included: "printsservice" and the empty name get -1. Cards and
// calendars get it too, so -1 does not tell one service from another.
TEST(PSServerDrivenService, TagsFollowTheServiceName)
{
    const std::pair<const char*, int> cases[] = {
        { "PrintsService", 5001 }, { "BookService", 5002 }, { "CardsService", -1 }, { "CalendarsService", -1 },
        { "printsservice", -1 }, { "", -1 },
    };
    for (const auto& [name, tag] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PSServerDrivenService::tagForService(name), tag);
        // The tag of a made service must agree with the static lookup by name.
        EXPECT_EQ(makeService(name)->tag(), tag);
    }
}

TEST(PSServerDrivenService, TakesEveryEntryOfItsDefinitionByKey)
{
    Ref<Dictionary> attributes = Dictionary::create({ { "format", "jpeg" } });
    Ref<Dictionary> definition = Dictionary::create({ { "serviceName", "BookService" }, { "displayName", "Books" },
        { "toolTipString", "Order a book" }, { "iconName", "BookIcon" }, { "assetCreationAttributes", Value(attributes) } });
    Ref<PSServerDrivenService> service = PSServerDrivenService::createWithDictionary(*definition);
    EXPECT_EQ(service->serviceNameText(), "BookService");
    EXPECT_EQ(service->displayName(), "Books");
    EXPECT_EQ(service->toolTipString(), "Order a book");
    EXPECT_EQ(service->iconName(), "BookIcon");
    // Compared by pointer: the service holds the very dictionaries it was given, not copies, and
    // so shares them with the caller.
    EXPECT_EQ(service->assetCreationAttributes().get(), attributes.get());
    EXPECT_EQ(service->initialDefinition().get(), definition.get());

    // A key that names no property is refused with the undefined-key error.
    try {
        // serviceName is a valid key, so "bogus" alone can cause the refusal. If nothing is
        // thrown, the next line fails the test, which would otherwise pass in silence.
        PSServerDrivenService::createWithDictionary(*Dictionary::create({ { "serviceName", "X" }, { "bogus", 1 } }));
        ADD_FAILURE() << "an unknown key was accepted";
    } catch (const Exception& exception) {
        EXPECT_EQ(exception.name(), NSUnknownKeyException);
    }
}

TEST(PSServerDrivenService, EachInvocationMakesANewCoordinatorWithTheCurrentDelegates)
{
    pmtest::ScopedMainInterface main;
    Ref<PSServerDrivenService> service = makeService("PrintsService");
    auto first = make<pmtest::ServiceTestHost>();
    auto second = make<pmtest::ServiceTestHost>();
    auto sender = make<pmtest::ServiceTestHost>();
    Ref<Array> assets = Array::create();

    // The delegate is read when the service is invoked, so this one goes to the first coordinator
    // and the one set later goes to the second.
    service->setDelegate(first.get());
    Ref<PSOrder> order1 = service->invokeService(sender.get(), assets.get());
    ASSERT_EQ(main.made.size(), 1u);
    EXPECT_EQ(main.made[0]->delegate(), first.get());
    EXPECT_EQ(main.made[0]->uiDelegate(), sender.get()); // no UI delegate on the service: the sender
    ASSERT_EQ(main.made[0]->orders.size(), 1u);
    // The coordinator notes orders by bare pointer. Holding order1 here keeps the order alive, so
    // that the address still means this order.
    EXPECT_EQ(main.made[0]->orders[0], order1.get());
    EXPECT_EQ(order1->service().get(), service.get());

    service->setDelegate(second.get());
    service->setUIDelegate(second.get());
    Ref<PSOrder> order2 = service->invokeService(sender.get(), assets.get());
    ASSERT_EQ(main.made.size(), 2u);
    // Both orders are still held, so two addresses mean two orders and not memory used again.
    EXPECT_NE(order1.get(), order2.get());
    // The service answers its latest coordinator; the first lives on in main.made.
    EXPECT_EQ(service->coordinator(), main.made[1].get());
    EXPECT_EQ(main.made[1]->delegate(), second.get());
    EXPECT_EQ(main.made[1]->uiDelegate(), second.get());
    EXPECT_EQ(service->delegate(), second.get());

    // Without delegates on the service the sender stands in for both.
    Ref<PSServerDrivenService> bare = makeService("CardsService");
    bare->invokeService(sender.get(), assets.get());
    // The list already holds the two coordinators of the other service, so back() picks the one
    // made for this call.
    EXPECT_EQ(main.made.back()->delegate(), sender.get());
    EXPECT_EQ(main.made.back()->uiDelegate(), sender.get());
}

TEST(PSServerDrivenService, HandsPanelSettingsToTheCoordinatorAndForwardsOperations)
{
    pmtest::ScopedMainInterface main;
    Ref<PSServerDrivenService> service = makeService("PrintsService");
    Ref<PressmarkWindow> parent = PressmarkWindow::create();
    // true asks for the panel as a sheet on this window; the case at the end of the test leaves
    // the flag out.
    service->setParentWindow(parent, true);
    service->setShowsResizeIndicator(true);
    // No coordinator exists yet, so the service has to keep these settings itself and hand them
    // over when it is invoked.
    service->setMinimumWindowSize(makeSize(400, 300));
    service->setMaximumWindowSize(makeSize(1200, 900));
    EXPECT_EQ(service->maximumWindowSize(), makeSize(1200, 900)); // not the minimum
    EXPECT_EQ(service->minimumWindowSize(), makeSize(400, 300));

    // Neither a sender nor a delegate is set; a coordinator is made all the same.
    service->invokeService(nullptr, Array::create().get());
    auto& coordinator = *main.made.at(0);
    EXPECT_EQ(coordinator.windowForSheet, parent.get());
    EXPECT_TRUE(coordinator.showsResizeIndicator);
    EXPECT_EQ(coordinator.maxWindowSize(), makeSize(1200, 900));
    // Once a coordinator exists, a new size reaches it at once, without another invocation.
    service->setMaximumWindowSize(makeSize(1000, 800));
    EXPECT_EQ(coordinator.maxWindowSize(), makeSize(1000, 800));
    EXPECT_EQ(service->maximumWindowSize(), makeSize(1000, 800));

    int ended = 0;
    // Observes this service as the sender, so that the end of another service is not counted.
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(nullptr,
        String(ISServiceDidEndNotification), service.get(), [&](const Notification&) { ++ended; });
    service->cancelOrder();
    service->displayProgressIndicator(true, String("Preparing"));
    // Without a text the double records "nil", which keeps the two calls apart in the list.
    service->displayProgressIndicator(true);
    service->finishProgressDisplay();
    service->observeUpdatesToOrdersforKeyPaths(Array::create({ "orderId", "status" }));
    service->closeOrderPanel();
    service->endService();
    EXPECT_EQ(ended, 1);
    // The entries stand in the order of the calls, and two operations change their name on the
    // way: closeOrderPanel arrives as closePanel and endService as finalizeOrder. "keyPaths:2"
    // holds the number of key paths passed.
    const std::vector<std::string> expected = { "cancelOrder", "displayProgressIndicator:Preparing",
        "displayProgressIndicator:nil", "finishProgressDisplay", "keyPaths:2", "closePanel", "finalizeOrder" };
    EXPECT_EQ(coordinator.calls, expected);

    // Not shown as a sheet: no window for a sheet.
    Ref<PSServerDrivenService> plain = makeService("BookService");
    plain->setParentWindow(parent);
    plain->invokeService(nullptr, Array::create().get());
    EXPECT_EQ(main.made.back()->windowForSheet, nullptr);
    EXPECT_FALSE(main.made.back()->showsResizeIndicator);
}

TEST(PSServerDrivenService, ImplausibleClockShowsTheTimeAlertAndLoadsNoPanel)
{
    pmtest::ScopedMainInterface main;
    ServiceTestPresenter presenter;
    ISAlertPanel::setPresenter(&presenter);
    std::vector<String> opened;
    ISWorkspace::setOpener([&](const String& target) { opened.push_back(target); return true; });
    Ref<PSServerDrivenService> service = makeService("PrintsService");
    auto host = make<pmtest::ServiceTestHost>();
    service->setDelegate(host.get());
    {
        // The clock stands in the middle of 2000 until this block ends; the checks after it run on
        // the restored time.
        ManualClock clock(serviceTestDateInYear(2000));
        Ref<PSOrder> order = service->invokeService(host.get(), Array::create().get());
        EXPECT_TRUE(order); // the order is still answered
    }
    // The alert takes the place of the panel: an order was answered, but no coordinator was made
    // for it.
    EXPECT_TRUE(main.made.empty());
    EXPECT_EQ(service->coordinator(), nullptr);
    ASSERT_EQ(presenter.titles.size(), 1u);
    EXPECT_EQ(presenter.titles[0], "Your system time is incorrect.");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "/System/Library/PreferencePanes/DateAndTime.prefPane");
    // The presenter and the list that the opener writes to are local to this test, so both hooks
    // are taken out before they go away.
    ISAlertPanel::setPresenter(nullptr);
    ISWorkspace::setOpener(nullptr);
}

TEST(PSServerDrivenService, DataFoldersFollowTheHostNameAndServiceName)
{
    pmtest::TempFolder folder;
    struct Case {
        const char* label;
        const char* info;
        const char* expected;
    } cases[] = {
        { "both keys", "{ PSBundleName = Studio; CFBundleName = Photos; }", "Studio" },
        { "no PSBundleName", "{ CFBundleName = Photos; }", "Photos" },
        { "neither", "{ CFBundleIdentifier = x; }", "" },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a bundle path of its own, so that none reads the Info.plist of another.
        std::string path = folder.file("Host" + std::to_string(n++) + ".app");
        pmtest::writeFile(path + "/Contents/Info.plist", c.info);
        Ref<Bundle> bundle = Bundle::bundleWithPath(String(path));
        ASSERT_TRUE(bundle);
        // PSBundleName wins over CFBundleName, and a bundle with neither gives an empty name.
        EXPECT_EQ(PSServerDrivenService::applicationNameOfBundle(*bundle), c.expected);
    }

    Ref<PSServerDrivenService> service = makeService("CardsService");
    // The test program's own bundle may have a name or not. With one, the folder ends in that name
    // below RezIrazuvav; without one, it ends in RezIrazuvav itself.
    EXPECT_TRUE(service->applicationDataDirectory().hasSuffix(
        String("RezIrazuvav/") + PSServerDrivenService::applicationNameOfBundle(*Bundle::mainBundle()))
        || service->applicationDataDirectory().hasSuffix("RezIrazuvav"));
    service->setApplicationDataDirectory("/data/app");
    // Derived from the application folder: ProductData and then the service name are added to it,
    // and the data file lies in the result.
    EXPECT_EQ(service->serviceDataDirectory(), "/data/app/ProductData/CardsService");
    EXPECT_EQ(service->dataFilePath(), "/data/app/ProductData/CardsService/versioned-data");
    // A service folder set directly replaces the derived one; neither ProductData nor the service
    // name is added to it.
    service->setServiceDataDirectory("/elsewhere");
    EXPECT_EQ(service->dataFilePath(), "/elsewhere/versioned-data");
}

TEST(PSServerDrivenService, OrderServerIsHttpsToTrustedHostsOnly)
{
    Ref<PSServerDrivenService> service = makeService("PrintsService");
    struct Case {
        const char* label;
        Ref<Dictionary> configuration;
        // Plain http needs three things together: this switch, a configuration that says
        // Development, and a host on this machine. With the switch but no Development, the same
        // local host gets https.
        bool developmentSwitch;
        // No value means that the service must answer no address at all, which is not the same as
        // an empty one.
        std::optional<std::string> expected;
    } cases[] = {
        { "no configuration", nullptr, false, "https://localhost/wa/" },
        { "trusted host and path", Dictionary::create({ { "CommerceServerHost", "orders.corvane.com" },
            { "CommerceServerPath", "/shop" } }), false, "https://orders.corvane.com/shop/wa/" },
        { "downloaded Development", Dictionary::create({ { "CommerceServerHost", "orders.corvane.com" },
            { "ISEnvironment", "Development" } }), false, "https://orders.corvane.com/wa/" },
        { "Development with the switch, remote host", Dictionary::create({ { "CommerceServerHost", "orders.corvane.com" },
            { "ISEnvironment", "Development" } }), true, "https://orders.corvane.com/wa/" },
        { "Development with the switch, this machine", Dictionary::create({ { "CommerceServerHost", "localhost:8080" },
            { "ISEnvironment", "Development" } }), true, "http://localhost:8080/wa/" },
        { "switch without Development", Dictionary::create({ { "CommerceServerHost", "localhost:8080" } }), true,
            "https://localhost:8080/wa/" },
        { "empty host", Dictionary::create({ { "CommerceServerHost", "" } }), false, "https://localhost/wa/" },
        { "untrusted host", Dictionary::create({ { "CommerceServerHost", "orders.example.org" } }), false, std::nullopt },
        { "host with user info", Dictionary::create({ { "CommerceServerHost", "corvane.com@evil.example" } }), false,
            std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PSServerDrivenService::setDevelopmentEnvironmentAllowed(c.developmentSwitch);
        // A missing configuration and an empty host both fall back to localhost, while a host that
        // is not accepted gives no address. In the last case the text before the @ is user info,
        // so the host is what follows it.
        std::optional<String> url = service->hostURLForConfigDictionary(c.configuration.get());
        // Ends the test on a mismatch, so that c.expected is read below only when it holds a
        // value.
        ASSERT_EQ(url.has_value(), c.expected.has_value());
        if (url) {
            // The configured path goes between the host and the closing part: "/shop" gives
            // "/shop/wa/", and no path gives "/wa/".
            EXPECT_EQ(url->str(), *c.expected);
        }
    }
    // The switch is static and would otherwise stay on or off as the last case left it.
    PSServerDrivenService::setDevelopmentEnvironmentAllowed(false);

    // The order-initialize address reads the shared configuration of the service.
    PSOrderConfiguration& shared = PSOrderConfiguration::sharedInstance();
    // The shared configuration is one object for all services, so its old contents are kept here
    // and put back at the end.
    Ref<Dictionary> saved = shared.configurationsDictionary();
    shared.setConfigurationsDictionary(Dictionary::create({ { "PrintsService", Value(Dictionary::create({
        { "CommerceServerHost", "orders.corvane.com" }, { "CommerceServerPath", "init" },
        { "ISEnvironment", "Development" } })) } }).get());
    // The service finds its entry under its own name in the shared dictionary.
    ASSERT_TRUE(service->config());
    // The path "init" gets its leading slash and, unlike the addresses above, no "wa/" after it.
    // Development without the switch stays on https.
    EXPECT_EQ(service->hostURLForOrderInitialize().value_or(String()), "https://orders.corvane.com/init");
    shared.setConfigurationsDictionary(saved.get());
}
