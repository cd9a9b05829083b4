// The render road on a 24-MP JPEG (6000 × 4000, quality 90, 4:2:0, written
// once through the image I/O library) beside libvips through its C API in
// process, each side a case of its own for scripts/bench-peers
// (bench/peers/PeerCase.hpp: cold first call, warm repeats, peak memory):
// - road_quarter / road_half: decode, reduce to 1/4 (1500 × 1000) or 1/2
//   (3000 × 2000), sharpen, encode. Ours: every cached image purged
//   (purgeCachedImages: no pixels cached, but the backing pool and the
//   evaluator's stage buffers, our allocator, stay warm as libvips' heap
//   keeps what it freed; the first call of the process is cold in every
//   sense and PeerCase reports it apart), then
//   imageForRequest of a render request at that size over the master at
//   full size, whose description holds the engine's sharpen
//   ("KMSharpenOperation": intensity 0.5, radius 2, scaled to the render),
//   written by DGImage::streamDataForUTI. The peer: jpegload with
//   sequential access (no shrink on load: the full-size decode is the road
//   measured), vips_resize with the Lanczos-3 kernel and gap 0 (one
//   Lanczos over the whole reduction), vips_sharpen with sigma the scaled
//   radius, vips_jpegsave.
// - host_road_quarter / host_road_half: the same road driven as a host
//   drives it: no thread count set (the engine and the evaluator take the
//   processors the process may run on, here the taskset's cores) and every
//   cache purged as under memory pressure before each call
//   (purgeAllCaches: the backing pool and the evaluator's kept buffers go
//   too). The peer: the same libvips road.
// - road_quarter_decoder: the master asked for at 1/4 (the decoder scales
//   while it decodes); the peer: vips_thumbnail to 1500 × 1000 (shrink on
//   load, then its resize), vips_sharpen, vips_jpegsave.
// - thumb256: the image I/O library's thumbnail of at most 256 pixels made
//   from the image, written as JPEG; the peer: vips_thumbnail 256 and
//   vips_jpegsave.
// Output on both sides: a JPEG file in tmpfs at quality 90 with 4:2:0 chroma
// subsampling, the libjpeg standard tables scaled by quality (ours:
// jpeg_set_quality over jpeg_set_defaults; libvips: Q 90, subsample_mode on,
// quant_table 0), no optimised Huffman coding, baseline.
// Threads: ours ci::setRenderThreadCount and fnd::mp::setProcessorLimit,
// libvips vips_concurrency_set.

#include "PipelineBenchSupport.hpp"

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
#include "ostrite/pipeline/operations/finedetail/DGSharpenOperation.hpp"

#include "PeerCase.hpp"
#include "ci/RenderSettings.hpp"
#include "corwick/files/XTFile.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/mp.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include <vips/vips.h>

#include <cstdlib>
#include <string>

namespace {

using pipelinebench::benchEngine;
using pipelinebench::benchFolder;
using pipelinebench::benchJPEG;
using pipelinebench::kBenchHeight;
using pipelinebench::kBenchWidth;

constexpr const char* kSharpenIdentifier = "KMSharpenOperation";
constexpr double kSharpenRadius = 2.0;

struct VipsStart {
    VipsStart()
    {
        if (VIPS_INIT("pipeline_render_bench"))
            std::abort();
        vips_cache_set_max(0); // every call computes
    }
} gVipsStart;

void oursThreads(int n)
{
    ci::setRenderThreadCount(size_t(n));
    fnd::mp::setProcessorLimit(uint32_t(n));
}

// The render at 1/divisor of the master, over a master at full size or (the
// decoder scaling) at the render's size.
// `purgeAll`: every cache and the memory kept for later renders purged first (a host under memory
// pressure), else the cached images only.
bool engineRender(const std::string& outputPath, int divisor, bool scaledMaster, bool purgeAll = false)
{
    static fnd::Ref<XTFile> file = XTFile::fileWithPath(fnd::String(benchJPEG()));
    static fnd::Ref<DGColorSpace> space = DGImageIORequest::colorSpaceForFile(file.get(), kDGFormatARGB8);
    Ostrite& engine = benchEngine();
    if (purgeAll)
        engine.purgeAllCaches();
    else
        engine.purgeCachedImages();
    const double w = double(kBenchWidth / size_t(divisor)), h = double(kBenchHeight / size_t(divisor));
    const DGSize_st masterSize = scaledMaster ? DGMakeSize(w, h) : DGSize_st {};
    auto key = DGFileKey::createWithFile(file.get(), masterSize, kDGFormatARGB8, 0, 0, space.get());
    auto master = DGImageIORequest::createWithKey(key, file.get(), DGSize_st {}, 0, std::nullopt, nullptr, nullptr);
    auto description = DGMutableDescription::create();
    fnd::Ref<DGOperation> sharpen = description->addOperationWithIdentifier(fnd::String(kSharpenIdentifier));
    if (!dynamic_cast<DGSharpenOperation*>(sharpen.get()))
        return false; // not the sharpen (a placeholder would render without it)
    sharpen->setValue(fnd::Value(0.5), "inputIntensity");
    sharpen->setValue(fnd::Value(kSharpenRadius), "inputRadius");
    sharpen->setEnabled(true);
    auto render = DGImageRenderRequest::createWithKey(
        DGImageKey::createWithExtent(DGMakeRect(0, 0, w, h), 0, kDGFormatARGB8, space.get()));
    render->setMasterImageRequest(master.get());
    render->setRenderDescription(description.get());
    render->setCanTile(true);
    render->setPreferredTileSize(DGMakeSize(512, 512));
    fnd::Ref<DGImage> image = engine.imageForRequest(render);
    auto options = fnd::Dictionary::createMutable();
    options->setObject(fnd::Value(0.9), fnd::Value(fnd::String(iio::kCGImageDestinationLossyCompressionQuality)));
    options->setObject(fnd::Value(false), fnd::Value(fnd::String(iio::kCGImagePropertyHasAlpha)));
    return image && DGImage::streamDataForUTI(iio::kUTTypeJPEG, fnd::String(outputPath), image.get(), fnd::Value(options));
}

bool engineThumbnail(const std::string& outputPath)
{
    auto source = iio::ImageSource::createWithURL(benchJPEG());
    if (!source)
        return false;
    auto options = fnd::Dictionary::createMutable();
    options->setObject(fnd::Value(true), fnd::Value(fnd::String(iio::kCGImageSourceCreateThumbnailFromImageAlways)));
    options->setObject(fnd::Value(int64_t(256)), fnd::Value(fnd::String(iio::kCGImageSourceThumbnailMaxPixelSize)));
    auto thumbnail = source->createThumbnailAtIndex(0, fnd::Value(options));
    if (!thumbnail)
        return false;
    auto destination = iio::ImageDestination::createWithURL(outputPath, iio::kUTTypeJPEG, 1);
    auto write = fnd::Dictionary::createMutable();
    write->setObject(fnd::Value(0.9), fnd::Value(fnd::String(iio::kCGImageDestinationLossyCompressionQuality)));
    destination->addImage(thumbnail, fnd::Value(write));
    return destination->finalize();
}

// The JPEG writer settings both sides share.
bool vipsSave(VipsImage* image, const std::string& outputPath)
{
    return vips_jpegsave(image, outputPath.c_str(), "Q", 90, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON,
               "optimize_coding", FALSE, "interlace", FALSE, "quant_table", 0, nullptr)
        == 0;
}

// Releases the images of one call in any order.
struct VipsHeld {
    VipsImage* images[4] = {};
    ~VipsHeld()
    {
        for (VipsImage* i : images)
            if (i)
                g_object_unref(i);
    }
};

bool vipsRoad(const std::string& outputPath, int divisor)
{
    VipsHeld h;
    h.images[0] = vips_image_new_from_file(benchJPEG().c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    return h.images[0]
        && !vips_resize(h.images[0], &h.images[1], 1.0 / divisor, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr)
        && !vips_sharpen(h.images[1], &h.images[2], "sigma", kSharpenRadius / divisor, nullptr)
        && vipsSave(h.images[2], outputPath);
}

bool vipsThumbnailRoad(const std::string& outputPath, int width, int height, bool sharpen)
{
    VipsHeld h;
    if (vips_thumbnail(benchJPEG().c_str(), &h.images[0], width, "height", height, nullptr))
        return false;
    if (!sharpen)
        return vipsSave(h.images[0], outputPath);
    return !vips_sharpen(h.images[0], &h.images[1], "sigma", kSharpenRadius * width / double(kBenchWidth), nullptr)
        && vipsSave(h.images[1], outputPath);
}

bool preparePipeline()
{
    benchJPEG();
    benchEngine();
    return true;
}

std::string out(const char* name) { return benchFolder() + "/" + name; }

peers::Side ourSide(std::function<bool()> run) { return { oursThreads, preparePipeline, std::move(run) }; }
// A host sets no thread count: the defaults follow the cores the process may run on.
peers::Side hostSide(std::function<bool()> run) { return { [](int) {}, preparePipeline, std::move(run) }; }
peers::Side peerSide(std::function<bool()> run)
{
    return { [](int n) { vips_concurrency_set(n); }, [] { return !benchJPEG().empty(); }, std::move(run) };
}

// Warm repeats: two for the roads (seconds each on one thread), more for the thumbnail.
const peers::Registration gRegistrations[] = {
    { "road_quarter", "ours", 2, [] { return ourSide([] { return engineRender(out("ours.jpg"), 4, false); }); } },
    { "road_quarter", "peer", 2, [] { return peerSide([] { return vipsRoad(out("peer.jpg"), 4); }); } },
    { "road_half", "ours", 2, [] { return ourSide([] { return engineRender(out("ours.jpg"), 2, false); }); } },
    { "road_half", "peer", 2, [] { return peerSide([] { return vipsRoad(out("peer.jpg"), 2); }); } },
    { "host_road_quarter", "ours", 2, [] { return hostSide([] { return engineRender(out("ours.jpg"), 4, false, true); }); } },
    { "host_road_quarter", "peer", 2, [] { return peerSide([] { return vipsRoad(out("peer.jpg"), 4); }); } },
    { "host_road_half", "ours", 2, [] { return hostSide([] { return engineRender(out("ours.jpg"), 2, false, true); }); } },
    { "host_road_half", "peer", 2, [] { return peerSide([] { return vipsRoad(out("peer.jpg"), 2); }); } },
    { "road_quarter_decoder", "ours", 3, [] { return ourSide([] { return engineRender(out("ours.jpg"), 4, true); }); } },
    { "road_quarter_decoder", "peer", 3,
        [] { return peerSide([] { return vipsThumbnailRoad(out("peer.jpg"), 1500, 1000, true); }); } },
    { "thumb256", "ours", 3, [] { return ourSide([] { return engineThumbnail(out("ours.jpg")); }); } },
    { "thumb256", "peer", 3, [] { return peerSide([] { return vipsThumbnailRoad(out("peer.jpg"), 256, 256, false); }); } },
};

} // namespace
