#pragma once
// RAW decode settings: what a decode request's RAW options (extended range,
// subsampling, method version, reconstruction options) mean for the RAW
// decoder, and the text that identifies them in the decode cache.
//
// Method versions select the demosaic through one table (kRawMethodTable in
// RawSettings.cpp):
//
//   version        demosaic (LibRaw user_qual)
//   "0"            bilinear (0)
//   "1", "1.dng"   VNG (1)
//   "2", "2.dng"   AHD (3)      default, the library's version being 2.x
//   "3", "3.dng"   DHT (11)
//
// A ".dng" form decodes as its number does (the DNG's own colour matrices
// are always used for DNG files). An unknown version decodes as the default.
// Reconstruction options: noise reduction (0-1) becomes
// the wavelet denoise threshold 1000 × amount; chroma blur enabled with
// radius r (0-1) becomes 1 + round(3 r) median filter passes. The
// other keys are accepted and ignored.
// Threads: plain values; any thread.

#include "Codec.hpp"

#include <string>

namespace iio::detail {

struct RawDecodeSettings {
    bool extendRaw = false;      ///< camera-linear, unbalanced; else rendered sRGB
    bool halfSize = false;       ///< the decoder's half-size path (subsample ≥ 2, even)
    std::string methodVersion;   ///< the resolved version ("2", "3.dng", …)
    int demosaic = 3;            ///< LibRaw user_qual
    float denoiseThreshold = 0;  ///< LibRaw threshold (0 = off)
    int medianPasses = 0;        ///< LibRaw med_passes
    /// The settings as text, part of a decode cache key.
    std::string cacheText() const;
};

/// The method version text of an option value: the number 0 or 1 as "0" or
/// "1", a string as it stands; empty for nil or anything else.
std::string rawMethodVersionText(const fnd::Value& value);
/// The default method version, "2".
std::string rawDefaultMethodVersion();
/// The settings for a decode request.
RawDecodeSettings rawSettingsFor(const DecodeRequest& request);

} // namespace iio::detail
