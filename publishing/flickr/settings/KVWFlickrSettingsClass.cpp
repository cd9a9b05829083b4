// The Flickr settings controller's class record: the outlets the
// "FlickrSettings" nib connects, by key, and the actions its controls send.
#include "publishing/flickr/settings/KVWFlickrSettings.hpp"

#include "fnd/ClassInfo.hpp"

namespace {

using FlickrController = KVWFlickrSettings;

template<class T>
void flickrOutlet(fnd::ClassBuilder<FlickrController>& c, const char* key, fnd::Ref<T> FlickrController::*field)
{
    c.property(key, fnd::Property {
        [field](const fnd::Object& o) { return fnd::Value(static_cast<const FlickrController&>(o).*field); },
        [field](fnd::Object& o, const fnd::Value& v) { static_cast<FlickrController&>(o).*field = v.as<T>(); } });
}

void flickrAction(fnd::ClassBuilder<FlickrController>& c, const char* selector, void (FlickrController::*method)(fnd::Object*))
{
    c.method(selector, [method](FlickrController& s, std::span<const fnd::Value> args) {
        fnd::Ref<fnd::Object> sender = args.empty() ? nullptr : args[0].as<fnd::Object>();
        (s.*method)(sender.get());
        return fnd::Value();
    });
}

void setUpFlickrSettings(fnd::ClassBuilder<FlickrController>& c)
{
    flickrOutlet(c, "loginPanel", &FlickrController::_loginPanel);
    flickrOutlet(c, "loginWebView", &FlickrController::_loginWebView);
    flickrOutlet(c, "loginCloseButton", &FlickrController::_loginCloseButton);
    flickrOutlet(c, "settingsPanel", &FlickrController::_settingsPanel);
    flickrOutlet(c, "settingsTitle", &FlickrController::_settingsTitle);
    flickrOutlet(c, "settingsMessage", &FlickrController::_settingsMessage);
    flickrOutlet(c, "settingsOKButton", &FlickrController::_settingsOKButton);
    flickrOutlet(c, "settingsCancelButton", &FlickrController::_settingsCancelButton);
    flickrOutlet(c, "settingsLoginButton", &FlickrController::_settingsLoginButton);
    flickrOutlet(c, "settingsSizeLabel", &FlickrController::_settingsSizeLabel);
    flickrOutlet(c, "settingsSizeMenu", &FlickrController::_settingsSizeMenu);
    flickrOutlet(c, "settingsGroupsLabel", &FlickrController::_settingsGroupsLabel);
    flickrOutlet(c, "settingsGroupsMenu", &FlickrController::_settingsGroupsMenu);
    flickrOutlet(c, "settingsAlbumName", &FlickrController::_settingsAlbumName);
    flickrOutlet(c, "setupPanel", &FlickrController::_setupPanel);
    flickrOutlet(c, "setupTitle", &FlickrController::_setupTitle);
    flickrOutlet(c, "setupMessage", &FlickrController::_setupMessage);
    flickrOutlet(c, "setupOKButton", &FlickrController::_setupOKButton);
    flickrOutlet(c, "setupCancelButton", &FlickrController::_setupCancelButton);
    flickrAction(c, "hitLoginClose:", &FlickrController::hitLoginClose);
    flickrAction(c, "hitSettingsOK:", &FlickrController::hitSettingsOK);
    flickrAction(c, "hitSettingsCancel:", &FlickrController::hitSettingsCancel);
    flickrAction(c, "hitSettingsLogin:", &FlickrController::hitSettingsLogin);
    flickrAction(c, "hitSettingsSizeMenu:", &FlickrController::hitSettingsSizeMenu);
    flickrAction(c, "hitSettingsGroupsMenu:", &FlickrController::hitSettingsGroupsMenu);
    flickrAction(c, "hitSetupOK:", &FlickrController::hitSetupOK);
    flickrAction(c, "hitSetupCancel:", &FlickrController::hitSetupCancel);
}

} // namespace

APPKIT_DEFINE_CLASS(KVWFlickrSettings, "KVWFlickrSettings", setUpFlickrSettings)
