/*
 * Builds item records from three sources: the media browser's selection, the two pasteboard
 * property lists and the "items" array of the action's parameters. Each source first makes plain
 * records, and all of them then pass through itemsFromSavedItems, which drops records without a
 * string "kind" and adds the icons. In the other direction, updateParameters writes the live items
 * back into the parameters with the icons taken off. The panel's controller only filters groups,
 * ends the session and keeps its end code; the action reads the selection from the controller's
 * view afterwards.
 */
#include "integration/getitems/GetLumetraItemsAction.hpp"

#include "mediabrowser/LumetraPluginKeys.hpp"
#include "mediabrowser/PluginManager.hpp"

#include "appkit/Application.hpp"
#include "appkit/ResourceBundle.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "appkit/FileTypeIcons.hpp"
#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(GetLumetraItemsAction)

namespace {

using Record = fnd::Ref<fnd::Dictionary>;

fnd::Value key(std::string_view k) { return fnd::Value(k); }

/// A non-empty string value of the dictionary, or nil.
fnd::Value text(const fnd::Dictionary& from, std::string_view k)
{
    // A missing value, one of another type and an empty string all come back as nil, so callers
    // need only test hasValue().
    const fnd::Value v = from.objectForKey(key(k));
    return v.isString() && !v.asString().isEmpty() ? v : fnd::Value();
}

// The dictionary stays mutable because itemsForMediaGroups adds "kind" to it afterwards, when
// there is one.
Record record(std::initializer_list<std::pair<std::string_view, fnd::Value>> entries)
{
    auto r = fnd::Dictionary::createMutable();
    for (const auto& [k, v] : entries)
        r->setObject(v, key(k));
    return r;
}

/// The image at 16 by 16 as an image object for the record.
fnd::Value sixteenPoint(const fnd::Ref<appkit::Image>& image)
{
    if (!image)
        return fnd::Value();
    // The size is set on a copy, so the caller's image, which others may hold, keeps its own size.
    auto copy = fnd::dynamicRefCast<appkit::Image>(image->copy());
    if (!copy)
        return fnd::Value();
    copy->setSize(fnd::Size { 16, 16 });
    return fnd::Value(copy);
}

// Null means the type has no kind. The record made for such a group then lacks "kind" and
// itemsFromSavedItems drops it.
const char* kindForGroupType(int type)
{
    switch (type) {
    case 501: return "album";
    case 502: return "smart album";
    case 504: return "project";
    case 505:
    case 598: return "library";
    default: return nullptr;
    }
}

} // namespace

// The panel's controller.

struct GetLumetraItemsPanelOutlets {
    using Self = GetLumetraItemsPanelController;
    // Registers one outlet as a property that reads and writes the given member. The casts to Self
    // hold because the property is registered on Self's own class.
    template<class T>
    static void outlet(fnd::ClassBuilder<Self>& c, const char* k, fnd::Ref<T> Self::*field)
    {
        c.property(k, fnd::Property {
            [field](const fnd::Object& o) { return fnd::Value(static_cast<const Self&>(o).*field); },
            [field](fnd::Object& o, const fnd::Value& v) { static_cast<Self&>(o).*field = v.as<T>(); } });
    }
    static void setUp(fnd::ClassBuilder<Self>& c)
    {
        outlet(c, "_cancelButton", &Self::cancelButton_);
        outlet(c, "_addButton", &Self::addButton_);
        outlet(c, "_mediaBrowserView", &Self::mediaBrowserView_);
        // Called by name, an action may arrive without arguments; the sender is then null, which
        // is harmless because both actions ignore it.
        c.method("addAction:", [](Self& s, std::span<const fnd::Value> args) {
            s.addAction(args.empty() ? nullptr : args[0].objectPointer());
            return fnd::Value();
        });
        c.method("cancelAction:", [](Self& s, std::span<const fnd::Value> args) {
            s.cancelAction(args.empty() ? nullptr : args[0].objectPointer());
            return fnd::Value();
        });
        c.method("awakeFromNib", [](Self& s, std::span<const fnd::Value>) {
            s.awakeFromNib();
            return fnd::Value();
        });
    }
};

APPKIT_DEFINE_CLASS(GetLumetraItemsPanelController, "GetLumetraItemsPanelController", GetLumetraItemsPanelOutlets::setUp)

void GetLumetraItemsPanelController::awakeFromNib()
{
    if (!mediaBrowserView_)
        return;
    mediaBrowserView_->displayImageBrowser(this);
    mediaBrowserView_->setDelegate(this);
}

bool GetLumetraItemsPanelController::shouldDisplayMediaGroup(wd::MediaBrowserView&, const wd::MediaGroup& group)
{
    // This range is wider than the set kindForGroupType knows: types 500, 503, 506, 507 and 599
    // are displayed, but selecting one yields no item.
    const int type = group.type();
    return (type >= 500 && type <= 507) || (type >= 598 && type <= 599);
}

// Common end of both buttons. The preview is stopped first, while the panel is still up, and a
// missing browser view does not keep the panel from ending.
void GetLumetraItemsPanelController::end(long code)
{
    if (mediaBrowserView_)
        mediaBrowserView_->stopPreview(this);
    // Stored before the session is ended, so code that runs on the ending already reads the final
    // value from endCode().
    endCode_ = code;
    auto& application = appkit::Application::sharedApplication();
    // The window is asked for only when loaded, since in AppKit asking a window controller for its
    // window loads it.
    appkit::Window* panel = isWindowLoaded() ? window() : nullptr;
    // A sheet is ended through its own window; in every other case, including no loaded window,
    // the application's modal session is stopped with the same code.
    if (panel && panel->isSheet())
        application.endSheet(*panel, code);
    else
        application.stopModalWithCode(code);
}

void GetLumetraItemsPanelController::addAction(fnd::Object*) { end(1); }

void GetLumetraItemsPanelController::cancelAction(fnd::Object*) { end(0); }

// The action.

const fnd::ClassInfo* GetLumetraItemsAction::itemsPanelControllerClass() const
{
    return &GetLumetraItemsPanelController::staticClass();
}

std::vector<fnd::String> GetLumetraItemsAction::itemsPasteboardTypes() const
{
    // The order is a preference: availableTypeFromArray, as in AppKit, takes the first listed type
    // on offer, so images win over folders when a pasteboard carries both.
    return { fnd::String(kLumetraImageDataListPboardType), fnd::String(kLumetraAlbumDataListPboardType) };
}

fnd::Ref<fnd::Array> GetLumetraItemsAction::itemsFromPanelController(fnd::Object* controller)
{
    // A null controller or one of another class ends as a null view, and the result is an empty
    // array rather than null.
    auto* panel = dynamic_cast<GetLumetraItemsPanelController*>(controller);
    wd::MediaBrowserView* view = panel ? panel->mediaBrowserView() : nullptr;
    if (!view)
        return fnd::Array::createMutable();
    // Photos take precedence: selected groups are read only when no photo record results, so a
    // selection of two complete photos and an album gives two items.
    auto records = itemsForMediaObjects(view->selectedMediaObjects());
    if (records->count() == 0)
        records = itemsForMediaGroups(view->selectedMediaGroups());
    return itemsFromSavedItems(records);
}

// Null entries are skipped singly, but a photo without a name or path empties the whole result.
// With three photos, the second lacking a path, the result has no records, and
// itemsFromPanelController goes on to the groups.
fnd::Ref<fnd::Array> GetLumetraItemsAction::itemsForMediaObjects(const std::vector<fnd::Ref<wd::MediaObject>>& objects) const
{
    auto records = fnd::Array::createMutable();
    for (const auto& object : objects) {
        if (!object)
            continue; // not a media object
        const fnd::String name = object->name(), path = object->path();
        if (name.isEmpty() || path.isEmpty())
            return fnd::Array::createMutable(); // one incomplete photo: none of them
        records->addObject(fnd::Value(record({ { "kind", fnd::Value("photo") }, { "name", fnd::Value(name) },
            { "imagePath", fnd::Value(path) }, { wd::WDIDKey, fnd::Value(object->ID()) } })));
    }
    return records;
}

fnd::Ref<fnd::Array> GetLumetraItemsAction::itemsForMediaGroups(const std::vector<fnd::Ref<wd::MediaGroup>>& groups) const
{
    auto records = fnd::Array::createMutable();
    for (const auto& group : groups) {
        if (!group)
            continue;
        // The uuid becomes the record's WDIDKey and must be a string here; a group without one, or
        // without a name, is skipped and the others are kept.
        const fnd::Value uuid = group->attributeForKey("uuid");
        if (group->name().isEmpty() || !uuid.isString())
            continue;
        auto r = record({ { "name", fnd::Value(group->name()) }, { wd::WDIDKey, uuid },
            { wd::WDLumetraAlbumTypeKey, fnd::Value(group->typeIdentifier()) } });
        if (const char* kind = kindForGroupType(group->type()))
            r->setObject(fnd::Value(kind), key("kind"));
        records->addObject(fnd::Value(r));
    }
    return records;
}

// The list of types passed in is ignored in favour of the action's own. Null means that neither
// type is on offer or that its property list is no dictionary; a dictionary without usable entries
// gives an empty array.
fnd::Ref<fnd::Array> GetLumetraItemsAction::itemsFromPasteboard(appkit::Pasteboard& pasteboard, const std::vector<fnd::String>&)
{
    const auto offered = pasteboard.availableTypeFromArray(itemsPasteboardTypes());
    if (!offered)
        return nullptr;
    if (*offered == fnd::String(kLumetraImageDataListPboardType))
        return LumetraImagesFromPasteboard(pasteboard);
    return LumetraFoldersFromPasteboard(pasteboard);
}

fnd::Ref<fnd::Array> GetLumetraItemsAction::LumetraImagesFromPasteboard(appkit::Pasteboard& pasteboard) const
{
    auto images = pasteboard.propertyListForType(fnd::String(kLumetraImageDataListPboardType)).as<fnd::Dictionary>();
    if (!images)
        return nullptr;
    auto records = fnd::Array::createMutable();
    // The outer keys are not used, as each image carries its id under WDIDKey. The callback
    // returns true even for a bad entry, so that the remaining entries are still visited.
    images->forEach([&](const fnd::Value&, const fnd::Value& value) {
        auto image = value.as<fnd::Dictionary>();
        if (!image)
            return true;
        const fnd::Value caption = text(*image, wd::WDLumetraCaptionKey), path = text(*image, wd::WDLumetraImagePathKey),
                         id = image->objectForKey(key(wd::WDIDKey));
        if (caption.hasValue() && path.hasValue() && id.hasValue())
            records->addObject(fnd::Value(record({ { "kind", fnd::Value("photo") }, { "name", caption }, { "imagePath", path }, { wd::WDIDKey, id } })));
        return true;
    });
    return itemsFromSavedItems(records);
}

// Reads albums first and turns to the photos of the master image list only when no album gave a
// record, so one result never mixes the two.
fnd::Ref<fnd::Array> GetLumetraItemsAction::LumetraFoldersFromPasteboard(appkit::Pasteboard& pasteboard) const
{
    auto folders = pasteboard.propertyListForType(fnd::String(kLumetraAlbumDataListPboardType)).as<fnd::Dictionary>();
    if (!folders)
        return nullptr;
    auto records = fnd::Array::createMutable();
    if (auto albums = folders->objectForKey(key(wd::WDLumetraListOfAlbumsKey)).as<fnd::Array>()) {
        for (size_t i = 0; i < albums->count(); ++i) {
            auto album = albums->objectAtIndex(i).as<fnd::Dictionary>();
            if (!album)
                continue;
            const fnd::Value name = text(*album, wd::WDLumetraAlbumNameKey), uuid = album->objectForKey(key("uuid"));
            if (!name.hasValue() || !uuid.hasValue())
                continue;
            const char* kind = nullptr;
            std::string_view type;
            // These numbers differ from those of kindForGroupType: an album is 1 here and 501
            // there. Both 2 and 3 become "smart album".
            switch (album->objectForKey(key(wd::WDLumetraAlbumTypeKey)).intValue()) {
            case 1: kind = "album", type = wd::WDLumetraUserAlbumTypeIdentifier; break;
            case 2:
            case 3: kind = "smart album", type = wd::WDLumetraUserSmartAlbumTypeIdentifier; break;
            case 4: kind = "project", type = wd::WDLumetraProjectAlbumTypeIdentifier; break;
            // This continues the album loop, not the switch, so an album of type 5, say, is passed
            // over and kind is never null below.
            default: continue;
            }
            records->addObject(fnd::Value(record({ { "kind", fnd::Value(kind) }, { wd::WDLumetraAlbumTypeKey, fnd::Value(type) },
                { "name", name }, { wd::WDIDKey, uuid } })));
        }
    }
    // The test counts usable records, not listed albums: a list whose albums were all skipped also
    // falls back to the photos.
    if (records->count() == 0) {
        if (auto master = folders->objectForKey(key(wd::WDLumetraMasterImageListKey)).as<fnd::Dictionary>()) {
            // Unlike in LumetraImagesFromPasteboard, the id is the entry's key in the dictionary,
            // not a value inside it.
            master->forEach([&](const fnd::Value& id, const fnd::Value& value) {
                auto image = value.as<fnd::Dictionary>();
                if (!image)
                    return true;
                const fnd::Value caption = text(*image, wd::WDLumetraCaptionKey), path = text(*image, wd::WDLumetraImagePathKey);
                if (caption.hasValue() && path.hasValue())
                    records->addObject(fnd::Value(record({ { "kind", fnd::Value("photo") }, { "name", caption }, { "imagePath", path }, { wd::WDIDKey, id } })));
                return true;
            });
        }
    }
    return itemsFromSavedItems(records);
}

// The common last step for every source. It never returns null, works on copies so the records
// passed in stay unchanged, and keeps the order of those that remain.
fnd::Ref<fnd::Array> GetLumetraItemsAction::itemsFromSavedItems(const fnd::Ref<fnd::Array>& records) const
{
    auto decorated = fnd::Array::createMutable();
    if (!records)
        return decorated;
    for (size_t i = 0; i < records->count(); ++i) {
        auto saved = records->objectAtIndex(i).as<fnd::Dictionary>();
        if (!saved || !saved->objectForKey(key("kind")).isString())
            continue;
        auto item = fnd::dynamicRefCast<fnd::Dictionary>(saved->mutableCopy());
        item->removeObjectForKey(key("icon")); // an icon only ever comes from here
        if (item->objectForKey(key("kind")).asString() == fnd::String("photo")) {
            // The icon is the one for the .JPG file type whatever the photo's own extension; the
            // image file is not opened. A photo without a string path stays in the list without an
            // icon.
            if (item->objectForKey(key("imagePath")).isString())
                item->setObject(sixteenPoint(appkit::iconForFileType(fnd::String(".JPG"))), key("icon"));
        } else {
            auto& plugins = wd::PluginManager::sharedPluginManager();
            // A reopened action can get here from initWithDefinition before any panel was shown,
            // so the plugins are loaded ahead of the lookup. This runs once for each record that
            // is not a photo.
            plugins.loadPluginsWithDelegate(nullptr);
            auto plugin = plugins.pluginForIdentifier(fnd::String(wd::WDLumetraPluginIdentifier));
            const fnd::Value type = item->objectForKey(key(wd::WDLumetraAlbumTypeKey));
            // Null when the plugin is not found or offers no icons; the record is then kept
            // without one. The pointer is borrowed, so plugin has to outlive its use.
            auto* icons = dynamic_cast<wd::MediaGroupIconSource*>(plugin.get());
            if (icons && type.isString()) {
                if (auto icon = icons->iconForMediaGroupTypeIdentifier(type.asString())) {
                    auto image = appkit::Image::initWithSize(fnd::Size { 16, 16 });
                    image->addRepresentation(appkit::BitmapImageRep::initWithCGImage(icon.get()));
                    item->setObject(fnd::Value(image), key("icon"));
                }
            }
        }
        decorated->addObject(fnd::Value(item));
    }
    return decorated;
}

bool GetLumetraItemsAction::initWithDefinition(const fnd::Ref<fnd::Dictionary>& definition, const fnd::Ref<fnd::Dictionary>& archive)
{
    // The base class goes first: parameters() is read only once its set-up has succeeded.
    if (!GetItemsAction::initWithDefinition(definition, archive))
        return false;
    if (auto saved = parameters()->objectForKey(key("items")).as<fnd::Array>())
        setItems(itemsFromSavedItems(saved));
    return true;
}

void GetLumetraItemsAction::updateParameters()
{
    GetItemsAction::updateParameters();
    auto saved = fnd::Array::createMutable();
    for (size_t i = 0; i < items()->count(); ++i)
        if (auto item = items()->objectAtIndex(i).as<fnd::Dictionary>()) {
            // The icon is removed from a copy, because the live record must keep its own for
            // display.
            auto copy = fnd::dynamicRefCast<fnd::Dictionary>(item->mutableCopy());
            copy->removeObjectForKey(key("icon"));
            saved->addObject(fnd::Value(copy));
        }
    // Set after the base class has run, so this list replaces anything it stored under "items".
    parameters()->setObject(fnd::Value(saved), key("items"));
}

void GetLumetraItemsAction::parametersUpdated()
{
    GetItemsAction::parametersUpdated();
    // Without an array under "items" the current items stay; an empty array clears them.
    if (auto saved = parameters()->objectForKey(key("items")).as<fnd::Array>())
        setItems(itemsFromSavedItems(saved));
}
