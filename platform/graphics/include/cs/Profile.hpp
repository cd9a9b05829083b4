#pragma once
// cs::Profile: an ICC profile opened from a file or memory, or built from
// colorants: header codes, name, MD5 digest, tag editing, serialisation and
// the colour space it describes.
// Ownership: reference counted; a profile owns its parsed form.
// Threads: editing (removeTag, setRawTag, linkTag, setDescription) by one
// thread at a time; once edited, a profile may be read from any thread (every
// call takes the profile's own lock).

#include "cg/ColorSpace.hpp"

#include "fnd/Data.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace cs {

using FourCharCode = uint32_t;

/// 'abcd' as a number (big-endian order, as in ICC data).
constexpr FourCharCode fourCharCode(const char (&text)[5]) noexcept
{
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) | (uint32_t(uint8_t(text[2])) << 8)
        | uint32_t(uint8_t(text[3]));
}

// Profile classes and data spaces of the header.
inline constexpr FourCharCode kCMDisplayClass = fourCharCode("mntr");
inline constexpr FourCharCode kCMInputClass = fourCharCode("scnr");
inline constexpr FourCharCode kCMOutputClass = fourCharCode("prtr");
inline constexpr FourCharCode kCMColorSpaceClass = fourCharCode("spac");
inline constexpr FourCharCode kCMRGBData = fourCharCode("RGB ");
inline constexpr FourCharCode kCMGrayData = fourCharCode("GRAY");
inline constexpr FourCharCode kCMCMYKData = fourCharCode("CMYK");

/// ColorSync's "profile error" result: a profile that cannot be used (also the
/// answer of an iteration callback that refuses a record).
inline constexpr int32_t kCMProfileError = -170;

using Digest = std::array<uint8_t, 16>;

/// A CIE XYZ triple.
struct XYZ {
    double X = 0, Y = 0, Z = 0;
};

/// The profiles every system offers by default.
enum class DefaultProfile { RGB, SRGB, Gray, CMYK };

/// The built-in display profiles: linear Adobe RGB (1998) (A, and its second copy
/// described by the standard's name), ProPhoto RGB (B), linear ProPhoto RGB (C)
/// and generic linear RGB (D).
enum class BuiltinProfile { AdobeRGBLinear, AdobeRGBLinearNamed, ProPhotoRGB, ProPhotoRGBLinear, GenericRGBLinear };

class Profile : public fnd::Object {
    FND_CLASS(Profile, fnd::Object)
    /// Opens a profile file; null with an error when it cannot be read or is malformed.
    static fnd::Ref<Profile> openFile(const fnd::String& path, fnd::Ref<fnd::Error>* outError = nullptr);
    /// Opens profile bytes (copied); null with an error when they are malformed.
    static fnd::Ref<Profile> openData(const fnd::Data& data, fnd::Ref<fnd::Error>* outError = nullptr);
    static fnd::Ref<Profile> openData(const void* bytes, size_t length, fnd::Ref<fnd::Error>* outError = nullptr);
    /// The profile of a colour space (its ICC data).
    static fnd::Ref<Profile> forColorSpace(const cg::ColorSpace& space, fnd::Ref<fnd::Error>* outError = nullptr);
    /// A display-class RGB matrix/TRC profile with an XYZ connection space: media white,
    /// black point, the three colorants (adapted to D50), one gamma curve shared by
    /// the three channels (8.8 fixed), an optional chromatic adaptation matrix and the
    /// ICC version (0x02100000 for 2.1).
    static fnd::Ref<Profile> createRGB(const XYZ& white, const XYZ& black, const XYZ& red, const XYZ& green,
        const XYZ& blue, uint16_t gammaFixed8, std::string_view description, uint32_t version = 0x02100000,
        const std::array<double, 9>* adaptation = nullptr);
    /// A fresh copy of a default profile (generic RGB, sRGB, generic gray, generic CMYK).
    static fnd::Ref<Profile> defaultProfile(DefaultProfile which);
    /// A fresh copy of a built-in profile.
    static fnd::Ref<Profile> builtin(BuiltinProfile which);

    /// Header fields.
    FourCharCode profileClass() const;
    FourCharCode dataColorSpace() const;
    FourCharCode connectionSpace() const;
    uint32_t version() const;
    /// The header's rendering intent (0-3).
    uint32_t renderingIntent() const;

    /// The description text as Unicode, ASCII and Mac script (length-prefixed) parts; empty when absent.
    std::u16string unicodeName() const;
    std::string asciiName() const;
    std::string scriptName() const;
    /// Unicode name when present, else the ASCII name, else the script name.
    fnd::String name() const;
    /// The profile ID of the header, computed (MD5) when the header has none.
    Digest md5Digest() const;

    bool containsTag(FourCharCode tag) const;
    /// The raw bytes of a tag; nothing when absent.
    std::optional<std::vector<uint8_t>> rawTag(FourCharCode tag) const;
    /// Removes a tag (true also when it was absent).
    bool removeTag(FourCharCode tag);
    /// Stores the bytes as the tag's element (type signature first), replacing any.
    bool setRawTag(FourCharCode tag, const void* bytes, size_t length);
    /// Makes `tag` a reference to the element of `target`.
    bool linkTag(FourCharCode tag, FourCharCode target);
    /// Sets the ASCII description.
    bool setDescription(std::string_view text);
    /// The gamma of a single-gamma 'curv' tag (count 1), as a number; nothing otherwise.
    std::optional<double> curveGamma(FourCharCode tag) const;

    /// The serialised profile (after edits, with a fresh profile ID); null on failure.
    fnd::Ref<fnd::Data> copyData() const;
    /// A colour space from the serialised profile; null with an error when it cannot back one.
    fnd::Ref<cg::ColorSpace> createColorSpace(fnd::Ref<fnd::Error>* outError = nullptr) const;
    /// The file the profile was opened from; empty otherwise.
    const fnd::String& path() const noexcept { return path_; }
    /// The soft-proof lookup texture of grid n (2 <= n <= 256): the main display
    /// proofed onto this profile and back (three-profile world, every intent the
    /// profile's own), n x n x n RGBA8 entries with red varying fastest, as
    /// n^3 x 4 floats (byte / 255). Null on failure.
    fnd::Ref<fnd::Data> dataForSoftproofTexture(size_t gridSize) const;

    ~Profile() override;

    /// Internal: the parsed form (colour engine handle), with the lock held by the caller.
    struct Impl;
    Impl& impl() const noexcept { return *impl_; }

private:
    Profile();
    std::unique_ptr<Impl> impl_;
    fnd::String path_;
};

/// The MD5 digests of the four common profiles: sRGB, Adobe RGB (1998), generic gray, generic CMYK.
const std::array<Digest, 4>& commonProfileDigests();

} // namespace cs
