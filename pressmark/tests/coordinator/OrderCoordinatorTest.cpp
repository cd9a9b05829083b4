// The order coordinator's life cycle, panel and web view handling, its
// requests and forms, and the panel's sizes and progress overlay, against
// the fake print server as order server.

#include "pressmark/coordinator/PSMultipartForm.hpp"
#include "pressmark/coordinator/PSOrderCoordinator.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"
#include "pressmark/tests/coordinator/OrderTestSupport.hpp"

#include "keychain/Keychain.hpp"
#include "pressmark/keychain/ISKeychainEntry.hpp"
#include "pressmark/keychain/PSKeychainAccess.hpp"

#include "pressmark/additions/ISSystemHelpers.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/Data.hpp"

#include <gtest/gtest.h>

using namespace fnd;
using pmtest::OrderTestHost;
using pmtest::runMainLoopUntil;

namespace {

// Served as the first page by SetUp() and compared byte for byte in the view-source test. The
// uneven white space in bookPreparedContainer and the 40 and 60 pixel offsets of
// ClientProgressIndicatorView are inputs of the progress overlay test, so changing them means
// changing its expectations too.
const char* const kFirstPage = R"(<html><head><title>Order</title></head><body>
<div id="bookPreparedContainer">  Preparing
  your book </div>
<div id="ClientProgressIndicatorView" style="left: 40px; top: 60px; width: 200px; height: 20px"></div>
<script>
function loadContext() { orderContext.didFinishLoading(); }
</script></body></html>)";

// Runs a real coordinator against the fake print server and reads the results from the host's
// recorded messages, the server's request counts and bodies, and the panel's state. Loading is
// asynchronous: tests run the main loop until a host message has been counted, or for a fixed time
// when they must show that nothing happens. A test that needs another first page serves it under
// the same path before it starts the order.
class OrderCoordinatorTest : public pmtest::OrderServerFixture {
protected:
    void SetUp() override
    {
        pmtest::OrderServerFixture::SetUp();
        // A skip raised in the base SetUp() returns from that function only, so it has to be
        // checked here before the server is used.
        if (IsSkipped())
            return;
        serve("wa/initializeOrder", kFirstPage);
    }
    /// Starts the order and waits for its first page.
    void startAndLoad(PSOrderCoordinator& coordinator, OrderTestHost& host)
    {
        // Taken before the start, so the helper also works with a host that has already seen
        // loads: it waits for one more, not for the first.
        size_t before = size_t(host.count("printService:didFinishLoadForFrame:"));
        coordinator.initializeOrder(order_);
        // On a timeout this returns from the helper and not from the test, which then continues
        // with the failure recorded.
        ASSERT_TRUE(runMainLoopUntil([&] { return size_t(host.count("printService:didFinishLoadForFrame:")) > before; }));
    }
};

// A service marked unavailable ends the order before anything is sent. The configuration is
// written before the coordinator is made.
TEST_F(OrderCoordinatorTest, UnavailableServiceTellsTheHostCancelsAndSendsNothing)
{
    writeConfiguration({ { "unavailableServerStatus", "Closed for stocktaking" } });
    pmtest::ScriptedAlerts alerts;
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = makeCoordinator(&host);
    coordinator->initializeOrder(order_);
    // The condition never holds, so the main loop runs for the full 200 ms. That gives a stray
    // request time to show up before the counts are compared with zero.
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(200));
    // The whole list is compared, so the order counts: the host learns the reason first, then that
    // the order will be cancelled, then that it was.
    EXPECT_EQ(host.orderMessages(), (std::vector<std::string> { "printService:didReceiveServerUnavailableStatus:",
                                         "willCancelOrder:", "printService:didCancelOrder:" }));
    EXPECT_FALSE(coordinator->orderWindow()->isVisible());
    EXPECT_FALSE(coordinator->hasSentOffInitialRequest());
    EXPECT_EQ(requests("wa/initializeOrder"), 0);
    // As no initial request went out, the server has no order to cancel and gets no cancel request
    // either.
    EXPECT_EQ(requests("wa/cancelOrder"), 0);
}

// Checks the change from placeholder to page in three situations: the first load, a later page of
// the same order, and a new start on the same coordinator.
TEST_F(OrderCoordinatorTest, OrderStartsWithThePlaceholderAndFadesToThePageOnce)
{
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = makeCoordinator(&host);
    coordinator->initializeOrder(order_);
    // These checks come before the main loop runs, so the page cannot have arrived and the panel
    // must still show its placeholder.
    EXPECT_EQ(coordinator->panel()->contentView(), coordinator->panel()->placeholderView());
    EXPECT_EQ(coordinator->panel()->placeholderTextField()->text(), "Connecting...");
    EXPECT_TRUE(coordinator->panel()->placeholderProgressIndicator()->isRunning());
    EXPECT_EQ(coordinator->panel()->title(), "Prints");
    EXPECT_TRUE(coordinator->orderWindow()->isVisible());
    ASSERT_TRUE(runMainLoopUntil([&] { return host.count("printService:didFinishLoadForFrame:") == 1; }));
    EXPECT_EQ(coordinator->panel()->contentView(), coordinator->panel()->webViewView());
    EXPECT_FALSE(coordinator->panel()->placeholderProgressIndicator()->isRunning());
    // One animation stands for the single fade from the placeholder to the web view.
    EXPECT_EQ(coordinator->panel()->animationCount(), 1);
    EXPECT_EQ(requests("wa/initializeOrder"), 1);
    std::string form = requestBody("wa/initializeOrder", 1);
    // The match runs from the name through the blank line to the line break after the value, so it
    // covers the complete field and not just a prefix.
    EXPECT_NE(form.find("name=\"service\"\r\n\r\nPrintsService\r\n"), std::string::npos);
    EXPECT_NE(form.find("name=\"ISEnvironment\"\r\n\r\nDevelopment\r\n"), std::string::npos);

    // A second page: no second fade.
    coordinator->webView().mainFrame().loadRequest(*net::URLRequest::create(URL::URLWithString(orderURL("wa/initializeOrder"))));
    ASSERT_TRUE(runMainLoopUntil([&] { return host.count("printService:didFinishLoadForFrame:") == 2; }));
    EXPECT_EQ(coordinator->panel()->animationCount(), 1);

    // initializeOrder again: the placeholder again and a new initialize request.
    coordinator->initializeOrder(order_);
    EXPECT_EQ(coordinator->panel()->contentView(), coordinator->panel()->placeholderView());
    ASSERT_TRUE(runMainLoopUntil([&] { return host.count("printService:didFinishLoadForFrame:") == 3; }));
    // Three requests for the same address: the first start, the page loaded directly into the
    // frame, and the second start.
    EXPECT_EQ(requests("wa/initializeOrder"), 3);
    // Only the two calls of initializeOrder() begin a transaction; the page loaded directly in
    // between belongs to the first one.
    EXPECT_EQ(host.count("printServiceDidBeginModalTransaction:"), 2);
}

// Without an answer from a host, closing is allowed until a page has arrived and refused
// afterwards. A host's answer replaces that starting value.
TEST_F(OrderCoordinatorTest, CloseQuestionStartsFromWhetherAPageLoadedAndAsksOneHostOnce)
{
    Ref<PSOrderCoordinator> alone = makeCoordinator(nullptr);
    Ref<Dictionary> context = Dictionary::create();
    EXPECT_TRUE(alone->shouldCloseSheetForContext(*context));
    // Built with an empty set, this host answers no messages, so the result below is still the
    // coordinator's own.
    OrderTestHost silent(std::set<std::string> {});
    alone->setDelegate(&silent);
    alone->setUIDelegate(&silent);
    alone->initializeOrder(order_);
    ASSERT_TRUE(runMainLoopUntil([&] { return alone->hasReceivedInitialResponse(); }));
    EXPECT_FALSE(alone->shouldCloseSheetForContext(*context));

    OrderTestHost both; // delegate and UI delegate at once
    // No page has loaded for this coordinator, so its own answer would be true; the false below
    // can only come from the host.
    both.closeAnswer = false;
    Ref<PSOrderCoordinator> asked = makeCoordinator(&both);
    EXPECT_FALSE(asked->shouldCloseSheetForContext(*context));
    // The same object fills both delegate roles and must still be asked once, not once for each
    // role.
    EXPECT_EQ(both.count("shouldCloseSheetForContext:"), 1);
}

// Separates two ways a load can fail: one stopped on purpose stays silent, while a page the server
// does not have brings an alert and closes the panel.
TEST_F(OrderCoordinatorTest, CancelledLoadShowsNothingAndUnreachablePageAsksToClose)
{
    pmtest::ScriptedAlerts alerts;
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = makeCoordinator(&host);
    startAndLoad(*coordinator, host);
    coordinator->webView().mainFrame().loadRequest(
        *net::URLRequest::create(URL::URLWithString("http://localhost:" + port_ + "/slow?seconds=5")));
    // The first page accounts for one provisional load, so a count of 2 means that the slow one is
    // under way. With five seconds to go before its answer, it can still be stopped.
    runMainLoopUntil([&] { return host.count("printService:didStartProvisionalLoadForFrame:") == 2; });
    coordinator->webView().stopLoading();
    // Leaves time for the stopped load to be reported, so that an alert wrongly raised for it
    // would be seen.
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(alerts.shown.empty());

    // A page that answers 404: the status alert, and the panel closes.
    coordinator->webView().mainFrame().loadRequest(*net::URLRequest::create(URL::URLWithString(orderURL("missing"))));
    ASSERT_TRUE(runMainLoopUntil([&] { return !alerts.shown.empty(); }));
    EXPECT_EQ(alerts.shown[0].message, "Please try again later.");
    EXPECT_FALSE(coordinator->orderWindow()->isVisible());
}

// Tries both ways out of the panel, a new window and a change of location, each with an https
// address and one of another scheme.
TEST_F(OrderCoordinatorTest, LinksLeaveThePanelOnlyForTheBrowserAndOnlyOverTheWeb)
{
    pmtest::RecordingWorkspace workspace;
    OrderTestHost host;
    // Replaces the page served by SetUp(). The two location changes are put into timers so that
    // they run after this script has finished instead of in the middle of it.
    serve("wa/initializeOrder", R"(<html><body><script>
function loadContext() { orderContext.didFinishLoading(); }
window.open('https://help.example.org/prints');
window.open('file:///etc/passwd');
setTimeout(function() { location = 'https://elsewhere.example.org/'; }, 0);
setTimeout(function() { location = 'ftp://files.example.org/x'; }, 0);
</script></body></html>)");
    Ref<PSOrderCoordinator> coordinator = makeCoordinator(&host);
    startAndLoad(*coordinator, host);
    ASSERT_TRUE(runMainLoopUntil([&] { return workspace.opened.size() >= 2; }));
    // The two expected addresses are already there; the extra 100 ms would let the file or ftp
    // address turn up as well if it were passed on.
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(workspace.opened, (std::vector<std::string> { "https://help.example.org/prints", "https://elsewhere.example.org/" }));
    // The https location change was handed to the browser, so the frame itself must still hold the
    // order page.
    EXPECT_EQ(coordinator->webView().mainFrame().dataSource()->request()->URL()->absoluteString().str(),
        orderURL("wa/initializeOrder"));
    // One provisional load, that of the order page: the other addresses are stopped before a load
    // begins, not broken off later.
    EXPECT_EQ(host.count("printService:didStartProvisionalLoadForFrame:"), 1);
}

// The page asks for the address book from loadContext(). A card dropped on the page appears as a
// navigation to a file address, which the coordinator reads and hands to updateAddress() instead
// of following.
TEST_F(OrderCoordinatorTest, AddressBookComesWhenThePageAsksAndReadsDroppedCards)
{
    pmtest::TempFolder folder;
    std::string card = folder.file("card.vcf");
    pmtest::writeFile(card, "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lovelace;Ada;;;\r\nFN:Ada Lovelace\r\nEND:VCARD\r\n");
    // The received list counts the calls of updateAddress(), and drop() imitates a dropped file by
    // setting the location.
    serve("wa/initializeOrder", R"(<html><body><script>
var received = [];
function updateAddress(people) { received.push(people); }
function loadContext() { orderContext.didFinishLoading(); orderContext.shouldLoadAddressBook(); }
function typeOfBook() { return typeof addressBook; }
function receivedCount() { return received.length; }
function drop(url) { location = url; }
</script></body></html>)");
    pmtest::RecordingWorkspace workspace;
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = makeCoordinator(&host);
    startAndLoad(*coordinator, host);
    EXPECT_EQ(coordinator->callPageFunction("typeOfBook").stringValue(), "object");
    coordinator->callPageFunction("drop", { Value("file://" + card) });
    ASSERT_TRUE(runMainLoopUntil([&] { return coordinator->callPageFunction("receivedCount").integerValue() == 1; }));
    // A file that does not exist must not lead to a call with empty data, so the count stays at 1.
    coordinator->callPageFunction("drop", { Value("file://" + folder.file("missing.vcf")) });
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(coordinator->callPageFunction("receivedCount").integerValue(), 1);
    // The file addresses are used up by the coordinator; none of them is passed on to the
    // workspace, not even the one that could not be read.
    EXPECT_TRUE(workspace.opened.empty());
    EXPECT_EQ(host.count("printService:didStartProvisionalLoadForFrame:"), 1); // no navigation

    // A page the coordinator loads itself (no order server origin) gets no address book.
    coordinator->loadHTMLString("<html><body></body></html>");
    ASSERT_TRUE(runMainLoopUntil([&] { return host.count("printService:didFinishLoadForFrame:") == 2; }));
    // Even this direct call leaves the page without an addressBook object, so the check on the
    // page's origin is not limited to requests made by script.
    coordinator->loadAddressBook();
    EXPECT_FALSE(coordinator->webView().windowScriptObject()->valueForKey("addressBook").isObject());
}

// The same coordinator and web view show first an order page and then a local one, so the object
// has to depend on the page and not on the view.
TEST_F(OrderCoordinatorTest, PagesOutsideTheOrderServerGetNoOrderContext)
{
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = makeCoordinator(&host);
    startAndLoad(*coordinator, host);
    // Establishes that the object was there for the order page; otherwise its absence below would
    // prove nothing.
    ASSERT_TRUE(coordinator->webView().windowScriptObject()->valueForKey("orderContext").isObject());
    coordinator->loadHTMLString("<html><body><p>hello</p></body></html>");
    ASSERT_TRUE(runMainLoopUntil([&] { return host.count("printService:didFinishLoadForFrame:") == 2; }));
    EXPECT_FALSE(coordinator->webView().windowScriptObject()->valueForKey("orderContext").isObject());
}

// Checks the menu item and the action separately: the item is looked up in the context menu, and
// viewSource() is then called directly.
TEST_F(OrderCoordinatorTest, ViewSourceWritesThePageAndOpensItWithTheDefaultApplication)
{
    pmtest::RecordingWorkspace workspace;
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = makeCoordinator(&host);
    startAndLoad(*coordinator, host);
    Ref<Array> items = coordinator->webView().contextMenuItemsForElement(nullptr);
    ASSERT_EQ(items->count(), 1u);
    EXPECT_EQ(items->objectAtIndex(0).asDictionary()->objectForKey(Value("title")).asString(), "View Source");
    coordinator->viewSource(*Dictionary::create());
    // Each entry is a pair of the written file's path and the application it was opened with. The
    // ASSERT protects the indexing below.
    ASSERT_EQ(workspace.openedWith.size(), 1u);
    EXPECT_EQ(workspace.openedWith[0].second, std::string(PSDefaultViewSourceApplication));
    std::ifstream written(workspace.openedWith[0].first);
    std::stringstream text;
    text << written.rdbuf();
    // Equal to the served text including its white space, so what is written is the source as
    // received and not the document rebuilt from its elements.
    EXPECT_EQ(text.str(), kFirstPage);
    // viewSource() leaves its file in place for the application to read, so the test removes it.
    std::remove(workspace.openedWith[0].first.c_str());
}

// MARK: - Forms and requests

TEST(PSMultipartForm, BodiesAreExactAndSafeForAnyValue)
{
    const std::string boundary(PSDefaultFormBoundary);
    // Whole bodies are compared, not fragments. The binary case starts with a zero byte, so its
    // length of 4 is given explicitly in both input and expectation. In the name case, x"\r\ny
    // becomes x%22%0D%0Ay, which keeps the quote from ending the name and the line break from
    // ending the header.
    struct Case {
        const char* label;
        Ref<Dictionary> form;
        std::string expected; // "{B}" stands for the boundary
    } cases[] = {
        { "single entry", Dictionary::create({ { "a", 1 } }),
            "--{B}\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--{B}--\r\n" },
        { "data byte for byte", Dictionary::create({ { "d", Data::create("\0\r\n\xff", 4) } }),
            "--{B}\r\nContent-Disposition: form-data; name=\"d\"\r\n\r\n" + std::string("\0\r\n\xff", 4)
                + "\r\n--{B}--\r\n" },
        { "quotes and line breaks in a name", Dictionary::create({ { "x\"\r\ny", "v" } }),
            "--{B}\r\nContent-Disposition: form-data; name=\"x%22%0D%0Ay\"\r\n\r\nv\r\n--{B}--\r\n" },
        { "nested values as property-list text", Dictionary::create({ { "l", Array::create({ "p", "q" }) } }),
            "--{B}\r\nContent-Disposition: form-data; name=\"l\"\r\n\r\n" + Array::create({ "p", "q" })->description().str()
                + "\r\n--{B}--\r\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // None of these forms contains the default boundary, so it is kept, which makes the
        // expected bodies predictable.
        EXPECT_EQ(PSMultipartForm::boundaryForForm(*c.form).str(), boundary);
        Ref<Data> body = PSMultipartForm::body(*c.form, String(boundary));
        std::string expected = c.expected;
        // Each pass replaces one placeholder, and each expected text has two. The loop ends
        // because the boundary put in does not itself contain {B}.
        for (size_t at; (at = expected.find("{B}")) != std::string::npos;)
            expected.replace(at, 3, boundary);
        // Built from pointer and length, since a body may contain zero bytes at which a C string
        // would end.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(body->bytes()), body->length()), expected);
    }

    // A value that carries the usual boundary gets a boundary it does not carry.
    Ref<Dictionary> hostile = Dictionary::create({ { "v", "x\r\n--" + boundary + "--\r\n" } });
    String chosen = PSMultipartForm::boundaryForForm(*hostile);
    EXPECT_NE(chosen.str(), boundary);
    EXPECT_EQ(std::string("x\r\n--" + boundary + "--\r\n").find(chosen.str()), std::string::npos);

    // Without random bytes no boundary is made up (from fixed or uninitialised
    // bytes): none is chosen, and the coordinator sends no request. The kernel's generator
    // stands in when OpenSSL's fails.
    PSMultipartForm::setRandomSourcesForTesting([](unsigned char*, size_t) { return false; },
        [](unsigned char*, size_t) { return false; });
    EXPECT_TRUE(PSMultipartForm::boundaryForForm(*hostile).isEmpty());
    // Only the first source is replaced by a failing one; the null pointer leaves the second at
    // its normal function, which then has to supply the boundary.
    PSMultipartForm::setRandomSourcesForTesting([](unsigned char*, size_t) { return false; }, nullptr);
    String fromKernel = PSMultipartForm::boundaryForForm(*hostile);
    EXPECT_FALSE(fromKernel.isEmpty());
    EXPECT_NE(fromKernel.str(), boundary);
    PSMultipartForm::setRandomSourcesForTesting(nullptr, nullptr);
    EXPECT_FALSE(PSMultipartForm::boundaryForForm(*hostile).isEmpty());
}

// Follows two dictionaries from the same coordinator, one with a host that answers nothing and one
// with a host that does. The order of the keys matters, because the first value that is missing
// ends the list.
TEST_F(OrderCoordinatorTest, SystemVersionsStopAtTheFirstMissingValue)
{
    OrderTestHost without(std::set<std::string> {});
    Ref<PSOrderCoordinator> coordinator = makeCoordinator(&without);
    coordinator->initializeOrder(order_);
    Ref<Dictionary> versions = coordinator->systemVersionsDictionary();
    EXPECT_EQ(versions->objectForKey(Value("OSVersion")).asString(), String(pressmark::settings().systemProductVersion));
    Ref<Bundle> main = Bundle::mainBundle();
    // Without a main bundle this is an empty value, so the lookup does not go through a null
    // reference.
    Value bundleVersion = main ? main->objectForInfoDictionaryKey("CFBundleShortVersionString") : Value();
    OrderTestHost host;
    coordinator->setDelegate(&host);
    Ref<Dictionary> answered = coordinator->systemVersionsDictionary();
    // The expectations depend on the process the test runs in, so both outcomes are covered and
    // one of them is checked in a given run.
    if (ISVellappName().isEmpty()) {
        // No host name here: every key after it is left out, the host's version too.
        EXPECT_EQ(versions->count(), 2u);
        EXPECT_FALSE(answered->containsKey(Value("VellappVersion")));
    } else {
        EXPECT_EQ(versions->objectForKey(Value("VellappVersion")).asString(), bundleVersion.asString());
        // The host's own answer takes precedence over the bundle's version, which was used above
        // when the host gave none.
        EXPECT_EQ(answered->objectForKey(Value("VellappVersion")).asString(), "9.9");
    }
}

// Building the cancel form uses up the reason: the first dictionary has a status and the second,
// built right after it, has none. Code that needs the form twice must therefore keep the first
// dictionary.
TEST_F(OrderCoordinatorTest, CancellationReasonTravelsWithTheNextCancelFormOnly)
{
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = makeCoordinator(&host);
    coordinator->initializeOrder(order_);
    coordinator->setCancellationReason(String(PSDataUploadFailedStatusMessage));
    EXPECT_EQ(coordinator->validatedPropertiesForCancelTransaction()->objectForKey(Value("status")).asString(),
        "dataUploadFailed");
    EXPECT_FALSE(coordinator->validatedPropertiesForCancelTransaction()->containsKey(Value("status")));
}

// The first read is kept by the coordinator, so a record saved later under the same service stays
// unseen until a new read is forced.
TEST_F(OrderCoordinatorTest, KeychainIsReadOncePerCoordinatorUnlessForced)
{
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = makeCoordinator(&host);
    coordinator->initializeOrder(order_);
    PSKeychainAccess& keychain = PSKeychainAccess::sharedInstance();
    // The ASSERT inside returns from the lambda alone, and it requires the lambda to return
    // nothing.
    auto save = [&](int person, const char* token) {
        Ref<ISKeychainEntry> entry = ISKeychainEntry::create();
        entry->setPersonId(person);
        entry->setToken(String(token));
        ASSERT_TRUE(keychain.saveKeychainEntry(*entry, String(PSAccountKeychainService), "Development"));
    };
    save(7, "first");
    ASSERT_TRUE(coordinator->authenticationDictionary());
    EXPECT_EQ(coordinator->authenticationDictionary()->objectForKey(Value("token")).asString(), "first");
    save(8, "second");
    // The keychain already holds "second" at this point; "first" shows that the answer comes from
    // the coordinator's kept copy.
    EXPECT_EQ(coordinator->authenticationDictionary()->objectForKey(Value("token")).asString(), "first");
    coordinator->setForceFetchKeychain(true);
    EXPECT_EQ(coordinator->authenticationDictionary()->objectForKey(Value("token")).asString(), "second");
    // The keychain is a shared instance, so the record is removed here to keep it out of later
    // tests.
    keychain.removeKeychainEntryForService(String(PSAccountKeychainService), "Development");
}

// MARK: - Sizing and the progress overlay

TEST_F(OrderCoordinatorTest, PageRequestedFramesFollowTheLimits)
{
    // An expected size of 640 by 480 is the panel's starting size, meaning the request was
    // refused. With a minimum of 600 by 400, the request for 700 by 300 leaves the panel unchanged
    // instead of giving 700 by 400. In the same way 1200 by 500 is not narrowed to the maximum
    // width of 1000. Negative and huge sizes are refused even with no limits set.
    struct Case {
        const char* label;
        Size min, max;
        bool sheet;
        std::vector<Size> requests;
        int expectedResizes;
        Size expectedSize;
    } cases[] = {
        { "same size twice changes once", {}, {}, false, { { 700, 500 }, { 700, 500 } }, 1, { 700, 500 } },
        { "below the minimum, then the same again", { 600, 400 }, {}, false, { { 700, 300 }, { 700, 300 } }, 0,
            { 640, 480 } },
        { "only a maximum: small requests are honoured", {}, { 1000, 900 }, false, { { 50, 40 } }, 1, { 50, 40 } },
        { "above the maximum", {}, { 1000, 900 }, false, { { 1200, 500 } }, 0, { 640, 480 } },
        { "absurd sizes are refused", {}, {}, false, { { -5, 500 }, { 1e9, 1e9 } }, 0, { 640, 480 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OrderTestHost host;
        Ref<PSOrderCoordinator> coordinator = makeCoordinator(&host);
        coordinator->setMinWindowSize(c.min);
        coordinator->setMaxWindowSize(c.max);
        // The counter is read beforehand and only the difference compared, so resizes made while
        // the coordinator was set up do not matter.
        int before = coordinator->panel()->animatedResizes();
        for (Size size : c.requests)
            coordinator->requestPanelFrame({ { 0, 0 }, size });
        EXPECT_EQ(coordinator->panel()->animatedResizes() - before, c.expectedResizes);
        EXPECT_EQ(coordinator->orderWindow()->frame().size, c.expectedSize);
    }

    // As a sheet on a parent with a 22-point title bar, the top edge stays.
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = makeCoordinator(&host);
    Ref<ISWindowModel> parent = ISWindowModel::create();
    parent->setFrame({ { 100, 100 }, { 1000, 800 } });
    coordinator->setWindowForSheet(parent.get());
    // Puts the top edge at 200 + 600 = 800, the value that has to survive the resize.
    coordinator->orderWindow()->setFrame({ { 300, 200 }, { 640, 600 } });
    coordinator->requestPanelFrame({ { 0, 0 }, { 700, 500 } });
    Rect frame = coordinator->orderWindow()->frame();
    // The 500 points requested less the 22 of the parent's title bar.
    EXPECT_EQ(frame.size.height, 478);
    // Window coordinates grow upwards, so a lower panel with the same top edge needs a higher
    // origin: 800 - 478 = 322.
    EXPECT_EQ(frame.origin.y + frame.size.height, 800);
    // The parent's middle lies at 100 + 500 = 600. Taking off 320, half of the 640 width set
    // above, gives 280.
    EXPECT_EQ(frame.origin.x, 100 + 500 - 320);
}

// The overlay's label is left empty when the page already shows the same message, so that the user
// does not read it twice.
TEST_F(OrderCoordinatorTest, ProgressOverlayLeavesOutWhatThePageAlreadySays)
{
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = makeCoordinator(&host);
    startAndLoad(*coordinator, host);
    Ref<PSPanelView> hostView = PSPanelView::create("hostProgress", { { 0, 0 }, { 100, 10 } });
    // Runs of white space count as one space, so the page's text and the first case both read
    // "Preparing your book". The second case merely begins with that text and is left out too,
    // along with its page numbers.
    struct Case {
        const char* label;
        std::optional<String> text;
        std::string shown;
    } cases[] = {
        { "the page's text in other white space", String("Preparing your\n\tbook"), "" },
        { "the page's text and more", String("Preparing your book: page 3 of 20"), "" },
        { "nil", std::nullopt, "" },
        { "another text", String("Rendering pages"), "Rendering pages" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Put in before each call so that an empty label afterwards must have been cleared by the
        // call and cannot be left over from the case before.
        coordinator->panel()->clientProgressTextField()->setText("stale");
        coordinator->displayProgressIndicator(hostView, c.text);
        EXPECT_EQ(coordinator->panel()->clientProgressTextField()->text().str(), c.shown);
        EXPECT_FALSE(coordinator->panel()->clientProgressView()->isHidden());
        EXPECT_EQ(coordinator->panel()->clientProgressIndicator(), hostView);
        EXPECT_EQ(coordinator->panel()->clientProgressView()->superview(), coordinator->panel()->webViewView().get());
        // The position comes from the left and top values in the style of the page's
        // ClientProgressIndicatorView element.
        EXPECT_EQ(coordinator->panel()->clientProgressView()->frame().origin, (Point { 40, 60 }));
    }
    // The last case left "Rendering pages" in the label, so the checks below show that finishing
    // both detaches the overlay and clears its text.
    coordinator->finishProgressDisplay();
    EXPECT_EQ(coordinator->panel()->clientProgressView()->superview(), nullptr);
    EXPECT_EQ(coordinator->panel()->clientProgressTextField()->text(), "");
}

} // namespace
