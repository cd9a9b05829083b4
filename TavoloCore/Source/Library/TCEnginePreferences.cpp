// The engine's preferences: the user's file first, the local one over it.

#include "TavoloCore/Source/Library/TCEnginePreferences.hpp"

#include "TavoloCore/Source/Library/TCEngineIdentifier.hpp"
#include "fnd/Array.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "fnd/PropertyList.hpp"

#include <string>
#include <sys/stat.h>

// Folds whatever preferences files exist into one new dictionary, taking the folders in the order
// searchPaths lists them, so for a shared key the file read last wins.
fnd::Ref<fnd::Dictionary> TCReadEnginePreferences()
{
    auto merged = fnd::Dictionary::createMutable();
    const auto folders
        = fnd::searchPaths(fnd::SearchDirectory::Preferences, fnd::SearchDomain::All);
    const fnd::String name(std::string(kTCEngineIdentifier) + ".plist");
    // A null folder list ends the loop at once, and the caller still gets an empty dictionary, not
    // null.
    for (size_t i = 0; folders && i < folders->count(); ++i) {
        const fnd::String file
            = fnd::path::appendingPathComponent(folders->objectAtIndex(i).asString(), name);
        struct stat info { };
        // Testing for the file first keeps absence silent; only a present file can reach the log
        // line below.
        if (::stat(file.c_str(), &info) != 0)
            continue;
        const auto values = fnd::plist::readFile(file).asDictionary();
        if (!values) {
            fnd::log("WendlowSlideshow: preferences \"%s\" are not a dictionary\n", file);
            continue;
        }
        merged->addEntriesFromDictionary(*values);
    }
    return merged;
}
