#pragma once
// Resolution of a preset's attribute values, shared by the effect, transition
// and frame catalogues, and the cache that makes each preset resolved once.
// The preset is "presets"[preset ID], else "presets"["Default"]; a preset
// that already holds "processed" is handed out as stored. Otherwise the
// resolved dictionary holds the preset's entries with colour attributes
// (attribute "type" "color") made colours, "processed" set to "", and the
// "default" of every attribute the preset leaves out.
// The descriptions themselves are never written: resolved presets live in
// this cache, so readers of the descriptions need no lock.
// Threads: safe from any thread; the cache is written under its mutex and
// two threads asking the same preset get the identical dictionary. The lock
// is not held while a preset is resolved.

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

class TPPresetCache {
public:
    /// The resolved attributes of `presetID` (empty: "Default") of the entry
    /// `id` with description `description`; never null.
    fnd::Ref<fnd::Dictionary> resolve(
        const fnd::String& id, const fnd::Dictionary& description, const fnd::String& presetID);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, fnd::Ref<fnd::Dictionary>> resolved_; // guarded by mutex_
};
