#pragma once
// The social plug-ins' settings operation, written once: a request makes a
// new settings controller of the plug-in's class (through the kit, so a
// posing class is honoured), initialised from the plug-in and the manager,
// reading its nib and texts from the plug-in's settings bundle when one is
// set, holding the request's settings; the previous controller is released
// first. And the outlet and action records the controllers' nibs connect.
// Ownership: the caller keeps the controller that beginSheetSettings hands
// back (null when the request could not start).
// Threads: the main thread.
// Errors: a request that cannot start answers null; nothing is thrown.

#include "publishing/base/KVWSheetSettings.hpp"

#include "appkit/ClassPosing.hpp"
#include "fnd/ClassInfo.hpp"

#include <span>

namespace publishing {

/// A new controller of `Controller` begun in `window`, or null (no manager,
/// no controller, or the controller refused to begin).
template<class Controller, class Plugin>
fnd::Ref<Controller> beginSheetSettings(Plugin& plugin, KVWPluginManagerProtocol* manager, const fnd::Ref<fnd::Bundle>& bundle,
    fnd::Object* window, const fnd::Ref<fnd::Dictionary>& settings, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
    const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin, fnd::Ref<Controller>& slot)
{
    slot = nullptr;
    if (!manager)
        return nullptr;
    auto controller = appkit::ClassPosing::allocate<Controller>();
    if (!controller)
        return nullptr;
    controller->initFromPlugin(plugin, *manager);
    if (bundle)
        controller->setResourceBundle(bundle);
    controller->setSettings(settings);
    slot = controller;
    if (!controller->beginSettingsInWindow(dynamic_cast<appkit::Window*>(window), modalDelegate, didEndSelector, contextInfo, embedded,
            forceLogin))
        slot = nullptr;
    return slot;
}

/// The outlet `key` of a controller's class record: the field read and set by key.
template<class Controller, class T>
void settingsOutlet(fnd::ClassBuilder<Controller>& c, const char* key, fnd::Ref<T> Controller::*field)
{
    c.property(key, fnd::Property {
        [field](const fnd::Object& o) { return fnd::Value(static_cast<const Controller&>(o).*field); },
        [field](fnd::Object& o, const fnd::Value& v) { static_cast<Controller&>(o).*field = v.as<T>(); } });
}

/// The action `selector` of a controller's class record: the method called with its sender.
template<class Controller>
void settingsAction(fnd::ClassBuilder<Controller>& c, const char* selector, void (Controller::*method)(fnd::Object*))
{
    c.method(selector, [method](Controller& s, std::span<const fnd::Value> args) {
        fnd::Ref<fnd::Object> sender = args.empty() ? nullptr : args[0].as<fnd::Object>();
        (s.*method)(sender.get());
        return fnd::Value();
    });
}

/// The outlets and actions every social plug-in's sheets have: the login
/// sheet, the settings sheet with its account, groups and album name, and
/// the setup sheet.
template<class Controller>
void socialSheetRecord(fnd::ClassBuilder<Controller>& c)
{
    settingsOutlet(c, "loginPanel", &Controller::_loginPanel);
    settingsOutlet(c, "loginWebView", &Controller::_loginWebView);
    settingsOutlet(c, "loginCloseButton", &Controller::_loginCloseButton);
    settingsOutlet(c, "settingsPanel", &Controller::_settingsPanel);
    settingsOutlet(c, "settingsTitle", &Controller::_settingsTitle);
    settingsOutlet(c, "settingsMessage", &Controller::_settingsMessage);
    settingsOutlet(c, "settingsOKButton", &Controller::_settingsOKButton);
    settingsOutlet(c, "settingsCancelButton", &Controller::_settingsCancelButton);
    settingsOutlet(c, "settingsLoginButton", &Controller::_settingsLoginButton);
    settingsOutlet(c, "settingsGroupsLabel", &Controller::_settingsGroupsLabel);
    settingsOutlet(c, "settingsGroupsMenu", &Controller::_settingsGroupsMenu);
    settingsOutlet(c, "settingsAlbumName", &Controller::_settingsAlbumName);
    settingsOutlet(c, "setupPanel", &Controller::_setupPanel);
    settingsOutlet(c, "setupTitle", &Controller::_setupTitle);
    settingsOutlet(c, "setupMessage", &Controller::_setupMessage);
    settingsOutlet(c, "setupOKButton", &Controller::_setupOKButton);
    settingsOutlet(c, "setupCancelButton", &Controller::_setupCancelButton);
    settingsAction(c, "hitLoginClose:", &Controller::hitLoginClose);
    settingsAction(c, "hitSettingsOK:", &Controller::hitSettingsOK);
    settingsAction(c, "hitSettingsCancel:", &Controller::hitSettingsCancel);
    settingsAction(c, "hitSettingsLogin:", &Controller::hitSettingsLogin);
    settingsAction(c, "hitSettingsGroupsMenu:", &Controller::hitSettingsGroupsMenu);
    settingsAction(c, "hitSetupOK:", &Controller::hitSetupOK);
    settingsAction(c, "hitSetupCancel:", &Controller::hitSetupCancel);
}

} // namespace publishing
