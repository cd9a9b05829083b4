/*
 * Declares a maskable operation with a single input, the intensity, whose accessors work directly
 * on the filter made by the constructor. That same filter renders the image in processImage(), so
 * there is no second copy of the value to keep in step.
 */
#pragma once
// DGSepiaToneOperation: sepia toning through the platform's sepia filter,
// which holds the intensity.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"

// Serves both as the operation's input key and as the key used on the filter, so the two names
// must stay equal.
inline constexpr std::string_view kDGOperationSepiaTone_InputIntensity = "inputIntensity";

class DGSepiaToneOperation : public DGUpgradeableOperation {
    FND_CLASS(DGSepiaToneOperation, DGUpgradeableOperation)
    DGSepiaToneOperation();
    static fnd::Ref<DGSepiaToneOperation> create();
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override { return { fnd::String(kDGOperationSepiaTone_InputIntensity) }; }
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    fnd::String commandIdentifier() const override { return "addSepiaFilter"; }
    fnd::String _stringsTableName() const override { return "DGSepiaToneOperation"; }
    bool isMaskable() const override { return true; }

    double inputIntensity() const;
    void setInputIntensity(double intensity);

    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;
    // Holds one entry even when the filter is missing; that entry is then null.
    std::vector<ci::Filter*> _filters() const override { return { filter_.get() }; }
    fnd::Ref<fnd::Object> copy() const override;
    // Borrowed pointer: the operation keeps ownership.
    ci::Filter* filter() const noexcept { return filter_.get(); }

private:
    fnd::Ref<ci::Filter> filter_;
};
