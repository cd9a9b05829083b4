// The "orderContext" object and what the coordinator does with it, each case
// run as script in an order page that the fake print server serves to the
// headless web view.

#include "pressmark/context/ISInputSources.hpp"
#include "pressmark/context/PSResponseContext.hpp"
#include "pressmark/coordinator/PSOrderCoordinator.hpp"
#include "pressmark/tests/coordinator/OrderTestSupport.hpp"
#include "pressmark/upload/PSOrderUploader.hpp"

#include "keychain/Keychain.hpp"
#include "pressmark/keychain/ISKeychainEntry.hpp"
#include "pressmark/keychain/PSKeychainAccess.hpp"

#include "fnd/NotificationCenter.hpp"

#include <gtest/gtest.h>

using namespace fnd;
using pmtest::OrderTestHost;
using pmtest::runMainLoopUntil;

namespace {

// Loads an order page, runs script in it through run() and checks three outcomes: the value script
// gets back, the coordinator's own state, and the messages and alerts the test doubles recorded.
// Nearly all cases start from loadedCoordinator(&host), with the host declared first so that it
// outlives the reference to the coordinator. Page values go in with takeValue_forKey_ and are then
// usually announced with didUpdateContext() or didUpdateAccount(). The account helpers work on the
// "Development" keychain record that the coordinator under test also uses.
class OrderContextTest : public pmtest::ScriptedOrderFixture {
protected:
    // Goes through the window's script object, so the result is the same object that script calls
    // "orderContext" and a page must have loaded first. Tests use it to read parsed values and to
    // set values natively.
    static Ref<PSResponseContext> context(PSOrderCoordinator& coordinator)
    {
        return coordinator.webView().windowScriptObject()->valueForKey("orderContext").as<PSResponseContext>();
    }
    // A failed ASSERT_TRUE returns from this helper but not from the calling test, which goes on
    // with the failure recorded.
    static void saveAccount(int person, const char* token)
    {
        Ref<ISKeychainEntry> entry = ISKeychainEntry::create();
        entry->setPersonId(person);
        entry->setToken(String(token));
        ASSERT_TRUE(PSKeychainAccess::sharedInstance().saveKeychainEntry(*entry, String(PSAccountKeychainService), "Development"));
    }
    static bool accountStored()
    {
        return PSKeychainAccess::sharedInstance().findKeychainEntryForService(String(PSAccountKeychainService), "Development")
            != nullptr;
    }
};

// The page calls didUpdateOrder() while it is still being parsed, before loadContext() can report
// didFinishLoading(). That early call must post nothing; the same call after the load must post
// once.
TEST_F(OrderContextTest, OrderUpdatesArePostedOnlyAfterTheInitialLoad)
{
    int posted = 0;
    // The observer writes to posted through a reference, so the token is declared after the
    // counter and is destroyed before it.
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(this,
        String(PSResponseContextDidUpdateOrderNotification), nullptr, [&](const Notification&) { ++posted; });
    // Served before loadedCoordinator(), which fetches this page. The indirect eval in run()
    // evaluates its source in the global scope, so what one call declares with var or function is
    // still there for the next.
    serve("wa/initializeOrder", R"(<html><body><script>
orderContext.didUpdateOrder();
function loadContext() { orderContext.didFinishLoading(); }
function run(source) { return (0, eval)(source); }
</script></body></html>)");
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
    EXPECT_EQ(posted, 0);
    run(*coordinator, "orderContext.didUpdateOrder()");
    // Exactly one: the early call is dropped, not held back and delivered after the load.
    EXPECT_EQ(posted, 1);
}

// Direct property reads such as orderContext.kcToken give undefined, while the same value is
// reachable through valueForKey_. Native methods and fields outside the script table are equally
// invisible to the page.
TEST_F(OrderContextTest, ScriptSeesTheTableOnlyAndTheStoreThroughItsCalls)
{
    saveAccount(42, "secret-token");
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
    // The cases run in order in one page, so stored values carry over. The number 7 follows the
    // list a,b,c under the same key and must leave a length of 0, which shows that a value that is
    // no array empties the list instead of keeping the old one. Storing null after 'x' likewise
    // clears the key.
    struct Case {
        const char* script;
        std::string expected;
    } cases[] = {
        { "typeof orderContext.kcToken", "undefined" },
        { "orderContext.valueForKey_('kcToken')", "secret-token" },
        { "String(orderContext.valueForKey_('kcPersonId'))", "42" },
        { "typeof orderContext.shouldBeginUploadProcess", "undefined" },
        { "typeof orderContext.contextInfo", "undefined" },
        { "String(orderContext.valueForKey_('nothing'))", "null" },
        { "orderContext.takeValue_forKey_(['a', null, 'b', undefined, 'c'], 'requiredKeyPathsFromClient');"
          "orderContext.valueForKey_('requiredKeyPathsFromClient').join(',')",
            "a,b,c" },
        { "orderContext.takeValue_forKey_(7, 'requiredKeyPathsFromClient');"
          "String(orderContext.valueForKey_('requiredKeyPathsFromClient').length)",
            "0" },
        { "orderContext.takeValue_forKey_('x', 'k'); orderContext.takeValue_forKey_(null, 'k');"
          "String(orderContext.valueForKey_('k'))",
            "null" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Results are compared as text, which is why numbers and nulls are wrapped in String() in
        // the script. The wrapping also keeps null and undefined apart, as they become "null" and
        // "undefined".
        EXPECT_EQ(run(*coordinator, c.script).stringValue().str(), c.expected);
    }
}

TEST_F(OrderContextTest, PanelRequestsOfThePageReachTheCoordinator)
{
    // Stays empty to the end of the test: the page's alert() must go to the host's pageAlerts and
    // not come up as an alert of the coordinator.
    pmtest::ScriptedAlerts alerts;
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
    run(*coordinator, "alert('Card number missing')");
    EXPECT_EQ(host.pageAlerts, (std::vector<std::string> { "Card number missing" }));
    run(*coordinator, "orderContext.showActivityWindow()");
    EXPECT_EQ(host.count("printServiceShouldShowActivityWindow:"), 1);
    // Asking for the activity window must not hide the order panel; that takes the separate
    // closePanel() below.
    EXPECT_TRUE(coordinator->orderWindow()->isVisible());
    run(*coordinator, "orderContext.closePanel()");
    EXPECT_FALSE(coordinator->orderWindow()->isVisible());
    // Ended explicitly after the panel is hidden, so that the two closing messages are the last
    // ones the host records.
    coordinator->endModalTransaction();
    EXPECT_FALSE(coordinator->modalSessionIsInProgress());
    // The load and the activity request left earlier entries, so just the last two are compared.
    // The iterator arithmetic needs at least two recorded messages.
    std::vector<std::string> last(host.messages.end() - 2, host.messages.end());
    EXPECT_EQ(last, (std::vector<std::string> { "printService:willStopModalTransaction:", "printService:didEndModalTransaction:" }));
    EXPECT_TRUE(alerts.shown.empty());
}

// What Escape does depends on flags the page has stored: nothing while the page shows its own
// dialog, closing without cancelling when doesEscapeKeyJustClosePanel is true, and both when it is
// false.
TEST_F(OrderContextTest, EscapeFollowsWhatThePageSaysOfItsStage)
{
    struct Case {
        const char* label;
        const char* script;
        bool cancels;
        bool closes;
    } cases[] = {
        { "the page shows its own dialog", "orderContext.takeValue_forKey_(true, 'hasModalDialogVisible')", false, false },
        { "Escape only closes the panel", "orderContext.takeValue_forKey_(true, 'doesEscapeKeyJustClosePanel')", false, true },
        { "Escape cancels the order", "orderContext.takeValue_forKey_(false, 'doesEscapeKeyJustClosePanel')", true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new host and coordinator for each case, since a cancelled order or a hidden panel
        // would otherwise decide the next result.
        OrderTestHost host;
        Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
        run(*coordinator, std::string(c.script) + "; orderContext.didUpdateContext()");
        // The key goes straight to the window model, so no real key event or focus is needed.
        coordinator->orderWindow()->keyDown(ISEscapeKeyCode);
        EXPECT_EQ(coordinator->isCancelled(), c.cancels);
        EXPECT_EQ(!coordinator->orderWindow()->isVisible(), c.closes);
    }
}

// A property-list text that parsed once is kept, whereas a failed parse is not remembered and a
// later text gets another chance.
TEST_F(OrderContextTest, PropertyListTextsAreParsedOnceAndBadTextGivesNil)
{
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
    // The accessors used below return the parsed dictionaries, which is why the test reads from
    // the native side and not through script.
    Ref<PSResponseContext> page = context(*coordinator);
    ASSERT_TRUE(page);
    run(*coordinator, "orderContext.takeValue_forKey_('{ a = (1); }', 'lineItems')");
    ASSERT_TRUE(page->lineItems());
    EXPECT_TRUE(page->lineItems()->containsKey(Value("a")));
    // A later text under the same key does not replace the parsed dictionary: key a from the first
    // text stays and b never appears.
    run(*coordinator, "orderContext.takeValue_forKey_('{ b = (2); }', 'lineItems')");
    EXPECT_TRUE(page->lineItems()->containsKey(Value("a")));
    EXPECT_FALSE(page->lineItems()->containsKey(Value("b")));

    // The unclosed brace makes the text unreadable, and the accessor then gives null rather than a
    // partial dictionary.
    run(*coordinator, "orderContext.takeValue_forKey_('{ broken = ', 'updatedServiceInfo')");
    EXPECT_FALSE(page->updatedServiceInfo());
    run(*coordinator, "orderContext.takeValue_forKey_('{ displayName = Fixed; }', 'updatedServiceInfo')");
    ASSERT_TRUE(page->updatedServiceInfo()); // parsed again after the failure
}

// Covers the short call with a message alone and the long one with title and buttons. Button
// objects are made by the page through orderContext and handed back to it.
TEST_F(OrderContextTest, ServerMessagesReachTheAlertWithTheButtonsThePageGave)
{
    pmtest::ScriptedAlerts alerts;
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
    run(*coordinator, "orderContext.shouldHandleServerMessage_('Your card was declined')");
    // The variable ok holds the button object between the two calls. The other two buttons are
    // passed as undefined, which must come out as empty titles and not as the text "undefined".
    run(*coordinator, "var ok = orderContext.buttonWithTitle_actionToTake_andActionType_('OK', null, -1);"
                      "orderContext.shouldHandleServerMessage_withTitle_defaultButton_alternateButton_otherButton_isModal_("
                      "'Shipping is late', 'Notice', ok, undefined, undefined, true)");
    // An ASSERT, because the lines below index both entries; a missing alert would make them read
    // past the end.
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[0].message, "Your card was declined");
    EXPECT_EQ(alerts.shown[1].title, "Notice");
    EXPECT_EQ(alerts.shown[1].defaultButton, "OK");
    EXPECT_EQ(alerts.shown[1].alternateButton, "");
    EXPECT_EQ(alerts.shown[1].otherButton, "");
}

// The button under test is passed as the default button of a modal message, and its effect is read
// from three places: the addresses opened, the cancel state and a variable in the page.
TEST_F(OrderContextTest, MessageButtonsActByTypeAndOnlyOverTheWeb)
{
    // An empty opened list means that nothing may reach the workspace. The mailto link and the
    // file path expect this, while the https link is passed on unchanged. The last case has no
    // action at all, so its cancellation comes from the final true argument.
    struct Case {
        const char* label;
        const char* button;
        std::vector<std::string> opened;
        bool cancels;
        const char* pageFlag; // a page variable the action sets
    } cases[] = {
        { "external link", "'Help', 'https://help.example.org/', 0, false", { "https://help.example.org/" }, false, nullptr },
        { "external link of another scheme", "'Mail', 'mailto:a@example.org', 0, false", {}, false, nullptr },
        { "open path is refused", "'Open', '/etc/passwd', 3, false", {}, false, nullptr },
        { "page function by name", "'Run', 'markCalled', 2, false", {}, false, "called" },
        { "cancellation without an action", "'Stop', null, 0, true", {}, true, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Made anew for each case so that its list starts empty; it records addresses instead of
        // opening them.
        pmtest::RecordingWorkspace workspace;
        pmtest::ScriptedAlerts alerts;
        OrderTestHost host;
        Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
        // Starting from 'no' lets the last check tell whether markCalled really ran. The name is
        // given to the button as plain text, so the function has to be a global of the page.
        run(*coordinator, "var called = 'no'; function markCalled() { called = 'yes'; }");
        run(*coordinator, std::string("var b = orderContext.buttonWithTitle_actionToTake_actionType_andActionRequiresCancellationOfOrder_(")
                + c.button + "); orderContext.shouldHandleServerMessage_withTitle_defaultButton_alternateButton_otherButton_isModal_("
                              "'m', 't', b, undefined, undefined, true)");
        EXPECT_EQ(workspace.opened, c.opened);
        EXPECT_EQ(coordinator->isCancelled(), c.cancels);
        // The host hears of the cancellation once, and not at all for buttons that leave the order
        // alone.
        EXPECT_EQ(host.count("printService:didCancelOrder:"), c.cancels ? 1 : 0);
        if (c.pageFlag)
            EXPECT_EQ(run(*coordinator, c.pageFlag).stringValue(), "yes");
    }
}

// A page can replace the stored account by sending a new id and token, and can remove it by
// clearing the token.
TEST_F(OrderContextTest, AccountRecordFollowsThePageAndGoesWithoutAToken)
{
    saveAccount(3, "old");
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
    run(*coordinator, "orderContext.takeValue_forKey_('12', 'kcPersonId'); orderContext.takeValue_forKey_('new', 'kcToken');"
                      "orderContext.takeValue_forKey_(true, 'hasUpdatedAccountInfo'); orderContext.didUpdateContext()");
    Ref<ISKeychainEntry> stored
        = PSKeychainAccess::sharedInstance().findKeychainEntryForService(String(PSAccountKeychainService), "Development");
    ASSERT_TRUE(stored);
    // The page sent the id as the text '12'; it is stored as the integer 12 and replaces the 3
    // saved at the start.
    EXPECT_EQ(stored->personId(), 12);
    // Clears just the token and leaves the person id alone, so the missing token is what removes
    // the record.
    run(*coordinator, "orderContext.takeValue_forKey_(null, 'kcToken'); orderContext.didUpdateAccount()");
    EXPECT_FALSE(accountStored());
}

// The host's count is cumulative through the test: 1 without a filter, still 1 with no changed
// values, still 1 for a change of shipping, then 2 for a change of price.
TEST_F(OrderContextTest, OrderUpdatesReachTheHostThroughTheKeyPathFilter)
{
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
    Ref<PSResponseContext> page = context(*coordinator);
    // The flag is set again in each run, so every step announces an update of its own and only the
    // filter can hold it back.
    const char* update = "orderContext.takeValue_forKey_(true, 'hasUpdatedOrderInfo'); orderContext.didUpdateContext()";
    run(*coordinator, update);
    EXPECT_EQ(host.count("printService:didUpdateOrder:withContext:"), 1); // no key paths: every update

    coordinator->setKeyPathsForOrderUpdateNotification(Array::create({ "price" }));
    run(*coordinator, update);
    EXPECT_EQ(host.count("printService:didUpdateOrder:withContext:"), 1); // no changed values at all
    // Set on the native object, which is the one the page's didUpdateContext() acts on. The key
    // shipping is not in the filter { "price" }, so the host hears nothing.
    page->setUpdatedContextInfo(Dictionary::create({ { "shipping", 5 } }));
    run(*coordinator, update);
    EXPECT_EQ(host.count("printService:didUpdateOrder:withContext:"), 1);
    page->setUpdatedContextInfo(Dictionary::create({ { "price", 12 } }));
    run(*coordinator, update);
    EXPECT_EQ(host.count("printService:didUpdateOrder:withContext:"), 2);
}

// The page sends four service keys, but only displayName and toolTipString may take effect. The
// data directory and the service name keep their values.
TEST_F(OrderContextTest, PagesSetOnlyTheServiceNameAndToolTip)
{
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
    // Read before the script runs, so that the later comparison shows whether "/tmp/elsewhere" got
    // through.
    String folder = service_->serviceDataDirectory();
    run(*coordinator, "orderContext.takeValue_forKey_('{ displayName = \"Photo Prints\"; toolTipString = Order; "
                      "serviceDataDirectory = \"/tmp/elsewhere\"; serviceName = Other; }', 'updatedServiceInfo');"
                      "orderContext.takeValue_forKey_('{ format = jpeg; }', 'assetCreationAttributes');"
                      "orderContext.takeValue_forKey_(true, 'hasUpdatedServiceInfo'); orderContext.didUpdateContext()");
    EXPECT_EQ(service_->displayName(), "Photo Prints");
    EXPECT_EQ(service_->toolTipString(), "Order");
    EXPECT_EQ(service_->serviceDataDirectory(), folder);
    EXPECT_EQ(service_->serviceNameText(), "PrintsService");
    ASSERT_TRUE(service_->assetCreationAttributes());
    EXPECT_EQ(service_->assetCreationAttributes()->objectForKey(Value("format")).asString(), "jpeg");
}

// Follows one round trip: the page names key paths, the host is asked for their values, the
// coordinator posts them to wa/updateOrder, and the web order number in the reply ends up in the
// order.
TEST_F(OrderContextTest, ValuesTheServerNeedsComeFromTheHostAndGoBackToTheServer)
{
    // Served before the script runs, since didUpdateContext() sets off the request. The reply is a
    // property list, from which the order number is read.
    serve("wa/updateOrder", plistText(Value(Dictionary::create({ { "webOrderNumber", "W-77" } }))), "text/plist");
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
    run(*coordinator, "orderContext.takeValue_forKey_('P-1', 'purchaseOrderNumber');"
                      "orderContext.takeValue_forKey_(['Assets.price'], 'requiredKeyPathsFromClient');"
                      "orderContext.takeValue_forKey_(true, 'shouldRestoreOrder'); orderContext.didUpdateContext()");
    EXPECT_EQ(host.count("printService:valuesForKeyPaths:forAssets:"), 1);
    // Waits for the effect of the reply, which also guarantees that the request body read below
    // has arrived.
    ASSERT_TRUE(runMainLoopUntil([&] { return order_->webOrderNumber().has_value(); }));
    EXPECT_EQ(*order_->webOrderNumber(), "W-77");
    std::string form = requestBody("wa/updateOrder", 1);
    // The blank line ends the part's headers and the final line break closes the value, so the
    // match covers the whole value: "P-10" would not pass for "P-1".
    EXPECT_NE(form.find("name=\"orderNumber\"\r\n\r\nP-1\r\n"), std::string::npos);
    EXPECT_NE(form.find("name=\"shouldRestoreOrder\"\r\n\r\nYES\r\n"), std::string::npos);
    // This test saves no account, and the form then has no authentication field at all.
    EXPECT_EQ(form.find("authentication"), std::string::npos);

    // Direct delivery to the page instead of an update request.
    run(*coordinator, "var delivered = null; function loadedRequiredKeyPathsForAssetsMethodName(a) { delivered = a; }"
                      "orderContext.takeValue_forKey_(true, 'shouldUseAjax'); orderContext.didUpdateContext()");
    // The second script does not store the order number again, so P-1 here comes from the value
    // kept since the first one.
    EXPECT_EQ(run(*coordinator, "delivered[0].orderNumber").stringValue(), "P-1");
    // Still one: with shouldUseAjax set, the values go to the page function instead of to the
    // server.
    EXPECT_EQ(requests("wa/updateOrder"), 1);
}

// Reselecting a layout takes effect only if that layout is the current one at the time of the
// call.
TEST_F(OrderContextTest, InputSourceIsReselectedOnlyWhenItIsCurrent)
{
    std::string current = "com.example.keylayout.US";
    std::vector<std::string> selected;
    // Replaces the system's input source functions with three lambdas for the current id, the list
    // and the selection. They refer to current and selected by reference, so changing current
    // below simulates the user switching layouts.
    ISInputSources::setTable({ [&] { return std::optional<String>(String(current)); },
        [] { return std::vector<String> { "com.example.keylayout.US", "com.example.keylayout.German" }; },
        [&](const String& id) {
            selected.push_back(id.str());
            return true;
        } });
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
    EXPECT_EQ(run(*coordinator, "orderContext.originalInputSourceID()").stringValue(), "com.example.keylayout.US");
    run(*coordinator, "orderContext.reselectOriginalInputSourceWithID_('com.example.keylayout.German')");
    EXPECT_TRUE(selected.empty()); // the German layout is not the current one
    current = "com.example.keylayout.German";
    run(*coordinator, "orderContext.reselectOriginalInputSourceWithID_('com.example.keylayout.German')");
    EXPECT_EQ(selected, (std::vector<std::string> { "com.example.keylayout.German" }));
    // The table outlives the test while its lambdas refer to local variables, so it has to be
    // cleared here. With an empty table the page gets null as its current input source.
    ISInputSources::setTable({});
    EXPECT_EQ(run(*coordinator, "String(orderContext.currentInputSourceID())").stringValue(), "null");
}

} // namespace
