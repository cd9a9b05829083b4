// Photos: renditions, upload and replacement, properties (title, permissions,
// tags, location), versions, photo properties of a read, downloads, deletes.
#include "publishing/flickr/KVWFlickrPlugin.hpp"

#include "publishhost/KVWHostObjects.hpp"
#include "publishhost/KVWPhotoDBProtocol.hpp"
#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/KVWStringAdditions.hpp"
#include "publishhost/KVWXMLElementAdditions.hpp"

#include "fnd/Array.hpp"
#include "fnd/Date.hpp"
#include "fnd/Path.hpp"
#include "net/Redaction.hpp"
#include "net/URLError.hpp"

#include <cmath>
#include <ctime>

using KVWXMLElementAdditions::elementForName;

namespace {

// Turns host photos into Flickr calls, and Flickr photo elements back into host properties. A
// photo first gets a rendition from the local album; that file is then uploaded, or replaces the
// picture already on the service. The id and page URL stored on the photo afterwards steer later
// work: the URL marks the next send as a replacement, and the id names the photo in replace,
// property and delete calls. Version stamps are read back from the service after an upload and
// after a property update.
constexpr uint32_t kJPEG = 0x4A504547; // 'JPEG'
constexpr double kFullRenditionPixels = 6220800.0;

// A value that is not a string reads as empty, so callers need only test isEmpty().
fnd::String info(const KVWHostPhoto& photo, std::string_view key)
{
    fnd::Value value = photo.informationForKey(fnd::String(key));
    return value.isString() ? value.stringValue() : fnd::String();
}

// Labels are tried in the caller's order; a size whose source is absent or empty is passed over
// for the next label.
fnd::String sourceOfFirst(const xml::Element* sizes, std::initializer_list<const char*> labels)
{
    if (!sizes)
        return {};
    for (const char* label : labels)
        if (auto size = KVWXMLElementAdditions::findElementWithValueForAttribute(*sizes, label, "label"))
            if (auto source = size->attributeForName("source"); source && !source->isEmpty())
                return *source;
    return {};
}

} // namespace

// Quotes are stripped because they delimit tags that contain spaces. The keywords sunset and New
// York give ` sunset "New York"`, with a leading space; a keyword made only of quotes is dropped.
fnd::String KVWFlickrPlugin::tagTextForKeywords(const std::vector<fnd::String>& keywords)
{
    std::string text;
    for (const auto& keyword : keywords) {
        std::string word;
        for (char c : keyword.utf8())
            if (c != '"')
                word += c;
        if (word.empty())
            continue;
        text += ' ';
        text += word.find(' ') == std::string::npos ? word : '"' + word + '"';
    }
    return fnd::String(text);
}

// The three digits are the public, friend and family flags in that order: "--friends&family--"
// gives 0, 1, 1. An unknown or empty setting falls through to public.
std::vector<fnd::String> KVWFlickrPlugin::visibilityArguments(const fnd::String& setting)
{
    const char* flags = setting == "--private--" ? "000"
        : setting == "--friends--"               ? "010"
        : setting == "--family--"                ? "001"
        : setting == "--friends&family--"        ? "011"
                                                 : "100";
    return { fnd::String("is_public=") + fnd::String(std::string(1, flags[0])),
        fnd::String("is_friend=") + fnd::String(std::string(1, flags[1])),
        fnd::String("is_family=") + fnd::String(std::string(1, flags[2])) };
}

// Gives the longer side the picture would have if scaled, proportions kept, to
// kFullRenditionPixels. For 4000 x 3000 the factor is sqrt(6220800 / 12000000), about 0.72, so the
// result is about 2880. A small picture gets a result above its own longer side.
double KVWFlickrPlugin::fullRenditionDimension(fnd::Size size)
{
    const double pixels = size.width * size.height;
    // The negated test also catches a NaN area, which `pixels <= 0` would let through.
    if (!(pixels > 0))
        return 0;
    return std::floor(std::sqrt(kFullRenditionPixels / pixels) * std::max(size.width, size.height));
}

// Only sizes 4, 16 and 32 have a rendition; another size, or no local album, gives an empty value,
// which updateDistantImageFromLocalPhoto rejects if it has to upload.
fnd::Value KVWFlickrPlugin::prepareDistantImageFromLocalPhoto(KVWHostPhoto& photo, uint32_t size)
{
    if (!_localAlbum)
        return {};
    fnd::Ref<KVWHostRendition> rendition;
    if (size == 4) {
        rendition = _localAlbum->refForPhoto(photo, kJPEG, 0, fnd::Size { 1024, 1024 });
    } else if (size == 16) {
        const double dimension = fullRenditionDimension(_localAlbum->sizeOfPhoto(photo));
        rendition = _localAlbum->refForPhoto(photo, kJPEG, 1, fnd::Size { dimension, dimension });
    } else if (size == 32) {
        rendition = _localAlbum->refForPhoto(photo, kJPEG, 4, fnd::Size { 0, 0 });
    }
    return rendition ? fnd::Value(rendition) : fnd::Value();
}

// Skipping a published photo on a non-pro account counts as success and is decided before the
// context is looked at, so no rendition is needed in that case.
bool KVWFlickrPlugin::updateDistantImageFromLocalPhoto(KVWHostPhoto& photo, uint32_t, const fnd::Value& context)
{
    // A photo already on the service is replaced for a pro account only.
    if (!info(photo, KVWPublishPhotoURLKey).isEmpty() && !_isPro)
        return true;
    auto rendition = context.as<KVWHostRendition>();
    if (!rendition || rendition->path().isEmpty())
        return false;
    return _uploadPhoto(photo, rendition->path());
}

bool KVWFlickrPlugin::_uploadPhoto(KVWHostPhoto& photo, const fnd::String& path)
{
    if (_localAlbum)
        _localAlbum->setCurrentPhotoBeingUpdated(&photo);
    if (_parentOperation)
        _parentOperation->sendProgressNotification();
    // Each return below goes through this, so the current photo is cleared and the closing
    // progress notice sent on failure as well as on success.
    auto finish = [&](bool result) {
        if (_localAlbum)
            _localAlbum->setCurrentPhotoBeingUpdated(nullptr);
        if (_parentOperation)
            _parentOperation->sendProgressNotification();
        return result;
    };
    const bool replacement = !info(photo, KVWPublishPhotoURLKey).isEmpty();
    // sendPhoto tells a replacement from a new upload by the id alone, so an empty one would
    // create a second photo instead of replacing the first.
    if (replacement && photo.publicationUID().isEmpty()) {
        setError(net::makeURLError(net::NSURLErrorUnknown, {}, "the photo to replace has no service id"));
        return finish(false);
    }
    std::vector<fnd::String> fields;
    // Title and visibility travel only with a new upload; sendPhoto ignores the fields when it is
    // given a photo id.
    if (!replacement) {
        const fnd::String title = info(photo, KVWPublishPhotoTitleKey);
        if (!title.isEmpty())
            fields.push_back(fnd::String("title=") + title);
        for (auto& argument : visibilityArguments(visibilitySetting()))
            fields.push_back(argument);
    }
    const fnd::String extension = fnd::path::pathExtension(path);
    const fnd::String fileName = rootNameForPhoto(photo) + (extension.isEmpty() ? fnd::String() : fnd::String(".") + extension);
    // An empty, undecodable or id-less reply is a failure: the photo stays unpublished.
    const fnd::String id = sendPhoto(path, fileName, fields, replacement ? photo.publicationUID() : fnd::String());
    if (id.isEmpty())
        return finish(false);
    // The id must be stored before _updateVersionsForLocalPhoto runs, since that call takes its
    // photo_id from the photo.
    photo.setPublicationUID(id);
    photo.setInformation(settings_.photoPage(id), fnd::String(KVWPublishPhotoURLKey));
    if (!replacement && !_directoryName.isEmpty() && !_addPhotoToSet(id, _directoryName))
        return finish(false);
    _updateVersionsForLocalPhoto(photo);
    // An error on the parent operation leaves the download flag and the date as they were, yet the
    // upload itself is still reported as done.
    if (!_parentOperation || !_parentOperation->error()) {
        photo.setInformation(fnd::Value(), fnd::String(KVWPhotoObjectMustDownloadFullImage));
        photo.setInformation(fnd::Date::now(), fnd::String(KVWPublishLatestDateKey));
    }
    return finish(true);
}

// If the call fails or the reply has no photo element, the photo keeps its old versions. With a
// photo element but no date attribute, the version concerned becomes 0.
void KVWFlickrPlugin::_updateVersionsForLocalPhoto(KVWHostPhoto& photo)
{
    auto reply = _callFlickrAPIMethod("flickr.photos.getInfo", { fnd::String("photo_id=") + photo.publicationUID() }, false);
    auto element = reply ? elementForName(*reply, "photo") : nullptr;
    if (!element)
        return;
    auto dates = elementForName(*element, "dates");
    auto number = [&](const char* name) {
        auto text = dates ? dates->attributeForName(name) : std::nullopt;
        return text ? KVWStringAdditions::unsignedLongLongValue(*text) : 0;
    };
    photo.setInformation(number("posted"), fnd::String(KVWContentVersionKey));
    photo.setInformation(number("lastupdate"), fnd::String(KVWPropertiesVersionKey));
}

// Title, permissions, tags and location are sent as separate calls whose failures do not stop the
// next one. A photo without an id is left alone.
void KVWFlickrPlugin::updateDistantPropertiesFromLocalPhoto(KVWHostPhoto& photo)
{
    const fnd::String id = photo.publicationUID();
    if (id.isEmpty())
        return;
    const fnd::String photoArg = fnd::String("photo_id=") + id;
    _callFlickrAPIMethod("flickr.photos.setMeta",
        { photoArg, fnd::String("title=") + info(photo, KVWPublishPhotoTitleKey),
            fnd::String("description=") + info(photo, KVWPublishPhotoCommentsKey) },
        true);

    // The comment and add-meta permissions are read first so that setPerms can send them back
    // unchanged along with the new visibility. If the read fails or an attribute is missing, 3 and
    // 2 are sent instead.
    auto perms = _callFlickrAPIMethod("flickr.photos.getPerms", { photoArg }, true);
    auto permsElement = perms ? elementForName(*perms, "perms") : nullptr;
    auto comment = permsElement ? permsElement->attributeForName("permcomment") : std::nullopt;
    auto addMeta = permsElement ? permsElement->attributeForName("permaddmeta") : std::nullopt;
    std::vector<fnd::String> permArgs = { photoArg };
    for (auto& argument : visibilityArguments(visibilitySetting()))
        permArgs.push_back(argument);
    permArgs.push_back(fnd::String("perm_comment=") + (comment ? *comment : fnd::String("3")));
    permArgs.push_back(fnd::String("perm_addmeta=") + (addMeta ? *addMeta : fnd::String("2")));
    _callFlickrAPIMethod("flickr.photos.setPerms", permArgs, false);

    std::vector<fnd::String> keywords;
    if (auto array = photo.informationForKey(fnd::String(KVWPublishPhotoKeywordsKey)).asArray())
        for (const auto& value : *array)
            if (value.isString())
                keywords.push_back(value.stringValue());
    // The call is made even with no keywords, because setTags replaces the whole list and an empty
    // one clears it.
    _callFlickrAPIMethod("flickr.photos.setTags", { photoArg, fnd::String("tags=") + tagTextForKeywords(keywords) }, false);

    fnd::Value latitude = photo.informationForKey(fnd::String(KVWPublishPhotoLatitudeKey));
    fnd::Value longitude = photo.informationForKey(fnd::String(KVWPublishPhotoLongitudeKey));
    // Both coordinates must be finite numbers within range, limits included. A latitude of 91, or
    // a longitude without a latitude, leads to removeLocation, not to a partial position.
    const bool located = latitude.isNumber() && longitude.isNumber() && std::isfinite(latitude.doubleValue())
        && std::isfinite(longitude.doubleValue()) && std::fabs(latitude.doubleValue()) <= 90
        && std::fabs(longitude.doubleValue()) <= 180;
    if (located)
        _callFlickrAPIMethod("flickr.photos.geo.setLocation",
            { photoArg, fnd::String("lat=") + KVWStringAdditions::stringWithDouble(latitude.doubleValue()),
                fnd::String("lon=") + KVWStringAdditions::stringWithDouble(longitude.doubleValue()) },
            false);
    else
        _callFlickrAPIMethod("flickr.photos.geo.removeLocation", { photoArg }, false);
    // Read last, so that the stored stamps can take in the edits just made.
    _updateVersionsForLocalPhoto(photo);
}

// Expects the photo as a child of the element passed in, and returns null when that child or its
// id is missing. The remaining parts of the reply are optional.
fnd::Ref<fnd::Dictionary> KVWFlickrPlugin::photoPropertiesFromXML(xml::Element& element, const fnd::String&)
{
    auto photo = elementForName(element, "photo");
    auto id = photo ? photo->attributeForName("id") : std::nullopt;
    if (!id || id->isEmpty())
        return nullptr;
    auto properties = fnd::Dictionary::createMutable();
    properties->setObject(*id, fnd::String(KVWPublicationUIDKey));
    auto sizes = elementForName(*photo, "sizes");
    // The same labels in opposite order: with only Medium and Thumbnail present, the full image is
    // Medium and the preview Thumbnail.
    const fnd::String full = sourceOfFirst(sizes.get(), { "Original", "Large", "Medium", "Small", "Thumbnail" });
    const fnd::String preview = sourceOfFirst(sizes.get(), { "Thumbnail", "Small", "Medium", "Large", "Original" });
    if (!full.isEmpty()) {
        properties->setObject(full, fnd::String(KVWPublishPhotoURLKey));
        // Reduces the source to its bare file name: "a/123_x.jpg?k=1" becomes "123_x". The query
        // is cut first, so a slash or dot inside it cannot mislead the searches from the end. A
        // name without a dot is kept whole.
        std::string_view leaf = full.utf8();
        leaf = leaf.substr(0, leaf.find('?'));
        leaf = leaf.substr(leaf.rfind('/') == std::string_view::npos ? 0 : leaf.rfind('/') + 1);
        if (!leaf.empty())
            properties->setObject(fnd::String(leaf.substr(0, leaf.rfind('.'))), fnd::String(KVWPublishPhotoUploadPath));
    }
    if (!preview.isEmpty())
        properties->setObject(preview, fnd::String(KVWPublishPhotoPreviewURLKey));
    if (auto title = elementForName(*photo, "title"))
        properties->setObject(title->stringValue(), fnd::String(KVWPublishPhotoTitleKey));
    if (auto description = elementForName(*photo, "description"))
        properties->setObject(description->stringValue(), fnd::String(KVWPublishPhotoCommentsKey));
    auto dates = elementForName(*photo, "dates");
    auto number = [&](const char* name) {
        auto text = dates ? dates->attributeForName(name) : std::nullopt;
        return text ? KVWStringAdditions::unsignedLongLongValue(*text) : 0;
    };
    properties->setObject(number("posted"), fnd::String(KVWContentVersionKey));
    properties->setObject(number("lastupdate"), fnd::String(KVWPropertiesVersionKey));
    // The date is kept only if the whole text matches the format. It is read as UTC, so the result
    // does not depend on the machine's time zone: "1970-01-02 00:00:00" gives 86400.
    if (auto taken = dates ? dates->attributeForName("taken") : std::nullopt) {
        std::tm parts {};
        std::string text(taken->utf8());
        const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &parts);
        if (end && *end == '\0')
            properties->setObject(fnd::Date::dateWithTimeIntervalSince1970(double(::timegm(&parts))),
                fnd::String(KVWPublishPhotoArchiveDate));
    }
    if (auto location = elementForName(*photo, "location")) {
        auto latitude = location->attributeForName("latitude"), longitude = location->attributeForName("longitude");
        if (latitude && longitude) {
            properties->setObject(std::strtod(std::string(latitude->utf8()).c_str(), nullptr), fnd::String(KVWPublishPhotoLatitudeKey));
            properties->setObject(std::strtod(std::string(longitude->utf8()).c_str(), nullptr), fnd::String(KVWPublishPhotoLongitudeKey));
        }
    }
    if (auto tags = elementForName(*photo, "tags")) {
        auto keywords = fnd::Array::createMutable();
        // A raw attribute wins over the element's text, even when it is empty, and empty words are
        // dropped. The keywords key is set only if a word remains.
        for (const auto& tag : tags->elementsForName("tag")) {
            auto raw = tag->attributeForName("raw");
            fnd::String word = raw ? *raw : tag->stringValue();
            if (!word.isEmpty())
                keywords->addObject(word);
        }
        if (keywords->count())
            properties->setObject(keywords, fnd::String(KVWPublishPhotoKeywordsKey));
    }
    return properties;
}


// Only size 0 deletes the photo itself. Other sizes, and photos without an id, succeed without a
// call.
bool KVWFlickrPlugin::deleteDistantPhoto(KVWHostPhoto& photo, uint32_t size)
{
    if (size != 0 || photo.publicationUID().isEmpty())
        return true;
    return _callFlickrAPIMethod("flickr.photos.delete", { fnd::String("photo_id=") + photo.publicationUID() }, false) != nullptr;
}
