#pragma once
// The order panel on the application kit: a PressmarkWindow (the Escape
// rule) whose content is the "Connecting..." placeholder (its text, spinner
// and Cancel button) and then the web view, a kit web host view showing the
// order pages, with the progress overlay (the host's view and its text) laid
// over it. The panel's named views are kit views (PSPanelView) that also
// keep a text, a running flag for progress indicators and a count of
// redraw requests; their text is sized at 7 points a character and 17 high
// (the headless kit lays no text out for them). The panel keeps its title,
// the first responder's name, the resize indicator and how many view
// animations ran; animations complete at once.
// Frames: the window's frame is in screen coordinates with the origin at the
// bottom left of the main display; a sheet's parent reports its title-bar
// height (22 points for a standard titled window).
// Ownership: the window owns its content view, views their subviews; the
// panel also holds each named view, and the web host view owns the page's
// web view.
// Threads: main thread.

#include "pressmark/additions/PressmarkWindow.hpp"

#include "appkit/View.hpp"
#include "appkit/WebHostView.hpp"

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <vector>

class PSPanelView : public appkit::View {
    APPKIT_CLASS(PSPanelView, appkit::View)
    static fnd::Ref<PSPanelView> create(fnd::String name, fnd::Rect frame = {});

    const fnd::String& name() const noexcept { return name_; }
    /// A text field's string or a button's title.
    const fnd::String& text() const noexcept { return text_; }
    void setText(const fnd::String& text) { text_ = text; }
    /// sizeToFit: a width of 7 points per character and a height of 17.
    void sizeToFit();
    /// A progress indicator's animation.
    bool isRunning() const noexcept { return running_; }
    void setRunning(bool running) noexcept { running_ = running; }
    /// setNeedsDisplay: the kit's, counted.
    using appkit::View::setNeedsDisplay;
    void setNeedsDisplay();
    int displayRequests() const noexcept { return displayRequests_; }

    /// Adds above the other subviews (moving it from a former superview).
    void addSubview(const fnd::Ref<PSPanelView>& view);
    /// Puts `replacement` in the place (and at the frame) of `old`; nothing
    /// when `old` is not a subview.
    void replaceSubview(PSPanelView& old, const fnd::Ref<PSPanelView>& replacement);
    /// This view or a descendant with the name, null when none.
    PSPanelView* descendantNamed(const fnd::String& name);

    PSPanelView() = default;

private:
    fnd::String name_;
    fnd::String text_;
    bool running_ = false;
    int displayRequests_ = 0;
};

class PSOrderPanel final : public fnd::Object {
    FND_CLASS(PSOrderPanel, fnd::Object)
    /// A hidden panel of 640 by 480 points with the standard views.
    static fnd::Ref<PSOrderPanel> create();

    const fnd::Ref<PressmarkWindow>& window() const noexcept { return window_; }
    const fnd::String& title() const noexcept { return title_; }
    void setTitle(const fnd::String& title) { title_ = title; }
    /// The window's content view (the placeholder, then the web view).
    const fnd::Ref<PSPanelView>& contentView() const noexcept { return contentView_; }
    /// Sizes the view to the window's content size and makes it the window's content.
    void setContentView(const fnd::Ref<PSPanelView>& view);
    /// The window's content height: its frame height less the title bar.
    double contentHeight() const { return window_->contentRect().size.height; }
    double contentWidth() const { return window_->contentRect().size.width; }
    static constexpr double kTitleBarHeight = 22;
    /// The kit view showing the order pages, inside the web view's frame.
    appkit::WebHostView& webHostView() const noexcept { return *webHost_; }

    bool showsResizeIndicator() const noexcept { return showsResizeIndicator_; }
    void setShowsResizeIndicator(bool shows) noexcept { showsResizeIndicator_ = shows; }
    const fnd::String& firstResponder() const noexcept { return firstResponder_; }
    void makeFirstResponder(const fnd::String& viewName) { firstResponder_ = viewName; }

    /// Runs a view animation: it completes at once and is counted.
    void runAnimation() noexcept { ++animations_; }
    int animationCount() const noexcept { return animations_; }
    /// Frame changes asked with animation.
    int animatedResizes() const noexcept { return animatedResizes_; }
    void setFrame(const fnd::Rect& frame, bool animate);

    // The views, by the names of the panel's outlets.
    const fnd::Ref<PSPanelView>& placeholderView() const noexcept { return placeholder_; }
    const fnd::Ref<PSPanelView>& webViewView() const noexcept { return webView_; }
    const fnd::Ref<PSPanelView>& placeholderTextField() const noexcept { return placeholderText_; }
    const fnd::Ref<PSPanelView>& placeholderProgressIndicator() const noexcept { return placeholderSpinner_; }
    const fnd::Ref<PSPanelView>& placeholderCancelButton() const noexcept { return placeholderCancel_; }
    const fnd::Ref<PSPanelView>& placeholderImageView() const noexcept { return placeholderImage_; }
    const fnd::Ref<PSPanelView>& progressIndicator() const noexcept { return progressIndicator_; }
    const fnd::Ref<PSPanelView>& clientProgressView() const noexcept { return clientProgressView_; }
    /// The overlay's indicator: the place holder, or the host's view once given.
    fnd::Ref<PSPanelView> clientProgressIndicator() const;
    const fnd::Ref<PSPanelView>& clientProgressTextField() const noexcept { return clientProgressText_; }

    /// The title-bar height of the window the panel runs on as a sheet.
    double sheetParentTitleBarHeight() const noexcept { return parentTitleBarHeight_; }
    void setSheetParentTitleBarHeight(double height) noexcept { parentTitleBarHeight_ = height; }

private:
    PSOrderPanel();
    fnd::Ref<PressmarkWindow> window_;
    fnd::String title_;
    fnd::Ref<PSPanelView> contentView_;
    fnd::Ref<PSPanelView> placeholder_;
    fnd::Ref<PSPanelView> webView_;
    fnd::Ref<PSPanelView> placeholderText_;
    fnd::Ref<PSPanelView> placeholderSpinner_;
    fnd::Ref<PSPanelView> placeholderCancel_;
    fnd::Ref<PSPanelView> placeholderImage_;
    fnd::Ref<PSPanelView> progressIndicator_;
    fnd::Ref<PSPanelView> clientProgressView_;
    fnd::Ref<PSPanelView> clientProgressText_;
    fnd::Ref<appkit::WebHostView> webHost_;
    fnd::String firstResponder_;
    bool showsResizeIndicator_ = false;
    int animations_ = 0;
    int animatedResizes_ = 0;
    double parentTitleBarHeight_ = 22;
};
