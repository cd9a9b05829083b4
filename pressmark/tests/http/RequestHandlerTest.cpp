// The request handler against the fake print service: content-type tests,
// the body seen during the completion callback and emptied after it, a
// redirect, failures, the synchronous loads and the POST form that does
// nothing.

#include "pressmark/http/PSRequestHandler.hpp"
#include "pressmark/tests/fixtures/ApacheDAVServer.hpp"
#include "pressmark/tests/fixtures/FakePrintServer.hpp"
#include "testing/RunLoopWait.hpp"

#include "fnd/Date.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"

#include <gtest/gtest.h>

using namespace fnd;

namespace {

// Records what the handler shows during its callbacks.
class HandlerRecorder final : public PSRequestHandlerDelegate {
public:
    // Everything is copied here because the handler empties its data and drops its response once
    // the callback returns. "(null)" keeps missing data apart from an empty body.
    void connectionDidFinishLoadingFromHandler(net::URLConnection&, PSRequestHandler& handler) override
    {
        finished = true;
        body = handler.receivedData() ? std::string(reinterpret_cast<const char*>(handler.receivedData()->bytes()),
                                            handler.receivedData()->length())
                                      : "(null)";
        contentType = handler.responseContentType().value_or(String("(none)")).utf8();
        html = handler.isHTMLResponse();
        plist = handler.isPlistResponse();
        xml = handler.isXMLResponse();
        from = &handler;
    }
    void connectionDidFailWithErrorFromHandler(net::URLConnection&, const Ref<Error>& failure,
        PSRequestHandler& handler) override
    {
        failed = true;
        error = failure;
        from = &handler;
        // True only for data that exists and is empty; a null receivedData() leaves it false.
        emptyAtFailure = handler.receivedData() && handler.receivedData()->length() == 0;
    }
    // Returns once either callback has come, or false after 30 seconds. The flags are never reset,
    // so a recorder serves for one load; a second wait would return at once.
    bool wait()
    {
        return lumtest::runLoopUntil(RunLoop::main(), [this] { return finished || failed; }, std::chrono::seconds(30),
            std::chrono::milliseconds(50));
    }

    bool finished = false;
    bool failed = false;
    bool emptyAtFailure = false;
    std::string body;
    std::string contentType;
    bool html = false;
    bool plist = false;
    bool xml = false;
    Ref<Error> error;
    // Kept to compare identities, not to own or use the handler later.
    PSRequestHandler* from = nullptr;
};

// Supplies only the server. Each test makes its own handlers, since what a handler holds between
// loads is part of what is tested.
class RequestHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto reason = server_.start())
            GTEST_SKIP() << *reason;
    }
    pmtest::FakePrintServer server_;
};

} // namespace

TEST_F(RequestHandler, ContentTypeTestsAreExact)
{
    struct Case {
        const char* type;
        // At most one is true. The whole header value is compared, so a charset parameter makes
        // text/html match nothing, and application/xml does not count as XML.
        bool html, plist, xml;
    } cases[] = {
        { "text/html", true, false, false },
        { "text/html; charset=utf-8", false, false, false },
        { "text/plist", false, true, false },
        { "text/xml", false, false, true },
        { "application/xml", false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Ref<PSRequestHandler> handler = PSRequestHandler::create();
        HandlerRecorder recorder;
        handler->getDataFromURLString(String(server_.url("/type?value=" + std::string(c.type))), &recorder);
        ASSERT_TRUE(recorder.wait());
        ASSERT_TRUE(recorder.finished);
        // The type is handed on with its parameters, which is why the exact comparison fails for
        // the charset case.
        EXPECT_EQ(recorder.contentType, c.type);
        EXPECT_EQ(recorder.html, c.html);
        EXPECT_EQ(recorder.plist, c.plist);
        EXPECT_EQ(recorder.xml, c.xml);
    }
}

TEST_F(RequestHandler, TheBodyIsReadDuringTheCallbackAndEmptiedAfterIt)
{
    Ref<PSRequestHandler> handler = PSRequestHandler::create();
    // The default, which must also reach the request itself, as checked below.
    EXPECT_EQ(handler->timeout(), 30.0);
    HandlerRecorder recorder;
    Ref<Dictionary> callerData = Dictionary::create({ { "purpose", "update" } });
    handler->getDataFromURL(URL::URLWithString(String(server_.url("/package/legacy"))), &recorder, callerData);
    // The request is available as soon as the call returns, before the run loop has delivered
    // anything.
    EXPECT_EQ(handler->request()->cachePolicy(), net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_EQ(handler->request()->timeoutInterval(), 30.0);
    ASSERT_TRUE(recorder.wait());
    ASSERT_TRUE(recorder.finished);
    EXPECT_EQ(recorder.from, handler.get());
    EXPECT_NE(recorder.body.find("<key>success</key>"), std::string::npos) << recorder.body;
    ASSERT_TRUE(handler->receivedData());
    // The data object stays but is empty, and the response is gone, so a caller that wants either
    // must take it during the callback.
    EXPECT_EQ(handler->receivedData()->length(), 0u);
    EXPECT_FALSE(handler->response());
    // The caller's dictionary outlives the load, and it is the same object, not a copy.
    EXPECT_EQ(handler->requestUserInfo().get(), callerData.get());

    // A redirect's own answer does not stay in front of the final body.
    HandlerRecorder redirected;
    // The target is escaped so that its own query stays part of the "to" value: it decodes to
    // /type?value=text/xml. The body must be that page alone.
    handler->getDataFromURLString(String(server_.url("/redirect?to=/type%3Fvalue%3Dtext/xml")), &redirected);
    ASSERT_TRUE(redirected.wait());
    ASSERT_TRUE(redirected.finished);
    EXPECT_EQ(redirected.body, "<html></html>");
    EXPECT_TRUE(redirected.xml);

    // The same handler again, keeping the delegate it has.
    HandlerRecorder kept;
    handler->setDelegate(&kept);
    // A null delegate argument leaves the one set above in place; it does not clear it.
    handler->getDataFromURLString(String(server_.url("/echo")), nullptr);
    ASSERT_TRUE(kept.wait());
    EXPECT_TRUE(kept.finished);
    // An echo of a request without a body. "" and not "(null)" means the data object exists even
    // when nothing was received.
    EXPECT_EQ(kept.body, "");
}

TEST_F(RequestHandler, FailuresGoToTheDelegateAndThePostFormStartsNothing)
{
    std::string closed = "http://127.0.0.1:" + std::to_string(pmtest::ApacheDAVServer::freeLoopbackPort()) + "/x";
    // One URL that cannot be connected to and one that cannot be parsed. Both must fail through
    // the delegate, so a caller needs only one error path.
    for (const std::string& url : { closed, std::string("not a url") }) {
        SCOPED_TRACE(url);
        Ref<PSRequestHandler> handler = PSRequestHandler::create();
        HandlerRecorder recorder;
        handler->getDataFromURLString(String(url), &recorder);
        ASSERT_TRUE(recorder.wait());
        EXPECT_TRUE(recorder.failed);
        EXPECT_TRUE(recorder.error);
        EXPECT_TRUE(recorder.emptyAtFailure);
    }

    Ref<PSRequestHandler> handler = PSRequestHandler::create();
    HandlerRecorder recorder;
    handler->getDataFromURLWithPostAttributes(URL::URLWithString(String(server_.url("/echo"))),
        Dictionary::create({ { "a", "b" } }).get(), &recorder);
    // Gives a load that was started by mistake time to call back; without running the loop the
    // check below would pass too easily.
    RunLoop::main().runMode(RunLoopMode::defaultMode(), Date::dateWithTimeIntervalSinceNow(0.2), false);
    EXPECT_FALSE(recorder.finished || recorder.failed);
    // Null, not empty as after a failed load: the call did not even prepare one.
    EXPECT_FALSE(handler->receivedData());
    EXPECT_FALSE(handler->request());
    EXPECT_EQ(server_.count("/echo"), 0);

    // A handler without a delegate runs silently.
    Ref<PSRequestHandler> silent = PSRequestHandler::create();
    silent->getDataFromURLString(String(server_.url("/empty")), nullptr);
    // With no delegate there is no callback to wait for, so the server's count and the handler's
    // dropped response are polled instead. The run loop has to turn inside the condition, or the
    // handler would get nothing delivered.
    ASSERT_TRUE(lumtest::eventually([&] {
        RunLoop::main().runMode(RunLoopMode::defaultMode(), Date::dateWithTimeIntervalSinceNow(0.02));
        return server_.count("/empty") == 1 && !silent->response();
    }));
}

TEST_F(RequestHandler, SynchronousLoadsAnswerDataResponseAndError)
{
    Ref<PSRequestHandler> handler = PSRequestHandler::create();
    Ref<net::URLResponse> response;
    Ref<Error> error;
    // A 404 is not an error here: the page's body and the response both come back, and the caller
    // has to look at the status code.
    Ref<Data> data = handler->synchronousGetDataFromURLString(String(server_.url("/status/404")), &response, &error);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()), "status page");
    auto* http = dynamic_cast<net::HTTPURLResponse*>(response.get());
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->statusCode(), 404);

    std::string closed = "http://127.0.0.1:" + std::to_string(pmtest::ApacheDAVServer::freeLoopbackPort()) + "/x";
    // Cleared so that the 404's response from above cannot be mistaken for one from this load.
    response = nullptr;
    EXPECT_FALSE(handler->synchronousGetDataFromURLString(String(closed), &response, &error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(response);
    // A URL that cannot be parsed gives null as well, and both output arguments may be left out.
    EXPECT_FALSE(handler->synchronousGetDataFromURLString("::"));
}
