#pragma once
// The headless page host behind WebView::create: main-frame loads through
// the network library, the page (document, script context, timers) and the
// hooks that the page's script bindings call.
// Ownership: the view owns its frame, its current page and its loaders; a
// loader retains itself while its connection calls it back. Page bindings
// reach the view through a PageLink, cleared when the page is replaced or
// the view goes, so scripts of an old page reach nothing.
// Threads: confined to the view's thread.

#include "fnd/RunLoop.hpp"
#include "fnd/Timer.hpp"
#include "net/URLConnection.hpp"
#include "web/ScriptContext.hpp"
#include "web/WebView.hpp"

#include <map>
#include <memory>

namespace web::detail {

class HeadlessWebView;

/// What a page's bindings hold: the view while the page is current.
struct PageLink {
    HeadlessWebView* view = nullptr;
};

/// Installs `window` and `document` into a new page's context.
void installPageBindings(ScriptContext& context, const std::shared_ptr<PageLink>& link);

class HeadlessFrame final : public WebFrame {
public:
    explicit HeadlessFrame(HeadlessWebView& view)
        : view_(view)
    {
    }
    WebView& webView() const override;
    fnd::String name() const override { return {}; }
    void loadRequest(const net::URLRequest& request) override;
    void loadHTMLString(const fnd::String& html, fnd::Ref<fnd::URL> baseURL) override;
    void loadData(const fnd::Data& data, const fnd::String& MIMEType,
        const fnd::String& textEncodingName, fnd::Ref<fnd::URL> baseURL) override;
    void stopLoading() override;
    fnd::Ref<WebDataSource> dataSource() const override;
    fnd::Ref<WebDataSource> provisionalDataSource() const override;
    fnd::Ref<web::DOMDocument> DOMDocument() const override;
    fnd::Ref<WebScriptObject> windowObject() const override;

private:
    HeadlessWebView& view_; // owns this frame
};

/// One transfer of the view (the document or an external script). Its
/// callbacks reach the view only while the view holds it as its loader.
class ResourceLoader final : public fnd::Object, public net::URLConnectionDelegate {
public:
    ResourceLoader(std::shared_ptr<PageLink> token, uint64_t identifier, bool isDocument,
        size_t scriptIndex, fnd::Ref<WebDataSource> source);
    void start(const net::URLRequest& request);
    void cancel();
    uint64_t identifier() const noexcept { return identifier_; }
    bool isDocument() const noexcept { return isDocument_; }
    size_t scriptIndex() const noexcept { return scriptIndex_; }
    WebDataSource& dataSource() const noexcept { return *source_; }
    const fnd::Ref<net::URLResponse>& response() const noexcept { return response_; }

    fnd::Ref<net::URLRequest> willSendRequest(net::URLConnection&,
        fnd::Ref<net::URLRequest> request,
        const fnd::Ref<net::URLResponse>& redirectResponse) override;
    void didReceiveResponse(
        net::URLConnection&, const fnd::Ref<net::URLResponse>& response) override;
    void didReceiveData(net::URLConnection&, const fnd::Data& data) override;
    void didFinishLoading(net::URLConnection&) override;
    void didFailWithError(net::URLConnection&, const fnd::Ref<fnd::Error>& error) override;

private:
    std::shared_ptr<PageLink> token_; // the view's token
    uint64_t identifier_;
    bool isDocument_;
    size_t scriptIndex_;
    fnd::Ref<WebDataSource> source_;
    fnd::Ref<net::URLConnection> connection_;
    fnd::Ref<net::URLResponse> response_;
    fnd::Ref<fnd::Data> body_;
};

class HeadlessWebView final : public WebView {
public:
    explicit HeadlessWebView(const WebViewSettings& settings);
    ~HeadlessWebView() override;

    WebFrame& mainFrame() override { return *frame_; }
    void setFrameLoadDelegate(WebFrameLoadDelegate* delegate) override
    {
        frameLoadDelegate_ = delegate;
    }
    void setUIDelegate(WebUIDelegate* delegate) override { uiDelegate_ = delegate; }
    void setPolicyDelegate(WebPolicyDelegate* delegate) override { policyDelegate_ = delegate; }
    void setResourceLoadDelegate(WebResourceLoadDelegate* delegate) override
    {
        resourceDelegate_ = delegate;
    }
    WebFrameLoadDelegate* frameLoadDelegate() const override { return frameLoadDelegate_; }
    WebUIDelegate* UIDelegate() const override { return uiDelegate_; }
    WebPolicyDelegate* policyDelegate() const override { return policyDelegate_; }
    WebResourceLoadDelegate* resourceLoadDelegate() const override { return resourceDelegate_; }
    void setApplicationNameForUserAgent(const fnd::String& name) override
    {
        applicationName_ = name;
    }
    fnd::String applicationNameForUserAgent() const override { return applicationName_; }
    fnd::String userAgentForURL(const fnd::URL& url) const override;
    void setMaintainsBackForwardList(bool) override { }
    void stopLoading() override;
    bool isLoading() const override;
    fnd::Ref<WebScriptObject> windowScriptObject() const override;
    fnd::Ref<fnd::Array> contextMenuItemsForElement(const fnd::Ref<DOMElement>& element) override;

    // The frame's entry points.
    struct Navigation {
        fnd::Ref<net::URLRequest> request;
        WebNavigationType type = WebNavigationType::Other;
        fnd::Ref<fnd::Data> data; // substitute data (a string or data load)
        fnd::String MIMEType;
        fnd::String textEncodingName;
    };
    void navigate(Navigation navigation);
    const fnd::Ref<WebDataSource>& dataSource() const noexcept { return dataSource_; }
    const fnd::Ref<WebDataSource>& provisionalDataSource() const noexcept { return provisional_; }
    fnd::Ref<web::DOMDocument> document() const { return page_ ? page_->document : nullptr; }

    // Hooks of the page bindings (the current page only).
    void scriptAlert(const fnd::String& message);
    void scriptNavigate(const fnd::String& target);
    void scriptOpen(const fnd::String& target, const fnd::String& frameName);
    void scriptResizeTo(double width, double height);
    int64_t scriptAddTimer(double milliseconds);
    void scriptRemoveTimer(int64_t identifier);
    void scriptSetTimerRunner(fnd::Ref<WebScriptObject> runner);
    fnd::String scriptCookie() const;
    void scriptSetCookie(const fnd::String& line);
    fnd::String pageURLString() const;

    // Loader callbacks.
    fnd::Ref<net::URLRequest> loaderWillSend(ResourceLoader& loader,
        fnd::Ref<net::URLRequest> request, const fnd::Ref<net::URLResponse>& redirectResponse);
    void loaderResponse(ResourceLoader& loader, const fnd::Ref<net::URLResponse>& response);
    void loaderFinished(ResourceLoader& loader, fnd::Ref<fnd::Data> body);
    void loaderFailed(ResourceLoader& loader, const fnd::Ref<fnd::Error>& error);
    size_t maxDocumentBytes() const noexcept { return settings_.maxDocumentBytes; }

private:
    struct Page {
        fnd::Ref<ScriptContext> context;
        fnd::Ref<web::DOMDocument> document;
        fnd::Ref<fnd::URL> url;
        std::shared_ptr<PageLink> link;
        std::map<int64_t, fnd::Ref<fnd::Timer>> timers;
        std::map<int64_t, double> timerDelays; // seconds, of the pending timers
        int64_t nextTimer = 1;
        fnd::Ref<WebScriptObject> timerRunner;
    };

    WebPolicyDelegate& policy();
    void beginLoad(Navigation navigation);
    void stopCurrentLoad(bool report);
    void failProvisional(const fnd::Ref<fnd::Error>& error);
    void commit(fnd::Ref<fnd::Data> body);
    void closePage();
    void runScripts(size_t from);
    void runOnload();
    void finishDocument();
    void fireTimer(int64_t identifier);
    fnd::Ref<net::URLRequest> prepared(const net::URLRequest& request) const;
    bool current(uint64_t generation) const noexcept { return generation == generation_; }

    WebViewSettings settings_;
    fnd::Ref<HeadlessFrame> frame_;
    fnd::Ref<fnd::RunLoop> loop_;
    std::shared_ptr<PageLink> token_; // for deferred work: cleared when the view goes
    WebFrameLoadDelegate* frameLoadDelegate_ = nullptr;
    WebUIDelegate* uiDelegate_ = nullptr;
    WebPolicyDelegate* policyDelegate_ = nullptr;
    WebResourceLoadDelegate* resourceDelegate_ = nullptr;
    fnd::String applicationName_;

    uint64_t generation_ = 0; // bumped by every load and stop: stale continuations do nothing
    uint64_t policyGeneration_
        = 0; // bumped by every navigation and stop: stale decisions do nothing
    uint64_t nextIdentifier_ = 1;
    bool policyPending_ = false;
    bool documentLoading_ = false; // committed, scripts or onload still to run
    fnd::Ref<WebDataSource> provisional_;
    fnd::Ref<WebDataSource> dataSource_;
    fnd::Ref<ResourceLoader> loader_; // the document's or a script's transfer
    std::unique_ptr<Page> page_;
};

} // namespace web::detail
