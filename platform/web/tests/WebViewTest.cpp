// The headless web view against pages served on 127.0.0.1: delegates, the
// bridge in a loaded page, navigation and new-window policies, alerts,
// resizing, timers, the script time limit, failures, stops and native schemes.

#include "web/WebView.hpp"

#include "fnd/Log.hpp"
#include "net/CookieStorage.hpp"
#include "net/URLError.hpp"
#include "net/URLProtocol.hpp"
#include "platform/net/tests/NetTestPeer.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace {

// Takes a web::WebView through whole loads and checks what its host is told. The fixture starts a
// page server and points all four delegates at one PageRecorder, whose vectors keep the reports in
// order. Loads are asynchronous, so a test starts one and then waits until the recorder's ended
// count reaches a number. That count is never reset: each wait names the total since the test
// began, and a load added in the middle shifts every later number. PageOrderContext is the native
// object that the recorder places in a page's window when a test supplies one.
std::string pageFile(const char* name)
{
    std::ifstream in(std::string(WEB_TEST_DATA_DIR) + "/pages/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The page's "orderContext": two selectors callable, one excluded.
class PageOrderContext final : public web::ScriptObject {
public:
    const std::vector<std::string>& webScriptSelectors() const override
    {
        static const std::vector<std::string> table = { "takeValue:forKey:", "secretMethod" };
        return table;
    }
    // Of the two listed selectors only takeValue:forKey: passes, which leaves secretMethod as the
    // listed but refused case.
    bool isSelectorExcludedFromWebScript(std::string_view selector) const override
    {
        return selector != "takeValue:forKey:";
    }
    fnd::Value invokeWebScriptSelector(
        std::string_view selector, std::span<const fnd::Value> arguments) override
    {
        calls.emplace_back(selector);
        // Both sides are kept as UTF-8 text, and a second call with the same key replaces the
        // first value.
        if (arguments.size() == 2)
            stored[std::string(arguments[1].stringValue().utf8())]
                = std::string(arguments[0].stringValue().utf8());
        return fnd::Value();
    }
    std::vector<std::string> calls;
    std::map<std::string, std::string> stored;
};

// Every delegate of the view, recording what it is told.
class PageRecorder final : public web::WebFrameLoadDelegate,
                           public web::WebUIDelegate,
                           public web::WebPolicyDelegate,
                           public web::WebResourceLoadDelegate {
public:
    void didStartProvisionalLoadForFrame(web::WebView&, web::WebFrame&) override
    {
        events.push_back("start");
    }
    void didFinishLoadForFrame(web::WebView&, web::WebFrame&) override
    {
        events.push_back("finish");
        // Together with the provisional failure below, this is what waitForEnds counts.
        ++ended;
    }
    void didFailProvisionalLoadWithError(
        web::WebView&, const fnd::Ref<fnd::Error>& failure, web::WebFrame&) override
    {
        events.push_back("failProvisional");
        error = failure;
        ++ended;
    }
    void didFailLoadWithError(
        web::WebView&, const fnd::Ref<fnd::Error>& failure, web::WebFrame&) override
    {
        // Does not raise ended, so waitForEnds cannot see a committed load fail. A test has to
        // look at events instead, and the next wait continues from the old total.
        events.push_back("failLoad");
        error = failure;
    }
    void didClearWindowObject(web::WebView&, web::WebScriptObject& window, web::WebFrame&) override
    {
        events.push_back("clear");
        // A window belongs to one page, so the object is set again on each clear instead of once
        // per view. A test that leaves context null gets pages without orderContext.
        if (context)
            window.setValue(fnd::Value(context), "orderContext");
    }
    void runJavaScriptAlertPanelWithMessage(
        web::WebView&, const fnd::String& message, web::WebFrame&) override
    {
        alerts.emplace_back(message.utf8());
    }
    void setFrame(web::WebView&, fnd::Rect frame) override { frames.push_back(frame); }
    // A fixed answer, whatever setFrame was given before. A resizeTo(640, 480) therefore starts
    // from origin 10, 20 and must reach setFrame as 10, 20, 640, 480.
    fnd::Rect webViewFrame(web::WebView&) override { return { { 10, 20 }, { 300, 200 } }; }
    fnd::Ref<fnd::Array> contextMenuItemsForElement(
        web::WebView&, const fnd::Dictionary& element, fnd::Ref<fnd::Array> defaults) override
    {
        auto frame = element.objectForKey(fnd::Value(web::WebElementFrameKey)).as<web::WebFrame>();
        // The defaults are copied into a new array, so the caller's own array is not changed by
        // the added item.
        auto items = fnd::Array::createMutable();
        items->addObjectsFromArray(*defaults);
        items->addObject(fnd::Value("View Source"));
        menuSource = frame && frame->dataSource()
            ? std::string(frame->dataSource()->documentSource().utf8())
            : "";
        return items;
    }
    void decidePolicyForNavigationAction(web::WebView&, const fnd::Dictionary& info,
        const net::URLRequest& request, web::WebFrame&,
        web::WebPolicyDecisionListener& listener) override
    {
        std::string url(request.URL()->absoluteString().utf8());
        // Noted before the decision, so blocked navigations count in navigations too.
        navigations.push_back(url);
        navigationTypes.push_back(
            int(info.objectForKey(fnd::Value(web::WebActionNavigationTypeKey)).integerValue()));
        // The check for empty is needed because find("") matches at position 0 and would block
        // every URL.
        if (!blockIf.empty() && url.find(blockIf) != std::string::npos)
            listener.ignore();
        else
            listener.use();
    }
    void decidePolicyForNewWindowAction(web::WebView&, const fnd::Dictionary& info,
        const net::URLRequest& request, const fnd::String& frameName,
        web::WebPolicyDecisionListener& listener) override
    {
        auto original = info.objectForKey(fnd::Value(web::WebActionOriginalURLKey)).as<fnd::URL>();
        newWindows.push_back(std::string(request.URL()->absoluteString().utf8()) + " "
            + std::string(frameName.utf8()));
        EXPECT_TRUE(original);
        listener.use();
    }
    fnd::Ref<net::URLRequest> willSendRequest(web::WebView&, uint64_t,
        fnd::Ref<net::URLRequest> request, const fnd::Ref<net::URLResponse>& redirect,
        web::WebDataSource&) override
    {
        requests.emplace_back(request->URL()->absoluteString().utf8());
        // A missing header is stored as an empty string, which keeps userAgents and requests in
        // step: the same index means the same request.
        userAgents.emplace_back(request->valueForHTTPHeaderField("User-Agent").value_or("").utf8());
        // redirect is set only when this request follows a redirect. The entry is the new
        // request's URL, so redirects lists targets, not the addresses that redirected.
        if (redirect)
            redirects.push_back(requests.back());
        return request;
    }

    fnd::Ref<PageOrderContext> context;
    std::vector<std::string> events, alerts, navigations, newWindows, requests, userAgents,
        redirects;
    std::vector<int> navigationTypes;
    std::vector<fnd::Rect> frames;
    std::string menuSource;
    std::string blockIf;
    fnd::Ref<fnd::Error> error;
    int ended = 0;
};

class WebViewPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp here, so view_ stays null and the test body does not run.
        // TearDown still runs, which is why it checks view_.
        if (!nettest::hasProgram("python3")
            || !server_.start(
                { "python3", std::string(WEB_TEST_DATA_DIR) + "/page_server.py" }, true))
            GTEST_SKIP() << "the page server could not start";
        view_ = web::WebView::create();
        view_->setFrameLoadDelegate(&recorder_);
        view_->setUIDelegate(&recorder_);
        view_->setPolicyDelegate(&recorder_);
        view_->setResourceLoadDelegate(&recorder_);
        view_->setApplicationNameForUserAgent("Lumetra/1.0");
    }
    void TearDown() override
    {
        if (view_) {
            view_->stopLoading();
            view_->setFrameLoadDelegate(nullptr);
        }
        // The cookie storage is shared by the process, so a cookie set by one test's page would
        // otherwise be sent or seen in the next test.
        net::HTTPCookieStorage::shared().deleteAllCookies();
    }
    std::string url(const std::string& path) const { return nettest::local(server_.port(), path); }
    void load(const std::string& path)
    {
        view_->mainFrame().loadRequest(*nettest::requestFor(url(path)));
    }
    // count is the total of ended loads since the test began, not the number still to come. The
    // result is false when the wait gives up, so callers wrap it in ASSERT_TRUE.
    bool waitForEnds(int count)
    {
        return nettest::runUntil([&] { return recorder_.ended >= count; });
    }

    // Members are destroyed in reverse order, so the fixture lets go of the view before the
    // recorder that the view's delegates point at, and of the server last.
    nettest::Process server_;
    PageRecorder recorder_;
    fnd::Ref<web::WebView> view_;
};

TEST_F(WebViewPages, PageScriptsCallTheNativeObjectThroughTheWhitelist)
{
    // Has to be set before the load, because the recorder reads it when the window is cleared.
    recorder_.context = fnd::make<PageOrderContext>();
    load("/pages/order.html");
    EXPECT_TRUE(view_->isLoading());
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(recorder_.events, (std::vector<std::string> { "start", "clear", "finish" }));
    EXPECT_FALSE(view_->isLoading());
    ASSERT_EQ(recorder_.navigationTypes, std::vector<int> { int(web::WebNavigationType::Other) });

    // A reference, so the call to loadContext further down shows up in it as well. Reading a
    // missing key with [] inserts an empty string, which is why the check for an absent key uses
    // count.
    auto& stored = recorder_.context->stored;
    EXPECT_EQ(stored["b"], "a");
    EXPECT_EQ(stored["title"], "Order"); // the same-origin external script ran, with the document
    EXPECT_EQ(stored.count("ran"), 0u); // a script of another type did not
    const std::string report = stored["report"]; // set by the body's onload
    EXPECT_NE(report.find("secret refused"), std::string::npos) << report;
    EXPECT_NE(report.find("calls undefined"), std::string::npos) << report;
    EXPECT_NE(report.find("helper yes"), std::string::npos) << report;
    EXPECT_NE(report.find("fromScript=7"), std::string::npos) << report;
    EXPECT_NE(report.find("visible=2"), std::string::npos) << report;
    EXPECT_EQ(report.find("server=1"), std::string::npos)
        << report; // HttpOnly stays out of document.cookie
    // The page also tries secretMethod, as its report tells; no trace of that attempt may reach
    // the native side.
    for (const auto& call : recorder_.context->calls)
        EXPECT_EQ(call, "takeValue:forKey:");

    // Only the page and its same-origin script were requested: no frame, no other origin.
    EXPECT_EQ(recorder_.requests,
        (std::vector<std::string> { url("/pages/order.html"), url("/pages/helper.js") }));
    // The name given in SetUp comes last in the header, after a space. Index 0 is the page request
    // itself.
    EXPECT_TRUE(recorder_.userAgents[0].ends_with(" Lumetra/1.0")) << recorder_.userAgents[0];
    // The cookie that script sees in its report is also in the shared storage, so document.cookie
    // and native requests work on one store.
    EXPECT_NE(net::HTTPCookieStorage::shared()
                  .cookieHeaderForURL(*fnd::URL::URLWithString(fnd::String(url("/"))))
                  .utf8()
                  .find("fromScript=7"),
        std::string::npos);

    web::WebFrame& frame = view_->mainFrame();
    auto response = fnd::dynamicRefCast<net::HTTPURLResponse>(frame.dataSource()->response());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode(), 200);
    // The source stays the text as served, while the DOM checks after it read the document as the
    // scripts left it.
    EXPECT_EQ(frame.dataSource()->documentSource().str(), pageFile("order.html"));
    auto document = frame.DOMDocument();
    EXPECT_EQ(document->getElementById("bookPreparedContainer")->textContent(), "Changed");
    EXPECT_EQ(document->getElementById("ClientProgressIndicatorView")->boundingBox(),
        (fnd::Rect { { 40, 120 }, { 200, 16 } }));

    // Page functions called by name, with an array argument.
    auto window = view_->windowScriptObject();
    auto person = fnd::Dictionary::create({ { fnd::Value("name"), fnd::Value("Ada") } });
    fnd::Value list = fnd::Value(fnd::Array::create({ fnd::Value(person) }));
    EXPECT_EQ(
        window->callWebScriptMethod("updateAddress", std::span(&list, 1)).stringValue(), "1:Ada");
    EXPECT_EQ(window->callWebScriptMethod("loadContext", {}).stringValue(), "ok");
    // The host called loadContext, which called back into the native object before returning, so
    // the value can be checked at once with no wait.
    EXPECT_EQ(stored["state"], "loaded");

    // The context menu's delegate gets the frame, whose source is the page's.
    auto items
        = view_->contextMenuItemsForElement(document->getElementById("bookPreparedContainer"));
    // The one item is the recorder's "View Source", which means the defaults passed to it were
    // empty.
    ASSERT_EQ(items->count(), 1u);
    EXPECT_EQ(recorder_.menuSource, pageFile("order.html"));
}

TEST_F(WebViewPages, NavigationsGetANewWindowObjectAndThePoliciesDecide)
{
    // The markup is given directly; the base URL is there so that the path passed to go() resolves
    // against the page server.
    view_->mainFrame().loadHTMLString(
        "<script>var firstMarker = 1; function go(to) { location.href = to; }</script>",
        fnd::URL::URLWithString(fnd::String(url("/pages/first.html"))));
    ASSERT_TRUE(waitForEnds(1));
    // Held across the next navigation on purpose, to show below that the old window keeps its own
    // variables.
    auto first = view_->windowScriptObject();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->valueForKey("firstMarker").intValue(), 1);

    // A script navigation goes through the navigation policy and loads.
    fnd::Value target("/pages/second.html");
    first->callWebScriptMethod("go", std::span(&target, 1));
    ASSERT_TRUE(waitForEnds(2));
    EXPECT_EQ(recorder_.navigations.back(), url("/pages/second.html"));
    auto second = view_->windowScriptObject();
    EXPECT_EQ(second->valueForKey("secondMarker").stringValue(), "undefined/undefined");
    EXPECT_TRUE(second->valueForKey("firstMarker").isNil());
    EXPECT_EQ(first->valueForKey("firstMarker").intValue(), 1); // the old window is another object
    // The old page's functions reach the view no more.
    fnd::Value stale("stale");
    first->callWebScriptMethod("alert", std::span(&stale, 1));
    EXPECT_TRUE(recorder_.alerts.empty());

    // Navigations the policy ignores load nothing, from script or from the host.
    recorder_.blockIf = "blocked";
    // A blocked navigation must not even report a start, so the number of events has to stay the
    // same through the rest of the test.
    size_t events = recorder_.events.size();
    // Setting location from the host acts like an assignment in script. It is the third navigation
    // the policy sees, after the HTML string and second.html, and it is waited for because the
    // decision need not come within this call.
    second->setValue(fnd::Value("/pages/blocked.html"), "location");
    ASSERT_TRUE(nettest::runUntil([&] { return recorder_.navigations.size() == 3; }));
    view_->mainFrame().loadRequest(*nettest::requestFor(url("/pages/blocked.html")));
    // A load asked for by the host is put to the policy before loadRequest returns, so the fourth
    // entry is there without a wait.
    EXPECT_EQ(recorder_.navigations.size(), 4u);
    EXPECT_FALSE(view_->isLoading());
    EXPECT_EQ(recorder_.events.size(), events);
    // The frame still shows the page from before both refusals.
    EXPECT_EQ(view_->mainFrame().dataSource()->request()->URL()->absoluteString().str(),
        url("/pages/second.html"));

    // window.open asks the new-window policy and opens nothing, whatever it answers.
    fnd::Value arguments[] = { fnd::Value("http://example.com/help"), fnd::Value("helpWindow") };
    EXPECT_TRUE(second->callWebScriptMethod("open", arguments).isNil());
    EXPECT_EQ(
        recorder_.newWindows, std::vector<std::string> { "http://example.com/help helpWindow" });
    EXPECT_FALSE(view_->isLoading());
    EXPECT_EQ(recorder_.events.size(), events);
}

TEST_F(WebViewPages, AlertsResizingTimersAndTheScriptTimeLimit)
{
    web::WebViewSettings settings;
    settings.scriptTimeLimit = 0.3;
    // The limit is part of the settings passed to create, so SetUp's view is replaced. Only the
    // two delegates this test needs are set again; policy and resource reports are not recorded
    // here.
    view_ = web::WebView::create(settings);
    view_->setFrameLoadDelegate(&recorder_);
    view_->setUIDelegate(&recorder_);
    std::vector<std::string> lines;
    auto previous
        = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    // The alerts trace the order of work: "hello" and "42" come from the first script, the endless
    // one is cut off, the third still runs, and only then do the timers fire. The cancelled timer
    // has the shortest delay, so it would show up before "later on" if clearTimeout failed. One
    // timer passes an extra argument to its function, the other is given its code as text.
    view_->mainFrame().loadHTMLString(
        "<script>alert('hello'); alert(42); resizeTo(640, 480);"
        "var cancelled = setTimeout(function () { alert('cancelled timer ran'); }, 5); "
        "clearTimeout(cancelled);"
        "setTimeout(function (word) { alert('later ' + word); }, 20, 'on');"
        "setTimeout(\"alert('from text')\", 20);</script>"
        "<script>while (1) {}</script>"
        "<script>alert('after the endless one');</script>",
        nullptr);
    ASSERT_TRUE(waitForEnds(1));
    // Two timers of one delay run in the order they were set, however long
    // the thread was held between the two calls.
    ASSERT_TRUE(nettest::runUntil([&] { return recorder_.alerts.size() >= 5; }));
    fnd::setLogSinkForTesting(previous);
    EXPECT_EQ(recorder_.alerts,
        (std::vector<std::string> {
            "hello", "42", "after the endless one", "later on", "from text" }));
    ASSERT_EQ(recorder_.frames.size(), 1u);
    EXPECT_EQ(recorder_.frames[0], (fnd::Rect { { 10, 20 }, { 640, 480 } })); // the origin is kept
    // Counts just the lines that mention the limit, so other log output does not upset the test.
    int timeLimitLines = 0;
    for (const auto& line : lines)
        timeLimitLines += line.find("time limit") != std::string::npos;
    EXPECT_EQ(timeLimitLines, 1);
    // Without a base URL the page's address is about:blank.
    EXPECT_EQ(view_->windowScriptObject()
                  ->valueForKey("location")
                  .as<web::WebScriptObject>()
                  ->valueForKey("href")
                  .stringValue(),
        "about:blank");
}

// Answers "ps-asset-thumbnail" requests with a page of its own.
class PageSchemeHandler final : public net::URLSchemeHandler {
public:
    bool canInitWithRequest(const net::URLRequest& request) const override
    {
        // The scheme is tested for null before it is used, and lowered first so that
        // PS-ASSET-THUMBNAIL matches too.
        return request.URL()->scheme()
            && request.URL()->scheme()->lowercaseString() == "ps-asset-thumbnail";
    }
    void startLoading(const net::URLRequest& request, net::URLProtocolClient& client) override
    {
        static const std::string page = "<script>alert('answered natively');</script>";
        // The whole answer is given inside startLoading, in the order a client expects: response,
        // data, finish. The length in the response is the exact size of the page.
        client.didReceiveResponse(
            net::URLResponse::create(request.URL(), "text/html", int64_t(page.size()), "utf-8"));
        client.didLoadData(*fnd::Data::create(page.data(), page.size()));
        client.didFinishLoading();
    }
};

TEST_F(WebViewPages, FailuresStopsStatusesRedirectsAndNativeSchemes)
{
    // Nothing listens: the provisional load fails.
    load("/");
    // Started while the load of "/" is still pending, so two failures follow: the replaced load
    // ends as cancelled (ended 1), then this one cannot connect (ended 2).
    view_->mainFrame().loadRequest(
        *nettest::requestFor(nettest::local(nettest::freePort(), "/nothing")));
    ASSERT_TRUE(waitForEnds(1));
    ASSERT_TRUE(recorder_.error);
    // Looked at before the second wait, because the recorder keeps only the latest error.
    EXPECT_EQ(recorder_.error->code(),
        net::NSURLErrorCancelled); // the first load, replaced by the second
    ASSERT_TRUE(waitForEnds(2));
    EXPECT_EQ(recorder_.error->code(), net::NSURLErrorCannotConnectToHost);

    // A stop in the middle of a slow document fails the load with -999, once.
    load("/slow");
    // With "start" as the last event nothing has been committed yet, so the stop below counts as a
    // provisional failure.
    ASSERT_TRUE(nettest::runUntil([&] { return recorder_.events.back() == "start"; }));
    view_->stopLoading();
    // The failure is reported from within stopLoading, so the third end is there without waiting.
    EXPECT_EQ(recorder_.ended, 3);
    EXPECT_EQ(recorder_.error->code(), net::NSURLErrorCancelled);
    EXPECT_FALSE(view_->isLoading());

    // An error status still finishes: the response tells.
    load("/pages/nothing.html");
    ASSERT_TRUE(waitForEnds(4));
    EXPECT_EQ(recorder_.events.back(), "finish");
    auto response
        = fnd::dynamicRefCast<net::HTTPURLResponse>(view_->mainFrame().dataSource()->response());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode(), 404);
    // The body sent with the 404 is parsed like any other page.
    EXPECT_EQ(
        view_->mainFrame().DOMDocument()->getElementById("message")->textContent(), "missing");

    // A redirect is shown to the resource delegate; the page is the target's.
    load("/redirect");
    ASSERT_TRUE(waitForEnds(5));
    EXPECT_EQ(recorder_.redirects, std::vector<std::string> { url("/pages/second.html") });
    EXPECT_EQ(view_->mainFrame().DOMDocument()->title(), "Second");

    // A registered scheme is answered natively, in capitals too.
    auto handler = fnd::make<PageSchemeHandler>();
    net::URLProtocolRegistry::registerHandler(handler);
    view_->mainFrame().loadRequest(*nettest::requestFor("PS-ASSET-THUMBNAIL:///tmp/thumb.jpg"));
    ASSERT_TRUE(waitForEnds(6));
    // The handler has to stay registered until the load has ended, and is taken out so that it
    // does not answer requests in later tests.
    net::URLProtocolRegistry::unregisterHandler(*handler);
    // The alert proves that the native answer was treated as a page and its script run.
    EXPECT_EQ(recorder_.alerts, std::vector<std::string> { "answered natively" });

    // A stop while the page's external script loads fails the committed load.
    view_->mainFrame().loadHTMLString("<script src='/slow'></script>", fnd::URL::URLWithString(fnd::String(url("/pages/x.html"))));
    // Once the script has been requested the page itself is already committed, so the stop must
    // report failLoad and not failProvisional.
    ASSERT_TRUE(nettest::runUntil([&] { return !recorder_.requests.empty() && recorder_.requests.back() == url("/slow"); }));
    EXPECT_TRUE(view_->isLoading());
    view_->stopLoading();
    EXPECT_FALSE(view_->isLoading());
    EXPECT_EQ(recorder_.events.back(), "failLoad");
    EXPECT_EQ(recorder_.error->code(), net::NSURLErrorCancelled);

    // A document over the size limit is refused.
    web::WebViewSettings small;
    // The limit belongs to the view's settings, hence a second view; 2000 bytes of text are then
    // well over 1000.
    small.maxDocumentBytes = 1000;
    auto limited = web::WebView::create(small);
    limited->setFrameLoadDelegate(&recorder_);
    limited->mainFrame().loadHTMLString(fnd::String(std::string(2000, 'x')), nullptr);
    // Seven and not eight: the stopped committed load above did not raise the count from six.
    ASSERT_TRUE(waitForEnds(7));
    EXPECT_EQ(recorder_.error->code(), net::NSURLErrorDataLengthExceedsMaximum);
    // TearDown detaches only the fixture's own view, so this one is detached here.
    limited->setFrameLoadDelegate(nullptr);
}

} // namespace
