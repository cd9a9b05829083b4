// Print ordering against a server that redirects to another host: an order
// request (the multipart form with the account's fields) and an order file's
// WebDAV upload (Basic credentials, redirects followed) fail clearly, and
// the other host receives nothing of the form, the file or the credentials.
#include "pressmark/coordinator/PSMultipartForm.hpp"
#include "pressmark/http/PSDAVRequest.hpp"
#include "pressmark/http/PSRequestHandler.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"
#include "testing/RecordingHTTPServer.hpp"
#include "testing/RunLoopWait.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/RunLoop.hpp"
#include "net/URLError.hpp"

#include <gtest/gtest.h>

using namespace fnd;
using lumtest::CannedResponse;
using lumtest::RecordedRequest;
using lumtest::RecordingHTTPServer;

namespace {

// Keeps the result of one load for the test's run loop to poll. One callback or the other ends the
// load, so the wait is for finished or a non-null error.
class Outcome final : public PSRequestHandlerDelegate {
public:
    void connectionDidFinishLoadingFromHandler(net::URLConnection&, PSRequestHandler&) override { finished = true; }
    void connectionDidFailWithErrorFromHandler(net::URLConnection&, const Ref<Error>& failure, PSRequestHandler&) override
    {
        error = failure;
    }
    bool finished = false;
    Ref<Error> error;
};

// Two servers on different loopback addresses, which makes them different hosts. The first
// redirects each request to the same target on the other, and the other would answer with success,
// so a redirect that was followed shows up both in its requests and as a load that did not fail.
// Status 307 keeps method and body, so following it would mean sending the form or file again.
struct Hosts {
    Hosts()
        : other([](const RecordedRequest&) { return CannedResponse { 200, { { "Content-Type", "text/plist" } }, "<plist/>" }; },
              "127.0.0.2"),
          first([this](const RecordedRequest& r) { return CannedResponse::redirect(307, other.origin() + r.target); })
    {
    }
    // Declared before `first`, whose handler uses it: members are built in this order and
    // destroyed in reverse, so `other` exists as long as `first` can answer.
    RecordingHTTPServer other;
    RecordingHTTPServer first;
};

} // namespace

TEST(PrintOrderRedirects, AnOrderRequestIsNotSentOnToAnotherHost)
{
    Hosts hosts;
    ASSERT_TRUE(hosts.first.listening() && hosts.other.listening());
    // The order request as the coordinator makes it: a POST of the form.
    Ref<Dictionary> form = Dictionary::create({ { "accountRecord", "card 4111 1111 1111 1111" }, { "orderNumber", "O-1" } });
    String boundary = PSMultipartForm::boundaryForForm(*form);
    Ref<net::URLRequest> request = net::URLRequest::create(URL::URLWithString(String(hosts.first.origin() + "/wa/updateOrder")),
        net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, 30.0);
    request->setHTTPMethod("POST");
    request->setValueForHTTPHeaderField("Calbrine 1.0 (1)", "User-Agent");
    request->setValueForHTTPHeaderField(String("multipart/form-data; boundary=") + boundary, "Content-Type");
    request->setValueForHTTPHeaderField("ZQSID=order-session", "Cookie");
    // The boundary must be the one named in the Content-Type header, or the parts could not be
    // told apart.
    request->setHTTPBody(PSMultipartForm::body(*form, boundary));

    Outcome outcome;
    // Created after the outcome, so the handler is released before the delegate it was given by
    // pointer.
    Ref<PSRequestHandler> handler = PSLongResponseRequestHandler::create();
    handler->getDataFromURLRequest(*request, &outcome);
    ASSERT_TRUE(lumtest::runLoopUntil(RunLoop::current(), [&] { return outcome.finished || outcome.error; },
        std::chrono::seconds(30), std::chrono::milliseconds(50)));
    ASSERT_TRUE(outcome.error);
    // The load ends with the error for a body that would have to be sent again, not with the
    // redirect's own answer.
    EXPECT_EQ(outcome.error->code(), net::NSURLErrorRequestBodyStreamExhausted);
    ASSERT_EQ(hosts.first.requests().size(), 1u);
    // Shows that the form really went out to the first host; otherwise the empty list below would
    // prove nothing.
    EXPECT_NE(hosts.first.requests()[0].body.find("4111"), std::string::npos);
    EXPECT_TRUE(hosts.other.requests().empty());
}

TEST(PrintOrderRedirects, AnOrderFileUploadIsNotSentOnToAnotherHost)
{
    Hosts hosts;
    ASSERT_TRUE(hosts.first.listening() && hosts.other.listening());
    pmtest::TempFolder folder;
    pmtest::writeFile(folder.file("order.jpg"), "the order's photo");
    Ref<PSDAVRequest> upload = PSDAVRequest::initWithHost(String(hosts.first.origin()), "customer", "pass word");
    upload->putFile(String(folder.file("order.jpg")), "/upload/order.jpg");
    // isFinished() is true after a failure too, so the state is checked separately.
    ASSERT_TRUE(lumtest::runLoopUntil(RunLoop::current(), [&] { return upload->isFinished(); }, std::chrono::seconds(30),
        std::chrono::milliseconds(50)));
    EXPECT_EQ(upload->transactionState(), kPSDAVTransactionStateFailed);
    ASSERT_EQ(hosts.first.requests().size(), 1u);
    // The only request already carries credentials, so they are sent without waiting for a
    // challenge. That is why the other host must not get even one request.
    EXPECT_TRUE(hosts.first.requests()[0].header("Authorization"));
    EXPECT_EQ(hosts.first.requests()[0].body, "the order's photo");
    EXPECT_TRUE(hosts.other.requests().empty());
}
