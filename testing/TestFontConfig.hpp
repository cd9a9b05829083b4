#pragma once
// The fontconfig configuration every test and fuzzer runs with: only the font
// folders of scripts/packages.txt (Liberation, DejaVu, the Droid fallback for
// CJK) and fontconfig's standard alias and default-family rules, its cache in
// the given folder, so that fonts and rules other packages install change
// nothing. One packaged face, DejaVu Sans Mono Bold Oblique, is kept out, so
// that a test activating a copy of it sees a new name.

#include <filesystem>
#include <fstream>
#include <string>

namespace lumtest {

/// Writes `folder`/fonts.conf (the cache goes in `folder`/fontconfig-cache)
/// and answers its path; empty when it cannot be written.
inline std::string writeFontConfiguration(const std::filesystem::path& folder)
{
    const auto file = folder / "fonts.conf";
    std::ofstream out(file);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
    for (const char* fonts : { "liberation2", "dejavu", "droid" })
        out << "  <dir>/usr/share/fonts/truetype/" << fonts << "</dir>\n";
    out << "  <cachedir>" << (folder / "fontconfig-cache").string() << "</cachedir>\n"
        << "  <cachedir>/var/cache/fontconfig</cachedir>\n";
    for (const char* rules : { "30-metric-aliases", "45-generic", "45-latin", "49-sansserif", "60-generic", "60-latin" })
        out << "  <include ignore_missing=\"yes\">/usr/share/fontconfig/conf.avail/" << rules << ".conf</include>\n";
    out << "  <selectfont><rejectfont><glob>*/dejavu/DejaVuSansMono-BoldOblique.ttf</glob></rejectfont></selectfont>\n"
        << "</fontconfig>\n";
    out.close();
    return out ? file.string() : std::string();
}

} // namespace lumtest
