// The plug-in's settings operation: a settings controller per request over
// the plug-in's settings services.
#include "publishing/gallery/plugin/KVWNimbrelPlugin.hpp"
#include "publishing/gallery/plugin/KVWNimbrelSettingsServices.hpp"
#include "publishing/gallery/settings/KVWSkyvaultSettings.hpp"

#include "appkit/ClassPosing.hpp"
#include "appkit/Window.hpp"

// The controller of an earlier request is dropped first, so each early return leaves
// settingsController() and settings() answering null.
void KVWNimbrelPlugin::beginSettingsInWindow(fnd::Object* window, const fnd::Ref<fnd::Dictionary>& settings, fnd::Object* modalDelegate,
    fnd::Selector didEndSelector, const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin)
{
    _settings = nullptr;
    if (!_manager)
        return;
    // Made on the first request and kept for later ones; it has to exist before the controller is
    // initialised with a reference to it.
    if (!_settingsServices)
        _settingsServices = fnd::make<KVWNimbrelSettingsServices>(*this);
    auto controller = appkit::ClassPosing::allocate<KVWSkyvaultSettings>();
    if (!controller)
        return;
    // The controller does not retain the plug-in, which owns it.
    controller->initFromPlugin(nullptr, *_settingsServices, *_manager);
    if (_settingsBundle)
        controller->setResourceBundle(_settingsBundle);
    controller->setSettings(settings);
    // Stored before the sheet begins, so settingsController() already answers during that call. A
    // false answer clears it again. A window that is no appkit::Window is passed on as null.
    _settings = controller;
    if (!controller->beginSettingsInWindow(dynamic_cast<appkit::Window*>(window), modalDelegate, didEndSelector, contextInfo, embedded, forceLogin))
        _settings = nullptr;
}

KVWPluginSettingsProtocol* KVWNimbrelPlugin::settingsController() { return _settings.get(); }

fnd::Ref<fnd::Dictionary> KVWNimbrelPlugin::settings() { return _settings ? _settings->settings() : nullptr; }
