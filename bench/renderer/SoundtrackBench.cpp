// The export soundtrack of a 10-minute show: 20 songs of 30 s (2 s fades)
// as background music and 10 movie slides of 8 s (0.5 s fades) in a serial
// foreground, each ducking the music to 0.25 with 1 s ramps. Ours: laid out
// by the export builder, its envelopes turned into tween tracks
// (ApplyFadingAndDuckingToMovie) and rendered offline to 48 kHz stereo float
// by the media library's timeline mixer. Beside it, in the same run, the
// ffmpeg program renders the same files with the same fades and ducks as one
// afade/adelay/volume/amix filter graph to a null output, one thread each.
// Reported: seconds of sound per second (sound_per_s); goal: ours at least
// the tool's rate.

#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"
#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Audio/TCSong.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRFadeAndDuck.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRRendererAudioSupport.hpp"
#include "ToolFixtures.hpp"
#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/PropertyList.hpp"
#include "media/Movie.hpp"
#include "media/TimelineMixer.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The numbers tie together: 20 songs of 30 s and 10 slide plugs of 60 s each fill exactly 600 s,
// the show length. Changing one means changing the others. The movie length and start also appear
// as literals in the show-time script of writeEffect and in the ffmpeg command that makes the
// movies.
constexpr int kSongs = 20, kMovies = 10;
constexpr double kSongLength = 30, kMovieLength = 8, kShowLength = 600, kSlidePlug = 60;
constexpr double kSongFade = 2, kMovieFade = 0.5, kMovieStart = 1;

class BenchAssets final : public MediaManagementProtocol {
public:
    // Tells movies from songs by file suffix alone: show() writes the movies as .mkv and the songs
    // as .wav, and stopTimeForAsset relies on this split to give 8 s or 30 s.
    bool isSupportedMovie(fnd::Object* asset) override
    {
        auto path = MediaWorkingPathOfAsset(asset);
        return path && path->hasSuffix(fnd::String(".mkv"));
    }
    fnd::Size resolutionForAsset(fnd::Object*) override { return {}; }
    double startTimeForAsset(fnd::Object*) override { return 0; }
    double stopTimeForAsset(fnd::Object* asset) override
    {
        return isSupportedMovie(asset) ? kMovieLength : kSongLength;
    }
    fnd::Value attributeForAssetForKey(fnd::Object*, const fnd::String&) override { return {}; }
};

// The fixture both benchmarks share: the generated media files, the montage that plays them and
// the two plugs whose audio is laid out. The flag ready stays false until everything is built, and
// the benchmarks must check it before they use the plugs.
struct Show {
    std::string folder;
    std::vector<std::string> songs, movies;
    fnd::Ref<TCMontage> montage;
    fnd::Ref<TCPlugParallel> music, slides;
    BenchAssets assets;
    bool ready = false;
};

// One effect of one image input whose show-time script shows the slide from
// 1 s for the movie's length; written before the effect manager's first use.
void writeEffect(const fs::path& data)
{
    const fs::path resources
        = data / "WendlowSlideshow" / "Effects" / "Bench.tvlEffect" / "Contents" / "Resources";
    fs::create_directories(resources);
    // The literal "[1, 8]" has to agree with kMovieStart and kMovieLength, because toolCommand
    // places its delays and ducks from those constants.
    auto inputs = fnd::Array::create({ fnd::Value(
        fnd::Dictionary::create({ { fnd::String("showTimeScript"), fnd::String("[1, 8]") } })) });
    fnd::plist::writeFile((resources / "EffectDescription.plist").string(),
        fnd::Dictionary::create({ { fnd::String("imageInputInfo"), inputs } }),
        fnd::plist::Format::XML, false);
    fnd::plist::writeFile((resources / "LocalizedDescription.plist").string(),
        fnd::Dictionary::create({ { fnd::String("_LOCALIZABLE_"), fnd::Dictionary::create() } }),
        fnd::plist::Format::XML, false);
    std::ofstream(resources / "Main.qtz") << "";
}

// Builds the fixture on the first call and returns the same one afterwards. The object is
// allocated with new and never deleted, so the exit handler can still read its folder while
// statics are being torn down.
Show& show()
{
    static Show& s = *new Show([] {
        Show made;
        // The process id in the name keeps the files of two simultaneous runs apart.
        made.folder
            = fs::temp_directory_path() / ("soundtrack-bench-" + std::to_string(::getpid()));
        fs::create_directories(made.folder);
        writeEffect(fs::path(made.folder) / "data");
        ::setenv("XDG_DATA_HOME", (fs::path(made.folder) / "data").c_str(), 1);
        bool ok = true;
        for (int i = 0; i < kSongs && ok; ++i) {
            made.songs.push_back(made.folder + "/song" + std::to_string(i) + ".wav");
            // Each song gets its own pitch, from 220 Hz for song 0 to 600 Hz for song 19. The
            // movies below run from 1000 to 1450 Hz, so no two sources share a frequency.
            ok = mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency="
                + std::to_string(220 + 20 * i) + ":sample_rate=48000:duration="
                + std::to_string(kSongLength) + " -ac 2 " + made.songs.back());
        }
        for (int i = 0; i < kMovies && ok; ++i) {
            made.movies.push_back(made.folder + "/movie" + std::to_string(i) + ".mkv");
            ok = mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency="
                + std::to_string(1000 + 50 * i)
                + ":sample_rate=48000:duration=8 -f lavfi -i color=size=64x48:rate=10:duration=8 "
                  "-c:v mpeg4 -c:a flac -ac 2 "
                + made.movies.back());
        }
        // A failed command ends both loops through ok. The fixture is then returned with ready
        // still false, and each benchmark reports an error rather than timing an incomplete show.
        if (!ok) {
            std::fprintf(stderr, "soundtrack_bench: the ffmpeg program is needed\n");
            return made;
        }
        made.montage = TCMontage::createFromScratch();
        auto& montage = *made.montage;
        montage.lock();
        montage.rootPlug()->setMainDuration(kShowLength);
        auto root = fnd::dynamicRefCast<TCContainerParallelizer>(montage.rootPlug()->container());
        auto musicEffect = montage.createEffectContainer();
        musicEffect->setEffectID(fnd::String("Bench"));
        // The plug names "backgroundAudio" and "main" are repeated in BuildAndMix as the group
        // names of the soundtrack, so they must be kept the same in both places.
        made.music = root->setPlugForContainer(musicEffect, fnd::String("backgroundAudio"));
        made.music->setMainDuration(kShowLength);
        auto playlist = musicEffect->audioPlaylistCreateIfNeeded();
        for (const auto& path : made.songs)
            playlist->addSongForAsset(montage.audioAssetForFileAtPath(fnd::String(path)));
        for (const auto& song : *playlist->orderedSongs()) {
            song->setFadeInDuration(kSongFade);
            song->setFadeOutDuration(kSongFade);
        }
        auto serial = montage.createSerializerContainer();
        made.slides = root->setPlugForContainer(serial, fnd::String("main"));
        made.slides->setMainDuration(kShowLength);
        for (const auto& path : made.movies) {
            auto effect = montage.createEffectContainer();
            effect->setEffectID(fnd::String("Bench"));
            // The serial container plays its plugs one after another, so movie j's plug starts at
            // 60 * j seconds and its sound one second later.
            auto plug = serial->addPlugForContainer(effect);
            plug->setMainDuration(kSlidePlug);
            auto added = effect->addSlidesForAssets(
                { montage.videoAssetForFileAtPath(fnd::String(path)) });
            added[0]->setAudioFadeInDuration(kMovieFade);
            added[0]->setAudioFadeOutDuration(kMovieFade);
        }
        montage.unlock();
        made.ready = true;
        std::atexit([] { fs::remove_all(show().folder); });
        return made;
    }());
    return s;
}

// Packs the fade envelopes of one build into a dictionary from track name to raw bytes, the form
// handed to ApplyFadingAndDuckingToMovie.
fnd::Ref<fnd::Dictionary> fadingGroup(const TRSoundtrackBuild& build)
{
    auto tracks = fnd::Dictionary::createMutable();
    for (const auto& [name, envelope] : build.fadingTimVols) {
        // The local keeps the bytes alive while data() and size() are read from the same buffer.
        const auto bytes = envelope.bytes();
        tracks->setObject(fnd::Value(fnd::Data::create(bytes.data(), bytes.size())),
            fnd::Value(fnd::String(name)));
    }
    return tracks;
}

// Packs one group's ducking envelopes with its priority. BuildAndMix gives the music 0 and the
// slides 1.
fnd::Ref<fnd::Dictionary> duckingInfo(const TRSoundtrackBuild& build, int priority)
{
    auto list = fnd::Array::createMutable();
    for (const auto& envelope : build.duckingTimVols) {
        const auto bytes = envelope.bytes();
        list->addObject(fnd::Value(fnd::Data::create(bytes.data(), bytes.size())));
    }
    return fnd::Dictionary::create({ { fnd::String(kTRAudioPriorityKey), fnd::Value(priority) },
        { fnd::String(kTRDuckingTimVolsKey), fnd::Value(list) } });
}

void BuildAndMix(benchmark::State& state)
{
    // Fetched before the timed loop, so generating the media and building the montage do not count
    // towards the rate.
    Show& s = show();
    if (!s.ready) {
        state.SkipWithError("no show");
        return;
    }
    gAutomaticFadeOutAndDucking = true;
    // One block is one second of sound, so the render loop below makes 600 passes over the show.
    constexpr int64_t kBlock = media::TimelineMixer::kSampleRate;
    std::vector<float> left(kBlock), right(kBlock);
    for (auto _ : state) {
        // The movie and both builds are made anew in each iteration, so the time covers layout,
        // envelopes and mixing together.
        double energy = 0;
        auto movie = media::Movie::createEditable();
        TRSoundtrackBuild musicBuild, slideBuild;
        TRRendererAudioSupport::_addAudioPlaylistsFromPlug(*s.music, *movie, 0, kShowLength,
            fnd::String("backgroundAudio"), true, musicBuild, &s.assets);
        TRRendererAudioSupport::_addAudioPlaylistsFromPlug(
            *s.slides, *movie, 0, kShowLength, fnd::String("main"), true, slideBuild, &s.assets);
        // The group keys must match the names given to the two layout calls above, and those calls
        // must come first because they fill the builds read here.
        auto fading
            = fnd::Dictionary::create({ { fnd::String("backgroundAudio"), fadingGroup(musicBuild) },
                { fnd::String("main"), fadingGroup(slideBuild) } });
        auto ducking = fnd::Dictionary::create(
            { { fnd::String("backgroundAudio"), duckingInfo(musicBuild, 0) },
                { fnd::String("main"), duckingInfo(slideBuild, 1) } });
        ApplyFadingAndDuckingToMovie(
            movie.get(), kShowLength, 0, 1.0f, fading.get(), ducking.get());
        // The mixer is created only after the fades and ducks have been applied to the movie it
        // reads.
        media::TimelineMixer mixer(movie);
        for (int64_t done = 0; done < int64_t(kShowLength) * kBlock; done += kBlock) {
            if (!mixer.render(left.data(), right.data(), kBlock)) {
                state.SkipWithError("the mixer could not read a track");
                return;
            }
            // Only the left channel is summed, which matches the division by 600 * kBlock samples
            // below. A full-level sine of amplitude 1/8 has a mean square of 1/128, about 0.0078,
            // well above the limit of 0.001 even with fades and ducks. The negated comparison also
            // rejects a NaN.
            for (float sample : left)
                energy += double(sample) * sample;
        }
        // The mix must hold the show's sound (mean square of a sine at 1/8).
        if (!(energy / (kShowLength * kBlock) > 1e-3)) {
            state.SkipWithError("the mix is silent");
            return;
        }
        // One ducking envelope is expected per movie, ten over both groups.
        if (musicBuild.duckingTimVols.size() + slideBuild.duckingTimVols.size() != kMovies) {
            state.SkipWithError("the slides did not duck");
            return;
        }
    }
    // The counter is multiplied by the iterations and divided by the elapsed time: an iteration of
    // 2 s reports 600 / 2 = 300 seconds of sound per second.
    state.counters["sound_per_s"]
        = benchmark::Counter(kShowLength, benchmark::Counter::kIsIterationInvariantRate);
}

// The same mix as one filter graph of the ffmpeg program.
std::string toolCommand(const Show& s)
{
    // Songs are listed before movies, so song i is ffmpeg input i and movie j is input kSongs + j.
    // The stream labels below depend on that order.
    std::ostringstream graph, inputs;
    for (const auto& path : s.songs)
        inputs << " -i " << path;
    for (const auto& path : s.movies)
        inputs << " -i " << path;
    // Fades are applied before the delay, so their times count from the song's own start: the
    // fade-out begins at 28 s. Song 2 is then delayed by 60000 ms, and all=1 delays both channels.
    for (int i = 0; i < kSongs; ++i)
        graph << "[" << i << ":a]afade=t=in:st=0:d=" << kSongFade
              << ",afade=t=out:st=" << kSongLength - kSongFade << ":d=" << kSongFade
              << ",adelay=delays=" << int(i * kSongLength * 1000) << ":all=1[s" << i << "];";
    for (int i = 0; i < kSongs; ++i)
        graph << "[s" << i << "]";
    // With normalize=0 amix adds its inputs at full level instead of scaling them down by their
    // number. The volume expression depends on t, so eval=frame is needed to recompute it during
    // playback. The single quotes keep its commas from being read as filter separators.
    graph << "amix=inputs=" << kSongs << ":normalize=0:duration=longest,volume=eval=frame:volume='";
    for (int j = 0; j < kMovies; ++j) {
        // Each movie contributes a factor that is 1 outside its own window, so multiplying them
        // leaves one duck at a time. For j = 1, a is 61 and e is 69: the gain falls from 1 at 60 s
        // to 0.25 at 61 s, holds until 69 s and is back at 1 by 70 s. At 60.5 s it is 1 - 0.75 *
        // 0.5 = 0.625.
        const double a = j * kSlidePlug + kMovieStart, e = a + kMovieLength;
        graph << (j ? "*" : "") << "if(lt(t," << a - 1 << "),1,if(lt(t," << a << "),1-0.75*(t-"
              << a - 1 << "),if(lt(t," << e << "),0.25,if(lt(t," << e + 1 << "),0.25+0.75*(t-" << e
              << "),1))))";
    }
    graph << "'[bg];";
    // Movie 1 is delayed by (60 + 1) * 1000 = 61000 ms, the moment its duck reaches the bottom.
    for (int j = 0; j < kMovies; ++j)
        graph << "[" << kSongs + j << ":a]afade=t=in:st=0:d=" << kMovieFade
              << ",afade=t=out:st=" << kMovieLength - kMovieFade << ":d=" << kMovieFade
              << ",adelay=delays=" << int((j * kSlidePlug + kMovieStart) * 1000) << ":all=1[m" << j
              << "];";
    // The movies join after the volume filter, so only the music is ducked. The mix has kMovies +
    // 1 inputs because the finished music counts as one.
    graph << "[bg]";
    for (int j = 0; j < kMovies; ++j)
        graph << "[m" << j << "]";
    graph << "amix=inputs=" << kMovies + 1
          << ":normalize=0:duration=longest,aformat=sample_fmts=fltp:sample_rates=48000:channel_"
             "layouts=stereo[out]";
    return "ffmpeg -nostdin -v error -threads 1 -filter_complex_threads 1" + inputs.str()
        + " -filter_complex " + mediatest::shellQuoted(graph.str()) + " -map [out] -f null -";
}

void ToolFilterGraph(benchmark::State& state)
{
    Show& s = show();
    if (!s.ready) {
        state.SkipWithError("no show");
        return;
    }
    // Built once outside the loop. What is timed is the whole run of the program, including its
    // start-up and the decoding of its inputs.
    const std::string command = toolCommand(s);
    for (auto _ : state)
        if (!mediatest::runCommand(command)) {
            state.SkipWithError("the tool failed");
            return;
        }
    state.counters["sound_per_s"]
        = benchmark::Counter(kShowLength, benchmark::Counter::kIsIterationInvariantRate);
}

// A single iteration already mixes ten minutes of sound, so the five repetitions supply the spread
// and the median instead of more iterations.
BENCHMARK(BuildAndMix)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
// Real time matters here because the work happens in a child process, whose CPU time would not
// show up in this process's own figure.
BENCHMARK(ToolFilterGraph)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);

} // namespace
