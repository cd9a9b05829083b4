// TCVector: text form and boxed form.

#include "TavoloCore/Source/Assets/TCVector.hpp"

#include "fnd/CharacterSet.hpp"
#include "fnd/Scanner.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Writes a vector as bracketed text, reads such text back leniently, and packs the record into a
// box and out again.
constexpr std::u16string_view kVectorTrimmedCharacters = u"[] {},()";

bool vectorTrimmed(char16_t unit)
{
    return kVectorTrimmedCharacters.find(unit) != std::u16string_view::npos;
}

} // namespace

fnd::String TCVectorToString(TCVector vector)
{
    // A length of 2 with 1 and 0.5 gives "[1.000000 0.500000]"; %f keeps six decimals, so smaller
    // fractions are lost in the text.
    if (vector.length < 1 || vector.length > 4)
        return fnd::String("[]");
    std::string text = "[";
    char number[64];
    for (int i = 0; i < vector.length; ++i) {
        std::snprintf(number, sizeof number, i == 0 ? "%f" : " %f", static_cast<double>(vector.v[i]));
        text += number;
    }
    text += "]";
    return fnd::String(text);
}

TCVector TCStringToVector(const fnd::String& text)
{
    TCVector result;
    std::u16string units = text.utf16();
    size_t begin = 0;
    size_t end = units.size();
    while (begin < end && vectorTrimmed(units[begin]))
        ++begin;
    while (end > begin && vectorTrimmed(units[end - 1]))
        --end;
    fnd::Ref<fnd::Scanner> scanner = fnd::Scanner::create(fnd::String::fromUTF16(units.data() + begin, end - begin));
    int count = 0;
    // "{1, 2}" arrives here as "1, 2" and gives length 2, while "[]" arrives empty and gives
    // length 0. Counting failed reads too bounds the loop at four passes, even if the scanner does
    // not advance.
    while (count < 4 && !scanner->isAtEnd()) {
        double number = 0;
        // A place where no number can be read still counts as a component.
        if (scanner->scanDouble(&number))
            result.v[count] = static_cast<float>(number);
        ++count;
        // The result is ignored because the comma is optional: "1 2" reads like "1,2".
        scanner->scanString(",");
    }
    result.length = static_cast<uint8_t>(count);
    return result;
}

namespace TCVectorExtension {

fnd::Ref<fnd::BoxedValue> valueWithTCVector(const TCVector& vector)
{
    // Copied field by field into zeroed bytes, so that the padding after the
    // length never differs between equal records.
    TCVector copy;
    std::memset(static_cast<void*>(&copy), 0, sizeof copy);
    copy.length = vector.length;
    // Numbers beyond the length are copied too, so vectors differing just there give different
    // bytes.
    for (int i = 0; i < 4; ++i)
        copy.v[i] = vector.v[i];
    return fnd::BoxedValue::create(kTCVectorTypeLabel, &copy, sizeof copy);
}

TCVector TCVectorValue(const fnd::BoxedValue& value)
{
    TCVector result;
    // The size is checked as well as the label, so getValue fills exactly one record.
    if (value.objCType() == kTCVectorTypeLabel && value.bytes().size() == sizeof result)
        value.getValue(&result, sizeof result);
    return result;
}

} // namespace TCVectorExtension
