// Albums: creating, editing, ordering, deleting and reading a Facebook album,
// with the album cache and the album version arbitration.
#include "publishing/facebook/KVWFacebookPlugin.hpp"

#include "publishing/facebook/FacebookValues.hpp"

#include "publishhost/KVWHostObjects.hpp"
#include "publishhost/KVWPhotoDBProtocol.hpp"
#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/KVWStringAdditions.hpp"
#include "publishhost/KVWXMLElementAdditions.hpp"

#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "net/URLError.hpp"

#include <algorithm>
#include <map>

using fbvalues::childText;
using fbvalues::text;

namespace {

// Carries an album's name, description, visibility and photo order between the local album and the
// service, in both directions. Creating and editing send the exported properties; an edit request
// also marks the order, which processPendingOperations sends later. An accepted edit or reorder is
// remembered by savePreviousAlbum in the local album's service dictionary. A read fills the
// distant album and gives it a version from albumVersion, which weighs the service's values
// against the local ones and that cache; updateLocalAlbumProperties then brings the read values
// into the local album.
const fnd::String kProtectionSetting { fbvalues::kProtectionSettingKey };

// Nothing is escaped, so the items must be IDs without commas: an item "a,b" would come back from
// split as two.
fnd::String joined(const std::vector<fnd::String>& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += items[i].utf8();
    }
    return fnd::String(out);
}

// Empty items are dropped: "a,,b," gives a and b, and an empty text gives no items.
std::vector<fnd::String> split(const fnd::String& text)
{
    std::vector<fnd::String> items;
    std::string_view rest = text.utf8();
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        // Without a further comma the length is npos, which takes the whole rest as the last item.
        std::string_view item = rest.substr(0, comma);
        if (!item.empty())
            items.emplace_back(item);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return items;
}

} // namespace

// The setting lies one level down, in the dictionary stored under the service key; when either
// level is absent the answer is an empty value, which callers must test with isString.
fnd::Value KVWFacebookPlugin::visibilitySetting(KVWPhotoDBProtocol& album) const
{
    auto exported = album.photoDBExportedProperties();
    auto service = exported ? exported->objectForKey(serviceKey()).asDictionary() : nullptr;
    return service ? service->objectForKey(kProtectionSetting) : fnd::Value();
}

// Builds the arguments that creating and editing share. _localAlbum is used unchecked, so callers
// test it first. A visibility that is not a string, or that maps to no word, is left out of the
// request.
void KVWFacebookPlugin::addAlbumArguments(std::vector<fnd::String>& args, bool update)
{
    auto exported = _localAlbum->photoDBExportedProperties();
    args.push_back(fnd::String("name=") + text(exported.get(), KVWPublishSetNameKey));
    fnd::String description = text(exported.get(), KVWPublishSetCommentsKey);
    // On an update an emptied description is sent empty, so the service
    // clears it too and the next read keeps the user's edit.
    if (!description.isEmpty() || update)
        args.push_back(fnd::String("description=") + description);
    fnd::Value setting = visibilitySetting(*_localAlbum);
    if (setting.isString()) {
        fnd::String word = fbvalues::visibleWordForSetting(setting.stringValue());
        if (!word.isEmpty())
            args.push_back(fnd::String("visible=") + word);
    }
}

void KVWFacebookPlugin::createDistantAlbumWithUUID(const fnd::String&)
{
    if (!_localAlbum)
        return;
    std::vector<fnd::String> args;
    addAlbumArguments(args, false);
    auto reply = _callFacebookAPIMethod("facebook.photos.createAlbum", args, true);
    if (!reply)
        return;
    fnd::String aid = childText(*reply, "aid");
    // A reply without an album ID counts as a failure even when it is no error document, since no
    // later call could name the album.
    if (aid.isEmpty() || fbvalues::isErrorDocument(*reply)) {
        setError(fbvalues::errorFromDocument(*reply, "creating the album"));
        return;
    }
    // From here on the edit, reorder, delete and read calls send this ID as their "aid".
    _directoryName = aid;
    _localAlbum->setPublishServerSetUID(aid);
    fnd::String link = childText(*reply, "link");
    if (!link.isEmpty())
        _localAlbum->photoDBExportedProperties()->setObject(link, fnd::String(WDPhotoAlbumSubscribeURL));
    _localAlbum->setIsLive(true);
}

void KVWFacebookPlugin::updateDistantAlbumProperties()
{
    // Raised before the checks below, so the order is marked as pending even when the edit is not
    // sent or is refused.
    _updatePhotoOrder = true;
    if (_directoryName.isEmpty() || !_localAlbum)
        return;
    std::vector<fnd::String> args = { fnd::String("aid=") + _directoryName };
    addAlbumArguments(args, true);
    auto reply = _callFacebookAPIMethod("facebook.photos.editAlbum", args, false);
    if (!reply)
        return;
    if (fbvalues::isErrorDocument(*reply)) {
        setError(fbvalues::errorFromDocument(*reply, "editing the album"));
        return;
    }
    auto exported = _localAlbum->photoDBExportedProperties();
    fnd::Value setting = visibilitySetting(*_localAlbum);
    // Reached only when the service accepted the edit, so the cache holds what was really sent. A
    // missing visibility is stored as an empty string, because nullopt would leave an older value
    // standing. The order is nullopt because this call did not send it.
    savePreviousAlbum(text(exported.get(), KVWPublishSetNameKey), text(exported.get(), KVWPublishSetCommentsKey),
        setting.isString() ? std::optional<fnd::String>(setting.stringValue()) : std::optional<fnd::String>(fnd::String()),
        std::nullopt);
}

// nullopt leaves a cached entry alone, while an empty string overwrites it; callers can thus
// record the one part the service has just accepted.
void KVWFacebookPlugin::savePreviousAlbum(const std::optional<fnd::String>& title, const std::optional<fnd::String>& description,
    const std::optional<fnd::String>& visible, const std::optional<fnd::String>& order)
{
    if (!_localAlbum)
        return;
    auto cache = fbvalues::subdictionary(*_localAlbum->photoDBLocalProperties(), serviceKey().utf8());
    if (title)
        cache->setObject(*title, fnd::String("FacebookSetNameKey"));
    if (description)
        cache->setObject(*description, fnd::String("FacebookSetCommentsKey"));
    if (visible)
        cache->setObject(*visible, fnd::String("FacebookSetProtectionKey"));
    if (order)
        cache->setObject(*order, fnd::String("FacebookSetUserOrderKey"));
    // Set only when absent, so a value already stored, even false, survives.
    if (!cache->objectForKey(fnd::String("FacebookSetIsPublishedKey")).hasValue())
        cache->setObject(true, fnd::String("FacebookSetIsPublishedKey"));
}

// Sends the marked photo order. The result is null in every case; a refusal by the service is
// reported through setError. With `process` false the mark stays for a later call.
fnd::Ref<fnd::Error> KVWFacebookPlugin::processPendingOperations(bool process)
{
    if (!process || !_updatePhotoOrder)
        return nullptr;
    if (_directoryName.isEmpty() || !_localAlbum) {
        _updatePhotoOrder = false;
        return nullptr;
    }
    // The local order holds local UIDs, but the service knows its own IDs. Photos that are not
    // found or not yet published are skipped: u1,u2,u3 with u2 unpublished is sent as p1,p3.
    std::vector<fnd::String> pids;
    for (const fnd::String& uid : split(text(_localAlbum->photoDBLocalProperties().get(), KVWPublishSetUserOrderKey))) {
        auto photo = _localAlbum->photoWithUID(uid);
        if (photo && !photo->publicationUID().isEmpty())
            pids.push_back(photo->publicationUID());
    }
    if (!pids.empty()) {
        fnd::String order = joined(pids);
        auto reply = _callFacebookAPIMethod("facebook.photos.reorderAlbum",
            { fnd::String("aid=") + _directoryName, fnd::String("pids=") + order }, false);
        if (reply && fbvalues::isErrorDocument(*reply))
            setError(fbvalues::errorFromDocument(*reply, "ordering the album"));
        else if (reply)
            savePreviousAlbum(std::nullopt, std::nullopt, std::nullopt, order);
    }
    // Cleared whether or not the call succeeded, so a failed reorder is not repeated until
    // updateDistantAlbumProperties raises the mark again.
    _updatePhotoOrder = false;
    return nullptr;
}

bool KVWFacebookPlugin::hasPendingOperations(bool pending) { return pending && _updatePhotoOrder; }

// The album is named by _directoryName alone; the argument is not used.
bool KVWFacebookPlugin::deleteDistantAlbum(KVWPhotoDBProtocol&)
{
    auto reply = _callFacebookAPIMethod("facebook.photos.deleteAlbum", { fnd::String("aid=") + _directoryName }, false);
    if (reply && fbvalues::isErrorDocument(*reply))
        setError(fbvalues::errorFromDocument(*reply, "deleting the album"));
    return reply && !_error;
}

bool KVWFacebookPlugin::readDistantAlbumIntoDB(KVWPhotoDBProtocol& distant, KVWPhotoDBProtocol& local)
{
    // Cleared first and set again only after the photos have loaded, so a read that stops earlier
    // leaves updateLocalAlbumProperties nothing to merge. The local album must be set before
    // albumVersion runs, which dereferences it.
    _distantAlbum = nullptr;
    setLocalAlbum(&local);
    if (_directoryName.isEmpty())
        return false;
    try {
        auto albums = _callFacebookAPIMethod("facebook.photos.getAlbums", { fnd::String("aids=") + _directoryName }, false);
        if (!albums)
            return false;
        if (fbvalues::hasChild(*albums, "error_code")) {
            setError(fbvalues::errorFromDocument(*albums, "reading the album"));
            return false;
        }
        auto album = KVWXMLElementAdditions::elementForName(*albums, "album");
        if (!album)
            return false;
        auto properties = fnd::Dictionary::createMutable();
        properties->setObject(childText(*album, "name"), fnd::String(KVWPublishSetNameKey));
        properties->setObject(childText(*album, "description"), fnd::String(KVWPublishSetCommentsKey));
        // Nested under the service key, the same shape visibilitySetting and albumVersion look up.
        auto service = fnd::Dictionary::createMutable();
        service->setObject(fbvalues::settingForVisibleWord(childText(*album, "visible"), fbvalues::hasChild(*album, "visible")),
            kProtectionSetting);
        properties->setObject(service, serviceKey());
        if (fbvalues::hasChild(*album, "cover_pid")) {
            fnd::String cover = childText(*album, "cover_pid");
            auto photo = local.photoWithPublicationUID(cover);
            // A cover photo unknown locally keeps the service's ID in place of a local UID.
            properties->setObject(photo ? photo->UID() : cover, fnd::String(KVWPublishSetKeyPhotoUIDKey));
        }

        auto photoList = _callFacebookAPIMethod("facebook.photos.get", { fnd::String("aid=") + _directoryName }, false);
        if (!photoList)
            return false;
        std::vector<fnd::Ref<xml::Element>> photos = photoList->elementsForName("photo");
        // An album without photos ends the read with false, before any property reaches the
        // distant album.
        if (photos.empty())
            return false;
        std::vector<fnd::String> pids;
        std::map<std::string, fnd::Ref<xml::Element>> byID;
        for (const auto& photo : photos) {
            fnd::String pid = childText(*photo, "pid");
            // A photo without an ID is still handed to loadPhotos, but it is missing from the
            // order and gets no tags.
            if (pid.isEmpty())
                continue;
            pids.push_back(pid);
            byID[pid.str()] = photo;
        }
        // The tags of all photos are asked for together, then each is copied under the photo
        // element with its ID. This has to precede loadPhotos, which is given those same elements.
        if (!pids.empty()) {
            auto tags = _readTagsForPIDs(joined(pids));
            for (const auto& tag : tags) {
                auto owner = byID.find(childText(*tag, "pid").str());
                if (owner != byID.end())
                    owner->second->addChild(*tag->copyElement());
            }
        }
        properties->setObject(joined(pids), fnd::String(KVWPublishSetUserOrderKey));
        // Computed after the name, description, visibility and order are in place, since
        // albumVersion compares all four.
        properties->setObject(albumVersion(*properties), fnd::String(KVWPublishSetVersionKey));
        if (!distant.loadPhotos(photos, *this, _subscribeURL))
            return false;
        setDistantAlbum(&distant);
        // Merged entry by entry, so keys the read did not produce keep their values.
        auto target = distant.photoDBLocalProperties();
        for (const auto& entry : *properties)
            target->setObject(entry.value, entry.key);
        return true;
    } catch (const fnd::Exception& exception) {
        fnd::log("Facebook: reading the album stopped: %@", fnd::String(exception.what()));
        return false;
    }
}

// Places the service's copy relative to the local version. With local version 5, values equal to
// the local ones give 5; values equal to the cache give 4, as the service still holds what was
// last exchanged and the local edits are newer; anything else gives 6, as the service's side has
// changed.
int64_t KVWFacebookPlugin::albumVersion(const fnd::Dictionary& distant)
{
    const int64_t local = _localAlbum->version();
    auto localProperties = _localAlbum->photoDBLocalProperties();
    auto cache = localProperties->objectForKey(serviceKey()).asDictionary();
    auto distantService = distant.objectForKey(serviceKey()).asDictionary();
    const fnd::String distantName = text(&distant, KVWPublishSetNameKey);
    const fnd::String distantDescription = text(&distant, KVWPublishSetCommentsKey);
    const fnd::String distantVisible = text(distantService.get(), kProtectionSetting.utf8());
    const fnd::String distantOrder = text(&distant, KVWPublishSetUserOrderKey);
    const bool caseless = _manager && _manager->uidsAreCaseInsensitive();
    auto sameOrder = [&](const fnd::String& a, const fnd::String& b) {
        return caseless ? a.lowercaseString() == b.lowercaseString() : a == b;
    };
    // The local order as Facebook IDs (UIDs without a local photo stay).
    std::vector<fnd::String> localPids;
    // An unpublished photo therefore makes the orders differ: local p1,u2 does not match p1 from
    // the service.
    for (const fnd::String& uid : split(text(localProperties.get(), KVWPublishSetUserOrderKey))) {
        auto photo = _localAlbum->photoWithUID(uid);
        localPids.push_back(photo && !photo->publicationUID().isEmpty() ? photo->publicationUID() : uid);
    }
    auto localService = localProperties->objectForKey(serviceKey()).asDictionary();
    bool current = distantName == text(localProperties.get(), KVWPublishSetNameKey)
        && distantDescription == text(localProperties.get(), KVWPublishSetCommentsKey)
        && distantVisible == text(localService.get(), kProtectionSetting.utf8())
        && sameOrder(distantOrder, joined(localPids));
    // Tested before the cache, so values that match both count as current and not as older.
    if (current)
        return local;
    bool previous = distantName == text(cache.get(), "FacebookSetNameKey")
        && distantDescription == text(cache.get(), "FacebookSetCommentsKey")
        && distantVisible == text(cache.get(), "FacebookSetProtectionKey")
        && sameOrder(distantOrder, text(cache.get(), "FacebookSetUserOrderKey"));
    return previous ? local - 1 : local + 1;
}

// Needs a successful read before it, and writes only values that differ.
void KVWFacebookPlugin::updateLocalAlbumProperties()
{
    if (!_localAlbum || !_distantAlbum)
        return;
    auto local = _localAlbum->photoDBLocalProperties();
    // The read merged the service's values into the distant album's local properties.
    auto distant = _distantAlbum->photoDBLocalProperties();
    if (!local || !distant)
        return;
    for (std::string_view key : { KVWPublishSetNameKey, KVWPublishSetCommentsKey, KVWPublishSetKeyPhotoUIDKey }) {
        fnd::Value value = distant->objectForKey(fnd::String(key));
        // A key the distant album lacks leaves the local value as it is.
        if (value.hasValue() && !(value == local->objectForKey(fnd::String(key))))
            local->setObject(value, fnd::String(key));
    }
    auto cache = local->objectForKey(serviceKey()).asDictionary();
    auto distantService = distant->objectForKey(serviceKey()).asDictionary();
    fnd::String visible = text(distantService.get(), kProtectionSetting.utf8());
    // Compared with the cached value, not the local setting: while the service still shows what
    // was last exchanged, a local change not yet sent is kept.
    if (distantService && visible != text(cache.get(), "FacebookSetProtectionKey"))
        fbvalues::subdictionary(*local, serviceKey().utf8())->setObject(visible, kProtectionSetting);
    fnd::String distantOrder = text(distant.get(), KVWPublishSetUserOrderKey);
    std::vector<fnd::String> uids;
    // The reverse of the translation in albumVersion: p1,p9 becomes u1,p9 when p9 has no local
    // photo.
    for (const fnd::String& pid : split(distantOrder)) {
        auto photo = _localAlbum->photoWithPublicationUID(pid);
        uids.push_back(photo ? photo->UID() : pid);
    }
    if (joined(uids) != text(local.get(), KVWPublishSetUserOrderKey))
        local->setObject(joined(uids), fnd::String(KVWPublishSetUserOrderKey));
    // The cache now equals the service's values and is the baseline for the next albumVersion. The
    // order is stored as service IDs, the form compared there.
    savePreviousAlbum(text(distant.get(), KVWPublishSetNameKey), text(distant.get(), KVWPublishSetCommentsKey), visible,
        distantOrder);
}
