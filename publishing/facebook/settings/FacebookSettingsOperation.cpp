// The plug-in's settings operation: one settings controller per request.
#include "publishing/facebook/KVWFacebookPlugin.hpp"
#include "publishing/facebook/settings/KVWFacebookSettings.hpp"

#include "publishing/base/KVWSheetSettingsOperation.hpp"

// Passes a settings request to the shared sheet helper together with this plug-in's controller
// slot. The accessors read that slot afterwards, so host code asking for the controller or its
// settings depends on a request having filled it.
KVWFacebookPlugin::KVWFacebookPlugin() = default;

void KVWFacebookPlugin::beginSettingsInWindow(fnd::Object* window, const fnd::Ref<fnd::Dictionary>& settings, fnd::Object* modalDelegate,
    fnd::Selector didEndSelector, const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin)
{
    publishing::beginSheetSettings<KVWFacebookSettings>(*this, _manager.get(), settingsBundle_, window, settings, modalDelegate, didEndSelector,
        contextInfo, embedded, forceLogin, settingsController_);
}

KVWPluginSettingsProtocol* KVWFacebookPlugin::settingsController() { return settingsController_.get(); }

// Null until a controller exists, which differs from a controller whose settings are empty.
fnd::Ref<fnd::Dictionary> KVWFacebookPlugin::settings() { return settingsController_ ? settingsController_->settings() : nullptr; }
