#pragma once
// WDLumetraAudioPlugin: the media-browser source of the host's songs. The
// host sets a data source; asked to load, the plug-in asks it for the songs
// and, when they come (setLibrarySongs), shows them as a root group with a
// library and a project child group, all holding every song. Songs are
// dragged out as file paths and song identifiers. The plug-in reads no files.
// Ownership: the data source is not retained (the host outlives the plug-in
// or clears it); the songs are an owned copy.
// Threads: safe; the plug-in's fields are guarded by its lock, which is not
// held while the data source or the media manager is called.

#include "mediabrowser/MediaManager.hpp"

#include "appkit/Pasteboard.hpp"
#include "appkit/ResourceBundle.hpp"

#include <mutex>
#include <vector>

/// Implemented by the host: after loadLibraryAudio it calls setLibrarySongs (at once or later).
class WDLumetraAudioDataSource {
public:
    virtual ~WDLumetraAudioDataSource() = default;
    virtual void loadLibraryAudio() = 0;
};

class WDLumetraAudioPlugin : public wd::MediaManager {
    FND_CLASS(WDLumetraAudioPlugin, wd::MediaManager)
public:
    static constexpr std::string_view kRootGroupIdentifier = "org.lumetra.audio.root";
    static constexpr std::string_view kLibraryGroupIdentifier = "org.lumetra.audio.library";
    static constexpr std::string_view kProjectGroupIdentifier = "org.lumetra.audio.project";
    static constexpr std::string_view NSFilenamesPboardType = "NSFilenamesPboardType";
    static constexpr std::string_view WDLumetraAudioUUIDsPboardType = "WDLumetraAudioUUIDsPboardType";

    /// The plug-in with its localized strings from `resources` (null: the bundle that loaded the class).
    static fnd::Ref<WDLumetraAudioPlugin> create(const appkit::ResourceBundle* resources = nullptr);
    WDLumetraAudioPlugin();

    int sourceType() const override { return wd::WDMediaSourceTypeLumetra; }
    /// 1: the browser's value for the kind of media supplied here.
    unsigned mediaTypesSupported() const override { return 1; }
    bool canLoadData() const override;
    void loadData() override;
    void unloadData() override;
    fnd::String rootMediaGroupTitle() const override;
    /// The application's icon ("NSApplicationIcon") at 16 by 16; null when there is none.
    fnd::Ref<cg::Image> rootMediaGroupIcon() const;

    bool writeMediaObjects(const std::vector<fnd::Ref<wd::MediaObject>>& objects, appkit::Pasteboard& pasteboard) const;
    bool writeMediaGroups(const std::vector<fnd::Ref<wd::MediaGroup>>& groups, appkit::Pasteboard& pasteboard) const;
    static std::vector<fnd::String> supportedPasteboardTypes();
    /// Nothing can be dropped onto the plug-in.
    std::optional<std::vector<fnd::Ref<wd::MediaGroup>>> mediaGroupsFromPasteboard(appkit::Pasteboard&) const { return std::nullopt; }
    std::optional<std::vector<fnd::Ref<wd::MediaObject>>> mediaObjectsFromPasteboard(appkit::Pasteboard&) const { return std::nullopt; }

    WDLumetraAudioDataSource* dataSource() const;
    /// A different data source is stored and the browser asked to reload.
    void setDataSource(WDLumetraAudioDataSource* source);
    std::vector<fnd::Ref<wd::MediaObject>> librarySongs() const;
    /// Clears the loading flag; a list equal to the stored one changes nothing,
    /// another is stored and its group tree shown.
    void setLibrarySongs(std::vector<fnd::Ref<wd::MediaObject>> songs);

private:
    fnd::String localized(const char* key) const;
    fnd::Ref<appkit::ResourceBundle> resources_;
    mutable std::mutex mutex_;
    WDLumetraAudioDataSource* dataSource_ = nullptr;
    std::vector<fnd::Ref<wd::MediaObject>> librarySongs_;
};
