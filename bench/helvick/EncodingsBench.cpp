// MD5 of a file, the cksum CRC and Base64 beside coreutils' md5sum, cksum and
// base64 on the same 1 GiB file, written once per run; the CRC's sliced form
// beside its byte table; LRU queue operations from 1 and 8 threads.

#include "helvick/containers/LRUQueue.hpp"
#include "helvick/encodings/Base64.hpp"
#include "helvick/encodings/NSDataMD5.hpp"

#include "common/checksum/CksumCrc.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kBenchFileSize = size_t(1) << 30;

const std::string& benchFile()
{
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() / "helvick-bench.bin";
        std::ofstream out(p, std::ios::binary);
        std::mt19937_64 random(38);
        std::vector<uint64_t> chunk(1 << 17);
        for (size_t done = 0; done < kBenchFileSize; done += chunk.size() * 8) {
            for (auto& v : chunk)
                v = random();
            out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size() * 8));
        }
        return p.string();
    }();
    return path;
}

const std::string& benchEncodedFile()
{
    static const std::string path = [] {
        const std::string p = benchFile() + ".b64";
        const std::string command = "base64 '" + benchFile() + "' > '" + p + "'";
        if (std::system(command.c_str()) != 0)
            std::abort();
        return p;
    }();
    return path;
}

void runPeer(benchmark::State& state, const std::string& command)
{
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("peer failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchFileSize));
}

uint32_t crcOfFile(bool sliced)
{
    const int fd = ::open(benchFile().c_str(), O_RDONLY);
    std::vector<uint8_t> chunk(1 << 20);
    uint32_t crc = 0;
    uint64_t total = 0;
    ssize_t got;
    while ((got = ::read(fd, chunk.data(), chunk.size())) > 0) {
        crc = sliced ? lumcommon::cksumUpdate(crc, chunk.data(), size_t(got))
                     : lumcommon::cksumUpdateReference(crc, chunk.data(), size_t(got));
        total += uint64_t(got);
    }
    ::close(fd);
    return lumcommon::cksumFinish(crc, total);
}

fnd::Ref<fnd::Data> readWhole(const std::string& path)
{
    return fnd::Data::dataWithContentsOfFile(fnd::String(path));
}

void BM_Md5File(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(NSDataMD5::md5StringWithContentsOfFile(fnd::String(benchFile())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchFileSize));
}
void BM_Md5sumPeer(benchmark::State& state) { runPeer(state, "md5sum '" + benchFile() + "' > /dev/null"); }

void BM_ChecksumSliced(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(crcOfFile(true));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchFileSize));
}
void BM_ChecksumTable(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(crcOfFile(false));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchFileSize));
}
void BM_CksumPeer(benchmark::State& state) { runPeer(state, "cksum '" + benchFile() + "' > /dev/null"); }

// The codec runs in memory, as the peer's work after reading; the file read
// is timed too, to match what the peer does.
void BM_Base64EncodeLines(benchmark::State& state)
{
    for (auto _ : state) {
        auto data = readWhole(benchFile());
        benchmark::DoNotOptimize(Base64CreateDataByEncodingDataWithNewlines(*data, true));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchFileSize));
}
void BM_Base64Peer(benchmark::State& state) { runPeer(state, "base64 '" + benchFile() + "' > /dev/null"); }
void BM_Base64Decode(benchmark::State& state)
{
    for (auto _ : state) {
        auto data = readWhole(benchEncodedFile());
        benchmark::DoNotOptimize(Base64CreateDataByDecodingData(*data));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchFileSize));
}
void BM_Base64DecodePeer(benchmark::State& state) { runPeer(state, "base64 -d '" + benchEncodedFile() + "' > /dev/null"); }

class LruBenchObject final : public fnd::Object { };

void BM_LRUQueue(benchmark::State& state)
{
    static fnd::Ref<LRUQueue> queue;
    static std::vector<fnd::Ref<LruBenchObject>> objects;
    if (state.thread_index() == 0) {
        queue = LRUQueue::create(true);
        objects.clear();
        for (int i = 0; i < 4096; ++i)
            objects.push_back(fnd::make<LruBenchObject>());
    }
    size_t i = size_t(state.thread_index()) * 512;
    for (auto _ : state) {
        auto* object = objects[i++ % objects.size()].get();
        queue->insert(object);
        queue->append(object);
        if (i % 4 == 0)
            benchmark::DoNotOptimize(queue->popLast());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
}

} // namespace

BENCHMARK(BM_Md5File)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Md5sumPeer)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ChecksumSliced)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ChecksumTable)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CksumPeer)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Base64EncodeLines)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Base64Peer)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Base64DecodePeer)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LRUQueue)->Threads(1)->Threads(8);
