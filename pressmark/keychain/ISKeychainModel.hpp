#pragma once
// ISKeychainModel: the base of a record kept in the user's default keychain
// as one generic-password item, named by a service and an account. The base
// reads, writes and deletes the item; a subclass gives the record's text
// form (encodeToString, decodeFromString), which is stored as UTF-8 bytes.
// A text of maximumByteLengthOfKeychainData() bytes or more is refused, never
// cut, and stored bytes that are longer or not UTF-8 read as no record.
// Records hold credentials: nothing here logs them, and description() names
// only the item.
// Ownership: a record owns its names; fetched records are new objects.
// Threads: confined (the keychain itself is thread-safe; the calls are
// synchronous).

#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <optional>

namespace keychain {
class Keychain;
}

/// The size of a keychain read buffer for a wanted size: the size, or 256 below 2.
size_t safe_memory_size(size_t size);

class ISKeychainModel : public fnd::Object {
    FND_CLASS(ISKeychainModel, fnd::Object)
    /// initWithServiceName:accountName:.
    static fnd::Ref<ISKeychainModel> create(const fnd::String& serviceName, const fnd::String& accountName);

    /// modelFetchedFromKeychain for the record class T: T::model() filled from
    /// the item of its names; null when there is no item or it does not decode.
    template<class T>
    static fnd::Ref<T> modelFetchedFromKeychain()
    {
        fnd::Ref<T> record = T::model();
        if (!record)
            return nullptr;
        std::optional<fnd::String> text = fetchDataFromKeychainForServiceName(record->serviceName(), record->accountName());
        if (!text || !record->decodeFromString(*text))
            return nullptr;
        return record;
    }
    /// The item's data as text; nil when there is no item, it cannot be
    /// read, it is longer than 255 bytes or it is not UTF-8.
    static std::optional<fnd::String> fetchDataFromKeychainForServiceName(const fnd::String& serviceName,
        const fnd::String& accountName);
    /// 256: stored texts are at most 255 bytes.
    static constexpr size_t maximumByteLengthOfKeychainData() { return 256; }
    /// The user's default keychain; null when it cannot be opened.
    static fnd::Ref<keychain::Keychain> defaultKeychain();

    /// Stores encodeToString() as the item's data, replacing an existing item.
    /// NO for an empty text, a text of 256 bytes or more, or a keychain failure.
    bool saveToKeychain();
    /// YES when the item is gone afterwards (also when there was none); NO on
    /// any other keychain failure.
    bool removeFromKeychain();

    /// The record's text form; the base raises RezIrazuvavException.
    virtual fnd::String encodeToString() const;
    /// Fills the record from its text form; YES on success. The base raises
    /// RezIrazuvavException.
    virtual bool decodeFromString(const fnd::String& text);

    /// The primary Ethernet interface's address, each byte as lowercase
    /// hexadecimal without leading zeros, joined; nil without such an interface.
    static std::optional<fnd::String> macAddress();

    const fnd::String& serviceName() const noexcept { return serviceName_; }
    void setServiceName(const fnd::String& name) { serviceName_ = name; }
    const fnd::String& accountName() const noexcept { return accountName_; }
    void setAccountName(const fnd::String& name) { accountName_ = name; }

    /// Names the class, the service and the account; never the record's text.
    fnd::String description() const override;

protected:
    ISKeychainModel(fnd::String serviceName, fnd::String accountName);

private:
    fnd::String serviceName_;
    fnd::String accountName_;
};
