#pragma once
// MediaContentIndex: the stand-in for the platform's metadata index as the
// file validation asks it. There is no index daemon on Linux, so an item's
// content-type tree is worked out from the file's own bytes: image decoders
// (imageio's type detection) first, then the media probe (the movie
// library). A file with a decodable picture has the image tree; one with a
// visual track the movie tree; one with sound only the audio tree.
// Extensions are never looked at here.
// Threads: pure functions over the file system; call from any thread.
#include "fnd/String.hpp"

#include <optional>
#include <vector>

namespace tp {

/// The content-type tree of the file at `path` (most specific first, then
/// the types it conforms to), or nothing when the index would hold no item:
/// no file there, a folder, or a file whose bytes no reader recognises.
std::optional<std::vector<fnd::String>> contentTypeTree(const fnd::String& path);

} // namespace tp
