#pragma once
// WebHostView: the kit view that shows a web::WebView (the class nibs name
// "WebView"). The page host is headless, so this view draws a flat
// background and no page pixels.
// - The view's frame is the page's window. Scripts asking for the window's
//   frame get it. A page's resizeTo goes to the client's UI delegate, or,
//   without one, resizes the view.
// - The four delegates are passed through to the web view. The UI delegate
//   is wrapped, so the frame questions above are answered here and every
//   other one reaches the client's delegate.
// - A click is forwarded to the page at its point (pixels from the view's
//   top left). The innermost element there with an "onclick" attribute runs
//   that script; otherwise a link ("a" with "href") there navigates through
//   the page's location, so the navigation policy decides.
// Ownership: the view owns its web view; delegates are not retained.
// Threads: confined to the thread that made it (the web view's thread).

#include "appkit/ClassPosing.hpp"
#include "appkit/Color.hpp"
#include "appkit/View.hpp"
#include "web/WebView.hpp"

#include <memory>

namespace appkit {

class WebHostView : public View {
    APPKIT_CLASS(WebHostView, View)
    static fnd::Ref<WebHostView> create(const fnd::Rect& frame);
    /// Makes the web view (its settings: `settings()` before init, the defaults otherwise).
    bool initWithFrame(const fnd::Rect& frame) override;

    web::WebView& webView() const { return *webView_; }
    web::WebFrame& mainFrame() const { return webView_->mainFrame(); }

    void setFrameLoadDelegate(web::WebFrameLoadDelegate* delegate) { webView_->setFrameLoadDelegate(delegate); }
    void setPolicyDelegate(web::WebPolicyDelegate* delegate) { webView_->setPolicyDelegate(delegate); }
    void setResourceLoadDelegate(web::WebResourceLoadDelegate* delegate)
    {
        webView_->setResourceLoadDelegate(delegate);
    }
    void setUIDelegate(web::WebUIDelegate* delegate);
    web::WebFrameLoadDelegate* frameLoadDelegate() const { return webView_->frameLoadDelegate(); }
    web::WebPolicyDelegate* policyDelegate() const { return webView_->policyDelegate(); }
    web::WebResourceLoadDelegate* resourceLoadDelegate() const { return webView_->resourceLoadDelegate(); }
    web::WebUIDelegate* UIDelegate() const;

    /// The flat background (white unless set); nothing is drawn when drawsBackground is off.
    void setBackgroundColor(fnd::Ref<Color> colour);
    void setDrawsBackground(bool draws);
    bool drawsBackground() const noexcept { return drawsBackground_; }

    /// setMaintainsBackForwardList: passed to the web view (which keeps no
    /// list either way) and kept, so the setting can be read back.
    void setMaintainsBackForwardList(bool maintains);
    bool maintainsBackForwardList() const noexcept { return maintainsBackForwardList_; }
    /// The main frame view's setAllowsScrolling: the headless page draws no
    /// scroll bars either way; the setting is kept so that it can be read back.
    void setAllowsScrolling(bool allows) noexcept { allowsScrolling_ = allows; }
    bool allowsScrolling() const noexcept { return allowsScrolling_; }

    /// Sends a click at `point` (own coordinates: pixels from the top left) to the page.
    /// False when nothing there takes clicks.
    bool clickAtPoint(fnd::Point point);

    bool isFlipped() const override { return true; }
    void drawRect(const fnd::Rect& dirtyRect) override;
    void mouseDown(Event& event) override;
    void mouseUp(Event& event) override;
    ~WebHostView() override;

protected:
    WebHostView();

private:
    struct UIBridge;
    std::unique_ptr<UIBridge> bridge_;
    fnd::Ref<web::WebView> webView_;
    fnd::Ref<Color> background_;
    bool drawsBackground_ = true;
    bool pressed_ = false; // a mouse down inside, waiting for its up
    bool maintainsBackForwardList_ = true;
    bool allowsScrolling_ = true;
};

} // namespace appkit
