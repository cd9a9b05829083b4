#pragma once
// ISKeychainEntry: the customer's commerce account (person id and token)
// kept as a keychain record of service "RezIrazuvav" and account "RuzOravu".
// Text form: the decimal person id, "+", the token, and directly after it
// the primary Ethernet address text (ISKeychainModel::macAddress) when the
// computer has such an interface, which binds the token to this computer.
// Decoding takes the address text off the end of the token when the token
// ends with it; on a computer without the interface nothing is taken off.
// A token holding "+" has no text form (it could not be read back).
// Ownership: plain values.
// Threads: confined.

#include "pressmark/keychain/ISKeychainModel.hpp"

#include "fnd/Dictionary.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

/// The account name of the commerce account item.
inline constexpr std::string_view ISRuzOravuAccountName = "RuzOravu";
/// The service name of the commerce account item.
inline constexpr std::string_view ISKeychainEntryServiceName = "RezIrazuvav";

class ISKeychainEntry final : public ISKeychainModel {
    FND_CLASS(ISKeychainEntry, ISKeychainModel)
    /// init: service "RezIrazuvav", account "RuzOravu".
    static fnd::Ref<ISKeychainEntry> create();
    /// initWithServiceName: with account "RuzOravu".
    static fnd::Ref<ISKeychainEntry> createWithServiceName(const fnd::String& serviceName);
    /// model: a new record with the default names.
    static fnd::Ref<ISKeychainEntry> model() { return create(); }
    /// The record stored under the default names; null when none decodes.
    static fnd::Ref<ISKeychainEntry> modelFetchedFromKeychain()
    {
        return ISKeychainModel::modelFetchedFromKeychain<ISKeychainEntry>();
    }

    /// The text form; "" when the person id or the token is missing or the
    /// token holds "+".
    fnd::String encodeToString() const override;
    /// Reads "<person id>+<token>[address text]": exactly one "+", a decimal
    /// 32-bit person id. On failure (NO) the record keeps its values.
    bool decodeFromString(const fnd::String& text) override;

    const std::optional<int32_t>& personId() const noexcept { return personId_; }
    void setPersonId(std::optional<int32_t> personId) { personId_ = personId; }
    const std::optional<fnd::String>& token() const noexcept { return token_; }
    void setToken(std::optional<fnd::String> token) { token_ = std::move(token); }

    /// {"personId", "token"} when a person id is set, else an empty dictionary.
    fnd::Ref<fnd::Dictionary> authDictionary() const;
    /// Does nothing: the record is filled from the keychain or by its setters.
    void setAuthDictionary(const fnd::Ref<fnd::Dictionary>& dictionary) { (void)dictionary; }

private:
    explicit ISKeychainEntry(fnd::String serviceName);
    std::optional<int32_t> personId_;
    std::optional<fnd::String> token_;
};
