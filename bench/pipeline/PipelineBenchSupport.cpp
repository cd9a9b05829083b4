// The pipeline benchmarks' scratch folder, test JPEG and engine.

#include "PipelineBenchSupport.hpp"

#include "BenchPhoto.hpp"

#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"


#include <cstdlib>
#include <filesystem>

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
        // BENCH_PIPELINE_KEEP names a folder that keeps the outputs (to compare two builds' files).
        if (const char* keep = std::getenv("BENCH_PIPELINE_KEEP"); keep && *keep) {
            std::filesystem::create_directories(keep);
            return static_cast<const std::string*>(new std::string(keep));
        }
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

const std::string& benchJPEG() { return peers::benchPhoto(); }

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
