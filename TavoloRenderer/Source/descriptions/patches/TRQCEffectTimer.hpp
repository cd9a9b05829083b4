#pragma once
// The effect timers. An effect composition is authored for default
// durations of its phase-in, main and phase-out phases; a plug may give the
// phases other durations and loop the main phase.
//
// TRQCEffectTimer (in every effect layer's macro) maps the patch time t onto
// the effect: "outputTime" is the plug's time with the main phase looped
// (one loop lasts main / loops; after the last loop the time line goes on as
// if the first loop had just ended), "outputPhaseTime" the same moment on
// the effect's authored time line (each of the plug's phases stretched onto
// the authored one). t = phase-in belongs to the phase-in, t = phase-in +
// main to the phase-out. Zero lengths (also without a plug: every duration
// and the loop count read 0) give finite outputs; nothing divides by 0.
// State: "defaultPhaseInDuration", "defaultMainDuration",
// "defaultPhaseOutDuration" and, with a plug, "plug" (its imprint; a stored
// plug the model's factory does not rebuild as a TCPlug is dropped with one
// log line).
//
// TRQCEffectSlideTimer (used inside effect compositions) tells one slide,
// from the effect's phase time and the per-slide settings, its phase (0
// phase-in, 1 main, 2 phase-out), the length of its part of that phase, its
// time within it and whether it is shown. Each member of "slideSettings" is
// a structure with the optional numbers "phaseInStart", "phaseInEnd",
// "phaseOutStart", "phaseOutEnd" (fractions of the authored phases; missing
// ones read 0, both 0 give the whole phase). In the phase-in a slide appears
// at the start of its window and stays; in the phase-out it leaves at the
// end of its window. Its state is the base patch's.
//
// Both: class answers safe, processor, no subpatches, time mode 1.
// Errors: none raised: degenerate times give finite outputs; a stored plug of
// the wrong form is dropped with one log line.
// Ownership: own their ports (and the effect timer its plug snapshot).
// Threads: the render thread; needsUpdate may be set from any thread, plug()
// is an atomic read.

#include "TavoloCore/Source/Containers/TCPlug.hpp"
#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"
#include "qc/Patch.hpp"

#include <atomic>
#include <mutex>

class TR_EXPORT TRQCEffectTimer : public qc::Patch {
public:
    /// For the patch registry, which initialises what it makes; use createWithIdentifier.
    TRQCEffectTimer() = default;
    ~TRQCEffectTimer() override;

    static fnd::Ref<TRQCEffectTimer> createWithIdentifier(const fnd::Value& identifier = {});
    static constexpr qc::PatchDescription kDescription = trpatches::kTimerDescription;

    /// Keeps a snapshot of `plug` (none for null) and clears needsUpdate.
    void setPlug(const TCPlug* plug);
    fnd::Ref<TCPlug> plug() const;

    qc::Port* outputTimePort() const noexcept { return mOutputTimePort; }
    qc::Port* outputPhaseTimePort() const noexcept { return mOutputPhaseTimePort; }

    double defaultPhaseInDuration() const noexcept { return mDefaultPhaseInDuration; }
    void setDefaultPhaseInDuration(double seconds) noexcept { mDefaultPhaseInDuration = seconds; }
    double defaultMainDuration() const noexcept { return mDefaultMainDuration; }
    void setDefaultMainDuration(double seconds) noexcept { mDefaultMainDuration = seconds; }
    double defaultPhaseOutDuration() const noexcept { return mDefaultPhaseOutDuration; }
    void setDefaultPhaseOutDuration(double seconds) noexcept { mDefaultPhaseOutDuration = seconds; }
    bool needsUpdate() const noexcept { return mNeedsUpdate.load(std::memory_order_acquire); }
    void setNeedsUpdate(bool value) noexcept
    {
        mNeedsUpdate.store(value, std::memory_order_release);
    }

    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    /// Both outputs at `time`, as execute would set them from the snapshot it
    /// holds. A pending update changes nothing here: the engine's layer pass
    /// hands the timer its plug before each render, so one still pending
    /// reaches the snapshot at the next pass, ahead of that render.
    bool forecastOutputs(const qc::Context& context, double time, qc::OutputForecast& forecast) const override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    template <typename Sink>
    void computeOutputs(double t, Sink&& sink) const;

    fnd::Ref<TCPlug> mPlug; // guarded by mPlugLock
    mutable std::mutex mPlugLock;
    double mDefaultPhaseInDuration = 0;
    double mDefaultMainDuration = 0;
    double mDefaultPhaseOutDuration = 0;
    qc::Port* mOutputTimePort = nullptr; // owned by the patch
    qc::Port* mOutputPhaseTimePort = nullptr;
    std::atomic<bool> mNeedsUpdate { true };
};

class TR_EXPORT TRQCEffectSlideTimer : public qc::Patch {
public:
    /// For the patch registry, which initialises what it makes; use createWithIdentifier.
    TRQCEffectSlideTimer() = default;
    ~TRQCEffectSlideTimer() override;

    static fnd::Ref<TRQCEffectSlideTimer> createWithIdentifier(const fnd::Value& identifier = {});
    static constexpr qc::PatchDescription kDescription = trpatches::kTimerDescription;

    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mPhaseTimePort = nullptr; // ports: owned by the patch
    qc::Port* mSlideIndexPort = nullptr;
    qc::Port* mSlideSettingsPort = nullptr;
    qc::Port* mDefaultPhaseInDurationPort = nullptr;
    qc::Port* mDefaultMainDurationPort = nullptr;
    qc::Port* mDefaultPhaseOutDurationPort = nullptr;
    qc::Port* mSlidePhaseIndexPort = nullptr;
    qc::Port* mSlidePhaseDurationPort = nullptr;
    qc::Port* mSlidePhaseTimePort = nullptr;
    qc::Port* mSlideEnabledPort = nullptr;
};
