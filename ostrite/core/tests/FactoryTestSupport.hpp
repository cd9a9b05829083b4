#pragma once
// The fixture of the factory tests: a real master cache (a heap warehouse
// store, the file-read factory with its two threads, the copy-on-write
// factory), image files written by the image library into a temporary
// folder, and reference pixels decoded straight through the image library
// and converted to a page format by plain per-pixel code.

#include "ostrite/core/engine/DGLockRanks.hpp"
#include "testing/Eventually.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCacheCOWFactory.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/files/XTFile.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Date.hpp"
#include "fnd/RunLoop.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/factories/DGImageIOFactory.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/io/DGCGImageHelpers.hpp"
#include "ostrite/core/keys/DGFileKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace factorytest {

/// Pixels of a page format, tightly packed, top row first.
struct Pixels {
    uint64_t width = 0, height = 0;
    uint32_t pixelBytes = 0;
    std::vector<uint8_t> bytes;
    const uint8_t* at(uint64_t x, uint64_t y) const { return bytes.data() + (y * width + x) * pixelBytes; }
};

/// The file decoded through the image library and converted to `pageFormat`
/// (ARGB8 from 8-bit RGB, RGBX, RGBA and gray sources; RGBA16 from 16-bit
/// RGB and RGBA sources, samples in host order), opaque as the readers make it.
inline Pixels referencePixels(const std::string& path, int pageFormat)
{
    Pixels out;
    auto source = iio::ImageSource::createWithURL(path);
    auto image = source ? source->createImageAtIndex(0) : nullptr;
    EXPECT_TRUE(image) << path;
    if (!image)
        return out;
    const size_t rowBytes = image->bytesPerRow();
    std::vector<uint8_t> raw(rowBytes * image->height());
    EXPECT_EQ(DGCopyCGImageToBuffer(image.get(), raw.data(), rowBytes), raw.size());
    const int format = DGFormatFromCGImage(image.get());
    const bool host = DGByteOrderFromCGImage(image.get());
    out.width = image->width();
    out.height = image->height();
    out.pixelBytes = DGFormatBytesPerPixel(pageFormat);
    out.bytes.resize(out.width * out.height * out.pixelBytes);
    for (uint64_t y = 0; y < out.height; ++y)
        for (uint64_t x = 0; x < out.width; ++x) {
            uint8_t* d = out.bytes.data() + (y * out.width + x) * out.pixelBytes;
            const uint8_t* s = raw.data() + y * rowBytes;
            if (pageFormat == kDGFormatARGB8) {
                d[0] = 255;
                switch (format) {
                case kDGFormatRGB8: std::memcpy(d + 1, s + 3 * x, 3); break;
                case kDGFormatXRGB8: std::memcpy(d + 1, s + 4 * x + 1, 3); break;
                case kDGFormatRGBA8: std::memcpy(d + 1, s + 4 * x, 3); break;
                case kDGFormatI8: d[1] = d[2] = d[3] = s[x]; break;
                default: ADD_FAILURE() << "reference: source format " << format; return out;
                }
            } else if (pageFormat == kDGFormatRGBA16) {
                const uint32_t samples = format == kDGFormatRGB16 ? 3 : 4;
                if (format != kDGFormatRGB16 && format != kDGFormatRGBA16) {
                    ADD_FAILURE() << "reference: source format " << format;
                    return out;
                }
                uint16_t px[4] = { 0, 0, 0, 65535 };
                for (uint32_t k = 0; k < samples; ++k) {
                    uint16_t v;
                    std::memcpy(&v, s + (x * samples + k) * 2, 2);
                    px[k] = host ? v : uint16_t((v << 8) | (v >> 8));
                }
                std::memcpy(d, px, 8);
            }
        }
    return out;
}

/// The pixels of a ready page's region, compared with the reference.
inline ::testing::AssertionResult pageMatches(DGImageCachePage& page, const Pixels& reference)
{
    fnd::Ref<XTCacheMemory> memory = page.backing();
    if (!page.isReady() || !memory || !memory->bytes())
        return ::testing::AssertionFailure() << "page not ready or without bytes";
    const DGRect_st roi = page.roi();
    const uint32_t bpr = page.bpr();
    if (memory->memoryLength() != bpr * roi.size.height)
        return ::testing::AssertionFailure() << "memory length " << memory->memoryLength();
    for (uint64_t y = 0; y < roi.size.height; ++y) {
        const uint8_t* row = memory->bytes() + y * bpr;
        const uint8_t* want = reference.at(uint64_t(roi.origin.x), uint64_t(roi.origin.y) + y);
        if (std::memcmp(row, want, roi.size.width * reference.pixelBytes) != 0)
            return ::testing::AssertionFailure() << "row " << y << " of tile at (" << roi.origin.x << ", "
                                                 << roi.origin.y << ") differs";
    }
    return ::testing::AssertionSuccess();
}

class FactoryFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/factoryTestXXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder_ = pattern;
        cache_ = XTCache::createWithName(fnd::String("Factory Test Master"));
        cache_->setLockRanks(kDGMasterCacheLockRanks);
        warehouse_ = XTCache32BitWarehouse::createWithName(fnd::String("Factory Test Master"));
        warehouse_->setCapacityInBytes(1u << 29);
        cache_->addCacheWarehouse(warehouse_);
        factory_ = DGImageIOFactory::create();
        cache_->addCacheFactory(factory_);
        cache_->addCacheFactory(XTCacheCOWFactory::create());
    }
    void TearDown() override
    {
        factory_->setReadObserver(nullptr);
        // Background reads answer the thread that asked (this one, through its
        // run loop), and a factory thread may still hold a page it just
        // filled: serve the loop and purge until every page has left the
        // cache, so none stays behind in a store when the cache goes.
        EXPECT_TRUE(lumtest::eventually(
            [&] {
                cache_->purgeAllStores();
                if (factory_->backgroundRequests() == 0 && warehouse_->backingBytesInUse() == 0)
                    return true;
                fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.005));
                return false;
            },
            std::chrono::seconds(20)));
        cache_->shutdown();
        factory_->shutdown();
        warehouse_->shutdown();
        std::filesystem::remove_all(folder_);
    }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    /// A smooth RGB8 (or gray) pattern written by the image library as `type`.
    fnd::Ref<XTFile> write8(const std::string& name, size_t w, size_t h, std::string_view type,
        const fnd::Value& properties = {})
    {
        std::vector<uint8_t> pixels(w * h * 3);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                uint8_t* p = pixels.data() + (y * w + x) * 3;
                p[0] = uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
                p[1] = uint8_t(y * 255 / (h > 1 ? h - 1 : 1));
                p[2] = uint8_t((x + y) & 0x3F);
            }
        auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
        auto image = cg::Image::create(w, h, 8, 24, w * 3, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0,
            provider, nullptr, false, cg::kCGRenderingIntentDefault);
        return writeImage(name, image, type, properties);
    }

    /// A 16-bit RGBA pattern (premultiplied, some pixels translucent) as PNG.
    fnd::Ref<XTFile> writePNG16(const std::string& name, size_t w, size_t h)
    {
        std::vector<uint16_t> pixels(w * h * 4);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                uint16_t* p = pixels.data() + (y * w + x) * 4;
                const uint16_t a = (x + y) % 3 == 0 ? 32768 : 65535;
                p[0] = uint16_t(uint32_t(x * 997) % a);
                p[1] = uint16_t(uint32_t(y * 1531) % a);
                p[2] = uint16_t(uint32_t((x ^ y) * 211) % a);
                p[3] = a;
            }
        std::vector<uint8_t> bytes(pixels.size() * 2);
        std::memcpy(bytes.data(), pixels.data(), bytes.size());
        auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(bytes)));
        auto image = cg::Image::create(w, h, 16, 64, w * 8, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
            pixfmt::kAlphaPremultipliedLast | pixfmt::kByteOrder16Little, provider, nullptr, false,
            cg::kCGRenderingIntentDefault);
        return writeImage(name, image, iio::kUTTypePNG);
    }

    fnd::Ref<XTFile> writeImage(
        const std::string& name, fnd::Ref<cg::Image> image, std::string_view type, const fnd::Value& properties = {})
    {
        EXPECT_TRUE(image);
        auto destination = iio::ImageDestination::createWithURL(path(name), type, 1);
        EXPECT_TRUE(destination);
        destination->addImage(image, properties);
        EXPECT_TRUE(destination->finalize());
        return XTFile::fileWithPath(fnd::String(path(name)));
    }

    /// A file request for the whole file in `format`, keyed in the file's own colour space.
    static fnd::Ref<DGImageIORequest> fileRequest(
        const XTFile* file, DGSize_st size, int format, uint32_t subSample = 1)
    {
        fnd::Ref<DGColorSpace> space = DGImageIORequest::colorSpaceForFile(file, format);
        auto key = DGFileKey::createWithFile(file, size, format, subSample, 0, space.get());
        return DGImageIORequest::createWithKey(key, file, size, subSample, std::nullopt, nullptr, nullptr);
    }

    std::filesystem::path folder_;
    fnd::Ref<XTCache> cache_;
    fnd::Ref<XTCache32BitWarehouse> warehouse_;
    fnd::Ref<DGImageIOFactory> factory_;
};

} // namespace factorytest
