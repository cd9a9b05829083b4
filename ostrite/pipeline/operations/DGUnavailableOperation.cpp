// The unavailable operation: a stored dictionary carried unchanged.

#include "ostrite/pipeline/operations/DGUnavailableOperation.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/core/facade/Ostrite.hpp"

// Keeps one stored dictionary and serves it as both the settings and the archive form, so what
// came in goes out again as the same object. Both apply calls end in settings_; the enabled and
// interactive setters are empty. The attributes are derived from that dictionary on first request
// and cached in attributes_, so they describe whatever was applied before that request.
FND_DEFINE_CLASS(DGUnavailableOperation)

void DGUnavailableOperation::applySettingsDictionary(const fnd::Dictionary* dictionary)
{
    settings_ = fnd::Ref<fnd::Dictionary>::retain(const_cast<fnd::Dictionary*>(dictionary));
}

void DGUnavailableOperation::applyArchiveDictionary(const fnd::Dictionary* dictionary)
{
    applySettingsDictionary(dictionary);
}

fnd::Ref<fnd::Dictionary> DGUnavailableOperation::settingsDictionary() const
{
    return settings_;
}

fnd::Ref<fnd::Dictionary> DGUnavailableOperation::archiveDictionary() const
{
    return settings_;
}

void DGUnavailableOperation::setEnabled(bool) { }

void DGUnavailableOperation::setInteractive(bool) { }

fnd::String DGUnavailableOperation::localizedStringFor(const fnd::String& key) const
{
    if (fnd::Ref<fnd::Bundle> engineBundle = Ostrite::bundle())
        return engineBundle->localizedStringForKey(key, fnd::String(), _stringsTableName());
    return key;
}

fnd::Ref<fnd::Dictionary> DGUnavailableOperation::attributes() const
{
    if (attributes_)
        return attributes_;
    auto made = fnd::Dictionary::createMutable();
    made->setObject(fnd::Value(true), fnd::Value(kDGOperationUnavailable));
    fnd::String displayName;
    // Gives an empty string for no dictionary, a missing key or a value that is not a string, so
    // the code below needs only isEmpty().
    auto text = [this](std::string_view key) {
        fnd::Value value = settings_ ? settings_->objectForKey(fnd::Value(key)) : fnd::Value();
        return value.isString() ? value.asString() : fnd::String();
    };
    const fnd::String identifier = text(kDGOperationIdentifier);
    const fnd::String legacyName = text(kDGLegacyOperationNameKey);
    // A current identifier wins over a legacy name. With identifier "A" and no class name, "A"
    // also serves as the class name; a legacy name fills in the identifier but no class name.
    if (!identifier.isEmpty()) {
        made->setObject(fnd::Value(identifier), fnd::Value(kDGOperationIdentifier));
        const fnd::String className = text(kDGOperationClassName);
        made->setObject(fnd::Value(className.isEmpty() ? identifier : className),
            fnd::Value(kDGOperationClassName));
        displayName = text(kDGOperationDisplayName);
        if (displayName.isEmpty())
            displayName = localizedStringFor(identifier);
    } else if (!legacyName.isEmpty()) {
        made->setObject(fnd::Value(legacyName), fnd::Value(kDGOperationIdentifier));
        displayName = localizedStringFor(legacyName);
    }
    // The two texts are joined without a separator, so any space has to come from the localised
    // string. With neither identifier nor legacy name, that string is the whole display name.
    made->setObject(fnd::Value(displayName + localizedStringFor("unavailable")),
        fnd::Value(kDGOperationDisplayName));
    attributes_ = made;
    return attributes_;
}

fnd::Ref<fnd::Object> DGUnavailableOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGUnavailableOperation>(DGOperation::copy());
    if (!copied)
        return nullptr;
    // Attributes already built travel with the copy; if there are none yet, the copy builds its
    // own from its settings_.
    copied->settings_ = settings_ ? fnd::dynamicRefCast<fnd::Dictionary>(settings_->copy()) : nullptr;
    copied->attributes_
        = attributes_ ? fnd::dynamicRefCast<fnd::Dictionary>(attributes_->mutableCopy()) : nullptr;
    return copied;
}
