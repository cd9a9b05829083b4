// The font manager: installed faces, families, traits, activation.

#include "appkit/FontManager.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

// Answers questions about installed fonts and picks the nearest face for a request. The listing
// methods go through cg::installedFaces at each call, so a change in that list shows at once.
// Weight and traits come from words in the style name, by one set of rules that managerMember
// applies to listed faces and loaded fonts alike. fontWithFamily scores a family's members by
// those values, and convertFontToHaveTrait builds on it. The folder methods register or unregister
// font files with cg.
FND_DEFINE_CLASS_NAMED(appkit::FontManager, "NSFontManager", nullptr)

namespace appkit {
namespace {

std::string managerLower(std::string_view s)
{
    std::string out(s);
    // The cast is needed because std::tolower is undefined for negative values, which bytes of
    // non-ASCII text can be where char is signed.
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Weight (0-15) and traits from a style name.
FontManager::Member managerMember(const cg::FontMatch& face)
{
    FontManager::Member m;
    m.fontName = face.postScriptName;
    m.styleName = face.style;
    const std::string style = managerLower(face.style.utf8());
    // The first match decides, so "Semibold" and "ExtraBold" both get 9 because they contain
    // "bold". "Black" gets 11 and "Light" 3; a style with none of these words, such as "Regular",
    // keeps the default weight of Member.
    if (style.find("bold") != std::string::npos)
        m.weight = 9, m.traits |= NSBoldFontMask;
    else if (style.find("black") != std::string::npos || style.find("heavy") != std::string::npos)
        m.weight = 11, m.traits |= NSBoldFontMask;
    else if (style.find("light") != std::string::npos)
        m.weight = 3;
    // Tested apart from the weight words, so "Bold Oblique" ends up with both masks.
    if (style.find("italic") != std::string::npos || style.find("oblique") != std::string::npos)
        m.traits |= NSItalicFontMask;
    if (m.traits == 0)
        m.traits = NSUnboldFontMask | NSUnitalicFontMask;
    return m;
}

} // namespace

FontManager& FontManager::sharedFontManager()
{
    static FontManager* manager = [] {
        auto* made = new FontManager();
        // This retain is not balanced by a release here, so the shared manager outlives its users.
        made->retain();
        return made;
    }();
    return *manager;
}

std::vector<fnd::String> FontManager::availableFonts() const
{
    // The set removes duplicates and gives the names in byte order.
    std::set<std::string> names;
    for (const auto& face : cg::installedFaces())
        if (!face.postScriptName.isEmpty())
            names.insert(face.postScriptName.str());
    return { names.begin(), names.end() };
}

std::vector<fnd::String> FontManager::availableFontFamilies() const
{
    std::set<std::string> names;
    for (const auto& face : cg::installedFaces())
        if (!face.family.isEmpty())
            names.insert(face.family.str());
    return { names.begin(), names.end() };
}

// Matches the family without regard to case. A font name that turns up twice is listed once, from
// the first face found; the name is recorded only after the family matches, so other families
// cannot use it up.
std::vector<FontManager::Member> FontManager::availableMembersOfFontFamily(std::string_view family) const
{
    std::vector<Member> members;
    std::set<std::string> seen;
    for (const auto& face : cg::installedFaces())
        if (managerLower(face.family.utf8()) == managerLower(family) && seen.insert(face.postScriptName.str()).second)
            members.push_back(managerMember(face));
    // Lightest first, then by the numeric value of the traits. FontDescriptor::matchingFont and
    // the tie rule in fontWithFamily both depend on this order.
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return a.weight != b.weight ? a.weight < b.weight : a.traits < b.traits;
    });
    return members;
}

fnd::Ref<Font> FontManager::fontWithFamily(std::string_view family, uint32_t traits, int weight, double size) const
{
    const auto members = availableMembersOfFontFamily(family);
    // A weight of 8 or more asks for bold even without the bold trait; the score then measures
    // from at least 9.
    const bool bold = (traits & NSBoldFontMask) != 0 || weight >= 8;
    const bool italic = (traits & NSItalicFontMask) != 0;
    const Member* best = nullptr;
    int bestScore = 1 << 30;
    for (const Member& m : members) {
        // The lowest score wins, and a wrong boldness costs more than a wrong slant. For italic at
        // weight 5, Bold Italic scores 100 + 4 = 104 and upright Light 50 + 2 = 52, so Light is
        // chosen.
        const int score = (bool(m.traits & NSBoldFontMask) != bold) * 100 + (bool(m.traits & NSItalicFontMask) != italic) * 50
            + std::abs(m.weight - (bold ? std::max(weight, 9) : weight));
        // The strict comparison keeps the earlier member on a tie. Some member is chosen whenever
        // the family has one, however poor the match.
        if (score < bestScore)
            best = &m, bestScore = score;
    }
    return best ? Font::fontWithName(best->fontName.utf8(), size) : nullptr;
}

uint32_t FontManager::traitsOfFont(const Font& font) const
{
    // Fills in only the style, which is all managerMember needs for traits, so a loaded font
    // follows the same word rules as a listed face. Fixed pitch cannot be read from that and is
    // asked of the font itself.
    cg::FontMatch face;
    face.style = font.cgFont().styleName();
    uint32_t traits = managerMember(face).traits;
    if (font.isFixedPitch())
        traits |= NSFixedPitchFontMask;
    return traits;
}

int FontManager::weightOfFont(const Font& font) const
{
    cg::FontMatch face;
    face.style = font.cgFont().styleName();
    return managerMember(face).weight;
}

fnd::Ref<Font> FontManager::convertFontToHaveTrait(const Font& font, uint32_t trait) const
{
    // The negative masks are cleared because they could contradict the new trait. Traits the font
    // already has carry over: adding italic to a bold font asks for bold italic.
    const uint32_t traits = (traitsOfFont(font) & ~(NSUnboldFontMask | NSUnitalicFontMask)) | trait;
    auto converted = fontWithFamily(font.familyName().utf8(), traits, trait & NSBoldFontMask ? 9 : weightOfFont(font),
        font.pointSize());
    // Falls back to the font itself, newly retained, if no match is made. A converted font is the
    // nearest match and need not have the trait.
    return converted ? converted : fnd::Ref<Font>::retain(const_cast<Font*>(&font));
}

namespace {

// The font files of the folder, sorted; logs a folder that cannot be read.
std::vector<std::string> managerFontFiles(const std::string& path)
{
    std::error_code error;
    std::vector<std::string> files;
    // With an error code, a folder that cannot be opened gives an end iterator instead of an
    // exception, so the list stays empty. Subfolders are not entered.
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
        if (entry.is_regular_file(error)) {
            const std::string extension = managerLower(entry.path().extension().string());
            if (extension == ".ttf" || extension == ".otf" || extension == ".ttc" || extension == ".otc")
                files.push_back(entry.path().string());
        }
    if (error)
        fnd::log("NSFontManager: cannot read the font folder \"%@\"", fnd::String(path));
    // Directory order is unspecified; sorting makes files register in the same order each time.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// Counts files, not faces, so a .ttc with several faces adds one.
size_t FontManager::activateFontsInFolder(const std::string& path)
{
    const std::vector<std::string> files = managerFontFiles(path);
    size_t added = 0;
    for (const auto& file : files)
        added += cg::registerFontFile(file) ? 1 : 0;
    return added;
}

// Works from what the folder holds now, not from a record of what was activated. A file deleted
// since then is not unregistered here.
size_t FontManager::deactivateFontsInFolder(const std::string& path)
{
    size_t removed = 0;
    for (const auto& file : managerFontFiles(path))
        removed += cg::unregisterFontFile(file) ? 1 : 0;
    return removed;
}

} // namespace appkit
