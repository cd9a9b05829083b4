/*
 * Finds a user folder by asking the environment first, then the matching line of user-dirs.dirs,
 * and last by joining a default leaf to the home folder. The first two answers count only when
 * they start with a slash, so an empty or relative setting falls through to the next step.
 */
#include "UserFolders.hpp"

#include "fnd/Path.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace wd::detail {
namespace {

std::string homeFolder() { return fnd::path::expandTilde("~").str(); }

// `"$HOME/Pictures"` → "/home/u/Pictures"; only $HOME is expanded, as the
// format allows nothing else.
std::string expandEntry(std::string value)
{
    // Quotes come off first, or the $HOME test below would miss a quoted value; the size check
    // keeps a lone quote from counting as a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME"))
        value = homeFolder() + value.substr(5);
    return value;
}

std::string fromUserDirsFile(const std::string& variable)
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string folder = config && *config ? std::string(config) : homeFolder() + "/.config";
    std::ifstream file(folder + "/user-dirs.dirs");
    std::string line;
    while (std::getline(file, line)) {
        // A matching entry that is not absolute does not end the search, so a later line can still
        // answer.
        if (line.starts_with(variable + "=")) {
            std::string value = expandEntry(line.substr(variable.size() + 1));
            if (value.starts_with("/"))
                return value;
        }
    }
    return {};
}

} // namespace

fnd::String userFolder(std::string_view name, std::string_view fallbackLeaf)
{
    const std::string variable = "XDG_" + std::string(name) + "_DIR";
    if (const char* value = std::getenv(variable.c_str()); value && *value == '/')
        return fnd::String(value);
    if (std::string value = fromUserDirsFile(variable); !value.empty())
        return fnd::String(value);
    return fnd::path::appendingPathComponent(fnd::String(homeFolder()), fnd::String(fallbackLeaf));
}

} // namespace wd::detail
