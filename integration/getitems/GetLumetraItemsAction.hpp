#pragma once
// GetLumetraItemsAction: the workflow action that starts with the host's
// photos, albums, smart albums, projects or whole library, picked in the
// media browser's panel or dragged in from the host, handed on as item
// records {"kind", "name", "imagePath" (photos), WDIDKey, WDLumetraAlbumTypeKey
// (groups)}. While the action lives each record also holds a 16-point
// "icon"; the saved parameters ("items") never do.
// Pasteboards and saved workflows are outside data: what is not of the
// expected shape is skipped, never trusted.
// GetLumetraItemsPanelController: the panel's controller over the media
// browser view; add ends the panel with 1, cancel with 0.
// Threads: the main thread.

#include "automator/GetItemsAction.hpp"
#include "mediabrowser/MediaBrowserView.hpp"

#include "appkit/Button.hpp"
#include "appkit/WindowController.hpp"

/// Images dragged from the host.
inline constexpr std::string_view kLumetraImageDataListPboardType = "LumetraImageDataPboardType";
/// Albums dragged from the host.
inline constexpr std::string_view kLumetraAlbumDataListPboardType = "LumetraFolderDataPboardType";

class GetLumetraItemsPanelController : public appkit::WindowController, public wd::MediaBrowserViewDelegate {
    APPKIT_CLASS(GetLumetraItemsPanelController, appkit::WindowController)
public:
    wd::MediaBrowserView* mediaBrowserView() const noexcept { return mediaBrowserView_.get(); }
    void setMediaBrowserView(fnd::Ref<wd::MediaBrowserView> view) { mediaBrowserView_ = std::move(view); }
    /// Shows the image browser and becomes the view's delegate.
    void awakeFromNib();
    /// Groups of types 500-507 and 598-599.
    bool shouldDisplayMediaGroup(wd::MediaBrowserView&, const wd::MediaGroup& group) override;
    void addAction(fnd::Object* sender);
    void cancelAction(fnd::Object* sender);
    /// The code the panel ended with (-1 while it runs).
    long endCode() const noexcept { return endCode_; }

    GetLumetraItemsPanelController() = default;

private:
    friend struct GetLumetraItemsPanelOutlets;
    void end(long code);
    fnd::Ref<appkit::Button> cancelButton_, addButton_;
    fnd::Ref<wd::MediaBrowserView> mediaBrowserView_;
    long endCode_ = -1;
};

class GetLumetraItemsAction : public am::GetItemsAction {
    FND_CLASS(GetLumetraItemsAction, am::GetItemsAction)
public:
    GetLumetraItemsAction() = default;

    fnd::String itemsPanelNibName() const override { return fnd::String("MediaBrowserPanel"); }
    const fnd::ClassInfo* itemsPanelControllerClass() const override;
    std::vector<fnd::String> itemsPasteboardTypes() const override;
    fnd::Ref<fnd::Array> itemsFromPanelController(fnd::Object* controller) override;
    fnd::Ref<fnd::Array> itemsFromPasteboard(appkit::Pasteboard& pasteboard, const std::vector<fnd::String>& types) override;
    void addSelectedItems(fnd::Object*) override { }
    bool initWithDefinition(const fnd::Ref<fnd::Dictionary>& definition, const fnd::Ref<fnd::Dictionary>& archive) override;
    void updateParameters() override;
    void parametersUpdated() override;

    // Own operations.
    fnd::Ref<fnd::Array> itemsForMediaObjects(const std::vector<fnd::Ref<wd::MediaObject>>& objects) const;
    fnd::Ref<fnd::Array> itemsForMediaGroups(const std::vector<fnd::Ref<wd::MediaGroup>>& groups) const;
    fnd::Ref<fnd::Array> LumetraImagesFromPasteboard(appkit::Pasteboard& pasteboard) const;
    fnd::Ref<fnd::Array> LumetraFoldersFromPasteboard(appkit::Pasteboard& pasteboard) const;
    /// Mutable copies of the records that have a "kind", each with its "icon".
    fnd::Ref<fnd::Array> itemsFromSavedItems(const fnd::Ref<fnd::Array>& records) const;
};
