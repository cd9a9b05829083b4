// The plug-in's settings.
#include "publishing/flickr/FlickrSettings.hpp"

#include "publishing/base/ServiceHost.hpp"

// Picks the endpoint that the key names and lets parseServiceHost fill in its scheme and host. An
// unknown key leaves the pointer null and ends the && chain before any parsing, and a non-string
// value ends it before stringValue() is read.
bool FlickrSettings::apply(std::string_view key, const fnd::Value& value)
{
    Endpoint* endpoint = key == kFlickrRESTHostSetting ? &rest
        : key == kFlickrUploadHostSetting              ? &upload
        : key == kFlickrReplaceHostSetting             ? &replace
        : key == kFlickrAuthorizationHostSetting       ? &authorization
        : key == kFlickrWebHostSetting                 ? &web
                                                       : nullptr;
    return endpoint && value.isString() && publishing::parseServiceHost(value.stringValue(), endpoint->scheme, endpoint->host);
}
