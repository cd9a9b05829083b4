#pragma once
// The model's place in the process's lock order (fnd/LockRank.hpp): the
// model's band is 20000-29999, below the renderer's and the producer's locks
// and above the engine's. Outermost first: the montage's lock, then member
// sets, then object monitors. A set's work on its members (demolish,
// removal, detach) runs under the set's lock and takes the members'
// monitors; a monitor guards its own object's fields and is never held while
// a set lock is taken. Member sets are siblings (a parent's set before its
// members' sets, an effect container's slide set before its text set), and
// so are monitors (a plug's before the containers it is placed on). Where
// checks are on (debug and sanitizer builds), another order aborts.
// Threads: constants; share freely.

#include "fnd/LockRank.hpp"

/// TCMontage::lock(): held across an edit or a walk of the tree.
inline constexpr fnd::LockRank kTCMontageLockRank { 20000, "TCMontage lock" };
/// A member set's re-entrant lock: TCIndexedMemberSet, the parallelizer's
/// layers, a plug's or slide's animation paths, a path's keyframes.
inline constexpr fnd::LockRank kTCMemberSetLockRank { 20200, "model member set lock", true };
/// A model object's re-entrant monitor (TCObject::modelMonitor()).
inline constexpr fnd::LockRank kTCMonitorLockRank { 20400, "model object monitor", true };
