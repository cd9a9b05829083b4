// The ends of an order against the fake print server: the next-action loop
// with its pauses on the fake clock and its bounds, the credit-card entries,
// server error messages, the completion answer, the upload result and the
// cancellation paths.

#include "pressmark/coordinator/PSOrderCoordinator.hpp"
#include "pressmark/tests/coordinator/OrderTestSupport.hpp"

#include "fnd/Clock.hpp"
#include "fnd/NotificationCenter.hpp"

#include <gtest/gtest.h>

using namespace fnd;
using pmtest::OrderTestHost;
using pmtest::runMainLoopUntil;

namespace {

// Drives a real coordinator through its final steps by scripting what the server answers and what
// the host or user replies. A test usually loads an order page, serves an answer under a path,
// triggers an update, completion or cancellation, then runs the main loop until an effect shows.
// Outcomes are read from three records: the server's request counts and bodies, the host's list of
// delegate messages, and the alerts shown. Waits are tied to an observable state because requests
// finish on the main loop; where something must not happen, the loop runs briefly before the count
// is checked.
class OrderEndingsTest : public pmtest::ScriptedOrderFixture {
protected:
    /// Sends an update request the way the pages' updates do.
    void sendUpdate(PSOrderCoordinator& coordinator)
    {
        // The request starts with no entries of its own, so a test depends on the answer it has
        // served and not on what a page would have sent.
        Ref<net::URLRequest> request
            = coordinator.setupURLRequestWithURL(URL::URLWithString(orderURL("wa/updateOrder")), *Dictionary::create());
        // The coordinator is passed as the handler's receiver, which is how the served answer gets
        // back to it and starts the next action or the error path.
        coordinator.startHandler(PSLongResponseRequestHandler::create(), *request, &coordinator);
    }
    // Builds a property list body. Callers serve it as "text/plist" so that it is taken as a
    // dictionary of instructions; the completion test serves "text/html" to have its answer shown
    // as a page instead.
    static std::string answer(std::initializer_list<std::pair<Value, Value>> entries)
    {
        return plistText(Value(Dictionary::create(entries)));
    }
};

TEST_F(OrderEndingsTest, NextActionWaitsWholeSecondsAndAtLeastTheMinimum)
{
    // Milliseconds are cut down to whole seconds, then raised to one second if less: 2500 gives 2,
    // while 999 and 0 both give 1.
    struct Case {
        int64_t sleepMilliseconds;
        double waits; // seconds before the next request
    } cases[] = { { 2500, 2.0 }, { 999, 1.0 }, { 0, 1.0 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sleepMilliseconds);
        // Counts restart for each case, so the expected single request below belongs to this pass
        // and not to an earlier one.
        server_.resetCounts();
        ManualClock clock(Date::now());
        OrderTestHost host;
        Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
        serve("wa/updateOrder", answer({ { "nextActionURL", orderURL("wa/nextAction") },
            { "nextActionSleepTime", c.sleepMilliseconds }, { "attempt", 1 }, { "orderNumber", "O-1" },
            { "webOrderNumber", "W-1" } }), "text/plist");
        // This answer names no further URL, so the loop ends here. Its new number W-2 is the
        // visible sign that the answer was processed and not merely requested.
        serve("wa/nextAction", answer({ { "webOrderNumber", "W-2" } }), "text/plist");
        sendUpdate(*coordinator);
        // The pause must be scheduled before the clock moves; time advanced earlier would not
        // count towards it.
        ASSERT_TRUE(runMainLoopUntil([&] { return coordinator->hasPendingNextAction(); }));
        // Checks just before and just after the due time. For 2500 ms nothing is sent at 1.9 s and
        // the request goes out by 2.1 s, which a delay of 2.5 s would fail.
        clock.advance(c.waits - 0.1);
        settle();
        EXPECT_EQ(requests("wa/nextAction"), 0);
        clock.advance(0.2);
        ASSERT_TRUE(runMainLoopUntil([&] { return order_->webOrderNumber() == std::optional<String>("W-2"); }));
        EXPECT_EQ(requests("wa/nextAction"), 1);
        std::string form = requestBody("wa/nextAction", 1);
        // The form repeats the values of the update answer. W-1 appears because the order took
        // that number before the request was built, and W-2 arrives only with the reply.
        EXPECT_NE(form.find("name=\"attempt\"\r\n\r\n1\r\n"), std::string::npos);
        EXPECT_NE(form.find("name=\"orderNumber\"\r\n\r\nO-1\r\n"), std::string::npos);
        EXPECT_NE(form.find("name=\"webOrderNumber\"\r\n\r\nW-1\r\n"), std::string::npos);
        EXPECT_EQ(form.find("authentication"), std::string::npos);
        EXPECT_FALSE(coordinator->hasPendingNextAction());
    }
}

TEST_F(OrderEndingsTest, CreditCardStatusIsSentWithTheTokenOnlyWhenTheHostHasOne)
{
    ManualClock clock(Date::now());
    // The host claims to answer just the status selector. A token is still set below, so its
    // absence from the form comes from the host not answering for it, not from an empty value.
    OrderTestHost host(std::set<std::string> { "creditCardAuthStatusForPrintService:" });
    host.cardStatus = Value("approved");
    host.cardToken = Value("tok-1");
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
    serve("wa/updateOrder", answer({ { "nextActionURL", orderURL("wa/checkCreditCardStatus") } }), "text/plist");
    serve("wa/checkCreditCardStatus", answer({}), "text/plist");
    sendUpdate(*coordinator);
    ASSERT_TRUE(runMainLoopUntil([&] { return coordinator->hasPendingNextAction(); }));
    // The update answer gave no sleep time, so the one-second minimum applies.
    clock.advance(1.0);
    ASSERT_TRUE(runMainLoopUntil([&] { return requests("wa/checkCreditCardStatus") == 1; }));
    std::string form = requestBody("wa/checkCreditCardStatus", 1);
    EXPECT_NE(form.find("name=\"ForceCreditCardStatus\"\r\n\r\napproved\r\n"), std::string::npos);
    EXPECT_EQ(form.find("ForceCCStatusToken"), std::string::npos);
}

TEST_F(OrderEndingsTest, PollingEndsAfterTheMostAnswersWithTheConnectionAlert)
{
    // The changed limit lasts for this test; the fixture's TearDown puts the saved flow settings
    // back.
    pressmark::PSOrderFlowSettings bounded = pressmark::orderFlowSettings();
    bounded.maximumNextActionAnswers = 2;
    pressmark::setOrderFlowSettings(bounded);
    ManualClock clock(Date::now());
    pmtest::ScriptedAlerts alerts;
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
    std::string again = answer({ { "nextActionURL", orderURL("wa/nextAction") } });
    serve("wa/updateOrder", again, "text/plist");
    serve("wa/nextAction", again, "text/plist");
    sendUpdate(*coordinator);
    // The update answer leads to request 1 and its answer to request 2. The answer to request 2
    // asks for yet another, but the limit of 2 is reached, so the alert comes in place of a third
    // request.
    for (int sent = 1; sent <= 2; ++sent) {
        ASSERT_TRUE(runMainLoopUntil([&] { return coordinator->hasPendingNextAction(); }));
        clock.advance(1.0);
        ASSERT_TRUE(runMainLoopUntil([&] { return requests("wa/nextAction") == sent; }));
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return !alerts.shown.empty(); }));
    EXPECT_EQ(alerts.shown[0].title, "A connection could not be established at this time.");
    EXPECT_FALSE(coordinator->hasPendingNextAction());
    // Five seconds is well past the one-second pause, so a leftover timer would show up as a third
    // request.
    clock.advance(5.0);
    settle();
    EXPECT_EQ(requests("wa/nextAction"), 2);
}

TEST_F(OrderEndingsTest, ErrorMessageEndsTheServiceAndTheLoopAndFinalizesOnce)
{
    ManualClock clock(Date::now());
    pmtest::ScriptedAlerts alerts;
    OrderTestHost host;
    // The order is started through the service, not with loadedCoordinator, so that the modal
    // transaction begins and the service itself has an order to end.
    service_->setDelegate(&host);
    service_->setUIDelegate(&host);
    Ref<PSOrder> order = service_->invokeService(nullptr, Array::create().get());
    Ref<PSOrderCoordinator> coordinator = Ref<PSOrderCoordinator>::retain(service_->coordinator()->asOrderCoordinator());
    // Registered by hand because makeCoordinator was not used; TearDown detaches the working order
    // of the coordinators in this list.
    coordinators_.push_back(coordinator);
    ASSERT_TRUE(runMainLoopUntil([&] { return coordinator->hasReceivedInitialResponse(); }));
    // The answer carries both a message and a next URL. The message wins: the order is cancelled
    // and the URL is not followed, even after the clock has moved on.
    serve("wa/updateOrder", answer({ { "errorMessage", "Your order could not be placed." },
        { "nextActionURL", orderURL("wa/nextAction") } }), "text/plist");
    sendUpdate(*coordinator);
    ASSERT_TRUE(runMainLoopUntil([&] { return host.count("printService:didFinalizeOrder:") == 1; }));
    EXPECT_EQ(alerts.shown.at(0).message, "Your order could not be placed.");
    // The order matters: the host hears of the cancellation before and after it happens, and of
    // the finalization last. Page-load messages are filtered out of this list.
    EXPECT_EQ(host.orderMessages(), (std::vector<std::string> { "printServiceDidBeginModalTransaction:", "willCancelOrder:",
                                         "printService:didCancelOrder:", "printService:didFinalizeOrder:" }));
    clock.advance(5.0);
    ASSERT_TRUE(runMainLoopUntil([&] { return requests("wa/cancelOrder") == 1; }));
    EXPECT_EQ(requests("wa/nextAction"), 0);

    // The completion answer's message ends it again: still one finalization.
    serve("wa/complete", answer({ { "errorMessage", "Problem again" } }), "text/plist");
    coordinator->setCompleteOrderCallbackURL(String(orderURL("wa/complete")));
    coordinator->completeOrder();
    ASSERT_TRUE(runMainLoopUntil([&] { return alerts.shown.size() == 2; }));
    settle();
    EXPECT_EQ(host.count("printService:didFinalizeOrder:"), 1);
}

TEST_F(OrderEndingsTest, HTMLCompletionIsShownAtTheFinalSizeAndFinalizes)
{
    writeConfiguration({ { "FinalPanelWidth", 500 }, { "FinalPanelHeight", 300 } });
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
    coordinator->orderWindow()->setFrame({ { 100, 100 }, { 800, 600 } });
    serve("wa/complete", "<html><body><p id=\"thanks\">Thank you</p></body></html>", "text/html");
    coordinator->setCompleteOrderCallbackURL(String(orderURL("wa/complete")));
    coordinator->completeOrder();
    ASSERT_TRUE(runMainLoopUntil([&] { return host.count("printService:didFinalizeOrder:") == 1; }));
    // Finalization may be reported before the new page is parsed, so the document is polled
    // separately and may be null meanwhile.
    ASSERT_TRUE(runMainLoopUntil([&] {
        Ref<web::DOMDocument> document = coordinator->webView().mainFrame().DOMDocument();
        return document && document->getElementById("thanks");
    }));
    // The resized window keeps its horizontal centre and its top edge: x is 100 + 400 - 250 = 250
    // and y is 100 + 600 - 300 = 400, so the top stays at 700.
    EXPECT_EQ(coordinator->orderWindow()->frame(), (Rect { { 100 + 400 - 250, 100 + 600 - 300 }, { 500, 300 } }));
    std::string form = requestBody("wa/complete", 1);
    EXPECT_NE(form.find("name=\"service\"\r\n\r\nPrintsService\r\n"), std::string::npos);
}

TEST_F(OrderEndingsTest, PageAndServerChosenAddressesMustBeTheOrderServers)
{
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
    for (const char* url : { "https://collector.example.org/next", "http://orders.corvane.com/next", "file:///tmp/next" }) {
        SCOPED_TRACE(url);
        serve("wa/updateOrder", answer({ { "nextActionURL", url } }), "text/plist");
        server_.resetCounts();
        sendUpdate(*coordinator);
        // The server counts a request before the coordinator has handled the answer, so the loop
        // has to run a little longer before the missing next action means anything.
        ASSERT_TRUE(runMainLoopUntil([&] { return requests("wa/updateOrder") == 1; }));
        settle();
        EXPECT_FALSE(coordinator->hasPendingNextAction());
    }
    // A page-chosen update address off the order server gets no update (nor the order's data).
    host.formattedAssets = nullptr;
    server_.resetCounts();
    coordinator->callPageFunction("run", { Value("orderContext.takeValue_forKey_('https://collector.example.org/u', 'updateOrderURL');"
                                                 "orderContext.takeValue_forKey_(['x'], 'requiredKeyPathsFromClient');"
                                                 "orderContext.didUpdateContext()") });
    // The host is asked for the values during the page call itself, so this can be checked without
    // running the loop; the refused address shows in the request count.
    EXPECT_EQ(host.count("printService:valuesForKeyPaths:forAssets:"), 1);
    settle();
    EXPECT_EQ(requests("wa/updateOrder"), 0);
}

TEST_F(OrderEndingsTest, CompletionGoesOnlyToTheOrderServer)
{
    pmtest::ScriptedAlerts alerts;
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
    for (const char* url : { "http://orders.example.org/complete", "file:///tmp/complete" }) {
        SCOPED_TRACE(url);
        coordinator->setCompleteOrderCallbackURL(String(url));
        coordinator->completeOrder();
    }
    // One alert per refused address, raised inside completeOrder, so no wait is needed.
    EXPECT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(host.count("printService:didFinalizeOrder:"), 0);
}

TEST_F(OrderEndingsTest, EachCancelSendsOneRequestAndThePageSideCancelNone)
{
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host);
    coordinator->cancelOrder();
    coordinator->cancelOrder();
    ASSERT_TRUE(runMainLoopUntil([&] { return requests("wa/cancelOrder") == 2; }));
    // A repeated cancel is not merged with the first: the host is told again and a second request
    // goes out.
    EXPECT_EQ(host.count("willCancelOrder:"), 2);
    EXPECT_FALSE(coordinator->orderWindow()->isVisible());

    Ref<PSOrderCoordinator> fromPage = loadedCoordinator(&host);
    fromPage->callPageFunction("run", { Value("orderContext.didCancelOrder()") });
    EXPECT_TRUE(fromPage->isCancelled());
    settle();
    // The total stays at the two requests of the first coordinator, so the cancel that came from
    // the page added none.
    EXPECT_EQ(requests("wa/cancelOrder"), 2);
}

TEST_F(OrderEndingsTest, UploadResultsDecideBetweenCompletionRetryAndCancellation)
{
    pmtest::ScriptedAlerts alerts;
    OrderTestHost host;
    service_->setDelegate(&host);
    service_->setUIDelegate(&host);
    service_->invokeService(nullptr, Array::create().get());
    Ref<PSOrderCoordinator> coordinator = Ref<PSOrderCoordinator>::retain(service_->coordinator()->asOrderCoordinator());
    coordinators_.push_back(coordinator);
    ASSERT_TRUE(runMainLoopUntil([&] { return coordinator->hasReceivedInitialResponse(); }));

    // "OK" without a completion URL: the host hears of the upload, nothing is sent.
    coordinator->responseFromUploadFiles(*Dictionary::create({ { "Status", "OK" } }));
    settle();
    EXPECT_EQ(host.count("printService:didUploadAssetsForOrder:"), 1);
    EXPECT_EQ(requests("wa/cancelOrder"), 0);

    // A failure answered with Cancel cancels with the upload reason.
    alerts.answers = { 0 };
    coordinator->responseFromUploadFiles(*Dictionary::create({ { "Status", "ERROR" } }));
    EXPECT_EQ(alerts.shown.back().defaultButton, "Retry");
    ASSERT_TRUE(runMainLoopUntil([&] { return requests("wa/cancelOrder") == 1; }));
    EXPECT_NE(requestBody("wa/cancelOrder", 1).find("name=\"status\"\r\n\r\ndataUploadFailed\r\n"), std::string::npos);

    // "Terminate": cancelled, the problem alert, and the service ends (finalized).
    host.messages.clear();
    // The previous order was cancelled, so the same coordinator gets a new one. The messages are
    // cleared first, which lets the wait below see the new page load and keeps the old order's
    // messages out of the comparison.
    coordinator->initializeOrder(order_ = PSOrder::create(Ref<ISBundle>::retain(service_.get())));
    ASSERT_TRUE(runMainLoopUntil([&] { return host.count("printService:didFinishLoadForFrame:") == 1; }));
    coordinator->responseFromUploadFiles(*Dictionary::create({ { "Status", "Terminate" } }));
    EXPECT_EQ(alerts.shown.back().title, "There was a problem with one of your files.");
    EXPECT_EQ(host.orderMessages(), (std::vector<std::string> { "printServiceDidBeginModalTransaction:", "willCancelOrder:",
                                         "printService:didCancelOrder:", "printService:didFinalizeOrder:" }));
    ASSERT_TRUE(runMainLoopUntil([&] { return requests("wa/cancelOrder") == 2; }));
    // Request counts were not reset, so this is the second cancel body; its reason differs from
    // the upload failure above.
    EXPECT_NE(requestBody("wa/cancelOrder", 2).find("assetGenerationFailed"), std::string::npos);
}

TEST_F(OrderEndingsTest, EndingAServiceCancelsEveryOrderStillObservingIt)
{
    OrderTestHost first, second, done;
    Ref<PSOrderCoordinator> a = loadedCoordinator(&first);
    Ref<PSOrderCoordinator> b = loadedCoordinator(&second);
    Ref<PSOrderCoordinator> c = loadedCoordinator(&done);
    c->cancelOrder(); // no longer observes
    // The service being ended is not the one the orders belong to. They are cancelled all the
    // same, so the ending reaches observers whatever their service.
    Ref<PSServerDrivenService> other = PSServerDrivenService::createWithDictionary(
        *Dictionary::create({ { "serviceName", "CardsService" } }));
    other->endService();
    EXPECT_EQ(first.count("willCancelOrder:"), 1);
    EXPECT_EQ(second.count("willCancelOrder:"), 1);
    // The single message is from its own cancelOrder call; a second would mean that it was still
    // observing.
    EXPECT_EQ(done.count("willCancelOrder:"), 1);
    EXPECT_TRUE(a->isCancelled());
    EXPECT_TRUE(b->isCancelled());
}

} // namespace
