#pragma once
// TCPlug: places one container on the time line of the container that holds
// the plug, with the timing of that placement in three phases (phase-in,
// main, phase-out) and the number of loops of the container's content. The
// montage's root plug is a plain TCPlug; TCPlugParallel (a layer of a
// parallelizer) and TCPlugSerial (a step of a serializer) add their fields.
// Every setter announces its key, also when it refuses a value; a refused
// value keeps the field and writes one "Assert failure: ..." line to the log.
// "fullDuration" derives from the three phases.
// A plug is what its paths and filters' paths are timed against
// (TCAnimationTimingPlug, Animation/TCAnimationTiming.hpp).
// Ownership: the container is held by Ref; animation paths and filters are
// owned (TCAnimationPathSupport, TCFilterSupport). Snapshots are detached
// copies without id, montage, container or supercontainer, with copies of
// the paths and filters bound to them.
// Threads: the container is read and replaced under the plug's monitor; the
// other fields are plain values edited under the montage's lock.

#include "TavoloCore/Source/Animation/TCAnimationPathSupport.hpp"
#include "TavoloCore/Source/Animation/TCAnimationTiming.hpp"
#include "TavoloCore/Source/Filters/TCFilterSupport.hpp"
#include "TavoloCore/Source/Objects/TCObject.hpp"

#include <memory>
#include <mutex>
#include <vector>

class TCContainer;

class TCPlug : public TCObject, public TCAnimationPathSupport, public TCFilterSupport, public TCAnimationTimingPlug {
    FND_CLASS(TCPlug, TCObject)
public:
    TCPlug();
    ~TCPlug() override;

    /// The placed container, or null.
    fnd::Ref<TCContainer> container() const;
    /// Places a container of the plug's montage (or none). The new container
    /// is referenced before the old one is unreferenced.
    void setContainer(const fnd::Ref<TCContainer>& container);

    /// Seconds, at least 0.
    double phaseInDuration() const noexcept { return mPhaseInDuration; }
    void setPhaseInDuration(double seconds);
    double mainDuration() const noexcept { return mMainDuration; }
    void setMainDuration(double seconds);
    double phaseOutDuration() const noexcept { return mPhaseOutDuration; }
    void setPhaseOutDuration(double seconds);
    /// Phase-in plus main plus phase-out; the loops do not enter it.
    double fullDuration() const noexcept { return mPhaseInDuration + mMainDuration + mPhaseOutDuration; }
    /// Greater than 0; may have a fraction.
    double numberOfLoops() const noexcept { return mNumberOfLoops; }
    void setNumberOfLoops(double loops);
    /// Authoring values, stored and copied only.
    double pace() const noexcept { return mPace; }
    void setPace(double pace);
    float relativeVolume() const noexcept { return mRelativeVolume; }
    void setRelativeVolume(float volume);
    float rhythmicStrength() const noexcept { return mRhythmicStrength; }
    void setRhythmicStrength(float strength);
    float harmonicComplexity() const noexcept { return mHarmonicComplexity; }
    void setHarmonicComplexity(float complexity);

    /// A detached copy of the plug's class.
    fnd::Ref<TCPlug> snapshot() const;
    /// Copies this plug's values into `target`; each kind adds its fields.
    virtual void _copySelfToSnapshot(TCPlug& target) const;

    /// The link that names this plug until it is demolished (paths remember
    /// their owner plug through it).
    const std::shared_ptr<TCPlugWeakLink>& weakLink() const noexcept override { return mWeakLink; }
    /// The three phases, for the paths timed against this plug.
    TCPlugPhases timingPhases() const override { return { mPhaseInDuration, mMainDuration, mPhaseOutDuration }; }
    /// The placed container's child that `argument` names (TCContainer::timingOfChild).
    std::optional<TCPlugChildTiming> timingOfChild(const fnd::String& argument) const override;

    /// Lets go of the container, demolishes the paths and filters, then the base demolish.
    void demolish() override;
    /// Re-announces changes of the paths' keyframes ("animationPaths") and of
    /// the filters ("filters").
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change* change,
        void* context) override;
    fnd::Ref<fnd::Dictionary> imprint() const override;
    /// Missing or refused numbers read as the field defaults (a refused one
    /// with one log line); the container comes from the montage by id.
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;

private:
    fnd::Ref<TCContainer> mContainer; // guarded by the monitor
    std::shared_ptr<TCPlugWeakLink> mWeakLink;
    double mPhaseInDuration = 0;
    double mMainDuration = 0;
    double mPhaseOutDuration = 0;
    double mNumberOfLoops = 1;
    double mPace = 0;
    float mRelativeVolume = 0;
    float mRhythmicStrength = 0;
    float mHarmonicComplexity = 0;
};
