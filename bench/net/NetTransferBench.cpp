// Loopback transfers through the network library beside the curl program
// (the same libcurl) on the same transfers, in the same run: a 1 GiB
// download and a 1 GiB PUT against Apache (a static file, and mod_dav
// writing the upload), and 1,000 small GETs on one connection. The ratio of
// the library's time to curl's is the figure to read (goal: within 1.1).
// Apache is started once, in the foreground, on a configuration in a
// temporary folder; without Apache or curl the benchmarks skip.

#include "fnd/RunLoop.hpp"
#include "net/URLConnection.hpp"
#include "testing/ApacheDAVServer.hpp"
#include "testing/SilentProcess.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Six benchmarks form three pairs, one side loading through the library inside this process and
// the other running curl as a child process. They share the server from benchServer(), whose
// constructor does the slow setup before a timing loop starts, and they skip when its error text
// is set. On the library side, loadThroughLibrary turns the run loop until a CountingDelegate
// reports the end. The curl side only looks at the exit code, and its time includes starting the
// process.
constexpr int64_t kLargeBytes = int64_t(1) << 30;
constexpr int kSmallRequests = 1000;

// Apache serving a folder with WebDAV on, started on first use.
struct BenchServer {
    // MaxKeepAliveRequests 0 lifts Apache's limit on requests per connection, without which the
    // server would close the connection partway through the 1,000 small GETs.
    lumtest::ApacheDAVServer apache { { {}, {}, {},
        { "KeepAliveTimeout 30", "MaxKeepAliveRequests 0", "EnableSendfile On" }, false } };
    std::string root; // the server's folder: the upload source lives there
    // Empty means the server is ready; otherwise it holds the message the benchmarks skip with.
    std::string error;

    BenchServer()
    {
        // Checked before Apache starts, so a machine without curl never launches the server. The
        // library benchmarks skip as well then, since a lone figure has no partner to compare
        // with.
        if (lumtest::runSilently({ "curl", "--version" }) != 0) {
            error = "curl is not installed";
            return;
        }
        if (std::optional<std::string> reason = apache.start()) {
            error = *reason;
            return;
        }
        root = apache.folder();
        {
            // The inner block closes the stream, and so flushes it, before the file is copied
            // below. The loop writes 2^30 / 2^20 = 1024 blocks of 1 MiB.
            std::ofstream big(root + "/source.bin", std::ios::binary);
            std::string block(1 << 20, 'b');
            for (int64_t i = 0; i < kLargeBytes / int64_t(block.size()); ++i)
                big.write(block.data(), std::streamsize(block.size()));
        }
        std::filesystem::copy_file(root + "/source.bin", apache.documentRoot() + "/big.bin",
            std::filesystem::copy_options::overwrite_existing);
        // The temporary stream closes at the end of this statement, so the 100 bytes are on file
        // before the mode is changed.
        std::ofstream(apache.documentRoot() + "/small.txt") << std::string(100, 's');
        ::chmod((root + "/source.bin").c_str(), 0644);
        ::chmod((apache.documentRoot() + "/big.bin").c_str(), 0644);
        ::chmod((apache.documentRoot() + "/small.txt").c_str(), 0644);
    }

    std::string url(const std::string& path) const { return apache.url(path); }
};

BenchServer& benchServer()
{
    // Built by the first benchmark that runs. A failed setup is kept too, so later benchmarks skip
    // with the same message instead of trying again.
    static BenchServer server;
    return server;
}

// Counts the body and drops it.
class CountingDelegate final : public net::URLConnectionDelegate {
public:
    // Starts the count afresh, so bytes holds only the body that follows the latest response. A
    // response that is not HTTP leaves status at 0.
    void didReceiveResponse(
        net::URLConnection&, const fnd::Ref<net::URLResponse>& response) override
    {
        auto http = fnd::dynamicRefCast<net::HTTPURLResponse>(response);
        status = http ? http->statusCode() : 0;
        bytes = 0;
    }
    void didReceiveData(net::URLConnection&, const fnd::Data& data) override
    {
        bytes += int64_t(data.length());
    }
    void didFinishLoading(net::URLConnection&) override { done = true; }
    // Sets done as well as failed, because done alone ends the wait in loadThroughLibrary.
    void didFailWithError(net::URLConnection&, const fnd::Ref<fnd::Error>&) override
    {
        failed = true;
        done = true;
    }
    int status = 0;
    int64_t bytes = 0;
    bool done = false;
    bool failed = false;
};

// Blocks until the delegate is done, then reports success only for a load without an error and
// with a status below 400. The connection is local and the delegate belongs to the caller, so the
// delegate outlives it. Each turn of the run loop is limited to one second, after which done is
// tested again. That flag is a plain bool, so the wait relies on callbacks arriving on this
// thread.
bool loadThroughLibrary(const fnd::Ref<net::URLRequest>& request, CountingDelegate& delegate)
{
    auto connection = net::URLConnection::create(*request, &delegate);
    while (!delegate.done)
        fnd::RunLoop::current().runMode(
            fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(1.0));
    return !delegate.failed && delegate.status < 400;
}

fnd::Ref<net::URLRequest> benchRequest(const std::string& url)
{
    // The cache policy sends repeated loads of one URL to the server; a local cache hit would
    // measure no transfer.
    return net::URLRequest::create(fnd::URL::URLWithString(fnd::String(url)),
        net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, 120);
}

void BM_Download1GiB_Library(benchmark::State& state)
{
    BenchServer& server = benchServer();
    if (!server.error.empty())
        return state.SkipWithError(server.error.c_str());
    for (auto _ : state) {
        CountingDelegate delegate;
        // The byte count is compared as well, so a body cut short fails the benchmark instead of
        // giving a flattering time.
        if (!loadThroughLibrary(benchRequest(server.url("/big.bin")), delegate)
            || delegate.bytes != kLargeBytes)
            return state.SkipWithError("the download failed");
    }
    // Three iterations count as 3 GiB, which the benchmark library divides by the measured time.
    state.SetBytesProcessed(state.iterations() * kLargeBytes);
}

void BM_Download1GiB_Curl(benchmark::State& state)
{
    BenchServer& server = benchServer();
    if (!server.error.empty())
        return state.SkipWithError(server.error.c_str());
    // With -f curl exits with an error on HTTP failures, which would otherwise pass as a
    // successful download of the error page. --noproxy "*" keeps a proxy set in the environment
    // out of the loopback transfer.
    for (auto _ : state)
        if (lumtest::runSilently({ "curl", "-sf", "--noproxy", "*", "-o", "/dev/null", server.url("/big.bin") })
            != 0)
            return state.SkipWithError("curl failed");
    state.SetBytesProcessed(state.iterations() * kLargeBytes);
}

void BM_Put1GiB_Library(benchmark::State& state)
{
    BenchServer& server = benchServer();
    if (!server.error.empty())
        return state.SkipWithError(server.error.c_str());
    for (auto _ : state) {
        // The request is built again for each iteration and names the source file as its body.
        // Later iterations PUT to the same URL and replace the earlier upload.
        auto request = benchRequest(server.url("/upload/library.bin"));
        request->setHTTPMethod("PUT");
        request->setHTTPBodyFile(fnd::String(server.root + "/source.bin"));
        CountingDelegate delegate;
        if (!loadThroughLibrary(request, delegate))
            return state.SkipWithError("the upload failed");
    }
    state.SetBytesProcessed(state.iterations() * kLargeBytes);
}

void BM_Put1GiB_Curl(benchmark::State& state)
{
    BenchServer& server = benchServer();
    if (!server.error.empty())
        return state.SkipWithError(server.error.c_str());
    // -T makes curl send the file with PUT. The target name differs from the library's, so neither
    // side replaces the other's upload.
    for (auto _ : state)
        if (lumtest::runSilently({ "curl", "-sf", "--noproxy", "*", "-o", "/dev/null", "-T",
                server.root + "/source.bin", server.url("/upload/curl.bin") })
            != 0)
            return state.SkipWithError("curl failed");
    state.SetBytesProcessed(state.iterations() * kLargeBytes);
}

void BM_SmallGets1000_Library(benchmark::State& state)
{
    BenchServer& server = benchServer();
    if (!server.error.empty())
        return state.SkipWithError(server.error.c_str());
    auto request = benchRequest(server.url("/small.txt"));
    for (auto _ : state) {
        for (int i = 0; i < kSmallRequests; ++i) {
            // A fresh delegate per request, since done must be false when the wait begins. The
            // request object itself is reused.
            CountingDelegate delegate;
            if (!loadThroughLibrary(request, delegate))
                return state.SkipWithError("a request failed");
        }
    }
    // One iteration is 1,000 requests, so three iterations give 3,000 divided by the elapsed time.
    state.counters["requests_per_second"] = benchmark::Counter(
        double(state.iterations() * kSmallRequests), benchmark::Counter::kIsRate);
}

void BM_SmallGets1000_Curl(benchmark::State& state)
{
    BenchServer& server = benchServer();
    if (!server.error.empty())
        return state.SkipWithError(server.error.c_str());
    // One curl process with the 1,000 URLs: it keeps one connection for them.
    const std::string list = server.root + "/urls.conf";
    {
        // The block closes the file before curl reads it. Each url has its own output entry,
        // because one output applies to one URL only.
        std::ofstream config(list);
        for (int i = 0; i < kSmallRequests; ++i)
            config << "url = \"" << server.url("/small.txt") << "\"\noutput = \"/dev/null\"\n";
    }
    for (auto _ : state)
        if (lumtest::runSilently({ "curl", "-sf", "--noproxy", "*", "-K", list }) != 0)
            return state.SkipWithError("curl failed");
    state.counters["requests_per_second"] = benchmark::Counter(
        double(state.iterations() * kSmallRequests), benchmark::Counter::kIsRate);
}

// Wall time is used here because curl and Apache work in other processes, whose CPU time would not
// show in this thread's. The count is fixed at three, so the benchmark library does not search for
// one with gigabyte transfers.
BENCHMARK(BM_Download1GiB_Library)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download1GiB_Curl)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Put1GiB_Library)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Put1GiB_Curl)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallGets1000_Library)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallGets1000_Curl)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
