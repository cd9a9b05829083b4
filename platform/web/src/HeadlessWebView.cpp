// The headless page host: navigation policy, main-frame loads through the
// network library, the page's scripts in document order, onload, timers.

#include "web/detail/HeadlessWebView.hpp"

#include "fnd/Log.hpp"
#include "net/CookieStorage.hpp"
#include "net/URLError.hpp"
#include "web/detail/DOMTree.hpp"
#include "web/detail/TextHelpers.hpp"

#include <cmath>

namespace web::detail {

namespace {

// Runs the one page of a view: navigate asks the policy delegate, beginLoad makes a provisional
// data source, a ResourceLoader or the run loop delivers the document, and commit builds the page
// whose scripts, onload and finish callback follow. policyGeneration_ and generation_ mark late
// policy answers and late load steps as stale. Delegates and scripts can re-enter the view, so a
// load step has to check current(generation) after calling them. Loaders, timers and queued work
// reach the view through a PageLink, whose pointer is cleared when the view or page goes.
constexpr std::string_view kHeadlessUserAgentBase
    = "Mozilla/5.0 (X11; Linux x86_64)";
// The longest delay a page timer takes (as browsers clamp it).
constexpr double kLongestTimerSeconds = 2147483.647;



// Scheme and host are compared without regard to case, the port as it is given. A first URL
// without a scheme matches nothing, not even itself.
bool pageSameOrigin(const fnd::URL& a, const fnd::URL& b)
{
    auto lower = [](const std::optional<fnd::String>& text) {
        return text ? lowerASCII(text->utf8()) : std::string();
    };
    return a.scheme() && lower(a.scheme()) == lower(b.scheme())
        && lower(a.host()) == lower(b.host()) && a.port() == b.port();
}

// Pages of other schemes, such as about:blank, have no cookies: scriptCookie gives them an empty
// string and scriptSetCookie does nothing.
bool isHTTPPage(const fnd::URL& url)
{
    std::string scheme = url.scheme() ? lowerASCII(url.scheme()->utf8()) : std::string();
    return scheme == "http" || scheme == "https";
}

bool isHTMLType(const fnd::String& mimeType)
{
    std::string type = lowerASCII(mimeType.utf8());
    // A load that names no type is read as HTML. For any other type commit gives the page an empty
    // document.
    return type.empty() || type == "text/html" || type == "application/xhtml+xml";
}

// Script types that run: none given, or a classic script type.
bool isClassicScriptType(std::string_view type)
{
    // The whole type has to match, so elements of type "module" or "application/json" are passed
    // over by runScripts.
    std::string lower = lowerASCII(trimSpaces(type));
    return lower.empty() || lower == "text/javascript" || lower == "application/javascript"
        || lower == "application/x-javascript" || lower == "text/ecmascript";
}

// The error reported for a load that was stopped, replaced or refused. A missing request or URL
// gives an error with an empty URL string.
fnd::Ref<fnd::Error> cancelledLoad(const fnd::Ref<net::URLRequest>& request)
{
    fnd::String url = request && request->URL() ? request->URL()->absoluteString() : fnd::String();
    return net::makeURLError(net::NSURLErrorCancelled, url, "cancelled");
}

fnd::Ref<fnd::Dictionary> navigationActionInformation(
    WebNavigationType type, const fnd::Ref<fnd::URL>& url)
{
    auto info = fnd::Dictionary::createMutable();
    info->setObject(fnd::Value(int(type)), fnd::Value(WebActionNavigationTypeKey));
    if (url)
        info->setObject(fnd::Value(url), fnd::Value(WebActionOriginalURLKey));
    return info;
}

WebPolicyDelegate& defaultPolicyDelegate()
{
    static WebPolicyDelegate policy;
    return policy;
}

} // namespace

// --- ResourceLoader ---------------------------------------------------------

ResourceLoader::ResourceLoader(std::shared_ptr<PageLink> token, uint64_t identifier,
    bool isDocument, size_t scriptIndex, fnd::Ref<WebDataSource> source)
    : token_(std::move(token))
    , identifier_(identifier)
    , isDocument_(isDocument)
    , scriptIndex_(scriptIndex)
    , source_(std::move(source))
    , body_(fnd::Data::createMutable())
{
}

void ResourceLoader::start(const net::URLRequest& request)
{
    connection_ = net::URLConnection::create(request, this);
}

// The connection is let go at the first call, so calling this again does nothing.
void ResourceLoader::cancel()
{
    if (connection_)
        connection_->cancel();
    connection_ = nullptr;
}

fnd::Ref<net::URLRequest> ResourceLoader::willSendRequest(net::URLConnection&,
    fnd::Ref<net::URLRequest> request, const fnd::Ref<net::URLResponse>& redirectResponse)
{
    // The first request was shown to the resource delegate before the start.
    if (!redirectResponse || !token_->view)
        return request;
    // The view's delegate may stop the load during this call, and the view then drops its
    // reference to the loader. This one keeps the loader alive until the call returns; the other
    // callbacks below do the same.
    auto keep = fnd::Ref<ResourceLoader>::retain(this);
    return token_->view->loaderWillSend(*this, std::move(request), redirectResponse);
}

void ResourceLoader::didReceiveResponse(
    net::URLConnection&, const fnd::Ref<net::URLResponse>& response)
{
    response_ = response;
    // Each response starts its body afresh, so no bytes of an earlier one are mixed in.
    body_ = fnd::Data::createMutable();
    if (token_->view) {
        auto keep = fnd::Ref<ResourceLoader>::retain(this);
        token_->view->loaderResponse(*this, response);
    }
}

void ResourceLoader::didReceiveData(net::URLConnection&, const fnd::Data& data)
{
    HeadlessWebView* view = token_->view;
    if (!view)
        return;
    // Checked before appending, so the body never grows past the limit, though it may reach it.
    // With the default of 16777216 bytes and 16777000 held, 216 more are taken and 217 fail the
    // load.
    if (body_->length() + data.length() > view->maxDocumentBytes()) {
        auto keep = fnd::Ref<ResourceLoader>::retain(this);
        // The transfer is ended before the view hears of the failure, so no more data is asked for
        // while delegates run.
        cancel();
        fnd::String url = source_->request() && source_->request()->URL()
            ? source_->request()->URL()->absoluteString()
            : fnd::String();
        view->loaderFailed(*this,
            net::makeURLError(net::NSURLErrorDataLengthExceedsMaximum, url,
                "the document is larger than the web view's limit"));
        return;
    }
    body_->appendData(data);
}

void ResourceLoader::didFinishLoading(net::URLConnection&)
{
    auto keep = fnd::Ref<ResourceLoader>::retain(this);
    // The transfer is over; without a connection, a later cancel() has nothing left to do.
    connection_ = nullptr;
    if (token_->view)
        token_->view->loaderFinished(*this, body_);
}

void ResourceLoader::didFailWithError(net::URLConnection&, const fnd::Ref<fnd::Error>& error)
{
    auto keep = fnd::Ref<ResourceLoader>::retain(this);
    connection_ = nullptr;
    if (token_->view)
        token_->view->loaderFailed(*this, error);
}

// --- HeadlessFrame ----------------------------------------------------------

WebView& HeadlessFrame::webView() const { return view_; }

void HeadlessFrame::loadRequest(const net::URLRequest& request)
{
    HeadlessWebView::Navigation navigation;
    // The policy answer may come long after this call, so the navigation gets its own copy of the
    // request.
    navigation.request = request.clone();
    view_.navigate(std::move(navigation));
}

// Takes the same policy and delegate steps as a network load; having data is what makes beginLoad
// use the run loop instead of a connection. The bytes handed on are UTF-8, hence the fixed
// encoding name.
void HeadlessFrame::loadHTMLString(const fnd::String& html, fnd::Ref<fnd::URL> baseURL)
{
    HeadlessWebView::Navigation navigation;
    navigation.request
        = net::URLRequest::create(baseURL ? baseURL : fnd::URL::URLWithString("about:blank"));
    navigation.data = fnd::Data::create(html.utf8().data(), html.utf8().size());
    navigation.MIMEType = "text/html";
    navigation.textEncodingName = "utf-8";
    view_.navigate(std::move(navigation));
}

void HeadlessFrame::loadData(const fnd::Data& data, const fnd::String& MIMEType,
    const fnd::String& textEncodingName, fnd::Ref<fnd::URL> baseURL)
{
    HeadlessWebView::Navigation navigation;
    navigation.request
        = net::URLRequest::create(baseURL ? baseURL : fnd::URL::URLWithString("about:blank"));
    // The bytes are copied, since the document is read only after this call has returned.
    navigation.data = fnd::Data::create(data.bytes(), data.length());
    navigation.MIMEType = MIMEType;
    navigation.textEncodingName = textEncodingName;
    view_.navigate(std::move(navigation));
}

void HeadlessFrame::stopLoading() { view_.stopLoading(); }

fnd::Ref<WebDataSource> HeadlessFrame::dataSource() const { return view_.dataSource(); }

fnd::Ref<WebDataSource> HeadlessFrame::provisionalDataSource() const
{
    return view_.provisionalDataSource();
}

fnd::Ref<web::DOMDocument> HeadlessFrame::DOMDocument() const { return view_.document(); }

fnd::Ref<WebScriptObject> HeadlessFrame::windowObject() const { return view_.windowScriptObject(); }

// --- HeadlessWebView: loading -----------------------------------------------

HeadlessWebView::HeadlessWebView(const WebViewSettings& settings)
    : settings_(settings)
    , loop_(fnd::Ref<fnd::RunLoop>::retain(&fnd::RunLoop::current()))
    , token_(std::make_shared<PageLink>())
{
    frame_ = fnd::make<HeadlessFrame>(*this);
    // token_ lasts as long as the view and serves loaders and policy answers. page_->link is made
    // anew for each page and serves its bindings, timers and script navigations.
    token_->view = this;
}

HeadlessWebView::~HeadlessWebView()
{
    // Cleared first, so that whatever the cancelling and closing below set off finds no view to
    // call. No delegate is told.
    token_->view = nullptr;
    if (loader_)
        loader_->cancel();
    loader_ = nullptr;
    closePage();
}

fnd::String HeadlessWebView::userAgentForURL(const fnd::URL&) const
{
    if (applicationName_.isEmpty())
        return fnd::String(kHeadlessUserAgentBase);
    return fnd::String(
        std::string(kHeadlessUserAgentBase) + " " + std::string(applicationName_.utf8()));
}

// Callers need no null check: without a delegate, the shared default uses navigations and ignores
// new windows.
WebPolicyDelegate& HeadlessWebView::policy()
{
    return policyDelegate_ ? *policyDelegate_ : defaultPolicyDelegate();
}

// Leaves the caller's request as it is and returns a copy. A User-Agent already set on it is kept.
fnd::Ref<net::URLRequest> HeadlessWebView::prepared(const net::URLRequest& request) const
{
    auto copy = request.clone();
    if (copy->URL() && !copy->valueForHTTPHeaderField("User-Agent"))
        copy->setValueForHTTPHeaderField(userAgentForURL(*copy->URL()), "User-Agent");
    return copy;
}

bool HeadlessWebView::isLoading() const
{
    // The three stages of a load in turn: waiting for the policy answer, waiting for the document,
    // and running the page's scripts.
    return policyPending_ || provisional_ || documentLoading_;
}

// Asks the policy delegate and nothing more: the current page and any load under way are left
// alone until the answer is use, when beginLoad replaces them.
void HeadlessWebView::navigate(Navigation navigation)
{
    if (!navigation.request || !navigation.request->URL()) {
        fnd::log("web view: a load without a URL is ignored");
        return;
    }
    // about:blank needs no transfer. Giving it empty data sends it down the same path as a string
    // load.
    if (!navigation.data && navigation.request->URL()->absoluteString() == "about:blank") {
        navigation.data = fnd::Data::create();
        navigation.MIMEType = "text/html";
    }
    // A newer navigation or a stop raises the counter and so voids earlier questions. If one
    // navigation holds 7 and the next takes 8, an answer to the first finds 8 and does nothing.
    uint64_t decision = ++policyGeneration_;
    policyPending_ = true;
    // Shared with the listener, because the answer may come after navigate has returned.
    auto shared = std::make_shared<Navigation>(std::move(navigation));
    std::shared_ptr<PageLink> token = token_;
    auto listener = fnd::make<WebPolicyDecisionListener>([token, decision, shared](bool use) {
        HeadlessWebView* view = token->view;
        if (!view || view->policyGeneration_ != decision)
            return;
        view->policyPending_ = false;
        if (use)
            view->beginLoad(std::move(*shared));
    });
    auto info = navigationActionInformation(shared->type, shared->request->URL());
    // A delegate may release the last outside reference to the view; this one keeps it alive until
    // the method is done. The same guard recurs wherever delegates or scripts are called below.
    fnd::Ref<WebView> keep = fnd::Ref<WebView>::retain(this);
    // The delegate may answer within this call, in which case beginLoad has already run when it
    // returns.
    policy().decidePolicyForNavigationAction(*this, *info, *shared->request, *frame_, *listener);
}

void HeadlessWebView::beginLoad(Navigation navigation)
{
    fnd::Ref<WebView> keep = fnd::Ref<WebView>::retain(this);
    // The load being replaced is reported as cancelled before anything of the new one is set up.
    stopCurrentLoad(true);
    // This number stands for the new load. A delegate that stops it or starts another raises
    // generation_, and this method must then return without touching the newer state.
    uint64_t generation = ++generation_;
    auto request = prepared(*navigation.request);
    auto source = fnd::make<WebDataSource>(request, frame_.get());
    source->setLoading(true);
    provisional_ = source;
    uint64_t identifier = nextIdentifier_++;
    // The delegate sees a copy and its answer is copied in turn, so changes it makes later do not
    // reach the load. An answer of null, or one without a URL, ends the load as cancelled before
    // any connection is made.
    if (resourceDelegate_) {
        auto answered = resourceDelegate_->willSendRequest(
            *this, identifier, request->clone(), nullptr, *source);
        if (!current(generation))
            return;
        if (!answered || !answered->URL())
            return failProvisional(cancelledLoad(request));
        request = answered->clone();
        source->setRequest(request);
    }
    if (frameLoadDelegate_)
        frameLoadDelegate_->didStartProvisionalLoadForFrame(*this, *frame_);
    if (!current(generation))
        return;
    if (navigation.data) {
        // A string or data load: the document arrives from the run loop, as a transfer's would.
        auto response = net::URLResponse::create(request->URL(),
            navigation.MIMEType.isEmpty() ? fnd::String("text/html") : navigation.MIMEType,
            int64_t(navigation.data->length()), navigation.textEncodingName);
        fnd::Ref<fnd::Data> data = navigation.data;
        std::shared_ptr<PageLink> token = token_;
        // Runs on a later turn of the loop, when the view may be gone or busy with another load.
        // It therefore holds the token and the load's number, not the view itself.
        loop_->perform([token, generation, response, data] {
            HeadlessWebView* view = token->view;
            if (!view || !view->current(generation) || !view->provisional_)
                return;
            fnd::Ref<WebView> hold = fnd::Ref<WebView>::retain(view);
            // Data given directly passes no ResourceLoader, so the size limit is applied here.
            if (data->length() > view->settings_.maxDocumentBytes)
                return view->failProvisional(
                    net::makeURLError(net::NSURLErrorDataLengthExceedsMaximum,
                        response->URL() ? response->URL()->absoluteString() : fnd::String(),
                        "the document is larger than the web view's limit"));
            view->provisional_->setResponse(response);
            view->commit(data);
        });
        return;
    }
    // loader_ has to be set before the start: the loader hooks below ignore a loader that is not
    // the current one.
    loader_ = fnd::make<ResourceLoader>(token_, identifier, true, 0, source);
    loader_->start(*request);
}

void HeadlessWebView::stopLoading()
{
    fnd::Ref<WebView> keep = fnd::Ref<WebView>::retain(this);
    stopCurrentLoad(true);
}

void HeadlessWebView::stopCurrentLoad(bool report)
{
    // Both counters go up before any delegate is told, so a pending policy answer, a queued
    // document and a script run in progress all find themselves out of date.
    ++policyGeneration_;
    policyPending_ = false;
    ++generation_;
    if (loader_)
        loader_->cancel();
    loader_ = nullptr;
    if (provisional_) {
        // Moved out before the callback, so a delegate that asks for the provisional data source
        // sees that the load has ended.
        auto source = std::move(provisional_);
        provisional_ = nullptr;
        source->setLoading(false);
        if (report && frameLoadDelegate_)
            frameLoadDelegate_->didFailProvisionalLoadWithError(
                *this, cancelledLoad(source->request()), *frame_);
    }
    // Here the document had arrived but its scripts were not done. The remaining ones are given
    // up, yet the page stays open and its timers keep running until closePage.
    if (documentLoading_) {
        documentLoading_ = false;
        if (dataSource_)
            dataSource_->setLoading(false);
        if (report && frameLoadDelegate_)
            frameLoadDelegate_->didFailLoadWithError(
                *this, cancelledLoad(dataSource_ ? dataSource_->request() : nullptr), *frame_);
    }
}

// Ends a load whose document was never committed; the page shown before, if there is one, stays as
// it is.
void HeadlessWebView::failProvisional(const fnd::Ref<fnd::Error>& error)
{
    if (loader_)
        loader_->cancel();
    loader_ = nullptr;
    auto source = std::move(provisional_);
    provisional_ = nullptr;
    if (source)
        source->setLoading(false);
    if (frameLoadDelegate_)
        frameLoadDelegate_->didFailProvisionalLoadWithError(*this, error, *frame_);
}

fnd::Ref<net::URLRequest> HeadlessWebView::loaderWillSend(ResourceLoader& loader,
    fnd::Ref<net::URLRequest> request, const fnd::Ref<net::URLResponse>& redirectResponse)
{
    // A loader the view has already let go of no longer concerns the delegates, so its request
    // passes through unchanged.
    if (&loader != loader_.get())
        return request;
    fnd::Ref<WebView> keep = fnd::Ref<WebView>::retain(this);
    // A second reference, because request itself is moved into the delegate call.
    fnd::Ref<net::URLRequest> answered = request;
    if (resourceDelegate_)
        answered = resourceDelegate_->willSendRequest(
            *this, loader.identifier(), std::move(request), redirectResponse, loader.dataSource());
    // Only the document's redirects change the data source. Scripts load with the committed data
    // source, whose request must go on describing the document. A null answer is handed back to
    // the connection as it is.
    if (answered && loader.isDocument() && provisional_)
        provisional_->setRequest(answered->clone());
    return answered;
}

void HeadlessWebView::loaderResponse(
    ResourceLoader& loader, const fnd::Ref<net::URLResponse>& response)
{
    // A script's response stays in its loader, where loaderFinished reads it; only the document's
    // goes to the data source.
    if (&loader == loader_.get() && loader.isDocument() && provisional_)
        provisional_->setResponse(response);
}

void HeadlessWebView::loaderFinished(ResourceLoader& loader, fnd::Ref<fnd::Data> body)
{
    if (&loader != loader_.get())
        return;
    fnd::Ref<WebView> keep = fnd::Ref<WebView>::retain(this);
    // Cleared before the delegate is told, so the finished loader is no longer the current one. It
    // stays alive through the reference its own callback holds.
    loader_ = nullptr;
    if (resourceDelegate_)
        resourceDelegate_->didFinishLoadingFromDataSource(
            *this, loader.identifier(), loader.dataSource());
    if (loader.isDocument()) {
        // If the delegate just called has stopped the load, there is no provisional source left
        // and nothing is committed.
        if (provisional_)
            commit(std::move(body));
        return;
    }
    if (!page_)
        return;
    uint64_t generation = generation_;
    auto http = fnd::dynamicRefCast<net::HTTPURLResponse>(loader.response());
    // The body of an error answer is not the script that was asked for. Only this script is left
    // out: the next ones still run.
    if (http && http->statusCode() >= 400) {
        fnd::log("web view: script not run: its server answered %d", http->statusCode());
    } else {
        auto text
            = fnd::String::fromBytes(body->bytes(), body->length(), fnd::StringEncoding::UTF8);
        // Bytes that are not valid UTF-8 are read as Latin-1, where any byte stands for a
        // character.
        if (!text)
            text = fnd::String::fromBytes(
                body->bytes(), body->length(), fnd::StringEncoding::ISOLatin1);
        fnd::String url = loader.response() && loader.response()->URL()
            ? loader.response()->URL()->absoluteString()
            : fnd::String();
        page_->context->evaluateScript(text.value_or(fnd::String()), url);
    }
    // Goes on where runScripts left off: if it returned to fetch script 2, it now continues with
    // 3. The script just run may have closed the page or started a load, hence the check.
    if (current(generation) && page_)
        runScripts(loader.scriptIndex() + 1);
}

void HeadlessWebView::loaderFailed(ResourceLoader& loader, const fnd::Ref<fnd::Error>& error)
{
    if (&loader != loader_.get())
        return;
    fnd::Ref<WebView> keep = fnd::Ref<WebView>::retain(this);
    loader_ = nullptr;
    uint64_t generation = generation_;
    if (resourceDelegate_)
        resourceDelegate_->didFailLoadingWithError(
            *this, loader.identifier(), error, loader.dataSource());
    if (!current(generation))
        return;
    // A document that fails ends the load, while a script that fails is merely skipped and the
    // page continues with the next one.
    if (loader.isDocument())
        return failProvisional(error);
    if (page_)
        runScripts(loader.scriptIndex() + 1);
}

void HeadlessWebView::closePage()
{
    if (!page_)
        return;
    // Unlinked first: script navigations still queued on the run loop, and any timer callback that
    // yet comes, then find no view and do nothing.
    page_->link->view = nullptr;
    for (auto& [identifier, timer] : page_->timers)
        timer->invalidate();
    page_->timers.clear();
    page_->timerDelays.clear();
    page_->timerRunner = nullptr;
    page_.reset();
}

// Makes the provisional load the current one and builds its page. The caller must have checked
// that provisional_ is set, since it is used here without a test. The old page is closed before
// the new one exists, so the two never share timers or a link.
void HeadlessWebView::commit(fnd::Ref<fnd::Data> body)
{
    auto source = std::move(provisional_);
    provisional_ = nullptr;
    source->mutableData() = body;
    dataSource_ = source;
    closePage();

    page_ = std::make_unique<Page>();
    const fnd::Ref<net::URLResponse>& response = source->response();
    // The response's URL is preferred because it may differ from the request's after redirects.
    // Script addresses, the origin check and cookies all go by this URL.
    page_->url = response && response->URL() ? response->URL() : source->request()->URL();
    std::string_view bytes(reinterpret_cast<const char*>(body->bytes()), body->length());
    if (!response || isHTMLType(response->MIMEType())) {
        page_->document = web::DOMDocument::parseHTML(
            bytes, response ? response->textEncodingName() : fnd::String());
        source->setDocument(page_->document);
    } else {
        // An empty document keeps page_->document non-null, so runScripts finds no scripts and
        // runOnload no body, without special cases.
        page_->document = web::DOMDocument::parseHTML(std::string_view());
    }
    page_->context = ScriptContext::create(settings_.scriptTimeLimit);
    page_->link = std::make_shared<PageLink>();
    page_->link->view = this;
    installPageBindings(*page_->context, page_->link);
    // Set before the delegate and the scripts get control, so that a stop from either is reported
    // as a failed load.
    documentLoading_ = true;

    uint64_t generation = generation_;
    auto window = page_->context->windowScriptObject();
    // Told before any script runs, so objects the host adds to the window are there for the first
    // one.
    if (frameLoadDelegate_)
        frameLoadDelegate_->didClearWindowObject(*this, *window, *frame_);
    if (current(generation) && page_)
        runScripts(0);
}

// Runs the page's scripts from the given index on. An external script has to be fetched, so the
// method starts a loader and returns; loaderFinished or loaderFailed calls it again with the next
// index. That keeps document order without blocking the thread. Once no script is left, onload
// runs.
void HeadlessWebView::runScripts(size_t from)
{
    uint64_t generation = generation_;
    const web::DOMDocument::Tree& tree = page_->document->tree();
    for (size_t i = from; i < tree.scripts.size(); ++i) {
        size_t node = tree.scripts[i];
        // An earlier script may have removed this one by setting the textContent of an element
        // around it.
        if (tree.nodes[node].detached)
            continue;
        if (const std::string* type = tree.attribute(node, "type");
            type && !isClassicScriptType(*type))
            continue;
        // An element with src never runs its inline text, even when the external script is refused
        // or fails.
        if (const std::string* source = tree.attribute(node, "src")) {
            std::string reference(trimSpaces(*source));
            // Resolved against the page: "js/x.js" on a page at /a/index.html becomes /a/js/x.js.
            // It is made absolute so that it has a scheme and host to compare.
            auto target = fnd::URL::URLWithString(fnd::String(reference), page_->url.get());
            if (target)
                target = target->absoluteURL();
            if (!target || !pageSameOrigin(*target, *page_->url)) {
                fnd::log("web view: script \"%s\" not loaded: it is not of the page's origin",
                    reference);
                continue;
            }
            auto request = prepared(*net::URLRequest::create(target));
            uint64_t identifier = nextIdentifier_++;
            if (resourceDelegate_) {
                auto answered = resourceDelegate_->willSendRequest(
                    *this, identifier, request->clone(), nullptr, *dataSource_);
                if (!current(generation) || !page_)
                    return;
                // The delegate may have answered with another URL, so the origin is checked again.
                // A refused script is skipped and the loop goes on.
                if (!answered || !answered->URL() || !pageSameOrigin(*answered->URL(), *page_->url))
                    continue;
                request = answered->clone();
            }
            loader_ = fnd::make<ResourceLoader>(token_, identifier, false, i, dataSource_);
            loader_->start(*request);
            return;
        }
        std::string text;
        tree.appendText(node, text);
        page_->context->evaluateScript(fnd::String(std::move(text)), page_->url->absoluteString());
        // The script may have led to another load, for instance through a delegate called by
        // alert. tree belongs to page_, so it must not be touched again before this check.
        if (!current(generation) || !page_)
            return;
    }
    runOnload();
}

void HeadlessWebView::runOnload()
{
    uint64_t generation = generation_;
    // Holds the context by itself, because the handler may cause page_ to be closed while it is
    // still running.
    fnd::Ref<ScriptContext> context = page_->context;
    auto body = page_->document->body();
    std::optional<fnd::String> attribute = body ? body->getAttribute("onload") : std::nullopt;
    // The body's onload attribute takes precedence, even when it is empty; window.onload is called
    // only if the attribute is absent and a script has put a function there.
    if (attribute)
        context->evaluateScript(*attribute, page_->url->absoluteString());
    else
        context->evaluateScript(
            "if (typeof window.onload === 'function') window.onload({ type: 'load' });");
    if (current(generation) && page_)
        finishDocument();
}

void HeadlessWebView::finishDocument()
{
    // Cleared before the callback, so the view no longer counts as loading there, and a new load
    // started from it does not report this page as failed.
    documentLoading_ = false;
    if (dataSource_)
        dataSource_->setLoading(false);
    if (frameLoadDelegate_)
        frameLoadDelegate_->didFinishLoadForFrame(*this, *frame_);
}

fnd::Ref<WebScriptObject> HeadlessWebView::windowScriptObject() const
{
    return page_ ? page_->context->windowScriptObject() : nullptr;
}

fnd::Ref<fnd::Array> HeadlessWebView::contextMenuItemsForElement(
    const fnd::Ref<DOMElement>& element)
{
    auto defaults = fnd::Array::create();
    if (!uiDelegate_)
        return defaults;
    auto info = fnd::Dictionary::createMutable();
    info->setObject(fnd::Value(frame_), fnd::Value(WebElementFrameKey));
    if (element)
        info->setObject(fnd::Value(element), fnd::Value(WebElementDOMNodeKey));
    fnd::Ref<WebView> keep = fnd::Ref<WebView>::retain(this);
    auto items = uiDelegate_->contextMenuItemsForElement(*this, *info, defaults);
    // A null answer from the delegate becomes an empty array, so callers can go through the items
    // without a test.
    return items ? items : fnd::Array::create();
}

// --- HeadlessWebView: the page bindings' hooks -------------------------------

fnd::String HeadlessWebView::pageURLString() const
{
    return page_ && page_->url ? page_->url->absoluteString() : fnd::String();
}

void HeadlessWebView::scriptAlert(const fnd::String& message)
{
    if (uiDelegate_)
        uiDelegate_->runJavaScriptAlertPanelWithMessage(*this, message, *frame_);
}

void HeadlessWebView::scriptNavigate(const fnd::String& target)
{
    if (!page_)
        return;
    auto url = fnd::URL::URLWithString(
        fnd::String(std::string(trimSpaces(target.utf8()))), page_->url.get());
    if (url)
        url = url->absoluteURL();
    // A target that can't be resolved, has no scheme or is a javascript: URL is dropped without a
    // word to the page.
    if (!url || !url->scheme() || lowerASCII(url->scheme()->utf8()) == "javascript")
        return;
    // The navigation starts once the running script has returned.
    std::shared_ptr<PageLink> link = page_->link;
    // Bound to the page's link, not the view's token: if the page is closed before the loop gets
    // here, its navigation is dropped with it.
    loop_->perform([link, url] {
        HeadlessWebView* view = link->view;
        if (!view)
            return;
        Navigation navigation;
        navigation.request = net::URLRequest::create(url);
        view->navigate(std::move(navigation));
    });
}

void HeadlessWebView::scriptOpen(const fnd::String& target, const fnd::String& frameName)
{
    if (!page_)
        return;
    auto url = fnd::URL::URLWithString(
        fnd::String(std::string(trimSpaces(target.utf8()))), page_->url.get());
    if (url)
        url = url->absoluteURL();
    if (!url)
        return;
    auto request = net::URLRequest::create(url);
    auto info = navigationActionInformation(WebNavigationType::Other, url);
    // No window is ever opened: the decision only tells the delegate's choice.
    auto listener = fnd::make<WebPolicyDecisionListener>([](bool) {});
    // Asked at once, while the script is still running, unlike the navigation in scriptNavigate.
    policy().decidePolicyForNewWindowAction(*this, *info, *request, frameName, *listener);
}

void HeadlessWebView::scriptResizeTo(double width, double height)
{
    if (!uiDelegate_ || !std::isfinite(width) || !std::isfinite(height))
        return;
    fnd::Rect frame = uiDelegate_->webViewFrame(*this);
    // Negative sizes become 0 and the origin stays: for a 400 by 300 frame at (20, 30),
    // resizeTo(-5, 200) asks for 0 by 200 at (20, 30).
    frame.size = { std::max(0.0, width), std::max(0.0, height) };
    uiDelegate_->setFrame(*this, frame);
}

int64_t HeadlessWebView::scriptAddTimer(double milliseconds)
{
    if (!page_ || page_->timers.size() >= settings_.maxTimers)
        return 0;
    // Milliseconds to seconds: 250 gives 0.25, while -5, NaN and infinity give 0. Longer delays
    // are cut to the limit.
    double seconds = std::isfinite(milliseconds)
        ? std::clamp(milliseconds / 1000.0, 0.0, kLongestTimerSeconds)
        : 0.0;
    int64_t identifier = page_->nextTimer++;
    std::shared_ptr<PageLink> link = page_->link;
    // As browsers do: a timer never runs before one set earlier with an equal
    // or shorter delay (equal due dates run in the order they were set).
    fnd::Date due = fnd::Date::dateWithTimeIntervalSinceNow(seconds);
    // Due dates come from the clock, which may be set back between two calls. If an earlier timer
    // with the same delay is due at 100.010 and this one would be due at 100.005, it is moved to
    // 100.010. Timers with a longer delay do not hold it back.
    for (const auto& [earlier, delay] : page_->timerDelays) {
        if (delay > seconds)
            continue;
        // timers and timerDelays must hold the same identifiers, as at() throws for a missing one.
        // Add to both and remove from both together.
        const fnd::Date other = page_->timers.at(earlier)->fireDate();
        if (other.timeIntervalSinceReferenceDate() > due.timeIntervalSinceReferenceDate())
            due = other;
    }
    auto timer = fnd::Timer::create(due, 0, false,
        [link, identifier](fnd::Timer&) {
            if (HeadlessWebView* view = link->view)
                view->fireTimer(identifier);
        });
    loop_->addTimer(timer, fnd::RunLoopMode::commonModes());
    page_->timers[identifier] = timer;
    page_->timerDelays[identifier] = seconds;
    return identifier;
}

void HeadlessWebView::scriptRemoveTimer(int64_t identifier)
{
    if (!page_)
        return;
    auto it = page_->timers.find(identifier);
    // A timer that has fired or been cleared is no longer in the map, so clearing it again does
    // nothing.
    if (it == page_->timers.end())
        return;
    it->second->invalidate();
    page_->timers.erase(it);
    page_->timerDelays.erase(identifier);
}

void HeadlessWebView::scriptSetTimerRunner(fnd::Ref<WebScriptObject> runner)
{
    // Only the first runner is taken for a page; later calls change nothing.
    if (page_ && !page_->timerRunner)
        page_->timerRunner = std::move(runner);
}

void HeadlessWebView::fireTimer(int64_t identifier)
{
    // Removed before its callback runs: the timer no longer counts towards maxTimers, and clearing
    // it from its own callback does nothing.
    if (!page_ || !page_->timers.erase(identifier))
        return;
    page_->timerDelays.erase(identifier);
    if (!page_->timerRunner)
        return;
    fnd::Ref<WebView> keep = fnd::Ref<WebView>::retain(this);
    // The callback may close the page, which drops page_->timerRunner, so the runner is held here
    // during the call. It receives just the identifier; the view never holds the script's
    // callback.
    fnd::Ref<WebScriptObject> runner = page_->timerRunner;
    fnd::Value argument(identifier);
    runner->call(std::span(&argument, 1));
}

fnd::String HeadlessWebView::scriptCookie() const
{
    if (!page_ || !page_->url || !isHTTPPage(*page_->url))
        return {};
    return net::HTTPCookieStorage::shared().cookieHeaderForURL(*page_->url, true);
}

void HeadlessWebView::scriptSetCookie(const fnd::String& line)
{
    if (!page_ || !page_->url || !isHTTPPage(*page_->url))
        return;
    net::HTTPCookieStorage::shared().setCookieFromString(line, *page_->url, true);
}

} // namespace web::detail
