#pragma once
// WebView: a view that loads web pages into its main frame and tells its
// delegates about it (frame load, UI, policy, resource load). The
// implementation made by create() is a headless page host: it loads through
// the network library (the process's cookie store, native scheme handlers),
// reads the document into a small tree (DOMDocument) and runs the page's
// scripts in a fresh ScriptContext per page; nothing is rendered.
//
// A main-frame load, in order: the navigation policy (every load, also
// loadRequest and script navigations; "ignore" loads nothing), the resource
// delegate's willSendRequest, didStartProvisionalLoadForFrame, the transfer
// (a failure before the document arrives: didFailProvisionalLoadWithError;
// stopLoading or a newer load then fails it with -999), then with the
// document: a new window object (didClearWindowObject), the page's inline
// scripts and same-origin external scripts in document order, its onload,
// and didFinishLoadForFrame (also for HTTP error statuses: the response
// tells). A stop after that point reports didFailLoadWithError (-999).
// Page scripts see `window` with `alert` (the UI delegate), `location`
// (assignment navigates through the navigation policy), `open` (the
// new-window policy; no window is ever opened), `resizeTo` (the UI
// delegate's setFrame), `setTimeout`/`clearTimeout` (run-loop timers of the
// page), `document.getElementById(...)` with `textContent`, `id`, `tagName`
// and `getAttribute`, `document.cookie` and `document.title`. There is no
// XMLHttpRequest, no frames other than the main one (frames inside a page
// are not loaded), no back-forward list, no printing and no rendering.
// Ownership: delegates are not owned. The view owns its main frame and the
// current page (document, window object, timers).
// Threads: confined to the thread that made the view (its run loop serves
// the loads, timers and deferred navigations).

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/URL.hpp"
#include "net/URLRequest.hpp"
#include "net/URLResponse.hpp"
#include "web/DOMDocument.hpp"
#include "web/ScriptObject.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

namespace web {

class WebView;
class WebFrame;

/// WebNavigationType values (the action dictionary's WebActionNavigationTypeKey).
enum class WebNavigationType : int {
    LinkClicked = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = 5,
};

inline constexpr std::string_view WebActionNavigationTypeKey = "WebActionNavigationTypeKey";
inline constexpr std::string_view WebActionOriginalURLKey = "WebActionOriginalURLKey";
/// Keys of the element dictionary of contextMenuItemsForElement.
inline constexpr std::string_view WebElementFrameKey = "WebElementFrame";
inline constexpr std::string_view WebElementDOMNodeKey = "WebElementDOMNode";

/// WebPolicyDecisionListener: answered once, at once or later on the view's
/// thread; an answer after the view moved on to another load does nothing.
class WebPolicyDecisionListener final : public fnd::Object {
    FND_CLASS(WebPolicyDecisionListener, fnd::Object)
    void use() { decide(true); }
    void ignore() { decide(false); }
    /// Nothing is downloaded: the same as ignore.
    void download() { decide(false); }
    bool isDecided() const noexcept { return decided_; }

    explicit WebPolicyDecisionListener(std::function<void(bool)> decision)
        : decision_(std::move(decision))
    {
    }

private:
    void decide(bool use);
    std::function<void(bool)> decision_;
    bool decided_ = false;
};

/// WebDataSource: one load of a frame: its request, response, data and the
/// document's source.
class WebDataSource final : public fnd::Object {
    FND_CLASS(WebDataSource, fnd::Object)
    WebDataSource(fnd::Ref<net::URLRequest> request, WebFrame* frame);

    /// The request as first made.
    const fnd::Ref<net::URLRequest>& initialRequest() const noexcept { return initial_; }
    /// The request as sent (after the resource delegate and redirects).
    const fnd::Ref<net::URLRequest>& request() const noexcept { return request_; }
    /// Null until the response arrived.
    const fnd::Ref<net::URLResponse>& response() const noexcept { return response_; }
    /// The bytes received so far.
    const fnd::Ref<fnd::Data>& data() const noexcept { return data_; }
    /// [[dataSource representation] documentSource]: the text of the document.
    fnd::String documentSource() const;
    bool isLoading() const noexcept { return loading_; }
    /// Not owned: the frame outlives its data sources' use by the view.
    WebFrame* webFrame() const noexcept { return frame_; }

    // Set by the view while it loads.
    void setRequest(fnd::Ref<net::URLRequest> request) { request_ = std::move(request); }
    void setResponse(fnd::Ref<net::URLResponse> response) { response_ = std::move(response); }
    void setLoading(bool loading) noexcept { loading_ = loading; }
    void setDocument(fnd::Ref<DOMDocument> document) { document_ = std::move(document); }
    fnd::Ref<fnd::Data>& mutableData() noexcept { return data_; }

private:
    fnd::Ref<net::URLRequest> initial_;
    fnd::Ref<net::URLRequest> request_;
    fnd::Ref<net::URLResponse> response_;
    fnd::Ref<fnd::Data> data_;
    fnd::Ref<DOMDocument> document_;
    WebFrame* frame_;
    bool loading_ = false;
};

/// WebFrame: the main frame of a view (the only one a headless view has).
class WebFrame : public fnd::Object {
public:
    /// Not owned: the view owns the frame.
    virtual WebView& webView() const = 0;
    /// "" for the main frame.
    virtual fnd::String name() const = 0;
    virtual void loadRequest(const net::URLRequest& request) = 0;
    /// loadHTMLString:baseURL:. A null base gives the document "about:blank".
    virtual void loadHTMLString(const fnd::String& html, fnd::Ref<fnd::URL> baseURL) = 0;
    /// loadData:MIMEType:textEncodingName:baseURL:.
    virtual void loadData(const fnd::Data& data, const fnd::String& MIMEType,
        const fnd::String& textEncodingName, fnd::Ref<fnd::URL> baseURL)
        = 0;
    virtual void stopLoading() = 0;
    /// The committed load (null before the first document).
    virtual fnd::Ref<WebDataSource> dataSource() const = 0;
    /// The load waiting for its document (null when none).
    virtual fnd::Ref<WebDataSource> provisionalDataSource() const = 0;
    /// The current page's document (null before the first one).
    virtual fnd::Ref<web::DOMDocument> DOMDocument() const = 0;
    /// The current page's window object (null before the first page).
    virtual fnd::Ref<WebScriptObject> windowObject() const = 0;
};

/// WebFrameLoadDelegate. Every method has a neutral default.
class WebFrameLoadDelegate {
public:
    virtual ~WebFrameLoadDelegate() = default;
    virtual void didStartProvisionalLoadForFrame(WebView&, WebFrame&) { }
    /// The document finished loading, its scripts and onload ran.
    virtual void didFinishLoadForFrame(WebView&, WebFrame&) { }
    virtual void didFailProvisionalLoadWithError(WebView&, const fnd::Ref<fnd::Error>&, WebFrame&)
    {
    }
    virtual void didFailLoadWithError(WebView&, const fnd::Ref<fnd::Error>&, WebFrame&) { }
    /// didClearWindowObject:forFrame: (windowScriptObjectAvailable:): a new
    /// page's window object, before any of its scripts runs.
    virtual void didClearWindowObject(WebView&, WebScriptObject&, WebFrame&) { }
};

/// WebUIDelegate.
class WebUIDelegate {
public:
    virtual ~WebUIDelegate() = default;
    /// runJavaScriptAlertPanelWithMessage:initiatedByFrame:.
    virtual void runJavaScriptAlertPanelWithMessage(WebView&, const fnd::String&, WebFrame&) { }
    /// webView:setFrame: (window.resizeTo): the window frame the page asks for.
    virtual void setFrame(WebView&, fnd::Rect) { }
    /// webViewFrame: the window's frame (its origin is kept by resizeTo).
    virtual fnd::Rect webViewFrame(WebView&) { return {}; }
    /// webView:contextMenuItemsForElement:defaultMenuItems:. The items are
    /// whatever the host keeps in its menus.
    virtual fnd::Ref<fnd::Array> contextMenuItemsForElement(
        WebView&, const fnd::Dictionary&, fnd::Ref<fnd::Array> defaultMenuItems)
    {
        return defaultMenuItems;
    }
};

/// WebPolicyDelegate. The defaults use every navigation and ignore every new window.
class WebPolicyDelegate {
public:
    virtual ~WebPolicyDelegate() = default;
    virtual void decidePolicyForNavigationAction(WebView&,
        const fnd::Dictionary& /*actionInformation*/, const net::URLRequest&, WebFrame&,
        WebPolicyDecisionListener& listener)
    {
        listener.use();
    }
    virtual void decidePolicyForNewWindowAction(WebView&,
        const fnd::Dictionary& /*actionInformation*/, const net::URLRequest&,
        const fnd::String& /*frameName*/, WebPolicyDecisionListener& listener)
    {
        listener.ignore();
    }
    virtual void unableToImplementPolicyWithError(WebView&, const fnd::Ref<fnd::Error>&, WebFrame&)
    {
    }
};

/// WebResourceLoadDelegate: every load of the page (the document and its scripts).
class WebResourceLoadDelegate {
public:
    virtual ~WebResourceLoadDelegate() = default;
    /// webView:resource:willSendRequest:redirectResponse:fromDataSource:.
    /// Answer the request to send, or null to refuse it.
    virtual fnd::Ref<net::URLRequest> willSendRequest(WebView&, uint64_t /*identifier*/,
        fnd::Ref<net::URLRequest> request, const fnd::Ref<net::URLResponse>& /*redirectResponse*/,
        WebDataSource&)
    {
        return request;
    }
    virtual void didFinishLoadingFromDataSource(WebView&, uint64_t /*identifier*/, WebDataSource&)
    {
    }
    virtual void didFailLoadingWithError(
        WebView&, uint64_t /*identifier*/, const fnd::Ref<fnd::Error>&, WebDataSource&)
    {
    }
};

/// Settings of a view.
struct WebViewSettings {
    /// Seconds one script evaluation (a script element, a timer, a call) may run.
    double scriptTimeLimit = 5.0;
    /// Largest document or external script read (larger: the load fails with -1103).
    size_t maxDocumentBytes = size_t(16) << 20;
    /// Most timers a page may have pending (more: setTimeout answers 0).
    size_t maxTimers = 1000;
};

class WebView : public fnd::Object {
public:
    /// The headless page host, on the calling thread.
    static fnd::Ref<WebView> create(const WebViewSettings& settings = {});

    virtual WebFrame& mainFrame() = 0;

    /// Delegates are not owned; set them to null before they go.
    virtual void setFrameLoadDelegate(WebFrameLoadDelegate* delegate) = 0;
    virtual void setUIDelegate(WebUIDelegate* delegate) = 0;
    virtual void setPolicyDelegate(WebPolicyDelegate* delegate) = 0;
    virtual void setResourceLoadDelegate(WebResourceLoadDelegate* delegate) = 0;
    virtual WebFrameLoadDelegate* frameLoadDelegate() const = 0;
    virtual WebUIDelegate* UIDelegate() const = 0;
    virtual WebPolicyDelegate* policyDelegate() const = 0;
    virtual WebResourceLoadDelegate* resourceLoadDelegate() const = 0;

    /// setApplicationNameForUserAgent: (appended to the user agent).
    virtual void setApplicationNameForUserAgent(const fnd::String& name) = 0;
    virtual fnd::String applicationNameForUserAgent() const = 0;
    virtual fnd::String userAgentForURL(const fnd::URL& url) const = 0;
    /// setMaintainsBackForwardList: (there is no list either way).
    virtual void setMaintainsBackForwardList(bool maintains) = 0;

    /// Stops the main frame's load (and its scripts' loads).
    virtual void stopLoading() = 0;
    /// A load is provisional or its document's scripts have not finished.
    virtual bool isLoading() const = 0;
    /// The main frame's window object (null before the first page).
    virtual fnd::Ref<WebScriptObject> windowScriptObject() const = 0;
    /// The menu items for a context menu on `element`: the UI delegate's
    /// answer, given {WebElementFrame, WebElementDOMNode} and no default items.
    virtual fnd::Ref<fnd::Array> contextMenuItemsForElement(const fnd::Ref<DOMElement>& element)
        = 0;
};

} // namespace web
