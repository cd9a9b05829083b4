// JSON replies of the account API and the PIN calls, through nlohmann-json.
#include "JSONDecoders.hpp"

#include "svkit/SVTypes.hpp"

#include <nlohmann/json.hpp>

namespace sv::detail {

namespace {

using Json = nlohmann::json;

// Checks the service's JSON replies and turns them into dictionaries or name lists, and writes the
// flat objects used as request bodies. Each decoder starts at parseObject, which gives nothing for
// an oversized body, broken JSON or a top level that is not an object. After that, a field of the
// wrong type fails the whole reply, so a caller never gets a half-read result. pinRecord serves
// both the single record and the map of records.
std::optional<Json> parseObject(const fnd::Data& body)
{
    if (body.length() > kMaxJSONBytes)
        return std::nullopt;
    // No exceptions; the parser keeps its nesting on the heap.
    Json parsed = Json::parse(body.bytes(), body.bytes() + body.length(), nullptr, false);
    // Valid JSON such as [1] or 5 parses without error, but the decoders look up keys in the
    // result, so it is refused here too.
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

// Renames the JSON fields to the public keys. Gives null for a value that is not an object or a
// field of the wrong type; unknown fields are ignored.
fnd::Ref<fnd::Dictionary> pinRecord(const Json& object)
{
    if (!object.is_object())
        return nullptr;
    auto record = fnd::Dictionary::createMutable();
    for (const char* key : { "pin", "address", "path", "resourceType" }) {
        auto it = object.find(key);
        if (it == object.end())
            continue;
        if (!it->is_string())
            return nullptr;
        const std::string& text = it->get_ref<const std::string&>();
        // As a string_view, == compares the text; on the bare const char* it would compare
        // addresses.
        std::string_view name = key;
        fnd::String recordKey = name == "pin" ? fnd::String(kSVMobilePublishPin)
            : name == "address"              ? fnd::String(kSVMobilePublishAddress)
            : name == "resourceType"         ? fnd::String(kSVResourceType)
                                             : fnd::String("path");
        record->setObject(fnd::String(text), recordKey);
    }
    if (auto it = object.find("active"); it != object.end()) {
        if (!it->is_boolean())
            return nullptr;
        record->setObject(fnd::Value(it->get<bool>()), "active");
    }
    // The steps above skip missing keys, so {"path": "/a"} gets this far and is refused for having
    // no pin.
    if (!record->containsKey(fnd::String(kSVMobilePublishPin)))
        return nullptr;
    return record;
}

} // namespace

fnd::Ref<fnd::Dictionary> decodeAccountInfo(const fnd::Data& body)
{
    auto object = parseObject(body);
    if (!object)
        return nullptr;
    auto info = fnd::Dictionary::createMutable();
    for (const char* key : { "firstname", "lastname" }) {
        auto it = object->find(key);
        if (it == object->end())
            continue;
        if (!it->is_string())
            return nullptr;
        info->setObject(fnd::String(it->get_ref<const std::string&>()), key);
    }
    return info;
}

// An empty array gives an empty list, which is a valid answer and differs from nullopt for a
// malformed reply. A single entry that is not a string fails the list.
std::optional<std::vector<std::string>> decodeUserNames(const fnd::Data& body)
{
    auto object = parseObject(body);
    if (!object)
        return std::nullopt;
    auto it = object->find("users");
    if (it == object->end() || !it->is_array())
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto& name : *it) {
        if (!name.is_string())
            return std::nullopt;
        names.push_back(name.get<std::string>());
    }
    return names;
}

fnd::Ref<fnd::Dictionary> decodePinRecord(const fnd::Data& body)
{
    auto object = parseObject(body);
    return object ? pinRecord(*object) : nullptr;
}

fnd::Ref<fnd::Dictionary> decodePinMap(const fnd::Data& body)
{
    auto object = parseObject(body);
    if (!object)
        return nullptr;
    auto it = object->find("pins");
    if (it == object->end() || !it->is_object())
        return nullptr;
    auto map = fnd::Dictionary::createMutable();
    for (const auto& [path, value] : it->items()) {
        // A path listed with null stays in the map as the null value, so the caller can tell it
        // from a path the reply did not name.
        if (value.is_null()) {
            map->setObject(fnd::Value::null(), fnd::String(path));
            continue;
        }
        auto record = pinRecord(value);
        if (!record)
            return nullptr;
        map->setObject(record, fnd::String(path));
    }
    return map;
}

std::string encodeObject(const std::vector<std::pair<std::string, std::string>>& fields)
{
    Json object = Json::object();
    for (const auto& [key, value] : fields)
        object[key] = value;
    // Without the replace handler, dump throws on text that is not valid UTF-8; with it, the bad
    // bytes become the replacement character. The -1 keeps the output on one line.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace sv::detail
