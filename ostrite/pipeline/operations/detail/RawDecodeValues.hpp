#pragma once
// The RAW decode operation's tables: its eleven explicit values (keys,
// the decoder option each default follows, the legacy RAW option each is
// read from) and the two scale conversions.
// Private to the operation's files.

#include "fnd/Value.hpp"
#include "iio/ImageIOKeys.hpp"
#include "ostrite/pipeline/operations/DGRawDecodeOperation.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dg::rawdetail {

/// Positions of the explicit values.
enum : size_t {
    kRawBoostAmount,
    kRawSharpenEnabled,
    kRawSharpenIntensity,
    kRawSharpenEdgeIntensity,
    kRawChromaBlurEnabled,
    kRawChromaBlurRadius,
    kRawNoiseTransitionEnabled,
    kRawBoostPreserveHueAmount,
    kRawChromaBlurMoireAmount,
    kRawChromaBlurMoireSize,
    kRawNoiseReductionAmount,
    kRawExplicitKeyCount
};

/// The input keys of the explicit values, in input-key order.
inline constexpr std::array<std::string_view, kRawExplicitKeyCount> kRawExplicitKeys = {
    kDGOperationRawDecode_InputBoostAmount,
    kDGOperationRawDecode_InputSharpenEnabled,
    kDGOperationRawDecode_InputSharpenIntensity,
    kDGOperationRawDecode_InputSharpenEdgeIntensity,
    kDGOperationRawDecode_InputChromaBlurEnabled,
    kDGOperationRawDecode_InputChromaBlurRadius,
    kDGOperationRawDecode_InputNoiseTransitionEnabled,
    kDGOperationRawDecode_InputBoostPreserveHueAmount,
    kDGOperationRawDecode_InputChromaBlurMoireAmount,
    kDGOperationRawDecode_InputChromaBlurMoireSize,
    kDGOperationRawDecode_InputNoiseReductionAmount,
};

/// The reconstruction option each default is read from (empty: from the RAW dictionary).
inline constexpr std::array<std::string_view, kRawExplicitKeyCount> kRawOptionKeys = {
    std::string_view(),
    iio::kCGImageSourceSharpenEnabled,
    iio::kCGImageSourceSharpenIntensity,
    iio::kCGImageSourceSharpenEdgeIntensity,
    iio::kCGImageSourceChromaBlurEnabled,
    iio::kCGImageSourceChromaBlurRadius,
    iio::kCGImageSourceNoiseTransitionEnabled,
    std::string_view(),
    iio::kCGImageSourceChromaBlurMoireAmount,
    iio::kCGImageSourceChromaBlurMoireSize,
    iio::kCGImageSourceNoiseReductionAmount,
};

/// The values whose shown default follows the reconstruction options.
inline constexpr std::array<size_t, 9> kRawReconstructionDerived = { kRawSharpenEnabled,
    kRawSharpenEdgeIntensity, kRawSharpenIntensity, kRawChromaBlurEnabled, kRawChromaBlurRadius,
    kRawNoiseTransitionEnabled, kRawChromaBlurMoireAmount, kRawChromaBlurMoireSize,
    kRawNoiseReductionAmount };

enum class RawLegacyConversion { AsIs, OneMinus, EdgeIntensity };

struct RawLegacyOption {
    std::string_view source;
    std::string_view input;
    RawLegacyConversion conversion;
};

/// The legacy RAW options and the input value each becomes, in reading order.
inline constexpr RawLegacyOption kRawLegacyOptions[] = {
    { iio::kCGImageSourceShouldUseMethodVersion, kDGOperationRawDecode_InputMethodVersion,
        RawLegacyConversion::AsIs },
    { "bamt", kDGOperationRawDecode_InputBoostAmount, RawLegacyConversion::AsIs },
    { "bphamt", kDGOperationRawDecode_InputBoostPreserveHueAmount, RawLegacyConversion::OneMinus },
    { iio::kCGImageSourceSharpenEnabled, kDGOperationRawDecode_InputSharpenEnabled,
        RawLegacyConversion::AsIs },
    { iio::kCGImageSourceSharpenIntensity, kDGOperationRawDecode_InputSharpenIntensity,
        RawLegacyConversion::AsIs },
    { iio::kCGImageSourceSharpenEdgeIntensity, kDGOperationRawDecode_InputSharpenEdgeIntensity,
        RawLegacyConversion::EdgeIntensity },
    { iio::kCGImageSourceChromaBlurEnabled, kDGOperationRawDecode_InputChromaBlurEnabled,
        RawLegacyConversion::AsIs },
    { iio::kCGImageSourceChromaBlurRadius, kDGOperationRawDecode_InputChromaBlurRadius,
        RawLegacyConversion::AsIs },
    { iio::kCGImageSourceNoiseTransitionEnabled, kDGOperationRawDecode_InputNoiseTransitionEnabled,
        RawLegacyConversion::AsIs },
    { iio::kCGImageSourceChromaBlurMoireAmount, kDGOperationRawDecode_InputChromaBlurMoireAmount,
        RawLegacyConversion::AsIs },
    { iio::kCGImageSourceChromaBlurMoireSize, kDGOperationRawDecode_InputChromaBlurMoireSize,
        RawLegacyConversion::AsIs },
};

/// Edge intensity: the user's 0..1 is the decoder's 1.6..3.0.
inline double rawEdgeIntensityStored(double shown) noexcept { return shown * 1.4 + 1.6; }
inline double rawEdgeIntensityShown(double stored) noexcept { return (stored - 1.6) / 1.4; }

/// The position of an explicit value's key; kRawExplicitKeyCount when none.
size_t rawExplicitIndex(std::string_view key) noexcept;

/// The integer value of a method version: a number truncated, a string's
/// leading integer ("2.dng" is 2); 0 for anything else. Bounded to ±10^9.
int64_t rawMethodVersionInteger(const fnd::Value& version) noexcept;

} // namespace dg::rawdetail
