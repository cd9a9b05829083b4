// The face manager's detection pass over the OpenCV kit, on a 12-megapixel
// (4000 × 3000) composite holding six copies of the portrait fixture, beside
// OpenCV's bare CascadeClassifier::detectMultiScale of the same cascade on the
// same grey image with the same face-size range, all in one run.
//
// Settings of the pass: 2048 pixels with options 0 (detection and points) and
// 0x1 (full analysis), 8192 pixels with options 0x20 and 0x21 (0x20 also
// searches the three other quarter turns). Each runs with OpenCV on one thread
// and on all cores (cv::setNumThreads, which the kit's cascade search obeys).
//
// The manager runs over a copy of the kit's table whose detection, points and
// face-data entries time the real ones, so the pass's detection stage is
// measured inside the pass. The first pass at each size also keeps the grey
// bytes and size range the kit was handed: the bare call searches exactly
// those. At 8192 the pass searches four turns, so the bare peer there also
// turns the image (cv::rotate) and searches four times.
//
// Run: facerecognition_bench [--benchmark_min_time=0.1]; the table of rates
// and ratios follows Google Benchmark's own output.
#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "cg/Image.hpp"
#include "facekit/Okao.hpp"
#include "facerecognition/FaceRecognitionInfo.hpp"
#include "facerecognition/FaceRecognitionManager.hpp"
#include "facerecognition/tests/QuietDelegate.hpp"
#include "iio/ImageSource.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml";
constexpr size_t kWidth = 4000, kHeight = 3000;

int64_t nanosSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// ---- The timed kit -------------------------------------------------------

const facekit::FaceKit* gRealKit = nullptr;
std::atomic<int64_t> gDetectionNanos { 0 }, gPointerNanos { 0 }, gFaceDataNanos { 0 }, gAnalysisNanos { 0 };
std::atomic<int64_t> gDetections { 0 }, gAnalysed { 0 };
// When the current face's points were handed over: its full analysis runs
// from there to the host's validation call.
Clock::time_point gPointsDone;

// What the kit was handed for one detection: the grey bytes and the search settings.
struct KitInput {
    std::vector<uint8_t> gray;
    int width = 0, height = 0;
    int minSize = 0, maxSize = 0, angle = 0;
};
KitInput gSettings; // the latest size range and angle the manager set
KitInput* gCaptureInto = nullptr; // when set, the next detection's input is kept here

facekit::FaceKit makeTimedKit()
{
    facekit::FaceKit kit = *gRealKit;
    kit.SetDtFaceSizeRange = [](HDETECTION h, OKAO_INT32 minSize, OKAO_INT32 maxSize) {
        gSettings.minSize = minSize;
        gSettings.maxSize = maxSize;
        return gRealKit->SetDtFaceSizeRange(h, minSize, maxSize);
    };
    kit.SetDtDetectAngle = [](HDETECTION h, OKAO_INT32 angle) {
        gSettings.angle = angle;
        return gRealKit->SetDtDetectAngle(h, angle);
    };
    kit.Detection = [](HDETECTION h, const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height, HDTRESULT result) {
        if (gCaptureInto) {
            *gCaptureInto = gSettings;
            gCaptureInto->gray.assign(gray, gray + size_t(width) * size_t(height));
            gCaptureInto->width = width;
            gCaptureInto->height = height;
            gCaptureInto = nullptr;
        }
        const auto start = Clock::now();
        const OKAO_INT32 code = gRealKit->Detection(h, gray, width, height, result);
        gDetectionNanos += nanosSince(start);
        ++gDetections;
        return code;
    };
    kit.Pointer = [](HPOINTER h, const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height, HPTRESULT result,
                      OKAO_INT32* unused) {
        const auto start = Clock::now();
        const OKAO_INT32 code = gRealKit->Pointer(h, gray, width, height, result, unused);
        gPointerNanos += nanosSince(start);
        return code;
    };
    kit.GetPtPoint = [](HPTRESULT h, OKAO_POINT points[OKAO_POINT_COUNT], OKAO_INT32 confidences[OKAO_POINT_COUNT]) {
        const OKAO_INT32 code = gRealKit->GetPtPoint(h, points, confidences);
        gPointsDone = Clock::now();
        return code;
    };
    kit.SetFaceData = [](HFEATURE h, const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height, HPTRESULT points) {
        const auto start = Clock::now();
        const OKAO_INT32 code = gRealKit->SetFaceData(h, gray, width, height, points);
        gFaceDataNanos += nanosSince(start);
        return code;
    };
    return kit;
}

// ---- The host --------------------------------------------------------------

// A host with one photo, the composite, handed out at every size (the manager
// scales it down to the size asked). It accepts every face and counts the
// records written.
class BenchDelegate final : public frmtest::QuietDelegate {
public:
    fnd::Ref<cg::Image> image;
    uint64_t records = 0, accepted = 0;

    uint64_t numberOfPhotos(void*, FaceRecognitionManager*, int, void*) override { return 1; }
    void* photoAtIndex(uint64_t, void*, void**, FaceRecognitionManager*, int, void*) override { return this; }
    fnd::Ref<cg::Image> getCGImageOfPhoto(void*, void**, double, FaceRecognitionManager*, void*) override
    {
        return image;
    }
    std::optional<fnd::Date> getDateOriginalOfPhoto(void*, void*, double* shutter, double* aperture, double* iso,
        FaceRecognitionManager*, void*) override
    {
        *shutter = 1.0 / 125;
        *aperture = 4;
        *iso = 100;
        return std::nullopt;
    }
    cg::AffineTransform transformForProvidedImageSpaceToOriginalImageOfPhoto(void*, void*, FaceRecognitionManager*,
        void*) override
    {
        return { double(kWidth), 0, 0, double(kHeight), 0, 0 };
    }
    bool validateFace(FaceRecognitionInfo*, void*, void*, FaceRecognitionManager*, void*, std::string&) override
    {
        gAnalysisNanos += nanosSince(gPointsDone);
        ++gAnalysed;
        return true;
    }
    void writeDetectionAndThumbnailInfoOfFaces(const FaceRecognitionInfoList* faces, void*, void*,
        FaceRecognitionManager*, void*) override
    {
        if (!faces)
            return;
        records += faces->size();
        for (const auto& face : *faces)
            accepted += !face->isRejected();
    }
};

// ---- Shared state ----------------------------------------------------------

struct World {
    facekit::FaceKit kit;
    std::unique_ptr<FaceRecognitionManager> manager;
    BenchDelegate delegate;
    KitInput small, large; // the kit's input at 2048 and at 8192 pixels
    cv::CascadeClassifier cascade;
    int allThreads = 1;
};
World* gWorld = nullptr;

// The composite: a grey canvas with six copies of the portrait, of 900 to
// 1300 pixels, in a 3 × 2 grid.
fnd::Ref<cg::Image> makeComposite(const cg::Image& portrait)
{
    auto canvas = cg::Context::createBitmap(nullptr, kWidth, kHeight, 8, 0,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 2);
    if (!canvas)
        return nullptr;
    canvas->setRGBFillColor(0.55, 0.55, 0.55, 1);
    canvas->fillRect({ { 0, 0 }, { double(kWidth), double(kHeight) } });
    canvas->setInterpolationQuality(cg::kCGInterpolationHigh);
    const double sides[6] = { 1200, 1000, 1100, 900, 1300, 1000 };
    const double cellW = kWidth / 3.0, cellH = kHeight / 2.0;
    for (int i = 0; i < 6; ++i) {
        const double side = sides[i];
        const double x = (i % 3) * cellW + (cellW - side) / 2, y = (i / 3) * cellH + (cellH - side) / 2;
        canvas->drawImage({ { x, y }, { side, side } }, portrait);
    }
    return canvas->createImage();
}

void setThreads(int threads) { cv::setNumThreads(threads); }

// ---- Results ---------------------------------------------------------------

struct PassFigures {
    double secondsPerPhoto = 0, detectionSeconds = 0, pointerSeconds = 0, faceDataSeconds = 0, analysisSeconds = 0;
    double faces = 0, analysed = 0;
    int detectionsPerPhoto = 0;
};
struct BareFigures {
    double secondsPerPhoto = 0, boxes = 0;
};
std::map<std::pair<uint64_t, int>, PassFigures> gPass; // (options, threads)
std::map<std::pair<int, int>, BareFigures> gBare; // (setting, threads)

// Bare settings: 0 the 2048-pixel image upright, 1 the 4000-pixel image
// upright, 2 the 4000-pixel image at four quarter turns.
const char* const kBareNames[3] = { "2048 upright", "8192 upright", "8192 four turns" };

// ---- Benchmarks ------------------------------------------------------------

void passBenchmark(benchmark::State& state, uint64_t options, int threads)
{
    World& w = *gWorld;
    setThreads(threads);
    gDetectionNanos = gPointerNanos = gFaceDataNanos = gAnalysisNanos = 0;
    gDetections = gAnalysed = 0;
    w.delegate.records = w.delegate.accepted = 0;
    const auto start = Clock::now();
    for (auto _ : state)
        w.manager->detectFacesInPhotos(nullptr, options, &w.delegate, nullptr);
    const double seconds = nanosSince(start) * 1e-9;
    const double n = double(state.iterations());
    state.counters["photos/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["faces/s"] = benchmark::Counter(double(w.delegate.accepted), benchmark::Counter::kIsRate);
    state.counters["faces"] = double(w.delegate.accepted) / n;
    state.counters["detect_ms"] = gDetectionNanos * 1e-6 / n;
    PassFigures& f = gPass[{ options, threads }];
    f.secondsPerPhoto = seconds / n;
    f.detectionSeconds = gDetectionNanos * 1e-9 / n;
    f.pointerSeconds = gPointerNanos * 1e-9 / n;
    f.faceDataSeconds = gFaceDataNanos * 1e-9 / n;
    f.analysisSeconds = gAnalysisNanos * 1e-9 / n;
    f.analysed = double(gAnalysed) / n;
    f.faces = double(w.delegate.accepted) / n;
    f.detectionsPerPhoto = int(gDetections / int64_t(n));
}

void bareBenchmark(benchmark::State& state, int setting, int threads)
{
    World& w = *gWorld;
    setThreads(threads);
    KitInput& in = setting == 0 ? w.small : w.large;
    const cv::Mat image(in.height, in.width, CV_8UC1, in.gray.data(), size_t(in.width));
    const cv::Size minSize(in.minSize, in.minSize), maxSize(in.maxSize, in.maxSize);
    const int turns = setting == 2 ? 4 : 1;
    size_t boxes = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        for (int turn = 0; turn < turns; ++turn) {
            cv::Mat turned;
            if (turn == 0)
                turned = image;
            else
                cv::rotate(image, turned,
                    turn == 1 ? cv::ROTATE_90_CLOCKWISE : turn == 2 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
            std::vector<cv::Rect> found;
            std::vector<int> neighbours;
            w.cascade.detectMultiScale(turned, found, neighbours, 1.1, 3, 0, minSize, maxSize);
            boxes += found.size();
            benchmark::DoNotOptimize(found.data());
        }
    }
    const double seconds = nanosSince(start) * 1e-9;
    const double n = double(state.iterations());
    state.counters["photos/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["faces/s"] = benchmark::Counter(double(boxes), benchmark::Counter::kIsRate);
    state.counters["faces"] = double(boxes) / n;
    BareFigures& f = gBare[{ setting, threads }];
    f.secondsPerPhoto = seconds / n;
    f.boxes = double(boxes) / n;
}

// ---- The table -------------------------------------------------------------

void printTable()
{
    const World& w = *gWorld;
    std::printf("\nDetection pass through the manager (OpenCV kit) beside the bare detectMultiScale\n");
    std::printf("(scale 1.1, 3 neighbours, same cascade, grey bytes and size range; wall clock, ms per photo)\n\n");
    std::printf("| %-10s | %7s | %8s | %7s | %5s | %8s | %8s | %7s | %8s | %7s | %8s | %-16s | %8s | %9s |\n",
        "setting", "threads", "photos/s", "faces/s", "faces", "pass ms", "detect", "points", "analysis", "rest",
        "bare ms", "peer", "det/bare", "pass/bare");
    std::printf("|------------|---------|----------|---------|-------|----------|----------|---------|----------|"
                "---------|----------|------------------|----------|-----------|\n");
    struct Setting {
        const char* name;
        uint64_t options;
        int bare;
    };
    const Setting settings[4] = { { "2048, 0", 0x0, 0 }, { "2048, 0x1", 0x1, 0 }, { "8192, 0x20", 0x20, 2 },
        { "8192, 0x21", 0x21, 2 } };
    const int threadCounts[2] = { 1, w.allThreads };
    for (int threads : threadCounts)
        for (const Setting& s : settings) {
            auto p = gPass.find({ s.options, threads });
            auto b = gBare.find({ s.bare, threads });
            if (p == gPass.end() || b == gBare.end())
                continue;
            const PassFigures& f = p->second;
            const double bare = b->second.secondsPerPhoto;
            const double rest = f.secondsPerPhoto - f.detectionSeconds - f.pointerSeconds - f.analysisSeconds;
            std::printf("| %-10s | %7d | %8.2f | %7.2f | %5.1f | %8.1f | %8.1f | %7.1f | %8.1f | %7.1f | %8.1f | %-16s "
                        "| %8.2f | %9.2f |\n",
                s.name, threads, 1 / f.secondsPerPhoto, f.faces / f.secondsPerPhoto, f.faces, f.secondsPerPhoto * 1e3,
                f.detectionSeconds * 1e3, f.pointerSeconds * 1e3, f.analysisSeconds * 1e3, rest * 1e3, bare * 1e3,
                kBareNames[s.bare], f.detectionSeconds / bare, f.secondsPerPhoto / bare);
        }
    std::printf("\ndetect: the kit's detection inside the pass; points: the kit's facial points; analysis: from\n"
                "the points to the host's validation (features, thumbnail, measurements, histogram); rest: the\n"
                "grey detection image of the 12-megapixel photo and the records. det/bare is the goal ratio.\n");

    std::printf("\nBare detectMultiScale alone:\n");
    for (const auto& [key, f] : gBare)
        std::printf("  %-17s threads %d: %8.1f ms, %6.2f photos/s, %5.1f boxes a photo\n", kBareNames[key.first],
            key.second, f.secondsPerPhoto * 1e3, 1 / f.secondsPerPhoto, f.boxes);

    std::printf("\nFull analysis per face (options 0x1: features, thumbnail, measurements, histogram, validation):\n");
    for (int threads : threadCounts)
        for (uint64_t options : { uint64_t(0x1), uint64_t(0x21) }) {
            auto p = gPass.find({ options, threads });
            if (p == gPass.end() || p->second.analysed <= 0)
                continue;
            const PassFigures& f = p->second;
            std::printf("  %s pixels, threads %d: %6.2f ms a face, of which face data %5.2f ms; points %5.2f ms a face\n",
                options & 0x20 ? "8192" : "2048", threads, f.analysisSeconds * 1e3 / f.analysed,
                f.faceDataSeconds * 1e3 / f.analysed, f.pointerSeconds * 1e3 / f.analysed);
        }

    double load[3] = { 0, 0, 0 };
    if (getloadavg(load, 3) == 3)
        std::printf("\nLoad average at the end: %.2f %.2f %.2f on %d cores (figures on a loaded machine are "
                    "noisy, the all-core ones most).\n",
            load[0], load[1], load[2], cv::getNumberOfCPUs());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    const std::string fixture = std::string(LUM_FACE_FIXTURES) + "/astronaut.png";
    auto source = iio::ImageSource::createWithURL(fixture);
    auto portrait = source ? source->createImageAtIndex(0) : nullptr;
    if (!portrait) {
        std::fprintf(stderr, "fixture %s missing (build the face_fixtures target)\n", fixture.c_str());
        return 1;
    }
    World world;
    gWorld = &world;
    world.allThreads = cv::getNumThreads();
    if (!world.cascade.load(kCascade)) {
        std::fprintf(stderr, "cascade %s missing\n", kCascade);
        return 1;
    }
    gRealKit = &facekit::openCVKit();
    world.kit = makeTimedKit();
    world.manager = FaceRecognitionManager::createWithKit(world.kit);
    world.delegate.image = makeComposite(*portrait);
    if (!world.manager || !world.manager->hasAllKitHandles() || !world.delegate.image) {
        std::fprintf(stderr, "manager or composite could not be made\n");
        return 1;
    }

    // One pass at each size keeps what the kit was handed, for the bare peer.
    for (auto [options, into] : { std::pair { uint64_t(0x0), &world.small }, std::pair { uint64_t(0x20), &world.large } }) {
        gCaptureInto = into;
        world.delegate.records = world.delegate.accepted = 0;
        world.manager->detectFacesInPhotos(nullptr, options, &world.delegate, nullptr);
        if (into->gray.empty()) {
            std::fprintf(stderr, "the pass made no detection\n");
            return 1;
        }
        std::printf("options 0x%02llx: grey %d x %d, face sizes %d..%d, angle search %d, %llu faces accepted of %llu\n",
            static_cast<unsigned long long>(options), into->width, into->height, into->minSize, into->maxSize,
            into->angle, static_cast<unsigned long long>(world.delegate.accepted),
            static_cast<unsigned long long>(world.delegate.records));
    }
    std::printf("OpenCV threads: 1 and %d\n", world.allThreads);

    for (int threads : { 1, world.allThreads }) {
        for (uint64_t options : { uint64_t(0x0), uint64_t(0x1), uint64_t(0x20), uint64_t(0x21) }) {
            char name[64];
            std::snprintf(name, sizeof name, "pass/%s/options:0x%02llx/threads:%d", options & 0x20 ? "8192" : "2048",
                static_cast<unsigned long long>(options), threads);
            benchmark::RegisterBenchmark(name, passBenchmark, options, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        for (int setting : { 0, 1, 2 }) {
            const std::string name = std::string("bare/") + kBareNames[setting] + "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(name.c_str(), bareBenchmark, setting, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return 0;
}
