// The render road on a 24-MP JPEG (6000 x 4000, quality 90, written once per
// run through the image I/O library), beside libvips in the same run:
// - the engine: every cache purged, then imageForRequest of a render request
//   at half size (3000 x 2000, rendered at proxy size) over the master at
//   full size (argument 0) or asked for at half size (argument 1: the
//   decoder scales while it decodes, as vips does), whose description
//   holds the engine's sharpen ("KMSharpenOperation": intensity 0.5,
//   radius 2, scaled to the proxy), the result written
//   as a JPEG at quality 0.9; so each iteration decodes, renders, sharpens
//   and encodes;
// - the peer, as processes: `vips resize in.jpg t.v 0.5` then
//   `vips sharpen t.v out.jpg[Q=90]`, the files in a tmpfs folder;
// - the two alternate within each iteration, so both see the same load.
// Both use every core unless the environment says otherwise: run again with
// CI_THREADS=1 VIPS_CONCURRENCY=1 for the one-core figures. At the end the
// wall-time ratio (engine / vips) is printed.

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
#include "ostrite/pipeline/operations/DGOperationKeys.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"
#include "ostrite/pipeline/operations/finedetail/DGSharpenOperation.hpp"

#include "ci/Filter.hpp"
#include "ci/FilterRegistry.hpp"
#include "corwick/files/XTFile.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using pipelinebench::benchEngine;
using pipelinebench::benchFolder;
using pipelinebench::benchJPEG;
using pipelinebench::kBenchHeight;
using pipelinebench::kBenchWidth;

constexpr const char* kSharpenIdentifier = "KMSharpenOperation";

std::map<std::string, double> gWallSeconds; // mean per iteration

struct RatioReport {
    ~RatioReport()
    {
        const char* threads = std::getenv("CI_THREADS");
        const char* vips = std::getenv("VIPS_CONCURRENCY");
        std::printf("\nRatios (engine / vips; CI_THREADS=%s, VIPS_CONCURRENCY=%s):\n", threads ? threads : "all",
            vips ? vips : "all");
        for (const char* mode : { "full-size master", "half-size master" }) {
            auto a = gWallSeconds.find(std::string("engine, ") + mode);
            auto b = gWallSeconds.find(std::string("vips beside the ") + mode);
            if (a != gWallSeconds.end() && b != gWallSeconds.end() && b->second > 0)
                std::printf("  %-17s engine %.1f ms / vips %.1f ms = %.2f\n", mode, a->second * 1e3, b->second * 1e3,
                    a->second / b->second);
        }
    }
} gRatioReport;

// `halfMaster`: the host asks for the master at the size it renders (the
// decoder scales while it decodes, as vips does); else at full size.
bool benchEngineRender(const std::string& outputPath, bool halfMaster)
{
    static fnd::Ref<XTFile> file = XTFile::fileWithPath(fnd::String(benchJPEG()));
    static fnd::Ref<DGColorSpace> space = DGImageIORequest::colorSpaceForFile(file.get(), kDGFormatARGB8);
    Ostrite& engine = benchEngine();
    const DGSize_st masterSize = halfMaster ? DGMakeSize(kBenchWidth / 2, kBenchHeight / 2) : DGSize_st {};
    auto key = DGFileKey::createWithFile(file.get(), masterSize, kDGFormatARGB8, 0, 0, space.get());
    auto master = DGImageIORequest::createWithKey(key, file.get(), DGSize_st {}, 0, std::nullopt, nullptr, nullptr);
    auto description = DGMutableDescription::create();
    fnd::Ref<DGOperation> sharpen = description->addOperationWithIdentifier(fnd::String(kSharpenIdentifier));
    if (!dynamic_cast<DGSharpenOperation*>(sharpen.get()))
        return false; // not the sharpen (a placeholder would render without it)
    sharpen->setValue(fnd::Value(0.5), "inputIntensity");
    sharpen->setValue(fnd::Value(2.0), "inputRadius");
    sharpen->setEnabled(true);
    auto render = DGImageRenderRequest::createWithKey(DGImageKey::createWithExtent(
        DGMakeRect(0, 0, kBenchWidth / 2, kBenchHeight / 2), 0, kDGFormatARGB8, space.get()));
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

std::string benchVipsCommand()
{
    const std::string folder = benchFolder();
    return "vips resize '" + benchJPEG() + "' '" + folder + "/t.v' 0.5 && vips sharpen '" + folder + "/t.v' '" + folder
        + "/vips-out.jpg[Q=90]'";
}

// One engine render from purged caches, then one vips run, per iteration:
// the pair sees the same machine load, which on a shared machine drifts.
void BM_EngineThenVips(benchmark::State& state)
{
    const bool halfMaster = state.range(0) != 0;
    const std::string mode = halfMaster ? "half-size master" : "full-size master";
    Ostrite& engine = benchEngine();
    const std::string out = benchFolder() + "/engine-out.jpg";
    const std::string command = benchVipsCommand();
    if (!benchEngineRender(out, halfMaster) || std::system(command.c_str()) != 0) {
        state.SkipWithError("the engine or vips rendered nothing");
        return;
    }
    double engineWall = 0, vipsWall = 0;
    for (auto _ : state) {
        engine.purgeAllCaches();
        auto start = std::chrono::steady_clock::now();
        if (!benchEngineRender(out, halfMaster))
            state.SkipWithError("render failed");
        engineWall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("vips failed");
        vipsWall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (state.iterations() > 0) {
        gWallSeconds["engine, " + mode] = engineWall / double(state.iterations());
        gWallSeconds["vips beside the " + mode] = vipsWall / double(state.iterations());
        state.counters["engine_ms"] = engineWall / double(state.iterations()) * 1e3;
        state.counters["vips_ms"] = vipsWall / double(state.iterations()) * 1e3;
    }
}

} // namespace


BENCHMARK(BM_EngineThenVips)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
