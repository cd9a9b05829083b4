#pragma once
// DGStraightenOperation: a small rotation of the photo (degrees, -20 to 20)
// with the automatic crop to the largest centred rectangle, which the
// description computes. It never touches pixels.
// Threads: confined, as every operation.

#include "ci/Image.hpp"
#include "ostrite/pipeline/description/DGDescriptionGeometry.hpp"
#include "ostrite/pipeline/operations/DGCustomViewController.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

class DGStraightenOperation : public DGOperation, public DGGeometryOperation {
    FND_CLASS(DGStraightenOperation, DGOperation)
    DGStraightenOperation() = default;
    static fnd::Ref<DGStraightenOperation> create();
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    int32_t geometryOperationType() const override { return kDGGeometryOperationStraighten; }
    fnd::String commandIdentifier() const override { return "addStraightenFilter"; }
    fnd::String _stringsTableName() const override { return "DGStraightenOperation"; }
    /// A new "DGStraightenViewController" (the host's class) when the process has one.
    static fnd::Ref<DGCustomViewController> controllerForCustomViewIdentifier(const fnd::String& identifier);

    void setInputRotation(float degrees) noexcept { rotation_ = degrees; }
    float rotation() const override { return rotation_; }

    /// The current form through the base's archive path; the legacy
    /// "KMStraightenCropRotationKey" and "KMImageOperationIsEnabled" read here.
    void applySettingsDictionary(const fnd::Dictionary* dictionary) override;
    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary*) override
    {
        return image;
    }
    using DGOperation::processImage;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

private:
    float rotation_ = 0;
};
