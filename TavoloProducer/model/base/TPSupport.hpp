#pragma once
// The capability sets shared by owners of several classes: a filter's owner
// offers TPFilterSupport, an animation path's TPAnimationSupport, a
// playlist's TPAudioSupport. A child holds its owner through the matching set.

#include "fnd/IndexSet.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TPFilter;
class TPAnimationPath;
class TPAudioPlaylist;
class TPDocumentServices;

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
};

class TPAnimationSupport {
public:
    virtual ~TPAnimationSupport() = default;
    virtual std::map<std::string, fnd::Ref<TPAnimationPath>> animationPaths() const = 0;
    virtual fnd::Ref<TPAnimationPath> animationPathForKey(const fnd::String& key) const = 0;
    virtual void setAnimationPathForKey(const fnd::Ref<TPAnimationPath>& path, const fnd::String& key) = 0;
    virtual void removeAnimationPathForKey(const fnd::String& key) = 0;
};

class TPAudioSupport {
public:
    virtual ~TPAudioSupport() = default;
    virtual fnd::Ref<TPAudioPlaylist> audioPlaylist() const = 0;
    virtual void setAudioPlaylist(const fnd::Ref<TPAudioPlaylist>& playlist) = 0;
    /// The document a playlist on this owner reaches for undo and media facts.
    virtual TPDocumentServices* documentForAudio() const { return nullptr; }
};
