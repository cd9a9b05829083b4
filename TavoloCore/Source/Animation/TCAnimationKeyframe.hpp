#pragma once
// Keyframes: one point of an animation path, a value that an animated
// attribute takes at a time. The time is a time offset read by its kind
// against the phases of the plug that owns the path (TCTimeOffsetInSeconds,
// TCAnimationPath::relativeTimeForKeyframe), optionally against a child plug
// named by the argument. Four value classes: a scalar (TCAnimationKeyframe1D),
// a point with two curve controls (TCAnimationKeyframe2D), a TCVector
// (TCAnimationKeyframeVector) and a function text of the expression language
// that runs for a duration (TCAnimationKeyframeFunction).
// Every setter of a timing or value field does nothing when the value equals
// the stored one (setVector always goes on; setFunction compares characters,
// so none over none goes on), and otherwise announces "keyframes" on the
// keyframe's path around the store, so the path sorts again on its next read.
// Each setter also announces its own key; "timing" derives from the five
// timing keys.
// Ownership: the path holds its keyframes; the keyframe's path link is a
// plain back link set and cleared by the path.
// Threads: the argument, the function text and the vector are read and
// written under the keyframe's monitor; the other fields are plain values
// edited under the montage's lock.

#include "TavoloCore/Source/Assets/TCVector.hpp"
#include "TavoloCore/Source/Objects/TCObject.hpp"

#include "fnd/Geometry.hpp"
#include "fnd/Range.hpp"

#include <cstdint>
#include <optional>

class TCAnimationPath;

class TCAnimationKeyframe : public TCObject {
    FND_CLASS(TCAnimationKeyframe, TCObject)
public:
    /// init: offset 0, kind 0, no argument, controls 0, no path. A bare
    /// keyframe may be handed to any path's relativeTimeForKeyframe.
    TCAnimationKeyframe();
    ~TCAnimationKeyframe() override;

    double timeOffset() const noexcept { return mTimeOffset; }
    void setTimeOffset(double offset);
    int32_t timeOffsetKind() const noexcept { return mTimeOffsetKind; }
    void setTimeOffsetKind(int32_t kind);
    /// The child plug the offset refers to: a plug index in decimal for a
    /// serializer, a plug id for a parallelizer. The caller gets its own copy.
    std::optional<fnd::String> timeOffsetArgument() const;
    void setTimeOffsetArgument(const std::optional<fnd::String>& argument);
    double preControl() const noexcept { return mPreControl; }
    void setPreControl(double control);
    double postControl() const noexcept { return mPostControl; }
    void setPostControl(double control);

    /// The path holding the keyframe; set by the path only.
    TCAnimationPath* animationPath() const noexcept { return mAnimationPath; }
    void setAnimationPath(TCAnimationPath* path) noexcept { mAnimationPath = path; }

    /// The seconds a function keyframe runs; 0 for an instant.
    virtual double stretchDuration() const noexcept { return 0; }
    /// The order of the path's sorted keyframes: by relative time through
    /// this keyframe's path, at equal (or unordered) times the shorter
    /// stretch first. Never answers Same.
    fnd::ComparisonResult relativeTimeCompare(const TCAnimationKeyframe& other) const;

    /// "TCAnimationKeyframe: self=%p, timeOffsetKind=%d, timeOffset=%.3f, ...".
    fnd::String description() const override;
    /// Drops the argument and the path link, then the base demolish.
    void demolish() override;
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;

protected:
    /// Announces "keyframes" on the path (when there is one) around `store`.
    template<class Store>
    void storeAnnounced(Store&& store);

private:
    double mTimeOffset = 0;
    int32_t mTimeOffsetKind = 0;
    std::optional<fnd::String> mTimeOffsetArgument; // guarded by the monitor
    double mPreControl = 0;
    double mPostControl = 0;
    TCAnimationPath* mAnimationPath = nullptr;
};

class TCAnimationKeyframe1D : public TCAnimationKeyframe {
    FND_CLASS(TCAnimationKeyframe1D, TCAnimationKeyframe)
public:
    TCAnimationKeyframe1D() = default;
    using TCObject::setValue; // key-value coding keeps its setValue(value, key)
    float value() const noexcept { return mValue; }
    void setValue(float value);
    /// "%f at %f": the value and the time offset.
    fnd::String description() const override;
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;

private:
    float mValue = 0;
};

class TCAnimationKeyframe2D : public TCAnimationKeyframe {
    FND_CLASS(TCAnimationKeyframe2D, TCAnimationKeyframe)
public:
    TCAnimationKeyframe2D() = default;
    fnd::Point point() const noexcept { return mPoint; }
    void setPoint(fnd::Point point);
    fnd::Point c1() const noexcept { return mC1; }
    void setC1(fnd::Point control);
    fnd::Point c2() const noexcept { return mC2; }
    void setC2(fnd::Point control);
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;

private:
    fnd::Point mPoint;
    fnd::Point mC1;
    fnd::Point mC2;
};

class TCAnimationKeyframeVector : public TCAnimationKeyframe {
    FND_CLASS(TCAnimationKeyframeVector, TCAnimationKeyframe)
public:
    TCAnimationKeyframeVector() = default;
    /// A copy of the whole record, read under the monitor.
    TCVector vector() const;
    /// Always announces, equal or not.
    void setVector(const TCVector& vector);
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;

private:
    TCVector mVector; // guarded by the monitor
};

class TCAnimationKeyframeFunction : public TCAnimationKeyframe {
    FND_CLASS(TCAnimationKeyframeFunction, TCAnimationKeyframe)
public:
    TCAnimationKeyframeFunction() = default;
    /// Seconds the function runs from the keyframe's time, at least 0 by use.
    double duration() const noexcept { return mDuration; }
    void setDuration(double seconds);
    /// The expression text (held, not copied); the reader gets its own reference.
    std::optional<fnd::String> function() const;
    void setFunction(const std::optional<fnd::String>& text);
    double functionTimeOffset() const noexcept { return mFunctionTimeOffset; }
    void setFunctionTimeOffset(double offset);
    double functionTimeFactor() const noexcept { return mFunctionTimeFactor; }
    void setFunctionTimeFactor(double factor);
    double innerEaseInControl() const noexcept { return mInnerEaseInControl; }
    void setInnerEaseInControl(double control);
    double innerEaseOutControl() const noexcept { return mInnerEaseOutControl; }
    void setInnerEaseOutControl(double control);

    double stretchDuration() const noexcept override { return mDuration; }
    /// "function '%@' from %f to %f with time mapping (%f,%f), easeIn %f and easeOut %f".
    fnd::String description() const override;
    void demolish() override;
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;

private:
    double mDuration = 0;
    std::optional<fnd::String> mFunction; // guarded by the monitor
    double mFunctionTimeOffset = 0;
    double mFunctionTimeFactor = 1;
    double mInnerEaseInControl = 0;
    double mInnerEaseOutControl = 1;
};
