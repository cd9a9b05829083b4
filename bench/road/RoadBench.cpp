// The photo road and its memory: a 6000 x 4000 JPEG (quality 0.9) decoded
// at full size, reduced to 1/2 or 1/4, sharpened and written as a JPEG at
// quality 0.9, by the engine (imageForRequest of a render request, the
// engine's sharpen in its description) or by libvips in the same process
// (new_from_file, resize, sharpen, jpegsave; its C API, the settings of
// bench/pipeline's peer). The engine is driven as a host drives it: no
// thread count set (the evaluator takes the cores the process may run on). Per render: wall
// and processor time and minor page faults (getrusage around it); per
// process: the peak resident size. Each run is one process doing one road, so the peak is its
// own; a shell loop alternates the two (see bench/road/run.sh).
//
//   road_bench make <in.jpg>                        writes the test JPEG
//   road_bench engine|vips <in.jpg> <2|4> <renders> [purge]
//
// `purge`: the engine's caches are purged before each render, and with them
// the buffers the engine keeps between renders (a render after memory
// pressure). Without it each render's pages and its master are removed from
// their caches after it, and the engine keeps its pools: the steady state of
// renders that each decode and render anew.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGFileKey.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGImageRenderRequest.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"
#include "ostrite/pipeline/operations/finedetail/DGSharpenOperation.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "corwick/cache/XTCache.hpp"
#include "corwick/files/XTFile.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr size_t kWidth = 6000, kHeight = 4000;

// Sky and ground gradients with texture and grain: something for the sharpen to find.
bool makeJPEG(const std::string& path)
{
    std::vector<uint8_t> pixels(kWidth * kHeight * 3);
    uint32_t seed = 7;
    for (size_t y = 0; y < kHeight; ++y)
        for (size_t x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int texture = int((x / 17 + y / 29) % 5) * 6 + int(seed >> 29);
            uint8_t* p = pixels.data() + (y * kWidth + x) * 3;
            p[0] = uint8_t((x * 200) / kWidth + texture);
            p[1] = uint8_t((y * 180) / kHeight + texture);
            p[2] = uint8_t(120 + texture * 2);
        }
    auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
    auto image = cg::Image::create(kWidth, kHeight, 8, 24, kWidth * 3, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
        0, provider, nullptr, false, cg::kCGRenderingIntentDefault);
    auto destination = iio::ImageDestination::createWithURL(path, iio::kUTTypeJPEG, 1);
    auto options = fnd::Dictionary::createMutable();
    options->setObject(fnd::Value(0.9), fnd::Value(fnd::String(iio::kCGImageDestinationLossyCompressionQuality)));
    if (!destination)
        return false;
    destination->addImage(image, fnd::Value(options));
    return destination->finalize();
}

Ostrite& engine()
{
    static Ostrite* shared = [] {
        OstriteInit();
        Ostrite* o = Ostrite::sharedInstance();
        o->initializeCachesRAMCapacity(uint64_t(1) << 30, uint64_t(4) << 30);
        DGOperationMgr::sharedInstance().loadBuiltInOperations();
        return o;
    }();
    return *shared;
}

bool engineRender(const std::string& input, const std::string& output, size_t divisor, bool uncache)
{
    fnd::Ref<XTFile> file = XTFile::fileWithPath(fnd::String(input));
    static fnd::Ref<DGColorSpace> space = DGImageIORequest::colorSpaceForFile(file.get(), kDGFormatARGB8);
    auto key = DGFileKey::createWithFile(file.get(), DGSize_st {}, kDGFormatARGB8, 0, 0, space.get());
    auto master = DGImageIORequest::createWithKey(key, file.get(), DGSize_st {}, 0, std::nullopt, nullptr, nullptr);
    auto description = DGMutableDescription::create();
    fnd::Ref<DGOperation> sharpen = description->addOperationWithIdentifier(fnd::String("KMSharpenOperation"));
    if (!dynamic_cast<DGSharpenOperation*>(sharpen.get()))
        return false;
    sharpen->setValue(fnd::Value(0.5), "inputIntensity");
    sharpen->setValue(fnd::Value(2.0), "inputRadius");
    sharpen->setEnabled(true);
    const double w = double(kWidth / divisor), h = double(kHeight / divisor);
    auto render = DGImageRenderRequest::createWithKey(DGImageKey::createWithExtent(DGMakeRect(0, 0, w, h), 0, kDGFormatARGB8, space.get()));
    render->setMasterImageRequest(master.get());
    render->setRenderDescription(description.get());
    render->setCanTile(true);
    render->setPreferredTileSize(DGMakeSize(512, 512));
    fnd::Ref<DGImage> image = engine().imageForRequest(render);
    auto options = fnd::Dictionary::createMutable();
    options->setObject(fnd::Value(0.9), fnd::Value(fnd::String(iio::kCGImageDestinationLossyCompressionQuality)));
    options->setObject(fnd::Value(false), fnd::Value(fnd::String(iio::kCGImagePropertyHasAlpha)));
    const bool ok = image && DGImage::streamDataForUTI(iio::kUTTypeJPEG, fnd::String(output), image.get(), fnd::Value(options));
    if (!ok)
        std::fprintf(stderr, "engine: %s\n", image ? "the JPEG was not written" : "no image for the request");
    image = nullptr;
    if (uncache) {
        // The render's pages and its master leave the caches (no copy to a later store).
        if (fnd::Ref<XTCache> cache = engine().renderCache())
            cache->removeCachedObjectsForKey(render->key());
        if (fnd::Ref<XTCache> cache = engine().masterCache())
            cache->removeCachedObjectsForKey(key);
    }
    return ok;
}

bool vipsRender(const std::string& input, const std::string& output, size_t divisor)
{
    VipsImage* in = vips_image_new_from_file(input.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!in)
        return false;
    VipsImage* small = nullptr;
    VipsImage* sharp = nullptr;
    // The settings of bench/pipeline's peer: one Lanczos-3 over the whole reduction, the engine sharpen's
    // scaled radius as sigma, JPEG q90 4:2:0 with the standard tables.
    bool ok = vips_resize(in, &small, 1.0 / double(divisor), "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr) == 0
        && vips_sharpen(small, &sharp, "sigma", 2.0 / double(divisor), nullptr) == 0
        && vips_jpegsave(sharp, output.c_str(), "Q", 90, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON, "optimize_coding",
               FALSE, "interlace", FALSE, "quant_table", 0, nullptr)
            == 0;
    if (sharp)
        g_object_unref(sharp);
    if (small)
        g_object_unref(small);
    g_object_unref(in);
    return ok;
}

long minorFaults()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Processor time of the process (user and system), milliseconds.
double processorMs()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "make") == 0)
        return makeJPEG(argv[2]) ? 0 : 1;
    if (argc < 5) {
        std::fprintf(stderr, "usage: road_bench make <in.jpg> | road_bench engine|vips <in.jpg> <2|4> <renders> [purge]\n");
        return 2;
    }
    const bool vips = std::strcmp(argv[1], "vips") == 0;
    const std::string input = argv[2];
    const size_t divisor = size_t(std::atoi(argv[3]));
    const int renders = std::max(2, std::atoi(argv[4]));
    const bool purge = argc > 5 && std::strcmp(argv[5], "purge") == 0;
    const std::string output = input + "." + argv[1] + ".out.jpg";
    if (vips) {
        if (VIPS_INIT(argv[0]))
            return 1;
        vips_cache_set_max(0); // every render decodes again, as the engine's does
    } else {
        engine(); // started, its operations loaded, before the first description is made
    }
    std::vector<double> ms, cpu;
    std::vector<long> faults;
    for (int i = 0; i < renders; ++i) {
        if (!vips && purge)
            engine().purgeAllCaches();
        const long before = minorFaults();
        const double cpuBefore = processorMs();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = vips ? vipsRender(input, output, divisor) : engineRender(input, output, divisor, !purge);
        const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            std::fprintf(stderr, "%s: render %d failed\n", argv[1], i);
            return 1;
        }
        ms.push_back(elapsed);
        faults.push_back(minorFaults() - before);
        cpu.push_back(processorMs() - cpuBefore);
    }
    // The first half warms up (code, tables, pools, the caches filling); the rest are the steady state.
    const size_t warm = size_t(renders) / 2;
    std::vector<double> steadyMs(ms.begin() + ptrdiff_t(warm), ms.end());
    std::vector<long> steadyFaults(faults.begin() + ptrdiff_t(warm), faults.end());
    std::vector<double> steadyCpu(cpu.begin() + ptrdiff_t(warm), cpu.end());
    std::sort(steadyMs.begin(), steadyMs.end());
    std::sort(steadyCpu.begin(), steadyCpu.end());
    std::sort(steadyFaults.begin(), steadyFaults.end());
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    std::printf("%s 1/%zu%s: first %.1f ms %ld faults; steady median %.1f ms (processor %.1f ms), %ld minor faults "
                "per render; peak %.1f MiB\n",
        argv[1], divisor, purge ? " purged" : "", ms[0], faults[0], steadyMs[steadyMs.size() / 2],
        steadyCpu[steadyCpu.size() / 2], steadyFaults[steadyFaults.size() / 2], double(u.ru_maxrss) / 1024.0);
    if (vips)
        vips_shutdown();
    return 0;
}
