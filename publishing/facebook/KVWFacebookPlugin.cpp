// The principal class: identity, abort and settings.
#include "publishing/facebook/KVWFacebookPlugin.hpp"

#include "publishing/base/KVWPluginIcons.hpp"
#include "publishing/facebook/settings/KVWFacebookSettings.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/Log.hpp"

KVWFacebookPlugin::~KVWFacebookPlugin() = default;

void KVWFacebookPlugin::abortOperation()
{
    _abortFlag.store(true);
    KVWPublishServiceFacebookBase::abortOperation();
}

void KVWFacebookPlugin::cleanupOperation()
{
    _abortFlag.store(false);
    KVWPublishServiceFacebookBase::cleanupOperation();
}

void KVWFacebookPlugin::setGlobalSetting(const fnd::Value& value, const fnd::String& key)
{
    if (!settings_.apply(key.utf8(), value)) {
        fnd::log("Facebook: the setting %@ was refused", key);
        return;
    }
    if (!globalSettings_)
        globalSettings_ = fnd::Dictionary::createMutable();
    globalSettings_->setObject(value, key);
}

fnd::Value KVWFacebookPlugin::globalSettingForKey(const fnd::String& key)
{
    return globalSettings_ ? globalSettings_->objectForKey(key) : fnd::Value();
}

void KVWFacebookPlugin::setGlobalSettings(const fnd::Ref<fnd::Dictionary>& settings)
{
    settings_ = FacebookSettings();
    globalSettings_ = nullptr;
    if (!settings)
        return;
    for (const auto& entry : *settings)
        if (entry.key.isString())
            setGlobalSetting(entry.value, entry.key.stringValue());
}

fnd::Ref<fnd::Dictionary> KVWFacebookPlugin::globalSettings() { return globalSettings_; }

bool KVWFacebookPlugin::protectionSettingsDiffer(const fnd::Dictionary& a, const fnd::Dictionary& b) const
{
    const fnd::String key = "FacebookSettingProtection";
    fnd::Value first = a.objectForKey(key), second = b.objectForKey(key);
    if (!first.hasValue() && !second.hasValue())
        return false;
    return !(first == second);
}

fnd::String KVWFacebookPlugin::localized(const char* key, const char* english) const
{
    fnd::Ref<fnd::Bundle> bundle = fnd::Bundle::bundleForClass(staticClass());
    return bundle ? bundle->localizedStringForKey(key, english, {}) : fnd::String(english);
}

fnd::String KVWFacebookPlugin::toolbarLabel(bool published) const
{
    return published ? localized("UnpublishFBAlbumButtonLabel", "Unpublish") : localized("PublishFBAlbumButtonLabel", "Facebook");
}

fnd::String KVWFacebookPlugin::toolbarTooltip(bool published) const
{
    return published ? localized("UnpublishFBAlbumButtonTooltip", "Remove the album from Facebook")
                     : localized("PublishFBAlbumButtonTooltip", "Publish the album to Facebook");
}

fnd::Ref<fnd::Object> KVWFacebookPlugin::sizedIcon(int64_t size) const
{
    return publishing::sizedPluginIcon(staticClass(), size, { "sl-icon-small_facebook", "sl-icon_facebook", "tools_org-publish_fb" });
}
