// Fitted pictures per second from a 4000 × 3000 JPEG and a 4000 × 3000 PNG
// with alpha to width 1000, through the renderer's image manager:
// - Cold: the picture cache emptied before each picture (the source decoded
//   and fitted; the cache write that follows on the manager's queue is
//   waited for outside the timing);
// - Cached: read from the small picture of the picture cache;
// beside libvips' vips_thumbnail to the same width in the same binary, its
// pixels written to memory, with its default thread pool and with one
// thread (the image manager fits a picture on one thread). Compare the
// medians of --benchmark_repetitions=5 as time ratios, ours / vips, under
// taskset; a ratio below 1 means ours is faster.

#include "TavoloRenderer/Source/engine/images/TRImageManager.hpp"
#include "TavoloRenderer/Source/engine/images/TRPictureCache.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCImageProvider.hpp"

#include "TavoloCore/Source/Library/TCPictureCacheName.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "pixfmt/PixelFormat.hpp"
#include "qc/Context.hpp"

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A fixed resolution per file, as a host's asset manager answers.
class FixedAssetManager final : public MediaManagementProtocol {
public:
    bool isSupportedMovie(fnd::Object*) override { return false; }
    fnd::Size resolutionForAsset(fnd::Object*) override { return { 4000, 3000 }; }
    double startTimeForAsset(fnd::Object*) override { return 0; }
    double stopTimeForAsset(fnd::Object*) override { return 0; }
    fnd::Value attributeForAssetForKey(fnd::Object*, const fnd::String&) override { return {}; }
};

struct Sources {
    std::string folder, jpeg, png;
    Sources()
    {
        char pattern[] = "/tmp/image-supply-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        ::setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
        jpeg = folder + "/photo.jpg";
        png = folder + "/photo.png";
        write(jpeg, false);
        write(png, true);
        VIPS_INIT("image-supply-bench");
    }
    ~Sources() { std::filesystem::remove_all(folder); }
    // A smooth photograph-like picture with some detail, 4000 × 3000.
    static void write(const std::string& path, bool alpha)
    {
        const size_t w = 4000, h = 3000;
        auto pixels = fnd::Data::createMutable(w * h * 4);
        pixels->setLength(w * h * 4);
        uint8_t* base = pixels->mutableBytes();
        for (size_t y = 0; y < h; ++y) {
            uint8_t* row = base + y * w * 4;
            for (size_t x = 0; x < w; ++x) {
                uint8_t a = alpha ? uint8_t(128 + (x * 127) / w) : 255;
                row[4 * x] = a;
                row[4 * x + 1] = uint8_t(((x * 255) / w) * a / 255);
                row[4 * x + 2] = uint8_t((((y * 255) / h) ^ ((x / 7) & 15)) * a / 255);
                row[4 * x + 3] = uint8_t((((x + y) * 255) / (w + h)) * a / 255);
            }
        }
        auto image = cg::Image::create(w, h, 8, 32, w * 4, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
            alpha ? uint32_t(pixfmt::kAlphaPremultipliedFirst) : uint32_t(pixfmt::kAlphaNoneSkipFirst),
            cg::DataProvider::createWithData(pixels), nullptr, false, cg::kCGRenderingIntentDefault);
        auto data = fnd::Data::createMutable();
        auto destination = iio::ImageDestination::createWithData(data, alpha ? iio::kUTTypePNG : iio::kUTTypeJPEG, 1);
        destination->addImage(image,
            fnd::Value(fnd::Dictionary::createMutable({ { fnd::String(iio::kCGImageDestinationLossyCompressionQuality), 0.9 } })));
        destination->finalize();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data->bytes()), std::streamsize(data->length()));
    }
};

Sources& sources()
{
    static Sources made;
    return made;
}

const std::string& sourceOf(int which) { return which == 0 ? sources().jpeg : sources().png; }

void fitted(benchmark::State& state, bool cold)
{
    const std::string& path = sourceOf(int(state.range(0)));
    auto& manager = TRImageManager::sharedManager();
    auto context = qc::Context::create();
    FixedAssetManager assets;
    auto asset = TRAsset::trAssetWithPath(fnd::String(path));
    std::string picture = TRPictureCacheFolder() + "/" + TCPictureCacheFileName(TRPictureSide(1000), path);
    auto once = [&] {
        std::optional<std::string> key;
        auto image = manager.retainImageForAsset(asset.get(), { 1000, 0 }, 0, assets, &key, *context);
        if (!image || image->pixelsWide() != 1000)
            state.SkipWithError("no fitted picture");
        manager.releaseImageForKey(key);
    };
    if (!cold) {
        once();
        manager.imageCacheQueue().waitUntilAllOperationsAreFinished();
    }
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            manager.imageCacheQueue().waitUntilAllOperationsAreFinished();
            std::filesystem::remove(picture);
            std::filesystem::remove(picture + ".stamp");
            state.ResumeTiming();
        }
        once();
    }
    manager.imageCacheQueue().waitUntilAllOperationsAreFinished();
    state.SetItemsProcessed(state.iterations());
}

void BM_ImageManagerCold(benchmark::State& state) { fitted(state, true); }
void BM_ImageManagerCached(benchmark::State& state) { fitted(state, false); }

void vipsThumbnails(benchmark::State& state, int threads)
{
    const std::string& path = sourceOf(int(state.range(0)));
    const int previous = vips_concurrency_get();
    if (threads > 0)
        vips_concurrency_set(threads);
    for (auto _ : state) {
        VipsImage* out = nullptr;
        if (vips_thumbnail(path.c_str(), &out, 1000, nullptr) != 0) {
            state.SkipWithError(vips_error_buffer());
            break;
        }
        size_t size = 0;
        void* pixels = vips_image_write_to_memory(out, &size);
        benchmark::DoNotOptimize(pixels);
        g_free(pixels);
        g_object_unref(out);
    }
    vips_concurrency_set(previous);
    state.SetItemsProcessed(state.iterations());
}

void BM_VipsThumbnail(benchmark::State& state) { vipsThumbnails(state, 0); }
void BM_VipsThumbnailOneThread(benchmark::State& state) { vipsThumbnails(state, 1); }

} // namespace

// Argument 0: the JPEG, 1: the PNG with alpha.
BENCHMARK(BM_ImageManagerCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageManagerCached)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsThumbnail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsThumbnailOneThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
