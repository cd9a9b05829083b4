// The gallery plug-in's album access: the album folder's access list from
// its protection settings, the e-mail contribution address (its PIN made,
// read back, published and removed), and deleting a whole album under a
// lock, hidden only once the lock is held.
// Secrets: PINs and passwords are never logged and never put in an error.
#include "publishing/gallery/plugin/KVWNimbrelPlugin.hpp"

#include "publishing/gallery/common/KVWNimbrelConstants.hpp"
#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"
#include "publishing/gallery/common/KVWSkyvaultViewIdentifiers.hpp"

#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/KVWStringAdditions.hpp"

#include "fnd/Exception.hpp"
#include "fnd/Path.hpp"
#include "svkit/MemberAccount.hpp"

namespace {

const fnd::String kAccessNimbrel(kKVWNimbrelNamespace);
const fnd::String kAccessPixora(kKVWPixoraNamespace);

// Keeps the HTTP status next to the service's error type, so whoever reads the error can tell
// apart two failures of the same type. No text from the reply is copied in, which keeps PINs out
// of errors.
fnd::Ref<fnd::Error> transactionError(const sv::Transaction& transaction)
{
    auto info = fnd::Dictionary::createMutable();
    info->setObject(fnd::Value(int64_t(transaction.httpStatusCode())), fnd::String(KVW_HTTP_STATUS_CODE));
    return fnd::Error::create(fnd::String(sv::SVKitErrorDomain), transaction.errorType(), info);
}

fnd::Ref<fnd::Array> rights(std::initializer_list<std::string_view> names)
{
    auto out = fnd::Array::createMutable();
    for (std::string_view name : names)
        out->addObject(fnd::Value(fnd::String(name)));
    return out;
}

// Gives back settings that can be written in place. A dictionary that is already mutable is
// returned as it is; otherwise a mutable copy, or a new empty dictionary, takes its place under
// `key`.
fnd::Ref<fnd::Dictionary> mutableSettings(const fnd::Ref<fnd::Dictionary>& properties, const fnd::String& key)
{
    if (!properties)
        return nullptr;
    auto settings = properties->objectForKey(key).asDictionary();
    if (settings && settings->isMutable())
        return settings;
    auto copy = settings ? fnd::dynamicRefCast<fnd::Dictionary>(settings->mutableCopy()) : fnd::Dictionary::createMutable();
    // The copy must be stored before it is returned: without this, the caller's writes would go
    // into a dictionary the album does not hold.
    properties->setObject(fnd::Value(copy), key);
    return copy;
}

// The PIN record of `folder` in a pinsForResourcesAtPaths result, or null.
fnd::Ref<fnd::Dictionary> pinRecord(const sv::Transaction& transaction, const fnd::String& folder)
{
    auto records = transaction.result().asDictionary();
    return records ? records->objectForKey(folder).asDictionary() : nullptr;
}

// Empty text stands for a missing record, a missing key and a value that is not a string, so
// callers need just one isEmpty test before they use a PIN or an address.
fnd::String textOf(const fnd::Dictionary* record, std::string_view key)
{
    fnd::Value value = record ? record->objectForKey(fnd::String(key)) : fnd::Value();
    return value.isString() ? value.stringValue() : fnd::String();
}

} // namespace

// Builds one include element around three empty elements. Each carries its own xmlns, so the
// fragment needs no namespace from its surroundings. updatePublishPermissions stores it as the
// "discoverable" property of an album that may be found.
fnd::String KVWNimbrelPlugin::discoverableProperty()
{
    std::string content;
    for (const char* name : { "title", "viewIdentifier", "useritemguid" })
        content += std::string("<") + name + " xmlns=\"" + std::string(kKVWNimbrelNamespace) + "\"/>";
    return fnd::String("<include>" + content + "</include>");
}

// Works from the protection name in the local album's settings. No name means nothing is written.
// The account's own name means a hidden album with no grant for anyone. Another name, say "guest",
// gets read and read-comments, while visitors who are not logged in are denied both.
void KVWNimbrelPlugin::updatePublishPermissions()
{
    if (!_localAlbum || !_temporarySpaceManager)
        return;
    auto settings = _localAlbum->photoDBLocalProperties()->objectForKey(serviceKey()).asDictionary();
    fnd::Value protection = settings ? settings->objectForKey(fnd::String(SkyvaultSettingProtectionUsernameKey)) : fnd::Value();
    const fnd::String name = protection.isString() ? protection.stringValue() : fnd::String();
    const fnd::String owner = username();
    // The comparison ignores case, so "Anna" in the settings is the owner "anna" and not a second
    // user to be granted access.
    const bool ownName = !name.isEmpty() && name.caseInsensitiveCompare(owner) == fnd::ComparisonResult::Same;
    fnd::Value shown = settings ? settings->objectForKey(fnd::String(SkyvaultSettingShowAlbumKey)) : fnd::Value();
    // A missing show-album entry counts as shown; it takes a stored 0 or the owner's own name to
    // hide the album.
    const bool hidden = ownName || (shown.hasValue() && shown.integerValue() == 0);
    if (name.isEmpty())
        return; // an unprotected album gets no access list
    auto access = fnd::Dictionary::createMutable();
    if (!ownName)
        access->setObject(fnd::Value(fnd::Dictionary::create({ { fnd::String(sv::SV_kSVGrant), rights({ sv::SV_kSVRead, sv::SV_kSVReadComments }) } })),
            sv::SecondaryUser::principalIDWithName(name, owner));
    // Reading is denied to visitors in both cases; what changes is discovery. A shown album grants
    // it, so the album can be found though its contents stay closed, and a hidden album denies it
    // as well.
    auto visitors = hidden
        ? fnd::Dictionary::create({ { fnd::String(sv::SV_kSVDeny), rights({ sv::SV_kSVRead, sv::SV_kSVReadComments, sv::SV_kSVDiscover }) } })
        : fnd::Dictionary::create({ { fnd::String(sv::SV_kSVDeny), rights({ sv::SV_kSVRead, sv::SV_kSVReadComments }) },
              { fnd::String(sv::SV_kSVGrant), rights({ sv::SV_kSVDiscover }) } });
    access->setObject(fnd::Value(visitors), sv::SecondaryUser::principalIDWithName("unauthenticated", owner));
    // Set under the same condition as the discover grant above; the two must change together.
    if (!hidden)
        _temporarySpaceManager->setProperty(fnd::Value(discoverableProperty()), fnd::String("discoverable"), userPropertiesNamespace(),
            fnd::String("/"));
    // The list goes on the temporary collection, which the overlay lays onto the album.
    auto error = _temporarySpaceManager->_makeCollectionAtPath(fnd::String("/"));
    // The access list needs the collection made just before, so it is skipped when that failed and
    // the first error is the one reported.
    if (!error)
        error = _temporarySpaceManager->setAccess(*access, fnd::String("/"));
    if (error)
        setError(error);
}

// Mode 1 compares the new settings with the distant album's and makes, publishes or removes the
// PIN. Mode 2 changes no PIN and just brings the new settings in line with the service. Another
// mode does neither and returns true. A failed request sets the error and returns false at once,
// so later steps do not run.
bool KVWNimbrelPlugin::setUpContributionAddress(int64_t mode)
{
    if (!_manager || !_session || !_localAlbum)
        return false;
    // NEW is written to below and so must be the mutable dictionary held by the exported
    // properties. OLD is only read, and is null when there is no distant album.
    auto NEW = mutableSettings(_localAlbum->photoDBExportedProperties(), serviceKey());
    auto OLD = _distantAlbum ? _distantAlbum->photoDBLocalProperties()->objectForKey(serviceKey()).asDictionary() : nullptr;
    const fnd::String folder = albumPath();
    // Null settings read as false, so for an album with no distant counterpart a switched-on
    // option counts as newly switched on.
    auto flag = [](const fnd::Dictionary* settings, std::string_view key) {
        return settings && settings->objectForKey(fnd::String(key)).boolValue();
    };
    const fnd::String pinKey(SkyvaultSettingMobilePinKey), emailKey(SkyvaultSettingMobileEmailKey);
    auto properties = KVWPropertyDictionary::propertyDictionaryWithManager(*_manager);
    auto pixora = properties->dictionaryForNamespace(kAccessPixora);
    // Both PINs wait here until the properties are patched; activation and deletion come at the
    // end of the method.
    fnd::String toActivate, toDelete;
    auto failed = [&](const sv::Transaction& transaction) {
        setError(transactionError(transaction));
        return false;
    };
    if (mode == 1) {
        // Acts on the change from off to on. An album that already allowed mobile contributions
        // gets no second PIN.
        if (flag(NEW.get(), SkyvaultSettingAllowMobileKey) && !flag(OLD.get(), SkyvaultSettingAllowMobileKey)) {
            auto info = fnd::Dictionary::create({ { fnd::String(sv::kSVResourceType), fnd::String(sv::kSVPhotoPage) } });
            auto made = _session->createPinForResourceAtPath(folder, info.get());
            if (!made->isSuccessful())
                return failed(*made);
            auto record = made->result().asDictionary();
            // A reply without a PIN leaves this empty; then nothing is stored under the PIN key
            // and the activation step is skipped.
            toActivate = textOf(record.get(), sv::kSVMobilePublishPin);
            if (!toActivate.isEmpty())
                NEW->setObject(fnd::Value(toActivate), pinKey);
            const fnd::String address = textOf(record.get(), sv::kSVMobilePublishAddress);
            if (!address.isEmpty())
                NEW->setObject(fnd::Value(address), emailKey);
        }
        // The change from on to off. The PIN to delete is taken from the service's record for the
        // folder, not from the local settings, which may hold none.
        if (flag(OLD.get(), SkyvaultSettingAllowMobileKey) && !flag(NEW.get(), SkyvaultSettingAllowMobileKey)) {
            auto pins = _session->pinsForResourcesAtPaths({ folder });
            if (!pins->isSuccessful())
                return failed(*pins);
            if (auto record = pinRecord(*pins, folder)) {
                toDelete = textOf(record.get(), sv::kSVMobilePublishPin);
                NEW->removeObjectForKey(pinKey);
                NEW->removeObjectForKey(emailKey);
            }
        }
        // Runs after the PIN was made or removed, so it publishes what NEW holds now. It is not
        // tied to a change: while the option is on, each mode 1 call writes the string values
        // again.
        if (flag(NEW.get(), SkyvaultSettingShowEmailKey)) {
            for (auto [from, to] : { std::pair { &pinKey, "mobilePin" }, std::pair { &emailKey, "mobileEmail" } }) {
                fnd::Value value = NEW->objectForKey(*from);
                if (value.isString())
                    pixora->setObject(value, fnd::String(to));
            }
        } else if (flag(OLD.get(), SkyvaultSettingShowEmailKey)) {
            // The address was shown before and no longer is, so both published values are
            // overwritten with empty text.
            pixora->setObject(fnd::Value(fnd::String()), fnd::String("mobilePin"));
            pixora->setObject(fnd::Value(fnd::String()), fnd::String("mobileEmail"));
        }
    } else if (mode == 2) {
        if (flag(OLD.get(), SkyvaultSettingAllowMobileKey)) {
            // The service is asked only when the settings hold no PIN yet, which saves a request
            // on later calls.
            if (!NEW->objectForKey(pinKey).hasValue()) {
                auto pins = _session->pinsForResourcesAtPaths({ folder });
                if (!pins->isSuccessful())
                    return failed(*pins);
                if (auto record = pinRecord(*pins, folder)) {
                    const fnd::String pin = textOf(record.get(), sv::kSVMobilePublishPin);
                    const fnd::String address = textOf(record.get(), sv::kSVMobilePublishAddress);
                    if (!pin.isEmpty())
                        NEW->setObject(fnd::Value(pin), pinKey);
                    if (!address.isEmpty())
                        NEW->setObject(fnd::Value(address), emailKey);
                }
            }
        } else {
            // The distant album allows no mobile contributions, or there is none, so a PIN and
            // address left in the settings would be out of date.
            NEW->removeObjectForKey(pinKey);
            NEW->removeObjectForKey(emailKey);
        }
    }
    // The date goes in after this test; set earlier, it would itself count as a property and cause
    // a patch when nothing else had changed.
    if (properties->hasProperties()) {
        properties->dictionaryForNamespace(kAccessNimbrel)
            ->setObject(fnd::Value(KVWStringAdditions::RFC1123DateString(fnd::Date::now())), fnd::String("updated"));
        // Leaving here skips activation and deletion, so neither PIN changes state on the service
        // when the album's properties could not be written.
        if (!_patchProperties(*properties, folder))
            return false;
    }
    if (!toActivate.isEmpty()) {
        auto activated = _session->activatePin(toActivate);
        if (!activated->isSuccessful())
            return failed(*activated);
    }
    if (!toDelete.isEmpty()) {
        auto deleted = _session->deletePin(toDelete);
        if (!deleted->isSuccessful())
            return failed(*deleted);
    }
    return true;
}

// Returns true when the album is gone, including when the service no longer had it. The steps run
// in a fixed order: PIN, lock, hide, delete, unlock, then a request for the parent folder.
bool KVWNimbrelPlugin::deleteDistantAlbum(KVWPhotoDBProtocol&)
{
    // Without a folder name there is no album to delete, so the method stops before it sends a
    // request.
    if (!_manager || !_session || directoryName().isEmpty())
        return false;
    const fnd::String folder = albumPath();
    // The album's PIN goes with it; a failure here keeps nothing from the deletion.
    try {
        auto pins = _session->pinsForResourcesAtPaths({ folder });
        if (pins->isSuccessful())
            if (auto record = pinRecord(*pins, folder)) {
                const fnd::String pin = textOf(record.get(), sv::kSVMobilePublishPin);
                if (!pin.isEmpty())
                    (void)_session->deletePin(pin);
            }
    } catch (const fnd::Exception&) {
    }
    fnd::Ref<fnd::Error> error;
    auto locked = _session->lockResourceAtPath(folder);
    // With no lock, nothing is hidden or deleted. The request for the parent folder below is still
    // sent, and the method returns false.
    if (!locked->isSuccessful()) {
        error = fnd::Error::create(fnd::String(sv::SVKitErrorDomain), locked->errorType(), nullptr);
    } else {
        // Hidden only once the lock is held; shown again when the deletion fails.
        KVWNimbrelUtilsImpl* utils = nimbrelUtils();
        fnd::Ref<fnd::Dictionary> configuration = utils ? utils->nimbrelConfigurationDictionary(nullptr) : nullptr;
        // Patches the view identifier alone on the album folder. It is called with the None class
        // to hide the album and with the album's own class to bring it back. Both results are
        // dropped: the outcome rests on the deletion.
        auto view = [&](std::string_view assetClass) {
            auto properties = KVWPropertyDictionary::propertyDictionaryWithManager(*_manager);
            properties->dictionaryForNamespace(kAccessNimbrel)
                ->setObject(fnd::Value(KVWViewIdentifierStringForAssetClass(assetClass, configuration.get())), fnd::String("viewIdentifier"));
            return properties->patchAtPath(folder, *_session);
        };
        (void)view(SkyvaultViewIdentifierNone);
        auto deleted = _session->deleteResourceAtPath(folder);
        // Not found counts as success, because the folder is gone either way; showing the album
        // again would then have no target.
        if (!deleted->isSuccessful() && deleted->errorType() != sv::kSVErrorNotFound) {
            error = transactionError(*deleted);
            (void)view(albumAssetClass().utf8());
        }
        (void)_session->unlockResourceAtPath(folder);
    }
    // Asks for the folder above the album, so for "/gallery/100" it goes to "/gallery". The answer
    // is dropped and cannot change the method's result.
    auto query = fnd::Dictionary::create({ { "webdav-method", "TRUTHGET" }, { "depth", "0" }, { "synchronize", "true" } });
    (void)_session->getDataAtPath(fnd::path::deletingLastPathComponent(folder), nullptr, query.get());
    // Also runs on success, where the null error replaces one left from an earlier operation.
    setError(error);
    return !error;
}
