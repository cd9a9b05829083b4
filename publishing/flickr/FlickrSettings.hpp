#pragma once
// The Flickr plug-in's settings, kept as its global settings: the hosts of
// its five endpoints, the service's public names unless set. Paths are
// fixed: REST "/services/rest/", upload "/services/upload/", replace
// "/services/replace/", authorization page "/services/auth/fresh/"; the web
// host names the photo pages and the keychain records.
// A host setting is "host[:port]" (https) or a URL with a scheme: "https://"
// always, "http://" only for a loopback host; any other value is refused and
// the setting keeps its previous value.
// Threads: a value type.

#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <string_view>

inline constexpr std::string_view kFlickrRESTHostSetting = "FlickrRESTHost";
inline constexpr std::string_view kFlickrUploadHostSetting = "FlickrUploadHost";
inline constexpr std::string_view kFlickrReplaceHostSetting = "FlickrReplaceHost";
inline constexpr std::string_view kFlickrAuthorizationHostSetting = "FlickrAuthorizationHost";
inline constexpr std::string_view kFlickrWebHostSetting = "FlickrWebHost";

struct FlickrSettings {
    struct Endpoint {
        fnd::String scheme = "https";
        fnd::String host;
        fnd::String origin() const { return scheme + "://" + host; }
    };
    Endpoint rest { "https", "api.flickr.com" };
    Endpoint upload { "https", "up.flickr.com" };
    Endpoint replace { "https", "up.flickr.com" };
    Endpoint authorization { "https", "www.flickr.com" };
    Endpoint web { "https", "www.flickr.com" };

    /// Applies one setting; false (and nothing changes) for an unknown key or a refused value.
    bool apply(std::string_view key, const fnd::Value& value);

    /// The REST endpoint, "?" included: a GET appends its query right after it.
    fnd::String restEndpoint() const { return rest.origin() + "/services/rest/?"; }
    fnd::String uploadEndpoint() const { return upload.origin() + "/services/upload/"; }
    fnd::String replaceEndpoint() const { return replace.origin() + "/services/replace/"; }
    fnd::String authorizationPage() const { return authorization.origin() + "/services/auth/fresh/?"; }
    fnd::String photoPage(const fnd::String& photoID) const { return web.origin() + "/tools/uploader_edit.gne?ids=" + photoID; }
};
