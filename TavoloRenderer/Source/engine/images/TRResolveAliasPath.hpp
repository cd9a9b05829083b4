#pragma once
// ResolveAliasPath: the file an alias points to. On Linux an alias is a
// symbolic link; chains are followed for at most 32 links, relative targets
// resolved against the folder of the link that names them.
// Errors: none: `path` itself when it cannot be resolved.
// Threads: keeps no state; any thread.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include <string>

/// The path of the file that the link at `path` points to (following a chain
/// of links), or `path` itself when it is no link, the chain is longer than
/// 32 links, a link cannot be read or its final target does not exist.
TR_EXPORT std::string ResolveAliasPath(const std::string& path);
