// The gallery plug-in's end of an operation: the pending work of the
// album's temporary space, concluding, aborting and cleaning up (with the
// gallery-changed notice), and the gallery's settings on its folder.
#include "fnd/Log.hpp"
#include "ipc/DistributedNotificationCenter.hpp"
#include "publishhost/KVWPublishConstants.hpp"
#include "publishing/gallery/common/KVWNimbrelConstants.hpp"
#include "publishing/gallery/plugin/KVWNimbrelPlugin.hpp"
#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"
#include "publishing/gallery/truth/KVWSkyvaultTruthManager.hpp"
#include "publishing/gallery/common/KVWSkyvaultViewIdentifiers.hpp"

#include <mutex>

namespace {

// Settings are written under this namespace by _fillPropertyDictionary and looked up under it
// again by _convertPropsToSettings, so both ends must keep using the same constant.
const fnd::String kOperationNimbrel(kKVWNimbrelNamespace);

// A function-local static is built on first use, thread-safely, so the order in which other files'
// statics are initialised does not matter.
std::mutex& posterMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The reference leads to state shared by the whole process. Hold posterMutex() while reading or
// assigning it. An empty function means the default route.
KVWNimbrelPlugin::GalleryChangedPoster& poster()
{
    static KVWNimbrelPlugin::GalleryChangedPoster current;
    return current;
}

// The poster is copied under the lock and called through the copy, so an observer may itself call
// setGalleryChangedPoster without deadlock. A poster replaced at that moment may still be called
// once.
void postGalleryChanged()
{
    KVWNimbrelPlugin::GalleryChangedPoster post;
    {
        std::lock_guard<std::mutex> lock(posterMutex());
        post = poster();
    }
    const fnd::String name(kKVWGalleryChangedNotification);
    // No lock is held while observers run. By default the notice goes to the
    // session's programs through the distributed centre.
    if (post)
        post(name);
    else
        ipc::DistributedNotificationCenter::defaultCenter().postNotification(name);
}

// Without utils the lookup still runs, with a null configuration.
fnd::String configuredView(std::string_view assetClass)
{
    KVWNimbrelUtilsImpl* utils = KVWNimbrelPlugin::nimbrelUtils();
    fnd::Ref<fnd::Dictionary> configuration
        = utils ? utils->nimbrelConfigurationDictionary(nullptr) : nullptr;
    return KVWViewIdentifierStringForAssetClass(assetClass, configuration.get());
}

} // namespace

// The poster applies to the whole process, not to one plug-in object. Passing an empty function
// brings back the distributed centre.
void KVWNimbrelPlugin::setGalleryChangedPoster(GalleryChangedPoster post)
{
    std::lock_guard<std::mutex> lock(posterMutex());
    poster() = std::move(post);
}

bool KVWNimbrelPlugin::hasPendingOperations(bool)
{
    return _temporarySpaceManager && _temporarySpaceManager->willOverlay();
}

// Lays the temporary space over the destination, then stages the album's view and type for the
// following overlay. The returned error is that of the overlay; setError keeps it as well.
fnd::Ref<fnd::Error> KVWNimbrelPlugin::processPendingOperations(bool)
{
    fnd::Ref<fnd::Error> error;
    if (_temporarySpaceManager) {
        error = _temporarySpaceManager->overlayToDestination();
        if (error)
            setError(error);
    }
    if (_requestedAlbumCreate && _temporarySpaceManager) {
        // The album shows its real kind only once its content has been laid
        // down: this goes with the next overlay.
        const fnd::String assetClass = albumAssetClass();
        auto properties = KVWPropertyDictionary::propertyDictionaryWithManager(*_manager);
        auto nimbrel = properties->dictionaryForNamespace(kOperationNimbrel);
        nimbrel->setObject(
            fnd::Value(configuredView(assetClass.utf8())), fnd::String("viewIdentifier"));
        // The view identifier is set in either case, the type only when the asset class maps to
        // one.
        if (auto type = KVWAssetTypeStringForAssetClass(assetClass.utf8()))
            nimbrel->setObject(fnd::Value(*type), fnd::String("type"));
        _temporarySpaceManager->setProperties(properties, fnd::String("/"));
        // Clearing the request makes this staging happen once per requested album, however often
        // pending work is processed.
        _requestedAlbumCreate = false;
    }
    return error;
}

// The user name is put on the album's exported properties before the base class concludes, and
// only in mode 2 with an album and a non-empty name.
void KVWNimbrelPlugin::concludeOperation()
{
    if (operationMode() == 2 && _localAlbum && !username().isEmpty())
        _localAlbum->photoDBExportedProperties()->setObject(
            fnd::Value(username()), fnd::String(KVWSubscribeServerUsernameKey));
    if (_notifyGalleryChanged) {
        // Announced once: a later operation that changes nothing is quiet.
        _notifyGalleryChanged = false;
        postGalleryChanged();
    }
    KVWPublishServiceSkyvaultBase::concludeOperation();
}

// Aborting the space matters to uploads under way: updateDistantImageFromLocalPhoto asks the
// space's isAborted() as well as shouldAbort() after each file.
void KVWNimbrelPlugin::abortOperation()
{
    KVWPublishServiceSkyvaultBase::abortOperation();
    if (_temporarySpaceManager)
        _temporarySpaceManager->abort();
}

// The result of removing the files is dropped on purpose, so leftovers on disk do not turn into an
// error of the operation.
void KVWNimbrelPlugin::cleanupOperation()
{
    if (_temporarySpaceManager)
        (void)_temporarySpaceManager->removeTemporaryFiles();
    KVWPublishServiceSkyvaultBase::cleanupOperation();
}

// Sends the properties straight through _session instead of staging them in the temporary space.
// On false the reason has been given to setError.
bool KVWNimbrelPlugin::_patchProperties(KVWPropertyDictionary& properties, const fnd::String& path)
{
    if (!_session) {
        setError(fnd::Error::create(fnd::String(WDErrorDomain), 110, nullptr));
        return false;
    }
    if (auto error = properties.patchAtPath(path, *_session)) {
        setError(error);
        return false;
    }
    return true;
}

// Reads the first record and ignores others. A missing level on the way down gives null and falls
// through, so the answer is an empty dictionary, not null. A record whose gallery namespace holds
// the title "Trips" gives one entry, SkyvaultSettingName with "Trips"; the view identifier is not
// read back.
fnd::Ref<fnd::Dictionary> KVWNimbrelPlugin::_convertPropsToSettings(const fnd::Array& records) const
{
    auto settings = fnd::Dictionary::createMutable();
    if (records.count() == 0)
        return settings;
    auto record = records.objectAtIndex(0).asDictionary();
    auto properties
        = record ? record->objectForKey(fnd::String(sv::SV_kSVProperties)).asDictionary() : nullptr;
    auto nimbrel
        = properties ? properties->objectForKey(kOperationNimbrel).asDictionary() : nullptr;
    fnd::Value title = nimbrel ? nimbrel->objectForKey(fnd::String("title")) : fnd::Value();
    if (title.isString())
        settings->setObject(title, fnd::String(SkyvaultSettingName));
    return settings;
}

void KVWNimbrelPlugin::_fillPropertyDictionary(
    KVWPropertyDictionary& properties, const fnd::Value& setting, const fnd::String& key) const
{
    // setGlobalSettings passes an empty key for a key that is not a string, and this test drops
    // it. Other unknown keys fall through both branches and are ignored.
    if (!setting.hasValue() || key.isEmpty())
        return;
    if (key == fnd::String(SkyvaultSettingName)) {
        properties.dictionaryForNamespace(kOperationNimbrel)
            ->setObject(setting, fnd::String("title"));
    } else if (key == fnd::String(SkyvaultSettingViewIdentifier)) {
        // The setting's value is an asset class, not a finished view identifier. It is translated
        // here, which can yield two properties from one setting.
        const std::string assetClass(setting.stringValue().utf8());
        auto nimbrel = properties.dictionaryForNamespace(kOperationNimbrel);
        nimbrel->setObject(fnd::Value(configuredView(assetClass)), fnd::String("viewIdentifier"));
        if (auto type = KVWAssetTypeStringForAssetClass(assetClass))
            nimbrel->setObject(fnd::Value(*type), fnd::String("type"));
    }
}

// Blocks the calling thread until the read has ended. Null means the read failed or had no result;
// an empty dictionary means it worked but found no title.
fnd::Ref<fnd::Dictionary> KVWNimbrelPlugin::globalSettings()
{
    KVWNimbrelUtilsImpl* utils = nimbrelUtils();
    auto credentials = utils ? utils->sharedCredentials() : nullptr;
    if (!credentials) {
        setError(fnd::Error::create(fnd::String(WDErrorDomain), 110, nullptr));
        return nullptr;
    }
    auto request = KVWSkyvaultTruthRequest(KVWSkyvaultTruthRead);
    request->setValue(fnd::Value(_manager ? _manager->defaultUserAgent() : fnd::String()),
        KVWSVTruthUserAgentKey);
    request->setValue(fnd::Value(fnd::String()), KVWSVTruthPathKey);
    request->setValue(fnd::Value(credentials->name()), KVWSVTruthUsernameKey);
    request->setValue(fnd::Value(int64_t(0)), KVWSVTruthDepthKey);
    request->setValue(fnd::Value(credentials), KVWSVTruthCredentialKey);
    // Two failures are told apart: a request that could not be sent ends here with code 110, while
    // one that was sent may still carry an error in its payload, read below.
    if (!KVWSkyvaultTruthSendSynchronously(request)) {
        setError(fnd::Error::create(fnd::String(WDErrorDomain), 110, nullptr));
        return nullptr;
    }
    auto error = KVWSkyvaultTruthPayloadValue(*request, KVWSVTruthErrorKey).as<fnd::Error>();
    setError(error);
    setTruthResult(
        KVWSkyvaultTruthPayloadValue(*request, KVWSVTruthResultKey).as<KVWSkyvaultTruthResult>());
    fnd::Ref<fnd::Dictionary> settings;
    if (auto result = truthResult(); !error && result)
        settings = _convertPropsToSettings(*result->arrayResult());
    // The result is held by the plug-in just long enough to be converted.
    setTruthResult(nullptr);
    return settings;
}

// Gathers the settings into one property dictionary and sends them as a single patch. Null
// settings or a missing manager return quietly, without an error.
void KVWNimbrelPlugin::setGlobalSettings(const fnd::Ref<fnd::Dictionary>& settings)
{
    if (!settings || !_manager)
        return;
    auto properties = KVWPropertyDictionary::propertyDictionaryWithManager(*_manager);
    for (const auto& [key, value] : *settings)
        _fillPropertyDictionary(
            *properties, value, key.isString() ? key.stringValue() : fnd::String());
    KVWNimbrelUtilsImpl* utils = nimbrelUtils();
    auto session = utils ? utils->sharedTruthSession() : nullptr;
    if (!session) {
        setError(fnd::Error::create(fnd::String(WDErrorDomain), 110, nullptr));
        return;
    }
    // utils cannot be null here, since the session came from it.
    setError(properties->patchAtPath(utils->galleryUploadPath(), *session));
}

void KVWNimbrelPlugin::setGlobalSetting(const fnd::Value& value, const fnd::String& key)
{
    setGlobalSettings(fnd::Dictionary::create({ { fnd::Value(key), value } }));
}

// Makes a full blocking read for one key, so call globalSettings() once when several are needed.
// Given what _convertPropsToSettings returns, SkyvaultSettingName is the one key that can be
// found.
fnd::Value KVWNimbrelPlugin::globalSettingForKey(const fnd::String& key)
{
    auto settings = globalSettings();
    return settings ? settings->objectForKey(key) : fnd::Value();
}

// Makes the gallery folder and gives it its default name and view. The returned dictionary holds
// the defaults that were sent, not values read back; a failed patch shows in the error.
fnd::Ref<fnd::Dictionary> KVWNimbrelPlugin::initializeGlobalSettings()
{
    KVWNimbrelUtilsImpl* utils = nimbrelUtils();
    auto session = utils ? utils->sharedTruthSession() : nullptr;
    if (!session) {
        setError(fnd::Error::create(fnd::String(WDErrorDomain), 110, nullptr));
        return nullptr;
    }
    auto made = session->makeCollectionAtPath(utils->galleryUploadPath(), true);
    // A folder that already exists counts as success, so this can be run again; the title and view
    // are then written anew with the defaults.
    if (!made->isSuccessful() && made->errorType() != sv::kSVErrorCollectionExists) {
        auto info = fnd::Dictionary::createMutable();
        info->setObject(
            fnd::Value(int64_t(made->httpStatusCode())), fnd::String(KVW_HTTP_STATUS_CODE));
        setError(fnd::Error::create(fnd::String(sv::SVKitErrorDomain), made->errorType(), info));
        return nullptr;
    }
    fnd::String title = localized("GalleryMyGallery");
    // Getting the key itself back means no translation was found, so the English text is used.
    if (title.isEmpty() || title == fnd::String("GalleryMyGallery"))
        title = "My Gallery";
    auto settings
        = fnd::Dictionary::create({ { fnd::Value(fnd::String(SkyvaultSettingViewIdentifier)),
                                        fnd::Value(fnd::String(SkyvaultViewIdentifierIndex)) },
            { fnd::Value(fnd::String(SkyvaultSettingName)), fnd::Value(title) } });
    setGlobalSettings(settings);
    return settings;
}
