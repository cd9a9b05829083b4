#pragma once
// FontManager (NSFontManager): the installed faces by PostScript name and
// family, fonts by family, traits and weight, conversions, and process-only
// activation of a folder's font files (a damaged or truncated file is
// skipped with a log line). Text systems on every thread see activated
// fonts: the graphics library's font generation grows and they remake their
// font maps.
// Threads: thread-safe (the graphics library's text lock).

#include "appkit/Font.hpp"
#include "fnd/Object.hpp"

#include <string>
#include <vector>

namespace appkit {

enum FontTraitMask : uint32_t {
    NSItalicFontMask = 0x1,
    NSBoldFontMask = 0x2,
    NSUnboldFontMask = 0x4,
    NSFixedPitchFontMask = 0x400,
    NSUnitalicFontMask = 0x1000000
};

class FontManager final : public fnd::Object {
    FND_CLASS(FontManager, fnd::Object)
    static FontManager& sharedFontManager();

    /// PostScript names of every installed face, sorted, without repeats.
    std::vector<fnd::String> availableFonts() const;
    std::vector<fnd::String> availableFontFamilies() const;
    /// {PostScript name, style name, weight (0-15), traits} of each face of the family.
    struct Member {
        fnd::String fontName;
        fnd::String styleName;
        int weight = 5;
        uint32_t traits = 0;
    };
    std::vector<Member> availableMembersOfFontFamily(std::string_view family) const;
    /// The family's face closest to the traits and weight (0-15, 5 regular, 9 bold); nil when none.
    fnd::Ref<Font> fontWithFamily(std::string_view family, uint32_t traits, int weight, double size) const;
    fnd::Ref<Font> convertFontToSize(const Font& font, double size) const { return font.fontWithSize(size); }
    /// The same family with the trait added (the font itself when the family has no such face).
    fnd::Ref<Font> convertFontToHaveTrait(const Font& font, uint32_t trait) const;
    uint32_t traitsOfFont(const Font& font) const;
    int weightOfFont(const Font& font) const;

    /// Adds every font file of the folder for this process; the number added.
    size_t activateFontsInFolder(const std::string& path);
    /// Takes back the fonts activateFontsInFolder added from the folder; the
    /// number of files taken back.
    size_t deactivateFontsInFolder(const std::string& path);

private:
    FontManager() = default;
};

} // namespace appkit
