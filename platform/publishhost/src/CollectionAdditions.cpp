// Array and dictionary categories; JSON through nlohmann-json.
#include "publishhost/KVWCollectionAdditions.hpp"

#include "fnd/Exception.hpp"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// Turns a collection tree into JSON text and gives null-tolerant edits for arrays and
// dictionaries. jsonStringValue walks the outer array and hands each element to the recursive
// toJson, which builds an ordered JSON tree, so dictionary entries come out in the order they were
// iterated. What JSON cannot express raises an exception instead of being dropped. The edit
// helpers change the collection in place and do nothing when an argument is nil.
Json toJson(const fnd::Value& value, int depth)
{
    if (depth > 256)
        fnd::Exception::raise("NSInvalidArgumentException", "jsonStringValue: nesting too deep");
    if (value.isNull())
        return nullptr;
    if (value.isBool())
        return value.boolValue();
    // Unsigned values have their own branch, so that one above 9223372036854775807 is not squeezed
    // through a signed type.
    if (value.isUnsigned())
        return value.unsignedIntegerValue();
    if (value.isInteger())
        return value.integerValue();
    if (value.isReal())
        return value.doubleValue();
    if (value.isString())
        return std::string(value.stringValue().utf8());
    if (auto array = value.as<fnd::Array>()) {
        Json out = Json::array();
        for (const auto& element : *array)
            out.push_back(toJson(element, depth + 1));
        return out;
    }
    if (auto dictionary = value.as<fnd::Dictionary>()) {
        Json out = Json::object();
        for (const auto& [key, element] : *dictionary) {
            // JSON object names must be strings, so a number as key raises here and is not
            // converted.
            if (!key.isString())
                fnd::Exception::raise("NSInvalidArgumentException", "jsonStringValue: dictionary key is not a string");
            out[std::string(key.stringValue().utf8())] = toJson(element, depth + 1);
        }
        return out;
    }
    fnd::Exception::raise("NSInvalidArgumentException", "jsonStringValue: value cannot be written as JSON");
}

} // namespace

namespace KVWArrayAdditions {

fnd::String jsonStringValue(const fnd::Array& array)
{
    // The outer array is level 0 and its elements start at 1; an element at level 257 raises.
    Json out = Json::array();
    for (const auto& element : array)
        out.push_back(toJson(element, 1));
    // Invalid UTF-8 cannot occur in fnd::String; replace defensively anyway.
    return fnd::String(out.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void addObjectIfNotNil(fnd::Array& array, const fnd::Value& value)
{
    if (!value.isNil())
        array.addObject(value);
}

// A value that the array already contains is skipped, so its first position stays.
void addUniqueObjectIfNotNil(fnd::Array& array, const fnd::Value& value)
{
    if (!value.isNil() && !array.containsObject(value))
        array.addObject(value);
}

void addObjectsFromArrayIfNotNil(fnd::Array& array, const fnd::Array* other)
{
    if (other)
        array.addObjectsFromArray(*other);
}

} // namespace KVWArrayAdditions

namespace KVWDictionaryAdditions {

void setObjectIfNotNil(fnd::Dictionary& dictionary, const fnd::Value& value, const fnd::Value& key)
{
    if (!value.isNil() && !key.isNil())
        dictionary.setObject(value, key);
}

void removeObjectForKeyIfNotNil(fnd::Dictionary& dictionary, const fnd::Value& key)
{
    if (!key.isNil())
        dictionary.removeObjectForKey(key);
}

} // namespace KVWDictionaryAdditions
