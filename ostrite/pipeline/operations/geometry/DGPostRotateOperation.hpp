#pragma once
// DGPostRotateOperation: quarter turns applied last, after the crop after
// rotation (degrees; 90 to 179 one turn, 180 to 269 two, 270 to 359 three,
// anything else none). It never touches pixels. Its input has no
// attributes, so an unset value reads as 0.
// Threads: confined, as every operation.

#include "ci/Image.hpp"
#include "ostrite/pipeline/description/DGDescriptionGeometry.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

class DGPostRotateOperation : public DGOperation, public DGGeometryOperation {
    FND_CLASS(DGPostRotateOperation, DGOperation)
    DGPostRotateOperation() = default;
    static fnd::Ref<DGPostRotateOperation> create();
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    int32_t geometryOperationType() const override { return kDGGeometryOperationPostRotate; }
    fnd::String commandIdentifier() const override { return "addPostRotateFilter"; }

    uint64_t inputRotation() const override { return rotation_; }
    uint32_t rotationDegrees() const noexcept { return rotation_; }
    void setInputRotation(uint32_t degrees) noexcept { rotation_ = degrees; }
    /// "inputRotation" becomes 0.
    void setNilValueForKey(std::string_view key) override;

    /// The current form through the base; a legacy dictionary changes nothing.
    void applySettingsDictionary(const fnd::Dictionary* dictionary) override;
    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary*) override
    {
        return image;
    }
    using DGOperation::processImage;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

private:
    uint32_t rotation_ = 0;
};
