// The Flickr settings controller's class record: the outlets the
// "FlickrSettings" nib connects, by key, and the actions its controls send.
#include "publishing/flickr/settings/KVWFlickrSettings.hpp"

#include "publishing/base/KVWSheetSettingsOperation.hpp"

namespace {

using FlickrController = KVWFlickrSettings;

using publishing::settingsAction;
using publishing::settingsOutlet;

void setUpFlickrSettings(fnd::ClassBuilder<FlickrController>& c)
{
    publishing::socialSheetRecord(c);
    settingsOutlet(c, "settingsSizeLabel", &FlickrController::_settingsSizeLabel);
    settingsOutlet(c, "settingsSizeMenu", &FlickrController::_settingsSizeMenu);
    settingsAction(c, "hitSettingsSizeMenu:", &FlickrController::hitSettingsSizeMenu);
}

} // namespace

APPKIT_DEFINE_CLASS(KVWFlickrSettings, "KVWFlickrSettings", setUpFlickrSettings)
