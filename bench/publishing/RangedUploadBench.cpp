// Large photos and movies go up in ranges: a 100 MiB file sent by the
// temporary space in 5 MiB ranges into a staging resource and moved into
// place, to Apache's WebDAV over TLS on 127.0.0.1 with digest sign-in,
// beside `curl -T` of the same file to the same server in the same run.
// The figure to read is the ratio of the two throughputs (goal: at least
// 0.8 of curl's). Without Apache, mod_ssl or curl the benchmarks skip.

#include "publishing/gallery/truth/KVWTemporarySpaceManager.hpp"
#include "publishing/tests/GalleryTestSupport.hpp"
#include "publishing/tests/GalleryThreads.hpp"

#include "net/NetSettings.hpp"
#include "svkit/BrennetSession.hpp"
#include "testing/ApacheDAVServer.hpp"
#include "testing/SilentProcess.hpp"
#include "testing/TestAuthority.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace {

// 104,857,600 bytes, a whole number of the 1 MiB blocks the constructor writes, so its loop ends
// exactly on this size.
constexpr uint64_t kFileSize = 100ull * 1024 * 1024;
const char* const kUser = "alice";
const char* const kPassword = "correct horse";

// The set-up shared by the three benchmarks: a folder holding the certificates and the test file,
// and the running server. If a step fails, failure holds its message and the later steps are not
// tried, so server may be null and file empty. Check failure before using either.
struct Bench {
    std::string folder;
    std::string file;
    std::optional<std::string> failure;
    lumtest::TestAuthority authority;
    std::unique_ptr<lumtest::ApacheDAVServer> server;

    Bench()
    {
        // The host's keychain and defaults go under TMPDIR.
        ::setenv("TMPDIR", std::filesystem::temp_directory_path().c_str(), 0);
        folder = (std::filesystem::temp_directory_path() / ("ranged-upload-bench-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(folder);
        // The assignment is meant: a message means failure, an empty optional means success. The
        // certificates must exist before the server is given their paths.
        if ((failure = authority.make(folder, "DNS:localhost,IP:127.0.0.1")))
            return;
        server = std::make_unique<lumtest::ApacheDAVServer>(lumtest::ApacheDAVOptions { "gallery", kUser, kPassword, {},
            true, authority.serverCertificateFile(), authority.serverKeyFile() });
        if ((failure = server->start()))
            return;
        ::setenv(net::kExtraCAFileVariable.data(), authority.certificateAuthorityFile().c_str(), 1);
        file = folder + "/large.mov";
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        // Each byte comes from its offset in the file, not in the block. The multiplication binds
        // before the shift and the cast keeps the low eight bits: offset 1 gives 2654435761 >> 13
        // = 324027, stored as 187.
        for (uint64_t offset = 0; offset < kFileSize; offset += block.size()) {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = char((offset + i) * 2654435761u >> 13);
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    ~Bench()
    {
        // The server goes before the folder that holds its certificate and key. The error_code
        // overload keeps a failed removal from throwing out of a destructor.
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Built on the first call, before the caller's timed loop, and kept until exit, so the
// certificates, the server and the file are made once per run.
Bench& bench()
{
    static Bench instance;
    return instance;
}

void BM_RangedUploadAndMove(benchmark::State& state)
{
    Bench& b = bench();
    // Must come before any use of b.server, which is null when the certificates could not be made.
    if (b.failure) {
        state.SkipWithError(b.failure->c_str());
        return;
    }
    gallerytest::World world;
    auto session = sv::BrennetSession::create(fnd::String(b.server->url("/upload")), sv::Credential(kUser, kPassword));
    // The result is read as soon as the put returns, so the session must have finished its
    // transfer by then.
    session->setIsSynchronous(true);
    gallerytest::CoreThread sender("Ranged Upload Bench");
    for (auto _ : state) {
        auto space = KVWTemporarySpaceManager::initWithManager(*world.host, session, "/Web/Sites/_gallery/100001");
        fnd::Ref<fnd::Error> error;
        // Two ways to fail: run itself returns false, or the put leaves an error. The left side
        // has to run first, since it is what sets error.
        if (!sender.run([&] { error = space->putLocalFileAtPath(fnd::String(b.file), "large.mov"); }) || error) {
            state.SkipWithError("the ranged upload failed");
            break;
        }
        // Clearing up is left out of the time but still happens in each pass, on the same thread
        // as the put, so that every pass starts alike.
        state.PauseTiming();
        sender.run([&] { space->removeTemporaryFiles(); });
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
// Five passes are fixed, 500 MiB in all, instead of letting the library repeat so large an upload
// until its time is filled. The other two benchmarks use the same count.
BENCHMARK(BM_RangedUploadAndMove)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same file in one PUT through the same session: what the ranges cost.
void BM_WholeFilePut(benchmark::State& state)
{
    Bench& b = bench();
    if (b.failure) {
        state.SkipWithError(b.failure->c_str());
        return;
    }
    auto session = sv::BrennetSession::create(fnd::String(b.server->url("/upload")), sv::Credential(kUser, kPassword));
    session->setIsSynchronous(true);
    gallerytest::CoreThread sender("Whole File Bench");
    for (auto _ : state) {
        // Starts false, so a call that never ran on the sender thread also counts as a failed
        // upload.
        bool ok = false;
        sender.run([&] { ok = session->putLocalFileAtPath(fnd::String(b.file), "/whole.mov")->isSuccessful(); });
        if (!ok) {
            state.SkipWithError("the upload failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_WholeFilePut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlUpload(benchmark::State& state)
{
    Bench& b = bench();
    if (b.failure) {
        state.SkipWithError(b.failure->c_str());
        return;
    }
    // Checked apart from b.failure, because the other two benchmarks can run without curl.
    if (std::system("command -v curl >/dev/null 2>&1") != 0) {
        state.SkipWithError("curl missing");
        return;
    }
    const std::string target = b.server->url("/upload/curl.mov");
    for (auto _ : state) {
        // With --fail, curl exits non-zero on an HTTP error status; without it a refused upload
        // would count as a fast success. --cacert is needed because the server's certificate comes
        // from the test authority, which the system does not know.
        int status = lumtest::runSilently({ "curl", "--silent", "--fail", "--digest", "--user", std::string(kUser) + ":" + kPassword,
            "--cacert", b.authority.certificateAuthorityFile(), "--upload-file", b.file, target });
        if (status != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    // Counts the file's bytes alone, as the two session benchmarks do, so the three throughputs
    // can be divided by one another.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
