#pragma once
// DGPostCropOperation: a rectangle cut out of the flipped and rotated photo,
// in master pixels of that image. It never touches pixels; the description
// composes it. Its inputs have no attributes, so an unset value reads as 0.
// Threads: confined, as every operation.

#include "ci/Image.hpp"
#include "ostrite/pipeline/description/DGDescriptionGeometry.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

class DGPostCropOperation : public DGOperation, public DGGeometryOperation {
    FND_CLASS(DGPostCropOperation, DGOperation)
    DGPostCropOperation() = default;
    static fnd::Ref<DGPostCropOperation> create();
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    int32_t geometryOperationType() const override { return kDGGeometryOperationPostCrop; }
    fnd::String commandIdentifier() const override { return "addPostCropFilter"; }

    int32_t inputXOrigin() const noexcept { return x_; }
    int32_t inputYOrigin() const noexcept { return y_; }
    int32_t inputWidth() const noexcept { return width_; }
    int32_t inputHeight() const noexcept { return height_; }
    void setInputXOrigin(int32_t value) noexcept { x_ = value; }
    void setInputYOrigin(int32_t value) noexcept { y_ = value; }
    void setInputWidth(int32_t value) noexcept { width_ = value; }
    void setInputHeight(int32_t value) noexcept { height_ = value; }
    DGRect_st cropRect() const override;
    /// The named field becomes 0.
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
    int32_t x_ = 0;
    int32_t y_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
};
