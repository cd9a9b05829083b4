// The plug-in's settings.
#include "publishing/facebook/FacebookSettings.hpp"

#include "net/NetSettings.hpp"

namespace {

// "host[:port]", "https://host[:port]" or, for a loopback host, "http://host[:port]".
bool parseHost(const fnd::String& text, fnd::String& scheme, fnd::String& host)
{
    std::string_view value = text.utf8();
    std::string_view chosenScheme = "https";
    if (size_t mark = value.find("://"); mark != std::string_view::npos) {
        chosenScheme = value.substr(0, mark);
        value.remove_prefix(mark + 3);
    }
    if (!value.empty() && value.back() == '/')
        value.remove_suffix(1);
    if (value.empty() || value.find_first_of("/?#@ \t\r\n") != std::string_view::npos)
        return false;
    std::string_view name = value;
    if (name.front() == '[') {
        size_t close = name.find(']');
        if (close == std::string_view::npos)
            return false;
        name = name.substr(1, close - 1);
    } else if (size_t colon = name.rfind(':'); colon != std::string_view::npos) {
        name = name.substr(0, colon);
    }
    if (chosenScheme == "http") {
        if (!net::isLoopbackHost(name))
            return false;
    } else if (chosenScheme != "https") {
        return false;
    }
    scheme = fnd::String(chosenScheme);
    host = fnd::String(value);
    return true;
}

} // namespace

bool FacebookSettings::apply(std::string_view key, const fnd::Value& value)
{
    if (key == kFacebookRESTHostSetting)
        return value.isString() && parseHost(value.stringValue(), restScheme, restHost);
    if (key == kFacebookWebHostSetting)
        return value.isString() && parseHost(value.stringValue(), webScheme, webHost);
    if (key == kFacebookLookUpPeopleByEmailSetting) {
        if (!value.isBool() && !value.isNumber())
            return false;
        lookUpPeopleByEmail = value.boolValue();
        return true;
    }
    return false;
}
