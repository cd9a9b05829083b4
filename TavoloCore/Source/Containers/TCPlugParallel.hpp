#pragma once
// TCPlugParallel: a layer of a parallelizer: where it starts inside the
// parallelizer (time in), its geometry (position, size, depth, rotations),
// its drawing order (z index), opacity and sound priority, and the id the
// caller gave it in its parallelizer, and the user info: values the model's
// users keep with the layer (saved whole, never read by the model). Refused
// values follow TCPlug's rule.
// Ownership: the supercontainer is a plain back link set by the parallelizer.
// Threads: the id and the user info are handled under the plug's monitor; the other
// fields are plain values edited under the montage's lock.

#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"

#include <cstdint>
#include <optional>

class TCContainerParallelizer;

class TCPlugParallel : public TCPlug {
    FND_CLASS(TCPlugParallel, TCPlug)
public:
    TCPlugParallel() = default;

    std::optional<fnd::String> idInSupercontainer() const;
    void setIDInSupercontainer(const std::optional<fnd::String>& identifier);
    /// The user info's value of the key, or null.
    fnd::Value userInfoAttributeForKey(const fnd::String& key) const;
    /// Stores the value under the key; a null value removes the key.
    void setUserInfoAttributeForKey(const fnd::Value& value, const fnd::String& key);
    /// Seconds from the parallelizer's start, at least 0.
    double timeIn() const noexcept { return mTimeIn; }
    void setTimeIn(double seconds);
    fnd::Point position() const noexcept { return mPosition; }
    void setPosition(fnd::Point position);
    /// Width and height at least 0.
    fnd::Size size() const noexcept { return mSize; }
    void setSize(fnd::Size size);
    float zPosition() const noexcept { return mZPosition; }
    void setZPosition(float z);
    int32_t zIndex() const noexcept { return mZIndex; }
    void setZIndex(int32_t index);
    float rotationAngle() const noexcept { return mRotationAngle; }
    void setRotationAngle(float angle);
    float xRotationAngle() const noexcept { return mXRotationAngle; }
    void setXRotationAngle(float angle);
    float yRotationAngle() const noexcept { return mYRotationAngle; }
    void setYRotationAngle(float angle);
    /// 0 to 1.
    float opacity() const noexcept { return mOpacity; }
    void setOpacity(float opacity);
    int32_t audioPriority() const noexcept { return mAudioPriority; }
    void setAudioPriority(int32_t priority);
    /// Set by the parallelizer only.
    TCContainerParallelizer* supercontainer() const noexcept { return mSupercontainer; }
    void setSupercontainer(TCContainerParallelizer* parallelizer) noexcept { mSupercontainer = parallelizer; }

    /// Adds time in, geometry, z values, angles and opacity (not the id, not
    /// the audio priority, not the user info).
    void _copySelfToSnapshot(TCPlug& target) const override;
    void demolish() override;
    /// Adds the layer keys and a non-empty user info ("userInfo", kept whole;
    /// absent reads as empty); a refused time in or opacity reads as the default
    /// with one log line; "audioPriority" is a whole number stored as a real.
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;

private:
    std::optional<fnd::String> mIDInSupercontainer; // guarded by the monitor
    fnd::Ref<fnd::Dictionary> mUserInfo; // guarded by the monitor; null while empty
    double mTimeIn = 0;
    fnd::Point mPosition;
    fnd::Size mSize;
    float mZPosition = 0;
    int32_t mZIndex = 0;
    float mRotationAngle = 0;
    float mXRotationAngle = 0;
    float mYRotationAngle = 0;
    float mOpacity = 1;
    int32_t mAudioPriority = 0;
    TCContainerParallelizer* mSupercontainer = nullptr;
};
