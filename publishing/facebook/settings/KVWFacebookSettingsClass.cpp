// The Facebook settings controller's class record: the outlets the
// "FacebookSettings" nib connects, by key, and the actions its buttons send.
#include "publishing/facebook/settings/KVWFacebookSettings.hpp"

#include "publishing/base/KVWSheetSettingsOperation.hpp"

namespace {

using Controller = KVWFacebookSettings;

using publishing::settingsAction;
using publishing::settingsOutlet;

void setUpFacebookSettings(fnd::ClassBuilder<Controller>& c)
{
    publishing::socialSheetRecord(c);
    settingsOutlet(c, "settingsLegal", &Controller::_settingsLegal);
    settingsAction(c, "hitSettingsLegal:", &Controller::hitSettingsLegal);
}

} // namespace

APPKIT_DEFINE_CLASS(KVWFacebookSettings, "KVWFacebookSettings", setUpFacebookSettings)
