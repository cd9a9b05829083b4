#pragma once
// The animation patches: each evaluates one filter attribute's course at the
// patch time and publishes the value converted for the pixel size of the
// filtered image. The course is a model animation path (keyframes of the
// show) or a prepared description animation of the effect library
// ({"valueType", "keyTimes", "values"}); at most one is set, fixed at
// creation. A patch made by class name has neither and publishes the
// converted defaults.
//
//   class                   outputs (number ports)
//   TRQCAnimationScalar     "outputPort"
//   TRQCAnimation2DPath     "outputXPort", "outputYPort"
//   TRQCAnimationVector     "outputXPort" … "outputWPort"
//
// Inputs of all three: "inputPixelWidth" and "inputPixelHeight" (index).
// The evaluation time is the patch time divided by the duration; a duration
// that is not above 0 (or a time that is not finite) evaluates at 0.
// Class answers: safe, processor, no subpatches, time mode 1; no state keys.
// Errors: none raised: a patch without a course, or with one that does not
// evaluate, publishes the converted defaults.
// Ownership: the patch owns its ports and holds its path, description and
// plug.
// Threads: built on the thread that builds the filter chain, executed on the
// render thread; plug and type are guarded by the patch's mutex, origin and
// duration are plain fields set before execution.

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"
#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"
#include "qc/Patch.hpp"

#include <cstdint>
#include <mutex>

class TR_EXPORT TRQCAnimation : public qc::Patch {
public:
    ~TRQCAnimation() override;
    static constexpr qc::PatchDescription kDescription = trpatches::kTimerDescription;

    qc::Port* inputPixelWidthPort() const noexcept { return mInputPixelWidthPort; }
    qc::Port* inputPixelHeightPort() const noexcept { return mInputPixelHeightPort; }

    /// The plug whose timing the key times of a description refer to.
    fnd::Ref<TCPlug> plug() const;
    void setPlug(fnd::Ref<TCPlug> plug);
    /// The Core Image attribute type of the fed input.
    fnd::String type() const;
    void setType(const fnd::String& type);
    /// The attribute origin handed to the value conversion.
    int32_t origin() const noexcept { return mOrigin; }
    void setOrigin(int32_t origin) noexcept { mOrigin = origin; }
    /// Seconds over which the course runs.
    double duration() const noexcept { return mDuration; }
    void setDuration(double seconds) noexcept { mDuration = seconds; }

    const fnd::Ref<TCAnimationPath>& animationPath() const noexcept { return mAnimationPath; }
    /// The prepared description animation, or null.
    const fnd::Ref<fnd::Dictionary>& animationDescription() const noexcept { return mDescription; }

    /// For the patch registry (the base class publishes nothing).
    TRQCAnimation() = default;
    static fnd::Ref<TRQCAnimation> createWithIdentifier(const fnd::Value& identifier = {});

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;
    /// Keeps the course (once, right after initialisation).
    void keepCourse(fnd::Ref<TCAnimationPath> path, fnd::Ref<fnd::Dictionary> description);
    /// The evaluation time for patch time `time`.
    double relativeTime(double time) const noexcept;
    /// The pixel size of the inputs.
    void pixelSize(float* width, float* height) const;
    /// The conversion of a raw value for the current type, size and origin.
    fnd::Value convertedValue(const fnd::Value& raw) const;

private:
    qc::Port* mInputPixelWidthPort = nullptr; // owned by the patch
    qc::Port* mInputPixelHeightPort = nullptr;
    fnd::Ref<TCAnimationPath> mAnimationPath;
    fnd::Ref<fnd::Dictionary> mDescription;
    mutable std::mutex mPropertiesLock; // guards mPlug and mType
    fnd::Ref<TCPlug> mPlug;
    fnd::String mType;
    int32_t mOrigin = 0;
    double mDuration = 0;
};

class TR_EXPORT TRQCAnimationScalar final : public TRQCAnimation {
public:
    /// For the patch registry, which initialises what it makes.
    TRQCAnimationScalar() = default;
    static fnd::Ref<TRQCAnimationScalar> createWithIdentifier(const fnd::Value& identifier = {});
    static fnd::Ref<TRQCAnimationScalar> createForTavoloWithAnimationPath(fnd::Ref<TCAnimationPath> path);
    static fnd::Ref<TRQCAnimationScalar> createForTavoloWithDescription(fnd::Ref<fnd::Dictionary> description);

    qc::Port* outputNumberPort() const noexcept { return mOutputNumberPort; }
    /// Evaluates and publishes; always YES.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mOutputNumberPort = nullptr;
};

class TR_EXPORT TRQCAnimation2DPath final : public TRQCAnimation {
public:
    TRQCAnimation2DPath() = default;
    static fnd::Ref<TRQCAnimation2DPath> createWithIdentifier(const fnd::Value& identifier = {});
    static fnd::Ref<TRQCAnimation2DPath> createForTavoloWithAnimationPath(fnd::Ref<TCAnimationPath> path);
    static fnd::Ref<TRQCAnimation2DPath> createForTavoloWithDescription(fnd::Ref<fnd::Dictionary> description);

    qc::Port* outputXPort() const noexcept { return mOutputXPort; }
    qc::Port* outputYPort() const noexcept { return mOutputYPort; }
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mOutputXPort = nullptr;
    qc::Port* mOutputYPort = nullptr;
};

class TR_EXPORT TRQCAnimationVector final : public TRQCAnimation {
public:
    TRQCAnimationVector() = default;
    static fnd::Ref<TRQCAnimationVector> createWithIdentifier(const fnd::Value& identifier = {});
    static fnd::Ref<TRQCAnimationVector> createForTavoloWithAnimationPath(fnd::Ref<TCAnimationPath> path);
    static fnd::Ref<TRQCAnimationVector> createForTavoloWithDescription(fnd::Ref<fnd::Dictionary> description);

    qc::Port* outputXPort() const noexcept { return mOutputXPort; }
    qc::Port* outputYPort() const noexcept { return mOutputYPort; }
    qc::Port* outputZPort() const noexcept { return mOutputZPort; }
    qc::Port* outputWPort() const noexcept { return mOutputWPort; }
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mOutputXPort = nullptr;
    qc::Port* mOutputYPort = nullptr;
    qc::Port* mOutputZPort = nullptr;
    qc::Port* mOutputWPort = nullptr;
};
