// RAW decode settings from request options; the method-version table.

#include "RawSettings.hpp"

#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace iio::detail {

namespace {

// Turns a decode request into the demosaic, denoise and median values for LibRaw. The requested
// version becomes text, is looked up in the table and falls back to the default row; the
// reconstruction dictionary then adds its clamped amounts. The finished settings can render
// themselves as text for a cache key.
struct RawMethodEntry {
    std::string_view version;
    int demosaic;
};

// The method-version table; keep the header comment in step.
constexpr RawMethodEntry kRawMethodTable[] = {
    { "0", 0 },
    { "1", 1 }, { "1.dng", 1 },
    { "2", 3 }, { "2.dng", 3 },
    { "3", 11 }, { "3.dng", 11 },
};

constexpr std::string_view kRawDefaultVersion = "2";

double rawOptionNumber(const fnd::Dictionary& options, std::string_view key, double fallback)
{
    const fnd::Value v = options.objectForKey(fnd::Value(key));
    return v.isNumber() ? v.doubleValue() : fallback;
}

} // namespace

std::string rawDefaultMethodVersion() { return std::string(kRawDefaultVersion); }

std::string rawMethodVersionText(const fnd::Value& value)
{
    if (value.isNumber()) {
        const int64_t n = value.integerValue();
        // Numbers outside 0-9 give empty text, which matches no table row, so rawSettingsFor falls
        // back to the default.
        return n >= 0 && n <= 9 ? std::to_string(n) : std::string();
    }
    if (value.isString())
        return value.asString().str();
    return {};
}

RawDecodeSettings rawSettingsFor(const DecodeRequest& request)
{
    RawDecodeSettings s;
    s.extendRaw = request.extendRaw;
    // Subsample 2, 4 or 6 takes the half-size path; 1 and 3 decode at full size.
    s.halfSize = request.subsample >= 2 && request.subsample % 2 == 0;
    std::string version = rawMethodVersionText(request.methodVersion);
    auto entry = std::find_if(std::begin(kRawMethodTable), std::end(kRawMethodTable),
        [&](const RawMethodEntry& e) { return e.version == version; });
    if (entry == std::end(kRawMethodTable)) {
        version = std::string(kRawDefaultVersion);
        // The default version must stay in the table, because entry is dereferenced below without
        // another check.
        entry = std::find_if(std::begin(kRawMethodTable), std::end(kRawMethodTable),
            [&](const RawMethodEntry& e) { return e.version == version; });
    }
    s.methodVersion = version;
    s.demosaic = entry->demosaic;
    if (auto options = request.reconstruction.asDictionary()) {
        const double noise = std::clamp(rawOptionNumber(*options, kCGImageSourceNoiseReductionAmount, 0.0), 0.0, 1.0);
        // Rounding leaves a whole number, so the int cast in cacheText loses nothing: 0.25 gives
        // 250.
        s.denoiseThreshold = float(std::round(noise * 1000.0));
        const fnd::Value blur = options->objectForKey(fnd::Value(kCGImageSourceChromaBlurEnabled));
        if (blur.boolValue()) {
            const double radius = std::clamp(rawOptionNumber(*options, kCGImageSourceChromaBlurRadius, 0.0), 0.0, 1.0);
            // Radius 0.5 gives 1 + lround(1.5) = 3 passes; a missing radius gives 1.
            s.medianPasses = 1 + int(std::lround(3.0 * radius));
        }
    }
    return s;
}

std::string RawDecodeSettings::cacheText() const
{
    // Default settings give "rendered/full/q3/n0/m0". The version text is left out, so "2" and
    // "2.dng" share one text.
    return std::string(extendRaw ? "linear" : "rendered") + (halfSize ? "/half" : "/full") + "/q" + std::to_string(demosaic)
        + "/n" + std::to_string(int(denoiseThreshold)) + "/m" + std::to_string(medianPasses);
}

} // namespace iio::detail
