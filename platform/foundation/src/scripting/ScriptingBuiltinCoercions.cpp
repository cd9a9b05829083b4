// The built-in coercions: numbers and text, as descriptors and as values.

#include "ScriptingInternal.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Describe.hpp"
#include "fnd/Number.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace fnd::scripting::detail {

namespace {

/// A number read from a descriptor, with whether it came as an integer.
struct ScriptingNumber {
    double value = 0;
    bool integer = false;
    // Kept beside the double because a double cannot hold each 64-bit integer exactly above 2^53;
    // integer results are written from this field. It stays 0 when `integer` is false.
    int64_t whole = 0; // the value, when integer
};

bool scriptingIsTextType(FourCharCode type) noexcept
{
    return type == kTypeUnicodeText || type == kTypeText;
}

bool scriptingIsNumberType(FourCharCode type) noexcept
{
    return type == kTypeSInt32 || type == kTypeFloat32 || type == kTypeFloat64;
}

/// The whole text, spaces around it allowed, as one decimal number.
std::optional<ScriptingNumber> scriptingParseNumber(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // std::from_chars takes a leading minus but no plus, so the plus goes first: "+5" is parsed as
    // "5".
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    const char* end = text.data() + text.size();
    int64_t whole = 0;
    auto intResult = std::from_chars(text.data(), end, whole);
    // The integer reading is tried first so that "42" keeps its exact form. It counts only if it
    // used up the text: "3.5" stops at the point, and "9223372036854775808" is out of range for
    // int64_t, so both go on to the real reading.
    if (intResult.ec == std::errc() && intResult.ptr == end)
        return ScriptingNumber { static_cast<double>(whole), true, whole };
    double real = 0;
    // The general format takes fixed and scientific notation, so "1e3" gives 1000 with `integer`
    // false. Text left over, as in "12 kg", means no number.
    auto realResult = std::from_chars(text.data(), end, real, std::chars_format::general);
    if (realResult.ec == std::errc() && realResult.ptr == end)
        return ScriptingNumber { real, false, 0 };
    return std::nullopt;
}

// Reads by the descriptor's own type. A number type says nothing about how many bytes are really
// there, so each case checks the size before it copies; the copy also avoids reading an unaligned
// value in place.
std::optional<ScriptingNumber> scriptingNumberOf(const Descriptor& source)
{
    const std::vector<uint8_t>& bytes = source.bytes();
    switch (source.descriptorType()) {
    case kTypeSInt32: {
        if (bytes.size() != 4)
            return std::nullopt;
        int32_t v;
        std::memcpy(&v, bytes.data(), 4);
        return ScriptingNumber { static_cast<double>(v), true, v };
    }
    case kTypeFloat32: {
        if (bytes.size() != 4)
            return std::nullopt;
        float v;
        std::memcpy(&v, bytes.data(), 4);
        return ScriptingNumber { static_cast<double>(v), false, 0 };
    }
    case kTypeFloat64: {
        if (bytes.size() != 8)
            return std::nullopt;
        double v;
        std::memcpy(&v, bytes.data(), 8);
        return ScriptingNumber { v, false, 0 };
    }
    default:
        break;
    }
    if (scriptingIsTextType(source.descriptorType())) {
        // For the two text types stringValue() decodes the bytes directly and does not go back
        // through the coercion handler, so this cannot loop.
        std::optional<String> text = source.stringValue();
        if (text)
            return scriptingParseNumber(text->utf8());
    }
    return std::nullopt;
}

Ref<Descriptor> scriptingNumberAs(const ScriptingNumber& number, FourCharCode toType)
{
    const double v = number.value;
    switch (toType) {
    case kTypeSInt32:
        // Only whole values within range pass: 3.0 gives 3, while 3.5 and 1e10 give null. The
        // range test is negated as a whole so that NaN, which fails both comparisons, is refused
        // before the cast.
        if (!(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) || std::trunc(v) != v)
            return nullptr;
        return Descriptor::descriptorWithInt32(static_cast<int32_t>(v));
    case kTypeFloat32:
        // A finite value beyond the float range is refused, since casting it would be undefined.
        // Infinity and NaN pass through, and lost precision is accepted.
        if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
            return nullptr;
        return Descriptor::descriptorWithFloat(static_cast<float>(v));
    case kTypeFloat64:
        return Descriptor::descriptorWithDouble(v);
    default:
        return nullptr;
    }
}

// Treats each type other than kTypeUnicodeText as kTypeText, so callers must have checked that
// `toType` is a text type.
Ref<Descriptor> scriptingTextAs(const String& text, FourCharCode toType)
{
    if (toType == kTypeUnicodeText)
        return Descriptor::descriptorWithString(text);
    Ref<Data> roman = text.dataUsingEncoding(StringEncoding::MacOSRoman);
    // No data for this encoding means the coercion fails as a whole.
    if (!roman)
        return nullptr;
    return Descriptor::descriptorWithDescriptorType(kTypeText, *roman);
}

} // namespace

// Covers number to number, text to number, text to text and number to text; other pairs give null.
// Number targets go through ScriptingNumber, so text "7.0" can become the 32-bit integer 7.
Ref<Descriptor> scriptingBuiltinDescriptorCoercion(const Descriptor& source, FourCharCode toType)
{
    const FourCharCode from = source.descriptorType();
    if (scriptingIsNumberType(toType) && (scriptingIsNumberType(from) || scriptingIsTextType(from))) {
        std::optional<ScriptingNumber> number = scriptingNumberOf(source);
        return number ? scriptingNumberAs(*number, toType) : nullptr;
    }
    if (scriptingIsTextType(toType)) {
        if (scriptingIsTextType(from)) {
            std::optional<String> text = source.stringValue();
            return text ? scriptingTextAs(*text, toType) : nullptr;
        }
        if (scriptingIsNumberType(from)) {
            std::optional<ScriptingNumber> number = scriptingNumberOf(source);
            if (!number)
                return nullptr;
            // Integers print from `whole`. The flag marks a value widened from 32 bits: 0.1f
            // becomes 0.10000000149011612 as a double, digits the float never had.
            std::string text = number->integer ? std::to_string(number->whole)
                                                : shortestRealText(number->value, from == kTypeFloat32);
            return scriptingTextAs(String(std::move(text)), toType);
        }
    }
    return nullptr;
}

// Compares the target class by identity, so a subclass of either target is not matched. A nil
// Value means that no built-in coercion applies or that the text is no number.
Value scriptingBuiltinValueCoercion(const Value& value, const ClassInfo& toClass)
{
    if (value.isNumber() && &toClass == &StringObject::staticClass())
        return Value(value.stringValue());
    if (value.isString() && &toClass == &Number::staticClass()) {
        std::optional<ScriptingNumber> number = scriptingParseNumber(value.asString().utf8());
        if (!number)
            return Value();
        if (number->integer)
            return Value(number->whole);
        return Value(number->value);
    }
    return Value();
}

} // namespace fnd::scripting::detail
