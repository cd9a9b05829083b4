// Hosts, paths, URLs and image qualities from the service configuration.
#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"

#include "fnd/URL.hpp"

#include "publishhost/KVWStringAdditions.hpp"

#include "fnd/Path.hpp"
#include "net/NetSettings.hpp"

namespace {

// Turns the service configuration, backed by built-in settings and literal defaults, into hosts,
// paths, full URLs and image qualities. Names and folders come through textOr, which treats a
// missing, non-text or empty value as absent. The path methods join account name and folders, and
// the URL methods pass host and path to hostURL, which settles scheme and port. Application paths
// depend on _updownApplicationFolder, shared under _lock: until setApplicationFolder gives a
// non-empty folder they are empty, and so are the URLs built on them. Image qualities look in
// defaults() before the configuration.
fnd::String textOr(const fnd::Value& value, const fnd::String& fallback)
{
    return value.isString() && !value.stringValue().isEmpty() ? value.stringValue() : fallback;
}

} // namespace

fnd::Value KVWNimbrelUtilsImpl::configurationValue(std::string_view key)
{
    // The dictionary may be null; the caller then gets an empty Value and falls back to its own
    // default.
    auto configuration = nimbrelConfigurationDictionary(nullptr);
    return configuration ? configuration->objectForKey(fnd::String(key)) : fnd::Value();
}

fnd::String KVWNimbrelUtilsImpl::downloadHostName() { return textOr(configurationValue("web.host"), settings_.webHost); }
fnd::String KVWNimbrelUtilsImpl::galleryHostName() { return textOr(configurationValue("share.host"), settings_.galleryHost); }
fnd::String KVWNimbrelUtilsImpl::uploadHostName() { return textOr(configurationValue("pub.host"), settings_.publishHost); }
fnd::String KVWNimbrelUtilsImpl::fennaryHostName() { return textOr(configurationValue("fennary.host"), settings_.fennaryHost); }
fnd::String KVWNimbrelUtilsImpl::galleryPath() { return textOr(configurationValue("share.path"), "/Web/Sites/_gallery"); }
// Follows the configured path, so the default "/Web/Sites/_gallery" gives "_gallery".
fnd::String KVWNimbrelUtilsImpl::galleryFolder() { return fnd::path::lastPathComponent(galleryPath()); }
fnd::String KVWNimbrelUtilsImpl::uploadFolder() { return textOr(configurationValue("pub.path"), "/Web/Sites"); }

fnd::String KVWNimbrelUtilsImpl::galleryDownloadScheme()
{
    fnd::String scheme = textOr(configurationValue("share.scheme"), "https").lowercaseString();
    // Plain http survives only for a loopback host, the same rule hostURL applies; another scheme,
    // such as "ftp", becomes https.
    return scheme == "http" && net::isLoopbackHost(galleryHostName().utf8()) ? scheme : fnd::String("https");
}

fnd::String KVWNimbrelUtilsImpl::galleryDownloadPathWithUsername(const fnd::String& name) { return fnd::String("/") + name; }
fnd::String KVWNimbrelUtilsImpl::galleryDownloadPath() { return galleryDownloadPathWithUsername(accountName()); }
// galleryPath() must begin with "/", since nothing is put between it and the name: "ann" gives
// "/ann/Web/Sites/_gallery" by default.
fnd::String KVWNimbrelUtilsImpl::galleryUploadPathWithUsername(const fnd::String& name) { return fnd::String("/") + name + galleryPath(); }
fnd::String KVWNimbrelUtilsImpl::galleryUploadPathWithUsername() { return galleryUploadPathWithUsername(accountName()); }

void KVWNimbrelUtilsImpl::setApplicationFolder(const fnd::String& folder)
{
    std::lock_guard<std::recursive_mutex> lock(_lock);
    _updownApplicationFolder = folder;
}

fnd::String KVWNimbrelUtilsImpl::applicationUploadPath()
{
    // Stays held through the call to uploadFolder(); the mutex is recursive, so a nested lock on
    // this thread would not deadlock.
    std::lock_guard<std::recursive_mutex> lock(_lock);
    if (_updownApplicationFolder.isEmpty())
        return {};
    return uploadFolder() + "/" + _updownApplicationFolder;
}

fnd::String KVWNimbrelUtilsImpl::applicationUploadPathWithUsername()
{
    fnd::String folder;
    {
        // Copies the folder and releases the lock before accountName() and uploadFolder() run, so
        // the test and the result use one folder even if another thread sets a new one meanwhile.
        std::lock_guard<std::recursive_mutex> lock(_lock);
        folder = _updownApplicationFolder;
    }
    if (folder.isEmpty())
        return {};
    // With account "ann", folder "App" and the default upload folder this is "/ann/Web/Sites/App".
    return fnd::String("/") + accountName() + uploadFolder() + "/" + folder;
}

fnd::String KVWNimbrelUtilsImpl::applicationDownloadPath()
{
    fnd::String folder;
    {
        std::lock_guard<std::recursive_mutex> lock(_lock);
        folder = _updownApplicationFolder;
    }
    if (folder.isEmpty())
        return {};
    return fnd::String("/") + accountName() + downloadFolder() + "/" + folder;
}

fnd::String KVWNimbrelUtilsImpl::applicationFennaryPath()
{
    {
        std::lock_guard<std::recursive_mutex> lock(_lock);
        // The folder only decides whether there is a path; its name does not appear in the result,
        // which is the account's root.
        if (_updownApplicationFolder.isEmpty())
            return {};
    }
    return fnd::String("/") + accountName();
}

// scheme "://" host [":" port] path. Every URL is https unless the
// configuration says http for a loopback host; port 80 (or none) is not written.
fnd::String KVWNimbrelUtilsImpl::hostURL(std::string_view schemeKey, const fnd::String& host, std::string_view portKey, const fnd::String& path)
{
    fnd::String scheme = textOr(configurationValue(schemeKey), "https").lowercaseString();
    // The test is on the host passed in, so a configured "http" with a public host still gives
    // https.
    if (!(scheme == "http" && net::isLoopbackHost(host.utf8())))
        scheme = "https";
    fnd::Value port = configurationValue(portKey);
    fnd::String portText;
    if (port.isNumber() || port.isString()) {
        // The port may be held as a number or as text: 8443 and "8443" both end up as ":8443".
        int64_t number = port.isNumber() ? port.integerValue() : port.stringValue().integerValue();
        // A port outside 1 to 65535, such as 0 or 70000, is left out like 80 instead of failing
        // the whole URL.
        if (number != 80 && number > 0 && number < 65536)
            portText = fnd::String(":") + fnd::String(std::to_string(number));
    }
    return scheme + fnd::String("://") + host + portText + path;
}

fnd::String KVWNimbrelUtilsImpl::applicationUploadHost() { return hostURL("pub.scheme", uploadHostName(), "pub.port", {}); }
fnd::String KVWNimbrelUtilsImpl::applicationUploadHostWithUsername() { return hostURL("pub.scheme", uploadHostName(), "pub.port", fnd::String("/") + accountName()); }

fnd::String KVWNimbrelUtilsImpl::applicationUploadURL()
{
    fnd::String path = applicationUploadPath();
    // hostURL with an empty path would give a URL for the bare host, so a missing folder is passed
    // on as an empty text.
    return path.isEmpty() ? fnd::String() : hostURL("pub.scheme", uploadHostName(), "pub.port", path);
}

fnd::String KVWNimbrelUtilsImpl::applicationUploadURLWithUsername()
{
    fnd::String path = applicationUploadPathWithUsername();
    return path.isEmpty() ? fnd::String() : hostURL("pub.scheme", uploadHostName(), "pub.port", path);
}

fnd::String KVWNimbrelUtilsImpl::applicationDownloadURL()
{
    fnd::String path = applicationDownloadPath();
    return path.isEmpty() ? fnd::String() : hostURL("web.scheme", downloadHostName(), "web.port", path);
}

fnd::String KVWNimbrelUtilsImpl::applicationFennaryHost() { return hostURL("pub.scheme", fennaryHostName(), "pub.port", {}); }

fnd::String KVWNimbrelUtilsImpl::applicationFennaryURL()
{
    fnd::String path = applicationFennaryPath();
    return path.isEmpty() ? fnd::String() : hostURL("share.scheme", fennaryHostName(), "share.port", path);
}

fnd::String KVWNimbrelUtilsImpl::authenticatedGalleryDownloadURL()
{
    // Scheme, host and port only; galleryDownloadURLForPath puts the account's upload path after
    // it.
    return hostURL("pub.scheme", textOr(configurationValue("pub.host"), settings_.publishHost), "pub.port", {});
}

fnd::String KVWNimbrelUtilsImpl::galleryDownloadHost() { return hostURL("pub.scheme", galleryHostName(), "pub.port", {}); }
fnd::String KVWNimbrelUtilsImpl::galleryUploadHost() { return hostURL("pub.scheme", uploadHostName(), "pub.port", {}); }
fnd::String KVWNimbrelUtilsImpl::galleryUploadHostWithUsername() { return hostURL("pub.scheme", uploadHostName(), "pub.port", fnd::String("/") + accountName()); }
fnd::String KVWNimbrelUtilsImpl::galleryUploadURL() { return hostURL("pub.scheme", uploadHostName(), "pub.port", galleryUploadPathWithUsername()); }
fnd::String KVWNimbrelUtilsImpl::galleryDownloadURL() { return hostURL("share.scheme", galleryHostName(), "share.port", galleryDownloadPath()); }

fnd::String KVWNimbrelUtilsImpl::galleryDownloadURLWithUsername(const fnd::String& name)
{
    return hostURL("share.scheme", galleryHostName(), "share.port", galleryDownloadPathWithUsername(name));
}

fnd::String KVWNimbrelUtilsImpl::fennaryURLForAlbumNamed(const fnd::String& album, const fnd::String& name)
{
    // Goes to the gallery host under the name passed in, whereas downloadURLForAlbumNamed uses the
    // signed-in accountName().
    return galleryDownloadURLWithUsername(name) + "/" + KVWStringAdditions::addingPercentEscapes(album);
}

fnd::String KVWNimbrelUtilsImpl::downloadURLForAlbumNamed(const fnd::String& album)
{
    return galleryDownloadURL() + "/" + KVWStringAdditions::addingPercentEscapes(album);
}

fnd::String KVWNimbrelUtilsImpl::uploadURLForAlbumNamed(const fnd::String& album)
{
    // Unlike the download form, this one ends in "/", so a file name can be appended directly.
    return galleryUploadURL() + "/" + KVWStringAdditions::addingPercentEscapes(album) + "/";
}

fnd::String KVWNimbrelUtilsImpl::galleryDownloadURLForPath(const fnd::String& path, const fnd::String& accountUsername,
    const fnd::String& credentialUsername, const std::optional<fnd::String>& query)
{
    fnd::String base, basePath;
    // A credential user name selects the publishing host and the full upload path, such as
    // "/ann/Web/Sites/_gallery"; without one the public gallery host and the short "/ann" are
    // used. The path is built from accountUsername in both cases, and credentialUsername itself
    // never enters the URL.
    if (!credentialUsername.isEmpty()) {
        base = authenticatedGalleryDownloadURL();
        basePath = galleryUploadPathWithUsername(accountUsername);
    } else {
        base = galleryDownloadURLWithUsername({});
        basePath = galleryDownloadPathWithUsername(accountUsername);
    }
    // The path is escaped, so a "?", "#" or "%" in a folder name stays part of the path.
    fnd::String escaped = fnd::stringByAddingPercentEncoding(path, fnd::URLCharacterSet::Path);
    // An empty path means the account's gallery root, so no component is appended.
    fnd::String full = path.isEmpty() ? basePath : fnd::path::appendingPathComponent(basePath, escaped);
    fnd::String url = base + full;
    // The query is added as it stands, so the caller must have encoded it; a present but empty
    // query still adds the "?".
    if (query)
        url = url + "?" + *query;
    return url;
}

// Takes the first answer found: the value under overrideKey in defaults(), then the configuration,
// then the fallback. No range is enforced on any of them.
float KVWNimbrelUtilsImpl::quality(std::string_view overrideKey, std::string_view level, std::string_view key, float fallback)
{
    fnd::Value preferred = defaults().objectForKey(fnd::String(overrideKey));
    if (preferred.isNumber())
        return preferred.floatValue();
    // An empty text counts as not set, so the search goes on to the configuration.
    if (preferred.isString() && !preferred.stringValue().isEmpty())
        return preferred.stringValue().floatValue();
    fnd::Ref<fnd::Dictionary> table;
    // An empty level marks the poster frame and scrub sprite qualities, which share one flat
    // table; the others have a table for each image level.
    if (level.empty()) {
        table = configurationValue("scrubSpriteSettings.Pixora").asDictionary();
    } else {
        fnd::String application = _manager ? _manager->applicationID() : fnd::String();
        // Each application can have its own table: an ID of "app" reads "app.imageProcessingInfo",
        // while no manager or an empty ID reads the plain key.
        fnd::String processingKey = application.isEmpty() ? fnd::String("imageProcessingInfo") : application + ".imageProcessingInfo";
        auto processing = configurationValue(processingKey.utf8()).asDictionary();
        table = processing ? processing->objectForKey(fnd::String(level)).asDictionary() : nullptr;
    }
    fnd::Value value = table ? table->objectForKey(fnd::String(key)) : fnd::Value();
    // Unlike the override, a quality held as text in the configuration is not converted; the
    // fallback is used.
    return value.isNumber() ? value.floatValue() : fallback;
}

float KVWNimbrelUtilsImpl::bestQuality() { return quality("SkyvaultImageQualityActual", "original", "imageCompressionFactor", 0.83f); }
float KVWNimbrelUtilsImpl::imageQuality() { return quality("SkyvaultImageQualityWeb", "large", "imageCompressionFactor", 0.6f); }
float KVWNimbrelUtilsImpl::thumbnailQuality() { return quality("SkyvaultImageQualityPreview", "web", "imageCompressionFactor", 0.6f); }
float KVWNimbrelUtilsImpl::posterFrameQuality() { return quality("SkyvaultImageQualityPosterFrame", {}, "posterFrameQuality", 0.9f); }
float KVWNimbrelUtilsImpl::scrubSpriteQuality() { return quality("SkyvaultImageQualityScrubSprite", {}, "scrubSpriteQuality", 0.7f); }

int64_t KVWNimbrelUtilsImpl::scrubSpriteFrameCount()
{
    auto settings = configurationValue("scrubSpriteSettings.Pixora").asDictionary();
    fnd::Value value = settings ? settings->objectForKey("scrubSpriteFrameCount") : fnd::Value();
    // Only a missing or non-numeric value gives 20; a configured 0 is returned as 0.
    return value.isNumber() ? value.integerValue() : 20;
}

int64_t KVWNimbrelUtilsImpl::scrubSpriteFrameWidth()
{
    auto settings = configurationValue("scrubSpriteSettings.Pixora").asDictionary();
    fnd::Value value = settings ? settings->objectForKey("scrubSpriteFrameWidth") : fnd::Value();
    return value.isNumber() ? value.integerValue() : 160;
}

bool KVWNimbrelUtilsImpl::scrubSpriteEnabled()
{
    auto settings = configurationValue("scrubSpriteSettings.Pixora").asDictionary();
    fnd::Value value = settings ? settings->objectForKey("scrubSpriteEnabled") : fnd::Value();
    // Off unless configured, and a text such as "true" does not switch it on.
    return value.isBool() || value.isNumber() ? value.boolValue() : false;
}
