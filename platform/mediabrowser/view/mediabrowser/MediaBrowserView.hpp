#pragma once
// wd::MediaBrowserView (WDMediaBrowserView): the view a panel shows the media
// browser in. It holds what the user selected (objects or groups), asks its
// delegate which groups to show, and shows the image browser for a
// controller. Previews are not played here: stopPreview only ends the
// preview state.
// Ownership: the delegate is not retained.
// Threads: the main thread.

#include "mediabrowser/MediaGroup.hpp"

#include "appkit/View.hpp"

#include <vector>

namespace wd {

class MediaBrowserView;

class MediaBrowserViewDelegate {
public:
    virtual ~MediaBrowserViewDelegate() = default;
    virtual bool shouldDisplayMediaGroup(MediaBrowserView&, const MediaGroup&) { return true; }
};

class MediaBrowserView : public appkit::View {
    APPKIT_CLASS(MediaBrowserView, appkit::View)
public:
    static fnd::Ref<MediaBrowserView> create(const fnd::Rect& frame);

    const std::vector<fnd::Ref<MediaObject>>& selectedMediaObjects() const noexcept { return selectedObjects_; }
    const std::vector<fnd::Ref<MediaGroup>>& selectedMediaGroups() const noexcept { return selectedGroups_; }
    void setSelectedMediaObjects(std::vector<fnd::Ref<MediaObject>> objects) { selectedObjects_ = std::move(objects); }
    void setSelectedMediaGroups(std::vector<fnd::Ref<MediaGroup>> groups) { selectedGroups_ = std::move(groups); }

    MediaBrowserViewDelegate* delegate() const noexcept { return delegate_; }
    void setDelegate(MediaBrowserViewDelegate* delegate) noexcept { delegate_ = delegate; }
    /// Shows the image browser on behalf of the controller.
    void displayImageBrowser(fnd::Object* controller);
    bool isShowingImageBrowser() const noexcept { return showingImages_; }
    void stopPreview(fnd::Object* sender = nullptr);
    bool isPreviewing() const noexcept { return previewing_; }
    void setPreviewing(bool on) noexcept { previewing_ = on; }

    /// The groups of the tree the delegate lets through, depth first (a refused group hides its children).
    std::vector<fnd::Ref<MediaGroup>> displayedGroups(const MediaGroup& root);

private:
    std::vector<fnd::Ref<MediaObject>> selectedObjects_;
    std::vector<fnd::Ref<MediaGroup>> selectedGroups_;
    MediaBrowserViewDelegate* delegate_ = nullptr;
    bool showingImages_ = false, previewing_ = false;
};

} // namespace wd

using WDMediaBrowserView = wd::MediaBrowserView;
