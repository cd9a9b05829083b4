#pragma once
// BitmapImageRep (NSBitmapImageRep): 8-bit RGB pixels, meshed (not planar),
// with or without alpha, premultiplied unless the format says otherwise,
// over the caller's buffer (never freed, later writes show) or a buffer of
// its own; its cg image, drawing into it, single pixels, and encoding as
// PNG, TIFF or JPEG through iio with the colour-profile property embedded.
// Row 0 of the buffer is the top row.
// Ownership: a caller's buffer must outlive the rep; CGImage() answers a copy.
// Threads: confined to one thread at a time.

#include "appkit/Color.hpp"
#include "cg/Context.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <string_view>

namespace appkit {

/// The colour-profile property: the ICC profile bytes (Data).
inline constexpr std::string_view NSImageColorSyncProfileData = "NSImageColorSyncProfileData";

enum BitmapImageFileType : int {
    NSTIFFFileType = 0,
    NSBMPFileType = 1,
    NSGIFFileType = 2,
    NSJPEGFileType = 3,
    NSPNGFileType = 4
};

enum BitmapFormat : uint32_t {
    NSAlphaFirstBitmapFormat = 1,
    NSAlphaNonpremultipliedBitmapFormat = 2
};

class BitmapImageRep final : public fnd::Object {
    FND_CLASS(BitmapImageRep, fnd::Object)
    /// initWithBitmapDataPlanes:…: `planes` null (or its first entry null)
    /// makes a zeroed buffer of its own; otherwise the rep draws over
    /// planes[0]. Refused (null, with a log line): sizes not above 0, 8 bits
    /// per sample only, 3 samples (no alpha) or 4 (alpha), planar data, row
    /// bytes below width × bytes per pixel, bits per pixel other than 32
    /// (0: 32), and products that overflow. `bytesPerRow` 0 means tight rows.
    static fnd::Ref<BitmapImageRep> initWithBitmapDataPlanes(uint8_t** planes, long pixelsWide, long pixelsHigh,
        long bitsPerSample, long samplesPerPixel, bool hasAlpha, bool isPlanar, std::string_view colorSpaceName,
        long bytesPerRow, long bitsPerPixel);
    /// A rep of its own holding `image` drawn at its pixel size; null for a null image.
    static fnd::Ref<BitmapImageRep> initWithCGImage(const cg::Image* image);
    /// The first image of encoded data (any format iio reads); null when it reads none.
    static fnd::Ref<BitmapImageRep> initWithData(const fnd::Data& data);

    uint8_t* bitmapData() const noexcept { return data_; }
    long pixelsWide() const noexcept { return long(width_); }
    long pixelsHigh() const noexcept { return long(height_); }
    long bytesPerRow() const noexcept { return long(rowBytes_); }
    long bitsPerPixel() const noexcept { return 32; }
    long bitsPerSample() const noexcept { return 8; }
    long samplesPerPixel() const noexcept { return hasAlpha_ ? 4 : 3; }
    bool hasAlpha() const noexcept { return hasAlpha_; }
    bool isPlanar() const noexcept { return false; }
    /// Alpha last and premultiplied: 0.
    uint32_t bitmapFormat() const noexcept { return 0; }
    /// The size in points (the pixel size until set).
    fnd::Size size() const noexcept { return size_; }
    void setSize(fnd::Size size) noexcept { size_ = size; }

    /// A copy of the current pixels as a cg image, in the profile's colour space when one is set.
    fnd::Ref<cg::Image> CGImage() const;
    /// The pixel at column x, row y (row 0 at the top), unpremultiplied, as a
    /// device RGB colour; null outside the bitmap.
    fnd::Ref<Color> colorAtX(long x, long y) const;

    /// setProperty:withValue: (NSImageColorSyncProfileData takes ICC bytes; others are kept as given).
    void setProperty(std::string_view key, const fnd::Value& value);
    fnd::Value valueForProperty(std::string_view key) const;

    /// The encoded image (PNG, TIFF, JPEG; BMP and GIF give null), the colour
    /// profile embedded; properties as iio takes them.
    fnd::Ref<fnd::Data> representationUsingType(int type, const fnd::Value& properties = {}) const;
    fnd::Ref<fnd::Data> TIFFRepresentation() const { return representationUsingType(NSTIFFFileType); }

    /// Internal: a bitmap context over the pixels (made once).
    const fnd::Ref<cg::Context>& cgContext();

    fnd::Ref<fnd::Object> copy() const override;
    ~BitmapImageRep() override;

private:
    BitmapImageRep() = default;
    fnd::Ref<cg::ColorSpace> colourSpace() const;
    uint8_t* data_ = nullptr;
    bool ownsData_ = false;
    size_t width_ = 0, height_ = 0, rowBytes_ = 0;
    bool hasAlpha_ = true;
    fnd::Size size_ {};
    fnd::Ref<cg::Context> context_;
    fnd::Ref<fnd::Dictionary> properties_ = fnd::Dictionary::createMutable();
};

} // namespace appkit
