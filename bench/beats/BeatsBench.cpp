// The whole beat analysis (decode, render, search, results) beside the aubio
// tools, over songs made here with known beats (tests/SongSynthesis): the
// 180 s band song (112 BPM, two breaks, an off-beat hi-hat at its end),
// click tracks at 72 and 150 BPM (44.1, 48 and 22.05 kHz, mono too), the
// 96 to 120 BPM change and the song with a break.
//
// peers/beats_song/{ours,peer}/1: the bench-peers row (scripts/bench-peers
// times aubio as a whole process, this case's first call beside it).
// accuracy/<song>: one analysis by each side with counters: F-measure at
// ±70 ms against the known beats, mean offset (ms), tempo, for ours and for
// `aubio beat` / `aubio tempo`. Songs are written once into the fixture
// folder (LUM_BENCH_BEATS, else /dev/shm or the temporary folder).

#include "TavoloProducer/catalogues/beats/TPAudioAnalyzer.hpp"
#include "TavoloProducer/catalogues/beats/tests/SongSynthesis.hpp"

#include "ToolFixtures.hpp"
#include "PeerCase.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

namespace {

using beats_test::SongPart;
using beats_test::Synthesized;

struct Song {
    const char* name;
    std::function<Synthesized()> make;
};

Synthesized song180()
{
    // 112 BPM: 84 bars (180 s) with two four-bar breaks.
    return beats_test::bandSong({ { 112, 30 }, { 112, 4, false }, { 112, 30 }, { 112, 4, false }, { 112, 16 } }, 44100, 0.3,
        true);
}

const Song kSongs[] = {
    { "song180", song180 },
    { "clicks72_44k", [] { return beats_test::clickTrack(72, 30, 44100, 2); } },
    { "clicks150_44k", [] { return beats_test::clickTrack(150, 30, 44100, 2); } },
    { "clicks100_48k", [] { return beats_test::clickTrack(100, 30, 48000, 2); } },
    { "clicks128_22k_mono", [] { return beats_test::clickTrack(128, 30, 22050, 1); } },
    { "break112", [] { return beats_test::bandSong({ { 112, 8 }, { 112, 4, false }, { 112, 8 } }); } },
    { "change96to120", [] { return beats_test::bandSong({ { 96, 12 }, { 120, 14 } }); } },
};

std::string folder()
{
    const char* env = std::getenv("LUM_BENCH_BEATS");
    std::string f = env && *env ? env : std::filesystem::is_directory("/dev/shm") ? "/dev/shm/lum-bench-beats"
                                                                                 : std::filesystem::temp_directory_path() / "lum-bench-beats";
    std::filesystem::create_directories(f);
    return f;
}

// The song's file (written when missing) and its known beats.
std::string songFile(const Song& song, std::vector<double>* beats = nullptr)
{
    const std::string path = folder() + "/" + song.name + ".wav";
    if (!std::filesystem::exists(path) || beats) {
        const Synthesized s = song.make();
        if (beats)
            *beats = s.beats;
        if (!std::filesystem::exists(path)) {
            const std::string part = path + ".part";
            if (beats_test::writeWav(part, s))
                std::filesystem::rename(part, path);
        }
    }
    return path;
}

bool analyse(const std::string& file, std::vector<double>* beats, float* tempo)
{
    const fnd::String path(file);
    auto analyzer = tavolo::beats::TPAudioAnalyzer::initWithFilePath(&path);
    if (!analyzer || analyzer->analyzeForSensitivity(50) != 0)
        return false;
    if (beats) {
        beats->clear();
        const fnd::Ref<fnd::Array> onsets = analyzer->onsets();
        for (size_t i = 0; onsets && i < onsets->count(); ++i)
            beats->push_back(onsets->objectAtIndex(i).doubleValue());
    }
    if (tempo)
        *tempo = analyzer->tempo();
    return true;
}

std::vector<double> readNumbers(const std::string& text)
{
    std::vector<double> v;
    std::istringstream in(text);
    for (double x; in >> x;)
        v.push_back(x);
    return v;
}

const peers::Registration ours("beats_song", "ours", 3, [] {
    static std::string file;
    return peers::Side {
        [](int) { },
        [] {
            file = songFile(kSongs[0]);
            return std::filesystem::exists(file);
        },
        [] { return analyse(file, nullptr, nullptr); },
    };
});

void accuracy(benchmark::State& state, const Song& song)
{
    std::vector<double> known;
    const std::string file = songFile(song, &known);
    std::vector<double> beats;
    float tempo = 0;
    for (auto _ : state)
        if (!analyse(file, &beats, &tempo)) {
            state.SkipWithError("the analysis failed");
            return;
        }
    const beats_test::Score score = beats_test::scoreBeats(beats, known);
    state.counters["F"] = score.f;
    state.counters["offset_ms"] = score.meanOffset * 1000;
    state.counters["tempo"] = tempo;
    std::string aubioBeats, aubioTempo;
    if (!mediatest::runCommand("aubio beat " + mediatest::shellQuoted(file), &aubioBeats)
        || !mediatest::runCommand("aubio tempo " + mediatest::shellQuoted(file), &aubioTempo)) {
        state.SkipWithError("aubio-tools is needed (scripts/packages-bench.txt)");
        return;
    }
    const beats_test::Score theirs = beats_test::scoreBeats(readNumbers(aubioBeats), known);
    state.counters["aubio_F"] = theirs.f;
    state.counters["aubio_offset_ms"] = theirs.meanOffset * 1000;
    const std::vector<double> theirTempo = readNumbers(aubioTempo);
    state.counters["aubio_tempo"] = theirTempo.empty() ? 0 : theirTempo.front();
}

const bool registered = [] {
    for (const Song& song : kSongs)
        benchmark::RegisterBenchmark((std::string("accuracy/") + song.name).c_str(), accuracy, song)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    return true;
}();

} // namespace
