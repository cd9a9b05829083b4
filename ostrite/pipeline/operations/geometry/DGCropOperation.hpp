#pragma once
// DGCropOperation: the rectangle cut out of the straightened photo, in master
// pixels relative to the straightened frame. It never touches pixels; the
// description composes it. When the master changes size the host asks it to
// rescale the rectangle.
// Threads: confined, as every operation.

#include "ci/Image.hpp"
#include "ostrite/pipeline/description/DGDescriptionGeometry.hpp"
#include "ostrite/pipeline/operations/DGCustomViewController.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

class DGCropOperation : public DGOperation, public DGGeometryOperation {
    FND_CLASS(DGCropOperation, DGOperation)
    DGCropOperation() = default;
    static fnd::Ref<DGCropOperation> create();
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    int32_t geometryOperationType() const override { return kDGGeometryOperationCrop; }
    fnd::String commandIdentifier() const override { return "addCropFilter"; }
    fnd::String _stringsTableName() const override { return "DGCropOperation"; }
    /// A new "KMCropViewController" (the host's class) when the process has one.
    static fnd::Ref<DGCustomViewController> controllerForCustomViewIdentifier(const fnd::String& identifier);

    int32_t inputXOrigin() const noexcept { return x_; }
    int32_t inputYOrigin() const noexcept { return y_; }
    int32_t inputWidth() const noexcept { return width_; }
    int32_t inputHeight() const noexcept { return height_; }
    void setInputXOrigin(int32_t value) noexcept { x_ = value; }
    void setInputYOrigin(int32_t value) noexcept { y_ = value; }
    void setInputWidth(int32_t value) noexcept { width_ = value; }
    void setInputHeight(int32_t value) noexcept { height_ = value; }

    DGRect_st cropRect() const override;
    /// One interactive change announcing the four inputs.
    void setCropRect(const DGRect_st& rect);
    /// Rescales the crop by the change of the master's size, clamped into the new master.
    void masterRectChangedFromRect(const DGRect_st& from, const DGRect_st& to) override;

    /// The current form through the base; the legacy "CICrop-Settings" archive read here.
    void applySettingsDictionary(const fnd::Dictionary* dictionary) override;
    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary*) override
    {
        return image;
    }
    using DGOperation::processImage;

private:
    int32_t x_ = 0;
    int32_t y_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
};
