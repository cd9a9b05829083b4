#pragma once
// The user's pictures, music and videos folders: $XDG_<NAME>_DIR, else the
// entry of "user-dirs.dirs" in $XDG_CONFIG_HOME (default ~/.config), else
// the home folder + the default leaf ("Pictures", "Music", "Videos").
// Threads: any (reads the environment and one file).
#include "fnd/String.hpp"

#include <string_view>

namespace wd::detail {

/// `name` is "PICTURES", "MUSIC" or "VIDEOS"; `fallbackLeaf` the folder under home.
fnd::String userFolder(std::string_view name, std::string_view fallbackLeaf);

} // namespace wd::detail
