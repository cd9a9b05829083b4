// The RAW decode stage of DGRawDecodeOperation: the decoder's filter chain
// built from the RAW dictionary, and its run over the decoded master with
// the exposure and white balance operations.
//
// Slots of the chain (a slot is empty when the dictionary has no filter of
// that role): 0 "RAWConvert", 1 "RAWAdjustExposureAndBias",
// 2 "RAWAdjustColorMatrix", 3 "RAWAdjustColorTRC", 4 "RAWPreserveHueGamutMap",
// 5 "RAWTemperatureAdjust", 6 "RAWAdjustColors", 7 "RAWGamutMapping",
// 8 the highlight recovery filter "DGRecoveryFilter", which runs right
// behind the exposure filter.
// RAW dictionaries come with every render request from the host: entries
// of the wrong type are taken as absent, "filters" entries that are not
// filters are skipped, and a filter that lacks a parameter the stage sets,
// or gives no output, is left out of that step instead of stopping the run.

#include "ci/Filter.hpp"
#include "ci/FilterAttributes.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "ci/KernelSampler.hpp"
#include "ci/Vector.hpp"
#include "fnd/Array.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/UserDefaults.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/io/DGRawMethodVersions.hpp"
#include "ostrite/filters/colormath/DGColorMath.hpp"
#include "ostrite/pipeline/operations/DGRawDecodeOperation.hpp"
#include "ostrite/pipeline/operations/detail/RawDecodeValues.hpp"
#include "ostrite/pipeline/operations/detail/RawStageKernels.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The role names of the slots; slot 8's is empty (it is made by the stage).
constexpr std::string_view kRawStageRoleNames[DGRawDecodeOperation::kSlotCount] = { "RAWConvert",
    "RAWAdjustExposureAndBias", "RAWAdjustColorMatrix", "RAWAdjustColorTRC",
    "RAWPreserveHueGamutMap", "RAWTemperatureAdjust", "RAWAdjustColors", "RAWGamutMapping", "" };

constexpr size_t kRawSlotConvert = 0;
constexpr size_t kRawSlotExposure = 1;
constexpr size_t kRawSlotColorTRC = 3;
constexpr size_t kRawSlotPreserveHue = 4;
constexpr size_t kRawSlotTemperature = 5;
constexpr size_t kRawSlotGamutMapping = 7;
constexpr size_t kRawSlotRecovery = 8;

constexpr std::string_view kRawRecoveryFilterName = "DGRecoveryFilter";
constexpr std::string_view kRawRecoveryBreakpointKey = "inputRecoveryBreakpoint";

// Sets a parameter; a filter without it keeps going (logged).
void rawStageSet(ci::Filter* filter, const fnd::Value& value, std::string_view key)
{
    if (!filter)
        return;
    try {
        filter->setValue(value, key);
    } catch (const fnd::Exception& e) {
        fnd::log("RAW decode stage: filter %@ does not take \"%s\": %@", filter->name(), key,
            e.reason());
    }
}

// A parameter as a number; 0 when the filter lacks it or it is not a number.
double rawStageNumber(const fnd::Object* object, std::string_view key)
{
    if (!object)
        return 0;
    try {
        fnd::Value value = object->valueForKey(key);
        if (value.isNumber()) {
            const double d = value.doubleValue();
            return std::isnan(d) ? 0 : d;
        }
    } catch (const fnd::Exception&) {
    }
    return 0;
}

// Runs one filter on the running image; a filter without output leaves it as it was.
fnd::Ref<ci::Image> rawStageRun(ci::Filter* filter, const fnd::Ref<ci::Image>& image)
{
    rawStageSet(filter, fnd::Value(image), ci::kCIInputImageKey);
    fnd::Ref<ci::Image> out;
    try {
        out = filter->outputImage();
    } catch (const fnd::Exception& e) {
        fnd::log("RAW decode stage: filter %@ failed: %@", filter->name(), e.reason());
    }
    rawStageSet(filter, fnd::Value(), ci::kCIInputImageKey);
    if (!out) {
        fnd::log("RAW decode stage: filter %@ gave no image; skipped", filter->name());
        return image;
    }
    return out;
}

// The dictionary's number `key`; nil when absent or not a number.
fnd::Value rawStageDictNumber(const fnd::Dictionary* dictionary, std::string_view key)
{
    if (!dictionary)
        return fnd::Value();
    fnd::Value value = dictionary->objectForKey(fnd::Value(key));
    if (!value.isNumber() || std::isnan(value.doubleValue()))
        return fnd::Value();
    return value;
}

// The as-shot temperature truncated as the white balance comparison wants it.
double rawStageTruncatedTemperature(double t0)
{
    if (!(t0 > 0))
        return 0;
    if (t0 >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return static_cast<double>(std::numeric_limits<uint32_t>::max());
    return static_cast<double>(static_cast<uint32_t>(t0));
}

double rawStageTruncatedTint(double t0)
{
    if (std::isnan(t0))
        return std::numeric_limits<double>::quiet_NaN();
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    return static_cast<double>(static_cast<int32_t>(t0 < lo ? lo : (t0 > hi ? hi : t0)));
}

// A rectangle a definition can be made of.
bool rawStageIsFinite(const cg::Rect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
        && std::isfinite(r.size.height);
}

} // namespace

ci::Filter* DGRawDecodeOperation::filterInSlot(size_t slot) const
{
    return slot < kSlotCount ? slots_[slot].get() : nullptr;
}

void DGRawDecodeOperation::setInputRAWDictionary(const fnd::Dictionary* dictionary)
{
    rawDictionary_ = fnd::Ref<fnd::Dictionary>::retain(const_cast<fnd::Dictionary*>(dictionary));
    for (auto& slot : slots_)
        slot = nullptr;
    chain_.clear();

    fnd::Value wx = rawStageDictNumber(dictionary, "wx");
    fnd::Value wy = rawStageDictNumber(dictionary, "wy");
    xWhiteBalance_ = wx.hasValue() ? wx.doubleValue() : 0;
    yWhiteBalance_ = wy.hasValue() ? wy.doubleValue() : 0;
    fnd::Value versionValue = rawStageDictNumber(dictionary, "version");
    const double version = versionValue.hasValue() ? versionValue.doubleValue() : 0;

    if (version >= 2.0) {
        fnd::Ref<fnd::Array> filters
            = dictionary->objectForKey(fnd::Value("filters")).asArray();
        const size_t count = filters ? filters->count() : 0;
        chain_.reserve(count + 1);
        for (size_t i = 0; i < count; ++i) {
            fnd::Ref<ci::Filter> source = filters->objectAtIndex(i).as<ci::Filter>();
            if (!source) {
                fnd::log("RAW decode stage: entry %zu of \"filters\" is not a filter; skipped", i);
                continue;
            }
            fnd::Ref<ci::Filter> filter = fnd::dynamicRefCast<ci::Filter>(source->copy());
            if (!filter)
                continue;
            chain_.push_back(filter);
            fnd::Value role;
            if (fnd::Ref<fnd::Dictionary> attrs = filter->attributes())
                role = attrs->objectForKey(fnd::Value(ci::kCIAttributeFilterName));
            if (!role.isString() || role.asString().isEmpty())
                continue;
            for (size_t slot = kSlotCount; slot-- > 0;) {
                if (role.asString() != kRawStageRoleNames[slot])
                    continue;
                slots_[slot] = filter;
                if (slot == kRawSlotExposure && !slots_[kRawSlotRecovery]) {
                    if (fnd::Ref<ci::Filter> recovery = ci::filterWithName(kRawRecoveryFilterName)) {
                        recovery->setDefaults();
                        slots_[kRawSlotRecovery] = recovery;
                        chain_.push_back(recovery);
                    }
                }
                break;
            }
        }
        if (ci::Filter* recovery = slots_[kRawSlotRecovery].get()) {
            // A user default of the wrong type is taken as absent: the filter keeps its default.
            fnd::Value breakpoint
                = fnd::UserDefaults::standard().objectForKey(fnd::String(kRawRecoveryBreakpointKey));
            if (breakpoint.isNumber() && std::isfinite(breakpoint.doubleValue()))
                rawStageSet(recovery, breakpoint, kRawRecoveryBreakpointKey);
        }
    } else {
        if (fnd::Ref<ci::Filter> temperature = ci::filterWithName("CIRAWTemperatureAdjust")) {
            temperature->setDefaults();
            slots_[kRawSlotTemperature] = temperature;
            chain_.push_back(temperature);
        }
        if (fnd::Ref<ci::Filter> gamut = ci::filterWithName("CIRAWGamutMapping")) {
            gamut->setDefaults();
            rawStageSet(gamut.get(), fnd::Value(rawDictionary_), "inputRAWDictionary");
            slots_[kRawSlotGamutMapping] = gamut;
            chain_.push_back(gamut);
        }
    }
    defaultExposureBias_
        = slots_[kRawSlotExposure] ? rawStageNumber(slots_[kRawSlotExposure].get(), "inputBias") : 0;
}

fnd::Ref<ci::Image> DGRawDecodeOperation::processImage(const fnd::Ref<ci::Image>& image,
    DGOperation* exposure, DGOperation* whiteBalance, uint32_t renderPipelineVersion)
{
    using namespace dg::rawdetail;
    DGFloat ev = 0;
    DGFloat bias = defaultExposureBias_;
    DGFloat recoveryEV = 0;
    if (exposure) {
        ev = rawStageNumber(exposure, "inputEV");
        bias = rawStageNumber(exposure, "inputBias");
        recoveryEV = rawStageNumber(exposure, "inputRecoveryEV");
    }
    rawStageSet(slots_[kRawSlotExposure].get(), fnd::Value(ev), "inputExposure");
    rawStageSet(slots_[kRawSlotExposure].get(), fnd::Value(bias), "inputBias");
    rawStageSet(slots_[kRawSlotRecovery].get(), fnd::Value(recoveryEV), "inputRecoveryEV");

    DGFloat x = xWhiteBalance_;
    DGFloat y = yWhiteBalance_;
    if (whiteBalance) {
        const DGFloat temperature = rawStageNumber(whiteBalance, "inputTemperature");
        const DGFloat tint = rawStageNumber(whiteBalance, "inputTint");
        DGFloat asShotTemperature = 0;
        DGFloat asShotTint = 0;
        xy_to_tempTint_dng(x, y, &asShotTemperature, &asShotTint);
        const bool asShot = temperature == rawStageTruncatedTemperature(asShotTemperature)
            && tint == rawStageTruncatedTint(asShotTint);
        if (!asShot)
            tempTint_to_xy_dng(temperature, tint, &x, &y);
    }
    rawStageSet(slots_[kRawSlotConvert].get(),
        fnd::Value(fnd::Array::create({ fnd::Value(x), fnd::Value(y) })), "inputNeutral");
    if (ci::Filter* temperatureFilter = slots_[kRawSlotTemperature].get()) {
        // With no version of its own the photo is decoded by the decoder's
        // default method; version 0 would make the filter white-balance again.
        const int64_t version = methodVersion_.hasValue()
            ? methodVersionNumber()
            : rawMethodVersionInteger(fnd::Value(DGDefaultImageIOMethodVersion()));
        rawStageSet(temperatureFilter, fnd::Value(version), "inputVersion");
        rawStageSet(temperatureFilter, fnd::Value(ev), "inputEV");
        rawStageSet(
            temperatureFilter, fnd::Value(ci::Vector::vectorWithXY(x, y)), "inputWhitePoint");
    }

    const fnd::Value boost = explicit_[kRawBoostAmount];
    if (ci::Filter* gamut = slots_[kRawSlotGamutMapping].get()) {
        fnd::Value dictionary = rawDictionary_ ? fnd::Value(rawDictionary_) : fnd::Value();
        if (boost.hasValue() && rawDictionary_) {
            auto copy = fnd::Dictionary::createMutable(rawDictionary_->count());
            rawDictionary_->forEach([&](const fnd::Value& key, const fnd::Value& value) {
                if (!key.isString() || key.asString() != "filters")
                    copy->setObject(key.isString() && key.asString() == "bamt" ? boost : value, key);
                return true;
            });
            dictionary = fnd::Value(copy);
        }
        rawStageSet(gamut, dictionary, "inputRAWDictionary");
    }
    if (ci::Filter* trc = slots_[kRawSlotColorTRC].get()) {
        rawStageSet(trc, boost.hasValue() ? boost : rawStageDictNumber(rawDictionary_.get(), "bamt"),
            "inputBoostAmount");
        const fnd::Value hue = explicit_[kRawBoostPreserveHueAmount];
        rawStageSet(trc, hue.hasValue() ? hue : rawStageDictNumber(rawDictionary_.get(), "bphamt"),
            "inputBoostPreserveHueAmount");
    }

    if (!image)
        return nullptr;
    auto nothing = fnd::make<NothingFilter>();
    nothing->inputImage = fnd::Value(image);
    fnd::Ref<ci::Image> running = nothing->outputImage();
    if (!running)
        running = image;

    for (const fnd::Ref<ci::Filter>& filter : chain_) {
        if (renderPipelineVersion >= 3 && filter == slots_[kRawSlotPreserveHue])
            continue;
        if (renderPipelineVersion < 3 || filter != slots_[kRawSlotExposure]) {
            running = rawStageRun(filter.get(), running);
            continue;
        }
        // Version 3: the exposure filter runs without its bias, and a
        // white-preserving bias follows it.
        const double e = rawStageNumber(filter.get(), "inputExposure");
        const double b = rawStageNumber(filter.get(), "inputBaselineExposure");
        const double c = rawStageNumber(filter.get(), "inputBias");
        const double gain = std::exp2(e + b);
        const double offset = 0.001 * c * gain;
        const double slope = gain / (gain - offset);
        if (c < 0 || !std::isfinite(slope) || !(gain - offset > 0)) {
            // A negative bias, or one so large that no slope keeps the white: as any other filter.
            running = rawStageRun(filter.get(), running);
            continue;
        }
        rawStageSet(filter.get(), fnd::Value(0.0), "inputBias");
        fnd::Ref<ci::Image> exposed = rawStageRun(filter.get(), running);
        rawStageSet(filter.get(), fnd::Value(c), "inputBias");
        fnd::Ref<ci::Kernel> kernel = rawBias2Kernel();
        if (!kernel) {
            running = exposed;
            continue;
        }
        // Each run makes its own colour space object.
        fnd::Ref<DGColorSpace> linear = DGColorSpace::newAdobeRGBLinearColorSpace();
        fnd::Value space = linear && linear->CGColorSpaceRef()
            ? fnd::Value(fnd::Ref<cg::ColorSpace>::retain(linear->CGColorSpaceRef()))
            : fnd::Value();
        auto samplerOptions = fnd::Dictionary::createMutable();
        if (rawStageIsFinite(exposed->extent()))
            samplerOptions->setObject(fnd::Value(ci::Vector::vectorWithRect(exposed->extent())),
                fnd::Value(ci::kCISamplerDefinition));
        if (space.hasValue())
            samplerOptions->setObject(space, fnd::Value(ci::kCISamplerColorSpace));
        fnd::Ref<ci::KernelSampler> sampler
            = ci::KernelSampler::samplerWithImage(exposed, fnd::Value(samplerOptions));
        if (!sampler) {
            running = exposed;
            continue;
        }
        auto applyOptions = fnd::Dictionary::createMutable();
        if (rawStageIsFinite(exposed->extent()))
            applyOptions->setObject(
                fnd::Value(sampler->definition()), fnd::Value(ci::kCIApplyOptionDefinition));
        if (space.hasValue())
            applyOptions->setObject(space, fnd::Value(ci::kCISamplerColorSpace));
        fnd::Ref<ci::Image> biased = ci::Filter::apply(kernel,
            { fnd::Value(sampler), fnd::Value(offset * slope), fnd::Value(slope) },
            fnd::Value(applyOptions));
        running = biased ? biased : exposed;
    }
    return running;
}
