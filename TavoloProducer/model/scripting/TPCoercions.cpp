/*
 * Converts colours and small vectors between text, descriptor records and lists of numbers, so
 * that scripts can pass them in either form. setUpProducerCoercions() has to run first, because
 * the two descriptor entry points for colours ask descriptors to coerce themselves and so depend
 * on the converters registered there. Text goes through the name table and then the number parser,
 * while lists go item by item through one 32-bit float reader. Components are therefore 64-bit in
 * an 'rgba' record but carry 32-bit precision once they have passed through a list. The shared
 * state is the coercion handler and the flag guarding its registration.
 */
#include "TavoloProducer/model/scripting/TPCoercions.hpp"

#include "fnd/ScriptingCoercion.hpp"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace TPCoercions {

namespace {

using ColorMaker = fnd::Ref<appkit::Color> (*)();

// The predefined colours a script may name, by their operation names.
constexpr std::array<std::pair<std::string_view, ColorMaker>, 15> kNamedColors { {
    { "clearColor", &appkit::Color::clearColor },
    { "blackColor", &appkit::Color::blackColor },
    { "whiteColor", &appkit::Color::whiteColor },
    { "grayColor", &appkit::Color::grayColor },
    { "lightGrayColor", &appkit::Color::lightGrayColor },
    { "darkGrayColor", &appkit::Color::darkGrayColor },
    { "redColor", &appkit::Color::redColor },
    { "greenColor", &appkit::Color::greenColor },
    { "blueColor", &appkit::Color::blueColor },
    { "cyanColor", &appkit::Color::cyanColor },
    { "yellowColor", &appkit::Color::yellowColor },
    { "magentaColor", &appkit::Color::magentaColor },
    { "orangeColor", &appkit::Color::orangeColor },
    { "purpleColor", &appkit::Color::purpleColor },
    { "brownColor", &appkit::Color::brownColor },
} };

// The match is exact and case-sensitive, and the colour is made after its name is found. An
// unknown name gives null, which the caller takes as the sign to try the next reading of the text.
fnd::Ref<appkit::Color> namedColor(std::string_view name)
{
    for (const auto& [known, make] : kNamedColors)
        if (known == name)
            return make();
    return nullptr;
}

// Exactly four numbers with white space around and between them.
std::optional<std::array<double, 4>> fourNumbers(const std::string& text)
{
    // Parses in place with one moving pointer. "1 0 0" fails at the fourth number, "1 0 0 1x" at
    // the character after it, and "1 0 0 1 2" at the final check for leftover text.
    std::array<double, 4> values {};
    const char* at = text.c_str();
    for (double& value : values) {
        // The cast matters: isspace is undefined for negative values, which a plain char can hold
        // for non-ASCII text.
        while (std::isspace(static_cast<unsigned char>(*at)))
            ++at;
        char* end = nullptr;
        value = std::strtod(at, &end);
        // strtod leaves end at the start when it reads no number, which covers both empty text and
        // words.
        if (end == at)
            return std::nullopt;
        at = end;
        // A number must end at white space or at the end of the text, so "1,0,0,1" is refused at
        // the first comma.
        if (*at && !std::isspace(static_cast<unsigned char>(*at)))
            return std::nullopt;
    }
    while (std::isspace(static_cast<unsigned char>(*at)))
        ++at;
    return *at ? std::nullopt : std::optional(values);
}

// Null passes through as null, so callers can hand over a failed lookup unchecked. The conversion
// itself may also give null.
fnd::Ref<appkit::Color> calibrated(const fnd::Ref<appkit::Color>& color)
{
    return color ? color->colorUsingColorSpaceName(appkit::NSCalibratedRGBColorSpace) : nullptr;
}

// The item at `index` of a list as a 32-bit float.
int16_t floatItem(const fnd::scripting::Descriptor& list, int64_t index, float& value)
{
    // List positions count from 1, so callers add one to their own zero-based index. A missing
    // item and an item that is no number return different status codes.
    auto item = list.descriptorAtIndex(index);
    if (!item)
        return fnd::scripting::kScriptingDescriptorNotFound;
    // Numbers of other kinds are first brought to 32-bit float. The size check then keeps the copy
    // below from reading past the item's data.
    auto number = item->coerceToDescriptorType(fnd::scripting::kTypeFloat32);
    if (!number || number->bytes().size() != sizeof(float))
        return fnd::scripting::kScriptingCoercionFailed;
    std::memcpy(&value, number->bytes().data(), sizeof value);
    return fnd::scripting::kScriptingNoError;
}

// The byte image of a vector descriptor: the count at offset 0, three padding bytes, then the
// values from offset 4. It is copied to and from descriptor data as a whole, so the field order
// and sizes are part of the format. The zero defaults also keep unused values and padding defined.
struct VectorRecord {
    uint8_t count = 0;
    uint8_t padding[3] {};
    float values[4] {};
};
static_assert(sizeof(VectorRecord) == 20);

} // namespace

// "redColor" is found at once, "red" on the second try with "Color" added, and "1 0 0 1" by the
// number parser after both lookups fail. Names come first, so the parser never sees a text the
// table knows. Every result ends in calibrated RGB, whichever way it was found.
fnd::Ref<appkit::Color> coerceStringToRGBAColor(const fnd::String& text)
{
    const std::string name = text.str();
    fnd::Ref<appkit::Color> color = namedColor(name);
    if (!color)
        color = namedColor(name + "Color");
    if (!color)
        if (auto values = fourNumbers(name))
            color = appkit::Color::colorWithCalibratedRed((*values)[0], (*values)[1], (*values)[2], (*values)[3]);
    return calibrated(color);
}

// A colour with no calibrated RGB form is written as four zeros, not reported as a failure. The
// text has the four-number form that coerceStringToRGBAColor reads back, with six decimals kept.
fnd::String coerceRGBAColorToString(const appkit::Color& color)
{
    double red = 0, green = 0, blue = 0, alpha = 0;
    if (auto rgb = color.colorUsingColorSpaceName(appkit::NSCalibratedRGBColorSpace))
        rgb->getRed(&red, &green, &blue, &alpha);
    // Components from 0 to 1 need 35 characters; snprintf cuts longer output at the buffer's end
    // and still terminates it.
    char text[160];
    std::snprintf(text, sizeof text, "%f %f %f %f", red, green, blue, alpha);
    return fnd::String(std::string_view(text));
}

fnd::Ref<appkit::Color> scriptingRGBAColorWithDescriptor(const fnd::scripting::Descriptor& descriptor)
{
    // Owns the coerced descriptor while the plain pointer below refers to it, so it must outlive
    // the reads from rgba.
    fnd::Ref<fnd::scripting::Descriptor> coerced;
    const fnd::scripting::Descriptor* rgba = &descriptor;
    if (descriptor.descriptorType() != kTypeRGBAColor) {
        coerced = descriptor.coerceToDescriptorType(kTypeRGBAColor);
        rgba = coerced.get();
    }
    if (rgba) {
        // A record of the wrong size ends the attempt here with null; the text is tried when there
        // is no 'rgba' record at all.
        if (rgba->bytes().size() != 4 * sizeof(double))
            return nullptr;
        double c[4];
        std::memcpy(c, rgba->bytes().data(), sizeof c);
        return appkit::Color::colorWithCalibratedRed(c[0], c[1], c[2], c[3]);
    }
    if (auto text = descriptor.stringValue())
        return coerceStringToRGBAColor(*text);
    return nullptr;
}

// Builds an 'rgba' record and lets the registered converter, rgbaColorToList, turn it into the
// list. A colour that can't be converted gives four zeros.
fnd::Ref<fnd::scripting::Descriptor> scriptingRGBAColorDescriptor(const appkit::Color& color)
{
    double c[4] {};
    if (auto rgb = color.colorUsingColorSpaceName(appkit::NSCalibratedRGBColorSpace))
        rgb->getRed(&c[0], &c[1], &c[2], &c[3]);
    auto rgba = fnd::scripting::Descriptor::descriptorWithDescriptorType(kTypeRGBAColor, c, sizeof c);
    return rgba ? rgba->coerceToDescriptorType(fnd::scripting::kTypeList) : nullptr;
}

int16_t listToRGBAColor(const fnd::scripting::Descriptor& source, fnd::scripting::FourCharCode, fnd::Ref<fnd::scripting::Descriptor>& result)
{
    // Too many items are refused here. Too few pass this test and fail in the loop: with three
    // items, reading item 4 returns the not-found status.
    if (!source.isList() || source.numberOfItems() > 4)
        return fnd::scripting::kScriptingCoercionFailed;
    double c[4];
    for (int i = 0; i < 4; ++i) {
        float value = 0;
        if (const int16_t status = floatItem(source, i + 1, value); status != fnd::scripting::kScriptingNoError)
            return status;
        c[i] = value;
    }
    result = fnd::scripting::Descriptor::descriptorWithDescriptorType(kTypeRGBAColor, c, sizeof c);
    return result ? fnd::scripting::kScriptingNoError : fnd::scripting::kScriptingCoercionFailed;
}

int16_t rgbaColorToList(const fnd::scripting::Descriptor& source, fnd::scripting::FourCharCode, fnd::Ref<fnd::scripting::Descriptor>& result)
{
    // Short data leaves the missing components at zero and longer data is cut at 32 bytes, so the
    // list has four items whatever the record's size.
    double c[4] {};
    if (!source.bytes().empty())
        std::memcpy(c, source.bytes().data(), std::min(source.bytes().size(), sizeof c));
    auto list = fnd::scripting::Descriptor::listDescriptor();
    for (double component : c) {
        auto item = fnd::scripting::Descriptor::descriptorWithFloat(static_cast<float>(component));
        // Inserting at position 0 appends, so the items keep the order red, green, blue, alpha.
        if (!item || !list->insertDescriptor(*item, 0))
            return fnd::scripting::kScriptingCoercionFailed;
    }
    result = list;
    return fnd::scripting::kScriptingNoError;
}

// Serves both vector codes, with toType choosing the code of the result. Unlike a colour, a vector
// may have fewer than four items: { 2, 3 } gives count 2, values 2 and 3, then two zeros. An empty
// list gives count 0.
int16_t listToVector(const fnd::scripting::Descriptor& source, fnd::scripting::FourCharCode toType, fnd::Ref<fnd::scripting::Descriptor>& result)
{
    if (!source.isList() || source.numberOfItems() > 4)
        return fnd::scripting::kScriptingCoercionFailed;
    VectorRecord record;
    record.count = static_cast<uint8_t>(source.numberOfItems());
    for (int i = 0; i < record.count; ++i)
        if (const int16_t status = floatItem(source, i + 1, record.values[i]); status != fnd::scripting::kScriptingNoError)
            return status;
    result = fnd::scripting::Descriptor::descriptorWithDescriptorType(toType == kTypeVectorValue ? kTypeVectorValue : kTypeVector, &record, sizeof record);
    return result ? fnd::scripting::kScriptingNoError : fnd::scripting::kScriptingCoercionFailed;
}

int16_t vectorToList(const fnd::scripting::Descriptor& source, fnd::scripting::FourCharCode, fnd::Ref<fnd::scripting::Descriptor>& result)
{
    // Starts zeroed, so empty data reads as count 0 and becomes an empty list, and a truncated
    // record reads its missing values as zero.
    VectorRecord record;
    if (!source.bytes().empty())
        std::memcpy(&record, source.bytes().data(), std::min(source.bytes().size(), sizeof record));
    // The count comes from the descriptor's data and must be checked before it bounds the loop
    // over the four-element array.
    if (record.count > 4)
        return fnd::scripting::kScriptingCoercionFailed;
    auto list = fnd::scripting::Descriptor::listDescriptor();
    for (int i = 0; i < record.count; ++i) {
        auto item = fnd::scripting::Descriptor::descriptorWithFloat(record.values[i]);
        if (!item || !list->insertDescriptor(*item, 0))
            return fnd::scripting::kScriptingCoercionFailed;
    }
    result = list;
    return fnd::scripting::kScriptingNoError;
}

// Call this before any scripting conversion. With call_once, a thread arriving during registration
// waits until all the converters are in place.
void setUpProducerCoercions()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto& handler = fnd::scripting::CoercionHandler::shared();
        handler.registerCoercer(fnd::StringObject::staticClass(), appkit::Color::staticClass(),
            [](const fnd::Value& value, const fnd::ClassInfo&) -> fnd::Value {
                // A failed conversion is returned as an empty Value, here and in the opposite
                // direction.
                auto color = value.isString() ? coerceStringToRGBAColor(value.stringValue()) : nullptr;
                return color ? fnd::Value(color) : fnd::Value();
            });
        handler.registerCoercer(appkit::Color::staticClass(), fnd::StringObject::staticClass(),
            [](const fnd::Value& value, const fnd::ClassInfo&) -> fnd::Value {
                auto color = value.as<appkit::Color>();
                return color ? fnd::Value(coerceRGBAColorToString(*color)) : fnd::Value();
            });
        handler.registerCoercer(fnd::scripting::kTypeList, kTypeRGBAColor, &listToRGBAColor);
        handler.registerCoercer(kTypeRGBAColor, fnd::scripting::kTypeList, &rgbaColorToList);
        handler.registerCoercer(fnd::scripting::kTypeList, kTypeVector, &listToVector);
        handler.registerCoercer(kTypeVector, fnd::scripting::kTypeList, &vectorToList);
        // The same two functions are registered again for the second vector code, since the record
        // layout is shared.
        handler.registerCoercer(fnd::scripting::kTypeList, kTypeVectorValue, &listToVector);
        handler.registerCoercer(kTypeVectorValue, fnd::scripting::kTypeList, &vectorToList);
    });
}

} // namespace TPCoercions
