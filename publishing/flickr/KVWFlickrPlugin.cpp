// The principal class: identity, abort and settings.
#include "publishing/flickr/KVWFlickrPlugin.hpp"

#include "publishing/base/KVWPluginIcons.hpp"
#include "publishing/flickr/settings/KVWFlickrSettings.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/Log.hpp"

KVWFlickrPlugin::~KVWFlickrPlugin() = default;

void KVWFlickrPlugin::abortOperation()
{
    _abortFlag.store(true);
    KVWPublishServiceFlickrBase::abortOperation();
}

void KVWFlickrPlugin::cleanupOperation()
{
    _abortFlag.store(false);
    KVWPublishServiceFlickrBase::cleanupOperation();
}

void KVWFlickrPlugin::setGlobalSetting(const fnd::Value& value, const fnd::String& key)
{
    if (!settings_.apply(key.utf8(), value)) {
        fnd::log("Flickr: the setting %@ was refused", key);
        return;
    }
    if (!globalSettings_)
        globalSettings_ = fnd::Dictionary::createMutable();
    globalSettings_->setObject(value, key);
}

fnd::Value KVWFlickrPlugin::globalSettingForKey(const fnd::String& key)
{
    return globalSettings_ ? globalSettings_->objectForKey(key) : fnd::Value();
}

void KVWFlickrPlugin::setGlobalSettings(const fnd::Ref<fnd::Dictionary>& settings)
{
    settings_ = FlickrSettings();
    globalSettings_ = nullptr;
    if (!settings)
        return;
    for (const auto& entry : *settings)
        if (entry.key.isString())
            setGlobalSetting(entry.value, entry.key.stringValue());
}

fnd::Ref<fnd::Dictionary> KVWFlickrPlugin::globalSettings() { return globalSettings_; }

fnd::String KVWFlickrPlugin::localized(const char* key, const char* fallback) const
{
    fnd::Ref<fnd::Bundle> bundle = fnd::Bundle::bundleForClass(staticClass());
    return bundle ? bundle->localizedStringForKey(key, fallback, {}) : fnd::String(fallback);
}

fnd::Ref<fnd::Object> KVWFlickrPlugin::sizedIcon(int64_t size) const
{
    return publishing::sizedPluginIcon(staticClass(), size, { "sl-icon-small_flickr", "sl-icon_flickr", "tools_org-publish_flickr" });
}
