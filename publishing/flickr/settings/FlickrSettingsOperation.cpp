// The plug-in's settings operation: one settings controller per request.
#include "publishing/flickr/KVWFlickrPlugin.hpp"
#include "publishing/flickr/settings/KVWFlickrSettings.hpp"

#include "publishing/base/KVWSheetSettingsOperation.hpp"

// Runs the plug-in's settings requests through the sheet code shared in
// publishing::beginSheetSettings. Each request passes the plug-in, its manager, the optional
// bundle and settingsController_, the slot that the two accessors read afterwards. While that slot
// is empty, settingsController() and settings() both give null, so callers must allow for it.
KVWFlickrPlugin::KVWFlickrPlugin() = default;

void KVWFlickrPlugin::beginSettingsInWindow(fnd::Object* window, const fnd::Ref<fnd::Dictionary>& settings, fnd::Object* modalDelegate,
    fnd::Selector didEndSelector, const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin)
{
    publishing::beginSheetSettings<KVWFlickrSettings>(*this, _manager.get(), settingsBundle_, window, settings, modalDelegate, didEndSelector,
        contextInfo, embedded, forceLogin, settingsController_);
}

KVWPluginSettingsProtocol* KVWFlickrPlugin::settingsController() { return settingsController_.get(); }

fnd::Ref<fnd::Dictionary> KVWFlickrPlugin::settings() { return settingsController_ ? settingsController_->settings() : nullptr; }
