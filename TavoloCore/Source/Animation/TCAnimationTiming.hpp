#pragma once
// What an animation path asks of the model above it to time its keyframes.
// Animation/ stands below the plugs, slides and filters that own paths, so a
// path names them only through these interfaces:
// - TCAnimationTimingPlug (TCPlug implements it): the phases that time the
//   keyframes, and the child of the placed container that a keyframe's time
//   offset argument names (a serializer's step by index, a parallelizer's
//   layer by id), asked of the container (TCContainer::timingOfChild).
// - TCAnimationTimingOwner (TCSlide and TCFilter implement it): the plug that
//   times the owner's paths: a slide's is the superplug of its container; a
//   filter's is its plug, else its slide's.
// Ownership: nothing here retains a plug; TCPlugWeakLink names a plug until
// the plug is demolished or freed.
// Threads: the phases are plain values edited under the montage's lock; the
// weak link is atomic.

#include "fnd/String.hpp"

#include <atomic>
#include <memory>
#include <optional>

/// A plug's phase-in, main and phase-out, seconds.
struct TCPlugPhases {
    double phaseIn = 0;
    double main = 0;
    double phaseOut = 0;
    /// Phase-in plus main plus phase-out.
    double full() const noexcept { return phaseIn + main + phaseOut; }
};

/// A step or layer of a placed container: its start (seconds from the
/// container's start) and its phases.
struct TCPlugChildTiming {
    double start = 0;
    TCPlugPhases phases;
};

class TCAnimationTimingPlug;

/// The link a plug gives to those that remember it without retaining it: it
/// names the plug until the plug is demolished.
struct TCPlugWeakLink {
    std::atomic<TCAnimationTimingPlug*> plug { nullptr };
};

class TCAnimationTimingPlug {
public:
    virtual TCPlugPhases timingPhases() const = 0;
    /// The child of the placed container that `argument` names; none without
    /// a container or such a child.
    virtual std::optional<TCPlugChildTiming> timingOfChild(const fnd::String& argument) const = 0;
    /// The plug's weak link; never null.
    virtual const std::shared_ptr<TCPlugWeakLink>& weakLink() const noexcept = 0;

protected:
    ~TCAnimationTimingPlug() = default;
};

/// A plug found to time paths, with its weak link; both null when none is.
struct TCTimingPlugLink {
    TCAnimationTimingPlug* plug = nullptr;
    std::shared_ptr<TCPlugWeakLink> link;
};

class TCAnimationTimingOwner {
public:
    /// The plug that times this owner's paths now, if any.
    virtual TCTimingPlugLink timingPlug() const = 0;

protected:
    ~TCAnimationTimingOwner() = default;
};
