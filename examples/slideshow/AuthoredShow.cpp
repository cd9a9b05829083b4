/*
 * Synthesises a song by running sox, turns photographs and a song into a slideshow document, and
 * saves or reopens that document as a package. writeSong leaves a finished sound file at a path of
 * the kind authorShow takes; the document authorShow returns can go to saveShow, and openShow
 * reads a package back into a new one. The two export helpers touch no document: they compute from
 * size, duration and frame rate, so give both the same rate. Failures come back as false or null,
 * with the reason in an optional out parameter.
 */
#include "AuthoredShow.hpp"

#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/document/document/TPDocumentKeys.hpp"
#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"

#include "TavoloExporter/Source/Exporter/TEExporterConstants.hpp"

#include "appkit/Document.hpp"
#include "fnd/Data.hpp"
#include "media/ExportSession.hpp"
#include "media/ExportSettings.hpp"
#include "media/MovieAttributes.hpp"
#include "fnd/Array.hpp"
#include "fnd/URL.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program; run passes it on so that the tool inherits the
// host's environment.
extern char** environ;

namespace demo {

namespace {

namespace fs = std::filesystem;

// Runs the tool with its arguments (no shell), its output discarded; true on exit status 0.
bool run(const std::vector<std::string>& argv)
{
    // posix_spawnp wants a null-terminated array of mutable pointers. These borrow the strings of
    // argv, which outlive the call.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened in the child only, so the host's own output is unaffected. The mode 0 has no effect
    // without O_CREAT.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Searches PATH for the tool and returns the error number itself rather than setting errno.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    // A signal can interrupt the wait before the child has ended, hence the retry on EINTR.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // Death by a signal counts as failure too, since there is no exit status to read then.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool writeSong(const std::string& path, int bars, std::string* error)
{
    // Returns false so that a caller can report and leave in one statement; `error` may be null.
    const auto failed = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    // Zero bars would give zero phrases below and a repeat count of -1.
    if (bars < 1)
        return failed("a song needs at least one bar");
    std::error_code ec;
    // The parts folder sits beside the target, so the final rename stays within one directory tree
    // and needs no copy.
    const fs::path work = fs::path(path).parent_path() / (fs::path(path).filename().string() + ".parts");
    fs::create_directories(work, ec);
    const auto part = [&](const char* name) { return (work / name).string(); };
    // The voices and chords share one rate and are mono, because sox needs matching inputs to join
    // or mix them.
    const std::string rate = "44100";
    // One beat of the kick and the bass (half a second), two of the snare
    // (silent, then struck: the second and fourth beats of a bar).
    const bool voices = run({ "sox", "-n", "-r", rate, "-c", "1", part("kick.wav"), "synth", "0.15", "sine", "120:45", "fade",
                            "0", "0.15", "0.12", "pad", "0", "0.35" })
        && run({ "sox", "-n", "-r", rate, "-c", "1", part("snare.wav"), "synth", "0.12", "whitenoise", "bandpass", "1800",
            "1000", "fade", "0", "0.12", "0.1", "vol", "0.5", "pad", "0.5", "0.38" })
        && run({ "sox", "-n", "-r", rate, "-c", "1", part("bass.wav"), "synth", "0.4", "sawtooth", "55", "lowpass", "300",
            "fade", "0.005", "0.4", "0.1", "vol", "0.5", "pad", "0", "0.1" });
    if (!voices)
        return failed("sox could not make the song's voices (is sox installed?)");
    const char* chords[4][3] = { { "261.63", "329.63", "392.00" }, { "220.00", "261.63", "329.63" },
        { "174.61", "220.00", "261.63" }, { "196.00", "246.94", "293.66" } };
    // Kept in playing order: sox joins its inputs in the order given, so the rows of the table
    // become bars one to four, 2 s each.
    std::vector<std::string> chordFiles;
    for (int c = 0; c < 4; ++c) {
        chordFiles.push_back(part(("chord" + std::to_string(c) + ".wav").c_str()));
        if (!run({ "sox", "-n", "-r", rate, "-c", "1", chordFiles.back(), "synth", "2", "sine", chords[c][0], "sine",
                chords[c][1], "sine", chords[c][2], "channels", "1", "fade", "0.05", "2", "0.2", "vol", "0.25" }))
            return failed("sox could not make the song's chords");
    }
    // Four bars (a phrase of 8 s), repeated and cut to the bars asked for.
    const std::string beats = std::to_string(4 * 4 - 1);
    std::vector<std::string> chordsArgs { "sox" };
    chordsArgs.insert(chordsArgs.end(), chordFiles.begin(), chordFiles.end());
    chordsArgs.push_back(part("chords.wav"));
    // Rounds up to whole phrases, which the trim then cuts. For 5 bars: (5 + 3) / 4 = 2 phrases,
    // 16 s, cut to 5 * 4 * 0.5 = 10 s.
    const int phrases = (bars + 3) / 4;
    const std::string seconds = std::to_string(bars * 4 * kSongBeat);
    // Each step reads files made by earlier ones, and the chain stops at the first failure. sox's
    // repeat counts the extra plays: 15 gives 16 beats of 0.5 s and 7 gives 8 snare parts of 1 s,
    // both 8 s like the four chords. The rename comes last, so `path` is only replaced by a
    // finished song.
    const bool mixed = run({ "sox", part("kick.wav"), part("kicks.wav"), "repeat", beats })
        && run({ "sox", part("snare.wav"), part("snares.wav"), "repeat", std::to_string(4 * 2 - 1) })
        && run({ "sox", part("bass.wav"), part("basses.wav"), "repeat", beats }) && run(chordsArgs)
        && run({ "sox", "-m", part("kicks.wav"), part("snares.wav"), part("basses.wav"), part("chords.wav"), part("phrase.wav") })
        && run({ "sox", part("phrase.wav"), "-c", "2", part("song.wav"), "repeat", std::to_string(phrases - 1), "trim", "0",
            seconds })
        && (fs::rename(part("song.wav"), path, ec), !ec);
    // `mixed` already holds the outcome, so reusing `ec` here cannot change it.
    fs::remove_all(work, ec);
    return mixed ? true : failed("sox could not mix the song into " + path);
}

fnd::Ref<fnd::Dictionary> showOptions(const std::string& title, uint64_t seed)
{
    using fnd::Value;
    return fnd::Dictionary::create({ { Value(kTPAuthoringStyleID), Value(kShowStyle) }, { Value(kTPAuthoringSeed), Value(seed) },
        { Value(kTPAuthoringAudioScalingMode), Value(1) }, { Value(kTPAuthoringCreateBeats), Value(true) },
        { Value(kTPAuthoringAlignToBeats), Value(true) },
        // White titles over the library's dark ground.
        { Value(kTPAuthoringColorScheme), Value("Night") },
        { Value(kTPAuthoringTitleStrings), Value(fnd::Array::create({ Value(fnd::String(title)) })) } });
}

fnd::Ref<TPDocument> authorShow(const std::vector<std::string>& photos, const std::string& song, const std::string& title,
    uint64_t seed, std::string* error)
{
    auto document = TPDocument::document();
    std::vector<fnd::String> paths;
    for (const auto& photo : photos)
        paths.emplace_back(photo);
    // The media and options go into the document before applyStyle, which takes only the style's
    // name.
    document->setVideoPaths(paths);
    document->setAudioPaths({ fnd::String(song) });
    document->setDocumentAttribute(fnd::Value(showOptions(title, seed)), kTPDocumentAuthoringOptions);
    document->applyStyle(fnd::String(kShowStyle));
    // The analysis thread of the run has ended once its beats were read; wait for it all the same.
    TPAuthoringController::sharedController().waitForBeatAnalysis(std::chrono::seconds(120));
    // Written as !(x > 0) so that a NaN duration fails as well. The playlist test also guards the
    // fade calls below.
    if (document->layers().empty() || !(document->videoDuration() > 0) || !document->audioPlaylist()) {
        if (error)
            *error = "the authoring run made no show (is the effect library in place?)";
        document->close();
        return nullptr;
    }
    document->audioPlaylist()->setFadeInDuration(1.0);
    document->audioPlaylist()->setFadeOutDuration(2.0);
    return document;
}

bool saveShow(TPDocument& document, const std::string& path, fnd::Ref<fnd::Error>* error)
{
    // Set on the document itself before saving, and not reset afterwards.
    document.setPreserveMedia(true);
    return document.saveToURL(*fnd::URL::fileURLWithPath(fnd::String(path)), fnd::String(TPDocument::kPackageType),
        appkit::NSSaveOperation, error);
}

fnd::Ref<TPDocument> openShow(const std::string& path, fnd::Ref<fnd::Error>* error)
{
    auto document = TPDocument::document();
    if (!document->readFromURL(*fnd::URL::fileURLWithPath(fnd::String(path)), fnd::String(TPDocument::kPackageType), error))
        return nullptr;
    return document;
}

fnd::Ref<fnd::Dictionary> highQualityExportOptions(fnd::Size size, double fps)
{
    using fnd::Value;
    // The rate and the quality 1023 each appear twice, in these serialised settings and in the
    // dictionary below; change them together.
    media::ExportSettings settings;
    settings.width = size.width;
    settings.height = size.height;
    settings.frameRate = fps;
    settings.spatialQuality = 1023;
    const auto bytes = settings.toBytes();
    return fnd::Dictionary::create({ { Value(kTEQTOutputFrameRate), Value(fps) },
        { Value(kTEQTTrackOptions), Value(fnd::Dictionary::create({ { Value(media::QTAddImageCodecQuality), Value(int64_t(1023)) } })) },
        { Value(kTEQTWriteToFileOptions),
            Value(fnd::Dictionary::create({ { Value(media::QTMovieExportType), Value(int64_t(media::kExportTypeMPEG4)) },
                { Value(media::QTMovieExportSettings), Value(fnd::Data::create(bytes.data(), bytes.size())) } })) } });
}

std::vector<double> exportFrameTimes(double duration, double fps)
{
    // Needs a positive fps. For 1 s at 4 fps the bound is 1 - 0.125 = 0.875, giving 0, 0.25, 0.5,
    // 0.75 and then 0.99999. The half-step margin keeps rounding in the running sum from adding a
    // frame almost at the end, next to the closing one.
    std::vector<double> times;
    const double step = 1.0 / fps;
    for (double t = 0; t < duration - step / 2; t += step)
        times.push_back(t);
    times.push_back(duration - 0.00001);
    return times;
}

} // namespace demo
