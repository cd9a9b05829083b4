#pragma once
// cs::ColorWorld: a colour world built from a profile set (ColorSync style):
// two-profile worlds (device -> connection space, connection space -> device)
// and three-profile soft-proof worlds; bitmap matching in place or between two
// buffers, and the CMYK -> RGB row conversions of band reads.
// Ownership: reference counted; the world owns its own profile handles and
// engine transforms (made per pixel layout on first use).
// Threads: one thread at a time (the layout table is guarded, so a misuse does
// not corrupt it).

#include "cs/Profile.hpp"

#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace cs {

// ColorSync rendering intents.
inline constexpr int32_t kUseProfileIntent = -1;
inline constexpr int32_t kCMPerceptual = 0;
inline constexpr int32_t kCMRelativeColorimetric = 1;
inline constexpr int32_t kCMSaturation = 2;
inline constexpr int32_t kCMAbsoluteColorimetric = 3;

// Transform tags of profile-set entries.
inline constexpr uint32_t kDeviceToPCS = 1;
inline constexpr uint32_t kPCSToDevice = 2;
inline constexpr uint32_t kPCSToPCS = 3;  ///< the proofed (middle) profile of a soft-proof world

// Quality flags: best quality, no gamut check; plus black-point compensation.
inline constexpr uint32_t kCMBestQualityFlags = 0x000A0000;
inline constexpr uint32_t kCMBlackPointCompensation = 0x00000004;

// Bitmap space codes handled by matchBitmap.
inline constexpr uint32_t kCMRGB16LSpace = 0x6901;    ///< 48 bits: R, G, B, 16-bit little-endian
inline constexpr uint32_t kCMRGBA16LSpace = 0x6A81;   ///< 64 bits: R, G, B, A (alpha last), 16-bit little-endian
inline constexpr uint32_t kCMCMYK8Space = 0x0802;     ///< 32 bits: C, M, Y, K
inline constexpr uint32_t kCMCMYK16LSpace = 0x6A02;   ///< 64 bits: C, M, Y, K, 16-bit little-endian
inline constexpr uint32_t kCMRGB8Space = 0x6101;      ///< 24 bits: R, G, B
inline constexpr uint32_t kCMRGBA8Space = 0x4881;     ///< 32 bits: R, G, B, A (alpha last)

/// One entry of a profile set.
struct ProfileSetEntry {
    fnd::Ref<Profile> profile;
    int32_t intent = kUseProfileIntent;   ///< -1 (the profile's own) or 0-3
    uint32_t transformTag = kDeviceToPCS;
};

/// A bitmap described for matching.
struct Bitmap {
    void* data = nullptr;
    size_t width = 0;
    size_t height = 0;
    size_t rowBytes = 0;
    size_t bitsPerPixel = 0;
    uint32_t space = 0; ///< one of the space codes above
};

class ColorWorld : public fnd::Object {
    FND_CLASS(ColorWorld, fnd::Object)
    /// A world of two entries (tags 1 then 2) or three (tags 1, 3, 2: soft proof);
    /// `flags` are quality flags (0xA0000, plus 4 for black-point compensation).
    /// Null with an error for another shape, an intent outside -1...3, or a
    /// transform that cannot be built.
    static fnd::Ref<ColorWorld> create(std::span<const ProfileSetEntry> entries, uint32_t flags,
        fnd::Ref<fnd::Error>* outError = nullptr);
    /// Two-profile world between the profiles of two colour spaces.
    static fnd::Ref<ColorWorld> createForSpaces(const cg::ColorSpace& source, const cg::ColorSpace& destination,
        int32_t intent, bool blackPointCompensation, fnd::Ref<fnd::Error>* outError = nullptr);

    /// Matches `source` into `destination` (which may be the same buffer: in place).
    /// Alpha passes unchanged. False, with nothing written, for unsupported codes,
    /// sizes that disagree or rows shorter than the pixels.
    bool matchBitmap(const Bitmap& source, const Bitmap& destination) const;
    /// In-place matching of one bitmap.
    bool matchBitmap(const Bitmap& bitmap) const { return matchBitmap(bitmap, bitmap); }

    /// Band-read row conversions of a CMYK -> RGB world: `rgbChannels` 3 (R, G, B)
    /// or 4 (R, G, B, A with A = max); native-order samples. False when the world's
    /// spaces do not fit.
    bool convertCMYK8ToRGB8(const uint8_t* cmyk, uint8_t* rgb, size_t count, size_t rgbChannels) const;
    bool convertCMYK16ToRGB16(const uint16_t* cmyk, uint16_t* rgb, size_t count, size_t rgbChannels) const;

    /// Data spaces of the first and last profile.
    FourCharCode sourceSpace() const noexcept;
    FourCharCode destinationSpace() const noexcept;

    ~ColorWorld() override;

    struct Impl;

private:
    ColorWorld();
    std::unique_ptr<Impl> impl_;
};

} // namespace cs
