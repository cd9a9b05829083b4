#pragma once
// A fontconfig configuration of the tests' own: the packaged Liberation,
// DejaVu and Droid fallback (CJK) folders and the standard alias and default-family rules, with its
// cache in a temporary folder, set as FONTCONFIG_FILE before fontconfig
// starts (at static initialisation), so that other installed fonts change
// nothing. DejaVu Sans Mono Bold Oblique is left out (tests activate a copy
// of it). The folder is removed when the process ends.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace appkit::testing {

inline std::string writeTestFontConfig()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "fontconfig-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return {};
    const std::filesystem::path folder = pattern;
    const auto file = folder / "fonts.conf";
    std::ofstream out(file);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
        << "  <dir>/usr/share/fonts/truetype/liberation2</dir>\n"
        << "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
        << "  <dir>/usr/share/fonts/truetype/droid</dir>\n"
        << "  <cachedir>" << (folder / "cache").string() << "</cachedir>\n";
    for (const char* rules : { "30-metric-aliases", "45-generic", "45-latin", "49-sansserif", "60-generic", "60-latin" })
        out << "  <include ignore_missing=\"yes\">/etc/fonts/conf.d/" << rules << ".conf</include>\n";
    // One packaged face is kept out, so that activating a copy of it adds a new name.
    out << "  <selectfont><rejectfont><glob>*/dejavu/DejaVuSansMono-BoldOblique.ttf</glob></rejectfont></selectfont>\n";
    out << "</fontconfig>\n";
    out.close();
    ::setenv("FONTCONFIG_FILE", file.c_str(), 1);
    static struct Remove {
        std::filesystem::path path;
        ~Remove()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } remove { folder };
    return file.string();
}

/// The configuration file every test of the process uses.
inline const std::string& testFontConfig()
{
    static const std::string file = writeTestFontConfig();
    return file;
}

} // namespace appkit::testing
