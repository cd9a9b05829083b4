#pragma once
// The asset cache file "assets.plist": reading it into sound, mutable
// dictionaries and writing it back.
// Reading: a missing or unreadable file gives an empty cache silently; a
// "Cache version" below the current one deletes the file (logged with both
// versions). Every entry is checked: an entry that is not a dictionary under
// a path text is dropped, and so is every value of a known key with a wrong
// type or an impossible number (NaN, a size or region text beyond any
// picture, a date given as text); one line logs what was dropped. Keys the
// manager does not know stay as they are, as do other top-level keys.
// Writing: a binary property list written beside the file and renamed over
// it, so a failed or interrupted write keeps the old file.
// Threads: pure functions over their arguments and the file system.
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

namespace tp {

struct AssetCacheContents {
    /// The whole file's dictionary (mutable), "Media references" included.
    fnd::Ref<fnd::Dictionary> cachedData;
    /// Path → entry (mutable dictionary of sound values).
    fnd::Ref<fnd::Dictionary> assets;
    /// The file was of an older version and was deleted.
    bool flushed = false;
};

AssetCacheContents readAssetCache(const fnd::String& path);

/// The entry with every unsound value removed; null when `entry` is not a
/// dictionary. `dropped` counts the values removed.
fnd::Ref<fnd::Dictionary> soundAssetEntry(const fnd::Value& entry, size_t& dropped);

/// Writes `cachedData` (with `assets` under "Media references" and the
/// current version) atomically; false after logging "Failed saving cache to
/// file <path>" when the file could not be written.
bool writeAssetCache(
    const fnd::String& path, const fnd::Dictionary& cachedData, const fnd::Dictionary& assets);

} // namespace tp
