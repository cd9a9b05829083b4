// The reference host: manager answers, plug-in loading, publishing keys.
#include "publishhost/MemoryHost.hpp"

#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/Scrambler.hpp"

#include "svkit/Transaction.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "cg/Image.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/UUID.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>

// Registers the in-memory host classes and implements them. Loading a plug-in runs from bundle to
// principal class to initPlugin, which records the class name that serviceAuthorizationDictionary
// later needs to scramble the stored keys. The album holds the photos and produces files from
// them: refForPhoto answers with a rendition object that may own a temporary file, while
// prepareSpriteForPhotos answers with a plain path. Both write uniquely named files into the same
// temporary folder. Failures come back as null, empty or false, with an error object only where
// the call has room for one.
FND_DEFINE_CLASS_NAMED(phost::MemoryHost, "phost.MemoryHost", nullptr)
FND_DEFINE_CLASS_NAMED(phost::MemoryPhoto, "phost.MemoryPhoto", nullptr)
FND_DEFINE_CLASS_NAMED(phost::MemoryAlbum, "phost.MemoryAlbum", nullptr)
FND_DEFINE_CLASS_NAMED(phost::MemoryOperation, "phost.MemoryOperation", nullptr)

namespace phost {

namespace {

// The codes tell the loading steps apart: 1 for a path that is no bundle, 2 for a missing or
// unsuitable principal class, 3 for a plug-in whose initWithManager answered false.
fnd::Ref<fnd::Error> hostError(int64_t code, const fnd::String& description)
{
    auto info = fnd::Dictionary::createMutable();
    info->setObject(description, fnd::NSLocalizedDescriptionKey);
    return fnd::Error::create("phost.MemoryHost", code, info);
}

class MemoryPhotoShare final : public KVWPhotoShare {
public:
    int64_t propertiesVersion() const override { return version_; }
    void setPropertiesVersion(int64_t version) override { version_ = version; }

private:
    int64_t version_ = 0;
};

// Ownership of the file is decided at construction. It is false for a photo's original, which must
// outlive the rendition, and true for a file that refForPhoto encoded itself.
class FileRendition final : public KVWHostRendition {
public:
    FileRendition(fnd::String path, fnd::Size size, bool ownsFile = false)
        : path_(std::move(path)), size_(size), ownsFile_(ownsFile)
    {
    }
    ~FileRendition() override
    {
        // The overload with an error code is used so that a file already gone cannot make the
        // destructor throw.
        std::error_code ignored;
        if (ownsFile_)
            std::filesystem::remove(std::string(path_.utf8()), ignored);
    }
    fnd::String path() const override { return path_; }
    fnd::Size imageSize() const override { return size_; }

private:
    fnd::String path_;
    fnd::Size size_;
    bool ownsFile_;
};

// The type identifier is both compared with the source's type and given to the encoder. The
// extension has no dot; refForPhoto adds it.
struct RenditionType {
    std::string_view uti;
    std::string_view extension;
};

// The image formats a rendition can be asked for; others are JPEG.
RenditionType renditionType(uint32_t format)
{
    // The default covers 'JPEG' as well as unknown codes, and extensionForImageFormat falls back
    // the same way. Keep the two in step, or a file's name and its content will differ.
    switch (format) {
    case 0x504E4766: return { iio::kUTTypePNG, "png" }; // 'PNGf'
    case 0x54494646: return { iio::kUTTypeTIFF, "tiff" }; // 'TIFF'
    default: return { iio::kUTTypeJPEG, "jpg" };
    }
}

} // namespace

fnd::Ref<MemoryHost> MemoryHost::create(Settings settings, fnd::Ref<keychain::Keychain> keychain)
{
    return fnd::Ref<MemoryHost>::adopt(new MemoryHost(std::move(settings), std::move(keychain)));
}

MemoryHost::MemoryHost(Settings settings, fnd::Ref<keychain::Keychain> keychain)
    : settings_(std::move(settings)), keychain_(std::move(keychain))
{
}

// The pair is stored as given, unscrambled; scrambling happens only when
// serviceAuthorizationDictionary hands it out. False means no keychain, a failed property-list
// write or a refused add.
bool MemoryHost::storePublishingKeys(const fnd::String& serviceKey, const fnd::String& key, const fnd::String& secret)
{
    if (!keychain_.keychain())
        return false;
    auto entry = fnd::Dictionary::create({ { "key", key }, { "secret", secret } });
    auto data = fnd::plist::write(fnd::Value(entry), fnd::plist::Format::Binary);
    if (!data)
        return false;
    // An earlier entry for this service key is removed first, so storing again replaces the keys.
    keychain_.keychain()->deleteGenericPassword(fnd::String(kPublishingKeysService), serviceKey);
    return keychain_.keychain()->addGenericPassword(fnd::String(kPublishingKeysService), serviceKey,
               std::span<const uint8_t>(data->bytes(), data->length()))
        == keychain::errSecSuccess;
}

// A later registration for the same service key replaces the class name.
void MemoryHost::registerPluginClass(const fnd::String& serviceKey, const fnd::String& className)
{
    pluginClasses_[serviceKey.str()] = className.str();
}

// Built afresh from the keychain on each call, so newly stored keys show up without a restart.
// Only registered service keys are looked up; one with no record or an unreadable one is left out,
// and without a keychain the result is an empty dictionary, not null.
fnd::Ref<fnd::Dictionary> MemoryHost::serviceAuthorizationDictionary()
{
    auto result = fnd::Dictionary::createMutable();
    if (!keychain_.keychain())
        return result;
    for (const auto& [serviceKey, className] : pluginClasses_) {
        std::vector<uint8_t> bytes;
        if (keychain_.keychain()->findGenericPassword(fnd::String(kPublishingKeysService), fnd::String(serviceKey), &bytes)
            != keychain::errSecSuccess)
            continue;
        fnd::Value stored = fnd::plist::read(bytes.data(), bytes.size());
        // The serialized keys are wiped as soon as they are parsed, before any later step can
        // leave the loop body.
        OPENSSL_cleanse(bytes.data(), bytes.size());
        auto dictionary = stored.asDictionary();
        if (!dictionary)
            continue;
        // The two values are tested separately, so a record with only one of them still gives an
        // entry, holding just that one.
        auto entry = fnd::Dictionary::createMutable();
        if (auto key = dictionary->objectForKey("key"); key.isString())
            entry->setObject(fnd::String(kvw::scramble(key.stringValue().utf8(), className)), KVWPublishServiceAPIKey);
        if (auto secret = dictionary->objectForKey("secret"); secret.isString())
            entry->setObject(fnd::String(kvw::scramble(secret.stringValue().utf8(), className)), KVWPublishServiceSecret);
        result->setObject(entry, fnd::String(serviceKey));
    }
    return result;
}

// Registration comes before initWithManager because the plug-in may ask for the authorization
// dictionary while it initialises, and its entry exists only once its class name is known. The
// name comes from the object itself, the same name the plug-in must use to unscramble. The
// registration stays even when initialisation fails.
bool MemoryHost::initPlugin(KVWPublishServiceProtocol& plugin)
{
    registerPluginClass(plugin.serviceKey(), fnd::String(plugin.className()));
    return plugin.initWithManager(*this);
}

fnd::Ref<KVWPublishServiceProtocol> MemoryHost::loadPlugin(const fnd::String& bundlePath, fnd::Ref<fnd::Error>* outError)
{
    auto bundle = fnd::Bundle::bundleWithPath(bundlePath);
    if (!bundle) {
        fnd::Error::fill(outError, hostError(1, fnd::String::format("\"%s\": not a bundle", bundlePath.c_str())));
        return nullptr;
    }
    // The bundle receives the caller's error slot directly, so no host error code is set for a
    // failed load.
    if (!bundle->load(outError))
        return nullptr;
    const fnd::ClassInfo* principal = bundle->principalClass();
    // The instance is made by name through the shared class registry. A bundle without a principal
    // class gives a null object here and ends in the same error as a class of the wrong kind.
    fnd::Ref<fnd::Object> object = principal ? fnd::ClassRegistry::shared().createInstance(principal->name()) : nullptr;
    auto plugin = fnd::dynamicRefCast<KVWPublishServiceProtocol>(object);
    if (!plugin) {
        fnd::Error::fill(outError, hostError(2, fnd::String::format("\"%s\": no publishing principal class", bundlePath.c_str())));
        return nullptr;
    }
    if (!initPlugin(*plugin)) {
        fnd::Error::fill(outError, hostError(3, fnd::String::format("\"%s\": the plug-in refused to load", bundlePath.c_str())));
        return nullptr;
    }
    return plugin;
}

fnd::String MemoryHost::errorDisplayStringForError(const fnd::Error& error, const fnd::String& url)
{
    fnd::String text = error.localizedDescription();
    return url.isEmpty() ? text : text + " (" + url + ")";
}

// Null means that there is no failure to report: the call is still running or it succeeded.
fnd::Ref<fnd::Error> MemoryHost::errorFromServiceTransaction(const sv::Transaction& transaction)
{
    // A finished, failed call gives the client's own error (SVKitErrorDomain,
    // its type as the code, the status in the user info, URLs redacted).
    if (!transaction.isFinished() || transaction.isSuccessful())
        return nullptr;
    if (auto error = transaction.error())
        return error;
    // A failed call that carries no error object still gets one in the same domain, with the error
    // type as code and no user info.
    return fnd::Error::create(fnd::String(sv::SVKitErrorDomain), transaction.errorType(), nullptr);
}

fnd::String MemoryHost::extensionForImageFormat(uint32_t format)
{
    switch (format) {
    case 0x4A504547: return "jpg"; // 'JPEG'
    case 0x504E4766: return "png"; // 'PNGf'
    case 0x54494646: return "tiff"; // 'TIFF'
    default: return "jpg";
    }
}

std::optional<fnd::String> MemoryHost::mimeTypeForExtension(const fnd::String& extension)
{
    // Case is folded before comparing, so "JPG" is found. The extension must come without its dot:
    // ".jpg" matches nothing and gives no type.
    fnd::String e = extension.lowercaseString();
    if (e == "jpg" || e == "jpeg")
        return fnd::String("image/jpeg");
    if (e == "png")
        return fnd::String("image/png");
    if (e == "tif" || e == "tiff")
        return fnd::String("image/tiff");
    if (e == "mov")
        return fnd::String("video/quicktime");
    if (e == "mp4" || e == "m4v")
        return fnd::String("video/mp4");
    return std::nullopt;
}

fnd::Ref<fnd::Array> MemoryHost::supportedPhotoSizes()
{
    auto sizes = fnd::Array::createMutable();
    // Each mask is a single bit, so sizes can be combined in one integer; 1 << 30 still fits a
    // positive 32-bit int.
    const std::tuple<int, const char*, const char*> table[] = {
        { 4, "Web image", "Web" }, { 16, "Large image", "Large" }, { 32, "Full size", "Full" }, { 1 << 30, "Original", "Original" },
    };
    for (const auto& [mask, title, shortTitle] : table)
        sizes->addObject(fnd::Dictionary::create({ { fnd::String(KVWPublishPhotoSizeKey), fnd::Value(mask) },
            { fnd::String(KVWPublishPhotoSizeTitleKey), title }, { fnd::String(KVWPublishPhotoSizeShortTitleKey), shortTitle } }));
    return sizes;
}

// Adds up a file or a whole folder tree, counting the entries of the folders themselves too. A
// path that cannot be examined counts 0.
uint64_t MemoryHost::sizeAtPath(const fnd::String& path, bool physical)
{
    auto sizeOf = [physical](const char* p) -> uint64_t {
        // lstat measures a symbolic link itself and not its target.
        struct stat st {};
        if (::lstat(p, &st) != 0)
            return 0;
        // st_blocks counts units of 512 bytes whatever the file system's own block size: a 1-byte
        // file with 8 blocks is 4096 physical and 1 logical.
        return physical ? uint64_t(st.st_blocks) * 512 : uint64_t(st.st_size);
    };
    uint64_t total = sizeOf(path.c_str());
    std::error_code ec;
    // symlink_status keeps a link to a folder from being walked, and the iterator by default does
    // not follow links inside the tree either. The first error ends the walk and the sum so far is
    // returned.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path.c_str(), ec))) {
        for (auto it = std::filesystem::recursive_directory_iterator(path.c_str(), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            total += sizeOf(it->path().c_str());
    }
    return total;
}

fnd::String MemoryHost::generateUUID() { return fnd::UUID::create().string(); }

// With delimiter "-" and first 2, "Trip-9" becomes "Trip-10", while "Trip" becomes "Trip-2" and
// "Trip-a" becomes "Trip-a-2". Leading zeros are lost: "Trip-007" becomes "Trip-8". An empty
// delimiter never finds a count, so the first number is simply appended.
fnd::String MemoryHost::incrementTrailingCount(const fnd::String& text, const fnd::String& delim, int64_t first)
{
    std::string_view s = text.utf8();
    size_t at = delim.isEmpty() ? std::string_view::npos : s.rfind(delim.utf8());
    if (at != std::string_view::npos) {
        std::string_view tail = s.substr(at + delim.utf8().size());
        // At most 17 digits are taken as a count, which keeps stoll and the added 1 within 64
        // bits; a longer run of digits is treated as part of the name.
        bool digits = !tail.empty() && tail.size() < 18 && tail.find_first_not_of("0123456789") == std::string_view::npos;
        if (digits)
            return fnd::String(std::string(s.substr(0, at)) + std::string(delim.utf8()) + std::to_string(std::stoll(std::string(tail)) + 1));
    }
    return text + delim + fnd::String(std::to_string(first));
}

// A user name that was never set up gives an empty array, not null.
fnd::Ref<fnd::Array> MemoryHost::albumNamesForProtectionUsername(const fnd::String& username, const fnd::String&, const fnd::String&)
{
    auto names = fnd::Array::createMutable();
    if (auto found = protectedAlbums_.find(std::string(username.utf8())); found != protectedAlbums_.end())
        for (const auto& name : found->second)
            names->addObject(fnd::Value(name));
    return names;
}

fnd::Ref<MemoryPhoto> MemoryPhoto::create(const fnd::String& uid) { return fnd::Ref<MemoryPhoto>::adopt(new MemoryPhoto(uid)); }

MemoryPhoto::MemoryPhoto(fnd::String uid) : uid_(std::move(uid)), information_(fnd::Dictionary::createMutable()) { }

// A nil value removes the key, so a later informationForKey finds nothing stored under it.
void MemoryPhoto::setInformation(const fnd::Value& value, const fnd::String& key)
{
    if (value.isNil())
        information_->removeObjectForKey(key);
    else
        information_->setObject(value, key);
}

fnd::Ref<MemoryAlbum> MemoryAlbum::create() { return fnd::Ref<MemoryAlbum>::adopt(new MemoryAlbum()); }

// Both property dictionaries exist from the start, so callers can fill them without a null check.
MemoryAlbum::MemoryAlbum()
    : localProperties_(fnd::Dictionary::createMutable()), exportedProperties_(fnd::Dictionary::createMutable())
{
}

fnd::Ref<KVWHostPhoto> MemoryAlbum::photoWithUID(const fnd::String& uid)
{
    for (auto& p : photos_)
        if (p->UID() == uid)
            return p;
    return nullptr;
}

// An empty identifier matches nothing. Photos not yet published have an empty publication UID, and
// without the test the first of them would be returned.
fnd::Ref<KVWHostPhoto> MemoryAlbum::photoWithPublicationUID(const fnd::String& uid)
{
    for (auto& p : photos_)
        if (!uid.isEmpty() && p->publicationUID() == uid)
            return p;
    return nullptr;
}

// The list is a snapshot: photos added later do not appear in it, but the photo objects are shared
// with the album.
std::vector<fnd::Ref<KVWHostPhoto>> MemoryAlbum::allPhotos() { return { photos_.begin(), photos_.end() }; }

fnd::Ref<KVWHostRendition> MemoryAlbum::refForPhoto(KVWHostPhoto& photo, uint32_t format, double quality, fnd::Size maxDimensions)
{
    const std::string path(photo.originalFilePath().utf8());
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted; folders and devices
    // are not.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    auto source = iio::ImageSource::createWithURL(path);
    if (!source || source->count() == 0)
        return nullptr;
    auto properties = source->copyPropertiesAtIndex(0).asDictionary();
    const double width = properties ? properties->objectForKey(fnd::String(iio::kCGImagePropertyPixelWidth)).doubleValue() : 0;
    const double height = properties ? properties->objectForKey(fnd::String(iio::kCGImagePropertyPixelHeight)).doubleValue() : 0;
    if (width <= 0 || height <= 0)
        return nullptr;
    // The 1.0 in the minimum prevents enlarging. Both limits must be positive to count, so a width
    // limit with a height of 0 leaves the scale at 1.
    double scale = 1;
    if (maxDimensions.width > 0 && maxDimensions.height > 0)
        scale = std::min({ 1.0, maxDimensions.width / width, maxDimensions.height / height });
    const RenditionType type = renditionType(format);
    // The quality is not applied on this path, since nothing is encoded. A file that fits but has
    // another type goes on and is converted at full size.
    if (scale >= 1 && source->type() == type.uti)
        return fnd::Ref<KVWHostRendition>::adopt(new FileRendition(fnd::String(path), fnd::Size { width, height }));

    // The thumbnail call takes one limit for the longer side, and the shorter side follows. For
    // 4000 x 3000 within 2000 x 600 the scale is min(1, 0.5, 0.2) = 0.2, so the longer side is 800
    // and the image about 800 x 600. Rounding down stays inside the limit, and the lower bound of
    // 1 avoids a size of 0.
    const double longer = std::max(1.0, std::floor(std::max(width, height) * scale));
    auto options = fnd::Dictionary::create({ { fnd::String(iio::kCGImageSourceCreateThumbnailFromImageAlways), true },
        { fnd::String(iio::kCGImageSourceThumbnailMaxPixelSize), longer } });
    auto image = source->createThumbnailAtIndex(0, fnd::Value(options));
    if (!image)
        return nullptr;
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error) / "MemoryHost-renditions";
    // A folder that is already there is not an error, so it is created on first use and then
    // shared by later files.
    std::filesystem::create_directories(folder, error);
    if (error)
        return nullptr;
    const std::string file = (folder / (std::string(fnd::UUID::create().string().utf8()) + "." + std::string(type.extension))).string();
    auto destination = iio::ImageDestination::createWithURL(file, type.uti, 1);
    if (!destination)
        return nullptr;
    auto imageProperties = fnd::Dictionary::create({ { fnd::String(iio::kCGImageDestinationLossyCompressionQuality),
        std::clamp(quality, 0.0, 1.0) } });
    destination->addImage(image, fnd::Value(imageProperties));
    // No rendition owns the file yet, so a partly written one has to be removed here.
    if (!destination->finalize()) {
        std::filesystem::remove(file, error);
        return nullptr;
    }
    // The size is read from the encoded image rather than from the scale, so it includes the
    // decoder's rounding. The final true hands deletion of the file to the rendition.
    return fnd::Ref<KVWHostRendition>::adopt(
        new FileRendition(fnd::String(file), fnd::Size { double(image->width()), double(image->height()) }, true));
}

fnd::String MemoryAlbum::prepareSpriteForPhotos(const std::vector<fnd::Ref<KVWHostPhoto>>& photos, double qualityValue,
    fnd::Size maxDimensions)
{
    const double frame = std::floor(maxDimensions.width);
    // Written as a negated comparison so that a NaN width is refused too. Only the width is used:
    // 3 photos at width 100.7 give frames of 100 and a strip of 300 x 100. Frames above 4096 are
    // refused, not reduced.
    if (photos.empty() || !(frame >= 1) || frame > 4096)
        return {};
    auto strip = cg::Context::createBitmap(nullptr, size_t(frame) * photos.size(), size_t(frame), 8, 0,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0x2002);
    if (!strip)
        return {};
    bool drawn = false;
    for (size_t i = 0; i < photos.size(); ++i) {
        const std::string path(photos[i]->originalFilePath().utf8());
        auto source = path.empty() ? nullptr : iio::ImageSource::createWithURL(path);
        // An unreadable photo is skipped but its frame stays reserved, so frame i always belongs
        // to photo i.
        if (!source || source->count() == 0)
            continue;
        auto options = fnd::Dictionary::create({ { fnd::String(iio::kCGImageSourceCreateThumbnailFromImageAlways), true },
            { fnd::String(iio::kCGImageSourceThumbnailMaxPixelSize), frame } });
        auto image = source->createThumbnailAtIndex(0, fnd::Value(options));
        if (!image || image->width() == 0 || image->height() == 0)
            continue;
        const double w = double(image->width()), h = double(image->height());
        // With frame 100, photo 2 and a 100 x 50 thumbnail, x is 200 + 0 and y is 25.
        const double x = double(i) * frame + (frame - w) / 2, y = (frame - h) / 2;
        // The compound assignment still draws after an earlier success; a short-circuiting "or"
        // would stop at the first image.
        drawn |= strip->drawImage(fnd::Rect { { x, y }, { w, h } }, *image);
    }
    auto sprite = drawn ? strip->createImage() : nullptr;
    if (!sprite)
        return {};
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error) / "MemoryHost-renditions";
    std::filesystem::create_directories(folder, error);
    if (error)
        return {};
    // Only the path is returned, with no rendition object behind it, so nothing here deletes a
    // finished sprite.
    const std::string file = (folder / (std::string(fnd::UUID::create().string().utf8()) + ".jpg")).string();
    auto destination = iio::ImageDestination::createWithURL(file, "public.jpeg", 1);
    if (!destination)
        return {};
    destination->addImage(sprite, fnd::Value(fnd::Dictionary::create({ { fnd::String(iio::kCGImageDestinationLossyCompressionQuality),
                                        std::clamp(qualityValue, 0.0, 1.0) } })));
    if (!destination->finalize()) {
        std::filesystem::remove(file, error);
        return {};
    }
    return fnd::String(file);
}

// Reports the size set on the photo object and does not open the image file; a photo of another
// class gives a zero size.
fnd::Size MemoryAlbum::sizeOfPhoto(KVWHostPhoto& photo)
{
    auto* memory = dynamic_cast<MemoryPhoto*>(&photo);
    return memory ? memory->pixelSize_ : fnd::Size {};
}

// Adds one photo for each element the service can read and skips the others, so true does not mean
// that every element gave a photo. Photos are appended under fresh UIDs without looking for an
// existing one with the same publication UID.
bool MemoryAlbum::loadPhotos(const std::vector<fnd::Ref<xml::Element>>& elements, KVWPublishServiceProtocol& service,
    const fnd::String& downloadedAtURL)
{
    for (const auto& element : elements) {
        auto properties = service.photoPropertiesFromXML(*element, downloadedAtURL);
        if (!properties)
            continue;
        auto photo = MemoryPhoto::create(fnd::UUID::create().string());
        // All string-keyed properties go into the information dictionary. The identifier and the
        // two versions are then also set as fields, because photoWithPublicationUID and the
        // version getters read the fields and not the dictionary.
        for (const auto& [key, value] : *properties)
            if (key.isString())
                photo->setInformation(value, key.stringValue());
        // The service's photo ID and versions, as a real host keeps them on the photo.
        if (fnd::Value uid = properties->objectForKey(fnd::String(KVWPublicationUIDKey)); uid.isString())
            photo->setPublicationUID(uid.stringValue());
        // A version that is missing or not a number leaves the field at 0.
        if (fnd::Value version = properties->objectForKey(fnd::String(KVWPropertiesVersionKey)); version.isNumber())
            photo->propertiesVersion_ = version.integerValue();
        if (fnd::Value version = properties->objectForKey(fnd::String(KVWContentVersionKey)); version.isNumber())
            photo->contentVersion_ = version.integerValue();
        photos_.push_back(photo);
    }
    return true;
}

fnd::Ref<KVWPhotoShare> MemoryAlbum::photoShare()
{
    // Created on first request and kept, so a properties version set on the share is still there
    // on the next call.
    if (!share_)
        share_ = fnd::Ref<KVWPhotoShare>::adopt(new MemoryPhotoShare());
    return share_;
}

fnd::Ref<MemoryOperation> MemoryOperation::create(int64_t mode) { return fnd::Ref<MemoryOperation>::adopt(new MemoryOperation(mode)); }

} // namespace phost
