// fnd::plist entry points: format detection, the checks and copies shared by
// the formats, and the file helpers.

#include "fnd/PropertyList.hpp"

#include "PlistFormats.hpp"
#include "PlistText.hpp"

#include "fnd/Array.hpp"
#include "fnd/AtomicFile.hpp"
#include "fnd/Describe.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"

#include <cstring>
#include <unordered_set>

namespace fnd::plist {

namespace detail {

Value makeArray(std::vector<Value>&& elements, Mutability mutability)
{
    if (mutability == Mutability::Immutable)
        return Value(Array::create(std::move(elements)));
    return Value(Array::createMutable(std::move(elements)));
}

Value makeDictionary(std::vector<std::pair<Value, Value>>&& entries, Mutability mutability)
{
    if (mutability == Mutability::Immutable)
        return Value(Dictionary::create(entries));
    Ref<Dictionary> dictionary = Dictionary::createMutable(entries.size());
    for (auto& [key, value] : entries)
        dictionary->setObject(value, key);
    return Value(dictionary);
}

Value makeData(const uint8_t* bytes, size_t length, Mutability mutability)
{
    if (mutability == Mutability::MutableContainersAndLeaves)
        return Value(Data::createMutable(bytes, length));
    return Value(Data::create(bytes, length));
}

namespace {

class ValueChecker {
public:
    ValueChecker(Format format, std::string& error) : format_(format), error_(error) { }

    bool check(const Value& value, int depth)
    {
        if (depth > kMaximumDepth)
            return fail("nesting deeper than " + std::to_string(kMaximumDepth) + " levels");
        if (value.isNumber() || value.isDate()) {
            if (format_ == Format::OpenStep)
                return fail("the old-style format holds no numbers, booleans or dates");
            return true;
        }
        if (!value.isObject())
            return fail(value.isNil() ? "nil is not a property-list value" : "the null marker is not a property-list value");
        if (value.isString() || value.asData())
            return true;
        Ref<Array> array = value.asArray();
        Ref<Dictionary> dictionary = array ? nullptr : value.asDictionary();
        if (!array && !dictionary)
            return fail(std::string("not a property-list value: ") + value.description().str());
        const Object* container = value.objectPointer();
        if (!open_.insert(container).second)
            return fail("a collection contains itself");
        if (array) {
            for (const Value& element : *array)
                if (!check(element, depth + 1))
                    return false;
        } else {
            for (const auto& entry : *dictionary) {
                if (!entry.key.isString())
                    return fail("dictionary key that is not a string: " + entry.key.description().str());
                if (!check(entry.value, depth + 1))
                    return false;
            }
        }
        open_.erase(container);
        return true;
    }

private:
    bool fail(std::string message)
    {
        if (error_.empty())
            error_ = std::move(message);
        return false;
    }

    Format format_;
    std::string& error_;
    std::unordered_set<const Object*> open_;
};

Value copyChecked(const Value& value, Mutability mutability)
{
    if (!value.isObject() || value.isString())
        return value;
    if (Ref<Data> data = value.asData())
        return mutability == Mutability::MutableContainersAndLeaves || data->isMutable()
            ? makeData(data->bytes(), data->length(), mutability)
            : value;
    if (Ref<Array> array = value.asArray()) {
        std::vector<Value> elements;
        elements.reserve(array->count());
        for (const Value& element : *array)
            elements.push_back(copyChecked(element, mutability));
        return makeArray(std::move(elements), mutability);
    }
    Ref<Dictionary> dictionary = value.asDictionary();
    std::vector<std::pair<Value, Value>> entries;
    entries.reserve(dictionary->count());
    for (const auto& entry : *dictionary)
        entries.emplace_back(entry.key, copyChecked(entry.value, mutability));
    return makeDictionary(std::move(entries), mutability);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool looksLikeXML(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    text.remove_prefix(i);
    if (startsWith(text, "<?xml") || startsWith(text, "<!") || startsWith(text, "<plist"))
        return true;
    // A bare value element; old-style data "<0a0b>" never spells one (each
    // name has a letter that is not a hexadecimal digit).
    static constexpr std::string_view kValueElements[] = { "dict", "array", "string", "data", "date", "integer",
        "real", "true", "false" };
    for (std::string_view name : kValueElements) {
        if (text.size() > name.size() + 1 && text[0] == '<' && text.substr(1, name.size()) == name) {
            char next = text[name.size() + 1];
            if (next == '>' || next == '/' || next == ' ')
                return true;
        }
    }
    return false;
}

// Text encoded as UTF-16 (told by a byte-order mark, or by a zero byte in the
// first code unit), decoded to UTF-8; nullopt when the bytes are not UTF-16.
std::optional<std::string> decodeUTF16Text(const uint8_t* bytes, size_t length, bool& isUTF16)
{
    isUTF16 = false;
    if (length < 2)
        return std::nullopt;
    bool bigEndian;
    size_t start = 0;
    if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
        bigEndian = true, start = 2;
    } else if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
        bigEndian = false, start = 2;
    } else if (bytes[0] == 0 && bytes[1] != 0) {
        bigEndian = true;
    } else if (bytes[0] != 0 && bytes[1] == 0) {
        bigEndian = false;
    } else {
        return std::nullopt;
    }
    isUTF16 = true;
    if ((length - start) % 2 != 0)
        return std::nullopt;
    std::vector<uint16_t> units((length - start) / 2);
    for (size_t i = 0; i < units.size(); ++i) {
        const uint8_t* p = bytes + start + 2 * i;
        units[i] = static_cast<uint16_t>(bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
    }
    return utf8FromUTF16(units.data(), units.size());
}

} // namespace

bool checkValue(const Value& value, Format format, std::string& error)
{
    error.clear();
    return ValueChecker(format, error).check(value, 0);
}

Value deepCopy(const Value& value, Mutability mutability)
{
    std::string error;
    if (!checkValue(value, Format::Binary, error))
        return Value();
    return copyChecked(value, mutability);
}

} // namespace detail

Value read(const void* bytes, size_t length, Mutability mutability, Format* found, String* error)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::string message;
    Value result;
    Format format = Format::OpenStep;
    if (length == 0) {
        message = "no bytes to read";
    } else if (length >= 8 && std::memcmp(p, "bplist", 6) == 0) {
        format = Format::Binary;
        result = detail::readBinary(p, length, mutability, message);
    } else {
        bool isUTF16 = false;
        std::optional<std::string> utf16Text = detail::decodeUTF16Text(p, length, isUTF16);
        std::string_view text;
        if (isUTF16) {
            if (!utf16Text)
                message = "text is not valid UTF-16";
            else
                text = *utf16Text;
        } else {
            text = std::string_view(reinterpret_cast<const char*>(p), length);
            if (detail::startsWith(text, "\xEF\xBB\xBF"))
                text.remove_prefix(3);
        }
        if (message.empty() && detail::looksLikeXML(text)) {
            format = Format::XML;
            result = detail::readXML(p, length, mutability, message);
        } else if (message.empty()) {
            if (text.find('\0') != std::string_view::npos || !detail::isValidUTF8(text))
                message = "text is neither a property list nor valid UTF-8";
            else
                result = detail::readOpenStep(text, mutability, message);
        }
    }
    if (result.isNil()) {
        if (error)
            *error = String(message.empty() ? std::string("not a property list") : message);
        return Value();
    }
    if (found)
        *found = format;
    return result;
}

Value read(const Data& data, Mutability mutability, Format* found, String* error)
{
    return read(data.bytes(), data.length(), mutability, found, error);
}

Ref<Data> write(const Value& value, Format format, String* error)
{
    std::string message;
    Ref<Data> result;
    switch (format) {
    case Format::Binary: {
        std::vector<uint8_t> bytes;
        if (detail::writeBinary(value, bytes, message))
            result = Data::create(std::move(bytes));
        break;
    }
    case Format::XML: {
        std::string text;
        if (detail::writeXML(value, text, message))
            result = Data::create(text.data(), text.size());
        break;
    }
    case Format::OpenStep:
        if (detail::checkValue(value, Format::OpenStep, message)) {
            String text = describe(value);
            result = Data::create(text.utf8().data(), text.utf8().size());
        }
        break;
    default:
        message = "unknown property-list format " + std::to_string(static_cast<int>(format));
    }
    if (!result && error)
        *error = String(message);
    return result;
}

bool isValid(const Value& value, Format format)
{
    if (format != Format::OpenStep && format != Format::XML && format != Format::Binary)
        return false;
    std::string message;
    return detail::checkValue(value, format, message);
}

namespace {

Ref<Error> cocoaError(int64_t code, const String& message, const String& path)
{
    Ref<Dictionary> info = Dictionary::create({
        { Value(NSLocalizedDescriptionKey), Value(message) },
        { Value(NSFilePathErrorKey), Value(path) },
    });
    return Error::create(String(NSCocoaErrorDomain), code, info);
}

} // namespace

Value readFile(const String& path, Mutability mutability, Format* found, Ref<Error>* outError)
{
    Ref<Data> data = Data::dataWithContentsOfFile(path, outError);
    if (!data)
        return Value();
    String message;
    Value result = read(*data, mutability, found, &message);
    if (result.isNil())
        Error::fill(outError, cocoaError(3840, String("\"") + path + "\": " + message, path));
    return result;
}

bool writeFile(const String& path, const Value& value, Format format, bool atomically, Ref<Error>* outError)
{
    String message;
    Ref<Data> data = write(value, format, &message);
    if (!data)
        return Error::fill(outError, cocoaError(3851, String("\"") + path + "\": " + message, path));
    return fs::writeFile(path, data->bytes(), data->length(), atomically, outError);
}

} // namespace fnd::plist
