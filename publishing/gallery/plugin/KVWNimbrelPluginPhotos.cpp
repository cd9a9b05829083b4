// The gallery plug-in's photos: a photo folder's creation and properties,
// the renditions asked of the host and their uploads into the album's
// temporary space, downloads of published files, and deletions.
// Size bits: KVWNimbrelConstants.hpp; the large rendition is stored and
// looked up under one key (16 when bit 16 is asked, else 32).
// Downloads fetch only https URLs of the service's own hosts and answer a
// challenge only there, at most twice; an answer outside 200-299 is an
// error, never the photo.
#include "publishing/gallery/plugin/KVWNimbrelPlugin.hpp"

#include "publishing/gallery/common/KVWNimbrelConstants.hpp"
#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"
#include "publishing/gallery/common/KVWSkyvaultViewIdentifiers.hpp"

#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/KVWStringAdditions.hpp"

#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/URL.hpp"
#include "net/URLConnection.hpp"
#include "net/URLError.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const fnd::String kPhotoNimbrel(kKVWNimbrelNamespace);
const fnd::String kPhotoPixora(kKVWPixoraNamespace);
// The name is the same for each photo; the photo's own folder keeps the files apart.
constexpr const char* kWebImageName = "web.jpg";

fnd::String largeImageName() { return fnd::path::appendingPathExtension("large", "jpg"); }

fnd::String photoView(std::string_view assetClass)
{
    KVWNimbrelUtilsImpl* utils = KVWNimbrelPlugin::nimbrelUtils();
    fnd::Ref<fnd::Dictionary> configuration = utils ? utils->nimbrelConfigurationDictionary(nullptr) : nullptr;
    return KVWViewIdentifierStringForAssetClass(assetClass, configuration.get());
}

// Pixel sizes and durations as unsigned 32-bit decimal text.
fnd::String clampedDecimal(double value)
{
    // Written as a negated test so that NaN is caught along with zero and negative values;
    // converting NaN to an integer would be undefined.
    if (!(value > 0))
        return "0";
    const double top = double(std::numeric_limits<uint32_t>::max());
    // The limit is applied before the conversion, which then cannot overflow. 1024.7 gives "1024"
    // and 5000000000 gives "4294967295".
    return KVWStringAdditions::stringWithUnsignedLong(uint64_t(std::min(value, top)));
}

// A missing value and one of another type both become the empty string, so callers need a single
// isEmpty() test.
fnd::String infoText(const KVWHostPhoto& photo, std::string_view key)
{
    fnd::Value value = photo.informationForKey(fnd::String(key));
    return value.isString() ? value.stringValue() : fnd::String();
}

// Anything that is not a date gives the empty string, which callers take as a sign to leave the
// property out.
fnd::String dateText(const fnd::Value& value)
{
    return value.isDate() ? KVWStringAdditions::RFC1123DateString(value.date()) : fnd::String();
}

// Keeps the HTTP status beside the storage error type, so a caller can report both.
fnd::Ref<fnd::Error> storageError(const sv::Transaction& transaction)
{
    auto info = fnd::Dictionary::createMutable();
    info->setObject(fnd::Value(int64_t(transaction.httpStatusCode())), fnd::String(KVW_HTTP_STATUS_CODE));
    return fnd::Error::create(fnd::String(sv::SVKitErrorDomain), transaction.errorType(), info);
}

// One URL download on the calling thread: waits, turning the thread's run
// loop, until the load ends.
class Download final : public net::URLConnectionDelegate {
public:
    // The host and port are those of the URL that _downloadURL has already accepted. A challenge
    // must match them before the password is given out.
    Download(fnd::String user, fnd::String password, std::string host, int port)
        : user_(std::move(user)), password_(std::move(password)), host_(std::move(host)), port_(port) { }

    void didReceiveAuthenticationChallenge(net::URLConnection& connection, net::URLAuthenticationChallenge& challenge) override
    {
        const auto& space = *challenge.protectionSpace();
        // Host, port and protocol must all match, so a load that ends up at another place gets its
        // challenge cancelled instead of the account's name and password.
        const bool ours = std::string_view(space.host().utf8()) == host_ && space.port() == port_
            && space.protocol() == fnd::String("https");
        if (!ours || user_.isEmpty()) {
            connection.cancelAuthenticationChallenge(challenge);
            return;
        }
        // The count is 0 at the first challenge and 1 after one refusal, so the credential is
        // offered twice and the third challenge gives up. The error is set before cancelling,
        // because didFailWithError keeps an error that is already there.
        if (challenge.previousFailureCount() >= 2) {
            error = fnd::Error::create(fnd::String(fnd::NSURLErrorDomain), net::NSURLErrorUserAuthenticationRequired, nullptr);
            connection.cancelAuthenticationChallenge(challenge);
            return;
        }
        connection.useCredential(net::URLCredential::create(user_, password_, net::URLCredentialPersistence::ForSession), challenge);
    }
    void didReceiveResponse(net::URLConnection&, const fnd::Ref<net::URLResponse>& response) override
    {
        // A load can report more than one response, for instance with multipart content. Starting
        // a new buffer keeps bytes of an earlier response out of the photo.
        data = fnd::Data::createMutable();
        auto http = fnd::dynamicRefCast<net::HTTPURLResponse>(response);
        // A response that is not HTTP leaves 0, which the 200-299 test in _downloadURL rejects.
        status = http ? http->statusCode() : 0;
    }
    void didReceiveData(net::URLConnection&, const fnd::Data& bytes) override
    {
        // Covers bytes that arrive with no response before them.
        if (!data)
            data = fnd::Data::createMutable();
        data->appendData(bytes);
    }
    void didFinishLoading(net::URLConnection&) override { done = true; }
    void didFailWithError(net::URLConnection&, const fnd::Ref<fnd::Error>& failure) override
    {
        // The first error wins, so the authentication error set above is not replaced by the one
        // that reports the cancelled load.
        if (!error)
            error = failure;
        done = true;
    }

    // Set by both endings, success and failure. If it is still false after the wait in
    // _downloadURL, the user aborted.
    bool done = false;
    int status = 0;
    fnd::Ref<fnd::Data> data;
    fnd::Ref<fnd::Error> error;

private:
    fnd::String user_, password_;
    std::string host_;
    int port_;
};

} // namespace

// This text serves as a namespace key for properties and is not fetched here. It contains the
// upload host, so another host name means another namespace.
fnd::String KVWNimbrelPlugin::userPropertiesNamespace()
{
    KVWNimbrelUtilsImpl* utils = nimbrelUtils();
    return fnd::String("http://") + (utils ? utils->uploadHostName() : fnd::String()) + "/properties/";
}

// The recorded file name is relative to the photo's folder, so the folder is put in front:
// "web.jpg" in the folder "Beach" becomes "Beach/web.jpg". With nothing recorded, the base class
// names the file.
fnd::String KVWNimbrelPlugin::thumbnailNameForPhoto(KVWHostPhoto& photo)
{
    const fnd::String web = infoText(photo, KVWPublishPhotoWebImagePath);
    return web.isEmpty() ? KVWPublishServiceSkyvaultBase::thumbnailNameForPhoto(photo)
                         : fnd::path::appendingPathComponent(rootNameForPhoto(photo), web);
}

// A movie gets no large rendition, so its original file stands in as the image.
fnd::String KVWNimbrelPlugin::imageNameForPhoto(KVWHostPhoto& photo)
{
    const bool movie = photo.informationForKey(fnd::String(KVWPublishPhotoIsMovie)).boolValue();
    const fnd::String name = infoText(photo, movie ? KVWPublishPhotoOriginalImagePath : KVWPublishPhotoLargeImagePath);
    return name.isEmpty() ? KVWPublishServiceSkyvaultBase::imageNameForPhoto(photo)
                          : fnd::path::appendingPathComponent(rootNameForPhoto(photo), name);
}

fnd::String KVWNimbrelPlugin::originalNameForPhoto(KVWHostPhoto& photo)
{
    const fnd::String name = infoText(photo, KVWPublishPhotoOriginalImagePath);
    return name.isEmpty() ? KVWPublishServiceSkyvaultBase::originalNameForPhoto(photo)
                          : fnd::path::appendingPathComponent(rootNameForPhoto(photo), name);
}

// Gives the original a fixed stem and keeps its extension: "IMG_1.CR2" becomes "original.CR2" and
// "clip.mov" becomes "video.mov". The user's own file name travels separately as the
// originalFilename property. Empty means there is no local original.
fnd::String KVWNimbrelPlugin::_originalFileName(KVWHostPhoto& photo)
{
    const fnd::String original = photo.originalFilePath();
    if (original.isEmpty())
        return {};
    return fnd::path::appendingPathExtension(photo.isMovie() ? "video" : "original", fnd::path::pathExtension(original));
}

// For the folder "Beach", the file "web.jpg" and the type "medium", the item name is
// "Beach.jpg?derivative=web&source=web.jpg&type=medium". getDistantPhoto depends on this shape: it
// cuts at the question mark to build the URL of the original.
fnd::String KVWNimbrelPlugin::_previewURLForPhoto(KVWHostPhoto& photo, const fnd::String& file, const char* type)
{
    const fnd::String root = rootNameForPhoto(photo);
    const fnd::String extension = fnd::path::pathExtension(file);
    const fnd::String source = root + (extension.isEmpty() ? fnd::String() : fnd::String(".") + extension);
    return urlForItemNamed(source + "?derivative=" + fnd::path::deletingPathExtension(file) + "&source=" + file + "&type=" + type);
}

// The preview URLs join their query parts with ampersands, which must be written as entities
// inside markup. The escaping runs over the finished element.
fnd::String KVWNimbrelPlugin::_linkProperty(const fnd::String& url)
{
    return KVWStringAdditions::addingAmpersandMarkupEntity(fnd::String("<link rel=\"enclosure\" href=\"") + url + "\"/>");
}

// Stamps the update time and the photo's versions. The content version is written only when file
// content changed, so a change of title alone does not make the content look new.
void KVWNimbrelPlugin::_setVersionProperties(KVWPropertyDictionary& properties, KVWHostPhoto& photo, bool content)
{
    auto nimbrel = properties.dictionaryForNamespace(kPhotoNimbrel);
    auto pixora = properties.dictionaryForNamespace(kPhotoPixora);
    nimbrel->setObject(fnd::Value(KVWStringAdditions::RFC1123DateString(fnd::Date::now())), fnd::String("updated"));
    // Negative versions become 0 before the unsigned conversion; without that, -1 would be written
    // as 18446744073709551615.
    pixora->setObject(fnd::Value(KVWStringAdditions::stringWithUnsignedLong(uint64_t(std::max<int64_t>(0, photo.propertiesVersion())))),
        fnd::String("PropertiesVersion"));
    if (content)
        pixora->setObject(fnd::Value(KVWStringAdditions::stringWithUnsignedLong(uint64_t(std::max<int64_t>(0, photo.contentVersion())))),
            fnd::String("ContentVersion"));
}

// Stages the properties on the photo's folder in the temporary space; they reach the album with an
// overlay.
void KVWNimbrelPlugin::_recordPhotoProperties(const fnd::Ref<KVWPropertyDictionary>& properties, KVWHostPhoto& photo, bool content)
{
    // The emptiness test must come before the version stamps, which would make any dictionary
    // non-empty.
    if (!_temporarySpaceManager || !properties->hasProperties())
        return;
    _setVersionProperties(*properties, photo, content);
    _temporarySpaceManager->setProperties(properties, rootNameForPhoto(photo));
}

fnd::String KVWNimbrelPlugin::_contentOfPhoto(KVWHostPhoto& photo) { return infoText(photo, KVWPublishPhotoCommentsKey); }

// Prepares a photo for publishing: forgets its old URLs, records its folder and stages its first
// properties. The local records change even when there is no manager or temporary space to stage
// anything with.
void KVWNimbrelPlugin::createDistantPhotoFromLocalPhoto(KVWHostPhoto& photo)
{
    if (_localAlbum)
        _localAlbum->setCurrentPhotoBeingUpdated(nullptr);
    if (_parentOperation)
        _parentOperation->sendProgressNotification();
    photo.setInformation({}, fnd::String(KVWPublishPhotoURLKey));
    photo.setInformation({}, fnd::String(KVWPublishPhotoPreviewURLKey));
    // deleteDistantPhoto takes the folder to delete from this record, so it must be set before
    // files are uploaded.
    photo.setInformation(fnd::Value(rootNameForPhoto(photo)), fnd::String(KVWPublishPhotoUploadPath));
    if (!_manager || !_temporarySpaceManager)
        return;
    auto properties = KVWPropertyDictionary::propertyDictionaryWithManager(*_manager);
    properties->dictionaryForNamespace(userPropertiesNamespace())
        ->setObject(fnd::Value(_manager->defaultAuthoringClient()), fnd::String("publishingClient"));
    auto nimbrel = properties->dictionaryForNamespace(kPhotoNimbrel);
    // A placeholder view: the photo has no image yet. The web image step of
    // updateDistantImageFromLocalPhoto replaces it with the photo or video view.
    nimbrel->setObject(fnd::Value(photoView(SkyvaultViewIdentifierNone)), fnd::String("viewIdentifier"));
    fnd::String uid = photo.publicationUID();
    // Where case does not count, one fixed spelling keeps the same identifier from being stored in
    // two forms.
    if (uidsAreCaseInsensitive())
        uid = uid.uppercaseString();
    nimbrel->setObject(fnd::Value(uid), fnd::String("useritemguid"));
    _recordPhotoProperties(properties, photo, false);
}

// Stages the photo's descriptive properties. Most values that are missing are left out of the
// dictionary, but the content text is set even when empty, so a comment the user has erased is
// erased in the album too.
void KVWNimbrelPlugin::updateDistantPropertiesFromLocalPhoto(KVWHostPhoto& photo)
{
    if (!_manager || !_temporarySpaceManager)
        return;
    auto properties = KVWPropertyDictionary::propertyDictionaryWithManager(*_manager);
    properties->dictionaryForNamespace(userPropertiesNamespace())
        ->setObject(fnd::Value(_manager->defaultAuthoringClient()), fnd::String("lastAuthoringClient"));
    auto nimbrel = properties->dictionaryForNamespace(kPhotoNimbrel);
    auto pixora = properties->dictionaryForNamespace(kPhotoPixora);
    auto set = [&](fnd::Dictionary& into, const char* name, const fnd::Value& value) {
        if (value.hasValue())
            into.setObject(value, fnd::String(name));
    };
    // The photo's date goes into both namespaces; keep the two together when changing it.
    const fnd::String photoDate = dateText(photo.informationForKey(fnd::String(KVWPublishPhotoDate)));
    if (!photoDate.isEmpty()) {
        nimbrel->setObject(fnd::Value(photoDate), fnd::String("photoDate"));
        pixora->setObject(fnd::Value(photoDate), fnd::String("photoDate"));
    }
    set(*nimbrel, "title", photo.informationForKey(fnd::String(KVWPublishPhotoTitleKey)));
    nimbrel->setObject(fnd::Value(_contentOfPhoto(photo)), fnd::String("content"));
    fnd::Value keywords = photo.informationForKey(fnd::String(KVWPublishPhotoKeywordsKey));
    // Keywords become one comma-separated text: "sea" and "sun" give "sea,sun". An empty list
    // gives an empty category, while a missing list leaves the category out.
    if (auto list = keywords.asArray()) {
        std::vector<fnd::String> words;
        for (const auto& word : *list)
            words.push_back(word.stringValue());
        std::string joined;
        for (size_t i = 0; i < words.size(); ++i)
            joined += (i ? "," : "") + std::string(words[i].utf8());
        nimbrel->setObject(fnd::Value(fnd::String(joined)), fnd::String("category"));
    }
    set(*pixora, "rollID", photo.informationForKey(fnd::String(KVWPublishPhotoRollID)));
    // Both values are written as unsigned decimal text, and a value the photo lacks is skipped.
    for (auto [key, name] : { std::pair { KVWPublishPhotoUserHidden, "userHidden" }, std::pair { KVWPublishPhotoRanking, "rating" } }) {
        fnd::Value value = photo.informationForKey(fnd::String(key));
        if (value.hasValue())
            nimbrel->setObject(fnd::Value(KVWStringAdditions::stringWithUnsignedLong(value.unsignedIntegerValue())), fnd::String(name));
    }
    for (auto [key, name] : { std::pair { KVWPublishPhotoMetaModDate, "metaModDate" }, std::pair { KVWPublishPhotoModificationDate, "modDate" },
             std::pair { KVWPublishPhotoArchiveDate, "archiveDate" }, std::pair { KVWPublishPhotoOriginalPhotoDate, "originalPhotoDate" } }) {
        const fnd::String text = dateText(photo.informationForKey(fnd::String(key)));
        if (!text.isEmpty())
            nimbrel->setObject(fnd::Value(text), fnd::String(name));
    }
    set(*nimbrel, "originalFilename", photo.informationForKey(fnd::String(KVWPublishPhotoOriginalFilename)));
    // The content flag is false because no file has changed here, so the content version is left
    // alone.
    _recordPhotoProperties(properties, photo, false);

    // The userHidden property above is a mere mark on the photo. The access entry is what denies
    // reading the folder and its comments to all principals. A failure is kept with setError and
    // does not stop the caller.
    if (photo.informationForKey(fnd::String(KVWPublishPhotoUserHidden)).boolValue()) {
        auto rights = fnd::Array::create({ fnd::Value(fnd::String(sv::SV_kSVRead)), fnd::Value(fnd::String(sv::SV_kSVReadComments)) });
        auto access = fnd::Dictionary::create(
            { { fnd::Value(fnd::String(sv::SV_kSVAllPrincipals)), fnd::Value(fnd::Dictionary::create({ { fnd::String(sv::SV_kSVDeny), rights } })) } });
        if (auto error = _temporarySpaceManager->setAccess(*access, rootNameForPhoto(photo)))
            setError(error);
    }
}

// Finds the long side that brings the photo to the target area with its proportions kept, by
// scaling with the square root of the area ratio. If 4000 x 3000 is four times the target area,
// the factor is 0.5 and the answer 2000. A photo below the target area gets a side longer than its
// own. 0 means no size could be worked out.
uint32_t KVWNimbrelPlugin::largeImageLongSide(fnd::Size pixels)
{
    // The product is formed in single precision, so areas above 16777216 may be rounded. Moving to
    // double can change the floored side by a pixel.
    const float area = float(pixels.width) * float(pixels.height);
    const uint64_t wholeArea = area > 0 ? uint64_t(area) : 0;
    // Prevents a division by zero, also for sizes whose area is below one pixel.
    if (wholeArea == 0)
        return 0;
    const double side = std::floor(std::max(pixels.width, pixels.height) * std::sqrt(kKVWLargeImageArea / double(wholeArea)));
    if (!(side > 0))
        return 0;
    return uint32_t(std::min(side, double(std::numeric_limits<uint32_t>::max())));
}

// Asks the host for the renditions and returns them keyed by size bit. The result is meant to come
// back as contextInfo of updateDistantImageFromLocalPhoto, with the same mask. A rendition the
// host does not deliver is simply absent, and the update then answers false. Originals need no
// entry, since their local file is uploaded as it is.
fnd::Value KVWNimbrelPlugin::prepareDistantImageFromLocalPhoto(KVWHostPhoto& photo, uint32_t sizeMask)
{
    auto renditions = fnd::Dictionary::createMutable();
    if (!_localAlbum)
        return fnd::Value(renditions);
    if (sizeMask & kKVWSizeWebImage) {
        if (auto web = _localAlbum->refForPhoto(photo, 'JPEG', 0, fnd::Size { double(kKVWWebImageLongSide), double(kKVWWebImageLongSide) }))
            renditions->setObject(fnd::Value(web), fnd::Value(int64_t(kKVWSizeWebImage)));
    }
    if ((sizeMask & kKVWSizeLargeImage) && !photo.isMovie()) {
        // These defaults stand for the unscaled large image. They are also used when scaling was
        // asked but the photo's size gave no usable side; otherwise a scaled image is asked with
        // quality 1.
        uint32_t side = 0;
        double quality = 4;
        if (sizeMask & kKVWSizeLargeScaled) {
            side = largeImageLongSide(_localAlbum->sizeOfPhoto(photo));
            quality = side == 0 ? 4 : 1;
        }
        // The key comes from largeRenditionKey on both sides, so storing and lookup agree
        // whichever large bit was asked.
        if (auto large = _localAlbum->refForPhoto(photo, 'JPEG', quality, fnd::Size { double(side), double(side) }))
            renditions->setObject(fnd::Value(large), fnd::Value(int64_t(largeRenditionKey(sizeMask))));
    }
    return fnd::Value(renditions);
}

// Puts a local file into the temporary space, not yet into the published album. Null means
// success, so callers treat a non-null answer as failure. It serves originals as well as
// renditions.
fnd::Ref<fnd::Error> KVWNimbrelPlugin::_uploadRendition(const fnd::String& localPath, const fnd::String& relativePath)
{
    if (!_temporarySpaceManager)
        return fnd::Error::create(fnd::String(WDErrorDomain), 110, nullptr);
    auto error = _temporarySpaceManager->putLocalFileAtPath(localPath, relativePath);
    if (error)
        setError(error);
    return error;
}

// Works through the web image, the large image and the original in that order. In each part the
// file goes first and the properties and photo records naming it follow, so a failed upload leaves
// no record of a file that is not there. False does not undo parts already finished.
bool KVWNimbrelPlugin::updateDistantImageFromLocalPhoto(KVWHostPhoto& photo, uint32_t sizeMask, const fnd::Value& contextInfo)
{
    auto renditions = contextInfo.asDictionary();
    const fnd::String root = rootNameForPhoto(photo);
    const bool movie = photo.isMovie();
    if (!_manager || !_localAlbum)
        return false;
    // Either the operation or the temporary space may have been aborted while a file was copied,
    // so both are asked after each upload.
    auto aborted = [&] { return shouldAbort() || (_temporarySpaceManager && _temporarySpaceManager->isAborted()); };

    if (sizeMask & kKVWSizeWebImage) {
        auto web = renditions ? renditions->objectForKey(fnd::Value(int64_t(kKVWSizeWebImage))).as<KVWHostRendition>() : nullptr;
        // The rendition should have been prepared beforehand; without its file there is nothing to
        // upload.
        if (!web || web->path().isEmpty())
            return false;
        if (_uploadRendition(web->path(), fnd::path::appendingPathComponent(root, kWebImageName)) || aborted())
            return false;
        const fnd::String preview = _previewURLForPhoto(photo, kWebImageName, "medium");
        // The preview URL and the file name are recorded on the photo for later use by
        // getDistantPhoto and thumbnailNameForPhoto.
        photo.setInformation(fnd::Value(preview), fnd::String(KVWPublishPhotoPreviewURLKey));
        photo.setInformation(fnd::Value(fnd::String(kWebImageName)), fnd::String(KVWPublishPhotoWebImagePath));
        auto properties = KVWPropertyDictionary::propertyDictionaryWithManager(*_manager);
        auto nimbrel = properties->dictionaryForNamespace(kPhotoNimbrel);
        auto pixora = properties->dictionaryForNamespace(kPhotoPixora);
        nimbrel->setObject(fnd::Value(photoView(movie ? SkyvaultViewIdentifierVideo : SkyvaultViewIdentifierPhoto)), fnd::String("viewIdentifier"));
        nimbrel->setObject(fnd::Value(fnd::String(movie ? "Video" : "Photo")), fnd::String("type"));
        nimbrel->setObject(fnd::Value(fnd::String(kWebImageName)), fnd::String("webImagePath"));
        const fnd::Size size = web->imageSize();
        // An unknown size is left out, so that no zero width or height is written for the web
        // image.
        if (size.width != 0 && size.height != 0) {
            nimbrel->setObject(fnd::Value(clampedDecimal(size.width)), fnd::String("webImageWidth"));
            nimbrel->setObject(fnd::Value(clampedDecimal(size.height)), fnd::String("webImageHeight"));
        }
        nimbrel->setObject(fnd::Value(_manager->extensionForImageFormat('JPEG')), fnd::String("fileExtension"));
        nimbrel->setObject(fnd::Value(_contentOfPhoto(photo)), fnd::String("content"));
        nimbrel->setObject(fnd::Value(_linkProperty(preview)), fnd::String("link"));
        fnd::Value source = _localAlbum->photoDBLocalProperties()->objectForKey(fnd::String(KVWPublicationSourceUIDKey));
        // An album without a source identifier publishes none.
        if (source.isString())
            pixora->setObject(source, fnd::String("sourceGuid"));
        pixora->setObject(fnd::Value(fnd::String("1024")), fnd::String("maxWebDimensions"));
        auto settings = _localAlbum->photoDBExportedProperties()->objectForKey(serviceKey()).asDictionary();
        fnd::Value downloads = settings ? settings->objectForKey(fnd::String(SkyvaultSettingShowDownloadLinkKey)) : fnd::Value();
        // Downloads must be switched off explicitly. An absent setting keeps the web and large
        // images separate, and a movie is left out of this case.
        if (!movie && downloads.hasValue() && !downloads.boolValue()) {
            // Without downloads the web image is the large image too.
            photo.setInformation(fnd::Value(fnd::String(kWebImageName)), fnd::String(KVWPublishPhotoLargeImagePath));
            nimbrel->setObject(fnd::Value(fnd::String(kWebImageName)), fnd::String("largeImagePath"));
            nimbrel->setObject(fnd::Value(clampedDecimal(size.width)), fnd::String("largeImageWidth"));
            nimbrel->setObject(fnd::Value(clampedDecimal(size.height)), fnd::String("largeImageHeight"));
        }
        photo.setInformation(fnd::Value(uint64_t(kKVWWebImageLongSide)), fnd::String(KVWPublishPhotoMaxWebDimensionsKey));
        // The content flag is true because a new file was uploaded, so the content version is
        // stamped too.
        _recordPhotoProperties(properties, photo, true);
    }

    if (sizeMask & kKVWSizeLargeImage) {
        if (movie)
            return true;
        // Set before the notice goes out, so a listener that asks for the current photo gets this
        // one. It is cleared again at the end of the method.
        _localAlbum->setCurrentPhotoBeingUpdated(&photo);
        if (_parentOperation)
            _parentOperation->sendProgressNotification();
        updateDistantPropertiesFromLocalPhoto(photo);
        auto large = renditions ? renditions->objectForKey(fnd::Value(int64_t(largeRenditionKey(sizeMask)))).as<KVWHostRendition>() : nullptr;
        if (!large || large->path().isEmpty())
            return false;
        // A scaled image has the size the host really made, so the rendition is asked. The
        // unscaled image is described with the photo's own size.
        const fnd::Size size = (sizeMask & kKVWSizeLargeScaled) ? large->imageSize() : _localAlbum->sizeOfPhoto(photo);
        if (_uploadRendition(large->path(), fnd::path::appendingPathComponent(root, largeImageName())) || aborted())
            return false;
        const fnd::String url = _previewURLForPhoto(photo, largeImageName(), "large");
        // From here on the photo's main URL leads to the large image; deleteDistantPhoto points it
        // back to the web image.
        photo.setInformation(fnd::Value(url), fnd::String(KVWPublishPhotoURLKey));
        auto properties = KVWPropertyDictionary::propertyDictionaryWithManager(*_manager);
        auto nimbrel = properties->dictionaryForNamespace(kPhotoNimbrel);
        nimbrel->setObject(fnd::Value(_contentOfPhoto(photo)), fnd::String("content"));
        nimbrel->setObject(fnd::Value(_linkProperty(url)), fnd::String("link"));
        nimbrel->setObject(fnd::Value(largeImageName()), fnd::String("largeImagePath"));
        nimbrel->setObject(fnd::Value(clampedDecimal(size.width)), fnd::String("largeImageWidth"));
        nimbrel->setObject(fnd::Value(clampedDecimal(size.height)), fnd::String("largeImageHeight"));
        _recordPhotoProperties(properties, photo, true);
        // The local records say the large image is published only while the parent operation has
        // no error. Without a parent operation there is nothing to hold them back.
        if (!_parentOperation || !_parentOperation->error()) {
            photo.setInformation({}, fnd::String(KVWPhotoObjectMustDownloadFullImage));
            photo.setInformation({}, fnd::String(KVWPublishPhotoLargeImagePending));
            photo.setInformation(fnd::Value(largeImageName()), fnd::String(KVWPublishPhotoLargeImagePath));
            photo.setInformation(fnd::Value(fnd::Date::now()), fnd::String(KVWPublishLatestDateKey));
        }
    }

    // The path test guarantees that _originalFileName gives a real name below.
    if ((sizeMask & kKVWSizeOriginal) && !photo.originalFilePath().isEmpty()) {
        const fnd::String name = _originalFileName(photo);
        if (_uploadRendition(photo.originalFilePath(), fnd::path::appendingPathComponent(root, name)) || aborted())
            return false;
        updateDistantPropertiesFromLocalPhoto(photo);
        photo.setInformation(fnd::Value(name), fnd::String(KVWPublishPhotoOriginalImagePath));
        auto properties = KVWPropertyDictionary::propertyDictionaryWithManager(*_manager);
        auto nimbrel = properties->dictionaryForNamespace(kPhotoNimbrel);
        nimbrel->setObject(fnd::Value(_contentOfPhoto(photo)), fnd::String("content"));
        if (movie) {
            nimbrel->setObject(fnd::Value(name), fnd::String("moviePath"));
            // A movie's link leads to the file itself, not to a derivative URL with a query.
            nimbrel->setObject(fnd::Value(_linkProperty(urlForItemNamed(fnd::path::appendingPathComponent(root, name)))), fnd::String("link"));
            // Durations lose their fraction: 12.9 is written as "12".
            nimbrel->setObject(fnd::Value(clampedDecimal(photo.movieDuration())), fnd::String("videoDuration"));
            const fnd::Size size = _localAlbum->sizeOfPhoto(photo);
            nimbrel->setObject(fnd::Value(clampedDecimal(size.width)), fnd::String("videoWidth"));
            nimbrel->setObject(fnd::Value(clampedDecimal(size.height)), fnd::String("videoHeight"));
            // An extension with no known type leaves the property out instead of guessing one.
            if (auto mime = _manager->mimeTypeForExtension(fnd::path::pathExtension(name)))
                nimbrel->setObject(fnd::Value(*mime), fnd::String("mimetype"));
        } else {
            nimbrel->setObject(fnd::Value(name), fnd::String("originalImagePath"));
        }
        _recordPhotoProperties(properties, photo, true);
    }
    // The photo records changed above are saved together, once the requested parts are done.
    _localAlbum->save();
    _localAlbum->setCurrentPhotoBeingUpdated(nullptr);
    return true;
}

// Stages the whole mask as decimal text on the photo's folder, so a mask of 48 is written as "48".
void KVWNimbrelPlugin::updateExistingSizes(uint32_t sizeMask, KVWHostPhoto& photo)
{
    if (!_temporarySpaceManager)
        return;
    _temporarySpaceManager->setProperty(fnd::Value(KVWStringAdditions::stringWithUnsignedLong(sizeMask)), fnd::String("photoSizes"),
        kPhotoPixora, rootNameForPhoto(photo));
}

// Accepts a URL when its scheme is https and its whole host name equals one of the service's
// names, ignoring case. A name that merely ends in or contains one of them does not match. The
// port is not tested here.
bool KVWNimbrelPlugin::isServiceDownloadURL(const fnd::URL& url) const
{
    KVWNimbrelUtilsImpl* utils = nimbrelUtils();
    // Comparing with an optional also rejects a URL that has no scheme.
    if (!utils || url.scheme() != std::optional<fnd::String>(fnd::String("https")))
        return false;
    const auto host = url.host();
    if (!host || host->isEmpty())
        return false;
    for (const fnd::String& ours : { utils->downloadHostName(), utils->galleryHostName(), utils->uploadHostName(), utils->fennaryHostName() })
        if (!ours.isEmpty() && host->caseInsensitiveCompare(ours) == fnd::ComparisonResult::Same)
            return true;
    return false;
}

// Fetches a URL while the calling thread waits. Null means failure or abort: a failure is set on
// the plug-in and its parent operation, an abort sets nothing here.
fnd::Ref<fnd::Data> KVWNimbrelPlugin::_downloadURL(const fnd::String& text)
{
    // The error must not be null, since its domain and code are logged.
    auto fail = [&](fnd::Ref<fnd::Error> error) -> fnd::Ref<fnd::Data> {
        setError(error);
        if (_parentOperation)
            _parentOperation->setError(error);
        fnd::log("KVWNimbrelPlugin: a download failed (%s %lld)", error->domain().utf8().data(), (long long)error->code());
        return nullptr;
    };
    auto url = text.isEmpty() ? nullptr : fnd::URL::URLWithString(text);
    if (!url)
        return fail(fnd::Error::create(fnd::String(fnd::NSURLErrorDomain), net::NSURLErrorBadURL, nullptr));
    if (!isServiceDownloadURL(*url))
        // Links come from the listing: another host is never fetched and
        // never receives the account's password.
        return fail(fnd::Error::create(fnd::String(fnd::NSURLErrorDomain), net::NSURLErrorUnsupportedURL, nullptr));
    // An https URL usually names no port. Filling in 443 lets the comparison with the challenge's
    // port succeed.
    const int port = url->port() ? int(*url->port()) : 443;
    // Declared before the connection, which is given a pointer to it. Locals are destroyed in
    // reverse order, so the delegate outlives this reference to the connection.
    Download download(username(), password(), std::string(url->host()->utf8()), port);
    auto request = net::URLRequest::create(url, net::URLRequestCachePolicy::UseProtocolCachePolicy, 60.0);
    // The last argument keeps the connection from starting at once; the next line starts it for
    // the mode that the loop below runs.
    auto connection = net::URLConnection::create(*request, &download, false);
    connection->startForSynchronousWait();
    fnd::RunLoop& loop = fnd::RunLoop::current();
    // The short slices let an abort be noticed after about a tenth of a second even when no data
    // arrives. The delegate's methods run inside runMode.
    while (!download.done && !shouldAbort())
        loop.runMode(net::synchronousLoadMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.1));
    if (!download.done) {
        // The delegate is about to go out of scope, so the load has to be stopped before
        // returning.
        connection->cancel();
        return nullptr;
    }
    if (download.error)
        return fail(download.error);
    // An error page has a body too; without this test it would be returned as the photo.
    if (download.status < 200 || download.status > 299) {
        auto info = fnd::Dictionary::createMutable();
        info->setObject(fnd::Value(int64_t(download.status)), fnd::String(KVW_HTTP_STATUS_CODE));
        return fail(fnd::Error::create(fnd::String(fnd::NSURLErrorDomain), net::NSURLErrorBadServerResponse, info));
    }
    // A successful answer without a body gives empty data, because null is how callers recognise
    // failure.
    return download.data ? download.data : fnd::Data::create();
}

// Fetches the asked parts in the order preview, large, original, and returns the last one fetched.
// The first failure ends the call with null, even if an earlier part had arrived.
fnd::Ref<fnd::Data> KVWNimbrelPlugin::getDistantPhoto(KVWHostPhoto& photo, uint32_t sizeMask)
{
    fnd::Ref<fnd::Data> data;
    auto part = [&](const fnd::String& url) -> bool {
        auto got = _downloadURL(url);
        if (!got)
            return false;
        data = got;
        return true;
    };
    if ((sizeMask & kKVWSizePreviewDownload) && !part(infoText(photo, KVWPublishPhotoPreviewURLKey)))
        return nullptr;
    if ((sizeMask & kKVWSizeLargeImage) && !part(infoText(photo, KVWPublishPhotoURLKey)))
        return nullptr;
    if (sizeMask & kKVWSizeOriginal) {
        std::string base(infoText(photo, KVWPublishPhotoURLKey).utf8());
        // The original has no recorded URL, so it is derived from the photo's main one.
        // "Beach.jpg?derivative=large" is cut to "Beach.jpg", and with a recorded "original.CR2"
        // it becomes "Beach.CR2?derivative=original&source=original.CR2&type=original". A URL
        // without a question mark is kept whole.
        base = base.substr(0, base.find('?'));
        const fnd::String original = infoText(photo, KVWPublishPhotoOriginalImagePath);
        if (base.empty() || original.isEmpty()) {
            setError(fnd::Error::create(fnd::String(fnd::NSURLErrorDomain), net::NSURLErrorBadURL, nullptr));
            return nullptr;
        }
        const fnd::String url = fnd::path::appendingPathExtension(fnd::path::deletingPathExtension(fnd::String(base)),
                                    fnd::path::pathExtension(original))
            + "?derivative=original&source=" + original + "&type=original";
        if (!part(url))
            return nullptr;
    }
    return data;
}

// Deletes at once through the session. Here a resource that does not exist counts as a failure,
// unlike in the deleteFile helper of deleteDistantPhoto.
bool KVWNimbrelPlugin::_deleteAtPath(const fnd::String& path)
{
    if (!_session)
        return false;
    auto deleted = _session->deleteResourceAtPath(path);
    if (deleted->isSuccessful())
        return true;
    setError(storageError(*deleted));
    return false;
}

// Null without a session sets no error; null after a failed request does.
fnd::Ref<fnd::Data> KVWNimbrelPlugin::_getDataAtPath(const fnd::String& path)
{
    if (!_session)
        return nullptr;
    auto got = _session->getDataAtPath(path);
    if (got->isSuccessful())
        return got->result().as<fnd::Data>();
    setError(storageError(*got));
    return nullptr;
}

// A mask of 0 deletes the photo's whole folder. Otherwise the large image and the original are
// deleted as asked; other bits do nothing. Files are deleted on the server at once, while the
// matching property changes are staged in the temporary space.
bool KVWNimbrelPlugin::deleteDistantPhoto(KVWHostPhoto& photo, uint32_t sizeMask)
{
    const fnd::String folder = fnd::path::lastPathComponent(infoText(photo, KVWPublishPhotoUploadPath));
    // A photo with no recorded folder has nothing to delete, and that counts as success.
    if (sizeMask == 0)
        return folder.isEmpty() ? true : _deleteAtPath(pathForItemNamed(folder));
    if (!_manager || !_session)
        return false;
    // One failed file makes the answer false but does not keep the other from being tried.
    bool answer = true;
    // A file already gone is no failure; any other failure is answered, and
    // the photo's records stay as they were (the file may still be there).
    auto deleteFile = [&](const fnd::String& storagePath) {
        auto deleted = _session->deleteResourceAtPath(storagePath);
        if (deleted->isSuccessful() || deleted->errorType() == sv::kSVErrorNotFound)
            return true;
        setError(storageError(*deleted));
        answer = false;
        return false;
    };
    const fnd::String root = rootNameForPhoto(photo);
    if (sizeMask & kKVWSizeLargeImage) {
        updateDistantPropertiesFromLocalPhoto(photo);
        if (deleteFile(pathForItemNamed(fnd::path::appendingPathComponent(root, largeImageName())))) {
            // The web image is the photo's large image again.
            const fnd::String url = _previewURLForPhoto(photo, kWebImageName, "medium");
            // Downloads through the main URL would otherwise still ask for the file just deleted.
            photo.setInformation(fnd::Value(url), fnd::String(KVWPublishPhotoURLKey));
            auto properties = KVWPropertyDictionary::propertyDictionaryWithManager(*_manager);
            auto nimbrel = properties->dictionaryForNamespace(kPhotoNimbrel);
            nimbrel->setObject(fnd::Value(_contentOfPhoto(photo)), fnd::String("content"));
            nimbrel->setObject(fnd::Value(_linkProperty(url)), fnd::String("link"));
            // The empty value is staged explicitly; leaving the key out would stage no change for
            // it.
            nimbrel->setObject(fnd::Value(fnd::String()), fnd::String("largeImagePath"));
            _recordPhotoProperties(properties, photo, true);
            // As in the upload, the photo's local records change only while the parent operation
            // has no error.
            if (!_parentOperation || !_parentOperation->error()) {
                photo.setInformation({}, fnd::String(KVWPhotoObjectMustDownloadFullImage));
                // With this record gone, imageNameForPhoto falls back to the base class's name for
                // a photo.
                photo.setInformation({}, fnd::String(KVWPublishPhotoLargeImagePath));
                photo.setInformation(fnd::Value(fnd::Date::now()), fnd::String(KVWPublishLatestDateKey));
            }
        }
    }
    if (sizeMask & kKVWSizeOriginal) {
        updateDistantPropertiesFromLocalPhoto(photo);
        const fnd::String name = _originalFileName(photo);
        // Without a local original no file name can be formed, so nothing is deleted and the
        // records are cleared all the same. After a failed delete they are kept.
        if (name.isEmpty() || deleteFile(pathForItemNamed(fnd::path::appendingPathComponent(root, name)))) {
            auto properties = KVWPropertyDictionary::propertyDictionaryWithManager(*_manager);
            // The property to empty is the one the upload filled: moviePath for a movie,
            // originalImagePath for a photo.
            properties->dictionaryForNamespace(kPhotoNimbrel)->setObject(fnd::Value(fnd::String()),
                fnd::String(photo.isMovie() ? "moviePath" : "originalImagePath"));
            _recordPhotoProperties(properties, photo, true);
            if (!_parentOperation || !_parentOperation->error())
                photo.setInformation({}, fnd::String(KVWPublishPhotoOriginalImagePath));
        }
    }
    return answer;
}
