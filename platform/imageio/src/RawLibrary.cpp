// LibRaw glue: identification, facts, preview location and full decodes.

#include "RawLibrary.hpp"

#include "iio/Library.hpp"

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace iio::detail {

namespace {

// sRGB (D65) → XYZ, as the RAW decoder uses it.
constexpr double kRawXYZFromSRGB[3][3] = {
    { 0.412453, 0.357580, 0.180423 },
    { 0.212671, 0.715160, 0.072169 },
    { 0.019334, 0.119193, 0.950227 },
};

std::unique_ptr<LibRaw> makeRawProcessor()
{
    try {
        auto processor = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
        // LibRaw's own allocation limit follows the library's decoded-byte limit.
        const uint64_t mb = decodedByteLimit() >> 20;
        processor->imgdata.params.max_raw_memory_mb = unsigned(std::clamp<uint64_t>(mb, 16, LIBRAW_MAX_ALLOC_MB_DEFAULT));
        return processor;
    } catch (...) {
        return nullptr;
    }
}

// Opens the bytes (identify only) and checks the sizes against the limits.
bool rawOpen(LibRaw& processor, const SourceBytes& bytes, fnd::Ref<fnd::Error>* outError)
{
    const std::string name = bytes.displayName();
    const int rc = processor.open_buffer(const_cast<uint8_t*>(bytes.bytes), bytes.size);
    if (rc != LIBRAW_SUCCESS)
        return failWith(outError, name, std::string("not a readable RAW file: ") + libraw_strerror(rc));
    const auto& sizes = processor.imgdata.sizes;
    if (sizes.raw_width == 0 || sizes.raw_height == 0 || sizes.width == 0 || sizes.height == 0)
        return failWith(outError, name, "RAW file has no image");
    // LibRaw holds the raw samples (up to four 16-bit channels each) and four
    // 16-bit channels per output pixel while it decodes.
    if (!checkDecodeSize(sizes.raw_width, sizes.raw_height, 8, name, outError)
        || !checkDecodeSize(sizes.width, sizes.height, 8, name, outError))
        return false;
    return true;
}

int orientationForFlip(int flip)
{
    switch (flip) {
    case 3: return 3;
    case 5: return 8;
    case 6: return 6;
    default: return 1;
    }
}

// The preview's bytes as they stand in the file, with its SOI checked.
int64_t locateRawPreview(const SourceBytes& bytes, const uint8_t* preview, size_t length)
{
    if (!bytes.bytes || length < 4 || length > bytes.size || preview[0] != 0xFF || preview[1] != 0xD8)
        return -1;
    const void* found = ::memmem(bytes.bytes, bytes.size, preview, length);
    if (!found)
        return -1;
    const size_t offset = size_t(static_cast<const uint8_t*>(found) - bytes.bytes);
    if (offset + length > bytes.size || bytes.bytes[offset] != 0xFF || bytes.bytes[offset + 1] != 0xD8)
        return -1;
    return int64_t(offset);
}

void readRawPreview(LibRaw& processor, const SourceBytes& bytes, RawFacts& facts)
{
    if (processor.unpack_thumb() != LIBRAW_SUCCESS)
        return;
    const auto& thumb = processor.imgdata.thumbnail;
    if (!thumb.thumb || thumb.tlength == 0)
        return;
    const auto* data = reinterpret_cast<const uint8_t*>(thumb.thumb);
    if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG && thumb.tlength >= 4 && data[0] == 0xFF && data[1] == 0xD8) {
        facts.jpegPreview = fnd::Data::create(data, thumb.tlength);
        facts.jpegPreviewOffset = locateRawPreview(bytes, data, thumb.tlength);
    } else if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP && thumb.tcolors == 3 && thumb.twidth > 0 && thumb.theight > 0
        && uint64_t(thumb.twidth) * thumb.theight * 3 == thumb.tlength) {
        facts.bitmapPreviewWidth = thumb.twidth;
        facts.bitmapPreviewHeight = thumb.theight;
        facts.bitmapPreview = fnd::Data::create(data, thumb.tlength);
    }
}

class LibRawPixels final : public RawPixels {
public:
    explicit LibRawPixels(libraw_processed_image_t* image) : image_(image) { }
    ~LibRawPixels() override { LibRaw::dcraw_clear_mem(image_); }
    size_t width() const noexcept override { return image_->width; }
    size_t height() const noexcept override { return image_->height; }
    const uint16_t* samples() const noexcept override { return reinterpret_cast<const uint16_t*>(image_->data); }

private:
    libraw_processed_image_t* image_;
};

bool invert3(const double m[3][3], double out[3][3])
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
        + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-12)
        return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            out[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
    return true;
}

} // namespace

RawFile::RawFile() = default;
RawFile::~RawFile() = default;

bool RawFile::open(const SourceBytes& bytes, fnd::Ref<fnd::Error>* outError)
{
    processor_ = makeRawProcessor();
    if (!processor_)
        return failWith(outError, bytes.displayName(), "cannot start the RAW decoder");
    if (!rawOpen(*processor_, bytes, outError))
        return false;
    const auto& data = processor_->imgdata;
    facts_ = RawFacts {};
    facts_.orientation = orientationForFlip(data.sizes.flip);
    facts_.colors = unsigned(std::clamp(data.idata.colors, 1, 4));
    std::copy(std::begin(data.color.cam_mul), std::end(data.color.cam_mul), facts_.cameraMultipliers);
    std::copy(std::begin(data.color.pre_mul), std::end(data.color.pre_mul), facts_.daylightMultipliers);
    std::memcpy(facts_.rgbFromCamera, data.color.rgb_cam, sizeof facts_.rgbFromCamera);
    const float baseline = data.color.dng_levels.baseline_exposure;
    facts_.baselineExposure = std::isfinite(baseline) && baseline > -100.0f && baseline < 100.0f ? baseline : 0.0f;
    facts_.make = std::string(data.idata.make, strnlen(data.idata.make, sizeof data.idata.make));
    facts_.model = std::string(data.idata.model, strnlen(data.idata.model, sizeof data.idata.model));
    readRawPreview(*processor_, bytes, facts_);
    // Output sizes, unturned, at full size and on the half-size path.
    processor_->imgdata.params.user_flip = 0;
    processor_->imgdata.params.half_size = 1;
    if (processor_->adjust_sizes_info_only() != LIBRAW_SUCCESS)
        return failWith(outError, bytes.displayName(), "cannot size the RAW image");
    const auto& sizes = processor_->imgdata.sizes;
    facts_.width = sizes.width;
    facts_.height = sizes.height;
    facts_.halfWidth = sizes.iwidth;
    facts_.halfHeight = sizes.iheight;
    if (facts_.halfWidth == 0 || facts_.halfHeight == 0 || facts_.halfWidth > facts_.width || facts_.halfHeight > facts_.height)
        return failWith(outError, bytes.displayName(), "RAW image has no usable size");
    return checkDecodeSize(facts_.width, facts_.height, 8, bytes.displayName(), outError);
}

RawDecodeCache::Pixels decodeRawPixels(const SourceBytes& bytes, const RawDecodeSettings& settings, size_t width,
    size_t height)
{
    auto processor = makeRawProcessor();
    if (!processor || !rawOpen(*processor, bytes, nullptr))
        return {};
    auto& p = processor->imgdata.params;
    p.user_flip = 0;
    p.half_size = settings.halfSize ? 1 : 0;
    p.user_qual = settings.demosaic;
    p.threshold = settings.denoiseThreshold;
    p.med_passes = settings.medianPasses;
    p.output_bps = 16;
    p.no_auto_bright = 1;
    p.highlight = 0;
    if (settings.extendRaw) {
        // Camera RGB, black subtracted, white level at 65535, no white balance.
        p.output_color = 0;
        p.use_camera_wb = 0;
        p.use_auto_wb = 0;
        std::fill(std::begin(p.user_mul), std::end(p.user_mul), 1.0f);
        p.gamm[0] = 1.0;
        p.gamm[1] = 1.0;
    } else {
        // sRGB with the camera's white balance and the sRGB tone curve.
        p.output_color = 1;
        p.use_camera_wb = 1;
        p.use_auto_wb = 0;
        p.gamm[0] = 1.0 / 2.4;
        p.gamm[1] = 12.92;
    }
    if (processor->unpack() != LIBRAW_SUCCESS || processor->dcraw_process() != LIBRAW_SUCCESS)
        return {};
    int rc = LIBRAW_SUCCESS;
    libraw_processed_image_t* image = processor->dcraw_make_mem_image(&rc);
    if (!image)
        return {};
    auto pixels = std::make_shared<LibRawPixels>(image);
    if (rc != LIBRAW_SUCCESS || image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 16
        || image->width != width || image->height != height || size_t(image->data_size) != width * height * 6)
        return {};
    return pixels;
}

void rawWhitePoint(const RawFacts& facts, double& x, double& y)
{
    x = 0.3127;
    y = 0.3290;
    double rgb[3] = {};
    for (unsigned c = 0; c < facts.colors; ++c) {
        const double shot = facts.cameraMultipliers[c] > 0 ? facts.cameraMultipliers[c] : facts.daylightMultipliers[c];
        if (!(shot > 0) || !(facts.daylightMultipliers[c] > 0))
            return;
        const double balanced = facts.daylightMultipliers[c] / shot;
        for (int i = 0; i < 3; ++i)
            rgb[i] += facts.rgbFromCamera[i][c] * balanced;
    }
    double xyz[3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            xyz[i] += kRawXYZFromSRGB[i][j] * rgb[j];
    const double sum = xyz[0] + xyz[1] + xyz[2];
    if (!std::isfinite(sum) || sum <= 1e-9 || xyz[1] <= 0)
        return;
    const double wx = xyz[0] / sum, wy = xyz[1] / sum;
    if (wx > 0 && wx < 1 && wy > 0 && wy < 1) {
        x = wx;
        y = wy;
    }
}

bool rawCameraMatrix(const RawFacts& facts, double matrix[9])
{
    if (facts.colors != 3)
        return false;
    double rgbCam[3][3], camRGB[3][3], srgbFromXYZ[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rgbCam[i][j] = facts.rgbFromCamera[i][j];
    if (!invert3(rgbCam, camRGB) || !invert3(kRawXYZFromSRGB, srgbFromXYZ))
        return false;
    for (int i = 0; i < 3; ++i) {
        if (!(facts.daylightMultipliers[i] > 0))
            return false;
        for (int j = 0; j < 3; ++j) {
            double v = 0;
            for (int k = 0; k < 3; ++k)
                v += camRGB[i][k] * srgbFromXYZ[k][j];
            matrix[3 * i + j] = v / facts.daylightMultipliers[i];
        }
    }
    return true;
}

} // namespace iio::detail
