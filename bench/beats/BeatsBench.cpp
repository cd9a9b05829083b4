// The whole beat analysis (decode, render, 60001, 67002, 67003) of three
// generated 3-minute 44.1 kHz stereo WAVs (120-BPM clicks, a 97-BPM swung
// drum loop, a 140-BPM chord-and-kick mix), beside `aubio beat` and
// `aubio tempo` on the same files in the same run; then the same for the
// tracks of Debian's asc-music (the package file is downloaded, not
// installed, into the machine-wide fixture cache LUM_FIXTURE_CACHE; skipped
// offline). Counters per song: the beat F-measure at ±70 ms against the
// known beats (generated songs) and against aubio's, and the tempo against
// aubio's (1: within 4 %, 2: an octave off, 0: neither). Run it under
// `taskset -c 0` for one core. Wall-clock time.

#include "TavoloProducer/catalogues/beats/TPAudioAnalyzer.hpp"

#include "ToolFixtures.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace {

struct Song {
    const char* name;
    double bpm;
    double swing;      // delay of every second beat, in beats
    const char* voice; // the sound of a beat (t is the time since it)
};

const Song kSongs[] = {
    { "clicks120", 120, 0, "sin(2*PI*1000*T)*exp(-T*300)*lt(T\\,0.01)" },
    { "swung97", 97, 0.12, "0.7*sin(2*PI*(50+90*exp(-T*40))*T)*exp(-T*25)+0.2*sin(2*PI*6100*T)*sin(2*PI*4513*T)*exp(-T*60)" },
    { "chords140", 140, 0,
        "0.6*sin(2*PI*(55+100*exp(-T*40))*T)*exp(-T*20)+0.1*(sin(2*PI*220*t)+sin(2*PI*277.2*t)+sin(2*PI*329.6*t))" },
};
constexpr double kSeconds = 180;

const std::string& folder()
{
    // Never destroyed, so that the exit handler can still read it.
    static const std::string& f = *new std::string([] {
        const std::string made = std::filesystem::temp_directory_path() / ("beats-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        return made;
    }());
    static const bool cleaned = (std::atexit([] { std::filesystem::remove_all(folder()); }), true);
    (void)cleaned;
    return f;
}

// The asc-music tracks: from the fixture cache, else downloaded into it.
std::vector<std::string> ascTracks()
{
    const char* env = std::getenv("LUM_FIXTURE_CACHE");
    const std::string cache = std::string(env && *env ? env : "/var/cache/lumetra-fixtures") + "/asc-music";
    auto list = [&] {
        std::vector<std::string> tracks;
        std::error_code error;
        if (std::filesystem::is_directory(cache, error))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(cache, error))
                if (entry.is_regular_file() && (entry.path().extension() == ".ogg" || entry.path().extension() == ".mp3"))
                    tracks.push_back(entry.path());
        std::sort(tracks.begin(), tracks.end());
        return tracks;
    };
    return list();
}

std::vector<double> knownBeats(const Song& s)
{
    std::vector<double> beats;
    const double period = 60 / s.bpm;
    for (int k = 0; k * period < kSeconds; ++k)
        beats.push_back(k * period + (k % 2 ? s.swing * period : 0));
    return beats;
}

std::string songPath(const Song& s)
{
    const std::string path = folder() + "/" + s.name + ".wav";
    if (std::filesystem::exists(path))
        return path;
    const double period = 60 / s.bpm;
    // T: the time since the last beat (a swung beat starts late).
    std::ostringstream t;
    t.precision(12);
    t << "(mod(t\\," << 2 * period << ")-" << s.swing * period << "*gte(mod(t\\," << 2 * period << ")\\," << period
      << "))";
    std::string phase = t.str();
    std::ostringstream T;
    T.precision(12);
    T << "mod(" << phase << "+" << 2 * period << "\\," << period << ")";
    std::string voice = s.voice;
    for (size_t at; (at = voice.find('T')) != std::string::npos;)
        voice.replace(at, 1, T.str());
    const std::string expr = "aevalsrc='" + voice + "|" + voice + "':s=44100:d=" + std::to_string(int(kSeconds));
    mediatest::runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i " + expr + " -c:a pcm_s16le " + mediatest::shellQuoted(path));
    return path;
}

double fMeasure(const std::vector<double>& found, const std::vector<double>& reference, double lag = 0)
{
    if (found.empty() || reference.empty())
        return 0;
    std::vector<bool> used(reference.size());
    size_t hits = 0;
    for (double b : found) {
        for (size_t i = 0; i < reference.size(); ++i)
            if (!used[i] && std::fabs(b - lag - reference[i]) <= 0.07) {
                used[i] = true;
                ++hits;
                break;
            }
    }
    const double precision = double(hits) / double(found.size()), recall = double(hits) / double(reference.size());
    return precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
}

std::vector<double> readNumbers(const std::string& text)
{
    std::vector<double> v;
    std::istringstream in(text);
    for (double x; in >> x;)
        v.push_back(x);
    return v;
}

void analyse(benchmark::State& state, const std::string& file, const std::vector<double>& known)
{
    const fnd::String path(file);
    std::vector<double> beats;
    float tempo = 0;
    for (auto _ : state) {
        auto analyzer = tavolo::beats::TPAudioAnalyzer::initWithFilePath(&path);
        if (!analyzer || analyzer->analyzeForSensitivity(50) != 0) {
            state.SkipWithError("the analysis failed");
            return;
        }
        beats.clear();
        const fnd::Ref<fnd::Array> onsets = analyzer->onsets();
        for (size_t i = 0; onsets && i < onsets->count(); ++i)
            beats.push_back(onsets->objectAtIndex(i).doubleValue());
        tempo = analyzer->tempo();
    }
    std::string aubioBeats, aubioTempo;
    mediatest::runCommand("aubio beat " + mediatest::shellQuoted(file), &aubioBeats);
    mediatest::runCommand("aubio tempo " + mediatest::shellQuoted(file), &aubioTempo);
    const std::vector<double> theirs = readNumbers(aubioBeats);
    const std::vector<double> theirTempo = readNumbers(aubioTempo);
    // Frame k is stamped at k / frame rate: the constant lag (the median
    // offset to the reference beats) is removed before the F-measure.
    auto lagTo = [&](const std::vector<double>& reference) {
        std::vector<double> offsets;
        for (double b : beats) {
            double best = 1e9;
            for (double k : reference)
                if (std::fabs(b - k) < std::fabs(best))
                    best = b - k;
            offsets.push_back(best);
        }
        std::sort(offsets.begin(), offsets.end());
        return offsets.empty() ? 0.0 : offsets[offsets.size() / 2];
    };
    state.counters["tempo"] = tempo;
    if (!known.empty()) {
        const double lag = lagTo(known);
        state.counters["lag_ms"] = lag * 1000;
        state.counters["F_known"] = fMeasure(beats, known, lag);
        state.counters["aubio_F_known"] = fMeasure(theirs, known);
    }
    state.counters["F_aubio"] = fMeasure(beats, theirs, lagTo(theirs));
    if (!theirTempo.empty() && theirTempo.front() > 0) {
        const double ratio = tempo / theirTempo.front();
        state.counters["aubio_tempo"] = theirTempo.front();
        state.counters["tempo_agrees"] = std::fabs(ratio - 1) <= 0.04 ? 1
            : (std::fabs(ratio - 2) <= 0.08 || std::fabs(ratio - 0.5) <= 0.02) ? 2 : 0;
    }
}

void ours(benchmark::State& state, int song) { analyse(state, songPath(kSongs[song]), knownBeats(kSongs[song])); }

void aubio(benchmark::State& state, const std::string& path, const char* tool)
{
    for (auto _ : state) {
        std::string out;
        if (!mediatest::runCommand(std::string("aubio ") + tool + " " + mediatest::shellQuoted(path), &out)) {
            state.SkipWithError("aubio-tools is needed (scripts/setup bench)");
            return;
        }
    }
}

void registerAll()
{
    auto add = [](const std::string& name, auto&& ourRun, const std::string& path) {
        benchmark::RegisterBenchmark(("ours/" + name).c_str(), ourRun)->Unit(benchmark::kMillisecond)->Iterations(3);
        benchmark::RegisterBenchmark(("aubio_beat/" + name).c_str(), aubio, path, "beat")->Unit(benchmark::kMillisecond)->Iterations(3);
        benchmark::RegisterBenchmark(("aubio_tempo/" + name).c_str(), aubio, path, "tempo")->Unit(benchmark::kMillisecond)->Iterations(3);
    };
    for (int i = 0; i < 3; ++i)
        add(kSongs[i].name, [i](benchmark::State& state) { ours(state, i); }, songPath(kSongs[i]));
    for (const std::string& track : ascTracks())
        add("asc/" + std::filesystem::path(track).stem().string(),
            [track](benchmark::State& state) { analyse(state, track, {}); }, track);
}

const bool registered = (registerAll(), true);

} // namespace
