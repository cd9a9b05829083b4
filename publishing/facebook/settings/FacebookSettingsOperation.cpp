// The plug-in's settings operation: one settings controller per request.
#include "publishing/facebook/KVWFacebookPlugin.hpp"
#include "publishing/facebook/settings/KVWFacebookSettings.hpp"

#include "appkit/Window.hpp"

KVWFacebookPlugin::KVWFacebookPlugin() = default;

void KVWFacebookPlugin::beginSettingsInWindow(fnd::Object* window, const fnd::Ref<fnd::Dictionary>& settings, fnd::Object* modalDelegate,
    fnd::Selector didEndSelector, const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin)
{
    settingsController_ = nullptr;
    if (!_manager)
        return;
    auto controller = appkit::ClassPosing::allocate<KVWFacebookSettings>();
    if (!controller)
        return;
    controller->initFromPlugin(*this, *_manager);
    if (settingsBundle_)
        controller->setResourceBundle(settingsBundle_);
    controller->setSettings(settings);
    settingsController_ = controller;
    if (!controller->beginSettingsInWindow(dynamic_cast<appkit::Window*>(window), modalDelegate, didEndSelector, contextInfo, embedded, forceLogin))
        settingsController_ = nullptr;
}

KVWPluginSettingsProtocol* KVWFacebookPlugin::settingsController() { return settingsController_.get(); }

fnd::Ref<fnd::Dictionary> KVWFacebookPlugin::settings() { return settingsController_ ? settingsController_->settings() : nullptr; }
