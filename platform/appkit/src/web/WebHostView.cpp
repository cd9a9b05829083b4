/*
 * Embeds a web view in the view tree and stands between it and the client's UI delegate. The web
 * view talks to a bridge object that forwards to the client if there is one and otherwise falls
 * back on the host view or the defaults. Drawing here fills just the background. A press followed
 * by a release inside the bounds becomes a click, which is resolved against the document's
 * elements and carried out through the page's script objects. Initialisation must have succeeded
 * before clicks or history settings are used, since they reach straight into the web view.
 */
#include "appkit/WebHostView.hpp"
#include "appkit/Cursor.hpp"

#include "appkit/Drawing.hpp"
#include "appkit/Event.hpp"
#include "web/DOMDocument.hpp"
#include "web/ScriptObject.hpp"

APPKIT_DEFINE_CLASS(appkit::WebHostView, "WebView", nullptr)

namespace appkit {

// The UI delegate the web view sees: frame questions answered by the host
// view, everything else passed on to the client's delegate.
struct WebHostView::UIBridge final : public web::WebUIDelegate {
    explicit UIBridge(WebHostView& host) : host(host) { }

    void runJavaScriptAlertPanelWithMessage(web::WebView& view, const fnd::String& message, web::WebFrame& frame) override
    {
        if (client)
            client->runJavaScriptAlertPanelWithMessage(view, message, frame);
    }
    void setFrame(web::WebView& view, fnd::Rect frame) override
    {
        // Without a client the host takes on the size alone; the requested origin is dropped.
        if (client)
            client->setFrame(view, frame);
        else
            host.setFrameSize(frame.size);
    }
    // The host's frame is the answer even when a client is set.
    fnd::Rect webViewFrame(web::WebView&) override { return host.frame(); }
    fnd::Ref<fnd::Array> contextMenuItemsForElement(
        web::WebView& view, const fnd::Dictionary& element, fnd::Ref<fnd::Array> defaultItems) override
    {
        return client ? client->contextMenuItemsForElement(view, element, std::move(defaultItems)) : defaultItems;
    }

    WebHostView& host;
    web::WebUIDelegate* client = nullptr; // not retained
};

WebHostView::WebHostView() : bridge_(std::make_unique<UIBridge>(*this)), background_(Color::whiteColor()) { }

WebHostView::~WebHostView()
{
    // The bridge dies with this host, but the web view may be held elsewhere, so its pointer to
    // the bridge is cleared first. The web view is null if initialisation failed early.
    if (webView_)
        webView_->setUIDelegate(nullptr);
}

fnd::Ref<WebHostView> WebHostView::create(const fnd::Rect& frame)
{
    auto view = ClassPosing::allocate<WebHostView>();
    return view && view->initWithFrame(frame) ? view : nullptr;
}

bool WebHostView::initWithFrame(const fnd::Rect& frame)
{
    if (!View::initWithFrame(frame))
        return false;
    webView_ = web::WebView::create();
    if (!webView_)
        return false;
    webView_->setUIDelegate(bridge_.get());
    return true;
}

// The client is not kept alive, so it must be replaced or cleared here before it goes away.
void WebHostView::setUIDelegate(web::WebUIDelegate* delegate) { bridge_->client = delegate; }

web::WebUIDelegate* WebHostView::UIDelegate() const { return bridge_->client; }

void WebHostView::setBackgroundColor(fnd::Ref<Color> colour)
{
    // Null falls back to white, so drawRect can use the colour without a test.
    background_ = colour ? std::move(colour) : Color::whiteColor();
    setNeedsDisplay(true);
}

void WebHostView::setDrawsBackground(bool draws)
{
    drawsBackground_ = draws;
    setNeedsDisplay(true);
}

void WebHostView::drawRect(const fnd::Rect& dirtyRect)
{
    if (!drawsBackground_)
        return;
    background_->setFill();
    NSRectFill(dirtyRect);
}

// Returns true once a script or a link has been acted on. For a click on bold text inside a link,
// the bold element has neither attribute, so the walk moves up to the link.
bool WebHostView::clickAtPoint(fnd::Point point)
{
    fnd::Ref<web::DOMDocument> document = webView_->mainFrame().DOMDocument();
    fnd::Ref<web::WebScriptObject> window = webView_->windowScriptObject();
    if (!document || !window)
        return false;
    // The innermost element under the point that takes a click, then its ancestors.
    for (auto element = document->elementAtPoint(point); element; element = element->parentElement()) {
        // On an element with both attributes the script wins: the link is not followed and no
        // ancestor is tried.
        if (auto script = element->getAttribute("onclick")) {
            const fnd::Value arguments[] = { fnd::Value(*script) };
            window->callWebScriptMethod("eval", arguments);
            return true;
        }
        if (element->tagName() == "a") {
            // An anchor without an href does not end the walk; its ancestors are still tried.
            if (auto href = element->getAttribute("href")) {
                auto location = window->valueForKey("location").as<web::WebScriptObject>();
                if (!location)
                    return false;
                const fnd::Value arguments[] = { fnd::Value(*href) };
                location->callWebScriptMethod("assign", arguments);
                return true;
            }
        }
    }
    return false;
}

void WebHostView::mouseDown(Event&) { pressed_ = true; }

void WebHostView::mouseUp(Event& event)
{
    if (!pressed_)
        return;
    // Cleared before the position is tested, so a release outside cancels the press.
    pressed_ = false;
    const fnd::Point point = convertPointFromView(event.locationInWindow(), nullptr);
    const fnd::Rect b = bounds();
    // The far edges are excluded: with x from 0 and width 100, 99.5 is inside and 100 is not.
    if (point.x >= b.origin.x && point.x < b.origin.x + b.size.width && point.y >= b.origin.y
        && point.y < b.origin.y + b.size.height)
        clickAtPoint(point);
}

void WebHostView::setMaintainsBackForwardList(bool maintains)
{
    maintainsBackForwardList_ = maintains;
    webView_->setMaintainsBackForwardList(maintains);
}

} // namespace appkit
