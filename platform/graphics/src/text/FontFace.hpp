#pragma once
// Internal: installed font faces, loaded once per process and kept until it
// ends, found by name through fontconfig; and shaping of UTF-8 text.
// Threads: fontFaceNamed and every use of a face's FreeType or Cairo handles
// run under textLock(); shaping uses only the HarfBuzz font, which is safe
// from any thread.

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace cg::detail {

struct FontFace {
    std::string family; // the installed family, e.g. "Liberation Sans"
    std::string style; // e.g. "Bold"
    std::string file; // the face's file and index in it
    int index = 0;
    std::string postScriptName; // e.g. "LiberationSans-Bold"
    FT_Face ft = nullptr;
    cairo_font_face_t* cairo = nullptr;
    hb_font_t* hb = nullptr; // scaled to font units
    double unitsPerEm = 1000;
    double ascender = 0, descender = 0, lineGap = 0; // font units, descender positive
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0; // the face's glyph box, font units
};

/// Loads fontconfig's configuration once; call before any other fontconfig use.
void startFontconfig();

/// The one lock of text drawing.
std::mutex& textLock();

/// How a name found its face.
enum class FaceResolution { Installed, Aliased, Substituted };

/// The face `name` resolves to (logging a substitution once per name); null
/// when no font is installed. Caller holds textLock().
const FontFace* fontFaceNamed(std::string_view name, FaceResolution* resolution = nullptr);
/// The face at `index` of `file`; null when FreeType cannot open it. Caller holds textLock().
const FontFace* fontFaceOfFile(const std::string& file, int index);
/// Forgets which face each name resolved to (after fonts were added). Caller holds textLock().
void fontForgetNames();

struct ShapedGlyph {
    unsigned index = 0;
    double x = 0, y = 0; // text space (y up), units of the size
};

struct ShapedRun {
    std::vector<ShapedGlyph> glyphs;
    double advance = 0;
};

/// `utf8` shaped at `size`; invalid sequences become replacement characters.
ShapedRun shapeText(const FontFace& face, std::string_view utf8, double size);

} // namespace cg::detail
