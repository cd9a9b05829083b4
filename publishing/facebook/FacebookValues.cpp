// Readers shared by the plug-in's operations.
#include "publishing/facebook/FacebookValues.hpp"

#include "publishhost/KVWXMLElementAdditions.hpp"

#include "net/URLError.hpp"

namespace fbvalues {

// Turns loosely typed dictionary entries and XML children into plain strings, and maps album
// visibility between stored settings and service words. The readers answer a null dictionary, a
// missing entry or a missing child with an empty string, so callers can't tell absent from empty
// by the text alone. The error helpers build on the XML readers, while subdictionary() is the one
// function here that may change its argument.
fnd::String text(const fnd::Dictionary* dictionary, std::string_view key)
{
    if (!dictionary)
        return {};
    fnd::Value value = dictionary->objectForKey(fnd::String(key));
    return value.isString() ? value.stringValue() : fnd::String();
}

fnd::String childText(const xml::Element& element, std::string_view name)
{
    auto child = KVWXMLElementAdditions::elementForName(element, fnd::String(name));
    return child ? child->stringValue() : fnd::String();
}

bool hasChild(const xml::Element& element, std::string_view name)
{
    return KVWXMLElementAdditions::elementForName(element, fnd::String(name)) != nullptr;
}

fnd::Ref<fnd::Dictionary> subdictionary(fnd::Dictionary& dictionary, std::string_view key)
{
    fnd::Ref<fnd::Dictionary> existing = dictionary.objectForKey(fnd::String(key)).asDictionary();
    // A mutable entry is returned as it is, so edits through the result reach the parent without
    // another setObject.
    if (existing && existing->isMutable())
        return existing;
    // An immutable entry is copied with its contents, then stored back under the same key; without
    // that store, later edits would be lost to the parent.
    fnd::Ref<fnd::Dictionary> made = existing ? fnd::dynamicRefCast<fnd::Dictionary>(existing->mutableCopy()) : fnd::Dictionary::createMutable();
    dictionary.setObject(made, fnd::String(key));
    return made;
}

fnd::String visibleWordForSetting(const fnd::String& setting)
{
    if (setting.isEmpty())
        return "everyone";
    if (setting == "--friends--")
        return "friends";
    if (setting == "--friends-of-friends--")
        return "friends-of-friends";
    return {};
}

fnd::String settingForVisibleWord(const fnd::String& word, bool present)
{
    if (present && word == "everyone")
        return fnd::String("");
    if (present && word == "friends")
        return "--friends--";
    if (present && word == "friends-of-friends")
        return "--friends-of-friends--";
    // Not reversible: "networks" becomes "--custom--", for which visibleWordForSetting() returns
    // an empty word. With `present` false, even "friends" ends here.
    return "--custom--";
}

bool isErrorDocument(const xml::Element& root)
{
    return root.name() == "error_response" || hasChild(root, "error_code");
}

fnd::Ref<fnd::Error> errorFromDocument(const xml::Element& root, std::string_view what)
{
    fnd::String message = childText(root, "error_msg");
    fnd::String code = childText(root, "error_code");
    // With code 100 and message "Invalid" for "Upload", the text reads "Upload failed: the service
    // answered error 100: Invalid"; without a message the colon is dropped too.
    return net::makeURLError(net::NSURLErrorUnknown, fnd::String(),
        fnd::String::format("%@ failed: the service answered error %@%@%@", fnd::String(what), code,
            message.isEmpty() ? fnd::String() : fnd::String(": "), message));
}

} // namespace fbvalues
