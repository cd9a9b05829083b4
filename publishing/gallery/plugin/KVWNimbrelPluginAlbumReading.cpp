// The gallery plug-in's album reading: preparing the gallery root for an
// album (its folder number, the gallery order and source list), reading the
// album's listing into an album database, the photo information of one
// listing entry, and which published photos need new web images.
// Outside data: every listing text is read with its documented default; a
// number of any size never wraps; links are kept as texts (they are fetched,
// only from the service's own hosts, by the downloads).
#include "publishing/gallery/plugin/KVWNimbrelPlugin.hpp"

#include "publishing/gallery/truth/KVWNBTruthFeed.hpp"
#include "publishing/gallery/common/KVWNimbrelConstants.hpp"
#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"
#include "publishing/gallery/common/KVWNimbrelValues.hpp"
#include "publishing/gallery/truth/KVWSkyvaultTruthManager.hpp"
#include "publishing/gallery/common/KVWSkyvaultViewIdentifiers.hpp"

#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/KVWStringAdditions.hpp"

#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "fnd/URL.hpp"
#include "xml/Element.hpp"

#include <limits>

using namespace kvwvalues;

namespace {

const fnd::String kReadingNimbrel(kKVWNimbrelNamespace);
const fnd::String kReadingPixora(kKVWPixoraNamespace);

// Used both to write view identifiers and to recognise them in a listing, so the two sides agree
// on the text. The configuration is null when the account utilities are missing.
fnd::String viewText(std::string_view assetClass)
{
    KVWNimbrelUtilsImpl* utils = KVWNimbrelPlugin::nimbrelUtils();
    fnd::Ref<fnd::Dictionary> configuration = utils ? utils->nimbrelConfigurationDictionary(nullptr) : nullptr;
    return KVWViewIdentifierStringForAssetClass(assetClass, configuration.get());
}

// The text of a child element of an entry by qualified name.
std::optional<fnd::String> childText(const xml::Element& entry, const char* name)
{
    // Looks at direct children and takes the first match. An element that is there but empty gives
    // empty text, which callers treat differently from nothing.
    for (const auto& child : entry.childElements())
        if (child->name() == fnd::String(name))
            return child->stringValue();
    return std::nullopt;
}

// The "href" of a link fragment ("<link rel=... href=.../>"), or nothing.
std::optional<fnd::String> hrefOfLink(const fnd::String& link)
{
    // The parse error is dropped on purpose: a fragment that is not XML simply has no link, and
    // the caller goes on to build the URL itself.
    fnd::Ref<fnd::Error> error;
    auto element = xml::Element::createFromXMLString(std::string_view(link.utf8()), &error);
    if (!element)
        return std::nullopt;
    return element->attributeForName("href");
}

// The download URL up to its first "?".
fnd::String withoutQuery(const fnd::String& url)
{
    // Without a "?" the search gives npos, and substr then returns the whole text.
    std::string text(url.utf8());
    return fnd::String(text.substr(0, text.find('?')));
}

// Puts the dot back: "web.jpg" gives ".jpg". A name without an extension gives empty text and not
// a lone dot.
fnd::String extensionOf(const fnd::String& name)
{
    const fnd::String extension = fnd::path::pathExtension(name);
    return extension.isEmpty() ? fnd::String() : fnd::String(".") + extension;
}

// The third ":"-separated part of a "guid" property, or nothing.
std::optional<fnd::String> thirdPart(const fnd::String& guid)
{
    // "a:b:c" gives "c" and so does "a:b:c:d", while "a:b" has too few parts and gives nothing.
    auto parts = guid.componentsSeparatedByString(":");
    if (parts->count() < 3)
        return std::nullopt;
    return parts->objectAtIndex(2).stringValue();
}

// An absent property leaves the key unset, whereas an empty one is stored as empty text. The later
// comparisons depend on that difference.
void setIfPresent(fnd::Dictionary& out, std::string_view key, const std::optional<fnd::String>& text)
{
    if (text)
        out.setObject(fnd::Value(*text), fnd::String(key));
}

// As above for numbers: the text is turned into a whole number first, so it compares equal to the
// number the host keeps.
void setNumber(fnd::Dictionary& out, std::string_view key, const std::optional<fnd::String>& text)
{
    if (text)
        out.setObject(fnd::Value(int64_t(integerOf(*text))), fnd::String(key));
}

} // namespace

// Picks the next album folder number: one past the last, but not below the first allowed number,
// plus a random step of 0 to 15. The step makes it less likely that two clients that read the same
// last number choose the same folder.
uint64_t KVWNimbrelPlugin::albumFolderNumber(const fnd::String& lastCreated, uint32_t low4)
{
    const uint64_t last = KVWStringAdditions::unsignedLongLongValue(lastCreated);
    // Room for the +1 and the random part: the largest number never wraps.
    constexpr uint64_t largest = std::numeric_limits<uint64_t>::max() - 16;
    // With F for the first allowed number, a last number of F - 1 or less gives F, and F + 5 gives
    // F + 6. At the top the limit is the maximum less 16, so adding 1 and then 15 reaches the
    // maximum exactly.
    const uint64_t next = last > kKVWFirstAlbumFolderNumber - 2 ? std::min(last, largest) + 1 : kKVWFirstAlbumFolderNumber;
    // Only the low four bits count: a random value of 35 adds 3.
    return next + (low4 & 15u);
}

// Sends one read request and waits for it. Result and error both travel in the returned message,
// under their own keys. A depth of 0 is used for the gallery itself and 2 for an album with its
// entries.
fnd::Ref<XTMessage> KVWNimbrelPlugin::readSynchronously(const fnd::String& folder, int64_t depth)
{
    auto request = KVWSkyvaultTruthRequest(KVWSkyvaultTruthRead);
    request->setValue(fnd::Value(_manager ? _manager->defaultUserAgent() : fnd::String()), KVWSVTruthUserAgentKey);
    request->setValue(fnd::Value(folder), KVWSVTruthPathKey);
    // The session's account name is preferred; the plug-in's own user name serves when there is no
    // session.
    request->setValue(fnd::Value(_session ? fnd::String(_session->credentials().name()) : username()), KVWSVTruthUsernameKey);
    request->setValue(fnd::Value(depth), KVWSVTruthDepthKey);
    request->setValue(_credentials, KVWSVTruthCredentialKey);
    // A request that could not be sent gets an error under the usual key, so callers check one
    // place for both kinds of failure.
    if (!KVWSkyvaultTruthSendSynchronously(request)) {
        request->setValue(fnd::Value(fnd::Error::create(fnd::String(WDErrorDomain), 110, nullptr)), KVWSVTruthErrorKey);
    }
    return request;
}

// Checks that the gallery exists, reads its record, and then either takes up an album that has a
// folder or reserves a folder for a new one. It uses _manager and _localAlbum unchecked;
// readDistantAlbumIntoDB tests the first and sets the second before the call.
bool KVWNimbrelPlugin::prepareGalleryRoot()
{
    auto root = KVWPropertyDictionary::propertyDictionaryWithManager(*_manager);
    if (_session) {
        // Only an answer that the folder is not there starts a new gallery:
        // any other failure (a server error, a refused or unfollowed
        // redirect, no connection) is reported and changes nothing.
        auto exists = _session->resourceExistsAtPath(path());
        // Missing has two forms: a successful answer of false, or a not-found error.
        const bool missing = exists->isSuccessful() ? !exists->result().boolValue() : exists->errorType() == sv::kSVErrorNotFound;
        if (!exists->isSuccessful() && !missing) {
            fnd::Ref<fnd::Error> failure = _manager->errorFromServiceTransaction(*exists);
            // The manager's own error is preferred; the plain service error is the fallback, so
            // that a failure is not left without one.
            setError(failure ? failure : fnd::Error::create(fnd::String(sv::SVKitErrorDomain), exists->errorType(), nullptr));
            fnd::log("Gallery: the gallery folder could not be checked (error %lld, HTTP status %lld): nothing is changed",
                static_cast<long long>(exists->errorType()), static_cast<long long>(exists->httpStatusCode()));
            return false;
        }
        if (missing) {
            // The old error must go first, because error() is tested right after the
            // initialization and would otherwise report a stale failure.
            setError(nullptr);
            if (!initializeGlobalSettings() || error())
                return false;
        }
    }
    auto reply = readSynchronously(fnd::String(), 0);
    setError(KVWSkyvaultTruthPayloadValue(*reply, KVWSVTruthErrorKey).as<fnd::Error>());
    auto result = KVWSkyvaultTruthPayloadValue(*reply, KVWSVTruthResultKey).as<KVWSkyvaultTruthResult>();
    auto records = result ? result->arrayResult() : nullptr;
    // Without a gallery record there is no order and no last number to go on, so no folder is
    // chosen.
    if (!records || records->count() == 0)
        return false;
    const RecordProperties gallery(records->objectAtIndex(0).asDictionary().get());
    const fnd::String folder = directoryName();
    auto localProperties = _localAlbum->photoDBLocalProperties();
    // A folder name means the album was published before: nothing is reserved, and the local album
    // just takes over the gallery's order.
    if (!folder.isEmpty()) {
        KVWNimbrelUtilsImpl* utils = nimbrelUtils();
        const fnd::String subscribe = subscribeURL();
        if (utils && !subscribe.isEmpty()) {
            auto a = fnd::URL::URLWithString(subscribe);
            auto b = fnd::URL::URLWithString(utils->downloadURLForAlbumNamed(folder));
            auto hostA = a ? a->host() : std::nullopt;
            auto hostB = b ? b->host() : std::nullopt;
            // The album's server identifier is set again when the two addresses are on different
            // hosts. One address without a host counts as different, two without one as equal.
            if (hostA != hostB)
                _localAlbum->setPublishServerSetUID(folder);
        }
        if (auto order = gallery.n("userorder"))
            localProperties->setObject(fnd::Value(*order), fnd::String(KVWPublishServerPublicationOrder));
    } else {
        // The number is based on the last one recorded in the gallery, with the random step on
        // top.
        const uint64_t number = albumFolderNumber(gallery.n("lastCreatedAlbum").value_or(fnd::String()), _folderRandom.next());
        const fnd::String name = KVWStringAdditions::stringWithUnsignedLong(number);
        setDirectoryName(name);
        _localAlbum->setPublishServerSetUID(name);
        auto nimbrel = root->dictionaryForNamespace(kReadingNimbrel);
        nimbrel->setObject(fnd::Value(viewText(SkyvaultViewIdentifierIndex)), fnd::String("viewIdentifier"));
        // Records the number just chosen, random step included, so that the next album starts
        // above it.
        nimbrel->setObject(fnd::Value(name), fnd::String("lastCreatedAlbum"));

        std::vector<fnd::String> sources = splitList(gallery.p("sourceGuids").value_or(fnd::String()));
        fnd::Value source = localProperties->objectForKey(fnd::String(KVWPublicationSourceUIDKey));
        // The source is added once: a gallery listing "A,B" stays the same for an album from B and
        // becomes "A,B,C" for one from C.
        if (source.isString() && !source.stringValue().isEmpty()
            && std::find(sources.begin(), sources.end(), source.stringValue()) == sources.end())
            sources.push_back(source.stringValue());
        root->dictionaryForNamespace(kReadingPixora)->setObject(fnd::Value(joinList(sources)), fnd::String("sourceGuids"));

        const fnd::String uid = localProperties->objectForKey(fnd::String(KVWPublishSetUIDKey)).stringValue();
        const auto order = gallery.n("userorder");
        // The new album goes to the end of the order: "X,Y" with the album Z becomes "X,Y,Z". An
        // empty or missing order becomes just "Z", without a leading comma.
        const fnd::String galleryOrder = order && !order->isEmpty() ? *order + "," + uid : uid;
        nimbrel->setObject(fnd::Value(galleryOrder), fnd::String("userorder"));
        localProperties->setObject(fnd::Value(galleryOrder), fnd::String(KVWPublishServerPublicationOrder));
        nimbrel->setObject(fnd::Value(KVWStringAdditions::RFC1123DateString(fnd::Date::now())), fnd::String("updated"));
        if (_parentOperation)
            _parentOperation->sendProgressNotification();
    }
    if (auto share = _localAlbum->photoShare())
        share->setPropertiesVersion(int64_t(unsignedOf(gallery.p("PropertiesVersion").value_or(fnd::String()))));
    return _patchProperties(*root, path());
}

// Reads the album's listing in three steps: sorts its entries by view identifier into the album
// and its photos, loads the photos into `distant`, and then stores the album's values there.
// `read` is left untouched unless the photos were loaded; each early return leaves it as the
// caller set it.
void KVWNimbrelPlugin::readAlbumListing(KVWPhotoDBProtocol& distant, bool& read)
{
    auto reply = readSynchronously(directoryName(), 2);
    auto failure = KVWSkyvaultTruthPayloadValue(*reply, KVWSVTruthErrorKey).as<fnd::Error>();
    // Set even when null, which clears an error from an earlier step.
    setError(failure);
    if (failure)
        return;
    auto result = KVWSkyvaultTruthPayloadValue(*reply, KVWSVTruthResultKey).as<KVWSkyvaultTruthResult>();
    std::optional<fnd::String> text = result ? result->stringResult() : std::nullopt;
    // An answer without text ends the read without an error of its own; the caller sees it by
    // `read` staying false.
    if (!text || text->isEmpty())
        return;
    fnd::Ref<fnd::Error> parseError;
    auto feed = xml::Element::createFromXMLString(std::string_view(text->utf8()), &parseError);
    if (!feed) {
        // The parser's own error is passed on when it gave one; otherwise a general one is made,
        // so a listing that cannot be parsed is still reported.
        if (parseError)
            setError(parseError);
        else
            setError(fnd::Error::create(fnd::String(WDErrorDomain), 111, nullptr));
        return;
    }
    // Worked out once before the loop, so the configuration is not asked for again with each
    // entry.
    const fnd::String albumViews[] = { viewText(SkyvaultViewIdentifierAlbumPixora), viewText(SkyvaultViewIdentifierAlbumLumetra) };
    const fnd::String photoViews[] = { viewText(SkyvaultViewIdentifierPhoto), viewText(SkyvaultViewIdentifierVideo) };
    auto album = fnd::Dictionary::createMutable();
    std::vector<fnd::Ref<xml::Element>> photos;
    for (const auto& entry : feed->childElements()) {
        if (entry->localName() != fnd::String("entry"))
            continue;
        // The nimbrel name is tried before the pixora one. An entry with neither is skipped, as it
        // can be told to be neither an album nor a photo.
        auto view = childText(*entry, "nimbrel:viewIdentifier");
        if (!view)
            view = childText(*entry, "pixora:viewIdentifier");
        if (!view)
            continue;
        if (*view == albumViews[0] || *view == albumViews[1]) {
            auto records = KVWNBTruthFeed::initWithXMLElement(entry.get())->resources();
            if (records->count() == 0)
                continue;
            const RecordProperties record(records->objectAtIndex(0).asDictionary().get());
            // Settings are gathered apart and stored under the service key, the same layout as in
            // the local album, so that the update methods can compare the two key by key.
            auto settings = fnd::Dictionary::createMutable();
            if (auto version = record.p("PropertiesVersion"))
                album->setObject(fnd::Value(unsignedOf(*version)), fnd::String(KVWPublishSetVersionKey));
            setIfPresent(*album, KVWPublicationSourceUIDKey, record.p("sourceGuid"));
            setIfPresent(*album, KVWPublishSetNameKey, record.n("title"));
            setIfPresent(*album, KVWPublishSetCommentsKey, record.n("content"));
            setIfPresent(*album, KVWPublishSetUIDKey, record.n("useritemguid"));
            setIfPresent(*settings, SkyvaultSettingProtectionUsernameKey, record.nOrP("accessLogin"));
            setIfPresent(*album, KVWPublishSetUserOrderKey, record.n("userorder"));
            setIfPresent(*album, KVWPublishSetRollInfoKey, record.p("rollInfo"));
            setIfPresent(*album, KVWPublishSetSlideshowSettingsKey, record.p("slideshowSettings"));
            setNumber(*settings, SkyvaultSettingPhotoSizeKey, record.pOrN("publishSize"));
            setNumber(*album, KVWPublishSetSortOrderKey, record.p("sortOrder"));
            setNumber(*album, KVWPublishSetSortDirectionKey, record.p("sortDirection"));
            setNumber(*settings, SkyvaultSettingShowCaptionsKey, record.n("showCaptions"));
            setNumber(*settings, SkyvaultSettingShowDownloadLinkKey, record.n("download"));
            setNumber(*settings, SkyvaultSettingAllowContributionsKey, record.n("addPhoto"));
            setNumber(*settings, SkyvaultSettingAllowMobileKey, record.n("allowMobile"));
            setNumber(*settings, SkyvaultSettingShowEmailKey, record.n("showMobile"));
            // Turned round from hidden to shown: "0" becomes 1 and other numbers become 0. Nothing
            // is stored when the property is absent.
            if (auto hidden = record.nOrP("userHidden"))
                settings->setObject(fnd::Value(int64_t(integerOf(*hidden) == 0 ? 1 : 0)), fnd::String(SkyvaultSettingShowAlbumKey));
            setNumber(*settings, SkyvaultSettingShowSettingsKey, record.p("advancedSettings"));
            setIfPresent(*album, KVWPublishSetKeyPhotoUIDKey, record.p("keyImageGuid"));
            setIfPresent(*album, KVWPublishSetSpriteUIDsKey, record.n("spriteGuids"));
            album->setObject(fnd::Value(settings), serviceKey());
        } else if (*view == photoViews[0] || *view == photoViews[1]) {
            // Photos are only collected here and loaded together after the loop, so their place
            // relative to the album's entry does not matter.
            photos.push_back(entry);
        }
    }
    if (distant.loadPhotos(photos, *this, subscribeURL())) {
        // The distant album is set only after its photos loaded. The caller cleared it beforehand,
        // so a failed load leaves none, and the album's values are not copied either.
        setDistantAlbum(&distant);
        read = true;
    }
    if (_distantAlbum) {
        auto properties = _distantAlbum->photoDBLocalProperties();
        for (const auto& [key, value] : *album)
            properties->setObject(value, key);
    }
}

// Starts from a clean state, prepares the gallery, reads the listing and opens the temporary space
// for the writes that follow. It returns true only if the album's photos were loaded.
bool KVWNimbrelPlugin::readDistantAlbumIntoDB(KVWPhotoDBProtocol& distant, KVWPhotoDBProtocol& local)
{
    // Cleared first, so that a failed read does not leave the album of an earlier operation in
    // place.
    setDistantAlbum(nullptr);
    setLocalAlbum(&local);
    if (!_manager)
        return false;
    // A background read changes nothing on the service: it skips the preparation of the gallery
    // and returns before a temporary space is made.
    const bool background = operationMode() == 2;
    if (!background && !prepareGalleryRoot())
        return false;
    bool read = false;
    try {
        readAlbumListing(distant, read);
    } catch (const fnd::Exception& exception) {
        // The host's loading gave up: the read ends without the album.
        fnd::log("KVWNimbrelPlugin: reading the album stopped: %s", exception.what());
    }
    // An album that could not be read marks the gallery as changed.
    if (!read)
        _notifyGalleryChanged = true;
    if (background)
        return read;
    // Made even when nothing was read, as with a new album: createDistantAlbumWithUUID returns
    // without effect when there is no temporary space. It must come after prepareGalleryRoot,
    // which gives a new album its folder name.
    if (_session)
        _temporarySpaceManager = KVWTemporarySpaceManager::initWithManager(*_manager, _session, albumPath());
    return read;
}

// Turns one listing entry into the host's photo dictionary. It returns null when the entry has no
// record, no view identifier or no usable identifier; other missing properties are left out or get
// a default.
fnd::Ref<fnd::Dictionary> KVWNimbrelPlugin::photoPropertiesFromXML(xml::Element& element, const fnd::String& downloadedAtURL)
{
    auto records = KVWNBTruthFeed::initWithXMLElement(&element)->resources();
    if (records->count() == 0)
        return nullptr;
    auto first = records->objectAtIndex(0).asDictionary();
    const RecordProperties record(first.get());
    const fnd::String location = first ? first->objectForKey(fnd::String(sv::SV_kSVLocation)).stringValue() : fnd::String();
    const auto view = record.nOrP("viewIdentifier");
    if (!view)
        return nullptr;
    // An entry whose view is not the video one is treated as a still photo.
    const bool movie = *view == viewText(SkyvaultViewIdentifierVideo);

    const auto web = record.n("webImagePath");
    // A movie has no large image of its own, so its web image fills that place, and the movie file
    // takes the place of the original.
    const auto large = movie ? web : record.n("largeImagePath");
    const auto original = movie ? record.n("moviePath") : record.n("originalImagePath");
    const fnd::String folder = fnd::path::lastPathComponent(location);

    std::optional<fnd::String> photoURL;
    const auto link = record.n("link");
    // The photo URL has three sources in order: an empty link gives an empty URL, a link with an
    // href gives that address, and otherwise the URL is built from where the listing was
    // downloaded. A link whose href cannot be read falls through to the last.
    if (link && link->isEmpty()) {
        photoURL = fnd::String();
    } else if (auto href = link ? hrefOfLink(*link) : std::nullopt) {
        // Entities are replaced before escaping; the other way round, the escaping would work on
        // the markup "&amp;" and not on the "&" it stands for.
        photoURL = escapeURLText(KVWStringAdditions::replacingMarkupEntities(*href));
    } else if (!downloadedAtURL.isEmpty() && !location.isEmpty()) {
        const fnd::String webName = web.value_or(fnd::String("web.jpg"));
        // For a still photo the file is the large image, then the web image, then "web.jpg". With
        // a download address of "base?x=1", the folder "p1" and "big.jpg" the result is
        // "base/p1/big.jpg".
        const fnd::String largeName = large.value_or(webName);
        const fnd::String file = movie ? original.value_or(fnd::String("movie.mov")) : largeName;
        photoURL = escapeURLText(withoutQuery(downloadedAtURL) + "/" + folder + "/" + file);
    }
    std::optional<fnd::String> previewURL;
    if (!downloadedAtURL.isEmpty()) {
        const fnd::String webName = web.value_or(fnd::String("web.jpg"));
        // Here the extension goes on the folder name and the file name moves into the query:
        // folder "p1" with "web.jpg" gives
        // "base/p1.jpg?derivative=medium&source=web.jpg&type=medium".
        previewURL = escapeURLText(withoutQuery(downloadedAtURL) + "/" + folder + extensionOf(webName) + "?derivative=medium&source="
            + webName + "&type=medium");
    }

    // The identifier comes from useritemguid, then clientguid, then the third part of guid. The
    // next one is tried only if the one before is absent; one that is there but empty ends the
    // search, and the photo is given up.
    std::optional<fnd::String> uid = record.n("useritemguid");
    bool fromClient = false;
    if (!uid) {
        uid = record.n("clientguid");
        fromClient = uid.has_value();
    }
    if (!uid) {
        if (auto guid = record.pOrN("guid"))
            uid = thirdPart(*guid);
    }
    if (!uid || uid->isEmpty())
        return nullptr;
    // An identifier from clientguid keeps its spelling. The others are put in uppercase where case
    // does not matter, so "ab-1" becomes "AB-1".
    if (!fromClient && uidsAreCaseInsensitive())
        uid = uid->uppercaseString();

    auto out = fnd::Dictionary::createMutable();
    out->setObject(fnd::Value(*uid), fnd::String(KVWPublicationUIDKey));
    setIfPresent(*out, KVWPublishPhotoURLKey, photoURL);
    setIfPresent(*out, KVWPublishPhotoPreviewURLKey, previewURL);
    out->setObject(fnd::Value(movie), fnd::String(KVWPublishPhotoIsMovie));
    // The entry's own photoSizes come first, then the sizes the local album asked for, and the web
    // image alone when neither is known.
    uint64_t sizes = kKVWSizeWebImage;
    if (auto photoSizes = record.p("photoSizes")) {
        sizes = unsignedOf(*photoSizes);
    } else if (_localAlbum) {
        fnd::Value requested = _localAlbum->photoDBLocalProperties()->objectForKey(fnd::String(KVWPublishSetRequestedSizesKey));
        if (requested.isNumber() || requested.isString())
            sizes = requested.unsignedIntegerValue();
    }
    out->setObject(fnd::Value(sizes), fnd::String(KVWPublishPhotoExistingSizesKey));
    setIfPresent(*out, KVWPublicationSourceUIDKey, record.p("sourceGuid"));
    setIfPresent(*out, KVWPublishPhotoWebImagePath, web);
    setIfPresent(*out, KVWPublishPhotoLargeImagePath, large);
    setIfPresent(*out, KVWPublishPhotoOriginalImagePath, original);
    if (!location.isEmpty())
        out->setObject(fnd::Value(folder), fnd::String(KVWPublishPhotoUploadPath));
    setIfPresent(*out, KVWPublishPhotoTitleKey, record.n("title"));
    if (auto content = record.n("content"))
        out->setObject(fnd::Value(KVWStringAdditions::removingHTMLTags(*content)), fnd::String(KVWPublishPhotoCommentsKey));
    // A date that is missing or cannot be parsed leaves its key unset, so no made-up date reaches
    // the host.
    auto setDate = [&](std::string_view key, const char* name) {
        if (auto text = record.nOrP(name))
            if (auto date = parseCalendarDate(*text))
                out->setObject(fnd::Value(*date), fnd::String(key));
    };
    setDate(KVWPublishPhotoDate, "photoDate");
    setIfPresent(*out, KVWPublishPhotoRollID, record.p("rollID"));
    if (auto hidden = record.nOrP("userHidden"))
        out->setObject(fnd::Value(unsignedOf(*hidden)), fnd::String(KVWPublishPhotoUserHidden));
    if (auto rating = record.nOrP("rating"))
        out->setObject(fnd::Value(unsignedOf(*rating)), fnd::String(KVWPublishPhotoRanking));
    // The keywords arrive as one list in a single text and are stored as an array. Without the
    // property there is no array at all, not an empty one.
    if (auto keywords = record.n("category")) {
        auto list = fnd::Array::createMutable();
        for (const auto& word : kvwvalues::splitList(*keywords))
            list->addObject(fnd::Value(word));
        out->setObject(fnd::Value(list), fnd::String(KVWPublishPhotoKeywordsKey));
    }
    setDate(KVWPublishPhotoMetaModDate, "metaModDate");
    setDate(KVWPublishPhotoModificationDate, "modDate");
    setDate(KVWPublishPhotoArchiveDate, "archiveDate");
    setDate(KVWPublishPhotoOriginalPhotoDate, "originalPhotoDate");
    // Without a recorded file name, the path of the original serves as the name, if there is one.
    if (auto name = record.nOrP("originalFilename"))
        out->setObject(fnd::Value(*name), fnd::String(KVWPublishPhotoOriginalFilename));
    else
        setIfPresent(*out, KVWPublishPhotoOriginalFilename, original);
    if (auto dimensions = record.p("maxWebDimensions"))
        out->setObject(fnd::Value(unsignedOf(*dimensions)), fnd::String(KVWPublishPhotoMaxWebDimensionsKey));
    const uint64_t content = unsignedOf(record.p("ContentVersion").value_or(fnd::String()));
    // Versions start at 1 here: a missing property or a 0 is stored as 1.
    out->setObject(fnd::Value(content == 0 ? uint64_t(1) : content), fnd::String(KVWContentVersionKey));
    std::optional<fnd::String> propertiesVersion = record.p("PropertiesVersion");
    uint64_t properties = propertiesVersion ? unsignedOf(*propertiesVersion) : 0;
    // The record's own version is consulted only when the property is absent. A property that
    // reads 0 does not fall back to it and becomes 1 below.
    if (!propertiesVersion && first) {
        fnd::Value own = first->objectForKey(fnd::String(sv::SV_kSVPropertiesVersion));
        properties = own.isString() ? unsignedOf(own.stringValue()) : (own.isNumber() ? own.unsignedIntegerValue() : 0);
    }
    out->setObject(fnd::Value(properties == 0 ? uint64_t(1) : properties), fnd::String(KVWPropertiesVersionKey));
    return out;
}

// Marks a published photo whose web image has another size than the current one, provided it comes
// from the same source as the album. Background reads mark nothing.
void KVWNimbrelPlugin::matchLocalPhoto(KVWHostPhoto& local, KVWHostPhoto& distant)
{
    if (operationMode() == 2 || !_localAlbum)
        return;
    fnd::Value albumSource = _localAlbum->photoDBLocalProperties()->objectForKey(fnd::String(KVWPublicationSourceUIDKey));
    const fnd::String photoSource = distant.sourceUID();
    // Without this test, two missing sources would compare as equal and photos of unknown origin
    // would be marked.
    if (!albumSource.isString() || albumSource.stringValue().isEmpty() || photoSource.isEmpty())
        return;
    if (KVWStringAdditions::compareToString(albumSource.stringValue(), photoSource, !uidsAreCaseInsensitive())
        != fnd::ComparisonResult::Same)
        return;
    // The distant photo already has a web image of the current long side, so there is nothing to
    // make again.
    if (distant.informationForKey(fnd::String(KVWPublishPhotoMaxWebDimensionsKey)).unsignedIntegerValue() == kKVWWebImageLongSide)
        return;
    // The mark goes on the local photo, since the new image has to be made from it.
    _localAlbum->markDiffBagChangedToState(6, local);
}
