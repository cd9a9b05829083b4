#pragma once
// DGImageCompositeScaledOperation: lays an image read from a file over the
// finished photo, scaled to fit a fraction of the photo's size, anchored at
// one of nine points of its frame (1 top left … 9 bottom right) and blended
// through the engine's composite filter with its opacity.
// The path comes from stored adjustments: only a regular file is opened,
// and its pixel size (2 to 2^30 on each side) is checked from its header
// before any pixel is read. Every failure leaves the photo unchanged.
// Ownership: owns its filter; a copy gets its own filter and shares the path.
// Threads: confined, as every operation.

#include "ci/Image.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

inline constexpr std::string_view kDGOperationImageCompositeScaled_InputCompositeImagePath = "inputCompositeImagePath";
inline constexpr std::string_view kDGOperationImageCompositeScaled_InputOpacity = "inputOpacity";
inline constexpr std::string_view kDGOperationImageCompositeScaled_InputScale = "inputScale";
inline constexpr std::string_view kDGOperationImageCompositeScaled_InputRectPointLocation = "inputRectPointLocation";

class DGImageCompositeScaledOperation : public DGOperation {
    FND_CLASS(DGImageCompositeScaledOperation, DGOperation)
    DGImageCompositeScaledOperation();
    static fnd::Ref<DGImageCompositeScaledOperation> create();
    /// False when the process has no composite filter.
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    fnd::String _stringsTableName() const override { return "DGImageCompositeScaledOperation"; }
    bool isPostGeometryOperation() const override { return true; }
    bool isMaskable() const override { return true; }

    fnd::Value inputCompositeImagePath() const { return path_; }
    /// A string, or nothing.
    void setInputCompositeImagePath(const fnd::Value& path);
    float inputScale() const noexcept { return scale_; }
    void setInputScale(float scale) noexcept { scale_ = scale; }
    int32_t inputRectPointLocation() const noexcept { return anchor_; }
    void setInputRectPointLocation(int32_t anchor) noexcept { anchor_ = anchor; }
    /// "inputScale" becomes 1; any other key: nothing.
    void setNilValueForKey(std::string_view key) override;
    /// "inputOpacity" goes to the filter; any other key is undefined.
    fnd::Value valueForUndefinedKey(std::string_view key) const override;
    void setValueForUndefinedKey(const fnd::Value& value, std::string_view key) override;

    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;
    fnd::Ref<fnd::Object> copy() const override;
    ci::Filter* filter() const noexcept { return filter_.get(); }

    /// The laid-over image's size and origin on a photo of `photo` (its extent).
    static DGRect_st placement(const DGRect_st& photo, float imageWidth, float imageHeight, float scale, int32_t anchor);

private:
    /// The image of the file, or null when it is not a regular image file of a fit size.
    fnd::Ref<ci::Image> compositeImage() const;

    fnd::Ref<ci::Filter> filter_;
    fnd::Value path_;
    int32_t anchor_ = 0;
    float scale_ = 1.0f;
};
