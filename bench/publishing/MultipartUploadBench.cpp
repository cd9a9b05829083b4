// A 50 MiB photo posted as a multipart body through net::MultipartBody and
// URLConnection, beside `curl -F` posting the same file to the same local
// discard endpoint in the same run. Both report bytes per second; the
// multipart run also reports how much the process's peak memory grew (the
// file is streamed, never read whole). Run with --benchmark_repetitions=5
// and compare the medians.

#include "net/MultipartBody.hpp"
#include "net/URLConnection.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// 50 x 1,048,576 = 52,428,800 bytes. Keep it a whole number of MiB, as photoFile() writes it in 1
// MiB blocks.
constexpr int64_t kFileBytes = 50LL << 20;

// A loopback HTTP/1.1 server that reads each request body and discards it.
class DiscardServer {
public:
    DiscardServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so the kernel picks a free one at bind and getsockname reads it
        // back for port(). The socket is already listening when the thread starts, so a client
        // that connects early waits in the queue.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The flag goes up first, then shutdown wakes a thread blocked in accept4, which on Linux
    // close alone would not do. The join must come last and cannot be left out, because destroying
    // a joinable std::thread ends the process.
    ~DiscardServer()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    // Takes one connection at a time; others wait in the listen queue. A failed accept ends the
    // loop, which is how the destructor gets the thread back.
    void serve()
    {
        while (!stopping_) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            handle(client);
            ::close(client);
        }
    }
    static void handle(int client)
    {
        std::string head;
        std::vector<char> buffer(1 << 20);
        size_t end = std::string::npos;
        // A header block may arrive in several pieces, so the whole of head is searched again
        // after each one. The last piece may also carry the start of the body.
        while (end == std::string::npos) {
            ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            head.append(buffer.data(), size_t(n));
            end = head.find("\r\n\r\n");
        }
        // Header names are case-insensitive, so both searches below run on a lower-case copy of
        // the headers.
        std::string lower;
        for (char c : head.substr(0, end))
            lower += char(std::tolower(static_cast<unsigned char>(c)));
        size_t at = lower.find("content-length:");
        // 15 is the length of "content-length:", and atoll skips the space after it. Without the
        // header the body is taken as empty.
        int64_t length = at == std::string::npos ? 0 : std::atoll(lower.c_str() + at + 15);
        // curl may hold back a large body until it gets this interim answer, and its wait would
        // count against its time.
        if (lower.find("expect: 100-continue") != std::string::npos)
            ::send(client, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
        // Body bytes that came with the headers count as received: with 1,000 bytes in head and
        // the blank line at 296, 1000 - 296 - 4 = 700. Leaving them out would make the loop below
        // wait for bytes that never come.
        int64_t got = int64_t(head.size() - end - 4);
        while (got < length) {
            ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            got += n;
        }
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
    }

    int listener_ = -1;
    int port_ = 0;
    // Set by the destroying thread and read by the serving one, hence atomic.
    std::atomic<bool> stopping_ { false };
    std::thread thread_;
};

// Writes the file on the first call and returns the same path afterwards. The stream closes as the
// lambda returns, so the file is complete before anyone gets its path.
const std::string& photoFile()
{
    static const std::string path = [] {
        std::string file = std::filesystem::temp_directory_path().string() + "/multipart-bench-" + std::to_string(::getpid()) + ".jpg";
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (int i = 0; i < int(kFileBytes >> 20); ++i) {
            // One byte in every 4096 is set. As j is a multiple of 256, only i survives the cast:
            // i = 3, j = 8192 gives 8195, stored as 3.
            for (size_t j = 0; j < block.size(); j += 4096)
                block[j] = char(i + j);
            out.write(block.data(), std::streamsize(block.size()));
        }
        return file;
    }();
    return path;
}

DiscardServer& server()
{
    static DiscardServer instance;
    return instance;
}

// The peak is a high-water mark for the whole process and never falls, so a run that stays below
// an earlier peak reports no growth. The discard server lives in this process, so its 1 MiB buffer
// counts too.
long peakKilobytes()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_MultipartBody(benchmark::State& state)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(server().port()) + "/upload";
    const long before = peakKilobytes();
    for (auto _ : state) {
        // Body and request are made afresh in each pass, so composing them is part of the measured
        // time.
        net::MultipartBody body("GdSdDiEgRfGfUtGaHaCbFp");
        body.addField("caption", "bench");
        body.addPart({ "Content-Disposition: form-data; name=\"file\"; filename=\"photo.jpg\"", "Content-Type: image/jpg" },
            net::BodyPart::fileRange(fnd::String(photoFile())));
        auto request = net::URLRequest::create(fnd::URL::URLWithString(fnd::String(url)));
        request->setHTTPMethod("POST");
        body.applyTo(*request);
        fnd::Ref<fnd::Error> error;
        if (!net::URLConnection::sendSynchronousRequest(*request, nullptr, &error)) {
            state.SkipWithError("the upload failed");
            return;
        }
    }
    // Only the file's bytes are counted, not the caption or the part headers; BM_CurlF counts the
    // same way, so the two rates compare.
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
    // Linux gives the peak in kilobytes, so a growth of 3,072 is shown as 3.
    state.counters["peak_growth_MiB"] = double(peakKilobytes() - before) / 1024;
}

void BM_CurlF(benchmark::State& state)
{
    if (std::system("command -v curl >/dev/null 2>&1") != 0) {
        state.SkipWithError("curl is missing");
        return;
    }
    // The single quotes keep the shell from ending the command at the semicolon before type=. The
    // field and the part's type match those of the multipart run. Each pass also pays for starting
    // a shell and curl.
    const std::string command = "curl -s -o /dev/null -F caption=bench -F 'file=@" + photoFile() + ";type=image/jpg' http://127.0.0.1:"
        + std::to_string(server().port()) + "/upload";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
}

BENCHMARK(BM_MultipartBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlF)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
