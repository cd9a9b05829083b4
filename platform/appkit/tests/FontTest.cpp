// Fonts and the font manager: names, sizes, metrics, available faces and
// process-only activation seen from other threads.

#include "appkit/Font.hpp"
#include "appkit/FontManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {


bool fontListed(const std::vector<fnd::String>& names, const char* name)
{
    // Looks for the whole name; a family name does not match a face name that merely starts alike.
    return std::find(names.begin(), names.end(), fnd::String(name)) != names.end();
}

} // namespace

TEST(Font, InstalledAndAliasNamesAnswerOthersAreNil)
{
    struct Case {
        const char* name;
        const char* fontName; // null: nil
    } cases[] = {
        { "Liberation Sans", "LiberationSans" },
        { "LiberationSerif-Bold", "LiberationSerif-Bold" },
        { "DejaVu Sans", "DejaVuSans" },
        { "Helvetica", "LiberationSans" },
        { "Times New Roman", "LiberationSerif" },
        { "Courier", "LiberationMono" },
        { "Lucida Grande", nullptr },
        { "NoSuchFontAnywhere", nullptr },
    };
    // The rows cover a family name, a face name, an alias such as Helvetica that answers with a
    // Liberation face, and names that give no font.
    for (const auto& c : cases) {
        // Adds the font name to any failure message, since all rows share the same checks.
        SCOPED_TRACE(c.name);
        auto font = appkit::Font::fontWithName(c.name, 12);
        if (!c.fontName) {
            EXPECT_FALSE(font);
            continue;
        }
        ASSERT_TRUE(font);
        EXPECT_EQ(font->fontName(), c.fontName);
        EXPECT_EQ(font->pointSize(), 12);
    }
}

TEST(Font, BadSizesAreRefused)
{
    // NaN needs its own case: every ordered comparison with it is false, so a plain test for size
    // <= 0 would let it through.
    for (double size : { 0.0, -3.0, double(NAN), double(INFINITY), 1e6 }) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(appkit::Font::fontWithName("Liberation Sans", size));
        EXPECT_FALSE(appkit::Font::systemFontOfSize(size));
    }
}

TEST(Font, MetricsAndEquality)
{
    auto font = appkit::Font::systemFontOfSize(48);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->familyName(), "Liberation Sans");
    EXPECT_LT(font->descender(), 0);
    // The descender is negative, so subtracting it adds its depth. The sum is 1.15 times the size:
    // 48 × 1.15 = 55.20, the same as lineHeight below.
    EXPECT_NEAR(font->ascender() - font->descender() + font->leading(), 55.20, 0.01);
    EXPECT_NEAR(appkit::Font::fontWithName("Liberation Sans", 48)->lineHeight(), 55.20, 0.01);
    // The family name and the face name lead to equal fonts at the same size; the next check shows
    // that size is part of equality.
    EXPECT_TRUE(font->isEqual(*appkit::Font::fontWithName("LiberationSans", 48)));
    EXPECT_FALSE(font->isEqual(*appkit::Font::systemFontOfSize(12)));
    EXPECT_GT(font->numberOfGlyphs(), 100u);
    EXPECT_GT(font->capHeight(), font->xHeight());
    EXPECT_LT(font->underlinePosition(), 0);
    EXPECT_FALSE(font->isFixedPitch());
    EXPECT_TRUE(appkit::Font::fontWithName("Liberation Mono", 10)->isFixedPitch());
    auto bigger = font->fontWithSize(96);
    ASSERT_TRUE(bigger);
    // Metrics scale in proportion to size, so going from 48 to 96 doubles the ascender.
    EXPECT_DOUBLE_EQ(bigger->ascender(), 2 * font->ascender());
    EXPECT_EQ(appkit::Font::boldSystemFontOfSize(10)->fontName(), "LiberationSans-Bold");
}

TEST(FontManager, FamiliesMembersAndTraits)
{
    auto& manager = appkit::FontManager::sharedFontManager();
    const auto families = manager.availableFontFamilies();
    EXPECT_TRUE(fontListed(families, "Liberation Sans"));
    const auto members = manager.availableMembersOfFontFamily("Liberation Sans");
    ASSERT_EQ(members.size(), 4u);
    // Both traits must be met together, which only the bold italic member of the family does.
    auto boldItalic = manager.fontWithFamily("Liberation Sans", appkit::NSBoldFontMask | appkit::NSItalicFontMask, 9, 12);
    ASSERT_TRUE(boldItalic);
    EXPECT_EQ(boldItalic->fontName(), "LiberationSans-BoldItalic");
    auto regular = appkit::Font::fontWithName("Liberation Serif", 12);
    // Converts within the family: the serif regular becomes the serif bold, and the source font is
    // left usable for the size conversion below.
    auto bold = manager.convertFontToHaveTrait(*regular, appkit::NSBoldFontMask);
    EXPECT_EQ(bold->fontName(), "LiberationSerif-Bold");
    EXPECT_TRUE(manager.traitsOfFont(*bold) & appkit::NSBoldFontMask);
    EXPECT_EQ(manager.weightOfFont(*bold), 9);
    EXPECT_EQ(manager.convertFontToSize(*regular, 20)->pointSize(), 20);
}

TEST(FontManager, ActivatedFolderAddsItsFacesOnEveryThreadAndSkipsDamagedFiles)
{
    auto& manager = appkit::FontManager::sharedFontManager();
    const auto before = manager.availableFonts();
    EXPECT_TRUE(fontListed(before, "LiberationSans"));
    EXPECT_TRUE(fontListed(before, "DejaVuSans"));
    // A precondition, so it asserts: if the face were already listed, finding it after activation
    // would prove nothing.
    ASSERT_FALSE(fontListed(before, "DejaVuSansMono-BoldOblique")); // left out by the test configuration
    EXPECT_FALSE(appkit::Font::fontWithName("DejaVuSansMono-BoldOblique", 12));
    const auto folder = std::filesystem::temp_directory_path() / "activated-fonts";
    std::filesystem::create_directories(folder);
    // Overwrites, so a folder left behind by an interrupted run does not make the copy fail.
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-BoldOblique.ttf", folder / "Activated.ttf",
        std::filesystem::copy_options::overwrite_existing);
    {
        std::ifstream in(folder / "Activated.ttf", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Keeps the font's first third only, so the file begins like a font but its data is cut
        // short. The temporary stream closes at the end of the statement, so the bytes are on disk
        // before activation.
        std::ofstream(folder / "Truncated.ttf", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 3));
        std::ofstream(folder / "notes.txt") << "not a font";
    }
    // Three files are in the folder, but only the complete font counts.
    EXPECT_EQ(manager.activateFontsInFolder(folder.string()), 1u);
    EXPECT_TRUE(fontListed(manager.availableFonts(), "DejaVuSansMono-BoldOblique"));
    bool seen = false;
    // Asks from a second thread for both the listing and the font itself, as activation must hold
    // for the whole process and not just the calling thread.
    std::thread other([&] {
        seen = fontListed(manager.availableFonts(), "DejaVuSansMono-BoldOblique")
            && appkit::Font::fontWithName("DejaVuSansMono-BoldOblique", 12) != nullptr;
    });
    // Joining before seen is read makes the plain bool enough, with no lock or atomic.
    other.join();
    EXPECT_TRUE(seen);
    // A folder that does not exist adds nothing and is reported as 0, not as an error.
    EXPECT_EQ(manager.activateFontsInFolder((folder / "missing").string()), 0u);

    // Deactivating takes the face back (the damaged file was never added), so
    // the process is left as the test found it.
    EXPECT_EQ(manager.deactivateFontsInFolder(folder.string()), 1u);
    EXPECT_FALSE(fontListed(manager.availableFonts(), "DejaVuSansMono-BoldOblique"));
    EXPECT_FALSE(appkit::Font::fontWithName("DejaVuSansMono-BoldOblique", 12));
    EXPECT_TRUE(fontListed(manager.availableFonts(), "DejaVuSans"));
    // A second deactivation finds nothing left to take back, so it answers 0.
    EXPECT_EQ(manager.deactivateFontsInFolder(folder.string()), 0u);
    // Comes last, after the faces are deactivated, so no activated font loses its file.
    std::filesystem::remove_all(folder);
}
