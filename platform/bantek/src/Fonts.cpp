// The kit's fonts: the system face at the kit's sizes.

#include "bantek/Fonts.hpp"

namespace bantek {

// Hands out system and label fonts, either at a size the caller gives or at the kit's fixed sizes.
// Each fixed-size font is created on its first request, kept in a function-local static and shared
// by later callers.
fnd::Ref<appkit::Font> NSProFont::textFont()
{
    static const fnd::Ref<appkit::Font> font = appkit::Font::systemFontOfSize(kTextFontSize);
    return font;
}

fnd::Ref<appkit::Font> NSProFont::labelFont()
{
    static const fnd::Ref<appkit::Font> font = appkit::Font::labelFontOfSize(kLabelFontSize);
    return font;
}

fnd::Ref<appkit::Font> NSProFont::listFont()
{
    static const fnd::Ref<appkit::Font> font = appkit::Font::systemFontOfSize(kListFontSize);
    return font;
}

fnd::Ref<appkit::Font> NSProFont::labelFontOfSize(double size) { return appkit::Font::labelFontOfSize(size); }

fnd::Ref<appkit::Font> NSProFont::systemFontOfSize(double size) { return appkit::Font::systemFontOfSize(size); }

} // namespace bantek
