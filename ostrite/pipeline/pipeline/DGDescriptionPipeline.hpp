#pragma once
// The description pipeline: turns the master image (a Core Image image at
// proxy size) into the adjusted image in the output frame, as a lazy Core
// Image graph that a drawing context renders later. It fixes the order of
// the stages: geometry on the input, the RAW decode stage, automatic values
// for the operations waiting for them, the operations in stack order with
// their masks, the mask display, the geometry (crop, straighten, flip,
// rotation, the crop and rotation after it), the operations that run after
// geometry, and a final hue-preserving gamut mapping.
// Every operation gets one process-options dictionary per call, keyed by the
// kDGProcessOption constants; an absent value leaves out its key alone.
// Operations never apply their own geometry: the description composes it.
// Ownership: the arguments are borrowed for the call; the result is new.
// Threads: runs on the caller's thread with a description no one edits
// during the call (the stack is walked without the description's lock).
// Runs are serialised process-wide: operations hold the inputs of a run in
// their filters, and the tiles of one render share a description across
// threads. Only the building of the graph is serialised; its rendering is not.

#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstdint>

class DGColorSpace;
class DGDescription;

namespace ci {
class Image;
}

/// The cache of the image just before the interactive operation, as the
/// interactive session keeps it: the pipeline hands it the image and goes on
/// with what it answers.
class DGPipelineDough {
public:
    virtual void setInputImage(const fnd::Ref<ci::Image>& image) = 0;
    virtual fnd::Ref<ci::Image> outputImage() = 0;

protected:
    ~DGPipelineDough() = default;
};

/// What the interactive session asks of a render (sessionRenderType).
enum DGSessionRenderType : int32_t {
    kDGSessionRenderNormal = 0,
    /// Without crop and straighten, the straighten simulated on the result.
    kDGSessionRenderWithoutGeometry = 2,
    /// Without the crop.
    kDGSessionRenderWithoutCrop = 3,
};

/// The mask displays (showMaskMode).
enum DGShowMaskMode : int32_t {
    kDGShowMaskNone = 0,
    kDGShowMaskOnly = 1, ///< the mask itself, white over black
    kDGShowMaskRedOverlay = 2, ///< a 75 % red overlay where the mask is set
    kDGShowMaskOverBlack = 3, ///< the image over black through the mask
    kDGShowMaskOverWhite = 4, ///< the image over white through the mask
};

/// The arguments of one pipeline run.
struct DGPipelineArguments {
    fnd::Ref<ci::Image> image; ///< the master at proxy size (or a proxy with crop and straighten)
    int format = 0; ///< the master's pixel format (for the automatic-values images)
    DGSize_st masterSize;
    DGSize_st proxySize; ///< the input image's full frame
    DGPipelineDough* dough = nullptr;
    DGColorSpace* inputColorSpace = nullptr; ///< the master's
    DGColorSpace* workingColorSpace = nullptr;
    DGColorSpace* outputColorSpace = nullptr; ///< none: no gamut mapping
    const fnd::Dictionary* rawDictionary = nullptr; ///< for a RAW decode operation that has none
    int32_t sessionRenderType = kDGSessionRenderNormal;
    int32_t showMaskMode = kDGShowMaskNone;
    int64_t showMaskOperationIndex = 2147483647;
    bool applyGeometryToMaster = true; ///< false: the input already has crop and straighten
    bool acceleratedHistogram = false;
};

/// The pipeline (processImage:format:masterSize:...): the adjusted image, or
/// null when the master or the proxy size has a zero side or there is no input.
fnd::Ref<ci::Image> DGDescriptionProcessImage(
    const DGDescription& description, const DGPipelineArguments& arguments);

/// The process options of a run: "MasterIsRaw", "MasterIsPellumi" (always
/// NO), "MasterSize", "ProxySize", "PostCropSize", "WorkingColorSpace",
/// "OutputColorSpace", "RenderPipelineVersion", "AcceleratedHistogram"; an
/// absent colour space leaves out its own key only.
fnd::Ref<fnd::Dictionary> DGDescriptionProcessOptions(const DGDescription& description,
    const DGPipelineArguments& arguments, bool masterIsRaw, DGSize_st postCropSize);

/// The mask display (_processMask:image:showMaskMode:): the mask composed
/// with the image as the mode says, cropped to the image's extent; the image
/// unchanged for mode 0 or an unknown mode, or when a filter is missing.
fnd::Ref<ci::Image> DGDescriptionProcessMask(
    const fnd::Ref<ci::Image>& mask, const fnd::Ref<ci::Image>& image, int32_t showMaskMode);
