// MD5 of a file, the cksum CRC and Base64 beside coreutils' md5sum, cksum and
// base64 on the same 1 GiB file, written once per run; the CRC's folding and
// sliced forms beside its byte table; LRU queue operations from 1 and 8
// threads.
// The peers stream a file through a small buffer. Our Base64 takes data in
// memory and answers new data, so its rows read the file once, before the
// timed loop, and come in three parts: the whole call (the output
// allocation included), the codec alone into a buffer already touched, and
// the output allocation alone (a fresh vector of the output's size, filled,
// as plain as std::vector makes it and with huge pages asked for, as the
// codec does). On machines where first-touch page faults are slow the
// allocation is most of the whole call.

#include "helvick/containers/LRUQueue.hpp"
#include "helvick/encodings/Base64.hpp"
#include "helvick/encodings/NSDataMD5.hpp"

#include "common/checksum/CksumCrc.hpp"

#include <benchmark/benchmark.h>

#include <sys/mman.h>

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

/// Writes a file's dirty pages out, so that no row's timing pays for the
/// write-back of the file it reads.
void flushToDisk(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0)
        std::abort();
    ::close(fd);
}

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
        out.close();
        flushToDisk(p.string());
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
        flushToDisk(p);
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

enum class CrcForm { dispatched, sliced, table };

uint32_t crcOfFile(CrcForm form)
{
    const int fd = ::open(benchFile().c_str(), O_RDONLY);
    std::vector<uint8_t> chunk(1 << 20);
    uint32_t crc = 0;
    uint64_t total = 0;
    ssize_t got;
    while ((got = ::read(fd, chunk.data(), chunk.size())) > 0) {
        switch (form) {
        case CrcForm::dispatched:
            crc = lumcommon::cksumUpdate(crc, chunk.data(), size_t(got));
            break;
        case CrcForm::sliced:
            crc = lumcommon::cksumUpdateSliced(crc, chunk.data(), size_t(got));
            break;
        case CrcForm::table:
            crc = lumcommon::cksumUpdateReference(crc, chunk.data(), size_t(got));
            break;
        }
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

/// The peer's first number, to check that the answers are the same.
uint32_t peerCksum()
{
    const std::string command = "cksum '" + benchFile() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    unsigned long value = 0;
    if (!pipe || std::fscanf(pipe, "%lu", &value) != 1)
        std::abort();
    ::pclose(pipe);
    return uint32_t(value);
}

void crcRows(benchmark::State& state, CrcForm form)
{
    uint32_t crc = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(crc = crcOfFile(form));
    if (crc != peerCksum())
        state.SkipWithError("CRC differs from cksum");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchFileSize));
}
void BM_Checksum(benchmark::State& state) { crcRows(state, CrcForm::dispatched); }
void BM_ChecksumSliced(benchmark::State& state) { crcRows(state, CrcForm::sliced); }
void BM_ChecksumTable(benchmark::State& state) { crcRows(state, CrcForm::table); }
void BM_CksumPeer(benchmark::State& state) { runPeer(state, "cksum '" + benchFile() + "' > /dev/null"); }

// The files' contents, read once (not timed).
const fnd::Data& benchData()
{
    static const fnd::Ref<fnd::Data> data = readWhole(benchFile());
    return *data;
}
const fnd::Data& benchEncodedData()
{
    static const fnd::Ref<fnd::Data> data = readWhole(benchEncodedFile());
    return *data;
}

void BM_Base64EncodeLines(benchmark::State& state)
{
    const fnd::Data& data = benchData();
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64CreateDataByEncodingDataWithNewlines(data, true));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchFileSize));
}
void BM_Base64EncodeLinesCodecOnly(benchmark::State& state)
{
    const fnd::Data& data = benchData();
    std::vector<uint8_t> out(Base64EncodedLength(data.length(), true), 1);
    for (auto _ : state) {
        Base64EncodeInto(data.bytes(), data.length(), true, out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchFileSize));
}
void BM_Base64Peer(benchmark::State& state) { runPeer(state, "base64 '" + benchFile() + "' > /dev/null"); }
void BM_Base64Decode(benchmark::State& state)
{
    const fnd::Data& data = benchEncodedData();
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64CreateDataByDecodingData(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchFileSize));
}
void BM_Base64DecodeCodecOnly(benchmark::State& state)
{
    const fnd::Data& data = benchEncodedData();
    std::vector<uint8_t> out(Base64DecodedLengthBound(data.length()), 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Base64DecodeInto(data.bytes(), data.length(), out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchFileSize));
}
void BM_Base64DecodePeer(benchmark::State& state) { runPeer(state, "base64 -d '" + benchEncodedFile() + "' > /dev/null"); }

/// A fresh vector of `length` bytes, filled: the first touch of its pages.
void freshVector(size_t length, bool hugePages)
{
    std::vector<uint8_t> out;
    out.reserve(length);
    if (hugePages) {
        constexpr uintptr_t kHuge = uintptr_t(2) << 20;
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(out.data()) + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(out.data()) + length) & ~(kHuge - 1);
        if (end > begin)
            ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    out.resize(length);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
}
// The output of the encoder with line breaks, then of the decoder.
void BM_OutputAllocation(benchmark::State& state)
{
    const bool encoded = state.range(0) == 0;
    const size_t length = encoded ? Base64EncodedLength(kBenchFileSize, true) : kBenchFileSize;
    for (auto _ : state)
        freshVector(length, state.range(1) != 0);
    state.SetLabel(std::string(encoded ? "encoded size" : "decoded size") + (state.range(1) ? ", huge pages" : ", plain"));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchFileSize));
}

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
BENCHMARK(BM_Checksum)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ChecksumSliced)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ChecksumTable)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CksumPeer)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Base64EncodeLines)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Base64EncodeLinesCodecOnly)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Base64Peer)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Base64DecodeCodecOnly)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Base64DecodePeer)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OutputAllocation)->Unit(benchmark::kMillisecond)->Iterations(2)->ArgsProduct({ { 0, 1 }, { 0, 1 } });
BENCHMARK(BM_LRUQueue)->Threads(1)->Threads(8);
