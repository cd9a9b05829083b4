// Font descriptors: attribute sets resolved through the font manager.

#include "appkit/FontDescriptor.hpp"

#include "appkit/FontManager.hpp"
#include "fnd/ClassInfo.hpp"

#include <cmath>

// Describes a font by a small attribute dictionary and finds the real font only on request. The
// factories all end in fontDescriptorWithFontAttributes, which filters what it is given, so the
// getters need only handle absent values. The methods here do not change a finished descriptor; a
// new size makes a new one. matchingFont looks the attributes up among the font manager's members,
// while equality and hash rest on the dictionary alone.
FND_DEFINE_CLASS_NAMED(appkit::FontDescriptor, "NSFontDescriptor", nullptr)

namespace appkit {
namespace {
constexpr double kDefaultSize = 12;

// A missing key and a value of another type both give an empty string, so callers need only test
// isEmpty.
fnd::String stringAttribute(const fnd::Dictionary& attributes, std::string_view key)
{
    fnd::Value v = attributes.objectForKey(fnd::String(key));
    return v.isString() ? v.asString() : fnd::String();
}
} // namespace

// Copies just the family, face, font name and size; other keys and empty strings are dropped. The
// result is never null but may hold no attributes, so callers who need a family must check for it.
fnd::Ref<FontDescriptor> FontDescriptor::fontDescriptorWithFontAttributes(const fnd::Dictionary& attributes)
{
    auto kept = fnd::Dictionary::createMutable();
    for (std::string_view key : { NSFontFamilyAttribute, NSFontFaceAttribute, NSFontNameAttribute }) {
        fnd::String text = stringAttribute(attributes, key);
        if (!text.isEmpty())
            kept->setObject(text, fnd::String(key));
    }
    fnd::Value size = attributes.objectForKey(fnd::String(NSFontSizeAttribute));
    // A bad size is left out, not clamped, and pointSize then reports 0.
    if (size.isNumber() && std::isfinite(size.doubleValue()) && isValidFontSize(size.doubleValue()))
        kept->setObject(size.doubleValue(), fnd::String(NSFontSizeAttribute));
    auto descriptor = fnd::Ref<FontDescriptor>::adopt(new FontDescriptor());
    descriptor->attributes_ = std::move(kept);
    return descriptor;
}

fnd::Ref<FontDescriptor> FontDescriptor::fontDescriptorWithFamily(const fnd::String& family)
{
    return fontDescriptorWithFontAttributes(*fnd::Dictionary::create({ { fnd::String(NSFontFamilyAttribute), family } }));
}

fnd::Ref<FontDescriptor> FontDescriptor::fontDescriptorForFont(const Font& font)
{
    fnd::String face;
    // Finds the style name through the font's own name. No break is needed, as the member list
    // holds each font name once. Without a match the face stays empty and the factory drops it.
    for (const FontManager::Member& m : FontManager::sharedFontManager().availableMembersOfFontFamily(font.familyName().utf8()))
        if (m.fontName == font.fontName())
            face = m.styleName;
    return fontDescriptorWithFontAttributes(*fnd::Dictionary::create({ { fnd::String(NSFontFamilyAttribute), font.familyName() },
        { fnd::String(NSFontFaceAttribute), face }, { fnd::String(NSFontNameAttribute), font.fontName() },
        { fnd::String(NSFontSizeAttribute), font.pointSize() } }));
}

fnd::Ref<fnd::Dictionary> FontDescriptor::fontAttributes() const
{
    return fnd::dynamicRefCast<fnd::Dictionary>(attributes_->copy());
}

fnd::String FontDescriptor::family() const { return stringAttribute(*attributes_, NSFontFamilyAttribute); }
fnd::String FontDescriptor::face() const { return stringAttribute(*attributes_, NSFontFaceAttribute); }

// 0 means that no size was given; matchingFont relies on this.
double FontDescriptor::pointSize() const
{
    fnd::Value v = attributes_->objectForKey(fnd::String(NSFontSizeAttribute));
    return v.isNumber() ? v.doubleValue() : 0;
}

fnd::Ref<FontDescriptor> FontDescriptor::descriptorWithSize(double size) const
{
    auto attributes = fnd::Dictionary::createMutable();
    attributes->addEntriesFromDictionary(*attributes_);
    // Overwrites the old size before the factory filters. An invalid size such as NaN therefore
    // gives a descriptor without a size, not one with the previous size.
    attributes->setObject(size, fnd::String(NSFontSizeAttribute));
    return fontDescriptorWithFontAttributes(*attributes);
}

fnd::Ref<Font> FontDescriptor::matchingFont(double size) const
{
    // The caller's size wins, then the descriptor's, then the default. Asking for 0 gives 18 on a
    // descriptor of size 18, and 12 on one without a size.
    if (size <= 0)
        size = pointSize() > 0 ? pointSize() : kDefaultSize;
    fnd::String name = stringAttribute(*attributes_, NSFontNameAttribute);
    fnd::String familyName = family();
    if (familyName.isEmpty())
        return name.isEmpty() ? nullptr : Font::fontWithName(name.utf8(), size);
    // Only families the font manager lists: a name fontconfig would merely
    // substitute answers nil.
    std::vector<FontManager::Member> members = FontManager::sharedFontManager().availableMembersOfFontFamily(familyName.utf8());
    if (members.empty())
        return nullptr;
    const fnd::String faceName = face();
    const FontManager::Member* chosen = nullptr;
    // Either the font name or the face is enough to match. Members are sorted by weight, so if the
    // two point to different members, the one listed first is taken.
    for (const FontManager::Member& m : members) {
        if ((!name.isEmpty() && m.fontName == name) || (!faceName.isEmpty() && m.styleName == faceName)) {
            chosen = &m;
            break;
        }
    }
    // A named face that the family lacks gives null instead of a similar one. Only a request by
    // family alone goes on to the nearest match, with no traits and weight 5.
    if (!chosen) {
        if (!name.isEmpty() || !faceName.isEmpty())
            return nullptr;
        return FontManager::sharedFontManager().fontWithFamily(familyName.utf8(), 0, 5, size);
    }
    return Font::fontWithName(chosen->fontName.utf8(), size);
}

// An object of another class is unequal. Size counts as well, so the same face at 12 and at 13
// points differs.
bool FontDescriptor::isEqual(const fnd::Object& other) const
{
    const auto* o = dynamic_cast<const FontDescriptor*>(&other);
    return o && attributes_->isEqual(*o->attributes_);
}

// Must rest on the same dictionary as isEqual, so that equal descriptors hash alike.
size_t FontDescriptor::hash() const { return attributes_->hash(); }

fnd::String FontDescriptor::description() const { return attributes_->description(); }

} // namespace appkit
