#pragma once
// TRQCImageGZInfoInjector: lets an effect composition give an image a
// pan-and-zoom record of its own. Inputs "inputImage", "inputGZCenterX",
// "inputGZCenterY", "inputGZScale", "inputGZRotation"; output "outputImage":
// a new image object over the input's content labelled "TRGlidezoom"
// {"centerX", "centerY", "scale", "rotationAngle"} (forwarded), so that the
// input image, which other patches may hold, keeps its own label. No input
// image gives no output.
// Errors: none raised: no input image gives no output.
// Threads: confined to the thread running the composition.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"
#include "qc/Patch.hpp"

class TR_EXPORT TRQCImageGZInfoInjector final : public qc::Patch {
public:
    TRQCImageGZInfoInjector() = default;
    static constexpr qc::PatchDescription kDescription { .executionMode = qc::ExecutionMode::Processor,
        .timeMode = qc::TimeMode::WhenChanged, .allowsSubpatches = false, .isSafe = true };
    static fnd::Ref<TRQCImageGZInfoInjector> createWithIdentifier(const fnd::Value& identifier = {});

    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mImage = nullptr; // ports: owned by the patch
    qc::Port* mCenterX = nullptr;
    qc::Port* mCenterY = nullptr;
    qc::Port* mScale = nullptr;
    qc::Port* mRotation = nullptr;
    qc::Port* mOutput = nullptr;
};
