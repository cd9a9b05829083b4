// Fonts: a face at a size, its metrics, measuring and glyph outlines;
// process-only registration of font files.

#include "cg/Font.hpp"

#include "cg/Path.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "platform/graphics/src/text/FontFace.hpp"

#include <fontconfig/fontconfig.h>
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

// Implements fonts as a name, a size and a borrowed pointer to a shared face that lives for the
// process. Measurements scale the face's font units by size / unitsPerEm, and string widths come
// from the same shaper that drawing uses. FreeType functions are called on the shared face under
// the text lock, because threads may hold fonts with the same face. Registering or unregistering a
// font file changes fontconfig's application fonts, clears the cached name lookups and raises the
// generation counter, all under that lock.
FND_DEFINE_CLASS_NAMED(cg::Font, "CGFont", nullptr)

namespace cg {
namespace {

// Raised after each successful register or unregister, so a caller can compare values to learn
// that names may now resolve differently. It is atomic because fontGeneration reads it without the
// lock.
std::atomic<uint64_t> gFontGeneration { 0 };

// The files registerFontFile added, in order (guarded by the text lock):
// fontconfig can only drop every application font at once, so an unregister
// clears them and adds the rest back.
std::vector<std::string>& registeredFontFiles()
{
    // Allocated once and not deleted, so it stays usable while other statics are being destroyed
    // at exit.
    static std::vector<std::string>* const files = new std::vector<std::string>();
    return *files;
}

FontResolution fontResolutionOf(detail::FaceResolution how)
{
    switch (how) {
    case detail::FaceResolution::Installed:
        return FontResolution::Installed;
    case detail::FaceResolution::Aliased:
        return FontResolution::Aliased;
    case detail::FaceResolution::Substituted:
        break;
    }
    // Also covers an enumerator the switch does not list.
    return FontResolution::Substituted;
}

FontMatch fontMatchOf(const detail::FontFace& face, FontResolution resolution)
{
    return FontMatch { fnd::String(face.file), face.index, fnd::String(face.family), fnd::String(face.style),
        fnd::String(face.postScriptName), resolution };
}

// Outline decomposition into a path, scaled from font units, closing each contour.
struct OutlineSink {
    fnd::Ref<MutablePath> path;
    // Size over units per em, applied to each coordinate as it enters the path.
    double scale;
    // True once a contour has begun and still needs closing.
    bool open = false;
    // The current point in unscaled font units; outlineConic needs it as the start of its curve.
    FT_Vector last {};
};

int outlineMove(const FT_Vector* to, void* user)
{
    auto* sink = static_cast<OutlineSink*>(user);
    // FreeType reports no end of contour, so the next move closes the previous one; pathForGlyph
    // closes the last. Returning 0 from these callbacks tells FreeType to go on.
    if (sink->open)
        sink->path->closeSubpath();
    sink->path->moveToPoint(to->x * sink->scale, to->y * sink->scale);
    sink->open = true;
    sink->last = *to;
    return 0;
}

int outlineLine(const FT_Vector* to, void* user)
{
    auto* sink = static_cast<OutlineSink*>(user);
    sink->path->addLineToPoint(to->x * sink->scale, to->y * sink->scale);
    sink->last = *to;
    return 0;
}

int outlineConic(const FT_Vector* control, const FT_Vector* to, void* user)
{
    // The quadratic as its exact cubic: controls two thirds toward the quadratic control.
    auto* sink = static_cast<OutlineSink*>(user);
    const double s = sink->scale;
    // Works in unscaled units, like last, and scales only the results. On one axis, start 0,
    // control 3 and end 6 give cubic controls 2 and 4.
    const double x0 = sink->last.x, y0 = sink->last.y;
    const double cx = control->x, cy = control->y, x = to->x, y = to->y;
    sink->path->addCurveToPoint((x0 + 2.0 / 3 * (cx - x0)) * s, (y0 + 2.0 / 3 * (cy - y0)) * s,
        (x + 2.0 / 3 * (cx - x)) * s, (y + 2.0 / 3 * (cy - y)) * s, x * s, y * s);
    sink->last = *to;
    return 0;
}

int outlineCubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
{
    auto* sink = static_cast<OutlineSink*>(user);
    const double s = sink->scale;
    sink->path->addCurveToPoint(c1->x * s, c1->y * s, c2->x * s, c2->y * s, to->x * s, to->y * s);
    sink->last = *to;
    return 0;
}

} // namespace

// Returns null for a size that is not finite and positive, or for a name that resolves to no face.
// The font keeps the requested name even when a substitute face stands in for it.
fnd::Ref<Font> Font::create(std::string_view name, double size)
{
    if (!std::isfinite(size) || size <= 0)
        return nullptr;
    const detail::FontFace* face = nullptr;
    {
        // fontFaceNamed uses the shared registry without locking, so the caller must hold the
        // lock. The pointer stays valid after release because faces are not freed.
        std::lock_guard<std::mutex> hold(detail::textLock());
        face = detail::fontFaceNamed(name);
    }
    if (!face)
        return nullptr;
    auto font = fnd::Ref<Font>::adopt(new Font());
    font->name_ = fnd::String(name);
    font->size_ = size;
    font->face_ = face;
    return font;
}

// Opens a face straight from a file, without registering it with fontconfig. The font's name is
// then the face's own PostScript name.
fnd::Ref<Font> Font::createWithFile(std::string_view path, int index, double size)
{
    if (!std::isfinite(size) || size <= 0 || index < 0)
        return nullptr;
    const detail::FontFace* face = nullptr;
    {
        std::lock_guard<std::mutex> hold(detail::textLock());
        face = detail::fontFaceOfFile(std::string(path), index);
    }
    if (!face)
        return nullptr;
    auto font = fnd::Ref<Font>::adopt(new Font());
    font->name_ = fnd::String(face->postScriptName);
    font->size_ = size;
    font->face_ = face;
    return font;
}

// Resolves a name just as create does, including the cache and the log line for a substitute, but
// reports the face and how it was found.
std::optional<FontMatch> Font::match(std::string_view name)
{
    std::lock_guard<std::mutex> hold(detail::textLock());
    detail::FaceResolution how = detail::FaceResolution::Installed;
    const detail::FontFace* face = detail::fontFaceNamed(name, &how);
    if (!face)
        return std::nullopt;
    return fontMatchOf(*face, fontResolutionOf(how));
}

fnd::String Font::faceName() const
{
    return fnd::String(face_->style.empty() ? face_->family : face_->family + " " + face_->style);
}

fnd::String Font::familyName() const { return fnd::String(face_->family); }

fnd::String Font::styleName() const { return fnd::String(face_->style); }

fnd::String Font::postScriptName() const { return fnd::String(face_->postScriptName); }

fnd::String Font::file() const { return fnd::String(face_->file); }

int Font::faceIndex() const noexcept { return face_->index; }

// An ascender of 1800 units in an em of 2000 gives 1800 * 12 / 2000 = 10.8 at size 12.
double Font::ascent() const noexcept { return face_->ascender * size_ / face_->unitsPerEm; }

// Positive below the baseline, since the face stores FreeType's descender with its sign turned.
double Font::descent() const noexcept { return face_->descender * size_ / face_->unitsPerEm; }

double Font::leading() const noexcept { return face_->lineGap * size_ / face_->unitsPerEm; }

// Shapes the string, so kerning and ligatures count just as they do in showText.
double Font::advanceOfString(std::string_view utf8) const { return detail::shapeText(*face_, utf8, size_).advance; }

// Gives 0, the missing glyph, when the face does not map the character.
uint32_t Font::glyphForCharacter(char32_t character) const
{
    std::lock_guard<std::mutex> hold(detail::textLock());
    return FT_Get_Char_Index(face_->ft, FT_ULong(character));
}

size_t Font::numberOfGlyphs() const
{
    std::lock_guard<std::mutex> hold(detail::textLock());
    return size_t(face_->ft->num_glyphs);
}

double Font::advanceOfGlyph(uint32_t glyph) const
{
    // HarfBuzz's advance in font units (the same the shaper places with).
    return double(hb_font_get_glyph_h_advance(face_->hb, glyph)) * size_ / face_->unitsPerEm;
}

Rect Font::boundingRectForGlyph(uint32_t glyph) const
{
    hb_glyph_extents_t extents {};
    // A glyph without extents gives an empty rectangle.
    if (!hb_font_get_glyph_extents(face_->hb, glyph, &extents))
        return {};
    // With a y bearing of 700 and a height of -900, the box starts at 700 - 900 = -200 and is 900
    // units high.
    const double s = size_ / face_->unitsPerEm;
    // HarfBuzz: bearing to the top left, height negative downwards.
    return fnd::makeRect(extents.x_bearing * s, (extents.y_bearing + extents.height) * s, extents.width * s,
        -extents.height * s);
}

Rect Font::boundingBox() const noexcept
{
    const double s = size_ / face_->unitsPerEm;
    return fnd::makeRect(face_->xMin * s, face_->yMin * s, (face_->xMax - face_->xMin) * s, (face_->yMax - face_->yMin) * s);
}

double Font::capHeight() const
{
    std::lock_guard<std::mutex> hold(detail::textLock());
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_->ft, FT_SFNT_OS2));
    // The cap height field exists only from version 2 of the OS/2 table. Without a usable value,
    // 0.7 of the ascender stands in: 2000 units give 1400.
    const double units = os2 && os2->version >= 2 && os2->sCapHeight > 0 ? os2->sCapHeight : face_->ascender * 0.7;
    return units * size_ / face_->unitsPerEm;
}

double Font::xHeight() const
{
    std::lock_guard<std::mutex> hold(detail::textLock());
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_->ft, FT_SFNT_OS2));
    // The same version rule as in capHeight, with half the ascender as the fallback.
    const double units = os2 && os2->version >= 2 && os2->sxHeight > 0 ? os2->sxHeight : face_->ascender * 0.5;
    return units * size_ / face_->unitsPerEm;
}

double Font::underlinePosition() const noexcept { return face_->ft->underline_position * size_ / face_->unitsPerEm; }

double Font::underlineThickness() const noexcept
{
    // A face that gives no thickness gets a twentieth of its em: 50 units for an em of 1000, or
    // 0.6 at size 12.
    const double t = face_->ft->underline_thickness > 0 ? face_->ft->underline_thickness : face_->unitsPerEm / 20;
    return t * size_ / face_->unitsPerEm;
}

bool Font::isFixedPitch() const noexcept { return FT_IS_FIXED_WIDTH(face_->ft); }

// Returns an empty path when the glyph cannot be loaded or is not an outline, so callers get a
// path object either way.
fnd::Ref<Path> Font::pathForGlyph(uint32_t glyph) const
{
    OutlineSink sink { MutablePath::create(), size_ / face_->unitsPerEm };
    std::lock_guard<std::mutex> hold(detail::textLock());
    // Unscaled loading keeps points in font units, which the sink's scale expects. The result sits
    // in the face's single glyph slot, so the lock must last until the decomposition is done.
    if (FT_Load_Glyph(face_->ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0
        || face_->ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return sink.path;
    // The two zeros are FreeType's shift and delta, so coordinates arrive unchanged.
    static const FT_Outline_Funcs kFuncs = { outlineMove, outlineLine, outlineConic, outlineCubic, 0, 0 };
    FT_Outline_Decompose(&face_->ft->glyph->outline, &kFuncs, &sink);
    if (sink.open)
        sink.path->closeSubpath();
    return sink.path;
}

// Tests the file in full before fontconfig sees it, so a refusal leaves the registered fonts,
// cached names and generation as they were.
bool registerFontFile(std::string_view path, fnd::Ref<fnd::Error>* outError)
{
    const std::string file(path);
    // Logs the fault, fills the caller's error and hands back that call's result as the return
    // value.
    auto fail = [&](const char* fault) {
        fnd::log("Font file \"%@\" skipped: %@", fnd::String(file), fnd::String(fault));
        return fnd::Error::fill(outError,
            fnd::Error::create(fnd::String(fnd::NSCocoaErrorDomain), 259,
                fnd::Dictionary::create({ { fnd::Value(fnd::NSLocalizedDescriptionKey),
                                              fnd::Value("\"" + file + "\": " + fault) },
                    { fnd::Value(fnd::NSFilePathErrorKey), fnd::Value(file) } })));
    };
    std::lock_guard<std::mutex> hold(detail::textLock());
    // Every face must open and load its glyphs: a truncated file is refused whole.
    int count = 0;
    detail::startFontconfig();
    // Queried for face 0, but wanted for count, which receives the number of faces in the file.
    FcPattern* first = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count);
    if (!first)
        return fail("not a font file the font engine can read");
    FcPatternDestroy(first);
    // A separate FreeType library for the test, so the faces it opens do not mix with the
    // registry's.
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return fail("the font engine cannot start");
    bool whole = true;
    // Tests at least face 0, even if the reported count is 0.
    for (int i = 0; i < std::max(count, 1) && whole; ++i) {
        FT_Face face = nullptr;
        if (FT_New_Face(library, file.c_str(), i, &face) != 0) {
            whole = false;
            break;
        }
        for (FT_Long g = 0; g < face->num_glyphs && whole; ++g)
            whole = FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0;
        // Reached after a glyph failure too, so the face is released before the library.
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    if (!whole)
        return fail("the file is damaged or truncated");
    if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str())))
        return fail("fontconfig refused the file");
    // Recorded only after fontconfig accepts the file. A path registered twice is listed twice,
    // and one unregister then removes just one entry.
    registeredFontFiles().push_back(file);
    // A name that resolved to a substitute earlier may now match the new file, so the cached
    // answers must go.
    detail::fontForgetNames();
    gFontGeneration.fetch_add(1);
    return true;
}

// The path must be spelled exactly as it was registered; otherwise nothing changes and the result
// is false.
bool unregisterFontFile(std::string_view path)
{
    std::lock_guard<std::mutex> hold(detail::textLock());
    auto& files = registeredFontFiles();
    const auto found = std::find(files.begin(), files.end(), path);
    if (found == files.end())
        return false;
    // Erased before the clear, so the loop below adds back only the files that remain.
    files.erase(found);
    detail::startFontconfig();
    FcConfigAppFontClear(nullptr);
    // A file that fails here is logged but stays in the list, so the next unregister tries it
    // again.
    for (const auto& file : files)
        if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str())))
            fnd::log("Font file \"%@\" could not be added back", fnd::String(file));
    detail::fontForgetNames();
    gFontGeneration.fetch_add(1);
    return true;
}

uint64_t fontGeneration() noexcept { return gFontGeneration.load(); }

std::vector<FontMatch> installedFaces()
{
    std::vector<FontMatch> faces;
    std::lock_guard<std::mutex> hold(detail::textLock());
    detail::startFontconfig();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Names the properties each listed pattern will carry; a field read in the loop below must be
    // asked for here.
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_STYLE, FC_POSTSCRIPT_NAME, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    if (!set)
        return faces;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        FcChar8* text = nullptr;
        int index = 0;
        FontMatch face;
        // A face without a file cannot be opened, so it is skipped. Other missing properties just
        // leave their fields at the default.
        if (FcPatternGetString(p, FC_FILE, 0, &text) != FcResultMatch)
            continue;
        face.file = fnd::String(reinterpret_cast<const char*>(text));
        face.index = FcPatternGetInteger(p, FC_INDEX, 0, &index) == FcResultMatch ? index : 0;
        if (FcPatternGetString(p, FC_FAMILY, 0, &text) == FcResultMatch)
            face.family = fnd::String(reinterpret_cast<const char*>(text));
        if (FcPatternGetString(p, FC_STYLE, 0, &text) == FcResultMatch)
            face.style = fnd::String(reinterpret_cast<const char*>(text));
        if (FcPatternGetString(p, FC_POSTSCRIPT_NAME, 0, &text) == FcResultMatch)
            face.postScriptName = fnd::String(reinterpret_cast<const char*>(text));
        faces.push_back(std::move(face));
    }
    // The strings read above belong to the set, so they are turned into fnd::String before it is
    // destroyed.
    FcFontSetDestroy(set);
    return faces;
}

} // namespace cg
