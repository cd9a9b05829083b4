// The Facebook settings controller's class record: the outlets the
// "FacebookSettings" nib connects, by key, and the actions its buttons send.
#include "publishing/facebook/settings/KVWFacebookSettings.hpp"

#include "fnd/ClassInfo.hpp"

namespace {

using Controller = KVWFacebookSettings;

template<class T>
void facebookOutlet(fnd::ClassBuilder<Controller>& c, const char* key, fnd::Ref<T> Controller::*field)
{
    c.property(key, fnd::Property {
        [field](const fnd::Object& o) { return fnd::Value(static_cast<const Controller&>(o).*field); },
        [field](fnd::Object& o, const fnd::Value& v) { static_cast<Controller&>(o).*field = v.as<T>(); } });
}

void facebookAction(fnd::ClassBuilder<Controller>& c, const char* selector, void (Controller::*method)(fnd::Object*))
{
    c.method(selector, [method](Controller& s, std::span<const fnd::Value> args) {
        fnd::Ref<fnd::Object> sender = args.empty() ? nullptr : args[0].as<fnd::Object>();
        (s.*method)(sender.get());
        return fnd::Value();
    });
}

void setUpFacebookSettings(fnd::ClassBuilder<Controller>& c)
{
    facebookOutlet(c, "loginPanel", &Controller::_loginPanel);
    facebookOutlet(c, "loginWebView", &Controller::_loginWebView);
    facebookOutlet(c, "loginCloseButton", &Controller::_loginCloseButton);
    facebookOutlet(c, "settingsPanel", &Controller::_settingsPanel);
    facebookOutlet(c, "settingsTitle", &Controller::_settingsTitle);
    facebookOutlet(c, "settingsMessage", &Controller::_settingsMessage);
    facebookOutlet(c, "settingsLegal", &Controller::_settingsLegal);
    facebookOutlet(c, "settingsOKButton", &Controller::_settingsOKButton);
    facebookOutlet(c, "settingsCancelButton", &Controller::_settingsCancelButton);
    facebookOutlet(c, "settingsLoginButton", &Controller::_settingsLoginButton);
    facebookOutlet(c, "settingsGroupsLabel", &Controller::_settingsGroupsLabel);
    facebookOutlet(c, "settingsGroupsMenu", &Controller::_settingsGroupsMenu);
    facebookOutlet(c, "settingsAlbumName", &Controller::_settingsAlbumName);
    facebookOutlet(c, "setupPanel", &Controller::_setupPanel);
    facebookOutlet(c, "setupTitle", &Controller::_setupTitle);
    facebookOutlet(c, "setupMessage", &Controller::_setupMessage);
    facebookOutlet(c, "setupOKButton", &Controller::_setupOKButton);
    facebookOutlet(c, "setupCancelButton", &Controller::_setupCancelButton);
    facebookAction(c, "hitLoginClose:", &Controller::hitLoginClose);
    facebookAction(c, "hitSettingsOK:", &Controller::hitSettingsOK);
    facebookAction(c, "hitSettingsCancel:", &Controller::hitSettingsCancel);
    facebookAction(c, "hitSettingsLogin:", &Controller::hitSettingsLogin);
    facebookAction(c, "hitSettingsGroupsMenu:", &Controller::hitSettingsGroupsMenu);
    facebookAction(c, "hitSettingsLegal:", &Controller::hitSettingsLegal);
    facebookAction(c, "hitSetupOK:", &Controller::hitSetupOK);
    facebookAction(c, "hitSetupCancel:", &Controller::hitSetupCancel);
}

} // namespace

APPKIT_DEFINE_CLASS(KVWFacebookSettings, "KVWFacebookSettings", setUpFacebookSettings)
