// Fonts: how names resolve (against fc-match under the tests' own font
// configuration), faces from files, glyph outlines, process-only font files.

#include "cg/Context.hpp"
#include "cg/Path.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// What fc-match answers for `name` under the same configuration.
std::string fcMatchFile(const std::string& name)
{
    // Single quotes keep a name with spaces, such as Times New Roman, one shell argument. The
    // format prints the bare path with no newline after it, so callers can compare the result
    // without trimming.
    const std::string command = "fc-match -f '%{file}' '" + name + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    // A missing fc-match does not end up here: popen starts a shell, the command fails inside it,
    // and the function returns the empty string it has read.
    if (!pipe)
        return {};
    std::string out;
    char buffer[512];
    // fread returns 0 at end of output or on error, which ends the loop; a path longer than 512
    // bytes is joined from several reads.
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

} // namespace

TEST(FontMatch, AliasesAgreeWithFontconfig)
{
    for (const char* name : { "Helvetica", "Arial", "Times", "Times New Roman", "Courier", "Courier New" }) {
        SCOPED_TRACE(name);
        const auto match = cg::Font::match(name);
        // ASSERT leaves the whole test, so one unmatched name also skips the names after it, while
        // a failed EXPECT lets the loop go on.
        ASSERT_TRUE(match);
        EXPECT_EQ(match->resolution, cg::FontResolution::Aliased);
        EXPECT_EQ(match->file.str(), fcMatchFile(name));
    }
}

TEST(FontMatch, InstalledAliasedAndSubstitutedNames)
{
    struct Case {
        const char* name;
        cg::FontResolution resolution;
        const char* postScriptName; // null: any
    } cases[] = {
        { "Liberation Sans", cg::FontResolution::Installed, "LiberationSans" },
        { "LiberationSans-Bold", cg::FontResolution::Installed, "LiberationSans-Bold" },
        { "DejaVu Serif", cg::FontResolution::Installed, "DejaVuSerif" },
        { "Helvetica-Bold", cg::FontResolution::Aliased, "LiberationSans-Bold" },
        { "Arial Black", cg::FontResolution::Aliased, "LiberationSans-Bold" },
        { "No Such Family", cg::FontResolution::Substituted, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto match = cg::Font::match(c.name);
        ASSERT_TRUE(match);
        EXPECT_EQ(match->resolution, c.resolution);
        // The substitute for an unknown name is not pinned to one face; only the way it was
        // resolved is checked.
        if (c.postScriptName)
            EXPECT_EQ(match->postScriptName.str(), c.postScriptName);
    }
}

TEST(FontMatch, FaceFromItsFileHasTheMatchedMetrics)
{
    const auto match = cg::Font::match("Liberation Sans");
    ASSERT_TRUE(match);
    auto byName = cg::Font::create("Liberation Sans", 48);
    auto byFile = cg::Font::createWithFile(match->file.str(), match->index, 48);
    ASSERT_TRUE(byName && byFile);
    EXPECT_EQ(byFile->postScriptName(), "LiberationSans");
    EXPECT_DOUBLE_EQ(byFile->ascent(), byName->ascent());
    // This width and the line height below hold for size 48 only. Advances scale with the size, so
    // at 24 "Hello" would measure 54.69.
    EXPECT_NEAR(byFile->advanceOfString("Hello"), 109.38, 0.01);
    EXPECT_NEAR(byFile->lineHeight(), 55.20, 0.01);
    EXPECT_FALSE(cg::Font::createWithFile("/nonexistent/font.ttf", 0, 12));
    // The path is good here, so the refusal comes from the zero size.
    EXPECT_FALSE(cg::Font::createWithFile(match->file.str(), 0, 0));
}

TEST(FontMatch, GlyphOutlineOfOIsTwoClosedContoursOfLinesAndCubics)
{
    auto font = cg::Font::create("Liberation Sans", 48);
    ASSERT_TRUE(font);
    const uint32_t glyph = font->glyphForCharacter(U'O');
    // Glyph 0 is the font's missing-glyph shape; without this check the counts below could
    // describe that box instead of an O.
    ASSERT_NE(glyph, 0u);
    auto path = font->pathForGlyph(glyph);
    size_t moves = 0, closes = 0, curves = 0;
    // Starting as a close lets the first move pass the check in the loop as if a contour had just
    // ended.
    cg::PathElementType previous = cg::kCGPathElementCloseSubpath;
    for (const auto& e : path->elements()) {
        // TrueType stores its curves as quadratics, so this holds only if the outline was
        // converted to cubics on the way out.
        EXPECT_NE(e.type, cg::kCGPathElementAddQuadCurveToPoint);
        moves += e.type == cg::kCGPathElementMoveToPoint;
        closes += e.type == cg::kCGPathElementCloseSubpath;
        curves += e.type == cg::kCGPathElementAddCurveToPoint;
        if (e.type == cg::kCGPathElementMoveToPoint)
            EXPECT_EQ(previous, cg::kCGPathElementCloseSubpath); // each contour closed before the next
        previous = e.type;
    }
    // One contour is the outer edge of the O, the other its counter.
    EXPECT_EQ(moves, 2u);
    EXPECT_EQ(closes, 2u);
    EXPECT_GT(curves, 4u);
    // The loop checks a contour's end only when another one starts, so the last contour needs its
    // own check.
    EXPECT_EQ(previous, cg::kCGPathElementCloseSubpath);
    // The outline lies within the glyph's box; a space has no outline.
    const cg::Rect box = path->boundingBox();
    const cg::Rect glyphBox = font->boundingRectForGlyph(glyph);
    EXPECT_NEAR(box.size.height, glyphBox.size.height, 0.5);
    EXPECT_TRUE(font->pathForGlyph(font->glyphForCharacter(U' '))->isEmpty());
}

TEST(FontMatch, RegisteredFilesAreCheckedWhole)
{
    const auto match = cg::Font::match("DejaVu Sans Mono");
    ASSERT_TRUE(match);
    std::ifstream in(match->file.str(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unopened file would read as an empty string; this stops the test before it builds its
    // files from nothing.
    ASSERT_GT(bytes.size(), 4096u);
    const auto folder = std::filesystem::temp_directory_path();
    const auto truncated = folder / "Truncated.ttf";
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // registration reads them. The cut keeps over 2048 leading bytes, where a font's table
    // directory sits, so the header alone does not give the damage away.
    std::ofstream(truncated, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 2));
    const uint64_t before = cg::fontGeneration();
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(cg::registerFontFile(truncated.string(), &error));
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().str().find("Truncated.ttf"), std::string::npos);
    EXPECT_EQ(cg::fontGeneration(), before);
    EXPECT_FALSE(cg::registerFontFile((folder / "missing.ttf").string()));

    const auto whole = folder / "Whole.ttf";
    std::ofstream(whole, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    EXPECT_TRUE(cg::registerFontFile(whole.string()));
    // Exactly one step past the value read before the failed attempts: neither the truncated nor
    // the missing file may move the counter.
    EXPECT_EQ(cg::fontGeneration(), before + 1);
    bool listed = false;
    // The face must be listed under the very path string that was registered.
    for (const auto& face : cg::installedFaces())
        listed = listed || face.file.str() == whole.string();
    EXPECT_TRUE(listed);
}
