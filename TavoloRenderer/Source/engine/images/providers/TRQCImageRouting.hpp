#pragma once
// The small image-routing patches:
// - TRQCImageDistributor: member i of the "inputImages" structure to
//   "outputImage<i>", for i below numOfImages; outputs past the structure's
//   last member, or whose member is no image, get none.
// - TRQCImageConcentrator: "inputImage0" ... into the structure
//   "outputImages", one member per input in order; an input without an image
//   is a null member, so the positions hold.
// - TRQCImageInfoAccess: the "inputImage"'s pixel size, aspect ratio (0 for
//   no image or a height of 0) and its "TRGlidezoom" metadata ("centerX",
//   "centerY", "scale", "rotationAngle"; 0, 0, 1, 0 without it).
// State of the first two: "numOfImages" (at most 256; a larger or
// malformed value is refused with one log line).
// Errors: none raised: a missing member gives no image; malformed metadata is
// refused with one log line.
// Ownership: each patch owns its ports.
// Threads: the thread running the composition.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include "qc/Patch.hpp"

#include <cstdint>
#include <vector>

/// The most numbered image ports a routing patch makes.
inline constexpr uint32_t kTRMaxRoutedImages = 256;

class TR_EXPORT TRQCImageDistributor final : public qc::Patch {
public:
    TRQCImageDistributor() = default;
    ~TRQCImageDistributor() override;
    static constexpr qc::PatchDescription kDescription { .executionMode = qc::ExecutionMode::Processor,
        .timeMode = qc::TimeMode::WhenChanged, .allowsSubpatches = false, .isSafe = true };
    static fnd::Ref<TRQCImageDistributor> createWithIdentifier(const fnd::Value& identifier = {});
    uint32_t numOfImages() const noexcept { return uint32_t(mOutputImagePorts.size()); }
    /// Grows or shrinks the numbered outputs (at most kTRMaxRoutedImages).
    void setNumOfImages(uint32_t count);
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mInputImageArrayPort = nullptr; // ports owned by the patch
    std::vector<qc::Port*> mOutputImagePorts;
};

class TR_EXPORT TRQCImageConcentrator final : public qc::Patch {
public:
    TRQCImageConcentrator() = default;
    ~TRQCImageConcentrator() override;
    static constexpr qc::PatchDescription kDescription { .executionMode = qc::ExecutionMode::Processor,
        .timeMode = qc::TimeMode::WhenChanged, .allowsSubpatches = false, .isSafe = true };
    static fnd::Ref<TRQCImageConcentrator> createWithIdentifier(const fnd::Value& identifier = {});
    uint32_t numOfImages() const noexcept { return uint32_t(mInputImagePorts.size()); }
    void setNumOfImages(uint32_t count);
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    std::vector<qc::Port*> mInputImagePorts; // ports owned by the patch
    qc::Port* mOutputImageArrayPort = nullptr;
};

class TR_EXPORT TRQCImageInfoAccess final : public qc::Patch {
public:
    TRQCImageInfoAccess() = default;
    ~TRQCImageInfoAccess() override;
    static constexpr qc::PatchDescription kDescription { .executionMode = qc::ExecutionMode::Processor,
        .timeMode = qc::TimeMode::WhenChanged, .allowsSubpatches = false, .isSafe = true };
    static fnd::Ref<TRQCImageInfoAccess> createWithIdentifier(const fnd::Value& identifier = {});
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mInputImagePort = nullptr; // ports owned by the patch
    qc::Port* mPixelWidthPort = nullptr;
    qc::Port* mPixelHeightPort = nullptr;
    qc::Port* mAspectRatioPort = nullptr;
    qc::Port* mCenterXPort = nullptr;
    qc::Port* mCenterYPort = nullptr;
    qc::Port* mScalePort = nullptr;
    qc::Port* mRotationPort = nullptr;
};
