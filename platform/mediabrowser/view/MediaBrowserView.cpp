/*
 * Creates the view, keeps its browser and preview flags, and flattens a group tree into the list
 * to show, asking the delegate about each group it reaches.
 */
#include "mediabrowser/MediaBrowserView.hpp"

#include <algorithm>

APPKIT_DEFINE_CLASS(wd::MediaBrowserView, "WDMediaBrowserView", nullptr)

namespace wd {

fnd::Ref<MediaBrowserView> MediaBrowserView::create(const fnd::Rect& frame)
{
    auto view = appkit::ClassPosing::allocate<MediaBrowserView>();
    view->initWithFrame(frame);
    return view;
}

void MediaBrowserView::displayImageBrowser(fnd::Object*) { showingImages_ = true; }

void MediaBrowserView::stopPreview(fnd::Object*) { previewing_ = false; }

std::vector<fnd::Ref<MediaGroup>> MediaBrowserView::displayedGroups(const MediaGroup& root)
{
    std::vector<fnd::Ref<MediaGroup>> shown;
    std::vector<fnd::Ref<MediaGroup>> pending = root.childGroups();
    // The stack is popped from the back, so siblings go in reversed. With A holding A1 and A2,
    // followed by B, the result is A, A1, A2, B.
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty()) {
        auto group = pending.back();
        pending.pop_back();
        // Skipping here, before the children are pushed, hides the whole branch.
        if (!group || (delegate_ && !delegate_->shouldDisplayMediaGroup(*this, *group)))
            continue;
        shown.push_back(group);
        auto children = group->childGroups();
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return shown;
}

} // namespace wd
