#pragma once
// FontDescriptor (NSFontDescriptor): a font described by attributes (family,
// face, PostScript name, size), compared by its attributes. A descriptor
// names a font; it does not hold one: matchingFont resolves it through the
// font manager, and a family fontconfig does not know answers nil.
// Threads: immutable; any thread.

#include "appkit/Font.hpp"
#include "fnd/Dictionary.hpp"

#include <string_view>

namespace appkit {

inline constexpr std::string_view NSFontFamilyAttribute = "NSFontFamilyAttribute";
inline constexpr std::string_view NSFontFaceAttribute = "NSFontFaceAttribute";
inline constexpr std::string_view NSFontNameAttribute = "NSFontNameAttribute";
inline constexpr std::string_view NSFontSizeAttribute = "NSFontSizeAttribute";

class FontDescriptor final : public fnd::Object {
    FND_CLASS(FontDescriptor, fnd::Object)
    /// The string attributes of the four keys are kept (a positive finite
    /// size as a number); other keys and values are dropped.
    static fnd::Ref<FontDescriptor> fontDescriptorWithFontAttributes(const fnd::Dictionary& attributes);
    static fnd::Ref<FontDescriptor> fontDescriptorWithFamily(const fnd::String& family);
    /// The descriptor of an installed font: its family, face and PostScript name.
    static fnd::Ref<FontDescriptor> fontDescriptorForFont(const Font& font);

    /// A copy of the attributes.
    fnd::Ref<fnd::Dictionary> fontAttributes() const;
    fnd::String family() const;
    fnd::String face() const;
    /// 0 when no size is set.
    double pointSize() const;
    /// The same attributes with another family / size.
    fnd::Ref<FontDescriptor> descriptorWithSize(double size) const;

    /// The installed font it names (the face when given, else the family's
    /// regular face) at `size` (the descriptor's size when 0; 12 when neither);
    /// nil when the family or name is not installed.
    fnd::Ref<Font> matchingFont(double size = 0) const;

    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override;
    fnd::String description() const override;
    fnd::Ref<fnd::Object> copy() const override
    {
        return fnd::Ref<fnd::Object>::retain(const_cast<FontDescriptor*>(this));
    }

private:
    FontDescriptor() = default;
    fnd::Ref<fnd::Dictionary> attributes_;
};

} // namespace appkit
