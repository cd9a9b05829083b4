// The plug-in's settings operation: one settings controller per request.
#include "publishing/flickr/KVWFlickrPlugin.hpp"
#include "publishing/flickr/settings/KVWFlickrSettings.hpp"

#include "appkit/Window.hpp"

KVWFlickrPlugin::KVWFlickrPlugin() = default;

void KVWFlickrPlugin::beginSettingsInWindow(fnd::Object* window, const fnd::Ref<fnd::Dictionary>& settings, fnd::Object* modalDelegate,
    fnd::Selector didEndSelector, const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin)
{
    settingsController_ = nullptr;
    if (!_manager)
        return;
    auto controller = appkit::ClassPosing::allocate<KVWFlickrSettings>();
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

KVWPluginSettingsProtocol* KVWFlickrPlugin::settingsController() { return settingsController_.get(); }

fnd::Ref<fnd::Dictionary> KVWFlickrPlugin::settings() { return settingsController_ ? settingsController_->settings() : nullptr; }
