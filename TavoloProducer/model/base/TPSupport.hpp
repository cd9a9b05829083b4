#pragma once
// The capability sets shared by owners of several classes: a filter's owner
// offers TPFilterSupport, an animation path's TPAnimationSupport, a
// playlist's TPAudioSupport. A child holds its owner through the matching set.

#include "fnd/IndexSet.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class TPFilter;
class TPAnimationPath;
class TPAudioPlaylist;
class TPDocumentServices;
namespace fnd { class UndoManager; }

/// The phases (seconds) of an owner's time line, against which the
/// keyframes of its paths are placed.
struct TPPhaseDurations {
    double phaseIn = 1;
    double main = 1;
    double phaseOut = 1;
};

class TPFilterSupport {
public:
    virtual ~TPFilterSupport() = default;
    virtual const std::vector<fnd::Ref<TPFilter>>& filters() const = 0;
    virtual void addFilter(const fnd::Ref<TPFilter>& filter) = 0;
    virtual void addFilters(const std::vector<fnd::Ref<TPFilter>>& filters) = 0;
    virtual void insertFiltersAtIndex(const std::vector<fnd::Ref<TPFilter>>& filters, int64_t index) = 0;
    virtual void removeFiltersAtIndices(const fnd::IndexSet& indexes) = 0;
    virtual void removeAllFilters() = 0;
    virtual void moveFiltersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index) = 0;
    /// The undo manager for edits of the filters' values and paths; null: none registered.
    virtual fnd::UndoManager* filterUndoManager() const { return nullptr; }
    /// The time line of the filters' paths; none: 1 s for each phase.
    virtual std::optional<TPPhaseDurations> filterPhaseDurations() const { return std::nullopt; }
    /// Whether the filters' input values are converted to the model's units
    /// (a slide's pass unchanged).
    virtual bool convertsFilterInputs() const { return true; }
};

class TPAnimationSupport {
public:
    virtual ~TPAnimationSupport() = default;
    virtual std::map<std::string, fnd::Ref<TPAnimationPath>> animationPaths() const = 0;
    virtual fnd::Ref<TPAnimationPath> animationPathForKey(const fnd::String& key) const = 0;
    virtual void setAnimationPathForKey(const fnd::Ref<TPAnimationPath>& path, const fnd::String& key) = 0;
    virtual void removeAnimationPathForKey(const fnd::String& key) = 0;
    /// The undo manager for edits of the paths' keyframes; null: none registered.
    virtual fnd::UndoManager* animationUndoManager() const { return nullptr; }
    /// The time line of the paths; none: 1 s for each phase.
    virtual std::optional<TPPhaseDurations> animationPhaseDurations() const { return std::nullopt; }
    /// The owner as a filter, through which keyframe values cross to the model.
    virtual TPFilter* animationOwnerFilter() { return nullptr; }
};

class TPAudioSupport {
public:
    virtual ~TPAudioSupport() = default;
    virtual fnd::Ref<TPAudioPlaylist> audioPlaylist() const = 0;
    virtual void setAudioPlaylist(const fnd::Ref<TPAudioPlaylist>& playlist) = 0;
    /// The document a playlist on this owner reaches for undo and media facts.
    virtual TPDocumentServices* documentForAudio() const { return nullptr; }
};
