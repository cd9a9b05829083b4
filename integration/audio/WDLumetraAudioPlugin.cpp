/*
 * Supplies a media browser with the host's songs and writes chosen songs to the pasteboard.
 * loadData raises the loading flag and asks the data source; the answer arrives through
 * setLibrarySongs, which lowers the flag, stores the list and builds a new group tree. unloadData
 * drops only the tree and keeps the stored songs, so a later delivery of the same list must still
 * rebuild it. mutex_ guards the data source pointer and the song list, and their getters return
 * copies taken under it.
 */
#include "integration/audio/WDLumetraAudioPlugin.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Image.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(WDLumetraAudioPlugin)

namespace {

/// The image by name, at 16 by 16 when `small`; null when there is no such image.
fnd::Ref<cg::Image> iconNamed(std::string_view name, bool sized16 = false)
{
    auto source = appkit::Image::imageNamed(name);
    // An image without a positive size has nothing to draw or scale, so it counts as missing.
    if (!source || source->size().width <= 0 || source->size().height <= 0)
        return nullptr;
    if (!sized16) {
        auto* rep = source->bestRepresentationForDevice();
        return rep ? rep->CGImage() : nullptr;
    }
    auto small = appkit::Image::initWithSize(fnd::Size { 16, 16 });
    small->lockFocus();
    // The empty source rectangle selects the whole image, which is scaled to 16 by 16 whatever its
    // proportions. Drawing has to sit between lockFocus and unlockFocus, and the representation is
    // read afterwards.
    source->drawInRect(fnd::Rect { { 0, 0 }, { 16, 16 } }, fnd::Rect {}, 2, 1.0);
    small->unlockFocus();
    auto* rep = small->bestRepresentationForDevice();
    return rep ? rep->CGImage() : nullptr;
}

bool sameSongs(const std::vector<fnd::Ref<wd::MediaObject>>& a, const std::vector<fnd::Ref<wd::MediaObject>>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !(a[i] && b[i] && a[i]->isEqual(*b[i])))
            return false;
    return true;
}

fnd::Ref<fnd::Array> valuesOf(const std::vector<fnd::Ref<wd::MediaObject>>& objects, std::string_view key)
{
    auto list = fnd::Array::createMutable();
    for (const auto& object : objects) {
        // Null objects and objects without the key are left out, so the list may be shorter than
        // the input, and a path and an ID at the same index need not belong to one song.
        const fnd::Value value = object ? object->valueForKey(key) : fnd::Value();
        if (value.hasValue())
            list->addObject(value);
    }
    return list;
}

} // namespace

fnd::Ref<WDLumetraAudioPlugin> WDLumetraAudioPlugin::create(const appkit::ResourceBundle* resources)
{
    auto plugin = fnd::make<WDLumetraAudioPlugin>();
    plugin->resources_ = resources ? fnd::Ref<appkit::ResourceBundle>::retain(const_cast<appkit::ResourceBundle*>(resources))
                                   : appkit::bundleForClass(&staticClass());
    return plugin;
}

WDLumetraAudioPlugin::WDLumetraAudioPlugin() = default;

fnd::String WDLumetraAudioPlugin::localized(const char* key) const
{
    // The constructor is public and leaves resources_ null, so the class's bundle is looked up
    // again here. Without a bundle the title is empty.
    auto resources = resources_ ? resources_ : appkit::bundleForClass(&staticClass());
    return resources ? resources->localizedStringForKey(fnd::String(key), fnd::String(""), fnd::String()) : fnd::String();
}

bool WDLumetraAudioPlugin::canLoadData() const { return MediaManager::canLoadData() && dataSource() != nullptr; }

void WDLumetraAudioPlugin::loadData()
{
    WDLumetraAudioDataSource* source = dataSource();
    if (isLoading() || !source)
        return;
    // The flag goes up before the call because the source may answer from inside it. Raised
    // afterwards, it would undo the setLoading(false) of setLibrarySongs and block later loads.
    // dataSource() has released the lock by now, so such an answer can take it.
    setLoading(true);
    source->loadLibraryAudio(); // may deliver the songs at once
}

void WDLumetraAudioPlugin::unloadData() { setRootMediaGroup(nullptr); }

fnd::String WDLumetraAudioPlugin::rootMediaGroupTitle() const { return localized("rootMediaGroupTitle"); }

fnd::Ref<cg::Image> WDLumetraAudioPlugin::rootMediaGroupIcon() const { return iconNamed("NSApplicationIcon", true); }

bool WDLumetraAudioPlugin::writeMediaObjects(const std::vector<fnd::Ref<wd::MediaObject>>& objects, appkit::Pasteboard& pasteboard) const
{
    // Declaring types clears the pasteboard's earlier contents, so it must come before the data is
    // set.
    pasteboard.declareTypes(supportedPasteboardTypes(), nullptr);
    pasteboard.setPropertyList(fnd::Value(valuesOf(objects, "path")), fnd::String(NSFilenamesPboardType));
    pasteboard.setPropertyList(fnd::Value(valuesOf(objects, "ID")), fnd::String(WDLumetraAudioUUIDsPboardType));
    return true;
}

bool WDLumetraAudioPlugin::writeMediaGroups(const std::vector<fnd::Ref<wd::MediaGroup>>& groups, appkit::Pasteboard& pasteboard) const
{
    // One array per group: the group's "mediaObjects.path" and "mediaObjects.ID".
    auto paths = fnd::Array::createMutable(), ids = fnd::Array::createMutable();
    for (const auto& group : groups) {
        // A null group adds an empty array to both lists, which keeps their outer indexes in step
        // with the groups: a group of two songs followed by null gives [[p1, p2], []].
        const auto objects = group ? group->mediaObjects() : std::vector<fnd::Ref<wd::MediaObject>> {};
        paths->addObject(fnd::Value(valuesOf(objects, "path")));
        ids->addObject(fnd::Value(valuesOf(objects, "ID")));
    }
    pasteboard.declareTypes(supportedPasteboardTypes(), nullptr);
    pasteboard.setPropertyList(fnd::Value(paths), fnd::String(NSFilenamesPboardType));
    pasteboard.setPropertyList(fnd::Value(ids), fnd::String(WDLumetraAudioUUIDsPboardType));
    return true;
}

std::vector<fnd::String> WDLumetraAudioPlugin::supportedPasteboardTypes()
{
    return { fnd::String(NSFilenamesPboardType), fnd::String(WDLumetraAudioUUIDsPboardType) };
}

WDLumetraAudioDataSource* WDLumetraAudioPlugin::dataSource() const
{
    std::lock_guard guard(mutex_);
    return dataSource_;
}

void WDLumetraAudioPlugin::setDataSource(WDLumetraAudioDataSource* source)
{
    {
        // The inner block releases the lock before setNeedsReload, so a reload that calls
        // dataSource() at once does not deadlock on the non-recursive mutex.
        std::lock_guard guard(mutex_);
        if (source == dataSource_)
            return;
        dataSource_ = source;
    }
    setNeedsReload(true);
}

std::vector<fnd::Ref<wd::MediaObject>> WDLumetraAudioPlugin::librarySongs() const
{
    std::lock_guard guard(mutex_);
    return librarySongs_;
}

void WDLumetraAudioPlugin::setLibrarySongs(std::vector<fnd::Ref<wd::MediaObject>> songs)
{
    // Comes before the early return, so that an unchanged list also ends the load.
    setLoading(false);
    {
        std::lock_guard guard(mutex_);
        // An equal list is ignored only while a tree is shown; after unloadData the root is null
        // and the tree is built again.
        if (sameSongs(songs, librarySongs_) && rootMediaGroup())
            return;
        // Copied, not moved: the groups below still read songs, and using the parameter spares
        // them the lock.
        librarySongs_ = songs;
    }
    auto group = [&](std::string_view identifier, const char* titleKey, fnd::Ref<cg::Image> icon) {
        auto g = wd::MediaGroup::create(fnd::String(identifier));
        g->setID(fnd::String(identifier));
        g->setName(localized(titleKey));
        g->setIcon(std::move(icon));
        g->setMediaObjects(songs);
        return g;
    };
    auto root = group(kRootGroupIdentifier, "rootMediaGroupTitle", rootMediaGroupIcon());
    auto library = group(kLibraryGroupIdentifier, "libraryMediaGroupTitle", iconNamed("SL-allProjects"));
    auto project = group(kProjectGroupIdentifier, "projectMediaGroupTitle", iconNamed("SL-project"));
    root->setChildGroups({ library, project });
    // Installed last, so the browser receives the root with its children and songs already in
    // place.
    setRootMediaGroup(root);
}
