// Photos: rendering, uploading and replacing, captions, downloading, deleting,
// and the photo properties of an album read with their version arbitration.
#include "publishing/facebook/KVWFacebookPlugin.hpp"

#include "publishing/facebook/FacebookValues.hpp"

#include "publishhost/KVWHostObjects.hpp"
#include "publishhost/KVWPhotoDBProtocol.hpp"
#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/KVWStringAdditions.hpp"

#include "fnd/Date.hpp"
#include "fnd/Path.hpp"
#include "fnd/URL.hpp"
#include "net/Redaction.hpp"
#include "net/URLError.hpp"

using fbvalues::childText;

namespace {

// Carries photos from the host's records to the service and photo elements from the service back
// into property dictionaries. To publish, prepareDistantImageFromLocalPhoto makes a rendition, and
// updateDistantImageFromLocalPhoto expects that rendition as its context and gives its path to
// _uploadPhoto, which chooses between a new upload and an edit. Captions are remembered in the
// per-photo dictionary from photoCache, so later steps can compare against what was sent before.
// In the other direction photoPropertiesFromXML reads one element and picks a properties version
// relative to the local photo with the same ID.
constexpr uint32_t kJPEG = 0x4A504547; // 'JPEG'
// The tag code's _savePreviousPhoto writes the same entry of the same cache dictionary, so both
// must keep using one key.
const fnd::String kCaptionCacheKey { fbvalues::kPhotoCaptionCacheKey };

// A missing entry and one that is not a string both come back empty, so callers need one isEmpty
// test.
fnd::String info(const KVWHostPhoto& photo, std::string_view key)
{
    fnd::Value value = photo.informationForKey(fnd::String(key));
    return value.isString() ? value.stringValue() : fnd::String();
}

} // namespace

// The result can be written to directly: a mutable cache is returned as it is, an immutable one is
// exchanged for a mutable copy even when create is false, and a missing one gives null unless
// create is true.
fnd::Ref<fnd::Dictionary> KVWFacebookPlugin::photoCache(KVWHostPhoto& photo, bool create)
{
    auto cache = photo.informationForKey(serviceKey()).asDictionary();
    if (cache && cache->isMutable())
        return cache;
    if (!cache && !create)
        return nullptr;
    // Copying keeps the entries, so a caption remembered earlier survives the change to a writable
    // dictionary.
    auto made = cache ? fnd::dynamicRefCast<fnd::Dictionary>(cache->mutableCopy()) : fnd::Dictionary::createMutable();
    photo.setInformation(made, serviceKey());
    return made;
}

// Any size but 4, or a plug-in without a local album, yields an empty value. For size 4 the album
// is asked for a JPEG within 604 by 604.
fnd::Value KVWFacebookPlugin::prepareDistantImageFromLocalPhoto(KVWHostPhoto& photo, uint32_t size)
{
    if (size != 4 || !_localAlbum)
        return {};
    auto rendition = _localAlbum->refForPhoto(photo, kJPEG, 0, fnd::Size { 604, 604 });
    return rendition ? fnd::Value(rendition) : fnd::Value();
}

bool KVWFacebookPlugin::updateDistantImageFromLocalPhoto(KVWHostPhoto& photo, uint32_t size, const fnd::Value& context)
{
    // Other sizes count as done because nothing is sent for them; for size 4 a missing rendition
    // or an empty path is a failure.
    if (size != 4)
        return true;
    auto rendition = context.as<KVWHostRendition>();
    if (!rendition || rendition->path().isEmpty())
        return false;
    return _uploadPhoto(photo, rendition->path());
}

// Sends one image file, as a new photo of the album or as the replacement of a published one, and
// then brings IDs, versions and the cached caption up to date. Once the album knows the current
// photo, each return goes through finish.
bool KVWFacebookPlugin::_uploadPhoto(KVWHostPhoto& photo, const fnd::String& path)
{
    // Tested before the album is told about the photo, so this return has nothing to undo.
    if (_directoryName.isEmpty() || !_localAlbum)
        return false;
    _localAlbum->setCurrentPhotoBeingUpdated(&photo);
    if (_parentOperation)
        _parentOperation->sendProgressNotification();
    // Clears the album's pointer to the photo, which belongs to the caller, and reports progress a
    // second time. The result passes through unchanged.
    auto finish = [&](bool result) {
        _localAlbum->setCurrentPhotoBeingUpdated(nullptr);
        if (_parentOperation)
            _parentOperation->sendProgressNotification();
        return result;
    };

    // A recorded photo URL marks the photo as already published: it is then addressed by its own
    // ID, otherwise by the album's.
    const bool replacement = !info(photo, KVWPublishPhotoURLKey).isEmpty();
    std::vector<fnd::String> args;
    args.push_back(replacement ? fnd::String("pid=") + photo.publicationUID() : fnd::String("aid=") + _directoryName);
    const fnd::String caption = info(photo, KVWPublishPhotoTitleKey);
    if (!caption.isEmpty())
        args.push_back(fnd::String("caption=") + caption);
    // The keys "data" and "filename" are special to the REST client: addParams turns them into the
    // file part, and getParamString leaves them out of the signature.
    args.push_back(fnd::String("data=") + path);
    fnd::String extension = fnd::path::pathExtension(path);
    // The name comes from the photo and the extension from the rendition: root name "beach" and a
    // path ending in "tmp1.jpg" give "filename=beach.jpg". Without an extension no dot is added.
    args.push_back(fnd::String("filename=") + rootNameForPhoto(photo) + (extension.isEmpty() ? fnd::String() : fnd::String(".") + extension));
    auto reply = _callFacebookAPIMethod(replacement ? "facebook.photos.editPhoto" : "facebook.photos.upload", args, true);
    if (!reply)
        return finish(false);
    if (fbvalues::isErrorDocument(*reply)) {
        setError(fbvalues::errorFromDocument(*reply, "uploading the photo"));
        return finish(false);
    }
    if (!replacement) {
        // A reply without the photo's ID is a failed upload: nothing of the photo changes.
        fnd::String pid = childText(*reply, "pid");
        if (pid.isEmpty()) {
            setError(net::makeURLError(net::NSURLErrorUnknown, fnd::String(), "the service did not confirm the upload"));
            return finish(false);
        }
        photo.setPublicationUID(pid);
        fnd::String link = childText(*reply, "link");
        if (!link.isEmpty())
            photo.setInformation(link, fnd::String(KVWPublishPhotoURLKey));
        // A new photo starts with both versions at the reply's creation time; a replacement
        // fetches that time with a call of its own.
        uint64_t created = KVWStringAdditions::unsignedLongLongValue(childText(*reply, "created"));
        photo.setInformation(created, fnd::String(KVWContentVersionKey));
        photo.setInformation(created, fnd::String(KVWPropertiesVersionKey));
    } else {
        _updateVersionsForLocalPhoto(photo);
    }
    // An empty caption was not sent, so the cached one stays and
    // updateDistantPropertiesFromLocalPhoto can still see that it has to be cleared.
    if (!caption.isEmpty())
        photoCache(photo, true)->setObject(caption, kCaptionCacheKey);
    // An error on the parent operation leaves the pending marks and the date as they were,
    // although the upload itself still reports success. Having no operation counts as having no
    // error.
    if (!_parentOperation || !_parentOperation->error()) {
        photo.setInformation(fnd::Value(), fnd::String(KVWPhotoObjectMustDownloadFullImage));
        photo.setInformation(fnd::Value(), fnd::String(KVWPublishPhotoLargeImagePending));
        photo.setInformation(fnd::Date::now(), fnd::String(KVWPublishLatestDateKey));
    }
    return finish(true);
}

// Reads the creation time back after a replacement and uses it for both versions. When the call
// fails or returns no photo, the old versions stay and the upload still counts as done.
void KVWFacebookPlugin::_updateVersionsForLocalPhoto(KVWHostPhoto& photo)
{
    auto reply = _callFacebookAPIMethod("facebook.photos.get", { fnd::String("pids=") + photo.publicationUID() }, false);
    auto first = reply ? KVWXMLElementAdditions::elementForName(*reply, "photo") : nullptr;
    if (!first)
        return;
    uint64_t created = KVWStringAdditions::unsignedLongLongValue(childText(*first, "created"));
    photo.setInformation(created, fnd::String(KVWContentVersionKey));
    photo.setInformation(created, fnd::String(KVWPropertiesVersionKey));
}

void KVWFacebookPlugin::updateDistantPropertiesFromLocalPhoto(KVWHostPhoto& photo)
{
    // The caption goes out when it or the cached one is non-empty, even if the two are equal; the
    // call is skipped just when both are empty.
    const fnd::String caption = info(photo, KVWPublishPhotoTitleKey);
    auto cache = photoCache(photo, false);
    const fnd::String previous = fbvalues::text(cache.get(), kCaptionCacheKey.utf8());
    // An emptied caption is sent empty (once), so the service clears it too.
    if (!caption.isEmpty() || !previous.isEmpty()) {
        auto reply = _callFacebookAPIMethod("facebook.photos.editPhoto",
            { fnd::String("pid=") + photo.publicationUID(), fnd::String("caption=") + caption }, true);
        if (reply && !fbvalues::isErrorDocument(*reply))
            photoCache(photo, true)->setObject(caption, kCaptionCacheKey);
    }
    // Has to follow the caption step: publishPeople ends by saving the current caption to the
    // cache, which would overwrite the previous one compared above.
    publishPeople(photo);
}

bool KVWFacebookPlugin::deleteDistantPhoto(KVWHostPhoto& photo, uint32_t)
{
    auto reply = _callFacebookAPIMethod("facebook.photos.deletePhoto", { fnd::String("pid=") + photo.publicationUID() }, false);
    // An error document sets the error and fails; a null reply also fails, but there is no
    // document here to read an error from.
    if (reply && fbvalues::isErrorDocument(*reply)) {
        setError(fbvalues::errorFromDocument(*reply, "deleting the photo"));
        return false;
    }
    return reply != nullptr;
}

fnd::Ref<fnd::Dictionary> KVWFacebookPlugin::photoPropertiesFromXML(xml::Element& element, const fnd::String&)
{
    const fnd::String pid = childText(element, "pid");
    // The ID is what ties the element to a local photo, so an element without one gives no
    // properties.
    if (pid.isEmpty())
        return nullptr;
    auto firstOf = [&](std::initializer_list<const char*> names) {
        for (const char* name : names)
            if (fnd::String value = childText(element, name); !value.isEmpty())
                return value;
        return fnd::String();
    };
    // The full image prefers the big source and the preview the middle one, and each falls back to
    // the others. If just "src_small" is filled, both get it.
    const fnd::String full = firstOf({ "src_big", "src", "src_small" });
    const fnd::String preview = firstOf({ "src", "src_big", "src_small" });
    const fnd::String caption = childText(element, "caption");
    const uint64_t created = KVWStringAdditions::unsignedLongLongValue(childText(element, "created"));

    std::vector<fnd::Ref<fnd::Dictionary>> tags;
    // One pass gives two forms: people for the result and the raw tags for the version comparison
    // below.
    auto people = peopleFromTags(element, tags);
    // The newest of the photo and its tags wins: a photo created at 1000 with tags from 900 and
    // 1200 gets 1200.
    uint64_t propertiesVersion = created;
    for (const auto& tag : tags) {
        fnd::String tagCreated = fbvalues::text(tag.get(), "created");
        if (!tagCreated.isEmpty())
            propertiesVersion = std::max(propertiesVersion, KVWStringAdditions::unsignedLongLongValue(tagCreated));
    }

    auto result = fnd::Dictionary::createMutable();
    result->setObject(pid, fnd::String(KVWPublicationUIDKey));
    result->setObject(full, fnd::String(KVWPublishPhotoURLKey));
    std::string leaf(fnd::path::lastPathComponent(full).utf8());
    // The query is cut before the extension, so "n12_3.jpg?x=1" gives the upload path "n12_3".
    leaf = leaf.substr(0, leaf.find('?'));
    fnd::String uploadPath = fnd::path::deletingPathExtension(fnd::String(leaf));
    if (!uploadPath.isEmpty())
        result->setObject(uploadPath, fnd::String(KVWPublishPhotoUploadPath));
    result->setObject(preview, fnd::String(KVWPublishPhotoPreviewURLKey));
    result->setObject(caption, fnd::String(KVWPublishPhotoTitleKey));
    result->setObject(fnd::Date::dateWithTimeIntervalSince1970(double(created)), fnd::String(KVWPublishPhotoArchiveDate));
    if (people->count() > 0)
        result->setObject(people, fnd::String(KVWPublishPhotoPeopleKey));
    result->setObject(created, fnd::String(KVWContentVersionKey));

    // Version arbitration against the local photo with the same Facebook ID.
    int64_t version = int64_t(std::min<uint64_t>(propertiesVersion, INT64_MAX));
    // With a local photo, content decides instead of timestamps. For local version 50, equal
    // content gives 50; content equal to the last published state means the local side changed
    // since and gives 49; anything else means the service changed and gives 51.
    if (auto local = _localAlbum ? _localAlbum->photoWithPublicationUID(pid) : nullptr) {
        const int64_t localVersion = local->propertiesVersion();
        if (_matchPhoto(*local, caption, tags))
            version = localVersion;
        else if (_matchPreviousPhoto(*local, caption, tags))
            version = localVersion - 1;
        else
            version = localVersion + 1;
    }
    result->setObject(version, fnd::String(KVWPropertiesVersionKey));
    return result;
}
