// Whole orders from the service's invocation: the fake print server as
// configuration and order server (pages whose scripts use "orderContext",
// update, next-action, complete and cancel answers) and Apache's WebDAV as
// upload server. The host double sees the documented messages in order; the
// servers see the documented requests; no secret reaches the log.

#include "pressmark/bundle/ISBundle.hpp"
#include "pressmark/coordinator/PSOrderCoordinator.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"
#include "pressmark/tests/coordinator/OrderTestSupport.hpp"
#include "pressmark/tests/fixtures/ApacheDAVServer.hpp"
#include "keychain/Keychain.hpp"
#include "pressmark/keychain/PSKeychainAccess.hpp"
#include "pressmark/upload/PSOrderUploader.hpp"

#include "fnd/Log.hpp"

#include <gtest/gtest.h>

using namespace fnd;
using pmtest::OrderTestHost;
using pmtest::runMainLoopUntil;

namespace {

// Drives complete orders: an invocation loads a page from the order server, the page's script
// fills the order through orderContext, the assets go to the WebDAV server, and a last request to
// the order server finalizes. Progress depends on the main loop, so the tests run it until a
// condition holds and then assert. The host double is both delegate and UI delegate, and its
// recorded messages give the sequence. Log lines are captured in log_ for the secrecy checks, so
// the sink has to be removed before the fixture goes away.
class EndToEndOrderTest : public pmtest::OrderServerFixture {
protected:
    void SetUp() override
    {
        pmtest::OrderServerFixture::SetUp();
        // A skip inside the base SetUp returns from that function only, so it must be tested here
        // before going on without a server.
        if (IsSkipped())
            return;
        if (auto reason = dav_.start())
            GTEST_SKIP() << *reason;
        pressmark::PSOrderFlowSettings quick = pressmark::orderFlowSettings();
        quick.minimumNextActionPause = 0.05; // the loop's pauses in real time, kept short
        pressmark::setOrderFlowSettings(quick);
        previousSink_ = fnd::setLogSinkForTesting([this](std::string_view line) { log_.emplace_back(line); });
        // TearDown also runs after a skipped SetUp; without this flag it would put the empty
        // previousSink_ in place of a sink that was never replaced.
        sinkInstalled_ = true;
        // Each file's content contains its own name, so an upload stored under the wrong name
        // would show.
        for (const char* name : { "one.jpg", "two.jpg" })
            pmtest::writeFile(folder_.file(name), std::string("pixels of ") + name);
        assets_ = Array::create({ Value(Dictionary::create({ { "id", "A1" }, { "Path", folder_.file("one.jpg") } })),
            Value(Dictionary::create({ { "id", "A2" }, { "Path", folder_.file("two.jpg") } })) });
        service_->setDelegate(&host_);
        service_->setUIDelegate(&host_);
    }
    void TearDown() override
    {
        // The installed sink refers to this fixture, so the earlier one goes back before the base
        // is taken down.
        if (sinkInstalled_)
            fnd::setLogSinkForTesting(std::move(previousSink_));
        pmtest::OrderServerFixture::TearDown();
    }

    /// The script that hands the upload destination to the native side.
    std::string uploadScript() const
    {
        // The values are pasted between single quotes in JavaScript, so none may contain a quote
        // or a backslash. The path /upload/ matches the folder that uploadedFile reads, and
        // uploadFinishedURL names the request made once the files are there.
        return "orderContext.takeValue_forKey_('" + dav_.origin() + "', 'uploadHost');"
               "orderContext.takeValue_forKey_('/upload/', 'uploadPath');"
               "orderContext.takeValue_forKey_('" + std::string(pmtest::ApacheDAVServer::kUser) + "', 'uploadUsername');"
               "orderContext.takeValue_forKey_('" + std::string(pmtest::ApacheDAVServer::kPassword) + "', 'uploadPassword');"
               "orderContext.takeValue_forKey_('" + orderURL("wa/complete") + "', 'uploadFinishedURL');";
    }
    Ref<PSOrderCoordinator> invoke()
    {
        service_->invokeService(nullptr, assets_.get(), Dictionary::create({ { "ProductName", "Prints" } }).get());
        // Read straight after the invocation, so the coordinator must exist by the time
        // invokeService returns. The added reference lets a test inspect the order after it has
        // ended.
        Ref<PSOrderCoordinator> coordinator = Ref<PSOrderCoordinator>::retain(service_->coordinator()->asOrderCoordinator());
        coordinators_.push_back(coordinator);
        return coordinator;
    }
    std::string uploadedFile(const std::string& name) const
    {
        // Reads the server's folder directly instead of asking over HTTP. A missing file gives an
        // empty text, so the comparison fails instead of throwing.
        std::ifstream in(dav_.documentRoot() + "/upload/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Looks for the upload password and for the account token that the page of the first test
    // passes as kcToken.
    void expectNoSecretLogged() const
    {
        for (const auto& line : log_) {
            EXPECT_EQ(line.find(pmtest::ApacheDAVServer::kPassword), std::string::npos) << line;
            EXPECT_EQ(line.find("account-token"), std::string::npos) << line;
        }
    }

    pmtest::ApacheDAVServer dav_;
    pmtest::TempFolder folder_;
    Ref<Array> assets_;
    OrderTestHost host_;
    std::vector<std::string> log_;
    fnd::LogSink previousSink_;
    bool sinkInstalled_ = false;
};

// The page supplies P-100 and the upload destination, both files are uploaded, and the answer of
// wa/complete supplies W-100. No polling takes place on this path.
TEST_F(EndToEndOrderTest, OrderRunsFromInvocationThroughUploadToFinalization)
{
    // Every debug switch on: still no secret in the log.
    std::vector<bool*> switches { &ISInvocationDebugEnabled, &ISMessengerDebugEnabled, &ISRequestDebugEnabled,
        &ISResponseDebugEnabled, &ISResponseContextDebugEnabled, &ISOrderProgressDebugEnabled };
    std::vector<bool> saved;
    for (bool* flag : switches) {
        saved.push_back(*flag);
        *flag = true;
    }
    // The destructor puts the flags back even when a fatal assertion returns early. It works on
    // references, so both vectors are declared before it and outlive it.
    struct Restore {
        std::vector<bool*>& flags;
        std::vector<bool>& values;
        ~Restore()
        {
            for (size_t i = 0; i < flags.size(); ++i)
                *flags[i] = values[i];
        }
    } restore { switches, saved };
    // The zero timeout runs after loadContext has returned, so the native side is told that
    // loading finished before the upload destination arrives and didUpdateContext is called.
    serve("wa/initializeOrder", "<html><body><script>\n"
                                "function loadContext() {\n"
                                "  orderContext.takeValue_forKey_('P-100', 'purchaseOrderNumber');\n"
                                "  orderContext.takeValue_forKey_('5', 'kcPersonId');\n"
                                "  orderContext.takeValue_forKey_('account-token', 'kcToken');\n"
                                "  orderContext.takeValue_forKey_(true, 'hasUpdatedAccountInfo');\n"
                                "  orderContext.didFinishLoading();\n"
                                "  setTimeout(function() { "
            + uploadScript() + " orderContext.didUpdateContext(); }, 0);\n"
                               "}\n</script></body></html>");
    serve("wa/complete", plistText(Value(Dictionary::create({ { "webOrderNumber", "W-100" } }))), "text/plist");
    Ref<PSOrderCoordinator> coordinator = invoke();
    // The last host message marks the end of the order, so everything checked below has already
    // happened.
    ASSERT_TRUE(runMainLoopUntil([&] { return host_.count("printService:didFinalizeOrder:") == 1; }, std::chrono::seconds(60)));
    // The whole list is compared, so an extra, missing or reordered message fails, not just a
    // wrong count.
    EXPECT_EQ(host_.orderMessages(), (std::vector<std::string> { "printServiceDidBeginModalTransaction:",
                                          "printService:didBeginUploadingAssets:uploader:",
                                          "printService:didUploadAssetsForOrder:", "printService:didFinalizeOrder:" }));
    EXPECT_EQ(uploadedFile("one.jpg"), "pixels of one.jpg");
    EXPECT_EQ(uploadedFile("two.jpg"), "pixels of two.jpg");
    // The first number was set by the page's script, the second came with the completing answer,
    // so both sources reach the same working order.
    EXPECT_EQ(*coordinator->workingOrder()->orderNumber(), "P-100");
    EXPECT_EQ(*coordinator->workingOrder()->webOrderNumber(), "W-100");
    EXPECT_EQ(requests("wa/initializeOrder"), 1);
    EXPECT_EQ(requests("wa/complete"), 1);
    EXPECT_EQ(requests("wa/cancelOrder"), 0);
    std::string complete = requestBody("wa/complete", 1);
    EXPECT_NE(complete.find("name=\"authentication\""), std::string::npos); // the order server's own request
    EXPECT_NE(complete.find("name=\"Assets\""), std::string::npos);
    // The upload password is meant for the WebDAV server and must not travel back to the order
    // server.
    EXPECT_EQ(complete.find(pmtest::ApacheDAVServer::kPassword), std::string::npos);
    expectNoSecretLogged();
    // An empty log would let the secrecy check pass without having examined anything.
    EXPECT_FALSE(log_.empty()); // the switches did log
    // The page handed over account data, so the account entry for "Development" is removed to keep
    // it from reaching later tests.
    PSKeychainAccess::sharedInstance().removeKeychainEntryForService(String(PSAccountKeychainService), "Development");
}

// The answers chain: wa/updateOrder returns attempt 1, the first status request sends 1 and
// receives 2, the second sends 2 and receives 3, and the third sends 3 and receives the upload
// destination.
TEST_F(EndToEndOrderTest, OrderPollsThroughNextActionsBeforeCompleting)
{
    host_.formattedAssets = nullptr;
    // The page gives no upload destination but names a key path the client must supply, which is
    // why the host is asked for valuesForKeyPaths before uploading starts.
    serve("wa/initializeOrder", "<html><body><script>\n"
                                "function loadContext() {\n"
                                "  orderContext.takeValue_forKey_('P-200', 'purchaseOrderNumber');\n"
                                "  orderContext.takeValue_forKey_(['Assets.price'], 'requiredKeyPathsFromClient');\n"
                                "  orderContext.didFinishLoading();\n"
                                "}\n</script></body></html>");
    // Builds an answer that asks for another request to wa/checkStatus. The attempt number has no
    // part in the control flow here; it is there to be found again in the next request's body.
    auto next = [&](int attempt) {
        return plistText(Value(Dictionary::create({ { "nextActionURL", orderURL("wa/checkStatus") },
            { "nextActionSleepTime", 10 }, { "attempt", attempt }, { "orderNumber", "P-200" } })));
    };
    serve("wa/updateOrder", next(1), "text/plist");
    // The number is the position of the request on this path, so the first status request receives
    // attempt 2.
    serveNth("wa/checkStatus", 1, next(2), "text/plist");
    serveNth("wa/checkStatus", 2, next(3), "text/plist");
    // No nextActionURL in this answer, so the polling ends, and the upload details it carries let
    // the order go on.
    serveNth("wa/checkStatus", 3,
        plistText(Value(Dictionary::create({ { "webOrderNumber", "W-200" }, { "uploadHost", dav_.origin() },
            { "uploadPath", "/upload/" }, { "uploadUsername", pmtest::ApacheDAVServer::kUser },
            { "uploadPassword", pmtest::ApacheDAVServer::kPassword }, { "uploadFinishedURL", orderURL("wa/complete") } }))),
        "text/plist");
    // An empty dictionary is enough to finalize; the web order number W-200 stays as the last
    // status answer set it.
    serve("wa/complete", plistText(Value(Dictionary::create())), "text/plist");
    Ref<PSOrderCoordinator> coordinator = invoke();
    ASSERT_TRUE(runMainLoopUntil([&] { return host_.count("printService:didFinalizeOrder:") == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(host_.orderMessages(), (std::vector<std::string> { "printServiceDidBeginModalTransaction:",
                                          "printService:valuesForKeyPaths:forAssets:",
                                          "printService:didBeginUploadingAssets:uploader:",
                                          "printService:didUploadAssetsForOrder:", "printService:didFinalizeOrder:" }));
    EXPECT_EQ(requests("wa/updateOrder"), 1);
    EXPECT_EQ(requests("wa/checkStatus"), 3);
    EXPECT_EQ(requests("wa/complete"), 1);
    // Matches a form part from its name to the line break after the value, so attempt 1 is not
    // mistaken for 10. Finding each number in the request of the same position shows that an
    // answer's values are sent on.
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_NE(requestBody("wa/checkStatus", attempt).find("name=\"attempt\"\r\n\r\n" + std::to_string(attempt) + "\r\n"),
            std::string::npos);
    EXPECT_EQ(*coordinator->workingOrder()->webOrderNumber(), "W-200");
    EXPECT_EQ(uploadedFile("two.jpg"), "pixels of two.jpg");
    expectNoSecretLogged();
}

// Both routes must give the host the same three messages, whether the page's script or the service
// starts the cancellation.
TEST_F(EndToEndOrderTest, OrdersAreCancelledFromThePageAndFromTheHost)
{
    serve("wa/initializeOrder", "<html><body><script>\n"
                                "function loadContext() { orderContext.didFinishLoading(); }\n"
                                "function cancelFromPage() { orderContext.didCancelOrder(); }\n"
                                "</script></body></html>");
    Ref<PSOrderCoordinator> first = invoke();
    // The page function exists once the page has arrived, so the initial response is awaited
    // before calling it.
    ASSERT_TRUE(runMainLoopUntil([&] { return first->hasReceivedInitialResponse(); }));
    first->callPageFunction("cancelFromPage");
    // Checked without running the loop again, so the messages must be delivered before
    // callPageFunction returns.
    EXPECT_EQ(host_.orderMessages(), (std::vector<std::string> { "printServiceDidBeginModalTransaction:",
                                          "willCancelOrder:", "printService:didCancelOrder:" }));
    EXPECT_FALSE(first->orderWindow()->isVisible());

    // The host double collects across orders; cleared, it shows the second order's messages by
    // themselves.
    host_.messages.clear();
    Ref<PSOrderCoordinator> second = invoke();
    ASSERT_TRUE(runMainLoopUntil([&] { return second->hasReceivedInitialResponse(); }));
    service_->cancelOrder();
    EXPECT_EQ(host_.orderMessages(), (std::vector<std::string> { "printServiceDidBeginModalTransaction:",
                                          "willCancelOrder:", "printService:didCancelOrder:" }));
    // The host has its messages at once, but the request to the server still needs the loop to
    // run.
    ASSERT_TRUE(runMainLoopUntil([&] { return requests("wa/cancelOrder") == 1; }));
    EXPECT_NE(requestBody("wa/cancelOrder", 1).find("name=\"service\"\r\n\r\nPrintsService\r\n"), std::string::npos);
    // One page load for each invocation, so the second order started afresh instead of reusing the
    // first page.
    EXPECT_EQ(requests("wa/initializeOrder"), 2);
    EXPECT_EQ(host_.count("printService:didFinalizeOrder:"), 0);
}

} // namespace
