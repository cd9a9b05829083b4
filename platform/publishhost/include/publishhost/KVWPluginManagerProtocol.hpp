#pragma once
// The host's plug-in manager as the publishing plug-ins call it.
// Keychain records are addressed by URL texts ("https://name@host/"); the
// texts are record names, not connections.
// Ownership: the host owns the manager; each plug-in retains it.
// Threads: as the host objects (KVWHostObjects.hpp).

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>

namespace sv { class Transaction; }

class KVWPluginManagerProtocol : public fnd::Object {
public:
    ~KVWPluginManagerProtocol() override;
    /// Service key -> {KVWPublishServiceAPIKey, KVWPublishServiceSecret}, both scrambled.
    virtual fnd::Ref<fnd::Dictionary> serviceAuthorizationDictionary() = 0;
    virtual fnd::String defaultUserAgent() = 0;
    virtual fnd::String defaultAuthoringClient() = 0;
    /// The application's shown name.
    virtual fnd::String applicationID() = 0;
    /// Null (nullopt) allowed.
    virtual std::optional<fnd::String> applicationKeychainHost() = 0;
    virtual std::optional<fnd::String> applicationKeychainFQDN() = 0;
    virtual std::optional<fnd::String> applicationResourcePrefix() = 0;
    /// The stored text, or nullopt.
    virtual std::optional<fnd::String> loadKeychainInformationForURL(const fnd::String& url) = 0;
    virtual void saveKeychainInformationForURL(const fnd::String& url, const fnd::String& password) = 0;
    /// No effect when absent.
    virtual void removeKeychainInformationForURL(const fnd::String& url) = 0;
    virtual bool uidsAreCaseInsensitive() = 0;
    virtual fnd::String errorDisplayStringForError(const fnd::Error& error, const fnd::String& url) = 0;
    /// An error for a failed transaction of the online-service client, or null.
    virtual fnd::Ref<fnd::Error> errorFromServiceTransaction(const sv::Transaction& transaction) = 0;
    /// File extension of a four-character image format code ('JPEG').
    virtual fnd::String extensionForImageFormat(uint32_t format) = 0;
    virtual std::optional<fnd::String> mimeTypeForExtension(const fnd::String& extension) = 0;
    /// Dictionaries with KVWPublishPhotoSizeKey, ...TitleKey, ...ShortTitleKey.
    virtual fnd::Ref<fnd::Array> supportedPhotoSizes() = 0;
    /// Bytes of the file or folder at `path`; physical: blocks allocated.
    virtual uint64_t sizeAtPath(const fnd::String& path, bool physical) = 0;
    virtual bool canDoNetDiagnostics() = 0;
    virtual bool isNetworkDisconnected() = 0;
    virtual void showNetDiagnostics() = 0;
    virtual fnd::String generateUUID() = 0;
    virtual fnd::String incrementTrailingCount(const fnd::String& text, const fnd::String& delim, int64_t first) = 0;
    virtual void tickleInsertionPoint(fnd::Object* field) = 0;
    virtual fnd::Ref<fnd::Array> albumNamesForProtectionUsername(const fnd::String& username, const fnd::String& serviceKey, const fnd::String& serviceUsername) = 0;
    virtual void updateProtectionUsername(const fnd::String& username, const fnd::String& oldUsername, const fnd::String& serviceKey, const fnd::String& serviceUsername) = 0;
};
