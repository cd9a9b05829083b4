// Archive coders of colours, fonts, tabs, paragraph styles and shadows,
// registered with the foundation's coders when the library loads. Keys are
// the platform's ("NSColorSpace", "NSRGB", "NSName", "NSSize", "NSTabs",
// "NSShadowHoriz", ...). Decoding checks what it reads: unknown colour spaces,
// component texts that do not parse or are not finite, enumerations out of
// range and bad sizes fail the decode; nested objects are decoded under
// their own class lists.

#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/Image.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/Shadow.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Coder.hpp"
#include "fnd/Error.hpp"
#include "fnd/Log.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace appkit {
namespace {

// Marks the coder as failed, logs the reason and gives back an empty value, so a decoder can leave
// with a single return.
fnd::Value codersFail(fnd::Coder& coder, const char* why)
{
    coder.failWithError(fnd::Error::create(fnd::String(fnd::NSCocoaErrorDomain), 4864));
    fnd::log("archive: %s", std::string(why));
    return {};
}

// Colour components as the platform writes them: numbers in ASCII, space-separated.
std::string codersComponents(std::initializer_list<double> values)
{
    std::string text;
    char number[32];
    for (double v : values) {
        // 17 significant digits are enough for a double to read back as the same value. The
        // longest such text, with sign, point and exponent, is 24 characters, so it fits the
        // buffer. The values 1 and 0.5 give "1 0.5".
        std::snprintf(number, sizeof number, "%.17g", v);
        if (!text.empty())
            text += ' ';
        text += number;
    }
    return text;
}

// Reads exactly count numbers, after which only spaces may follow up to the end or a zero byte.
// For two numbers "1 0.5" passes, "1" fails as the second is missing, and "1 0.5 0.25" fails at
// the third. On failure out may be partly written, so callers must not use it.
bool codersParseComponents(std::span<const uint8_t> bytes, size_t count, double* out)
{
    // The archived bytes need not end in a zero, which strtod relies on; the string adds one.
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const char* at = text.c_str();
    for (size_t i = 0; i < count; ++i) {
        char* end = nullptr;
        out[i] = std::strtod(at, &end);
        // An end that has not moved means no number was found. strtod also accepts "inf" and
        // "nan", which the second test turns away.
        if (end == at || !std::isfinite(out[i]))
            return false;
        at = end;
    }
    while (*at == ' ' || *at == '\0') {
        if (*at == '\0')
            return true;
        ++at;
    }
    return false;
}

// The number under NSColorSpace tells the decoder which keys to expect: 1 and 2 go with four
// components in NSRGB, 3 and 4 with white and alpha in NSWhite, 10 with an image. Both functions
// must agree on these numbers.
void codersEncodeColor(const fnd::Object& object, fnd::Coder& coder)
{
    const auto& colour = static_cast<const Color&>(object);
    switch (colour.space()) {
    case Color::Space::CalibratedRGB:
    case Color::Space::DeviceRGB: {
        coder.encodeInt32(colour.space() == Color::Space::CalibratedRGB ? 1 : 2, "NSColorSpace");
        const std::string text = codersComponents(
            { colour.redComponent(), colour.greenComponent(), colour.blueComponent(), colour.alphaComponent() });
        coder.encodeBytes(text.data(), text.size(), "NSRGB");
        break;
    }
    case Color::Space::CalibratedWhite:
    case Color::Space::DeviceWhite: {
        coder.encodeInt32(colour.space() == Color::Space::CalibratedWhite ? 3 : 4, "NSColorSpace");
        const std::string text = codersComponents({ colour.whiteComponent(), colour.alphaComponent() });
        coder.encodeBytes(text.data(), text.size(), "NSWhite");
        break;
    }
    case Color::Space::Pattern: {
        // The image as TIFF; a pattern that cannot give one is archived without it and fails to decode.
        coder.encodeInt32(10, "NSColorSpace");
        fnd::Ref<fnd::Data> tiff = colour.patternImage() ? colour.patternImage()->TIFFRepresentation() : nullptr;
        if (tiff)
            coder.encodeBytes(tiff->bytes(), tiff->length(), "NSImage");
        // Left out when the pattern is opaque; the decoder takes a missing key as 1.
        if (colour.alphaComponent() != 1)
            coder.encodeDouble(colour.alphaComponent(), "NSAlpha");
        break;
    }
    }
}

fnd::Value codersDecodeColor(fnd::Coder& coder, const fnd::ClassInfo&)
{
    const int32_t space = coder.decodeInt32("NSColorSpace");
    double c[4] = { 0, 0, 0, 1 };
    // Calibrated and device colours share one format, and the space number alone decides which of
    // the two is made.
    if (space == 1 || space == 2) {
        if (!codersParseComponents(coder.decodeBytes("NSRGB"), 4, c))
            return codersFail(coder, "a colour's components do not read");
        return fnd::Value(space == 1 ? Color::colorWithCalibratedRed(c[0], c[1], c[2], c[3])
                                     : Color::colorWithDeviceRed(c[0], c[1], c[2], c[3]));
    }
    if (space == 3 || space == 4) {
        if (!codersParseComponents(coder.decodeBytes("NSWhite"), 2, c))
            return codersFail(coder, "a colour's components do not read");
        return fnd::Value(space == 3 ? Color::colorWithCalibratedWhite(c[0], c[1]) : Color::colorWithDeviceWhite(c[0], c[1]));
    }
    if (space == 10) {
        const std::span<const uint8_t> bytes = coder.decodeBytes("NSImage");
        // Missing image data gives a null image, which ends in the failure below rather than in a
        // colour without a pattern.
        fnd::Ref<Image> image = bytes.empty() ? nullptr : Image::initWithData(*fnd::Data::create(bytes.data(), bytes.size()));
        fnd::Ref<Color> pattern = Color::colorWithPatternImage(image);
        if (!pattern)
            return codersFail(coder, "a pattern colour's image does not read");
        const double alpha = coder.containsValueForKey("NSAlpha") ? coder.decodeDouble("NSAlpha") : 1;
        // NaN would slip through both comparisons, so finiteness is tested on its own.
        if (!std::isfinite(alpha) || alpha < 0 || alpha > 1)
            return codersFail(coder, "a pattern colour's alpha is out of range");
        return fnd::Value(alpha == 1 ? pattern : pattern->colorWithAlphaComponent(alpha));
    }
    return codersFail(coder, "a colour of an unknown space");
}

// Only the name and size are kept, so the face itself must be found again by name on the machine
// that decodes.
void codersEncodeFont(const fnd::Object& object, fnd::Coder& coder)
{
    const auto& font = static_cast<const Font&>(object);
    coder.encodeObject(fnd::Value(font.fontName()), "NSName");
    coder.encodeDouble(font.pointSize(), "NSSize");
}

fnd::Value codersDecodeFont(fnd::Coder& coder, const fnd::ClassInfo&)
{
    const fnd::Value name = coder.decodeObjectOfClass("NSName", fnd::StringObject::staticClass());
    const double size = coder.decodeDouble("NSSize");
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // along with zero, negative and huge sizes.
    if (!name.isString() || !(size > 0 && size < 100000))
        return codersFail(coder, "a font without a name or with a bad size");
    // An unknown face is not an error: the document still opens, with the system font at the
    // archived size.
    if (auto font = Font::fontWithName(name.stringValue().str(), size))
        return fnd::Value(font);
    // A face this machine lacks: the system font of that size, as drawing by name does.
    fnd::log("archive: font \"%s\" is not installed; using the system font", name.stringValue().str());
    return fnd::Value(Font::systemFontOfSize(size));
}

void codersEncodeTab(const fnd::Object& object, fnd::Coder& coder)
{
    const auto& tab = static_cast<const TextTab&>(object);
    coder.encodeInt32(int32_t(tab.tabStopType()), "NSTabStopType");
    coder.encodeDouble(tab.location(), "NSLocation");
}

fnd::Value codersDecodeTab(fnd::Coder& coder, const fnd::ClassInfo&)
{
    const int32_t type = coder.decodeInt32("NSTabStopType");
    const double location = coder.decodeDouble("NSLocation");
    // Checked before the cast, so a number from the archive never becomes an enumeration value
    // outside 0 to 3.
    if (type < 0 || type > 3 || !std::isfinite(location))
        return codersFail(coder, "a tab of an unknown type or place");
    return fnd::Value(TextTab::initWithType(TextTabType(type), location));
}

void codersEncodeStyle(const fnd::Object& object, fnd::Coder& coder)
{
    const auto& style = static_cast<const ParagraphStyle&>(object);
    coder.encodeInt32(int32_t(style.alignment()), "NSAlignment");
    coder.encodeInt32(int32_t(style.lineBreakMode()), "NSLineBreakMode");
    coder.encodeInt32(int32_t(style.baseWritingDirection()), "NSWritingDirection");
    coder.encodeDouble(style.defaultTabInterval(), "NSDefaultTabInterval");
    coder.encodeDouble(style.firstLineHeadIndent(), "NSFirstLineHeadIndent");
    coder.encodeDouble(style.headIndent(), "NSHeadIndent");
    coder.encodeDouble(style.tailIndent(), "NSTailIndent");
    coder.encodeDouble(style.lineHeightMultiple(), "NSLineHeightMultiple");
    coder.encodeDouble(style.lineSpacing(), "NSLineSpacing");
    coder.encodeDouble(style.maximumLineHeight(), "NSMaxLineHeight");
    coder.encodeDouble(style.minimumLineHeight(), "NSMinLineHeight");
    coder.encodeDouble(style.paragraphSpacing(), "NSParagraphSpacing");
    coder.encodeDouble(style.paragraphSpacingBefore(), "NSParagraphSpacingBefore");
    // The tabs are wrapped in one array object, so each is archived as an object through the tab
    // coder. A style without tabs writes an empty array, which the decoder tells apart from a
    // missing key.
    std::vector<fnd::Value> tabs;
    for (const auto& tab : style.tabStops())
        tabs.push_back(fnd::Value(tab));
    coder.encodeObject(fnd::Value(fnd::Array::create(std::move(tabs))), "NSTabs");
}

// Builds the result in a mutable style, since that one has the setters, and converts it at the end
// if the archive named another class. Enumerations out of range fail the decode, while measures
// that do not make sense fall back to a default.
fnd::Value codersDecodeStyle(fnd::Coder& coder, const fnd::ClassInfo& cls)
{
    const int32_t alignment = coder.decodeInt32("NSAlignment");
    const int32_t mode = coder.decodeInt32("NSLineBreakMode");
    // A missing direction counts as -1, the lowest value the check below lets through.
    const int32_t direction = coder.containsValueForKey("NSWritingDirection") ? coder.decodeInt32("NSWritingDirection") : -1;
    if (alignment < 0 || alignment > 4 || mode < 0 || mode > 5 || direction < -1 || direction > 1)
        return codersFail(coder, "a paragraph style with values out of range");
    auto style = MutableParagraphStyle::create();
    style->setAlignment(TextAlignment(alignment));
    style->setLineBreakMode(LineBreakMode(mode));
    style->setBaseWritingDirection(WritingDirection(direction));
    // A missing key and a value that is not finite both give the fallback. An NSHeadIndent of NaN
    // becomes 0, for example, and a bad tab interval becomes the one a new style starts with.
    auto real = [&](const char* key, double fallback) {
        if (!coder.containsValueForKey(key))
            return fallback;
        const double v = coder.decodeDouble(key);
        return std::isfinite(v) ? v : fallback;
    };
    style->setDefaultTabInterval(real("NSDefaultTabInterval", style->defaultTabInterval()));
    style->setFirstLineHeadIndent(real("NSFirstLineHeadIndent", 0));
    style->setHeadIndent(real("NSHeadIndent", 0));
    style->setTailIndent(real("NSTailIndent", 0));
    style->setLineHeightMultiple(real("NSLineHeightMultiple", 0));
    style->setLineSpacing(real("NSLineSpacing", 0));
    style->setMaximumLineHeight(real("NSMaxLineHeight", 0));
    style->setMinimumLineHeight(real("NSMinLineHeight", 0));
    style->setParagraphSpacing(real("NSParagraphSpacing", 0));
    style->setParagraphSpacingBefore(real("NSParagraphSpacingBefore", 0));
    // Without the key the new style keeps the tab stops it was created with; an empty array
    // replaces them with none.
    if (coder.containsValueForKey("NSTabs")) {
        // Both classes must be listed: the array itself and the tabs inside it.
        const fnd::Value tabs = coder.decodeObjectOfClasses("NSTabs", { &fnd::Array::staticClass(), &TextTab::staticClass() });
        auto array = tabs.as<fnd::Array>();
        if (!array)
            return codersFail(coder, "a paragraph style's tabs do not read");
        std::vector<fnd::Ref<TextTab>> stops;
        for (const auto& value : array->values()) {
            // The class list would also let an array stand inside the array, so each element is
            // checked to be a tab. One wrong element fails the whole style.
            auto tab = value.as<TextTab>();
            if (!tab)
                return codersFail(coder, "a paragraph style's tab is not a tab");
            stops.push_back(tab);
        }
        style->setTabStops(std::move(stops));
    }
    // Only an archive that names the mutable class gets the mutable object itself; for others the
    // value is a copy of it.
    if (&cls == &MutableParagraphStyle::staticClass())
        return fnd::Value(style);
    return fnd::Value(style->copy());
}

void codersEncodeShadow(const fnd::Object& object, fnd::Coder& coder)
{
    const auto& shadow = static_cast<const Shadow&>(object);
    coder.encodeDouble(shadow.shadowOffset().width, "NSShadowHoriz");
    coder.encodeDouble(shadow.shadowOffset().height, "NSShadowVert");
    coder.encodeDouble(shadow.shadowBlurRadius(), "NSShadowBlurRadius");
    // The colour is optional, so it gets a key only when there is one, and the decoder asks for
    // the key before reading.
    if (shadow.shadowColor())
        coder.encodeObject(fnd::Value(shadow.shadowColor()), "NSShadowColor");
}

fnd::Value codersDecodeShadow(fnd::Coder& coder, const fnd::ClassInfo&)
{
    const double x = coder.decodeDouble("NSShadowHoriz"), y = coder.decodeDouble("NSShadowVert");
    const double blur = coder.decodeDouble("NSShadowBlurRadius");
    // All three numbers are checked before the shadow is made, so a failed decode leaves no
    // half-filled object.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(blur))
        return codersFail(coder, "a shadow with values that are not finite");
    auto shadow = Shadow::create();
    shadow->setShadowOffset({ x, y });
    shadow->setShadowBlurRadius(blur);
    if (coder.containsValueForKey("NSShadowColor")) {
        // A colour that is present but does not decode fails the shadow as a whole, instead of
        // giving one in some other colour.
        auto colour = coder.decodeObjectOfClass("NSShadowColor", Color::staticClass()).as<Color>();
        if (!colour)
            return codersFail(coder, "a shadow's colour does not read");
        shadow->setShadowColor(colour);
    }
    return fnd::Value(shadow);
}

// The constant exists only so that its initializer runs while the library's statics are set up;
// its value is not read. Each line pairs an encoder with its decoder for one class. The encoders
// cast their object without a check, so a function must be registered with the class it casts to.
// A new coder needs its own line here.
[[maybe_unused]] const bool kCodersRegistered = [] {
    fnd::Coder::registerCoder(Color::staticClass(), codersEncodeColor, codersDecodeColor);
    fnd::Coder::registerCoder(Font::staticClass(), codersEncodeFont, codersDecodeFont);
    fnd::Coder::registerCoder(TextTab::staticClass(), codersEncodeTab, codersDecodeTab);
    fnd::Coder::registerCoder(ParagraphStyle::staticClass(), codersEncodeStyle, codersDecodeStyle);
    fnd::Coder::registerCoder(Shadow::staticClass(), codersEncodeShadow, codersDecodeShadow);
    return true;
}();

} // namespace
} // namespace appkit
