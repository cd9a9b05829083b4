// Photo sets: creating, editing, ordering, deleting and reading a set, the
// previous-values record and the set version arbitration.
#include "publishing/flickr/KVWFlickrPlugin.hpp"

#include "publishhost/KVWHostObjects.hpp"
#include "publishhost/KVWPhotoDBProtocol.hpp"
#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/KVWPluginManagerProtocol.hpp"
#include "publishhost/KVWXMLElementAdditions.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "net/URLError.hpp"

using KVWXMLElementAdditions::elementForName;

namespace {

// Keys of the previous-values record, which notes what the service and the album last agreed on.
// _savePreviousAlbum writes them and _matchPreviousAlbum compares the first four. The same
// dictionary also holds settings such as the protection, so code here changes single keys and does
// not replace the whole record.
const fnd::String kSetNameKey = "FlickrSetNameKey";
const fnd::String kSetCommentsKey = "FlickrSetCommentsKey";
const fnd::String kSetKeyPhotoKey = "FlickrSetKeyPhotoKey";
const fnd::String kSetUserOrderKey = "FlickrSetUserOrderKey";
const fnd::String kSetIsPublishedKey = "FlickrSetIsPublishedKey";

// A null dictionary, a missing key and a value that is not text all give an empty string. Use
// optionalText where "absent" and "empty" must stay apart.
fnd::String text(const fnd::Dictionary* dictionary, std::string_view key)
{
    if (!dictionary)
        return {};
    fnd::Value value = dictionary->objectForKey(fnd::String(key));
    return value.isString() ? value.stringValue() : fnd::String();
}

// Keeps an absent value distinct from an empty one, so that a missing description is left out of a
// request while an empty one is sent.
std::optional<fnd::String> optionalText(const fnd::Dictionary* dictionary, std::string_view key)
{
    fnd::Value value = dictionary ? dictionary->objectForKey(fnd::String(key)) : fnd::Value();
    return value.isString() ? std::optional<fnd::String>(value.stringValue()) : std::nullopt;
}

// Splits at commas and drops empty items: "a,,b," gives "a" and "b".
std::vector<fnd::String> split(const fnd::String& text)
{
    std::vector<fnd::String> items;
    std::string_view rest = text.utf8();
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        if (std::string_view item = rest.substr(0, comma); !item.empty())
            items.emplace_back(item);
        // Needed to end the loop: npos + 1 wraps to 0, so the prefix removal below would take
        // nothing away and the last item would be read for ever.
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return items;
}

// Reverses split for items that are not empty and contain no comma, so orders built here can be
// compared as plain text.
fnd::String joined(const std::vector<fnd::String>& items)
{
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out += ',';
        out += item.utf8();
    }
    return fnd::String(out);
}

bool sameText(const fnd::String& a, const fnd::String& b, bool caseInsensitive)
{
    return caseInsensitive ? a.lowercaseString() == b.lowercaseString() : a == b;
}

// A key missing from both dictionaries counts as no difference.
bool differ(const fnd::Dictionary& a, const fnd::Dictionary& b, const char* key)
{
    fnd::Value first = a.objectForKey(fnd::String(key)), second = b.objectForKey(fnd::String(key));
    if (!first.hasValue() && !second.hasValue())
        return false;
    return !(first == second);
}

} // namespace

bool KVWFlickrPlugin::protectionSettingsDiffer(const fnd::Dictionary& a, const fnd::Dictionary& b) const
{
    return differ(a, b, "FlickrSettingProtection");
}

bool KVWFlickrPlugin::photoSizeSettingsDiffer(const fnd::Dictionary& a, const fnd::Dictionary& b) const
{
    return differ(a, b, "FlickrSettingSize");
}

fnd::String KVWFlickrPlugin::toolbarLabel(bool published) const
{
    return published ? localized("UnpublishFlickrAlbumButtonLabel", "Unpublish") : localized("PublishFlickrAlbumButtonLabel", "Flickr");
}

fnd::String KVWFlickrPlugin::toolbarTooltip(bool published) const
{
    return published ? localized("UnpublishFlickrAlbumButtonTooltip", "Remove the set from Flickr")
                     : localized("PublishFlickrAlbumButtonTooltip", "Publish the album to Flickr");
}

// With create false this only looks, and may return null. With create true it makes sure a mutable
// record is stored in the local album's properties, and returns null only when there is no album
// or no properties. _savePreviousAlbum writes into the returned dictionary without storing it
// again, so it has to be the stored object.
fnd::Ref<fnd::Dictionary> KVWFlickrPlugin::previousValues(bool create) const
{
    if (!_localAlbum)
        return nullptr;
    auto local = _localAlbum->photoDBLocalProperties();
    if (!local)
        return nullptr;
    fnd::Ref<fnd::Dictionary> existing = local->objectForKey(serviceKey()).asDictionary();
    if (existing && (existing->isMutable() || !create))
        return existing;
    if (!create)
        return nullptr;
    // A record that cannot be changed is copied, not replaced by a new one, so its other entries
    // survive.
    auto made = existing ? fnd::dynamicRefCast<fnd::Dictionary>(existing->mutableCopy()) : fnd::Dictionary::createMutable();
    local->setObject(made, serviceKey());
    return made;
}

// Reads the protection from the previous-values record of the current album, not from the current
// settings; empty if there is no such record.
fnd::String KVWFlickrPlugin::visibilitySetting() const { return text(previousValues(false).get(), "FlickrSettingProtection"); }

// An argument without a value leaves the recorded one as it was, while an empty string overwrites
// it. Callers can thus record just the part that the service has accepted, for example title and
// description after editMeta.
void KVWFlickrPlugin::_savePreviousAlbum(const std::optional<fnd::String>& title, const std::optional<fnd::String>& description,
    const std::optional<fnd::String>& keyPhotoUID, const std::optional<fnd::String>& order)
{
    auto record = previousValues(true);
    if (!record)
        return;
    if (title)
        record->setObject(*title, kSetNameKey);
    if (description)
        record->setObject(*description, kSetCommentsKey);
    if (keyPhotoUID)
        record->setObject(*keyPhotoUID, kSetKeyPhotoKey);
    if (order)
        record->setObject(*order, kSetUserOrderKey);
    // Set only when no value is there yet, so a stored false is not turned back to true.
    if (!record->objectForKey(kSetIsPublishedKey).hasValue())
        record->setObject(true, kSetIsPublishedKey);
}

// Tells whether the given set values equal those last recorded. A value missing from the record
// compares as empty. The order must be given in service photo ids, and the key photo as a local
// UID where one is known, because the record is kept in those forms.
bool KVWFlickrPlugin::_matchPreviousAlbum(const fnd::String& title, const fnd::String& description, const fnd::String& keyPhotoUID,
    const fnd::String& order)
{
    auto record = previousValues(false);
    if (!record)
        return false;
    const bool caseless = _manager && _manager->uidsAreCaseInsensitive();
    return text(record.get(), kSetNameKey.utf8()) == title && text(record.get(), kSetCommentsKey.utf8()) == description
        && text(record.get(), kSetKeyPhotoKey.utf8()) == keyPhotoUID
        && sameText(text(record.get(), kSetUserOrderKey.utf8()), order, caseless);
}

// Compares the local album with values read from the service. The local order lists local UIDs and
// the argument lists service ids, so the local one is translated first: "u1,u2" with the ids 11
// and 12 becomes "11,12".
bool KVWFlickrPlugin::_matchAlbum(const fnd::String& title, const fnd::String& description, const fnd::String& keyPhotoUID,
    const fnd::String& order)
{
    auto local = _localAlbum ? _localAlbum->photoDBLocalProperties() : nullptr;
    const bool caseless = _manager && _manager->uidsAreCaseInsensitive();
    std::vector<fnd::String> ids;
    // Without a local album the text is empty and the loop body does not run, which is why
    // _localAlbum is used inside it without a test.
    for (const fnd::String& uid : split(text(local.get(), KVWPublishSetUserOrderKey))) {
        auto photo = _localAlbum->photoWithUID(uid);
        // A photo that is unknown or not yet published keeps its UID and its place in the list
        // instead of vanishing from the comparison.
        ids.push_back(photo && !photo->publicationUID().isEmpty() ? photo->publicationUID() : uid);
    }
    return text(local.get(), KVWPublishSetNameKey) == title && text(local.get(), KVWPublishSetCommentsKey) == description
        && sameText(text(local.get(), KVWPublishSetKeyPhotoUIDKey), keyPhotoUID, caseless)
        && sameText(joined(ids), order, caseless);
}

bool KVWFlickrPlugin::_addPhotoToSet(const fnd::String& photoID, const fnd::String& setID)
{
    if (photoID.isEmpty() || setID.isEmpty())
        return false;
    return _callFlickrAPIMethod("flickr.photosets.addPhoto",
               { fnd::String("photoset_id=") + setID, fnd::String("photo_id=") + photoID }, false)
        != nullptr;
}

// Only notes the request. The set is made in processPendingOperations once _hasPhotos is set,
// because the service needs a published photo to serve as the primary one.
void KVWFlickrPlugin::createDistantAlbumWithUUID(const fnd::String&) { _requestedAlbumCreate = true; }

// Mirrors the two conditions in processPendingOperations; change them together, or the host may
// skip work that is waiting or be told of work that will not be done.
bool KVWFlickrPlugin::hasPendingOperations(bool final)
{
    return (_hasPhotos && _requestedAlbumCreate) || (final && _updatePhotoOrder);
}

// Creates the set with one primary photo, ties the local album to the new id, then adds the other
// published photos one by one. A failure before the id is known leaves the album untouched.
void KVWFlickrPlugin::_createDistantAlbum()
{
    // Cleared before anything can fail, so a failed creation is not repeated until it is requested
    // again.
    _requestedAlbumCreate = false;
    if (!_localAlbum)
        return;
    auto exported = _localAlbum->photoDBExportedProperties();
    const fnd::String name = text(exported.get(), KVWPublishSetNameKey);
    const std::optional<fnd::String> description = optionalText(exported.get(), KVWPublishSetCommentsKey);
    const fnd::String keyUID = text(exported.get(), KVWPublishSetKeyPhotoUIDKey);
    fnd::Ref<KVWHostPhoto> key = keyUID.isEmpty() ? nullptr : _localAlbum->photoWithUID(keyUID);
    fnd::String primary = key ? key->publicationUID() : fnd::String();
    // Without a published key photo the first published photo is the primary:
    // the service refuses a set without one.
    if (primary.isEmpty())
        for (const auto& photo : _localAlbum->allPhotos())
            if (!photo->publicationUID().isEmpty()) {
                primary = photo->publicationUID();
                break;
            }
    if (primary.isEmpty()) {
        setError(net::makeURLError(net::NSURLErrorUnknown, {}, "the set has no published photo to show"));
        return;
    }
    std::vector<fnd::String> args = { fnd::String("title=") + name };
    if (description)
        args.push_back(fnd::String("description=") + *description);
    args.push_back(fnd::String("primary_photo_id=") + primary);
    auto reply = _callFlickrAPIMethod("flickr.photosets.create", args, true);
    fnd::Ref<xml::Element> set = reply ? elementForName(*reply, "photoset") : nullptr;
    std::optional<fnd::String> setID = set ? set->attributeForName("id") : std::nullopt;
    if (!setID || setID->isEmpty()) {
        if (reply)
            setError(net::makeURLError(net::NSURLErrorBadServerResponse, {}, "the service answered no set id"));
        return;
    }
    // No order is recorded, since none has been sent yet; processPendingOperations records it
    // after editPhotos succeeds.
    _savePreviousAlbum(name, description, keyUID, std::nullopt);
    // From here on _directoryName is the set id, which the other methods send as photoset_id;
    // while it is empty they treat the album as having no set.
    _directoryName = *setID;
    _localAlbum->setPublishServerSetUID(*setID);
    if (auto url = set->attributeForName("url"))
        exported->setObject(*url, fnd::String(WDPhotoAlbumSubscribeURL));
    _localAlbum->setIsLive(true);
    fnd::Ref<fnd::Error> firstError;
    for (const auto& photo : _localAlbum->allPhotos()) {
        const fnd::String id = photo->publicationUID();
        // The primary photo is already in the set through the create call, so it is skipped along
        // with the unpublished ones.
        if (id.isEmpty() || id == primary)
            continue;
        // One refused photo does not stop the rest. The first error is kept and put back after the
        // loop, so later calls do not hide it.
        if (!_addPhotoToSet(id, *setID) && !firstError)
            firstError = error();
    }
    if (firstError)
        setError(firstError);
}

// Sends title and description at once but only marks the photo order for later, because the order
// can be sent only when the photos have their service ids.
void KVWFlickrPlugin::updateDistantAlbumProperties()
{
    // Set before the early return on purpose of order: if the set does not exist yet, the final
    // processPendingOperations can create it and then still send the order.
    _updatePhotoOrder = true;
    if (_directoryName.isEmpty() || !_localAlbum)
        return;
    auto local = _localAlbum->photoDBLocalProperties();
    const fnd::String name = text(local.get(), KVWPublishSetNameKey);
    const std::optional<fnd::String> description = optionalText(local.get(), KVWPublishSetCommentsKey);
    std::vector<fnd::String> args = { fnd::String("photoset_id=") + _directoryName, fnd::String("title=") + name };
    if (description)
        args.push_back(fnd::String("description=") + *description);
    // The record is updated only when the service took the change; otherwise it would claim an
    // agreement that does not exist, and _matchPreviousAlbum would mislead the next read.
    if (_callFlickrAPIMethod("flickr.photosets.editMeta", args, true))
        _savePreviousAlbum(name, description, std::nullopt, std::nullopt);
}

// Creation runs before ordering, since it fills the _directoryName that ordering needs. The return
// value is null on every path; failures of the calls are left in the plugin's error.
fnd::Ref<fnd::Error> KVWFlickrPlugin::processPendingOperations(bool final)
{
    if (_hasPhotos && _requestedAlbumCreate) {
        _createDistantAlbum();
        _hasPhotos = false;
    }
    if (!final || !_updatePhotoOrder)
        return nullptr;
    // Cleared before the checks, so each request for an order update leads to at most one attempt.
    _updatePhotoOrder = false;
    if (_directoryName.isEmpty() || !_localAlbum)
        return nullptr;
    auto local = _localAlbum->photoDBLocalProperties();
    std::vector<fnd::String> ids;
    // Local UIDs mean nothing to the service, so the order is sent as publication ids, and photos
    // without one are left out.
    for (const fnd::String& uid : split(text(local.get(), KVWPublishSetUserOrderKey)))
        if (auto photo = _localAlbum->photoWithUID(uid); photo && !photo->publicationUID().isEmpty())
            ids.push_back(photo->publicationUID());
    const fnd::String keyUID = text(local.get(), KVWPublishSetKeyPhotoUIDKey);
    fnd::Ref<KVWHostPhoto> key = keyUID.isEmpty() ? nullptr : _localAlbum->photoWithUID(keyUID);
    const fnd::String primary = key ? key->publicationUID() : fnd::String();
    if (ids.empty() || primary.isEmpty())
        return nullptr;
    // This text is both sent and recorded, so the record holds service ids while the key photo
    // beside it is a local UID, the forms _matchPreviousAlbum expects.
    const fnd::String order = joined(ids);
    if (_callFlickrAPIMethod("flickr.photosets.editPhotos",
            { fnd::String("photoset_id=") + _directoryName, fnd::String("primary_photo_id=") + primary,
                fnd::String("photo_ids=") + order },
            false))
        _savePreviousAlbum(std::nullopt, std::nullopt, keyUID, order);
    return nullptr;
}

// Deletes the set and then every published photo of the given album. It carries on after a
// failure; the result is false if any call failed, and the first error found is the one reported.
// With no set there is nothing to delete and the answer is true.
bool KVWFlickrPlugin::deleteDistantAlbum(KVWPhotoDBProtocol& album)
{
    if (_directoryName.isEmpty())
        return true;
    bool ok = _callFlickrAPIMethod("flickr.photosets.delete", { fnd::String("photoset_id=") + _directoryName }, false) != nullptr;
    fnd::Ref<fnd::Error> firstError = error();
    for (const auto& photo : album.allPhotos()) {
        if (photo->publicationUID().isEmpty())
            continue;
        if (!_callFlickrAPIMethod("flickr.photos.delete", { fnd::String("photo_id=") + photo->publicationUID() }, false)) {
            ok = false;
            if (!firstError)
                firstError = error();
        }
    }
    setError(firstError);
    return ok;
}

// Reads the set's properties, then its photo list, then the details and sizes of each photo, so a
// set of 10 photos with ids takes 2 + 20 calls. The result goes into distant, along with a version
// that tells how it stands against the local album.
bool KVWFlickrPlugin::readDistantAlbumIntoDB(KVWPhotoDBProtocol& distant, KVWPhotoDBProtocol& local)
{
    // Stays null until the photos have loaded, so updateLocalAlbumProperties does nothing after a
    // read that failed in between.
    _distantAlbum = nullptr;
    // Has to come before the version is worked out, because _matchAlbum and _matchPreviousAlbum
    // compare against _localAlbum.
    setLocalAlbum(&local);
    if (_directoryName.isEmpty())
        return false;
    const fnd::String setArg = fnd::String("photoset_id=") + _directoryName;
    auto properties = fnd::Dictionary::createMutable();
    fnd::String title, description, keyUID;
    // A failure here does not end the read: the properties are left out and their texts stay empty
    // for the comparison below. Only the photo list is indispensable.
    if (auto info = _callFlickrAPIMethod("flickr.photosets.getInfo", { setArg }, false))
        if (auto set = elementForName(*info, "photoset")) {
            if (auto child = elementForName(*set, "title"))
                properties->setObject(title = child->stringValue(), fnd::String(KVWPublishSetNameKey));
            if (auto child = elementForName(*set, "description"))
                properties->setObject(description = child->stringValue(), fnd::String(KVWPublishSetCommentsKey));
            if (auto primary = set->attributeForName("primary")) {
                auto photo = local.photoWithPublicationUID(*primary);
                // Translated to the local UID so that it can be compared with the local key photo;
                // an id with no local photo is kept as it is.
                keyUID = photo ? photo->UID() : *primary;
                properties->setObject(keyUID, fnd::String(KVWPublishSetKeyPhotoUIDKey));
            }
        }
    auto photos = _callFlickrAPIMethod("flickr.photosets.getPhotos", { setArg }, false);
    if (!photos) {
        // A service error is turned into a "file does not exist" error here, so a caller can tell
        // a vanished set from other failures.
        if (_error && _error->domain() == kFlickrErrorDomain && _error->code() == 1)
            setError(net::makeURLError(net::NSURLErrorFileDoesNotExist, {}, "the set is no longer on the service"));
        return false;
    }
    auto set = elementForName(*photos, "photoset");
    auto children = set ? set->elementsForName("photo") : std::vector<fnd::Ref<xml::Element>>();
    if (children.empty())
        return false;
    std::vector<fnd::String> order;
    std::vector<fnd::Ref<xml::Element>> list;
    for (const auto& child : children) {
        auto id = child->attributeForName("id");
        if (!id || id->isEmpty())
            continue;
        // Added before the details are fetched: a photo whose details fail is missing from the
        // list but keeps its place in the order, so the set does not look reordered.
        order.push_back(*id);
        const fnd::String photoArg = fnd::String("photo_id=") + *id;
        auto info = _callFlickrAPIMethod("flickr.photos.getInfo", { photoArg }, false);
        auto sizes = _callFlickrAPIMethod("flickr.photos.getSizes", { photoArg }, false);
        if (!info)
            continue;
        auto photo = elementForName(*info, "photo");
        auto sizeList = sizes ? elementForName(*sizes, "sizes") : nullptr;
        if (photo && sizeList) {
            // The sizes still belong to the reply of their own call, so they are detached and
            // moved under the photo; loadPhotos then gets both in one element. Without sizes the
            // photo is passed on all the same.
            sizeList->detach();
            photo->addChild(*sizeList);
        }
        list.push_back(info);
    }
    const fnd::String orderText = joined(order);
    properties->setObject(orderText, fnd::String(KVWPublishSetUserOrderKey));
    const int64_t version = local.version();
    // Equal to the local album keeps its version, equal to the last recorded state gives one less,
    // and anything else gives one more. With a local version of 5 the results are 5, 4 (only the
    // local side changed) and 6 (the service side changed).
    const int64_t setVersion = _matchAlbum(title, description, keyUID, orderText) ? version
        : _matchPreviousAlbum(title, description, keyUID, orderText)              ? version - 1
                                                                                   : version + 1;
    properties->setObject(setVersion, fnd::String(KVWPublishSetVersionKey));
    try {
        if (!distant.loadPhotos(list, *this, _subscribeURL))
            return false;
        setDistantAlbum(&distant);
        auto distantLocal = distant.photoDBLocalProperties();
        // Copied entry by entry, so properties that distant already has under other keys remain.
        if (distantLocal)
            for (const auto& entry : *properties)
                distantLocal->setObject(entry.value, entry.key);
    } catch (const fnd::Exception& exception) {
        fnd::log("Flickr: reading the set ended: %@", exception.reason());
        return false;
    }
    return true;
}

// Brings the set's values from the last successful readDistantAlbumIntoDB into the local album,
// then records them as the agreed state. Without such a read it does nothing.
void KVWFlickrPlugin::updateLocalAlbumProperties()
{
    if (!_localAlbum || !_distantAlbum)
        return;
    auto local = _localAlbum->photoDBLocalProperties();
    // The read merged the set's values into the distant album's local properties.
    auto distant = _distantAlbum->photoDBLocalProperties();
    if (!local || !distant)
        return;
    for (std::string_view key : { KVWPublishSetNameKey, KVWPublishSetCommentsKey, KVWPublishSetKeyPhotoUIDKey }) {
        auto value = optionalText(distant.get(), key);
        // A value the service did not give leaves the local one alone, while an empty one replaces
        // it.
        if (value && text(local.get(), key) != *value)
            local->setObject(*value, fnd::String(key));
    }
    const fnd::String distantOrder = text(distant.get(), KVWPublishSetUserOrderKey);
    std::vector<fnd::String> uids;
    for (const fnd::String& id : split(distantOrder)) {
        auto photo = _localAlbum->photoWithPublicationUID(id);
        // The reverse of the translation in _matchAlbum: service ids become local UIDs, and an id
        // with no local photo is kept so its position is not lost.
        uids.push_back(photo ? photo->UID() : id);
    }
    if (optionalText(distant.get(), KVWPublishSetUserOrderKey) && text(local.get(), KVWPublishSetUserOrderKey) != joined(uids))
        local->setObject(joined(uids), fnd::String(KVWPublishSetUserOrderKey));
    // Records the order in service ids, not the translated uids, because _matchPreviousAlbum
    // compares it with the service's own list. Absent values are recorded as empty, which is also
    // how the next read would present them.
    _savePreviousAlbum(text(distant.get(), KVWPublishSetNameKey), text(distant.get(), KVWPublishSetCommentsKey),
        text(distant.get(), KVWPublishSetKeyPhotoUIDKey), distantOrder);
}
