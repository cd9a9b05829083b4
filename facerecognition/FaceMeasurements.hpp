#pragma once
// Face measurements: plain numeric functions of the face manager. The
// direction angle of a face, the sharpness of a grey face crop (fine detail
// against coarse structure over successive blurs), the exposure value of a
// photo referred to ISO 100, and the normalised 4 × 64-bin histogram
// (luminance, red, green, blue) of 32-bit A, R, G, B pixels.
// Pixel buffers: 8 bits a component, rows top to bottom.
// Ownership: inputs are borrowed for the call; results are new Data.
// Threads: pure functions, any thread.
#include "cg/Geometry.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/Ref.hpp"
#include <cstdint>

class FaceRecognitionManager;

namespace frm::detail {

/// Bytes of a normalised histogram: 256 doubles.
inline constexpr size_t kHistogram64Bytes = 256 * sizeof(double);

/// 3 × 3 binomial blur with taps `radius` apart (capped at half the shorter
/// side), edges repeated, rounded as (sum + 8) >> 4. `source` and
/// `destination` are distinct buffers.
void blur(const uint8_t* source, uint8_t* destination, int64_t width, int64_t height, int64_t sourceRowBytes,
    int64_t destinationRowBytes, int64_t radius) noexcept;
/// Mean absolute difference of two grey images of one size.
double delta(const uint8_t* a, const uint8_t* b, uint64_t width, uint64_t height, uint64_t rowBytesA,
    uint64_t rowBytesB) noexcept;
/// Sharpness of tight grey pixels, 0 to 1 (0 for a uniform or empty crop).
double calculateSharpnessFromGrayBitmap(const uint8_t* gray, uint64_t width, uint64_t height);
/// Exposure value of f-number, exposure time (seconds) and ISO rating; 0
/// when any is not a positive finite number.
double calculateExposureValue(double apertureValue, double shutterSpeedValue, double ISOSpeedRating) noexcept;
/// The normalised histogram of tight A, R, G, B pixels (worked on a copy:
/// the pixels are never changed); null for no pixels.
fnd::Ref<fnd::Data> calculateNormalizedHistogram64FromARGBBitmap(const uint8_t* argb, uint64_t width, uint64_t height);
/// The histogram of `image` drawn at up to 640 pixels; null without an image.
fnd::Ref<fnd::Data> calculateNormalizedHistogram64FromCGImage(FaceRecognitionManager& manager, const cg::Image* image);
/// In-plane angle in degrees from the top-left and bottom-left corners
/// (image coordinates, y downwards): 0 upright, ±180 upside down.
double faceDirectionAngle(cg::Point topLeft, cg::Point bottomLeft) noexcept;

} // namespace frm::detail
