// The named colour spaces (made once per process) and spaces from ICC data.
//
// Profiles chosen: sRGB is the engine's built-in sRGB profile; Adobe RGB (1998)
// is built from its primaries, D65 and gamma 563/256; generic RGB from the sRGB
// primaries, D65 and gamma 1.8; generic RGB linear and generic HDR from the same
// primaries with gamma 1 (HDR values are not clamped); generic gray is gray with
// gamma 2.2; generic CMYK is a lookup-table profile of a plain subtractive model.
// Each carries its own description text, so no two named spaces are equal.

#include "ColourPrivate.hpp"
#include "IccCheck.hpp"
#include "LcmsSupport.hpp"
#include "ProfileCurves.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Value.hpp"
#include "fnd/Log.hpp"

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

namespace cg {

namespace detail {

// Turns an encoded value into linear light. With SRGB, 0.5 gives ((0.5 + 0.055) / 1.055)^2.4,
// about 0.214, and -0.5 gives about -0.214.
double TransferCurve::decode(double x) const noexcept
{
    // The curve is mirrored through zero, because std::pow of a negative base with a fractional
    // exponent is NaN. Extended values below 0 thus survive a round trip.
    if (x < 0)
        return -decode(-x);
    switch (kind) {
    case Linear: return x;
    case Gamma: return std::pow(x, gamma);
    // The two pieces meet at the switch point: 0.04045 / 12.92 is about 0.0031308, the threshold
    // that encode uses.
    case SRGB: return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    }
    return x;
}

// The inverse of decode, with the same mirroring for negative values. There is no clamp at 1, so
// values above it follow the same formula.
double TransferCurve::encode(double y) const noexcept
{
    if (y < 0)
        return -encode(-y);
    switch (kind) {
    case Linear: return y;
    case Gamma: return std::pow(y, 1.0 / gamma);
    case SRGB: return y <= 0.0031308 ? y * 12.92 : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
    }
    return y;
}

} // namespace detail

namespace {

struct NamedRecipe {
    std::string_view name;
    std::string_view description;
};

void namedSetDescription(cmsHPROFILE profile, std::string_view text)
{
    cmsMLU* mlu = cmsMLUalloc(lcms::context(), 1);
    // cmsMLUsetASCII needs a terminated string, which a string_view does not promise.
    std::string copy(text);
    cmsMLUsetASCII(mlu, "en", "US", copy.c_str());
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLU* copyright = cmsMLUalloc(lcms::context(), 1);
    cmsMLUsetASCII(copyright, "en", "US", "No copyright, use freely");
    cmsWriteTag(profile, cmsSigCopyrightTag, copyright);
    cmsMLUfree(copyright);
    cmsMLUfree(mlu);
}

// Takes over the profile handle and closes it, so callers must not use it afterwards. The order
// matters: the MD5 profile ID is computed over the content, so the tags have to be written before
// it, and saving comes last so that the bytes carry the ID.
std::vector<uint8_t> namedFinish(cmsHPROFILE profile, std::string_view description)
{
    namedSetDescription(profile, description);
    cmsMD5computeID(profile);
    std::vector<uint8_t> bytes = lcms::saveProfile(profile);
    cmsCloseProfile(profile);
    return bytes;
}

// All three channels share one curve object. The profile keeps its own copies, so the curve can be
// freed at once; the returned handle is the caller's to close.
cmsHPROFILE namedRGBProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, double gamma)
{
    cmsToneCurve* curve = cmsBuildGamma(lcms::context(), gamma);
    cmsToneCurve* curves[3] = { curve, curve, curve };
    cmsHPROFILE profile = cmsCreateRGBProfileTHR(lcms::context(), &white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
}

// Makes the matrix and curve description for direct conversion. The colorants are read back from
// the serialised profile rather than computed from the primaries, so the matrix holds the values
// as rounded in the profile. Returns null if the profile does not open or lacks a colorant.
std::unique_ptr<detail::ColorSpaceCurves> namedCurvesOf(const std::vector<uint8_t>& icc, detail::TransferCurve curve, bool gray)
{
    auto curves = std::make_unique<detail::ColorSpaceCurves>();
    curves->curve = curve;
    curves->gray = gray;
    // Gray fills only the first column, with the D50 white, so gray 1 maps to white. The zero
    // columns make the second and third channels count for nothing, even when they hold copies of
    // the gray value.
    if (gray) {
        const cmsCIEXYZ* d50 = cmsD50_XYZ();
        curves->toXYZ = { d50->X, 0, 0, d50->Y, 0, 0, d50->Z, 0, 0 };
        return curves;
    }
    lcms::ProfileHandle profile = lcms::openProfile(icc.data(), icc.size());
    if (!profile)
        return nullptr;
    const cmsTagSignature tags[3] = { cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag };
    for (int column = 0; column < 3; ++column) {
        // The pointer returned by cmsReadTag belongs to the profile, so the numbers are copied out
        // while the handle is still open.
        auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.get(), tags[column]));
        if (!xyz)
            return nullptr;
        // Rows are X, Y, Z and columns are red, green, blue: each colorant fills one column of the
        // row-major array.
        curves->toXYZ[0 * 3 + column] = xyz->X;
        curves->toXYZ[1 * 3 + column] = xyz->Y;
        curves->toXYZ[2 * 3 + column] = xyz->Z;
    }
    return curves;
}

// The plain subtractive model of generic CMYK: R = (1 - C)(1 - K), and so on, in
// sRGB; black generation takes the full grey component.
struct CmykModel {
    // Both transforms work on doubles and reach the samplers through the cargo pointer. The struct
    // does not own them; namedGenericCMYK deletes them.
    cmsHTRANSFORM rgbToLab = nullptr;
    cmsHTRANSFORM labToRgb = nullptr;
};

// Called by lcms for each node of the CMYK grid. For C = 0.5, M = Y = 0 and K = 0.5 it gets R =
// 0.5 * 0.5 = 0.25 and G = B = 0.5, then converts that to Lab. Returning TRUE lets the sampling go
// on.
cmsInt32Number cmykToLabSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    auto* model = static_cast<CmykModel*>(cargo);
    const double k = in[3] / 65535.0;
    double rgb[3];
    for (int i = 0; i < 3; ++i)
        rgb[i] = (1.0 - in[i] / 65535.0) * (1.0 - k);
    cmsCIELab lab;
    cmsDoTransform(model->rgbToLab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

// Inverts the subtractive model. For RGB (0.2, 0.5, 0.4) the largest channel gives K = 0.5, then C
// = (1 - 0.2 - 0.5) / 0.5 = 0.6, M = 0 and Y = 0.2. Going back, (1 - 0.6) * 0.5 is 0.2 again.
cmsInt32Number labToCmykSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    auto* model = static_cast<CmykModel*>(cargo);
    cmsCIELab lab;
    cmsLabEncoded2Float(&lab, in);
    double rgb[3];
    cmsDoTransform(model->labToRgb, &lab, rgb, 1);
    // The Lab grid reaches far beyond sRGB, so many nodes land outside 0..1. Clamping first keeps
    // K in range.
    for (double& v : rgb)
        v = std::fmin(1.0, std::fmax(0.0, v));
    const double k = 1.0 - std::fmax(rgb[0], std::fmax(rgb[1], rgb[2]));
    double cmy[3] = { 0, 0, 0 };
    // Pure black has K = 1, where the division would be by zero; the other inks stay at 0.
    if (k < 1.0) {
        for (int i = 0; i < 3; ++i)
            cmy[i] = (1.0 - rgb[i] - k) / (1.0 - k);
    }
    for (int i = 0; i < 3; ++i)
        out[i] = cmsUInt16Number(std::lround(std::fmin(1.0, std::fmax(0.0, cmy[i])) * 65535.0));
    out[3] = cmsUInt16Number(std::lround(k * 65535.0));
    return TRUE;
}

// Builds the profile by sampling the two model functions into lookup tables, one for each
// direction. Returns an empty vector if a step that is checked fails, and the cleanup at the end
// runs in either case.
std::vector<uint8_t> namedGenericCMYK(std::string_view description)
{
    cmsContext ctx = lcms::context();
    lcms::ProfileHandle srgb(cmsCreate_sRGBProfileTHR(ctx));
    lcms::ProfileHandle lab(cmsCreateLab4ProfileTHR(ctx, cmsD50_xyY()));
    CmykModel model;
    model.rgbToLab = cmsCreateTransformTHR(ctx, srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL,
        INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
    model.labToRgb = cmsCreateTransformTHR(ctx, lab.get(), TYPE_Lab_DBL, srgb.get(), TYPE_RGB_DBL,
        INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
    std::vector<uint8_t> bytes;
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(ctx);
    cmsPipeline* toLab = cmsPipelineAlloc(ctx, 4, 3);
    cmsPipeline* toCmyk = cmsPipelineAlloc(ctx, 3, 4);
    if (model.rgbToLab && model.labToRgb && profile && toLab && toCmyk) {
        cmsSetProfileVersion(profile, 4.3);
        cmsSetDeviceClass(profile, cmsSigOutputClass);
        cmsSetColorSpace(profile, cmsSigCmykData);
        cmsSetPCS(profile, cmsSigLabData);
        // The perceptual intent is the one that the AToB0 and BToA0 tags written below serve.
        cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
        // Nine points on each of four axes make 6561 nodes, and 17 points on three axes make 4913.
        // With no table given, the entries are left for the samplers to fill.
        cmsStage* forward = cmsStageAllocCLut16bit(ctx, 9, 4, 3, nullptr);
        cmsStage* backward = cmsStageAllocCLut16bit(ctx, 17, 3, 4, nullptr);
        // The samplers run during these calls and the stages keep only the results, so a local
        // model is enough as cargo.
        bool ok = forward && backward && cmsStageSampleCLut16bit(forward, cmykToLabSampler, &model, 0)
            && cmsStageSampleCLut16bit(backward, labToCmykSampler, &model, 0);
        if (ok) {
            // lutAtoB and lutBtoA elements want curves around the lookup table.
            cmsPipelineInsertStage(toLab, cmsAT_END, cmsStageAllocToneCurves(ctx, 4, nullptr));
            cmsPipelineInsertStage(toLab, cmsAT_END, forward);
            cmsPipelineInsertStage(toLab, cmsAT_END, cmsStageAllocToneCurves(ctx, 3, nullptr));
            cmsPipelineInsertStage(toCmyk, cmsAT_END, cmsStageAllocToneCurves(ctx, 3, nullptr));
            cmsPipelineInsertStage(toCmyk, cmsAT_END, backward);
            cmsPipelineInsertStage(toCmyk, cmsAT_END, cmsStageAllocToneCurves(ctx, 4, nullptr));
            // The pipelines own the inserted stages now. Without clearing these pointers the
            // stages would be freed here and again with the pipelines.
            forward = backward = nullptr;
            // cmsWriteTag duplicates the pipelines, so the originals are freed below on success as
            // well.
            ok = cmsWriteTag(profile, cmsSigAToB0Tag, toLab) && cmsWriteTag(profile, cmsSigBToA0Tag, toCmyk)
                && cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
        }
        if (forward)
            cmsStageFree(forward);
        if (backward)
            cmsStageFree(backward);
        if (ok) {
            bytes = namedFinish(profile, description);
            // namedFinish has closed the handle; clearing it keeps the cleanup from closing it
            // twice.
            profile = nullptr;
        }
    }
    if (toLab)
        cmsPipelineFree(toLab);
    if (toCmyk)
        cmsPipelineFree(toCmyk);
    if (profile)
        cmsCloseProfile(profile);
    if (model.rgbToLab)
        cmsDeleteTransform(model.rgbToLab);
    if (model.labToRgb)
        cmsDeleteTransform(model.labToRgb);
    return bytes;
}

constexpr cmsCIExyY kNamedD65 = { 0.3127, 0.3290, 1.0 };
constexpr cmsCIExyYTRIPLE kNamedSRGBPrimaries = { { 0.64, 0.33, 1.0 }, { 0.30, 0.60, 1.0 }, { 0.15, 0.06, 1.0 } };
constexpr cmsCIExyYTRIPLE kNamedAdobePrimaries = { { 0.64, 0.33, 1.0 }, { 0.21, 0.71, 1.0 }, { 0.15, 0.06, 1.0 } };

fnd::Ref<ColorSpace> namedBuild(std::string_view name);

// Pass only Gamma or Linear curves: any other kind is written to the profile as gamma 1.0 and
// would disagree with the attached curve. The sRGB curve goes through namedSRGBCopy for this
// reason.
fnd::Ref<ColorSpace> namedRGB(std::string_view name, std::string_view description, const cmsCIExyYTRIPLE& primaries,
    detail::TransferCurve curve, bool extended)
{
    const double gamma = curve.kind == detail::TransferCurve::Gamma ? curve.gamma : 1.0;
    std::vector<uint8_t> bytes = namedFinish(namedRGBProfile(kNamedD65, primaries, gamma), description);
    // The curves must be taken before the bytes are moved into make.
    auto curves = namedCurvesOf(bytes, curve, false);
    const bool linear = curve.kind == detail::TransferCurve::Linear;
    return ColorSpaceFactory::make(std::move(bytes), name, kCGColorSpaceModelRGB, 3, description, std::move(curves),
        linear, extended);
}

fnd::Ref<ColorSpace> namedSRGBCopy(std::string_view name, std::string_view description)
{
    std::vector<uint8_t> bytes = namedFinish(cmsCreate_sRGBProfileTHR(lcms::context()), description);
    auto curves = namedCurvesOf(bytes, { detail::TransferCurve::SRGB, 2.4 }, false);
    return ColorSpaceFactory::make(std::move(bytes), name, kCGColorSpaceModelRGB, 3, description, std::move(curves),
        false, false);
}

// Uses the RGB profile file named by the environment variable, or sRGB if there is none. An unset
// or empty variable falls back silently; a path that fails to load, is refused as ICC data or is
// not RGB is logged first.
fnd::Ref<ColorSpace> namedMainDisplay()
{
    if (const char* path = std::getenv("PLATFORM_MAIN_DISPLAY_ICC"); path && *path) {
        fnd::Ref<fnd::Error> error;
        fnd::Ref<fnd::Data> data = fnd::Data::dataWithContentsOfFile(fnd::String(path), &error);
        fnd::Ref<ColorSpace> fromFile;
        if (data)
            fromFile = ColorSpaceFactory::fromICC(*data, &error);
        if (fromFile && fromFile->model() == kCGColorSpaceModelRGB) {
            // fromICC returns a space without a name, so the space is made again from a copy of
            // its bytes under the main display name. It gets no curves, even if fromICC found
            // some.
            std::vector<uint8_t> bytes = fromFile->iccData().vector();
            return ColorSpaceFactory::make(std::move(bytes), kCGColorSpaceMainDisplay, kCGColorSpaceModelRGB, 3,
                fromFile->descriptionText().utf8(), nullptr, false, false);
        }
        fnd::log("main display profile %s is not a usable RGB profile; using sRGB", path);
    }
    return namedSRGBCopy(kCGColorSpaceMainDisplay, "Main Display (sRGB)");
}

// Returns null for an unknown name, and for generic CMYK if its profile could not be built.
fnd::Ref<ColorSpace> namedBuild(std::string_view name)
{
    using detail::TransferCurve;
    if (name == kCGColorSpaceSRGB)
        return namedSRGBCopy(name, "sRGB IEC61966-2.1");
    // 563 / 256 is 2.19921875, which the 8.8 fixed-point gamma of an ICC curve can hold exactly as
    // 0x0233.
    if (name == kCGColorSpaceAdobeRGB1998)
        return namedRGB(name, "Adobe RGB (1998)", kNamedAdobePrimaries, { TransferCurve::Gamma, 563.0 / 256.0 }, false);
    if (name == kCGColorSpaceGenericRGB)
        return namedRGB(name, "Generic RGB Profile", kNamedSRGBPrimaries, { TransferCurve::Gamma, 1.8 }, false);
    if (name == kCGColorSpaceGenericRGBLinear)
        return namedRGB(name, "Generic RGB Linear Profile", kNamedSRGBPrimaries, { TransferCurve::Linear, 1.0 }, false);
    // Differs from the linear space above only in its name, its description and the extended flag.
    if (name == kCGColorSpaceGenericHDR)
        return namedRGB(name, "Generic HDR Profile", kNamedSRGBPrimaries, { TransferCurve::Linear, 1.0 }, true);
    if (name == kCGColorSpaceGenericGray) {
        cmsToneCurve* curve = cmsBuildGamma(lcms::context(), 2.2);
        cmsHPROFILE profile = cmsCreateGrayProfileTHR(lcms::context(), cmsD50_xyY(), curve);
        cmsFreeToneCurve(curve);
        constexpr std::string_view description = "Generic Gray Gamma 2.2 Profile";
        std::vector<uint8_t> bytes = namedFinish(profile, description);
        auto curves = namedCurvesOf(bytes, { TransferCurve::Gamma, 2.2 }, true);
        return ColorSpaceFactory::make(std::move(bytes), name, kCGColorSpaceModelMonochrome, 1, description,
            std::move(curves), false, false);
    }
    if (name == kCGColorSpaceGenericCMYK) {
        constexpr std::string_view description = "Generic CMYK Profile";
        std::vector<uint8_t> bytes = namedGenericCMYK(description);
        if (bytes.empty())
            return nullptr;
        return ColorSpaceFactory::make(std::move(bytes), name, kCGColorSpaceModelCMYK, 4, description, nullptr,
            false, false);
    }
    if (name == kCGColorSpaceMainDisplay)
        return namedMainDisplay();
    return nullptr;
}

} // namespace

// The lock is held while a space is built, so threads asking for the same new name get one object.
// For that reason namedBuild must not call back into this function. A failed build is not stored
// and is tried again next time; a stored main display space no longer follows the environment
// variable.
fnd::Ref<ColorSpace> ColorSpaceFactory::named(std::string_view name)
{
    static std::mutex namedMutex;
    // std::less<> lets find take the string_view directly, without making a std::string for each
    // lookup.
    static std::map<std::string, fnd::Ref<ColorSpace>, std::less<>> namedTable;
    std::lock_guard lock(namedMutex);
    if (auto it = namedTable.find(name); it != namedTable.end())
        return it->second;
    fnd::Ref<ColorSpace> made = namedBuild(name);
    if (made)
        namedTable.emplace(std::string(name), made);
    return made;
}

// Checks the header first, then the profile class and data space, and only then has lcms parse the
// data. Each refusal fills the error and returns null.
fnd::Ref<ColorSpace> ColorSpaceFactory::fromICC(const fnd::Data& icc, fnd::Ref<fnd::Error>* outError)
{
    std::string reason;
    auto header = icc::checkProfile(icc.bytes(), icc.length(), &reason);
    if (!header) {
        fnd::Error::fill(outError, colourError(-171, reason));
        return nullptr;
    }
    switch (header->deviceClass) {
    case icc::sig("mntr"): case icc::sig("scnr"): case icc::sig("prtr"): case icc::sig("spac"): break;
    default:
        fnd::Error::fill(outError, colourError(-171, "ICC profile class cannot back a colour space"));
        return nullptr;
    }
    ColorSpaceModel model = kCGColorSpaceModelUnknown;
    switch (header->dataSpace) {
    case icc::sig("GRAY"): model = kCGColorSpaceModelMonochrome; break;
    case icc::sig("RGB "): model = kCGColorSpaceModelRGB; break;
    case icc::sig("CMYK"): model = kCGColorSpaceModelCMYK; break;
    case icc::sig("Lab "): model = kCGColorSpaceModelLab; break;
    default:
        fnd::Error::fill(outError, colourError(-171, "ICC profile has an unsupported colour space"));
        return nullptr;
    }
    // Only the size declared in the header is parsed and later kept, so bytes after the profile do
    // not become part of the space.
    lcms::ProfileHandle profile = lcms::openProfile(icc.bytes(), header->size);
    if (!profile) {
        std::string engine = lcms::takeLastError();
        fnd::Error::fill(outError, colourError(-171, engine.empty() ? "ICC profile cannot be read" : engine));
        return nullptr;
    }
    std::string description;
    char text[256] = {};
    if (cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", text, sizeof text) > 0)
        description = text;
    // Drops any message left by the description lookup, so that it cannot show up as the reason
    // for a later failure. A missing description is accepted and leaves the text empty.
    lcms::takeLastError();
    std::vector<uint8_t> bytes(icc.bytes(), icc.bytes() + header->size);
    // Matrix/TRC profiles of the usual shapes convert on the own path.
    auto curves = detail::profileMatrixCurves(profile.get(), model);
    return make(std::move(bytes), {}, model, icc::componentsOfDataSpace(header->dataSpace), description,
        std::move(curves), false, false);
}

// Both the named and the ICC spaces are filled in here. A null `curves` is allowed and means that
// no matrix form is attached.
fnd::Ref<ColorSpace> ColorSpaceFactory::make(std::vector<uint8_t> icc, std::string_view name, ColorSpaceModel model,
    size_t components, std::string_view description, std::unique_ptr<detail::ColorSpaceCurves> curves, bool linear,
    bool extended)
{
    auto space = fnd::Ref<ColorSpace>::adopt(new ColorSpace());
    uint64_t hash = 1469598103934665603ull;
    // Each byte is xored in and then multiplied, so order matters, and the product wraps modulo
    // 2^64. Bytes that countsForIdentity leaves out have no effect on the hash. The loop must run
    // before `icc` is moved away below.
    for (size_t i = 0; i < icc.size(); ++i)
        if (icc::countsForIdentity(i, icc.size()))
            hash = (hash ^ icc[i]) * 1099511628211ull;
    space->hash_ = size_t(hash);
    space->icc_ = fnd::Data::create(std::move(icc));
    space->name_ = fnd::String(name);
    space->descriptionText_ = fnd::String(description);
    space->model_ = model;
    space->components_ = components;
    space->curves_ = std::move(curves);
    space->linear_ = linear;
    space->extended_ = extended;
    return space;
}

// A function-local static is built on first use, under the language's thread-safe initialisation,
// so it is ready even for callers in other static initialisers.
std::mutex& colourMutex()
{
    static std::mutex mutex;
    return mutex;
}

fnd::Ref<fnd::Error> colourError(int64_t code, std::string_view description)
{
    auto info = fnd::Dictionary::create({ { fnd::Value(fnd::NSLocalizedDescriptionKey), fnd::Value(description) } });
    return fnd::Error::create(fnd::String(fnd::NSOSStatusErrorDomain), code, info);
}

} // namespace cg
