// Installed faces: names resolved through fontconfig, faces opened with
// FreeType (for Cairo's glyph outlines) and HarfBuzz (for shaping), each once.

#include "platform/graphics/src/text/FontFace.hpp"

#include "fnd/LeakTracking.hpp"
#include "fnd/Log.hpp"
#include "fnd/String.hpp"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <mutex>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace cg::detail {
namespace {

// Everything below lives for the process: faces handed out are never freed.
struct FontRegistry {
    // Started by the first fontOpen and kept, because the open faces belong to it.
    FT_Library library = nullptr;
    // Maps the name exactly as requested, case included, to its face and how it was found. The
    // transparent comparator lets a string_view be looked up without building a string.
    std::map<std::string, std::pair<const FontFace*, FaceResolution>, std::less<>> byName;
    // Owns the faces, one per file and index, so several names can share one. The unique_ptr keeps
    // a face's address fixed as the map grows.
    std::map<std::pair<std::string, int>, std::unique_ptr<FontFace>> byFile;
};

// Does no locking itself: callers hold the text lock while they use the maps.
FontRegistry& fontRegistry()
{
    static auto* registry = new FontRegistry();
    return *registry;
}

// Works byte by byte; the cast is needed because tolower is undefined for negative char values.
std::string fontLowercase(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Weight words a name may end in ("Arial Black", "Helvetica-Bold").
int fontWeightOfWord(std::string_view word)
{
    const std::string w = fontLowercase(word);
    static const std::pair<const char*, int> kWords[] = {
        { "black", FC_WEIGHT_BLACK }, { "heavy", FC_WEIGHT_HEAVY }, { "extrabold", FC_WEIGHT_EXTRABOLD },
        { "ultrabold", FC_WEIGHT_ULTRABOLD }, { "bold", FC_WEIGHT_BOLD }, { "semibold", FC_WEIGHT_DEMIBOLD },
        { "demibold", FC_WEIGHT_DEMIBOLD }, { "medium", FC_WEIGHT_MEDIUM }, { "light", FC_WEIGHT_LIGHT },
        { "regular", FC_WEIGHT_REGULAR }, { "roman", FC_WEIGHT_REGULAR },
    };
    for (const auto& [text, weight] : kWords)
        if (w == text)
            return weight;
    // No weight word. fontMatch reads the same -1 as a request without a weight.
    return -1;
}

// What fontconfig says about a face, before fontOpen turns it into an open one.
struct FontMatch {
    std::string file, family, style;
    int index = 0;
    std::vector<std::string> families; // every family name of the face, lower case
};

// fontconfig answers with the closest face it has, so true means that some face was found, not the
// one asked for. Callers check out.families to tell the two apart.
bool fontMatch(const std::string& family, int weight, FontMatch& out)
{
    startFontconfig();
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    if (weight >= 0)
        FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    // Outline faces only: Cairo draws their glyphs as paths.
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // FcFontMatch expects both substitutions to have run first: the configuration's rules, then
    // defaults for whatever is still unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    FcChar8* file = nullptr;
    FcChar8* style = nullptr;
    int index = 0;
    bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
    if (ok) {
        out.file = reinterpret_cast<const char*>(file);
        out.index = FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch ? index : 0;
        out.style = FcPatternGetString(match, FC_STYLE, 0, &style) == FcResultMatch ? reinterpret_cast<const char*>(style) : "";
        out.families.clear();
        FcChar8* name = nullptr;
        for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i)
            out.families.push_back(fontLowercase(reinterpret_cast<const char*>(name)));
        // The loop leaves name at the last family it read, so the first one is fetched again as
        // the name to show.
        FcPatternGetString(match, FC_FAMILY, 0, &name);
        out.family = name ? reinterpret_cast<const char*>(name) : "";
    }
    FcPatternDestroy(match);
    return ok;
}

// Families the machine lacks that a metric-compatible installed family
// stands for (lower case), the same pairs fontconfig's metric aliases hold.
const std::pair<const char*, const char*> kFontAliases[] = {
    { "helvetica", "Liberation Sans" }, { "arial", "Liberation Sans" },
    { "times", "Liberation Serif" }, { "times new roman", "Liberation Serif" },
    { "courier", "Liberation Mono" }, { "courier new", "Liberation Mono" },
};

// Compares the whole name, so the argument must already be lower case and free of any weight word.
const char* fontAliasTarget(const std::string& lowerFamily)
{
    for (const auto& [alias, target] : kFontAliases)
        if (lowerFamily == alias)
            return target;
    return nullptr;
}

// The face whose PostScript or full name is `name` exactly, if one is installed.
bool fontListByName(const std::string& name, FontMatch& out)
{
    startFontconfig();
    // Tries the PostScript name first, then the full name. FcFontList returns only faces that
    // match, unlike the nearest match FcFontMatch gives.
    for (const char* property : { FC_POSTSCRIPT_NAME, FC_FULLNAME }) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, property, reinterpret_cast<const FcChar8*>(name.c_str()));
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_STYLE, nullptr);
        FcFontSet* set = FcFontList(nullptr, pattern, objects);
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
        bool found = false;
        if (set && set->nfont > 0) {
            // If several faces carry the name, the first one listed is used.
            FcPattern* p = set->fonts[0];
            FcChar8* file = nullptr;
            FcChar8* text = nullptr;
            int index = 0;
            if (FcPatternGetString(p, FC_FILE, 0, &file) == FcResultMatch) {
                out.file = reinterpret_cast<const char*>(file);
                out.index = FcPatternGetInteger(p, FC_INDEX, 0, &index) == FcResultMatch ? index : 0;
                out.style = FcPatternGetString(p, FC_STYLE, 0, &text) == FcResultMatch ? reinterpret_cast<const char*>(text) : "";
                out.family = FcPatternGetString(p, FC_FAMILY, 0, &text) == FcResultMatch ? reinterpret_cast<const char*>(text) : "";
                out.families = { fontLowercase(out.family) };
                found = true;
            }
        }
        if (set)
            FcFontSetDestroy(set);
        // Checked after the set is destroyed, so neither way out leaks it; the strings have been
        // copied into out by then.
        if (found)
            return true;
    }
    return false;
}

// Returns the open face for a file and index, opening it on first use. The caller must hold the
// text lock, and the registry keeps ownership.
const FontFace* fontOpen(const FontMatch& match)
{
    FontRegistry& registry = fontRegistry();
    const auto key = std::make_pair(match.file, match.index);
    // A face opened earlier keeps the family and style it was first given, whatever this match
    // says.
    if (auto it = registry.byFile.find(key); it != registry.byFile.end())
        return it->second.get();
    if (!registry.library && FT_Init_FreeType(&registry.library) != 0)
        return nullptr;
    auto face = std::make_unique<FontFace>();
    if (FT_New_Face(registry.library, match.file.c_str(), match.index, &face->ft) != 0)
        return nullptr;
    hb_blob_t* blob = hb_blob_create_from_file(match.file.c_str());
    hb_face_t* hbFace = hb_face_create(blob, unsigned(match.index));
    // HarfBuzz counts references: the face keeps the blob and the font keeps the face, so the
    // local references can be dropped once each is handed on.
    hb_blob_destroy(blob);
    face->hb = hb_font_create(hbFace);
    const auto upem = int(hb_face_get_upem(hbFace));
    hb_font_set_scale(face->hb, upem, upem); // positions in font units
    hb_face_destroy(hbFace);
    // Cairo borrows this FT_Face and does not own it, so the FT_Face must outlive the Cairo face.
    face->cairo = cairo_ft_font_face_create_for_ft_face(face->ft, FT_LOAD_NO_HINTING);
    // A zero em size is refused because the metrics and the shaper divide by it.
    if (cairo_font_face_status(face->cairo) != CAIRO_STATUS_SUCCESS || face->ft->units_per_EM == 0) {
        // Released in the reverse order of creation, with the Cairo face gone before the FT_Face
        // it uses.
        cairo_font_face_destroy(face->cairo);
        hb_font_destroy(face->hb);
        FT_Done_Face(face->ft);
        return nullptr;
    }
    const FT_Face ft = face->ft;
    face->file = match.file;
    face->index = match.index;
    // FreeType returns null for a face without a PostScript name.
    const char* postScript = FT_Get_Postscript_Name(ft);
    face->postScriptName = postScript ? postScript : "";
    face->family = match.family;
    face->style = match.style;
    face->unitsPerEm = ft->units_per_EM;
    face->ascender = ft->ascender;
    // FreeType's descender is usually negative; it is stored as a distance below the baseline,
    // which Font::descent returns scaled.
    face->descender = -double(ft->descender);
    // The part of the line height beyond ascender and descender: 1200 - 900 - 200 = 100. A height
    // smaller than their sum gives 0, not a negative gap.
    face->lineGap = std::max(0.0, double(ft->height) - face->ascender - face->descender);
    face->xMin = double(ft->bbox.xMin), face->yMin = double(ft->bbox.yMin);
    face->xMax = double(ft->bbox.xMax), face->yMax = double(ft->bbox.yMax);
    // The pointer is taken before the move, which leaves face empty.
    const FontFace* opened = face.get();
    registry.byFile.emplace(key, std::move(face));
    return opened;
}

} // namespace

// fontconfig loads its configuration on first use and keeps memory of it
// that it never frees (seen with 2.14); it is loaded once here, with leak
// tracking suspended, so that no sanitized program reports it at exit.
void startFontconfig()
{
    // call_once rather than the text lock, so this can be called whether or not the caller holds
    // that lock.
    static std::once_flag once;
    std::call_once(once, [] {
        fnd::LeakTrackingSuspended suspended;
        FcInit();
    });
}

// One lock for the registry, the FreeType faces and changes to fontconfig's fonts. It is not
// recursive: the face lookups here expect it to be held and do not take it, while Font's own
// methods take it themselves.
std::mutex& textLock()
{
    static std::mutex lock;
    return lock;
}

// Resolves in steps: the cache, an exact PostScript or full name, a family name, an alias, a
// family with a weight word, and last the closest face fontconfig offers. Null means that no face
// was found or that it would not open.
const FontFace* fontFaceNamed(std::string_view name, FaceResolution* resolution)
{
    FontRegistry& registry = fontRegistry();
    if (auto it = registry.byName.find(name); it != registry.byName.end()) {
        if (resolution)
            *resolution = it->second.second;
        return it->second.first;
    }
    const std::string requested(name);
    const std::string lower = fontLowercase(name);
    FaceResolution how = FaceResolution::Installed;
    FontMatch match;
    if (!fontListByName(requested, match)) {
        if (!fontMatch(requested, -1, match))
            return nullptr;
        // The closest match counts as installed only if one of its family names is the requested
        // name, ignoring case.
        if (std::find(match.families.begin(), match.families.end(), lower) == match.families.end()) {
            // Not installed under that name: an alias, then a trailing weight word
            // ("Helvetica-Bold", "Arial Black") asking for a family at that weight.
            const size_t cut = requested.find_last_of(" -");
            // For "Helvetica-Bold" the cut is at 9 and "Bold" gives the bold weight. A name
            // without a space or hyphen has no weight word.
            int weight = cut == std::string::npos ? -1 : fontWeightOfWord(std::string_view(requested).substr(cut + 1));
            // A whole alias name ("Times New Roman") before a weight word.
            if (fontAliasTarget(lower))
                weight = -1;
            // Drops the weight word, so "Helvetica-Bold" becomes "Helvetica". The test on cut
            // keeps a name such as "-Bold" whole, where the family would otherwise be empty.
            const std::string family = weight >= 0 && cut > 0 ? requested.substr(0, cut) : requested;
            const char* target = fontAliasTarget(fontLowercase(family));
            // A separate result, so that match still holds the first closest face if both attempts
            // below fail.
            FontMatch weighted;
            if (target && fontMatch(target, weight, weighted)
                && std::find(weighted.families.begin(), weighted.families.end(), fontLowercase(target))
                    != weighted.families.end()) {
                // Accepted only after checking that the alias target itself came back, since
                // fontMatch could have returned some other family.
                match = std::move(weighted);
                how = FaceResolution::Aliased;
            } else if (weight >= 0 && fontMatch(family, weight, weighted)
                && std::find(weighted.families.begin(), weighted.families.end(), fontLowercase(family))
                    != weighted.families.end()) {
                // The family is installed under its own name and only the weight was split off, so
                // how stays Installed.
                match = std::move(weighted);
            } else {
                how = FaceResolution::Substituted;
            }
        }
    }
    const FontFace* face = fontOpen(match);
    if (!face)
        return nullptr;
    // Logged once per name, because later requests are answered from the cache until the names are
    // forgotten.
    if (how == FaceResolution::Substituted) {
        const std::string used = face->style.empty() ? face->family : face->family + " " + face->style;
        fnd::log("Font \"%@\" is not installed; drawing with \"%@\"", fnd::String(requested), fnd::String(used));
    }
    // Only successes are stored, so a name that failed is looked up again next time.
    registry.byName.emplace(requested, std::make_pair(face, how));
    if (resolution)
        *resolution = how;
    return face;
}

// Opens a face by path, without touching the name cache. It shares byFile with named lookups, so
// the same path and index give the same face.
const FontFace* fontFaceOfFile(const std::string& file, int index)
{
    FontMatch match;
    match.file = file;
    match.index = index;
    // Family and style as fontconfig describes the file's face.
    startFontconfig();
    if (FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), unsigned(index), nullptr, nullptr)) {
        FcChar8* text = nullptr;
        if (FcPatternGetString(pattern, FC_FAMILY, 0, &text) == FcResultMatch)
            match.family = reinterpret_cast<const char*>(text);
        if (FcPatternGetString(pattern, FC_STYLE, 0, &text) == FcResultMatch)
            match.style = reinterpret_cast<const char*>(text);
        FcPatternDestroy(pattern);
    } else {
        // A file fontconfig cannot describe is refused before FreeType tries to open it.
        return nullptr;
    }
    return fontOpen(match);
}

// Clears only the name lookups. The open faces must stay, because Font objects hold plain pointers
// to them.
void fontForgetNames() { fontRegistry().byName.clear(); }

// Places glyphs along a pen that starts at the origin, with positions and advance in units of
// size. Empty text, or text longer than HarfBuzz's int length can hold, gives an empty run.
ShapedRun shapeText(const FontFace& face, std::string_view utf8, double size)
{
    ShapedRun run;
    if (utf8.empty() || utf8.size() > size_t(INT32_MAX))
        return run;
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, utf8.data(), int(utf8.size()), 0, int(utf8.size()));
    // hb_shape needs a direction and script; they are guessed from the text, for the whole buffer
    // at once.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(face.hb, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    // fontOpen set HarfBuzz's scale to the em, so its positions are font units and this factor
    // brings them to the wanted size.
    const double scale = size / face.unitsPerEm;
    run.glyphs.reserve(count);
    double x = 0, y = 0;
    for (unsigned i = 0; i < count; ++i) {
        // After shaping, codepoint holds a glyph index and not a character. An offset shifts this
        // glyph alone, while the advances move the pen: with an em of 1000 at size 10, advances of
        // 500 and 600 put glyphs at 0 and 5 and give a run advance of 11.
        run.glyphs.push_back({ info[i].codepoint, x + pos[i].x_offset * scale, y + pos[i].y_offset * scale });
        x += pos[i].x_advance * scale;
        y += pos[i].y_advance * scale;
    }
    run.advance = x;
    // info and pos point into the buffer, so it is destroyed only after the loop has copied from
    // them.
    hb_buffer_destroy(buffer);
    return run;
}

} // namespace cg::detail
