// The description pipeline: the stages from the master image to the output
// image, and the mask display.

#include "ostrite/pipeline/pipeline/DGDescriptionPipeline.hpp"

#include "ci/Color.hpp"
#include "ci/Filter.hpp"
#include "ci/FilterAttributes.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "fnd/AffineTransform.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/Number.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/geometry/DGGeometryCoding.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/providers/DGImageBuffer.hpp"
#include "ostrite/pipeline/description/DGDescription.hpp"
#include "ostrite/pipeline/description/DGDescriptionGeometry.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"
#include "ostrite/pipeline/operations/DGOperationKeys.hpp"
#include "ostrite/pipeline/operations/DGRawDecodeOperation.hpp"
#include "ostrite/core/engine/DGLockRanks.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

// Builds the Core Image graph that turns a proxy-size master image into the adjusted output image,
// and composes the mask displays. Each call makes one PipelineRun, which carries the operation
// stack, the geometry and the flags from stage to stage. The stack walk has to come first, because
// the later stages read the slots, the waiting list and the geometry it sets. The flag
// geometryApplied ties the stages together: it tells whether crop and straighten are already in
// the running image, so that masks follow the image and the output stage does not apply them
// twice.
constexpr uint64_t kPipelineAnalysisSide = 1024; // longest side of the automatic-values image
// Floor for each side after fitting, so that a very thin image keeps a few rows: 10000 x 10 scales
// to a height of about 1, which is then raised to 4.
constexpr uint64_t kPipelineAnalysisMinimum = 4;
constexpr std::string_view kPipelineGamutFilterName = "RAWPreserveHueGamutMap";

using ImageRef = fnd::Ref<ci::Image>;

cg::Rect pipelineRect(double x, double y, double w, double h) { return fnd::makeRect(x, y, w, h); }

ImageRef pipelineTransformed(const ImageRef& image, const fnd::AffineRecord& t)
{
    // A null image stays null here and in the crop below, so steps can be chained and only the end
    // result needs a test.
    return image ? image->imageByApplyingTransform(t) : nullptr;
}

ImageRef pipelineCropped(const ImageRef& image, const cg::Rect& rect)
{
    return image ? image->imageByCroppingToRect(rect) : nullptr;
}

// Straighten, then the crop's origin to (0, 0), then the crop's frame.
ImageRef pipelineApplyGeometry(const ImageRef& image, const DGDescriptionGeometry& g)
{
    // The crop rectangle is given in the straightened frame, so the straighten must come first.
    // With a crop of 800 x 600 at (100, 50), the shift moves (100, 50) to (0, 0) and the last step
    // keeps 0 to 800 by 0 to 600.
    ImageRef out = pipelineTransformed(image, g.straightenTransform);
    out = pipelineTransformed(out,
        fnd::affineMakeTranslation(-double(g.cropRect.origin.x), -double(g.cropRect.origin.y)));
    return pipelineCropped(
        out, pipelineRect(0, 0, double(g.cropRect.size.width), double(g.cropRect.size.height)));
}

// The crop after rotation and the rotation after the crop, when present.
ImageRef pipelineApplyPostGeometry(ImageRef image, const DGDescriptionGeometry& g,
    const DGDescriptionGeometrySlots& slots)
{
    // The same shift and crop as in pipelineApplyGeometry, but in the frame left by the rotation.
    // The post rotation turns the result of this crop, so swapping the two would put postCropRect
    // in the wrong frame.
    if (slots.postCrop && slots.postCrop->isEnabled()) {
        image = pipelineTransformed(image,
            fnd::affineMakeTranslation(
                -double(g.postCropRect.origin.x), -double(g.postCropRect.origin.y)));
        image = pipelineCropped(image,
            pipelineRect(0, 0, double(g.postCropRect.size.width), double(g.postCropRect.size.height)));
    }
    if (slots.postRotate && slots.postRotate->isEnabled())
        image = pipelineTransformed(image, g.postRotateTransform);
    return image;
}

// Edge pixels repeated without end, then held to `extent`.
ImageRef pipelineHeldToExtent(const ImageRef& image, const cg::Rect& extent)
{
    if (!image)
        return image;
    // Clamping alone gives an image without bounds; the crop makes it finite again. A result that
    // shrank is filled from its edge pixels, one that grew is cut.
    return pipelineCropped(image->imageByClampingToExtent(), extent);
}

// The image of an operation's mask at the given size, in the grey space.
ImageRef pipelineMaskImage(fnd::Object* mask, DGSize_st size, DGColorSpace* grey)
{
    // A mask arrives as a plain object. Null, or anything but an image buffer, gives no mask
    // image, and the operation stages then call the operation without one.
    auto* buffer = dynamic_cast<DGImageBuffer*>(mask);
    if (!buffer)
        return nullptr;
    return buffer->ciImageOfSize(size.width, size.height, grey ? grey->CGColorSpaceRef() : nullptr);
}

// Sets a filter input; a filter without it is logged and left as it is.
bool pipelineSet(ci::Filter& filter, const fnd::Value& value, std::string_view key)
{
    // The returned flag lets pipelineRunFilter withhold the output of a filter that did not get
    // all its inputs.
    try {
        filter.setValue(value, key);
        return true;
    } catch (const fnd::Exception& e) {
        fnd::log("Description pipeline: filter %@ does not take \"%s\": %@", filter.name(), key,
            e.reason());
        return false;
    }
}

// One filter run: the output for the inputs, every input cleared again after.
ImageRef pipelineRunFilter(ci::Filter& filter,
    std::initializer_list<std::pair<std::string_view, fnd::Value>> inputs)
{
    bool complete = true;
    // The call stands before the && so that the remaining inputs are still set after one has been
    // refused.
    for (const auto& [key, value] : inputs)
        complete = pipelineSet(filter, value, key) && complete;
    // One refused input means no output at all, rather than an image made with a left-over or
    // default value. The output is taken before the inputs are reset below.
    ImageRef out = complete ? filter.outputImage() : nullptr;
    // The inputs that hold an image are reset to nil, so a filter that lives longer than the run
    // does not keep the run's images. Other values, such as a colour, stay set.
    for (const auto& [key, value] : inputs) {
        if (value.isObject() && value.as<ci::Image>())
            pipelineSet(filter, fnd::Value(), key);
    }
    return out;
}

fnd::Value pipelineColor(double r, double g, double b, double a = 1.0)
{
    return fnd::Value(ci::Color::colorWithRed(r, g, b, a));
}

// The working values of one run.
struct PipelineRun {
    // Both arguments are kept by reference, so a run must not outlive the call that made it.
    PipelineRun(const DGDescription& d, const DGPipelineArguments& a) : description(d), args(a) { }
    const DGDescription& description;
    const DGPipelineArguments& args;
    std::vector<fnd::Ref<DGOperation>> stack;
    DGDescriptionGeometrySlots slots;
    DGDescriptionGeometry geometry;
    // Borrowed pointers, indexed by the raw operation type; the references in stack keep the
    // operations alive.
    DGOperation* rawSlots[3] = { nullptr, nullptr, nullptr }; // decode, white balance, exposure
    std::vector<bool> waiting; // per operation: waited for automatic values at the start
    int64_t waitingCount = 0;
    // Set by the session's render type or by an operation in the stack. Crop and straighten are
    // then held back until outputGeometry, or until the interactive operation when there is a
    // dough.
    bool needsNoGeometry = false;
    // Covers crop and straighten alone; the rotation is left to outputGeometry.
    bool geometryApplied = false;
    // True once an enabled RAW decode operation has been run in this call; it also becomes the
    // MasterIsRaw option.
    bool rawApplied = false;
    bool postGeometryPresent = false;
    // Null unless the RAW stage ran and the operation was enabled. Kept with whiteBalance so that
    // automaticValues can repeat the stage with the same operations.
    DGOperation* exposure = nullptr;
    DGOperation* whiteBalance = nullptr;
    fnd::Ref<fnd::Dictionary> options;
    fnd::Ref<DGColorSpace> grey;
    ImageRef rawInput; // the input of the RAW stage

    DGRawDecodeOperation* rawDecode() const
    {
        // The slot holds whatever operation reported the decode type. An empty slot or another
        // class gives null, which the callers take as having no RAW stage.
        return dynamic_cast<DGRawDecodeOperation*>(rawSlots[kDGRawOperationDecode]);
    }
    // Falls back to the input image when there is no decode operation or it gives no output, so
    // the running image is not lost.
    ImageRef runRawStage(const ImageRef& image, DGOperation* withExposure,
        DGOperation* withWhiteBalance) const
    {
        DGRawDecodeOperation* raw = rawDecode();
        ImageRef out = raw ? raw->processImage(image, withExposure, withWhiteBalance,
                                 uint32_t(description.renderPipelineVersion()))
                           : nullptr;
        return out ? out : image;
    }
    // A mask's image at the proxy size, in the running image's frame.
    ImageRef maskImageFor(fnd::Object* mask) const
    {
        // The mask is made for the full proxy frame. Once crop and straighten are in the running
        // image, the mask needs the same geometry or it would lie beside the pixels it belongs to.
        ImageRef image = pipelineMaskImage(mask, args.proxySize, grey.get());
        if (image && geometryApplied)
            image = pipelineApplyGeometry(image, geometry);
        return image;
    }

    void walkStack();
    ImageRef geometryOnInput();
    void automaticValues(ImageRef& processed, const ImageRef& neutral);
    ImageRef operations(ImageRef current);
    ImageRef maskDisplay(ImageRef current);
    ImageRef outputGeometry(ImageRef current);
    ImageRef postGeometryOperations(ImageRef out);
    ImageRef gamutMapping(ImageRef out);
};

// Gathers in one pass what the later stages need, then calculates the geometry. If two operations
// report the same raw type, the later one takes the slot.
void PipelineRun::walkStack()
{
    needsNoGeometry = args.sessionRenderType == kDGSessionRenderWithoutGeometry;
    slots = description.geometrySlots();
    waiting.assign(stack.size(), false);
    for (size_t i = 0; i < stack.size(); ++i) {
        DGOperation& operation = *stack[i];
        const int32_t rawType = operation.rawOperationType();
        if (rawType >= 0 && rawType < 3)
            rawSlots[rawType] = &operation;
        // The operation's enabled state is not tested here, so a disabled operation that answers
        // yes holds the geometry back too.
        if (operation.needsInputImageWithoutGeometry())
            needsNoGeometry = true;
        // Noted down now, so that automaticValues works from the state at the start of the run and
        // not from answers that may change as values are calculated.
        if (operation.isWaitingForAutoValuesCalculation()) {
            waiting[i] = true;
            ++waitingCount;
        }
    }
    // The slots are dropped before the geometry is calculated, so that the crop rectangle and the
    // straighten transform come out without them. The post crop and post rotation slots stay in
    // both cases.
    if (args.sessionRenderType == kDGSessionRenderWithoutGeometry) {
        slots.crop = nullptr;
        slots.straighten = nullptr;
    } else if (args.sessionRenderType == kDGSessionRenderWithoutCrop) {
        slots.crop = nullptr;
    }
    geometry = DGDescription_CalculateGeometry(args.masterSize.width, args.masterSize.height,
        args.proxySize.width, args.proxySize.height, description.rotation(), slots);
}

// Decides whether the stack works on a cropped or a full frame. A full-frame input gets crop and
// straighten now, or later if something needs the image without them. An input that already
// carries them is kept, or has them undone for the same need.
ImageRef PipelineRun::geometryOnInput()
{
    const auto filled = [](const DGOperation* slot) { return slot && slot->isEnabled(); };
    const bool slotFilled = filled(slots.crop) || filled(slots.straighten);
    const ImageRef& input = args.image;
    if (args.applyGeometryToMaster) {
        geometryApplied = !needsNoGeometry;
        return geometryApplied ? pipelineApplyGeometry(input, geometry) : input;
    }
    // With neither slot in force the input passes as it is. The flag stays false, so
    // outputGeometry still does its full part.
    if (!slotFilled) {
        geometryApplied = false;
        return input;
    }
    if (!needsNoGeometry) {
        geometryApplied = true; // the proxy already has crop and straighten
        return input;
    }
    // Undo the proxy's geometry: back to its crop offset, edges repeated,
    // un-straightened, held to the proxy frame.
    geometryApplied = false;
    // Reverses pipelineApplyGeometry from its end: a crop at (100, 50) is shifted back by (+100,
    // +50), then the straighten is inverted. The clamp has to come before the inverse transform,
    // so that the area outside the crop has pixels; they are repeated edges, not the master's own.
    // The last crop bounds the image again.
    ImageRef out = pipelineTransformed(input,
        fnd::affineMakeTranslation(double(geometry.cropRect.origin.x), double(geometry.cropRect.origin.y)));
    out = out ? out->imageByClampingToExtent() : nullptr;
    out = pipelineTransformed(out, geometry.inverseStraightenTransform);
    return pipelineCropped(
        out, pipelineRect(0, 0, double(args.proxySize.width), double(args.proxySize.height)));
}

// Gives each waiting operation an image to measure. It walks the stack on a reduced image and lets
// the enabled operations change it, so an operation measures the result of those before it. RAW
// operations measure the neutral image instead. The caller's processed image changes only at the
// end, when RAW operations were served.
void PipelineRun::automaticValues(ImageRef& processed, const ImageRef& neutral)
{
    ImageRef a = processed;
    ImageRef n = neutral;
    const cg::Rect extent = a ? a->extent() : cg::Rect {};
    const double w = std::ceil(extent.size.width);
    const double h = std::ceil(extent.size.height);
    // Written as a negation so that NaN is refused along with empty sides; an unbounded extent is
    // refused as well. The waiting operations then get no values from this run.
    if (!(w > 0 && h > 0) || !std::isfinite(w) || !std::isfinite(h))
        return;
    // A 4000 x 3000 image becomes 1024 x 768, a scale of 0.256 on both axes. The axes have factors
    // of their own because rounding and the minimum side can make them differ. An image within
    // 1024 on both sides is used at its own size.
    if (std::max(w, h) > double(kPipelineAnalysisSide)) {
        DGSize_st fitted = DGSizeFitSizeInSize(DGMakeSize(uint64_t(w), uint64_t(h)),
            DGMakeSize(kPipelineAnalysisSide, kPipelineAnalysisSide));
        fitted.width = std::max(fitted.width, kPipelineAnalysisMinimum);
        fitted.height = std::max(fitted.height, kPipelineAnalysisMinimum);
        const fnd::AffineRecord scale
            = fnd::affineMakeScale(double(fitted.width) / w, double(fitted.height) / h);
        const cg::Rect frame = pipelineRect(0, 0, double(fitted.width), double(fitted.height));
        a = pipelineCropped(pipelineTransformed(a, scale), frame);
        n = pipelineCropped(pipelineTransformed(n, scale), frame);
    }
    const cg::Rect analysis = a ? a->extent() : cg::Rect {};
    // The masks of this walk are made at this size, so that they fit the reduced image and not the
    // proxy.
    const DGSize_st analysisSize
        = DGMakeSize(uint64_t(std::ceil(analysis.size.width)), uint64_t(std::ceil(analysis.size.height)));
    bool rawServed = false;
    int64_t left = waitingCount;
    for (size_t i = 0; i < stack.size() && left > 0; ++i) {
        DGOperation& operation = *stack[i];
        if (waiting[i]) {
            const bool rawKind = operation.rawOperationType() != kDGRawOperationNone;
            rawServed = rawServed || rawKind;
            fnd::Ref<DGImage> image = DGImage::imageWithCIImage(
                rawKind ? n : a, args.format, args.inputColorSpace, 0);
            operation.calculateValuesForImage(image.get(), options.get());
            // The image after the last waiting operation would be measured by no one, so the walk
            // ends before running that operation.
            if (--left == 0)
                break;
        }
        // A disabled operation may just have received its values; it only leaves the image for the
        // following ones unchanged.
        if (!operation.isEnabled() || operation.geometryOperationType() != kDGGeometryOperationNone)
            continue;
        ImageRef result;
        ImageRef maskImage = pipelineMaskImage(operation.mask(), analysisSize, grey.get());
        if (maskImage)
            result = operation.processImage(a, maskImage, options.get());
        else
            result = operation.processImage(a, options.get());
        if (result)
            a = result;
    }
    // The RAW image was made before these operations had their values, so the stage runs again
    // from the kept input. The other operations need no repeat, since the real pass over the stack
    // comes after this method.
    if (rawServed && rawApplied)
        processed = runRawStage(rawInput, exposure, whiteBalance);
}

// Runs the enabled operations in stack order, each on the result of the one before. Geometry
// operations are skipped, because the run composes their effect itself, and post-geometry
// operations are left for their own stage.
ImageRef PipelineRun::operations(ImageRef current)
{
    const cg::Rect e0 = current ? current->extent() : cg::Rect {};
    const fnd::Ref<DGOperation> interactive = args.dough ? description.interactiveOperation() : nullptr;
    for (const fnd::Ref<DGOperation>& operation : stack) {
        if (args.dough && operation == interactive) {
            // The dough is given the image in its cropped, rotated frame, so geometry that was
            // held back has to go in here. With the flag set, the masks of the following
            // operations get it too, and outputGeometry only adds the rotation.
            if (!geometryApplied) {
                current = pipelineApplyGeometry(current, geometry);
                geometryApplied = true;
            }
            args.dough->setInputImage(pipelineTransformed(current, geometry.rotateTransform));
            // The cached image is in the rotated frame; the inverse brings it back to the frame
            // the stack works in. Without a cached image or an inverse, the run goes on with its
            // own image.
            const std::optional<fnd::AffineRecord> back = fnd::affineInverted(geometry.rotateTransform);
            ImageRef cached = args.dough->outputImage();
            if (cached && back)
                current = pipelineTransformed(cached, *back);
        }
        if (operation->geometryOperationType() != kDGGeometryOperationNone || !operation->isEnabled())
            continue;
        if (operation->isPostGeometryOperation()) {
            // Lets postGeometryOperations return at once when the stack has no such enabled
            // operation.
            postGeometryPresent = true;
            continue;
        }
        fnd::Ref<fnd::Object> mask = operation->maskForOptions(options.get());
        ImageRef maskImage = mask ? maskImageFor(mask.get()) : nullptr;
        ImageRef result = maskImage ? operation->processImage(current, maskImage, options.get())
                                    : operation->processImage(current, options.get());
        // An operation without a result leaves the running image as it was instead of ending the
        // run.
        if (!result)
            result = current;
        // An operation can change the extent, as a blur does when it spreads past the edges.
        // Holding each result to the starting extent keeps the frame steady for the next operation
        // and for the output geometry. With a dough the crop may have gone in midway, so the
        // starting extent may no longer fit.
        if (!args.dough && result && !(result->extent() == e0))
            result = pipelineHeldToExtent(result, e0);
        current = result;
    }
    return current;
}

ImageRef PipelineRun::maskDisplay(ImageRef current)
{
    // The default index, 2147483647, lies past the end of a stack of ordinary size, so no mask is
    // shown unless the caller names an operation.
    if (args.showMaskMode == kDGShowMaskNone || args.showMaskOperationIndex < 0
        || uint64_t(args.showMaskOperationIndex) >= stack.size())
        return current;
    DGOperation& operation = *stack[size_t(args.showMaskOperationIndex)];
    if (!operation.isEnabled() || !operation.mask())
        return current;
    if (args.showMaskMode == kDGShowMaskOnly)
        current = args.image;
    ImageRef maskImage = maskImageFor(operation.mask());
    if (!maskImage)
        return current;
    ImageRef shown = DGDescriptionProcessMask(maskImage, current, args.showMaskMode);
    return shown ? shown : current;
}

// Brings the image into the output frame in one of three ways: the rotation alone when crop and
// straighten are already in, the rotation with a simulated straighten for a session without
// geometry, or the full geometry and then the rotation. The post crop and post rotation follow in
// all three.
ImageRef PipelineRun::outputGeometry(ImageRef current)
{
    ImageRef out;
    if (geometryApplied) {
        out = pipelineTransformed(current, geometry.rotateTransform);
    } else if (args.sessionRenderType == kDGSessionRenderWithoutGeometry) {
        out = pipelineTransformed(current, geometry.rotateTransform);
        // The frame is kept from before the simulated straighten, because a turned image has a
        // larger extent than the one the session shows.
        const cg::Rect before = out ? out->extent() : cg::Rect {};
        out = pipelineTransformed(
            out, description.simulatedStraighten(args.masterSize, args.proxySize));
        out = pipelineCropped(out, before);
    } else {
        out = pipelineTransformed(pipelineApplyGeometry(current, geometry), geometry.rotateTransform);
    }
    return pipelineApplyPostGeometry(out, geometry, slots);
}

ImageRef PipelineRun::postGeometryOperations(ImageRef out)
{
    if (!postGeometryPresent)
        return out;
    for (const fnd::Ref<DGOperation>& operation : stack) {
        if (!operation->isPostGeometryOperation() || !operation->isEnabled())
            continue;
        // The image is already in the final frame here, so a proxy-size mask has to go the whole
        // way: crop and straighten, rotation, then the post geometry. Leaving one out would shift
        // the mask against the image.
        ImageRef maskImage = pipelineMaskImage(operation->mask(), args.proxySize, grey.get());
        if (maskImage) {
            maskImage = pipelineApplyGeometry(maskImage, geometry);
            maskImage = pipelineTransformed(maskImage, geometry.rotateTransform);
            maskImage = pipelineApplyPostGeometry(maskImage, geometry, slots);
        }
        ImageRef result = maskImage ? operation->processImage(out, maskImage, options.get())
                                    : operation->processImage(out, options.get());
        if (result)
            out = result;
    }
    return out;
}

ImageRef PipelineRun::gamutMapping(ImageRef out)
{
    // Runs only with an output space, pipeline version 3 or later and the description's own
    // setting; otherwise the image passes unchanged.
    if (!args.outputColorSpace || uint32_t(description.renderPipelineVersion()) < 3
        || !description.preserveHueGamut() || !out)
        return out;
    fnd::Ref<ci::Filter> filter;
    if (DGRawDecodeOperation* raw = rawDecode())
        filter = fnd::Ref<ci::Filter>::retain(raw->rawDecodeFilterRAWPreserveHueGamutMap());
    // Only a filter made here is set up; the RAW operation's filter is used as it comes.
    if (!filter) {
        filter = ci::filterWithName(kPipelineGamutFilterName);
        if (!filter)
            return out; // no gamut filter on this platform: the stage is skipped
        filter->setDefaults();
        cg::ColorSpace* working = args.workingColorSpace ? args.workingColorSpace->CGColorSpaceRef() : nullptr;
        if (working)
            pipelineSet(*filter, fnd::Value(fnd::Ref<cg::ColorSpace>::retain(working)), "inputColorSpace");
        pipelineSet(*filter, fnd::Value(true), "inputEnabled");
        pipelineSet(*filter, fnd::Value(false), "inputShouldWarn");
    }
    ImageRef mapped = pipelineRunFilter(*filter, { { ci::kCIInputImageKey, fnd::Value(out) } });
    // If the filter gives nothing, the unmapped image is still a usable result.
    return mapped ? mapped : out;
}

fnd::RankedLock<std::mutex>& pipelineRunLock()
{
    // One lock for the whole process, made on first use; C++ makes that initialisation safe
    // between threads.
    static fnd::RankedLock<std::mutex> lock { kDGPipelineRunLockRank };
    return lock;
}

} // namespace

fnd::Ref<fnd::Dictionary> DGDescriptionProcessOptions(const DGDescription& description,
    const DGPipelineArguments& arguments, bool masterIsRaw, DGSize_st postCropSize)
{
    fnd::Ref<fnd::Dictionary> options = fnd::Dictionary::createMutable();
    // A nil value is skipped, so a reader finds the key missing rather than present with nothing
    // in it.
    const auto put = [&](std::string_view key, fnd::Value value) {
        if (!value.isNil())
            options->setObject(std::move(value), fnd::Value(fnd::String(key)));
    };
    const auto space = [](DGColorSpace* s) {
        // The arguments only lend their colour spaces; the retained reference lets the dictionary
        // keep them beyond the call.
        return s ? fnd::Value(fnd::Ref<DGColorSpace>::retain(s)) : fnd::Value();
    };
    put(kDGProcessOptionMasterIsRaw, fnd::Value(masterIsRaw));
    put(kDGProcessOptionMasterIsPellumi, fnd::Value(false));
    put(kDGProcessOptionMasterSize, fnd::Value(DGGeometryExtensions::valueWithDGSize(arguments.masterSize)));
    put(kDGProcessOptionProxySize, fnd::Value(DGGeometryExtensions::valueWithDGSize(arguments.proxySize)));
    put(kDGProcessOptionPostCropSize, fnd::Value(DGGeometryExtensions::valueWithDGSize(postCropSize)));
    put(kDGProcessOptionWorkingColorSpace, space(arguments.workingColorSpace));
    put(kDGProcessOptionOutputColorSpace, space(arguments.outputColorSpace));
    put(kDGProcessOptionRenderPipelineVersion,
        fnd::Value(uint64_t(uint32_t(description.renderPipelineVersion()))));
    put(kDGProcessOptionAcceleratedHistogram, fnd::Value(arguments.acceleratedHistogram));
    return options;
}

// Runs the stages in their fixed order. Each one takes the image of the stage before, while the
// flags in the run tell it what has already been done.
fnd::Ref<ci::Image> DGDescriptionProcessImage(
    const DGDescription& description, const DGPipelineArguments& args)
{
    if (!args.image || args.masterSize.width == 0 || args.masterSize.height == 0
        || args.proxySize.width == 0 || args.proxySize.height == 0)
        return nullptr;
    // Operations keep the inputs of one run in their filters, and one
    // description serves the tiles of a render on several threads at once.
    std::lock_guard held(pipelineRunLock());
    PipelineRun run(description, args);
    run.stack = description.operations();
    run.walkStack();
    ImageRef image = run.geometryOnInput();
    run.rawInput = image;

    // The RAW decode stage.
    ImageRef processed = image;
    ImageRef neutral = image;
    DGRawDecodeOperation* raw = run.rawDecode();
    if (raw && raw->isEnabled()) {
        // A dictionary the operation already has wins over the one in the arguments.
        if (!raw->inputRAWDictionary() && args.rawDictionary)
            raw->setInputRAWDictionary(args.rawDictionary);
        DGOperation* exposure = run.rawSlots[kDGRawOperationExposure];
        DGOperation* whiteBalance = run.rawSlots[kDGRawOperationWhiteBalance];
        run.exposure = exposure && exposure->isEnabled() ? exposure : nullptr;
        run.whiteBalance = whiteBalance && whiteBalance->isEnabled() ? whiteBalance : nullptr;
        processed = run.runRawStage(image, run.exposure, run.whiteBalance);
        // Decoded with no exposure or white balance operation passed, so that waiting RAW
        // operations do not measure an image that already holds their own adjustment. The second
        // decode is made only when something is waiting.
        if (run.waitingCount > 0)
            neutral = run.runRawStage(image, nullptr, nullptr);
        run.rawApplied = true;
    }

    // Built after the RAW stage, because the options record whether it ran, and before the
    // automatic values, which already hand them to the operations.
    run.options = DGDescriptionProcessOptions(
        description, args, run.rawApplied, run.geometry.postCropRect.size);
    run.grey = DGColorSpace::newGenericGrayColorSpace();

    if (run.waitingCount > 0)
        run.automaticValues(processed, neutral);
    ImageRef current = run.operations(processed);
    current = run.maskDisplay(current);
    ImageRef out = run.outputGeometry(current);
    out = run.postGeometryOperations(out);
    return run.gamutMapping(out);
}

fnd::Ref<ci::Image> DGDescriptionProcessMask(
    const fnd::Ref<ci::Image>& mask, const fnd::Ref<ci::Image>& image, int32_t showMaskMode)
{
    if (!image || !mask)
        return image;
    fnd::Ref<ci::Filter> blend = ci::filterWithName("CIBlendWithMask");
    fnd::Ref<ci::Filter> constant = ci::filterWithName("CIConstantColorGenerator");
    if (!blend || !constant)
        return image;
    // One generator serves all the colours: each call sets its colour and takes the output before
    // another call changes it.
    const auto solid = [&](double r, double g, double b, double a) {
        return pipelineRunFilter(*constant, { { "inputColor", pipelineColor(r, g, b, a) } });
    };
    const auto blendOver = [&](const ImageRef& top, const ImageRef& background) -> ImageRef {
        if (!top || !background)
            return nullptr;
        // White parts of the mask show the top image and black parts the background; greys mix the
        // two.
        return pipelineRunFilter(*blend,
            { { ci::kCIInputImageKey, fnd::Value(top) },
                { ci::kCIInputBackgroundImageKey, fnd::Value(background) },
                { "inputMaskImage", fnd::Value(mask) } });
    };
    ImageRef out;
    switch (showMaskMode) {
    case kDGShowMaskOnly:
        out = blendOver(solid(1, 1, 1, 1), solid(0, 0, 0, 1));
        break;
    case kDGShowMaskRedOverlay: {
        // Red is laid over the image through the mask first, then multiplied with white at alpha
        // 0.75. If a filter or an image is missing, the result stays null and the plain image is
        // returned.
        ImageRef red = blendOver(solid(1, 0, 0, 1), image);
        fnd::Ref<ci::Filter> multiply = ci::filterWithName("CIMultiplyCompositing");
        ImageRef veil = solid(1, 1, 1, 0.75);
        if (multiply && red && veil)
            out = pipelineRunFilter(*multiply,
                { { ci::kCIInputImageKey, fnd::Value(red) },
                    { ci::kCIInputBackgroundImageKey, fnd::Value(veil) } });
        break;
    }
    case kDGShowMaskOverBlack:
        out = blendOver(image, solid(0, 0, 0, 1));
        break;
    case kDGShowMaskOverWhite:
        out = blendOver(image, solid(1, 1, 1, 1));
        break;
    default:
        return image;
    }
    // The colour generator's images have no bounds, so the result is cut to the image's frame.
    return out ? pipelineCropped(out, image->extent()) : image;
}
