#pragma once
// DGFlipOperation: a mirror of the photo about its horizontal axis (0), its
// vertical axis (1) or both (2), as the photo is displayed. It never touches
// pixels; the description composes it with the photo's rotation.
// Threads: confined, as every operation.

#include "ci/Image.hpp"
#include "ostrite/pipeline/description/DGDescriptionGeometry.hpp"
#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"

class DGFlipOperation : public DGUpgradeableOperation, public DGGeometryOperation {
    FND_CLASS(DGFlipOperation, DGUpgradeableOperation)
    DGFlipOperation() = default;
    static fnd::Ref<DGFlipOperation> create();
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    int32_t geometryOperationType() const override { return kDGGeometryOperationFlip; }
    fnd::String commandIdentifier() const override { return "addFlipFilter"; }
    fnd::String _stringsTableName() const override { return "DGFlipOperation"; }

    int64_t inputFlipType() const override { return flipType_; }
    int32_t flipType() const noexcept { return flipType_; }
    void setInputFlipType(int32_t type) noexcept { flipType_ = type; }

    /// The current form through the upgradeable base; the legacy "inputType" read here.
    void applySettingsDictionary(const fnd::Dictionary* dictionary) override;
    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary*) override
    {
        return image;
    }
    using DGOperation::processImage;

private:
    int32_t flipType_ = 0;
};
