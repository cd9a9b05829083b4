#pragma once
// DGExtendedRangeTestOperation: a diagnostic step without inputs that runs the image
// through the engine's extended range test filter (made by name), which marks pixels outside the normal range.
// Kept out of the host's adjustments menu.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ci/Image.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

class DGExtendedRangeTestOperation : public DGOperation {
    FND_CLASS(DGExtendedRangeTestOperation, DGOperation)
    DGExtendedRangeTestOperation();
    static fnd::Ref<DGExtendedRangeTestOperation> create();
    /// False when the process has no such filter.
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override { return {}; }
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    bool isMaskable() const override { return false; }

    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;

    fnd::Ref<fnd::Object> copy() const override;
    ci::Filter* filter() const noexcept { return filter_.get(); }

private:
    fnd::Ref<ci::Filter> filter_;
};
