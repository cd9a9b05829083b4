#pragma once
// TCAnimationPathSupport: the animation paths of an owner (plugs, slides and
// filters derive from it), at most one per key: look-up, creation, removal,
// demolition, imprints and snapshot copies. The owner classes differ only in
// the owner link they set on a path, given to the constructor.
// Changes are announced on the owner as set mutations of "animationPaths";
// a live owner (one with an object id) observes each path's "keyframes" and
// announces "animationPaths" again when they change (handleAnimationPathNotice).
// Ownership: the paths are held by Ref; a removed path is detached, not
// demolished; demolishAnimationPaths (the owner's demolish) demolishes them.
// Threads: the set is guarded by a re-entrant lock, so an observer running
// inside an announcement may read it; creation and removal announce the
// start of the change while holding the lock and the end after it.

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Objects/TCLockRanks.hpp"

#include "fnd/Array.hpp"

#include <mutex>
#include <string_view>
#include <vector>

class TCAnimationPathSupport {
public:
    using Paths = std::vector<fnd::Ref<TCAnimationPath>>;
    /// Sets (or, with null, clears) the owner's link on a path.
    using OwnerLink = void (*)(TCAnimationPath& path, TCObject* owner);

    TCAnimationPathSupport(const TCAnimationPathSupport&) = delete;
    TCAnimationPathSupport& operator=(const TCAnimationPathSupport&) = delete;

    /// A copy of the path set, in no defined order.
    Paths animationPaths() const;
    size_t countOfAnimationPaths() const;
    /// The path whose key has the same characters; made (with the owner's
    /// montage, announced, observed when the owner is live) when missing and
    /// `createIfNeeded` is set.
    fnd::Ref<TCAnimationPath> animationPathForKey(const fnd::String& key, bool createIfNeeded = false);
    /// Detaches the path of the key, if any.
    void removeAnimationPathForKey(const fnd::String& key);
    /// Detaches every path; nothing is announced when there is none.
    void removeAllAnimationPaths();
    /// Demolishes every path; a second call does nothing.
    void demolishAnimationPaths();

    /// The imprints of the paths, in no particular order.
    fnd::Ref<fnd::Array> imprintsForAnimationPaths() const;
    /// Reads the paths (each must be a TCAnimationPath) with the owner's
    /// montage, adds them and sets their owner link; a live owner observes them.
    void initAnimationPathsWithImprints(const fnd::Array& imprints);

protected:
    TCAnimationPathSupport(TCObject& owner, OwnerLink link);
    ~TCAnimationPathSupport();

    /// Copies every path through its imprint into `target`'s set, bound to
    /// the target's owner (which observes nothing).
    void copyAnimationPathsToSnapshot(TCAnimationPathSupport& target) const;
    /// The owner's observer hook: true (and "animationPaths" announced) when
    /// the notice is a change of one of its paths' keyframes.
    bool handleAnimationPathNotice(std::string_view keyPath, fnd::Object& object);

private:
    void addPaths(const Paths& paths, bool observe);

    TCObject& mOwner;
    OwnerLink mLink;
    Paths mAnimationPaths; // guarded by mAnimationPathsLock
    mutable fnd::RankedLock<std::recursive_mutex> mAnimationPathsLock { kTCMemberSetLockRank };
    bool mDemolished = false; // guarded by mAnimationPathsLock
};
