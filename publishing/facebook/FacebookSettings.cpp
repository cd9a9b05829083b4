// The plug-in's settings.
#include "publishing/facebook/FacebookSettings.hpp"

#include "publishing/base/ServiceHost.hpp"

using publishing::parseServiceHost;

// Checks the type before changing anything: host texts go to parseServiceHost, which receives
// scheme and host together, and the look-up switch accepts a boolean or a number. Other keys
// return false.
bool FacebookSettings::apply(std::string_view key, const fnd::Value& value)
{
    if (key == kFacebookRESTHostSetting)
        return value.isString() && parseServiceHost(value.stringValue(), restScheme, restHost);
    if (key == kFacebookWebHostSetting)
        return value.isString() && parseServiceHost(value.stringValue(), webScheme, webHost);
    if (key == kFacebookLookUpPeopleByEmailSetting) {
        if (!value.isBool() && !value.isNumber())
            return false;
        lookUpPeopleByEmail = value.boolValue();
        return true;
    }
    return false;
}
