#pragma once
// TRDescriptionTable: one kind of the renderer's descriptions (effects,
// filters, transitions or frames) as loaded from the effect library, with
// the completion of presets shared by the managers.
// Loading: the renderer's assembly of a bundle description (the description
// resource, then every top-level entry of "LocalizedDescription", then
// "patchPath" from "patchName"); list-file entries as TCEffectLibrary gives
// them. Every "presets" dictionary is made mutable at load and gets its own
// recursive lock, taken for the whole read, complete and store sequence.
// Errors: a missing description reads as null and a value as nil; an unreadable
// description file adds nothing, and a refused "patchPath" is logged.
// Ownership: the table owns its dictionaries for the life of the process;
// answers are the stored objects, which callers treat as read-only.
// Threads: thread-safe after load: lookups read only; completion takes the
// preset dictionary's lock.

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

struct TCEffectLibraryBundleKind;

namespace trdescriptions {

/// How a loaded list-file entry becomes a description.
enum class TRListEntryRule {
    Composition, ///< the entry's copy with "patchPath" set to its composition
    AsItStands, ///< the entry itself; its own "patchPath" only inside a library folder
};

class TRDescriptionTable {
public:
    TRDescriptionTable();

    /// Adds the entries of the list file `fileName` of `folder` (a missing or
    /// unreadable file adds nothing). `compositionFolder` is used by the
    /// Composition rule.
    void addListFile(const fnd::String& folder, const fnd::String& fileName, const fnd::String& compositionFolder,
        TRListEntryRule rule, const std::vector<fnd::String>& libraryFolders);
    /// Adds the bundles of one kind of `folder`.
    void addBundles(const fnd::String& folder, const TCEffectLibraryBundleKind& kind);
    /// Ends loading: makes every "presets" dictionary mutable and gives it its lock.
    void finishLoading();

    bool isEmpty() const { return descriptions_->isEmpty(); }
    /// The description, or null.
    fnd::Ref<fnd::Dictionary> description(const fnd::String& identifier) const;
    /// The value under `key` of the description, nil when either is missing.
    fnd::Value value(const fnd::String& identifier, const fnd::String& key) const;

    /// The completed preset (filters: its completed "attributes").
    fnd::Ref<fnd::Dictionary> completedPreset(
        const fnd::String& identifier, const fnd::String& presetID, bool filterPreset) const;
    /// The lock of a description's "presets" dictionary, null when it has none.
    std::recursive_mutex* presetsLock(const fnd::String& identifier) const;

private:
    fnd::Ref<fnd::Dictionary> descriptions_;
    std::unordered_map<const fnd::Object*, std::unique_ptr<std::recursive_mutex>> locks_;
};

} // namespace trdescriptions
