// The print-ordering library beside its peers, in one run: the asset
// checksum of a 1 GiB file beside coreutils' cksum (goal: within 1.5x), and
// a 1 GiB WebDAV PUT through the messenger (Digest, progress polled 12 times
// a second, chunk notifications) beside curl -T of the same file to the same
// Apache (goal: within 1.2x). The ratio of the library's time to the peer's
// is the figure to read. The file lives in /dev/shm (else the temporary
// folder) and is removed at the end; without Apache, curl or cksum the
// benchmarks skip.

#include "pressmark/additions/ISDataEncoding.hpp"
#include "pressmark/http/ISNewMessenger.hpp"
#include "pressmark/tests/fixtures/ApacheDAVServer.hpp"
#include "testing/SilentProcess.hpp"

#include "fnd/Date.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"
#include "fnd/Timer.hpp"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>
#include <random>

namespace {

constexpr int64_t kPressmarkBenchBytes = int64_t(1) << 30;

class PressmarkBenchCoordinator final : public PSOrderCoordinatorBase { };

// The 1 GiB file, made once and removed when the program ends.
struct PressmarkBenchFile {
    std::string path;
    PressmarkBenchFile()
    {
        std::string folder = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
        path = folder + "/pressmark-bench-" + std::to_string(::getpid()) + ".bin";
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(1 << 20);
        std::mt19937 random(7);
        for (char& c : block)
            c = char(random());
        for (int64_t written = 0; written < kPressmarkBenchBytes; written += int64_t(block.size())) {
            block[0] = char(written >> 20); // no two blocks alike
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    ~PressmarkBenchFile() { std::filesystem::remove(path); }
};

PressmarkBenchFile& pressmarkBenchFile()
{
    static PressmarkBenchFile file;
    return file;
}

pmtest::ApacheDAVServer* pressmarkBenchApache()
{
    static std::unique_ptr<pmtest::ApacheDAVServer> server = [] {
        auto started = std::make_unique<pmtest::ApacheDAVServer>();
        return started->start() ? nullptr : std::move(started);
    }();
    return server.get();
}

void BM_ChecksumForFileAtPath(benchmark::State& state)
{
    const std::string& path = pressmarkBenchFile().path;
    for (auto _ : state) {
        std::optional<fnd::String> checksum = ISNSFileManagerExtensions::checksumForFileAtPath(fnd::String(path));
        if (!checksum) {
            state.SkipWithError("no checksum");
            return;
        }
        benchmark::DoNotOptimize(checksum);
    }
    state.SetBytesProcessed(state.iterations() * kPressmarkBenchBytes);
}

void BM_CksumProgram(benchmark::State& state)
{
    const std::string& path = pressmarkBenchFile().path;
    for (auto _ : state)
        if (lumtest::runSilently({ "cksum", path }) != 0) {
            state.SkipWithError("cksum did not run");
            return;
        }
    state.SetBytesProcessed(state.iterations() * kPressmarkBenchBytes);
}

void BM_MessengerPut(benchmark::State& state)
{
    pmtest::ApacheDAVServer* apache = pressmarkBenchApache();
    if (!apache) {
        state.SkipWithError("Apache with mod_dav is not available");
        return;
    }
    const std::string& path = pressmarkBenchFile().path;
    auto coordinator = fnd::Ref<PressmarkBenchCoordinator>::adopt(new PressmarkBenchCoordinator);
    fnd::Ref<ISNewMessenger> messenger = ISNewMessenger::initWithCoordinator(coordinator.get());
    std::string status;
    int64_t chunks = 0;
    int64_t sent = 0;
    fnd::ObserverToken token = fnd::NotificationCenter::defaultCenter().addObserver(nullptr, std::nullopt, messenger.get(),
        [&](const fnd::Notification& note) {
            if (note.name() == ISSendChunkNotification)
                ++chunks;
            if (note.name() == ISSendFileNotification) {
                status = note.userInfo()->objectForKey("Status").stringValue().utf8();
                sent = note.userInfo()->objectForKey("BytesSent").integerValue();
            }
        });
    // A timer keeps the main loop's mode from being empty, so that waiting
    // for the notifications sleeps instead of spinning.
    fnd::Ref<fnd::Timer> keepAlive = fnd::Timer::timerWithTimeInterval(1.0, true, [](fnd::Timer&) { });
    fnd::RunLoop::main().addTimer(keepAlive, fnd::RunLoopMode::defaultMode());
    for (auto _ : state) {
        status.clear();
        messenger->putFile(fnd::String(path), fnd::String(apache->origin() + "/upload/messenger.bin"),
            pmtest::ApacheDAVServer::kUser, pmtest::ApacheDAVServer::kPassword);
        while (status.empty() || messenger->runningTransactionCount() > 0)
            fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.05));
        if (status != "OK" || sent != kPressmarkBenchBytes) {
            keepAlive->invalidate();
            state.SkipWithError("the upload failed");
            return;
        }
    }
    keepAlive->invalidate();
    state.counters["chunk_notifications"] = benchmark::Counter(double(chunks), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.iterations() * kPressmarkBenchBytes);
    std::filesystem::remove(apache->documentRoot() + "/upload/messenger.bin");
}

void BM_CurlPut(benchmark::State& state)
{
    pmtest::ApacheDAVServer* apache = pressmarkBenchApache();
    if (!apache) {
        state.SkipWithError("Apache with mod_dav is not available");
        return;
    }
    const std::string& path = pressmarkBenchFile().path;
    std::string account = std::string(pmtest::ApacheDAVServer::kUser) + ":" + pmtest::ApacheDAVServer::kPassword;
    for (auto _ : state)
        if (lumtest::runSilently({ "curl", "-s", "-f", "--digest", "-u", account, "-T", path, "-o", "/dev/null",
                apache->origin() + "/upload/curl.bin" })
            != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    state.SetBytesProcessed(state.iterations() * kPressmarkBenchBytes);
    std::filesystem::remove(apache->documentRoot() + "/upload/curl.bin");
}

} // namespace

BENCHMARK(BM_ChecksumForFileAtPath)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CksumProgram)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_MessengerPut)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlPut)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
