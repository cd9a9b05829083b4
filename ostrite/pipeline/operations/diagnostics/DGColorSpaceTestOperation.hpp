#pragma once
// DGColorSpaceTestOperation: a diagnostic step without inputs that runs the image
// through the engine's colour space test filter (made by name), which checks the image's colour space.
// Kept out of the host's adjustments menu.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ci/Image.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

class DGColorSpaceTestOperation : public DGOperation {
    FND_CLASS(DGColorSpaceTestOperation, DGOperation)
    DGColorSpaceTestOperation();
    static fnd::Ref<DGColorSpaceTestOperation> create();
    /// False when the process has no such filter.
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override { return {}; }
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    bool isMaskable() const override { return true; }
    fnd::String _stringsTableName() const override { return "DGColorSpaceTestOperation"; }
    fnd::String commandIdentifier() const override { return "addColorSpaceTestFilter"; }
    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;
    std::vector<ci::Filter*> _filters() const { return { filter_.get() }; }
    fnd::Ref<fnd::Object> copy() const override;
    ci::Filter* filter() const noexcept { return filter_.get(); }

private:
    fnd::Ref<ci::Filter> filter_;
};
