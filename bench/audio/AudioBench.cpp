// Decoding a 3-minute 44.1 kHz stereo M4A and FLAC (pink noise made by sox,
// encoded by the ffmpeg tool) to the canonical float format through
// ExtAudioFile, beside `ffmpeg -i f -f f32le -` on the same files in the
// same run. Goal: at most 1.2 × the tool's time. Wall-clock time, one
// thread each.

#include "ToolFixtures.hpp"

#include "au/BufferList.hpp"
#include "au/ExtAudioFile.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

// Makes a noise recording in two compressed forms, then times decoding each inside the process and
// with the external tool. The first call creates the files in a folder named after the process id;
// both decoders make that call before their timed loop. The path string is deliberately never
// freed, so the exit handler can still read it when it removes the folder. If a tool fails, a
// message is printed and the path is returned all the same. Both sides report a frame count, which
// shows whether they decoded the same amount.
const std::string& benchFolder()
{
    static const std::string& folder = *new std::string([] {
        const std::string f = std::filesystem::temp_directory_path() / ("audio-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        const bool made = mediatest::runCommand("sox -n -r 44100 -c 2 -b 16 " + f + "/noise.wav synth 180 pinknoise vol 0.5")
            && mediatest::convertWithTool(f + "/noise.wav", f + "/noise.m4a", "-c:a aac -b:a 256k")
            && mediatest::convertWithTool(f + "/noise.wav", f + "/noise.flac", "-c:a flac");
        if (!made)
            std::fprintf(stderr, "audio_bench: sox and ffmpeg are needed\n");
        std::atexit([] { std::filesystem::remove_all(benchFolder()); });
        return f;
    }());
    return folder;
}

void decodeThroughExtAudioFile(benchmark::State& state, const char* name)
{
    const std::string path = benchFolder() + "/" + name;
    auto buffers = au::BufferList::create(2, 32768);
    int64_t frames = 0;
    for (auto _ : state) {
        au::OSStatus status = 0;
        auto file = au::ExtAudioFile::open(fnd::String(path), &status);
        if (!file) {
            state.SkipWithError("the file does not open");
            return;
        }
        file->setClientDataFormat(au::canonicalFormat(44100, 2, false));
        // Starting from zero in each iteration makes the counter report one decode, not the sum of
        // five.
        frames = 0;
        for (;;) {
            // A read leaves the delivered sizes in the list and in count, so both are set back to
            // the full 32768 frames before the next one. Three minutes are 7,938,000 frames, which
            // takes at least 243 reads.
            buffers->reset();
            au::UInt32 count = 32768;
            if (file->read(&count, &buffers->list()) != 0 || count == 0)
                break;
            frames += count;
            benchmark::DoNotOptimize(buffers->channel(0)[0]);
        }
    }
    state.counters["frames"] = double(frames);
}

void decodeWithTheTool(benchmark::State& state, const char* name)
{
    const std::string path = benchFolder() + "/" + name;
    for (auto _ : state) {
        std::string out;
        if (!mediatest::runCommand("ffmpeg -nostdin -v error -threads 1 -i " + path + " -f f32le -", &out)) {
            state.SkipWithError("the tool failed");
            return;
        }
        // A frame is two 4-byte floats, so 63,504,000 bytes of output are 7,938,000 frames.
        state.counters["frames"] = double(out.size() / 8);
    }
}

// Real time is needed because the tool works in a child process, whose CPU time would not show in
// this process's own.
BENCHMARK_CAPTURE(decodeThroughExtAudioFile, M4A, "noise.m4a")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(decodeWithTheTool, M4A, "noise.m4a")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(decodeThroughExtAudioFile, FLAC, "noise.flac")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(decodeWithTheTool, FLAC, "noise.flac")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
