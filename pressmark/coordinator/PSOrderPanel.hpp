#pragma once
// The order panel, headless: the window (a PressmarkWindow with the Escape
// rule) and a small tree of named views standing in for the panel's content:
// the "Connecting..." placeholder with its text, spinner and Cancel button,
// the web view's frame, and the progress overlay with the host's view and
// its text. Views keep a frame (in their superview), a hidden flag, a text
// and a running flag for progress indicators. The panel keeps its title,
// its content view, the first responder, the resize indicator and how many
// view animations ran; animations complete at once. Nothing is drawn.
// Frames: the window's frame is in screen coordinates with the origin at the
// bottom left of the main display; a sheet's parent reports its title-bar
// height (22 points for a standard titled window).
// Ownership: a view owns its subviews; a subview's superview is not retained.
// The panel owns its window and views.
// Threads: main thread.

#include "pressmark/additions/PressmarkWindow.hpp"

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <vector>

class PSPanelView : public fnd::Object {
    FND_CLASS(PSPanelView, fnd::Object)
    static fnd::Ref<PSPanelView> create(fnd::String name, fnd::Rect frame = {});

    const fnd::String& name() const noexcept { return name_; }
    const fnd::Rect& frame() const noexcept { return frame_; }
    void setFrame(const fnd::Rect& frame) { frame_ = frame; }
    void setFrameOrigin(fnd::Point origin) { frame_.origin = origin; }
    void setFrameSize(fnd::Size size) { frame_.size = size; }
    bool isHidden() const noexcept { return hidden_; }
    void setHidden(bool hidden) noexcept { hidden_ = hidden; }
    /// A text field's string or a button's title.
    const fnd::String& text() const noexcept { return text_; }
    void setText(const fnd::String& text) { text_ = text; }
    /// sizeToFit: a width of 7 points per character and a height of 17.
    void sizeToFit();
    /// A progress indicator's animation.
    bool isRunning() const noexcept { return running_; }
    void setRunning(bool running) noexcept { running_ = running; }
    /// setNeedsDisplay: counted.
    void setNeedsDisplay() noexcept { ++displayRequests_; }
    int displayRequests() const noexcept { return displayRequests_; }

    PSPanelView* superview() const noexcept { return superview_; }
    const std::vector<fnd::Ref<PSPanelView>>& subviews() const noexcept { return subviews_; }
    /// Adds above the other subviews (moving it from a former superview).
    void addSubview(const fnd::Ref<PSPanelView>& view);
    void removeFromSuperview();
    /// Puts `replacement` in the place of `old` (nothing when `old` is not a subview).
    void replaceSubview(PSPanelView& old, const fnd::Ref<PSPanelView>& replacement);
    /// This view or a descendant with the name, null when none.
    PSPanelView* descendantNamed(const fnd::String& name);

private:
    explicit PSPanelView(fnd::String name, fnd::Rect frame) : name_(std::move(name)), frame_(frame) { }
    fnd::String name_;
    fnd::Rect frame_;
    fnd::String text_;
    bool hidden_ = false;
    bool running_ = false;
    int displayRequests_ = 0;
    PSPanelView* superview_ = nullptr;
    std::vector<fnd::Ref<PSPanelView>> subviews_;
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
    /// Sizes the view to the window's content size and makes it the content.
    void setContentView(const fnd::Ref<PSPanelView>& view);
    /// The window's content height: its frame height less the title bar.
    double contentHeight() const { return window_->frame().size.height - kTitleBarHeight; }
    double contentWidth() const { return window_->frame().size.width; }
    static constexpr double kTitleBarHeight = 22;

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
    fnd::String firstResponder_;
    bool showsResizeIndicator_ = false;
    int animations_ = 0;
    int animatedResizes_ = 0;
    double parentTitleBarHeight_ = 22;
};
