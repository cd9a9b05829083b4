// The pipeline benchmarks' scratch folder, test JPEG and engine.

#include "PipelineBenchSupport.hpp"

#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

namespace pipelinebench {

namespace {

// Never destroyed: the removal at exit runs after the statics it would
// otherwise outlive.
const std::string* gFolder = nullptr;

void removeFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(*gFolder, ignored);
}

} // namespace

std::string benchFolder()
{
    static const std::string* folder = [] {
        const std::filesystem::path root
            = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        auto dir = root / ("pipeline-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        gFolder = new std::string(dir.string());
        std::atexit(removeFolder);
        return gFolder;
    }();
    return *folder;
}

// Sky and ground gradients with texture: something for the sharpen to find.
const std::string& benchJPEG()
{
    static const std::string path = [] {
        std::vector<uint8_t> pixels(kBenchWidth * kBenchHeight * 3);
        uint32_t seed = 7;
        for (size_t y = 0; y < kBenchHeight; ++y)
            for (size_t x = 0; x < kBenchWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int texture = int((x / 17 + y / 29) % 5) * 6 + int(seed >> 29);
                uint8_t* p = pixels.data() + (y * kBenchWidth + x) * 3;
                p[0] = uint8_t((x * 200) / kBenchWidth + texture);
                p[1] = uint8_t((y * 180) / kBenchHeight + texture);
                p[2] = uint8_t(120 + texture * 2);
            }
        auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
        auto image = cg::Image::create(kBenchWidth, kBenchHeight, 8, 24, kBenchWidth * 3,
            cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0, provider, nullptr, false,
            cg::kCGRenderingIntentDefault);
        const std::filesystem::path root
            = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        const std::string p = (root / "lum-bench-6000x4000-q90.jpg").string();
        std::error_code error;
        if (std::filesystem::file_size(p, error) > 0 && !error)
            return p;
        const std::string partial = p + "." + std::to_string(::getpid());
        auto destination = iio::ImageDestination::createWithURL(partial, iio::kUTTypeJPEG, 1);
        auto options = fnd::Dictionary::createMutable();
        options->setObject(fnd::Value(0.9), fnd::Value(fnd::String(iio::kCGImageDestinationLossyCompressionQuality)));
        destination->addImage(image, fnd::Value(options));
        if (!destination->finalize()) {
            std::fprintf(stderr, "writing the bench JPEG failed\n");
            std::abort();
        }
        std::filesystem::rename(partial, p);
        return p;
    }();
    return path;
}

Ostrite& benchEngine()
{
    static Ostrite* engine = [] {
        OstriteInit();
        Ostrite* shared = Ostrite::sharedInstance();
        shared->initializeCachesRAMCapacity(uint64_t(1) << 30, uint64_t(4) << 30);
        DGOperationMgr::sharedInstance().loadBuiltInOperations();
        return shared;
    }();
    return *engine;
}

} // namespace pipelinebench
