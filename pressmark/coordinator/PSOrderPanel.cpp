// The order panel on the kit (see PSOrderPanel.hpp).

#include "pressmark/coordinator/PSOrderPanel.hpp"

#include "appkit/ClassPosing.hpp"

#include "fnd/ClassInfo.hpp"

using namespace fnd;

// Builds the order panel's window and named views and keeps the content view fitted to the window.
// PSPanelView adds a name, a text and a redraw count to the kit's view, and guards the calls that
// change subviews. The panel creates all its views once, starts with the placeholder as content,
// and changes content through setContentView. Content sizes are read back from the window, so the
// window's frame has to be set before any view is fitted to it.
APPKIT_DEFINE_CLASS(PSPanelView, "PSPanelView", nullptr)
FND_DEFINE_CLASS(PSOrderPanel)

Ref<PSPanelView> PSPanelView::create(String name, Rect frame)
{
    auto view = appkit::ClassPosing::allocate<PSPanelView>();
    // Returns null if either allocation or the kit's initialization fails.
    if (!view || !view->initWithFrame(frame))
        return nullptr;
    view->name_ = std::move(name);
    return view;
}

void PSPanelView::sizeToFit()
{
    // Ten characters give 70 by 17 points; an empty text gives width 0.
    setFrameSize({ 7.0 * double(text_.length()), 17.0 });
}

void PSPanelView::setNeedsDisplay()
{
    ++displayRequests_;
    appkit::View::setNeedsDisplay(true);
}

void PSPanelView::addSubview(const Ref<PSPanelView>& view)
{
    // Ignores null, and the view itself, which cannot be its own subview.
    if (!view || view.get() == this)
        return;
    appkit::View::addSubview(view);
}

void PSPanelView::replaceSubview(PSPanelView& old, const Ref<PSPanelView>& replacement)
{
    if (!replacement || old.superview() != this)
        return;
    // The subview list may hold the only reference to the old view, whose frame is read below and
    // which the kit still needs during the exchange.
    Ref<PSPanelView> keepOld = Ref<PSPanelView>::retain(&old);
    // The replacement leaves its former superview first, then takes over the old view's frame.
    replacement->removeFromSuperview();
    replacement->setFrame(old.frame());
    appkit::View::replaceSubview(old, replacement);
}

// Searches depth first, testing this view before its children, so the first match in subview order
// wins. A child that is not a PSPanelView is skipped with everything below it.
PSPanelView* PSPanelView::descendantNamed(const String& name)
{
    if (name_ == name)
        return this;
    for (const auto& child : subviews())
        if (auto* panelChild = dynamic_cast<PSPanelView*>(child.get()))
            if (PSPanelView* found = panelChild->descendantNamed(name))
                return found;
    return nullptr;
}

Ref<PSOrderPanel> PSOrderPanel::create()
{
    return Ref<PSOrderPanel>::adopt(new PSOrderPanel);
}

PSOrderPanel::PSOrderPanel()
    : window_(PressmarkWindow::create())
{
    window_->setFrame({ { 0, 0 }, { 640, 480 } });
    const Rect content { { 0, 0 }, { contentWidth(), contentHeight() } };
    placeholder_ = PSPanelView::create("placeholderView", content);
    webView_ = PSPanelView::create("webView", content);
    webHost_ = appkit::WebHostView::create(content);
    webHost_->setAutoresizingMask(appkit::NSViewWidthSizable | appkit::NSViewHeightSizable);
    // The kit's own method is named because the web host is not a PSPanelView and the overload
    // here would not accept it.
    webView_->appkit::View::addSubview(webHost_);
    placeholderText_ = PSPanelView::create("orderPanelPlaceholderTextField", { { 0, 240 }, { 200, 24 } });
    placeholderSpinner_ = PSPanelView::create("orderPanelPlaceholderProgressIndicator", { { 0, 200 }, { 32, 32 } });
    placeholderCancel_ = PSPanelView::create("placeholderCancelButton", { { 540, 12 }, { 80, 32 } });
    placeholderImage_ = PSPanelView::create("placeholderImageView", { { 0, 300 }, { 128, 128 } });
    progressIndicator_ = PSPanelView::create("progressIndicator", { { 0, 0 }, { 16, 16 } });
    for (const auto& view : { placeholderImage_, placeholderText_, placeholderSpinner_, placeholderCancel_ })
        placeholder_->addSubview(view);
    clientProgressView_ = PSPanelView::create("clientProgressView", { { 0, 0 }, { 300, 60 } });
    // Hidden until the coordinator displays progress.
    clientProgressView_->setHidden(true);
    // Added before the text field on purpose: clientProgressIndicator takes the first subview to
    // be the indicator.
    clientProgressView_->addSubview(PSPanelView::create("clientProgressIndicator", { { 8, 30 }, { 284, 20 } }));
    clientProgressText_ = PSPanelView::create("clientProgressTextField", { { 8, 8 }, { 284, 17 } });
    clientProgressView_->addSubview(clientProgressText_);
    setContentView(placeholder_);
}

void PSOrderPanel::setContentView(const Ref<PSPanelView>& view)
{
    if (!view)
        return;
    // Detached from any former superview before it becomes the window's content.
    view->removeFromSuperview();
    view->setFrame({ { 0, 0 }, { contentWidth(), contentHeight() } });
    window_->setContentView(view);
    contentView_ = view;
}

// Looks the indicator up by position instead of keeping a member, so it finds the host's view
// after a replacement. Gives null when the overlay has no subviews.
Ref<PSPanelView> PSOrderPanel::clientProgressIndicator() const
{
    const auto& children = clientProgressView_->subviews();
    return children.empty() ? nullptr : dynamicRefCast<PSPanelView>(children.front());
}

// The window changes first, because the content size is derived from its new frame: 640 by 480
// with a title bar of 22 leaves 640 by 458. Animation is only counted; the frame is set at once.
void PSOrderPanel::setFrame(const Rect& frame, bool animate)
{
    window_->setFrame(frame);
    if (animate)
        ++animatedResizes_;
    if (contentView_)
        contentView_->setFrameSize({ contentWidth(), contentHeight() });
}
