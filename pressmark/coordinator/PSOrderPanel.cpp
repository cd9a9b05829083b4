// The headless order panel (see PSOrderPanel.hpp).

#include "pressmark/coordinator/PSOrderPanel.hpp"

#include <algorithm>

#include "fnd/ClassInfo.hpp"

using namespace fnd;

FND_DEFINE_CLASS(PSPanelView)
FND_DEFINE_CLASS(PSOrderPanel)

Ref<PSPanelView> PSPanelView::create(String name, Rect frame)
{
    return Ref<PSPanelView>::adopt(new PSPanelView(std::move(name), frame));
}

void PSPanelView::sizeToFit()
{
    frame_.size = { 7.0 * double(text_.length()), 17.0 };
}

void PSPanelView::addSubview(const Ref<PSPanelView>& view)
{
    if (!view || view.get() == this)
        return;
    Ref<PSPanelView> keep = view;
    view->removeFromSuperview();
    view->superview_ = this;
    subviews_.push_back(view);
}

void PSPanelView::removeFromSuperview()
{
    PSPanelView* parent = superview_;
    if (!parent)
        return;
    superview_ = nullptr;
    auto& list = parent->subviews_;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Ref<PSPanelView>& v) { return v.get() == this; }),
        list.end());
}

void PSPanelView::replaceSubview(PSPanelView& old, const Ref<PSPanelView>& replacement)
{
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const Ref<PSPanelView>& v) { return v.get() == &old; });
    if (it == subviews_.end() || !replacement)
        return;
    Ref<PSPanelView> keepOld = *it;
    replacement->removeFromSuperview();
    it = std::find_if(subviews_.begin(), subviews_.end(), [&](const Ref<PSPanelView>& v) { return v.get() == &old; });
    replacement->frame_ = old.frame_;
    replacement->superview_ = this;
    *it = replacement;
    old.superview_ = nullptr;
}

PSPanelView* PSPanelView::descendantNamed(const String& name)
{
    if (name_ == name)
        return this;
    for (const auto& child : subviews_)
        if (PSPanelView* found = child->descendantNamed(name))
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
    Rect content { { 0, 0 }, { 640, 480 - kTitleBarHeight } };
    placeholder_ = PSPanelView::create("placeholderView", content);
    webView_ = PSPanelView::create("webView", content);
    placeholderText_ = PSPanelView::create("orderPanelPlaceholderTextField", { { 0, 240 }, { 200, 24 } });
    placeholderSpinner_ = PSPanelView::create("orderPanelPlaceholderProgressIndicator", { { 0, 200 }, { 32, 32 } });
    placeholderCancel_ = PSPanelView::create("placeholderCancelButton", { { 540, 12 }, { 80, 32 } });
    placeholderImage_ = PSPanelView::create("placeholderImageView", { { 0, 300 }, { 128, 128 } });
    progressIndicator_ = PSPanelView::create("progressIndicator", { { 0, 0 }, { 16, 16 } });
    for (const auto& view : { placeholderImage_, placeholderText_, placeholderSpinner_, placeholderCancel_ })
        placeholder_->addSubview(view);
    clientProgressView_ = PSPanelView::create("clientProgressView", { { 0, 0 }, { 300, 60 } });
    clientProgressView_->setHidden(true);
    clientProgressView_->addSubview(PSPanelView::create("clientProgressIndicator", { { 8, 30 }, { 284, 20 } }));
    clientProgressText_ = PSPanelView::create("clientProgressTextField", { { 8, 8 }, { 284, 17 } });
    clientProgressView_->addSubview(clientProgressText_);
    contentView_ = placeholder_;
}

void PSOrderPanel::setContentView(const Ref<PSPanelView>& view)
{
    if (!view)
        return;
    view->removeFromSuperview();
    view->setFrame({ { 0, 0 }, { contentWidth(), contentHeight() } });
    contentView_ = view;
}

Ref<PSPanelView> PSOrderPanel::clientProgressIndicator() const
{
    const auto& children = clientProgressView_->subviews();
    return children.empty() ? nullptr : children.front();
}

void PSOrderPanel::setFrame(const Rect& frame, bool animate)
{
    window_->setFrame(frame);
    if (animate)
        ++animatedResizes_;
    if (contentView_)
        contentView_->setFrameSize({ contentWidth(), contentHeight() });
}
