// Identification and correlation over the OpenCV kit, beside OpenCV's LBPH
// face recogniser in the same run, all on one thread (cv::setNumThreads(1)).
//
// Features: the face of each fixture photograph (the portrait and the second
// photograph) is cut out with a margin and jittered (a small turn, scale and
// shift, a brightness offset and noise) into 5,000 variants each; the kit
// computes each variant's features at the eye points it found on the unjittered
// cut-out, and the same variant's face box, scaled to 80 × 80, is LBPH's image.
//
//   identify/album:1000x10   OKAO_Identify of one face against a full album of
//                            1000 users × 10 features (20 candidates asked)
//   lbph/predict/10000       LBPHFaceRecognizer::predict of one face against the
//                            same 10,000 variants (chi-square over histograms)
//   pass/faces/N             a correlation run over N faces (the two people's
//                            variants alternating), one per photo, with a host
//                            that joins what it is asked to join
//
// The rates are per registered feature; the closing table gives the ratio.
// Run: facerecognition_correlation_bench [--benchmark_filter='identify|lbph|pass/faces/1000/']
// (pass/faces/10000 identifies each face against every earlier one, 5 × 10^7
// feature comparisons: it runs for many minutes.)
#include "facekit/Okao.hpp"
#include "facerecognition/FaceRecognitionInfo.hpp"
#include "facerecognition/FaceRecognitionManager.hpp"
#include "facerecognition/tests/QuietDelegate.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/face.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kVariantsPerFace = 5000;
constexpr int kAlbumFeatures = OKAO_MAX_USERS * OKAO_MAX_USER_DATA;

struct Corpus {
    std::vector<std::vector<uint8_t>> features; // kit face data, person by person
    std::vector<cv::Mat> crops; // 80 × 80 grey face boxes for LBPH
    std::vector<int> people; // 0 the portrait, 1 the other face
    std::vector<uint8_t> probeFeatures; // one more portrait variant
    cv::Mat probeCrop;
};
Corpus gCorpus;

struct Rate {
    double seconds = 0;
    double features = 0; // registered features compared
};
Rate gIdentify, gPredict;

// The index of the most confident face of `gray` (manager's detection settings) and its box; −1 when none.
int detectFace(const cv::Mat& gray, HDTRESULT result, cv::Rect& box)
{
    HDETECTION dt = OKAO_CreateDetection(0);
    OKAO_SetDtFaceSizeRange(dt, std::max(int(0.04 * std::min(gray.cols, gray.rows)), 20), 1536);
    OKAO_SetDtThreshold(dt, 500);
    cv::Mat packed = gray.isContinuous() ? gray : gray.clone();
    OKAO_INT32 count = 0;
    bool found = OKAO_Detection(dt, packed.data, packed.cols, packed.rows, result) == OKAO_NORMAL
        && OKAO_GetDtFaceCount(result, &count) == OKAO_NORMAL && count > 0;
    OKAO_DeleteDetection(dt);
    if (!found)
        return -1;
    OKAO_INT32 best = 0, bestConfidence = -1;
    for (OKAO_INT32 i = 0; i < count; ++i) {
        OKAO_POINT c[4];
        OKAO_INT32 confidence = 0;
        OKAO_GetDtCorner(result, i, &c[0], &c[1], &c[2], &c[3], &confidence);
        if (confidence > bestConfidence) {
            bestConfidence = confidence;
            best = i;
            box = cv::Rect(cv::Point(c[0].x, c[0].y), cv::Point(c[3].x, c[3].y));
        }
    }
    return best;
}

// Adds `count` jittered variants of the face of the fixture `path` to the corpus as `person`.
bool addVariants(const std::string& path, int person, int count, cv::RNG& rng)
{
    cv::Mat photo = cv::imread(path, cv::IMREAD_GRAYSCALE);
    if (photo.empty())
        return false;
    HDTRESULT result = OKAO_CreateDtResult();
    cv::Rect box;
    if (detectFace(photo, result, box) < 0)
        return false;
    // The cut-out: the face box with half its size around it.
    cv::Rect roi(box.x - box.width / 2, box.y - box.height / 2, box.width * 2, box.height * 2);
    roi &= cv::Rect(0, 0, photo.cols, photo.rows);
    cv::Mat cut = photo(roi).clone();
    cv::Rect faceBox;
    const int index = detectFace(cut, result, faceBox);
    if (index < 0)
        return false;
    HPOINTER pt = OKAO_CreatePointer();
    HPTRESULT points = OKAO_CreatePtResult();
    HFEATURE fd = OKAO_CreateFaceData();
    bool ok = OKAO_SetPtPosition(pt, result, index) == OKAO_NORMAL
        && OKAO_Pointer(pt, cut.data, cut.cols, cut.rows, points, nullptr) == OKAO_NORMAL;
    const cv::Point2f centre(cut.cols / 2.0f, cut.rows / 2.0f);
    for (int v = 0; ok && v <= count; ++v) {
        cv::Mat turn = cv::getRotationMatrix2D(centre, rng.uniform(-3.0, 3.0), rng.uniform(0.96, 1.04));
        turn.at<double>(0, 2) += rng.uniform(-2.0, 2.0);
        turn.at<double>(1, 2) += rng.uniform(-2.0, 2.0);
        cv::Mat variant, noise(cut.size(), CV_16S);
        cv::warpAffine(cut, variant, turn, cut.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        cv::randn(noise, rng.uniform(-20.0, 20.0), 4.0);
        cv::Mat wide;
        variant.convertTo(wide, CV_16S);
        wide += noise;
        wide.convertTo(variant, CV_8U);
        uint32_t size = 0;
        ok = OKAO_SetFaceData(fd, variant.data, variant.cols, variant.rows, points) == OKAO_NORMAL
            && OKAO_GetFaceDataSize(fd, &size) == OKAO_NORMAL;
        std::vector<uint8_t> bytes(size);
        ok = ok && OKAO_GetFaceData(fd, bytes.data(), size) == OKAO_NORMAL;
        cv::Mat crop;
        cv::resize(variant(faceBox & cv::Rect(0, 0, variant.cols, variant.rows)), crop, cv::Size(80, 80), 0, 0,
            cv::INTER_AREA);
        if (v == count) { // one more, never registered: the probe
            if (person == 0) {
                gCorpus.probeFeatures = std::move(bytes);
                gCorpus.probeCrop = crop;
            }
            break;
        }
        gCorpus.features.push_back(std::move(bytes));
        gCorpus.crops.push_back(crop);
        gCorpus.people.push_back(person);
    }
    OKAO_DeleteFaceData(fd);
    OKAO_DeletePtResult(points);
    OKAO_DeletePointer(pt);
    OKAO_DeleteDtResult(result);
    return ok;
}

void identifyBenchmark(benchmark::State& state)
{
    HALBUM album = OKAO_CreateAlbum(OKAO_MAX_USERS, OKAO_MAX_USER_DATA);
    HFEATURE fd = OKAO_CreateFaceData();
    for (int i = 0; i < kAlbumFeatures; ++i) {
        const auto& f = gCorpus.features[size_t(i)];
        OKAO_SetFaceDataBuffer(fd, f.data(), uint32_t(f.size()));
        OKAO_RegistAlbum(album, fd, i / OKAO_MAX_USER_DATA, i % OKAO_MAX_USER_DATA);
    }
    OKAO_SetFaceDataBuffer(fd, gCorpus.probeFeatures.data(), uint32_t(gCorpus.probeFeatures.size()));
    OKAO_INT32 users[20], scores[20], n = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        OKAO_Identify(album, fd, 20, users, scores, &n);
        benchmark::DoNotOptimize(scores[0]);
    }
    gIdentify.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    gIdentify.features += double(state.iterations()) * kAlbumFeatures;
    state.counters["identifications/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["features/s"]
        = benchmark::Counter(double(state.iterations()) * kAlbumFeatures, benchmark::Counter::kIsRate);
    state.counters["best"] = scores[0];
    OKAO_DeleteFaceData(fd);
    OKAO_DeleteAlbum(album);
}

void lbphBenchmark(benchmark::State& state)
{
    auto model = cv::face::LBPHFaceRecognizer::create(1, 8, 8, 8);
    std::vector<cv::Mat> images(gCorpus.crops.begin(), gCorpus.crops.begin() + kAlbumFeatures);
    std::vector<int> labels;
    for (int i = 0; i < kAlbumFeatures; ++i)
        labels.push_back(i / OKAO_MAX_USER_DATA);
    model->train(images, labels);
    int label = -1;
    double distance = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        model->predict(gCorpus.probeCrop, label, distance);
        benchmark::DoNotOptimize(distance);
    }
    gPredict.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    gPredict.features += double(state.iterations()) * kAlbumFeatures;
    state.counters["identifications/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["features/s"]
        = benchmark::Counter(double(state.iterations()) * kAlbumFeatures, benchmark::Counter::kIsRate);
}

// A host whose photos hold one face each and who joins what it is asked to join.
class JoiningHost final : public frmtest::QuietDelegate {
public:
    FaceRecognitionInfoList faces;
    uint64_t joins = 0;

    uint64_t numberOfPhotos(void*, FaceRecognitionManager*, int, void*) override { return faces.size(); }
    void* photoAtIndex(uint64_t index, void*, void**, FaceRecognitionManager*, int, void*) override
    {
        return reinterpret_cast<void*>(uintptr_t(index + 1));
    }
    FaceRecognitionInfoList facesOfPhoto(void* photo, bool, FaceRecognitionManager*, void*) override
    {
        return { faces[size_t(reinterpret_cast<uintptr_t>(photo)) - 1] };
    }
    uint64_t makeFace(FaceRecognitionInfo* face, FaceRecognitionInfo* known, FaceRecognitionManager*, void*) override
    {
        ++joins;
        const uint64_t from = face->faceKey();
        for (auto& f : faces)
            if (f->faceKey() == from)
                f->setFaceKey(known->faceKey());
        return known->faceKey();
    }
};

void passBenchmark(benchmark::State& state)
{
    const size_t count = size_t(state.range(0));
    auto manager = FaceRecognitionManager::createWithKit(facekit::openCVKit());
    JoiningHost host;
    std::vector<uint64_t> people;
    for (auto _ : state) {
        state.PauseTiming();
        // The two people's variants interleaved, each face its own person and photo.
        host.faces.clear();
        host.joins = 0;
        for (size_t i = 0; i < count; ++i) {
            const size_t k = (i % 2) * size_t(kVariantsPerFace) + i / 2;
            auto face = FaceRecognitionInfo::create();
            face->setFaceKey(i + 1);
            face->setOwner(i + 1);
            face->setFaceIndex(0);
            face->setFaceData(fnd::Data::create(gCorpus.features[k].data(), gCorpus.features[k].size()));
            host.faces.push_back(face);
        }
        state.ResumeTiming();
        manager->beginCorrelationWithDelegate(&host, nullptr);
        manager->performCorrelationOfFacesInPhotos(nullptr, &host, nullptr);
        manager->endCorrelationWithDelegate(&host, nullptr);
    }
    std::vector<uint64_t> keys;
    for (const auto& f : host.faces)
        keys.push_back(f->faceKey());
    std::sort(keys.begin(), keys.end());
    state.counters["faces/s"] = benchmark::Counter(double(state.iterations() * count), benchmark::Counter::kIsRate);
    state.counters["joins"] = double(host.joins);
    state.counters["people"] = double(std::unique(keys.begin(), keys.end()) - keys.begin());
}

void printRatio()
{
    if (gIdentify.features == 0 || gPredict.features == 0)
        return;
    const double kit = gIdentify.features / gIdentify.seconds, peer = gPredict.features / gPredict.seconds;
    std::printf("\nregistered features compared per second (one thread)\n");
    std::printf("  OKAO_Identify            %12.0f\n", kit);
    std::printf("  LBPH predict             %12.0f\n", peer);
    std::printf("  ratio kit / peer         %12.2f\n", kit / peer);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    cv::setNumThreads(1);
    cv::RNG rng(20261217);
    const std::string folder = std::string(LUM_FACE_FIXTURES) + "/";
    if (!addVariants(folder + "astronaut.png", 0, kVariantsPerFace, rng)
        || !addVariants(folder + "messi5.jpg", 1, kVariantsPerFace, rng) || gCorpus.probeFeatures.empty()) {
        std::fprintf(stderr, "the face fixtures in %s are missing or gave no face\n", folder.c_str());
        return 1;
    }
    std::printf("corpus: %zu features of %zu bytes\n", gCorpus.features.size(), gCorpus.features[0].size());
    benchmark::RegisterBenchmark("identify/album:1000x10", identifyBenchmark)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("lbph/predict/10000", lbphBenchmark)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("pass/faces", passBenchmark)
        ->Arg(1000)
        ->Arg(10000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatio();
    return 0;
}
