#pragma once
// The Facebook plug-in's settings, kept as its global settings: the REST host
// and the web host of the login pages (the service's public names unless
// set), and whether tagged people may be looked up by e-mail address (off:
// looking up sends people's addresses to the service).
// A host setting is "host[:port]" (https) or a URL with a scheme: "https://"
// always, "http://" only for a loopback host; any other value is refused and
// the setting keeps its previous value.
// Threads: a value type.

#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <string_view>

inline constexpr std::string_view kFacebookRESTHostSetting = "FacebookRESTHost";
inline constexpr std::string_view kFacebookWebHostSetting = "FacebookWebHost";
inline constexpr std::string_view kFacebookLookUpPeopleByEmailSetting = "FacebookLookUpPeopleByEmail";

struct FacebookSettings {
    fnd::String restScheme = "https";
    fnd::String restHost = "api.facebook.com";
    fnd::String webScheme = "https";
    fnd::String webHost = "www.facebook.com";
    bool lookUpPeopleByEmail = false;

    /// Applies one setting; false (and nothing changes) for an unknown key or a refused value.
    bool apply(std::string_view key, const fnd::Value& value);

    fnd::String restEndpoint() const { return restScheme + "://" + restHost + "/restserver.php"; }
    fnd::String webOrigin() const { return webScheme + "://" + webHost; }
};
