/*
 * Activates the root's fonts before asking which are available, so fonts the root brings along
 * count as present. A root without a "Fonts" folder ends the work before the comparison.
 */
#include "TavoloProducer/catalogues/effects/TPEffectFonts.hpp"

#include "appkit/FontManager.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"

#include <algorithm>
#include <set>

namespace tpeffects {

void activateFontsAndReportMissing(
    const fnd::String& root, const std::vector<fnd::String>& requiredFonts)
{
    auto folder = fnd::path::appendingPathComponent(root, "Fonts");
    bool isFolder = false;
    if (!fnd::FileManager::defaultManager().fileExistsAtPath(folder, &isFolder) || !isFolder)
        return;
    auto& fonts = appkit::FontManager::sharedFontManager();
    fonts.activateFontsInFolder(std::string(folder.utf8()));
    if (requiredFonts.empty())
        return;
    auto available = fonts.availableFonts(); // sorted, without repeats
    std::set<std::string> reported;
    for (const auto& name : requiredFonts) {
        // The comparison must order names as the sorted list does, by their UTF-8 text, or the
        // search would miss fonts that are there.
        if (std::binary_search(available.begin(), available.end(), name,
                [](const fnd::String& a, const fnd::String& b) { return a.utf8() < b.utf8(); }))
            continue;
        // insert succeeds once per name, so a font required by several bundles is logged once.
        if (reported.insert(std::string(name.utf8())).second)
            fnd::log("WendlowSlideshow - Font not found:%@", name);
    }
}

} // namespace tpeffects
