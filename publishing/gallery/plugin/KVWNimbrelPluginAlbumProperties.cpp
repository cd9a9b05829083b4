// The gallery plug-in's album properties: a new album folder's first
// properties, the changed settings written to the service, the service's
// values copied back into the host's album, the scrub sprite, and the
// class's answers about an album settings dictionary.
// The distant album's values are those the album read stored in its local
// properties; all writes go into the temporary space at "/".
#include "publishing/gallery/plugin/KVWNimbrelPlugin.hpp"

#include "publishing/gallery/common/KVWNimbrelConstants.hpp"
#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"
#include "publishing/gallery/common/KVWNimbrelValues.hpp"
#include "publishing/gallery/common/KVWSkyvaultViewIdentifiers.hpp"

#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/KVWStringAdditions.hpp"

#include "fnd/Path.hpp"

namespace {

const fnd::String kAlbumNimbrel(kKVWNimbrelNamespace);
const fnd::String kAlbumPixora(kKVWPixoraNamespace);

// A null dictionary reads as having no value. The methods below rely on this when there is no
// distant album or no settings for the service.
fnd::Value entry(const fnd::Dictionary* dictionary, std::string_view key)
{
    return dictionary ? dictionary->objectForKey(fnd::String(key)) : fnd::Value();
}

// Two entries differ when exactly one is missing, or both are there and unequal.
bool differs(const fnd::Dictionary& a, const fnd::Dictionary& b, std::string_view key)
{
    // Two missing entries are equal. With a size of 1 on one side and none on the other they
    // differ, without a default being assumed for the missing one.
    fnd::Value x = a.objectForKey(fnd::String(key)), y = b.objectForKey(fnd::String(key));
    if (!x.hasValue() || !y.hasValue())
        return x.hasValue() != y.hasValue();
    return !(x == y);
}

// The numeric settings go to the service as text, so a stored 4 becomes "4".
fnd::String decimal(const fnd::Value& value) { return fnd::String(std::to_string(value.integerValue())); }

// With `make` false this only looks: the result may be null or immutable and the properties stay
// as they were. With `make` true the result can be written to and is the dictionary the properties
// hold.
fnd::Ref<fnd::Dictionary> settingsIn(const fnd::Ref<fnd::Dictionary>& properties, const fnd::String& serviceKey, bool make)
{
    auto settings = properties->objectForKey(serviceKey).asDictionary();
    if (settings && settings->isMutable())
        return settings;
    if (!make)
        return settings;
    auto copy = settings ? fnd::dynamicRefCast<fnd::Dictionary>(settings->mutableCopy()) : fnd::Dictionary::createMutable();
    // Storing the copy ties it to the album; writes to an unattached copy would be lost.
    properties->setObject(fnd::Value(copy), serviceKey);
    return copy;
}

} // namespace

// Fills the root of the temporary space with the properties a new album starts with. It sends no
// request itself; setting _requestedAlbumCreate at the end records that an album was asked for.
void KVWNimbrelPlugin::createDistantAlbumWithUUID(const fnd::String& uuid)
{
    if (!_manager || !_temporarySpaceManager)
        return;
    // Where case does not matter, one spelling is stored: "AB-1" and "ab-1" both become "ab-1".
    const fnd::String uid = uidsAreCaseInsensitive() ? uuid.lowercaseString() : uuid;
    const fnd::String root("/");
    _temporarySpaceManager->setProperty(fnd::Value(_manager->defaultAuthoringClient()), fnd::String("publishingClient"),
        userPropertiesNamespace(), root);
    _temporarySpaceManager->setProperty(fnd::Value(_manager->applicationID()), fnd::String("syncsWith"), kAlbumNimbrel, root);
    _temporarySpaceManager->setProperty(fnd::Value(fnd::String("1")), fnd::String("allowsVideoContent"), kAlbumNimbrel, root);
    _temporarySpaceManager->setProperty(fnd::Value(uid), fnd::String("useritemguid"), kAlbumNimbrel, root);
    KVWNimbrelUtilsImpl* utils = nimbrelUtils();
    fnd::Ref<fnd::Dictionary> configuration = utils ? utils->nimbrelConfigurationDictionary(nullptr) : nullptr;
    // A new album starts with the None view, the one deleteDistantAlbum uses to hide an album.
    // readAlbumListing takes an entry as an album only by its Pixora or Lumetra view, so this text
    // does not mark it as one.
    _temporarySpaceManager->setProperty(fnd::Value(KVWViewIdentifierStringForAssetClass(SkyvaultViewIdentifierNone, configuration.get())),
        fnd::String("viewIdentifier"), kAlbumNimbrel, root);
    _requestedAlbumCreate = true;
}

// Compares the local album with the values last read from the service and collects just the
// differences, as text, in one property dictionary. That dictionary goes into the temporary space,
// and the sprite follows if its photos or the key photo changed.
void KVWNimbrelPlugin::updateDistantAlbumProperties()
{
    if (!_manager || !_localAlbum || !_temporarySpaceManager)
        return;
    auto L = _localAlbum->photoDBLocalProperties();
    if (!L)
        return;
    // Settings are only read here, so no empty dictionary is added to an album that has none.
    auto LS = settingsIn(L, serviceKey(), false);
    // Without a distant album both E and ES are null, and each value the local album has counts as
    // changed.
    fnd::Ref<fnd::Dictionary> E = _distantAlbum ? _distantAlbum->photoDBLocalProperties() : nullptr;
    fnd::Ref<fnd::Dictionary> ES = E ? E->objectForKey(serviceKey()).asDictionary() : nullptr;
    auto properties = KVWPropertyDictionary::propertyDictionaryWithManager(*_manager);
    auto nimbrel = properties->dictionaryForNamespace(kAlbumNimbrel);
    auto pixora = properties->dictionaryForNamespace(kAlbumPixora);

    // How a value turns into property text: its string, its whole number, or the show flag turned
    // round into a hidden flag.
    enum class Form { Text, Decimal, Hidden };
    // One property to compare. `settings` chooses the service's settings over the album's own
    // properties on both sides. `distantKey` is for a value kept under another key on the distant
    // side; left empty, `key` serves for both. `into` is a plain pointer, kept valid by the
    // nimbrel and pixora references above.
    struct Row {
        bool settings;
        std::string_view key;
        fnd::Dictionary* into;
        const char* property;
        Form form;
        std::string_view distantKey = {};
    };
    // A further property that follows the same rule needs just a row here, plus a line in
    // readAlbumListing that reads it back; without that line it would look changed on each run.
    // The user order is compared with the distant original order, not with the distant user order.
    const Row rows[] = {
        { false, KVWPublishSetNameKey, nimbrel.get(), "title", Form::Text },
        { false, KVWPublishSetCommentsKey, nimbrel.get(), "content", Form::Text },
        { true, SkyvaultSettingShowCaptionsKey, nimbrel.get(), "showCaptions", Form::Decimal },
        { true, SkyvaultSettingShowDownloadLinkKey, nimbrel.get(), "download", Form::Decimal },
        { true, SkyvaultSettingAllowContributionsKey, nimbrel.get(), "addPhoto", Form::Decimal },
        { true, SkyvaultSettingAllowMobileKey, nimbrel.get(), "allowMobile", Form::Decimal },
        { true, SkyvaultSettingShowAlbumKey, nimbrel.get(), "userHidden", Form::Hidden },
        { true, SkyvaultSettingShowSettingsKey, pixora.get(), "advancedSettings", Form::Decimal },
        { true, SkyvaultSettingProtectionUsernameKey, nimbrel.get(), "accessLogin", Form::Text },
        { false, KVWPublishSetUserOrderKey, nimbrel.get(), "userorder", Form::Text, KVWPublishSetOriginalUserOrderKey },
        { false, KVWPublishSetRollInfoKey, pixora.get(), "rollInfo", Form::Text },
        { false, KVWPublishSetSlideshowSettingsKey, pixora.get(), "slideshowSettings", Form::Text },
        { true, SkyvaultSettingPhotoSizeKey, pixora.get(), "publishSize", Form::Decimal },
        { false, KVWPublishSetSortOrderKey, pixora.get(), "sortOrder", Form::Decimal },
        { false, KVWPublishSetSortDirectionKey, pixora.get(), "sortDirection", Form::Decimal },
    };
    // The source is written only while the distant album has none.
    fnd::Value source = entry(L.get(), KVWPublicationSourceUIDKey);
    // Once the distant album names a source, a different local one does not replace it.
    if (source.hasValue() && !entry(E.get(), KVWPublicationSourceUIDKey).hasValue())
        pixora->setObject(source, fnd::String("sourceGuid"));
    for (const Row& row : rows) {
        fnd::Value mine = entry(row.settings ? LS.get() : L.get(), row.key);
        fnd::Value theirs = entry(row.settings ? ES.get() : E.get(), row.distantKey.empty() ? row.key : row.distantKey);
        // A value missing locally is not a request to clear it: the distant one stays. Equal
        // values are left out to keep the patch to real changes.
        if (!mine.hasValue() || mine == theirs)
            continue;
        fnd::Value text;
        switch (row.form) {
        case Form::Text: text = fnd::Value(mine.stringValue()); break;
        case Form::Decimal: text = fnd::Value(decimal(mine)); break;
        // The service stores the opposite of the host's flag: show 0 is sent as "1" and show 1 as
        // "0". readAlbumListing turns it back.
        case Form::Hidden: text = fnd::Value(fnd::String(mine.integerValue() == 0 ? "1" : "0")); break;
        }
        row.into->setObject(text, fnd::String(row.property));
        // The album's name is the one row whose change also marks the gallery as changed.
        if (row.key == KVWPublishSetNameKey)
            _notifyGalleryChanged = true;
    }
    // The contribution address shows only where e-mail contributions are set up.
    const bool showLocal = LS && LS->containsKey(fnd::String(SkyvaultSettingAllowMobileKey))
        && entry(LS.get(), SkyvaultSettingShowEmailKey).integerValue() != 0;
    const bool showDistant = entry(ES.get(), SkyvaultSettingShowEmailKey).integerValue() != 0;
    // A missing distant value reads as not shown, so a local 1 against nothing sends "1", while a
    // local 0 against nothing sends nothing.
    if (showLocal != showDistant)
        nimbrel->setObject(fnd::Value(fnd::String(showLocal ? "1" : "0")), fnd::String("showMobile"));

    fnd::Value key = entry(L.get(), KVWPublishSetKeyPhotoUIDKey);
    fnd::Value sprites = entry(L.get(), KVWPublishSetSpriteUIDsKey);
    bool remake = false;
    // A new key photo is written only if the album holds that photo, since the path is made from
    // it. It also forces a new sprite, whose properties include the index of the key photo's
    // frame.
    if (key.hasValue() && !(key == entry(E.get(), KVWPublishSetKeyPhotoUIDKey))) {
        if (auto keyPhoto = _localAlbum->photoWithUID(key.stringValue())) {
            pixora->setObject(fnd::Value(key.stringValue()), fnd::String("keyImageGuid"));
            nimbrel->setObject(fnd::Value(rootNameForPhoto(*keyPhoto)), fnd::String("keyImagePath"));
            remake = true;
        }
    }
    // With the key photo unchanged, the sprite is made again when the host asks for it or when its
    // list of photos differs from the distant one.
    if (!remake)
        remake = entry(L.get(), KVWPublishSetForceRegenerateSpriteKey).boolValue()
            || (sprites.hasValue() && !(sprites == entry(E.get(), KVWPublishSetSpriteUIDsKey)));
    // The sprite's identifiers are album properties like the others: a change
    // to them alone dates and versions the album too.
    if (remake && sprites.hasValue())
        nimbrel->setObject(fnd::Value(sprites.stringValue()), fnd::String("spriteGuids"));
    // This test must follow the last real property and precede the date: an unchanged album then
    // keeps its old date and version on the service.
    if (properties->hasProperties()) {
        nimbrel->setObject(fnd::Value(KVWStringAdditions::RFC1123DateString(fnd::Date::now())), fnd::String("updated"));
        pixora->setObject(fnd::Value(fnd::String(std::to_string(_localAlbum->version()))), fnd::String("PropertiesVersion"));
    }
    const fnd::String root("/");
    // These two are set whether or not something changed, and so stand outside the dictionary
    // tested above.
    _temporarySpaceManager->setProperty(fnd::Value(fnd::String("1")), fnd::String("allowsVideoContent"), kAlbumNimbrel, root);
    _temporarySpaceManager->setProperty(fnd::Value(_manager->defaultAuthoringClient()), fnd::String("lastAuthoringClient"),
        userPropertiesNamespace(), root);
    _temporarySpaceManager->setProperties(properties, root);
    // Comes after the album's properties are in place, because the sprite adds its own properties
    // to the same root once its file has been put there.
    if (remake)
        _createSpriteForUIDs(sprites.hasValue() ? sprites.stringValue() : fnd::String());
}

// The reverse of updateDistantAlbumProperties: values read from the service overwrite the host's.
// A value the service did not give leaves the local one alone.
void KVWNimbrelPlugin::updateLocalAlbumProperties()
{
    if (!_localAlbum || !_distantAlbum)
        return;
    auto L = _localAlbum->photoDBLocalProperties();
    auto E = _distantAlbum->photoDBLocalProperties();
    if (!L || !E)
        return;
    // Asked for as writable, since the values copied below must end up in the album's own
    // settings.
    auto LS = settingsIn(L, serviceKey(), true);
    auto ES = settingsIn(E, serviceKey(), true);
    // An equal value is not written again, so the target dictionary is touched only by a real
    // difference.
    auto copy = [](fnd::Dictionary& to, const fnd::Dictionary& from, std::string_view key) {
        fnd::Value value = from.objectForKey(fnd::String(key));
        if (value.hasValue() && !(value == to.objectForKey(fnd::String(key))))
            to.setObject(value, fnd::String(key));
    };
    copy(*L, *E, KVWPublishSetNameKey);
    copy(*L, *E, KVWPublishSetCommentsKey);
    // The contribution PIN and e-mail address are not in this list; setUpContributionAddress fills
    // them from the service.
    for (std::string_view key : { SkyvaultSettingShowCaptionsKey, SkyvaultSettingShowDownloadLinkKey, SkyvaultSettingAllowContributionsKey,
             SkyvaultSettingAllowMobileKey, SkyvaultSettingShowEmailKey, SkyvaultSettingShowAlbumKey, SkyvaultSettingShowSettingsKey,
             SkyvaultSettingProtectionUsernameKey })
        copy(*LS, *ES, key);
    copy(*L, *E, KVWPublishSetUserOrderKey);
    // Mode 2 is the background read, and there the local roll information is kept.
    if (operationMode() != 2)
        copy(*L, *E, KVWPublishSetRollInfoKey);
    copy(*L, *E, KVWPublishSetSlideshowSettingsKey);
    copy(*L, *E, KVWPublishSetKeyPhotoUIDKey);
    copy(*LS, *ES, SkyvaultSettingPhotoSizeKey);
    copy(*L, *E, KVWPublishSetSortOrderKey);
    copy(*L, *E, KVWPublishSetSortDirectionKey);
}

// Has the host draw one image from the listed photos, puts it into the temporary space and then
// describes it in the album's properties. An empty list removes the published sprite instead. The
// steps run in this order so that the description follows a file that is there.
void KVWNimbrelPlugin::_createSpriteForUIDs(const fnd::String& uids)
{
    if (!_manager || !_localAlbum || !_temporarySpaceManager)
        return;
    const std::vector<fnd::String> ids = kvwvalues::splitList(uids);
    // With no photos listed there is nothing to draw, so the published scrubSprite.jpg is deleted
    // and the properties are left alone.
    if (ids.empty()) {
        (void)_deleteAtPath(pathForItemNamed(fnd::path::appendingPathExtension("scrubSprite", "jpg")));
        return;
    }
    std::vector<fnd::Ref<KVWHostPhoto>> found;
    std::vector<fnd::String> foundIds;
    // Identifiers without a photo are skipped, and the two lists stay in step. With A, B and C
    // listed and B gone, the frames are A and C, the count is 2 and C has index 1.
    for (const fnd::String& id : ids)
        if (auto photo = _localAlbum->photoWithPublicationUID(id)) {
            found.push_back(photo);
            foundIds.push_back(id);
        }
    KVWNimbrelUtilsImpl* utils = nimbrelUtils();
    // 160 and 0.7 stand in for the frame width and the quality when the account utilities are
    // missing.
    const int64_t frame = utils ? utils->scrubSpriteFrameWidth() : 160;
    const double quality = utils ? utils->scrubSpriteQuality() : 0.7;
    const fnd::String file = found.empty() ? fnd::String()
                                           : _localAlbum->prepareSpriteForPhotos(found, quality, fnd::Size { double(frame), double(frame) });
    // No photo was found or the host made no file. The request to regenerate stays set, so a later
    // update tries again.
    if (file.isEmpty())
        return;
    // The extension follows the file the host made, so the published name matches its format.
    const fnd::String name = fnd::path::appendingPathExtension("scrubSprite", fnd::path::pathExtension(file));
    auto error = _temporarySpaceManager->putLocalFileAtPath(file, name);
    // An abort without an error ends here too, just without reporting one.
    if (error || _temporarySpaceManager->isAborted()) {
        // The album never points at a sprite that did not arrive.
        if (error)
            setError(error);
        return;
    }
    // A separate dictionary, because the caller has already handed its own to the temporary space.
    auto properties = KVWPropertyDictionary::propertyDictionaryWithManager(*_manager);
    auto nimbrel = properties->dictionaryForNamespace(kAlbumNimbrel);
    const fnd::String width(std::to_string(frame));
    nimbrel->setObject(fnd::Value(name), fnd::String("scrubSpritePath"));
    nimbrel->setObject(fnd::Value(width), fnd::String("scrubSpriteFrameWidth"));
    // The frames are square: the host was asked for frame by frame, so the width serves as the
    // height too.
    nimbrel->setObject(fnd::Value(width), fnd::String("scrubSpriteFrameHeight"));
    nimbrel->setObject(fnd::Value(fnd::String(std::to_string(found.size()))), fnd::String("scrubSpriteFrameCount"));
    fnd::Value key = _localAlbum->photoDBLocalProperties()->objectForKey(fnd::String(KVWPublishSetKeyPhotoUIDKey));
    if (key.isString() && !key.stringValue().isEmpty()) {
        // The index counts among the frames, as the frame count does.
        const bool insensitive = uidsAreCaseInsensitive();
        // Both sides of the comparison are lowercased where case does not matter. If the key photo
        // is not among the frames, no index is written.
        const fnd::String wanted = insensitive ? key.stringValue().lowercaseString() : key.stringValue();
        for (size_t i = 0; i < foundIds.size(); ++i)
            if ((insensitive ? foundIds[i].lowercaseString() : foundIds[i]) == wanted) {
                nimbrel->setObject(fnd::Value(fnd::String(std::to_string(i))), fnd::String("scrubSpriteKeyFrameIndex"));
                break;
            }
    }
    // Cleared only after the file was put in place; the earlier returns leave it set, so that a
    // failed sprite is made again.
    _localAlbum->photoDBLocalProperties()->removeObjectForKey(fnd::String(KVWPublishSetForceRegenerateSpriteKey));
    _temporarySpaceManager->setProperties(properties, fnd::String("/"));
}

bool KVWNimbrelPlugin::photoSizeSettingsDiffer(const fnd::Dictionary& a, const fnd::Dictionary& b) const
{
    return differs(a, b, SkyvaultSettingPhotoSizeKey);
}

bool KVWNimbrelPlugin::protectionSettingsDiffer(const fnd::Dictionary& a, const fnd::Dictionary& b) const
{
    return differs(a, b, SkyvaultSettingProtectionUsernameKey);
}

// Covers the settings that need just a property update. Photo size and protection are left out
// because they have their own comparisons above.
bool KVWNimbrelPlugin::infoSettingsDiffer(const fnd::Dictionary& a, const fnd::Dictionary& b) const
{
    for (std::string_view key : { SkyvaultSettingShowCaptionsKey, SkyvaultSettingShowDownloadLinkKey, SkyvaultSettingAllowContributionsKey,
             SkyvaultSettingAllowMobileKey, SkyvaultSettingMobileEmailKey, SkyvaultSettingShowAlbumKey, SkyvaultSettingShowSettingsKey,
             SkyvaultSettingShowEmailKey })
        if (differs(a, b, key))
            return true;
    return false;
}

// Either way of contributing is enough: uploads by visitors or the e-mail address.
bool KVWNimbrelPlugin::allowsContributions(const fnd::Dictionary& settings) const
{
    return entry(&settings, SkyvaultSettingAllowContributionsKey).boolValue() || entry(&settings, SkyvaultSettingAllowMobileKey).boolValue();
}

fnd::String KVWNimbrelPlugin::contributionEmailAddress(const fnd::Dictionary& settings) const
{
    return entry(&settings, SkyvaultSettingMobileEmailKey).stringValue();
}

// Turns the stored choice into size flags. A missing value and one outside the three cases both
// give 2, so 3 gives 2 just as an empty setting does.
int64_t KVWNimbrelPlugin::photoSizeSetting(const fnd::Dictionary& settings) const
{
    fnd::Value value = entry(&settings, SkyvaultSettingPhotoSizeKey);
    if (!value.hasValue())
        return 2;
    switch (value.integerValue()) {
    case 1: return kKVWSizeLargeFull;
    case 4: return kKVWSizeLargeScaled;
    // Choice 5 sets two flags at once, the scaled large image and the original; callers must test
    // bits and not compare the whole number.
    case 5: return int64_t(kKVWSizeLargeScaled) | int64_t(kKVWSizeOriginal);
    default: return 2;
    }
}

// Tells an absent setting from a bad one: nothing stored gives 4, while 1 to 3 pass through and
// other numbers, such as 7, give 0.
int64_t KVWNimbrelPlugin::showCaptionsSetting(const fnd::Dictionary& settings) const
{
    fnd::Value value = entry(&settings, SkyvaultSettingShowCaptionsKey);
    if (!value.hasValue())
        return 4;
    const int64_t mode = value.integerValue();
    return mode >= 1 && mode <= 3 ? mode : 0;
}

// Writes straight into the caller's dictionary, which must therefore be mutable.
void KVWNimbrelPlugin::setProtectionUsername(const fnd::String& name, fnd::Dictionary& settings) const
{
    settings.setObject(fnd::Value(name), fnd::String(SkyvaultSettingProtectionUsernameKey));
}

fnd::String KVWNimbrelPlugin::protectionUsername(const fnd::Dictionary& settings) const
{
    return entry(&settings, SkyvaultSettingProtectionUsernameKey).stringValue();
}

fnd::String KVWNimbrelPlugin::serviceUsernameForSettings(const fnd::Dictionary& settings) const
{
    return entry(&settings, SkyvaultSettingServiceUsernameKey).stringValue();
}
