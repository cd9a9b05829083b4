// The commerce account record's text form (see ISKeychainEntry.hpp).

#include "pressmark/keychain/ISKeychainEntry.hpp"

#include "fnd/ClassInfo.hpp"

#include <charconv>

using namespace fnd;

// Turns a person id and a token into one line of text and back, for the base class to store.
// Encoding appends this computer's address text to the token, and decoding takes the same text off
// again, so both directions depend on macAddress() giving the same answer. An empty result from
// encoding means that there is nothing to store, and the base refuses to save it.
FND_DEFINE_CLASS(ISKeychainEntry)

namespace {

/// A decimal 32-bit integer with an optional "-", nothing else.
std::optional<int32_t> parseKeychainPersonId(std::string_view text)
{
    if (text.empty() || (text.front() == '+'))
        return std::nullopt;
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the parse to stop at the end refuses "12x"; a number beyond 32 bits, such as
    // "2147483648", comes back as an error.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

ISKeychainEntry::ISKeychainEntry(String serviceName)
    : ISKeychainModel(std::move(serviceName), String(ISRuzOravuAccountName))
{
}

Ref<ISKeychainEntry> ISKeychainEntry::create()
{
    return createWithServiceName(String(ISKeychainEntryServiceName));
}

Ref<ISKeychainEntry> ISKeychainEntry::createWithServiceName(const String& serviceName)
{
    return Ref<ISKeychainEntry>::adopt(new ISKeychainEntry(serviceName));
}

String ISKeychainEntry::encodeToString() const
{
    // A "+" in the token would make three parts when split, and decoding accepts exactly two.
    if (!personId_ || !token_ || token_->contains("+"))
        return String();
    // Person id 42, token "abc" and address text "24c0a5ff" give "42+abc24c0a5ff".
    String text = String::format("%d+%@", *personId_, *token_);
    if (std::optional<String> address = macAddress())
        text = text + *address;
    return text;
}

bool ISKeychainEntry::decodeFromString(const String& text)
{
    std::vector<String> parts = text.split("+");
    if (parts.size() != 2)
        return false;
    std::optional<int32_t> personId = parseKeychainPersonId(parts[0].utf8());
    if (!personId)
        return false;
    std::string_view rest = parts[1].utf8();
    // The address text is only ever appended: take it off the end, never at an
    // earlier occurrence inside the token.
    if (std::optional<String> address = macAddress(); address && rest.ends_with(address->utf8()))
        rest.remove_suffix(address->utf8().size());
    personId_ = personId;
    token_ = String(rest);
    return true;
}

Ref<Dictionary> ISKeychainEntry::authDictionary() const
{
    Ref<Dictionary> dictionary = Dictionary::createMutable();
    if (personId_) {
        dictionary->setObject(Value(*personId_), "personId");
        if (token_)
            dictionary->setObject(Value(*token_), "token");
    }
    return dictionary;
}
