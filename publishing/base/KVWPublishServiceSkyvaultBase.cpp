// The publishing plug-in base class.
#include "publishing/base/KVWPublishServiceSkyvaultBase.hpp"

#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/Scrambler.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Path.hpp"
#include "fnd/URL.hpp"
#include "net/NetSettings.hpp"
#include "net/Redaction.hpp"

#include <algorithm>
#include <cctype>

// Not registered by name: each plug-in module carries its own copy of this
// class, and only principal classes go into the registry.
const fnd::ClassInfo& KVWPublishServiceSkyvaultBase::staticClass()
{
    static fnd::ClassInfo& info = fnd::detail::makeClassInfo<KVWPublishServiceSkyvaultBase>(
        "KVWPublishServiceSkyvaultBase", &fnd::Object::staticClass(), nullptr);
    return info;
}

KVWPublishServiceSkyvaultBase::KVWPublishServiceSkyvaultBase() = default;
KVWPublishServiceSkyvaultBase::~KVWPublishServiceSkyvaultBase() = default;

bool KVWPublishServiceSkyvaultBase::initWithManager(KVWPluginManagerProtocol& manager)
{
    // The manager is stored before postInitialize because that reads it for the authorization
    // entry. If it fails the reference is dropped again, and the default-username methods then
    // find no manager.
    _manager = fnd::Ref<KVWPluginManagerProtocol>::retain(&manager);
    if (!postInitialize()) {
        _manager = nullptr;
        return false;
    }
    return true;
}

// Loads the service's key and secret from the manager's authorization dictionary, under
// serviceKey(). A service that needs no key succeeds without consulting the manager; one that does
// fails when the manager or its entry is absent. Inside an entry, a value that is not a string is
// skipped and leaves its field as it was, without failing.
bool KVWPublishServiceSkyvaultBase::postInitialize()
{
    if (!serviceRequiresAuthorizationKey())
        return true;
    if (!_manager)
        return false;
    auto authorization = _manager->serviceAuthorizationDictionary();
    auto entry = authorization ? authorization->objectForKey(serviceKey()).asDictionary() : nullptr;
    if (!entry)
        return false;
    if (auto key = entry->objectForKey(fnd::String(KVWPublishServiceAPIKey)); key.isString())
        _param1 = stringWithClass(key.stringValue());
    if (auto secret = entry->objectForKey(fnd::String(KVWPublishServiceSecret)); secret.isString())
        _param2 = stringWithClass(secret.stringValue());
    return true;
}

fnd::String KVWPublishServiceSkyvaultBase::stringWithClass(const fnd::String& scrambled) const
{
    // The class name is an input to the unscrambling, so stored values belong to one class name:
    // renaming the class changes what they turn into.
    return fnd::String(kvw::unscramble(scrambled.utf8(), className()));
}

// Builds the text under which the default username is filed, with the service key in the user
// position and the application's domain as host. Saving, removing and loading all use it, so
// changing its form would lose sight of names already stored. Without a domain the text ends at
// the "@".
fnd::String KVWPublishServiceSkyvaultBase::keychainURLForDefaultUsername()
{
    std::optional<fnd::String> fqdn = _manager ? _manager->applicationKeychainFQDN() : std::nullopt;
    return fnd::String("http://") + serviceKey() + "@" + fqdn.value_or(fnd::String());
}

void KVWPublishServiceSkyvaultBase::setDefaultUsername(const fnd::String& name)
{
    if (!_manager)
        return;
    fnd::String url = keychainURLForDefaultUsername();
    // The old entry is removed first in either case, so an empty name simply clears the stored
    // default.
    _manager->removeKeychainInformationForURL(url);
    if (!name.isEmpty())
        _manager->saveKeychainInformationForURL(url, name);
}

std::optional<fnd::String> KVWPublishServiceSkyvaultBase::defaultUsername()
{
    if (!_manager)
        return std::nullopt;
    return _manager->loadKeychainInformationForURL(keychainURLForDefaultUsername());
}

void KVWPublishServiceSkyvaultBase::setUsername(const fnd::String& username, const fnd::String& password)
{
    if (_username != username)
        _username = username;
    if (_password != password)
        _password = password;
}

void KVWPublishServiceSkyvaultBase::setError(const fnd::Ref<fnd::Error>& error)
{
    // The comparison is by identity against the stored, already redacted error, so handing that
    // same object back does nothing.
    if (error.get() == _error.get())
        return;
    // URL texts in errors may carry tokens and signatures.
    _error = net::redactedError(error);
}

fnd::String KVWPublishServiceSkyvaultBase::dataFileName()
{
    // The default is written into the field on first use, so later calls and direct readers of the
    // field see the same name.
    if (_dataFileName.isEmpty())
        _dataFileName = "index.rss";
    return _dataFileName;
}

// The album's directory is the common root of the item and photo paths built below.
fnd::String KVWPublishServiceSkyvaultBase::albumPath() { return fnd::path::appendingPathComponent(_path, _directoryName); }

fnd::String KVWPublishServiceSkyvaultBase::pathForItemNamed(const fnd::String& name)
{
    return fnd::path::appendingPathComponent(albumPath(), name);
}

// Picks a photo's base name from the first source that holds a non-empty string: the upload path,
// then the local path, then the local thumbnail path. An upload path gives its last component
// unchanged, while a local one also loses its extension, so "/a/b/IMG_1.jpg" gives "IMG_1". With
// none of them the name is empty.
fnd::String KVWPublishServiceSkyvaultBase::rootNameForPhoto(KVWHostPhoto& photo)
{
    fnd::Value upload = photo.informationForKey(fnd::String(KVWPublishPhotoUploadPath));
    if (upload.isString() && !upload.stringValue().isEmpty())
        return fnd::path::lastPathComponent(upload.stringValue());
    for (std::string_view key : { WDPhotoLocalPath, WDPhotoThumbnailLocalPath }) {
        fnd::Value local = photo.informationForKey(fnd::String(key));
        if (local.isString() && !local.stringValue().isEmpty())
            return fnd::path::deletingPathExtension(fnd::path::lastPathComponent(local.stringValue()));
    }
    return {};
}

fnd::String KVWPublishServiceSkyvaultBase::originalPathForPhoto(KVWHostPhoto& photo)
{
    return fnd::path::appendingPathComponent(albumPath(), originalNameForPhoto(photo));
}

fnd::String KVWPublishServiceSkyvaultBase::thumbnailPathForPhoto(KVWHostPhoto& photo)
{
    return fnd::path::appendingPathComponent(albumPath(), thumbnailNameForPhoto(photo));
}

fnd::String KVWPublishServiceSkyvaultBase::imagePathForPhoto(KVWHostPhoto& photo)
{
    return fnd::path::appendingPathComponent(albumPath(), imageNameForPhoto(photo));
}

fnd::String KVWPublishServiceSkyvaultBase::rootPathForPhoto(KVWHostPhoto& photo)
{
    return fnd::path::appendingPathComponent(albumPath(), rootNameForPhoto(photo));
}

// An address, not a prefix: "127.h.test" is a remote name.
bool KVWIsLoopbackHost(std::string_view host) { return net::isLoopbackHost(host); }

// Derives the album's base URL from the subscribe URL among the local album's exported properties.
// It is empty when there is no album, no properties or no usable string, and callers test for
// that. Otherwise it ends in exactly one "/", so an item name can be appended directly: a text
// ending in "/a//" comes out ending in "/a/".
fnd::String KVWPublishServiceSkyvaultBase::_urlBase()
{
    if (!_localAlbum)
        return {};
    auto exported = _localAlbum->photoDBExportedProperties();
    fnd::Value subscribe = exported ? exported->objectForKey(fnd::String(KVWSubscribeURLKey)) : fnd::Value();
    if (!subscribe.isString() || subscribe.stringValue().isEmpty())
        return {};
    std::string url(subscribe.stringValue().utf8());
    // One final "/".
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    url += '/';
    // The cut falls just before the "//", so the scheme keeps its colon ("http:" for a split at 5)
    // and the comparisons below include it. A text without "//" is returned with only its ending
    // normalized.
    size_t split = url.find("//");
    if (split != std::string::npos) {
        std::string scheme = url.substr(0, split);
        // Going through unsigned char matters, as std::tolower is undefined for negative values
        // other than EOF.
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        // Every connection is https; plain http only to a loopback host, as
        // the URL parser reads the host (after any user info, "[...]" kept whole).
        auto parsed = scheme == "http:" ? fnd::URL::URLWithString(fnd::String(url)) : nullptr;
        std::string host = parsed && parsed->host() ? parsed->host()->str() : std::string();
        // Only the part before "//" is replaced, so host, port and path carry over. A "wpp:"
        // scheme is always rewritten, whatever its host.
        if (scheme == "wpp:" || (scheme == "http:" && !KVWIsLoopbackHost(host)))
            url = "https:" + url.substr(split);
    }
    return fnd::String(std::move(url));
}

fnd::String KVWPublishServiceSkyvaultBase::urlForItemNamed(const fnd::String& name)
{
    fnd::String base = _urlBase();
    if (base.isEmpty())
        return {};
    // The name is appended as given, with no escaping here. The empty-base test above keeps a bare
    // name from being returned as if it were a URL.
    return base + name;
}

// The location is ignored and only the username is recorded. Each call returns a new mutable
// dictionary, so additions by one caller do not reach another.
fnd::Ref<fnd::Dictionary> KVWPublishServiceSkyvaultBase::propertiesForLocation(const fnd::String&, const fnd::String& username) const
{
    auto properties = fnd::Dictionary::createMutable();
    properties->setObject(username, fnd::String(KVWPublishServerUsernameKey));
    return properties;
}
