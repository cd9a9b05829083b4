// Method encodings: reading them into argument types, and checking values
// against those types.
#include "ipc/Protocol.hpp"

#include "fnd/Array.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/UUID.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ipc {
namespace {

// The qualifier letters of Objective-C method encodings. They are all skipped, but only 'o' (out)
// changes how typeOf reads a type. None of them is also a type letter here, so skipping them
// cannot eat the start of a type.
constexpr std::string_view kQualifiers = "rnNoORV";

// Encodings carry a stack offset after each type, such as the 16 in "@16". Nothing here needs it,
// so it is dropped.
void skipOffset(std::string_view& text)
{
    while (!text.empty() && (std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '-'))
        text.remove_prefix(1);
}

// One type after its qualifiers; answers its text and removes it from `text`.
std::optional<std::string_view> takeType(std::string_view& text)
{
    if (text.empty())
        return std::nullopt;
    const std::string_view start = text;
    const char c = text.front();
    // A pointer takes the whole type it points to along with it, so "^{Name=SS}" comes back as one
    // piece. When that inner type cannot be read, `text` is already partly consumed, and the
    // caller must give up.
    if (c == '^') {
        text.remove_prefix(1);
        if (!takeType(text))
            return std::nullopt;
    } else if (c == '{' || c == '(' || c == '[') {
        const char close = c == '{' ? '}' : c == '(' ? ')' : ']';
        int depth = 0;
        size_t i = 0;
        // Brackets of all three kinds share one depth count. For "{A=[4c]}" it goes 1, 2, 1, 0 and
        // stops at the last character, which must then be the partner of the first.
        for (; i < text.size(); ++i) {
            if (text[i] == '{' || text[i] == '(' || text[i] == '[')
                ++depth;
            else if (text[i] == '}' || text[i] == ')' || text[i] == ']') {
                if (--depth == 0)
                    break;
            }
        }
        // The length test comes first, since without a closing bracket i is one past the end.
        if (i == text.size() || text[i] != close)
            return std::nullopt;
        text.remove_prefix(i + 1);
    } else if (c == '@') {
        // "@?" is the encoding of a block. It is read as one type here, and typeOf then turns it
        // down.
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '?')
            text.remove_prefix(1);
    } else if (std::string_view("cCsSiIlLqQfdBv*:#").find(c) != std::string_view::npos) {
        text.remove_prefix(1);
    } else {
        return std::nullopt;
    }
    // The type's length is what `text` has lost: from "^d16" with "16" left, 4 - 2 = 2 characters,
    // "^d".
    return start.substr(0, start.size() - text.size());
}

// The packed size of a record "{Name=ISSS}" of fixed C fields; 0 when it
// holds anything else.
size_t recordSize(std::string_view type)
{
    const size_t equals = type.find('=');
    if (type.size() < 4 || type.front() != '{' || type.back() != '}' || equals == std::string_view::npos)
        return 0;
    size_t size = 0;
    // Takes the characters between '=' and the closing brace and adds up their widths without
    // padding: "{Name=ISSS}" gives 4 + 2 + 2 + 2 = 10. The letters for long are refused like any
    // other unknown field, as is a nested record. A record without fields also comes out as 0.
    for (char c : type.substr(equals + 1, type.size() - equals - 2)) {
        switch (c) {
        case 'c': case 'C': size += 1; break;
        case 's': case 'S': size += 2; break;
        case 'i': case 'I': case 'f': size += 4; break;
        case 'd': case 'q': case 'Q': size += 8; break;
        default: return 0;
        }
    }
    return size;
}

// Maps an encoding to the kinds that can travel; anything else has no value and makes the whole
// method unreadable. 'c' is read as Bool because BOOL is a signed char on some platforms, so there
// is no plain character kind. Pointers are accepted for arguments only: "^@" and "^d" need the 'o'
// qualifier, and a record needs it absent.
std::optional<ArgumentType> typeOf(std::string_view qualifiers, std::string_view type, bool isResult)
{
    ArgumentType t;
    const bool out = qualifiers.find('o') != std::string_view::npos;
    using K = ArgumentType::Kind;
    if (type == "v" && isResult)
        t.kind = K::Void;
    else if (type == "@")
        t.kind = K::Object;
    else if (type == "d")
        t.kind = K::Double;
    else if (type == "f")
        t.kind = K::Float;
    else if (type == "c" || type == "B")
        t.kind = K::Bool;
    else if (type == "s")
        t.kind = K::Short;
    else if (type == "{CGSize=ff}" || type == "{CGSize=dd}")
        t.kind = K::Size;
    else if (out && type == "^@" && !isResult)
        t.kind = K::OutObject;
    else if (out && type == "^d" && !isResult)
        t.kind = K::OutDouble;
    else if (!out && !isResult && type.size() > 1 && type.front() == '^' && recordSize(type.substr(1)) > 0) {
        t.kind = K::Record;
        // The full label is kept next to the size, since checkValue compares both with the boxed
        // value.
        t.recordLabel = std::string(type.substr(1));
        t.recordSize = recordSize(type.substr(1));
    } else
        return std::nullopt;
    return t;
}

} // namespace

// Each launch gets a fresh name, which the program must repeat in its hello.
fnd::String makeServiceName()
{
    return fnd::UUID::create().string();
}

size_t Method::inCount() const noexcept
{
    return size_t(std::count_if(arguments.begin(), arguments.end(), [](const ArgumentType& a) { return !a.isOut(); }));
}

// Everything that is not an in argument, so the two counts always add up to the number of
// arguments. readReply expects exactly this many out values.
size_t Method::outCount() const noexcept
{
    return arguments.size() - inCount();
}

// Splits the encoding into qualifier and type pairs, checks its shape against the selector, then
// converts each type. For a selector with one colon, "v24@0:8@16" splits into v, @, : and @, which
// is the 1 + 3 entries needed, and gives a Void result with one Object argument. Any unreadable
// part gives no method at all.
std::optional<Method> parseMethod(std::string_view selector, std::string_view encoding)
{
    Method method;
    method.selector = std::string(selector);
    method.encoding = std::string(encoding);
    std::string_view text = encoding;
    std::vector<std::pair<std::string_view, std::string_view>> entries;
    while (!text.empty()) {
        const std::string_view before = text;
        while (!text.empty() && kQualifiers.find(text.front()) != std::string_view::npos)
            text.remove_prefix(1);
        const std::string_view qualifiers = before.substr(0, before.size() - text.size());
        // Qualifiers at the end with no type behind them fail here, because takeType refuses empty
        // text.
        const auto type = takeType(text);
        if (!type)
            return std::nullopt;
        skipOffset(text);
        entries.emplace_back(qualifiers, *type);
    }
    // Result, receiver, selector, then one entry per colon of the selector.
    const size_t colons = size_t(std::count(selector.begin(), selector.end(), ':'));
    // The count is tested first; it guarantees at least three entries, so the two lookups after it
    // are in range.
    if (entries.size() != colons + 3 || entries[1].second != "@" || entries[2].second != ":")
        return std::nullopt;
    const auto result = typeOf(entries[0].first, entries[0].second, true);
    if (!result)
        return std::nullopt;
    method.result = *result;
    for (size_t i = 3; i < entries.size(); ++i) {
        const auto argument = typeOf(entries[i].first, entries[i].second, false);
        if (!argument)
            return std::nullopt;
        method.arguments.push_back(*argument);
    }
    return method;
}

// Builds the whole table up front and throws std::invalid_argument on a bad entry, so a Protocol
// that exists has only readable methods.
Protocol::Protocol(std::string name, std::initializer_list<MethodSpec> methods) : name_(std::move(name))
{
    for (const MethodSpec& spec : methods) {
        auto method = parseMethod(spec.selector, spec.encoding);
        if (!method)
            throw std::invalid_argument("ipc: unreadable method encoding " + std::string(spec.encoding) + " for "
                + std::string(spec.selector));
        method->deadline = spec.deadline;
        size_t next = 0;
        for (ArgumentType& argument : method->arguments) {
            // Classes are dealt out in order to object arguments, in and out alike; other kinds
            // use none. For an object, a double and an out object, the list needs two entries: the
            // first goes to argument one, the second to argument three.
            if (argument.kind != ArgumentType::Kind::Object && argument.kind != ArgumentType::Kind::OutObject)
                continue;
            // A list that is too short must not be read past its end here; the count goes on so
            // that the test after the loop can refuse it.
            if (next < spec.classes.size())
                argument.objectClass = ObjectClass(spec.classes[next]);
            ++next;
        }
        // An empty list is allowed and leaves every argument with its default class.
        if (!spec.classes.empty() && next != spec.classes.size())
            throw std::invalid_argument("ipc: class list does not match the object arguments of " + std::string(spec.selector));
        methods_.push_back(std::move(*method));
    }
}

// The pointer leads into this Protocol's own table, so the caller has to keep the Protocol alive
// while using it. Null means an unknown selector.
const Method* Protocol::method(std::string_view selector) const noexcept
{
    for (const Method& method : methods_)
        if (method.selector == selector)
            return &method;
    return nullptr;
}

// Answers an empty string when the value fits, otherwise a phrase that completes the caller's "is
// ..." message. Both directions use it: arguments before they are sent, and results and out values
// when they arrive.
std::string checkValue(const ArgumentType& type, const fnd::Value& value)
{
    using K = ArgumentType::Kind;
    switch (type.kind) {
    case K::Void:
        return value.isNil() ? "" : "a value where none is expected";
    case K::Object:
    case K::OutObject: {
        // Nil fits every object class, so the class is compared only when there is an object.
        if (value.isNil())
            return "";
        bool ok = true;
        switch (type.objectClass) {
        case ObjectClass::Any: break;
        case ObjectClass::String: ok = value.isString(); break;
        case ObjectClass::Dictionary: ok = value.is<fnd::Dictionary>(); break;
        case ObjectClass::Array: ok = value.is<fnd::Array>(); break;
        case ObjectClass::Data: ok = value.is<fnd::Data>(); break;
        case ObjectClass::Number: ok = value.isNumber() && !value.isBool(); break;
        }
        return ok ? "" : "an object of the wrong class";
    }
    case K::Double:
    case K::Float:
    case K::OutDouble:
        return value.isNumber() && !value.isBool() ? "" : "not a number";
    case K::Bool:
        // The integers 0 and 1 pass for a BOOL as well; 2 does not.
        if (value.isBool() || (value.isInteger() && (value.integerValue() == 0 || value.integerValue() == 1)))
            return "";
        return "not a BOOL";
    case K::Short:
        // The unsigned test guards against wrapping: 18446744073709551615 read as a signed 64-bit
        // number is -1, which would otherwise lie in range.
        if (value.isInteger() && !value.isBool() && value.integerValue() >= -32768 && value.integerValue() <= 32767
            && !(value.isUnsigned() && value.unsignedIntegerValue() > 32767))
            return "";
        return "not a signed 16-bit integer";
    case K::Size: {
        const auto box = value.as<fnd::BoxedValue>();
        return box && box->objCType() == fnd::BoxedValue::kSizeLabel ? "" : "not a size";
    }
    case K::Record: {
        const auto box = value.as<fnd::BoxedValue>();
        // The label alone is not enough, as the bytes must also have the size worked out from the
        // encoding.
        return box && box->objCType() == type.recordLabel && box->bytes().size() == type.recordSize ? ""
                                                                                                  : "not the record expected";
    }
    }
    return "an unknown type";
}

// The neutral answer for a call that yields no real value: zero or NO for the plain kinds, and nil
// for everything else, sizes and records included.
fnd::Value emptyValue(const ArgumentType& type)
{
    using K = ArgumentType::Kind;
    switch (type.kind) {
    case K::Double:
    case K::OutDouble: return fnd::Value(0.0);
    case K::Float: return fnd::Value(0.0f);
    case K::Bool: return fnd::Value(false);
    case K::Short: return fnd::Value(int16_t(0));
    default: return fnd::Value();
    }
}

} // namespace ipc
