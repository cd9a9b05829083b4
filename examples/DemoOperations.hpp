#pragma once
// The host's own operations of the demo. The engine's table names the
// exposure, retouch and red-eye kinds but leaves their operations to the
// host, as it does white balance; these three give the engine's filters an
// operation each:
//  - DemoExposureOperation: exposure in EV. For a RAW master the RAW decode
//    stage reads "inputEV" (and "inputBias", "inputRecoveryEV") from it; for
//    any other master it multiplies the working (linear) colours by 2^EV.
//  - DemoRetouchOperation: one repair stroke healed by the "DGRetouch"
//    filter through the stroke's mask (source chosen by the filter).
//  - DemoRedEyeOperation: red-eye spots repaired by "DGRedEyeFilter".
// Stroke and spots are in master pixels, y up from the bottom of the
// master; both ask for the image before crop and straighten, and are scaled
// to the render's resolution.
// Threads: confined, as every operation.

#include "fnd/Array.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"
#include "ostrite/filters/retouch/DGBrushStroke.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

#include <vector>

class DemoExposureOperation final : public DGOperation {
    FND_CLASS(DemoExposureOperation, DGOperation)
public:
    static fnd::Ref<DemoExposureOperation> create(double ev);
    int32_t rawOperationType() const override { return kDGRawOperationExposure; }
    std::vector<fnd::String> inputKeys() const override;
    fnd::Ref<ci::Image> processImage(
        const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;

    double inputEV = 0;
    double inputBias = 0;
    double inputRecoveryEV = 0;
};

class DemoRetouchOperation final : public DGOperation {
    FND_CLASS(DemoRetouchOperation, DGOperation)
public:
    static fnd::Ref<DemoRetouchOperation> create(const fnd::Ref<DGBrushStroke>& stroke);
    std::vector<fnd::String> inputKeys() const override;
    bool needsInputImageWithoutGeometry() const override { return true; }
    fnd::Ref<ci::Image> processImage(
        const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;

    fnd::Value inputStroke; ///< a DGBrushStroke
};

class DemoRedEyeOperation final : public DGOperation {
    FND_CLASS(DemoRedEyeOperation, DGOperation)
public:
    struct Spot {
        double x, y, radius;
    };
    static fnd::Ref<DemoRedEyeOperation> create(const std::vector<Spot>& spots);
    std::vector<fnd::String> inputKeys() const override;
    bool needsInputImageWithoutGeometry() const override { return true; }
    fnd::Ref<ci::Image> processImage(
        const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;

    fnd::Value inputSpots; ///< an array of (x, y, radius) vectors, master pixels
};
