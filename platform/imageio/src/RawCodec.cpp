// RAW files through LibRaw. Image 0 is either camera-linear (ShouldExtendRaw:
// demosaiced camera RGB, black subtracted, 1.0 at the white level, no white
// balance, tagged generic HDR) or rendered (sRGB with the camera's white
// balance), 16 bits per sample in host order. Subsample factors of 2 and more
// use the decoder's half-size path where it has one, then a box reduction.
// Decodes go through the process-wide RAW decode cache, so band reads of one
// file decode it once; each decode runs on a decoder instance of its own, on
// the thread that first reads the image's rows.

#include "Codec.hpp"
#include "RawCache.hpp"
#include "platform/imageio/src/rawfilters/RawFilters.hpp"
#include "RawLibrary.hpp"
#include "RawSettings.hpp"
#include "RowDecoder.hpp"

#include "cg/DataProvider.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"

#include <algorithm>
#include <cstring>

namespace iio::detail {

namespace {

class RawRowReader final : public RowReader {
public:
    explicit RawRowReader(RawDecodeCache::Pixels pixels) : pixels_(std::move(pixels)) { }
    bool readRow(uint8_t* destination) override
    {
        if (next_ >= pixels_->height())
            return false;
        const size_t rowSamples = pixels_->width() * 3;
        std::memcpy(destination, pixels_->samples() + next_ * rowSamples, rowSamples * 2);
        ++next_;
        return true;
    }
    bool skipRows(size_t count) override
    {
        if (count > pixels_->height() - next_)
            return false;
        next_ += count;
        return true;
    }

private:
    RawDecodeCache::Pixels pixels_;
    size_t next_ = 0;
};

std::string rawCacheKey(const SourceBytes& bytes, const RawDecodeSettings& settings)
{
    std::string key = bytes.path.empty() ? "data#" + std::to_string(bytes.identity)
                                         : "file:" + bytes.path + "#" + std::to_string(bytes.size) + "#"
            + std::to_string(bytes.modificationTime);
    return key + "|" + settings.cacheText();
}

class RawCodec final : public Codec {
public:
    using Codec::Codec;

    bool readHeader(fnd::Ref<fnd::Error>* outError) override
    {
        if (!file_.open(*bytes_, outError))
            return false;
        const RawFacts& facts = file_.facts();
        header_.width = facts.width;
        header_.height = facts.height;
        header_.orientation = facts.orientation;
        header_.hasAlpha = false;
        return true;
    }

    fnd::Ref<cg::Image> rowSource(const DecodeRequest& request, fnd::Ref<fnd::Error>* outError) override
    {
        const RawFacts& facts = file_.facts();
        const unsigned factor = std::max(1u, request.subsample);
        const RawDecodeSettings settings = rawSettingsFor(request);
        RowShape native;
        native.width = settings.halfSize ? facts.halfWidth : facts.width;
        native.height = settings.halfSize ? facts.halfHeight : facts.height;
        native.channels = 3;
        native.sample = SampleType::U16;
        // Files without a half-size path (linear DNGs) decode whole and reduce by the full factor.
        const bool halved = settings.halfSize && native.width < facts.width;
        const unsigned box = halved ? factor / 2 : factor;
        if (!checkDecodeSize(native.width, native.height, 6, name(), outError))
            return {};
        const RowShape out = reducedShape(native, box);
        fnd::Ref<SourceBytes> bytes = bytes_;
        const std::string key = rawCacheKey(*bytes_, settings);
        const size_t w = native.width, h = native.height;
        auto decoder = makeRowDecoder(native, box, [bytes, settings, key, w, h]() -> std::unique_ptr<RowReader> {
            auto pixels = RawDecodeCache::shared().obtain(key, [&] { return decodeRawPixels(*bytes, settings, w, h); });
            if (!pixels)
                return nullptr;
            return std::make_unique<RawRowReader>(std::move(pixels));
        });
        auto space = cg::ColorSpace::createWithName(settings.extendRaw ? cg::kCGColorSpaceGenericHDR : cg::kCGColorSpaceSRGB);
        auto image = cg::Image::create(out.width, out.height, 16, 48, out.rowBytes(), space, pixfmt::kByteOrder16Little,
            cg::DataProvider::createWithDecoder(decoder), nullptr, true, cg::kCGRenderingIntentDefault);
        if (!image)
            failWith(outError, name(), "cannot make an image of the decoded layout");
        return image;
    }

    fnd::Ref<fnd::Data> thumbnail() const override { return file_.facts().jpegPreview; }

    fnd::Ref<cg::Image> embeddedThumbnail() const override
    {
        if (auto jpeg = Codec::embeddedThumbnail())
            return jpeg;
        const RawFacts& facts = file_.facts();
        if (!facts.bitmapPreview)
            return {};
        return cg::Image::create(facts.bitmapPreviewWidth, facts.bitmapPreviewHeight, 8, 24, facts.bitmapPreviewWidth * 3,
            cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), pixfmt::kAlphaNone,
            cg::DataProvider::createWithData(facts.bitmapPreview), nullptr, true, cg::kCGRenderingIntentDefault);
    }

    void properties(fnd::Dictionary& into) const override
    {
        const RawFacts& facts = file_.facts();
        auto raw = fnd::Dictionary::createMutable();
        if (facts.jpegPreview && facts.jpegPreviewOffset >= 0) {
            std::string text(1, '{');
            text.append(std::to_string(facts.jpegPreviewOffset)).append(", ");
            text.append(std::to_string(facts.jpegPreview->length())).append(1, '}');
            raw->setObject(fnd::Value(text), fnd::Value(kCGImagePropertyRawJPEGThumbnail));
        }
        into.setObject(fnd::Value(raw), fnd::Value(kCGImagePropertyRawDictionary));
        if (!into.objectForKey(fnd::Value(kCGImagePropertyTIFFDictionary)).hasValue()) {
            auto tiff = fnd::Dictionary::createMutable();
            tiff->setObject(fnd::Value(facts.make), fnd::Value(kCGImagePropertyTIFFMake));
            tiff->setObject(fnd::Value(facts.model), fnd::Value(kCGImagePropertyTIFFModel));
            into.setObject(fnd::Value(tiff), fnd::Value(kCGImagePropertyTIFFDictionary));
        }
    }

    fnd::Value rawDictionary(const DecodeRequest& request) const override;

private:
    RawFile file_;
};

// The RAW dictionary: format version 2, the as-shot white point, the boost
// defaults of the tone curve (full boost, per-channel curve), and the camera
// data the role filters need under private "_" keys, and under "filters" the
// role filters in slot order, set from that data.
fnd::Value RawCodec::rawDictionary(const DecodeRequest& request) const
{
    const RawFacts& facts = file_.facts();
    auto dict = fnd::Dictionary::createMutable();
    double x = 0, y = 0;
    rawWhitePoint(facts, x, y);
    dict->setObject(fnd::Value(2.0), fnd::Value("version"));
    dict->setObject(fnd::Value(x), fnd::Value("wx"));
    dict->setObject(fnd::Value(y), fnd::Value("wy"));
    dict->setObject(fnd::Value(1.0), fnd::Value("bamt"));
    dict->setObject(fnd::Value(0.0), fnd::Value("bphamt"));
    double matrix[9];
    if (rawCameraMatrix(facts, matrix)) {
        auto values = fnd::Array::createMutable(9);
        for (double v : matrix)
            values->addObject(fnd::Value(v));
        dict->setObject(fnd::Value(values), fnd::Value("_cameraMatrix"));
    }
    auto neutral = fnd::Array::createMutable(facts.colors);
    const float green = facts.cameraMultipliers[1] > 0 ? facts.cameraMultipliers[1] : facts.daylightMultipliers[1];
    for (unsigned c = 0; c < facts.colors; ++c) {
        const float m = facts.cameraMultipliers[c] > 0 ? facts.cameraMultipliers[c] : facts.daylightMultipliers[c];
        neutral->addObject(fnd::Value(m > 0 && green > 0 ? double(green) / double(m) : 1.0));
    }
    dict->setObject(fnd::Value(neutral), fnd::Value("_asShotNeutral"));
    dict->setObject(fnd::Value(double(facts.baselineExposure)), fnd::Value("_baselineExposure"));
    dict->setObject(fnd::Value(rawSettingsFor(request).methodVersion), fnd::Value("_methodVersion"));
    if (request.reconstruction.asDictionary())
        dict->setObject(request.reconstruction, fnd::Value("_reconstructionOptions"));
    iio::rawfilters::addRAWFilters(*dict);
    return fnd::Value(dict);
}

} // namespace

std::unique_ptr<Codec> makeRAWCodec(fnd::Ref<SourceBytes> bytes) { return std::make_unique<RawCodec>(std::move(bytes)); }

} // namespace iio::detail
