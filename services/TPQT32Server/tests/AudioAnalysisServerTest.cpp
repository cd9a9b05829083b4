// The audio analysis service: the movie road in process (its length, the
// slices it is read in, the samples against the ffmpeg tool's decode), and
// the real program as a child: missing and empty files, the trace, and the
// beats of click tracks as audio files and as the sound of H.264 + AAC
// movies.
#include "services/TPQT32Server/MovieSoundSource.hpp"
#include "services/protocols/ServiceProtocols.hpp"
#include "testing/OrphanedService.hpp"

#include "BeatsTestSupport.hpp"
#include "ToolFixtures.hpp"
#include "ServiceSupport.hpp"

#include "ipc/Proxy.hpp"

#include "fnd/Task.hpp"

#include "au/BufferList.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <csignal>

namespace {

using tavolo::beats::TPAudioAnalyzer;
using tavolo::beats::TPAudioSoundSource;

// The static is set on the first call, so all tests of one process share one folder and must
// choose file names that do not clash.
std::string folder()
{
    static const std::string path = beats_test::temporaryFolder();
    return path;
}

// A movie of a sound file's sound and a short picture track, by the ffmpeg tool.
bool writeMovie(const std::string& sound, const std::string& movie, const std::string& audioCodec)
{
    // The picture lasts one second while the sound keeps its full length. The codec text is pasted
    // unquoted because it holds several arguments; the two paths are quoted.
    return mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -t 1 -i color=c=blue:s=64x48:r=10 -i " + mediatest::shellQuoted(sound)
        + " -map 0:v -map 1:a -c:v libx264 -pix_fmt yuv420p " + audioCodec + " " + mediatest::shellQuoted(movie));
}

// Frames read through the road, so a test sees how far the analyzer read.
class CountingSource final : public TPAudioSoundSource {
public:
    explicit CountingSource(std::unique_ptr<services::MovieSoundSource> inner, int64_t* read) : inner_(std::move(inner)), read_(read) { }
    double sampleRate() const override { return inner_->sampleRate(); }
    int64_t lengthFrames() const override { return inner_->lengthFrames(); }
    au::OSStatus read(au::UInt32* ioFrames, au::AudioBufferList* list) override
    {
        // The count is added after the inner read, when ioFrames holds the frames delivered and no
        // longer the frames asked for.
        const au::OSStatus status = inner_->read(ioFrames, list);
        *read_ += *ioFrames;
        return status;
    }

private:
    std::unique_ptr<services::MovieSoundSource> inner_;
    // Not owned: the counter must outlive the source that adds to it.
    int64_t* read_;
};

TEST(MovieRoad, TheLengthIsTheExtractionsAndTheRestBelow1024FramesIsNotRead)
{
    // 1024000 x 2 + 1023 frames give two slices; + 1024 three.
    for (const int64_t frames : { int64_t(2048000 + 1023), int64_t(2048000 + 1024) }) {
        // With 2049023 frames the rest after two slices is 2049023 - 2048000 = 1023, and with
        // 2049024 it is 1024, so the two cases sit on either side of the limit.
        SCOPED_TRACE(frames);
        const std::string wav = folder() + "/n" + std::to_string(frames) + ".wav";
        const std::string mov = folder() + "/n" + std::to_string(frames) + ".mov";
        ASSERT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=44100 -af atrim=end_sample="
            + std::to_string(frames) + " -ac 2 -c:a pcm_s16le " + mediatest::shellQuoted(wav)));
        // PCM keeps the exact frame count; AAC packs sound in blocks and pads it, which would blur
        // a test that turns on a single frame.
        ASSERT_TRUE(writeMovie(wav, mov, "-c:a pcm_s16le"));
        auto source = services::MovieSoundSource::open(fnd::String(mov));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->lengthFrames(), frames);
        int64_t read = 0;
        // The counter is captured by reference, so the factory must not stay installed after this
        // loop pass.
        TPAudioAnalyzer::setMovieSoundSourceFactory([&](const fnd::String& path) -> std::unique_ptr<TPAudioSoundSource> {
            return std::make_unique<CountingSource>(services::MovieSoundSource::open(path), &read);
        });
        const fnd::String path(mov);
        auto analyzer = TPAudioAnalyzer::initWithFilePath(&path);
        // Cleared before the assertion below, which returns from the test on failure and would
        // otherwise leave the factory pointing at a dead local. The next test also relies on no
        // road being installed.
        TPAudioAnalyzer::setMovieSoundSourceFactory(nullptr);
        ASSERT_TRUE(analyzer);
        EXPECT_EQ(analyzer->lengthFrames(), frames);
        analyzer->analyzeForSensitivity(50);
        // 2049023 frames expect 2048000 read, since the rest of 1023 is dropped; 2049024 expect
        // all 2049024.
        EXPECT_EQ(read, frames % 1024000 >= 1024 ? frames : frames - frames % 1024000);
    }
}

TEST(MovieRoad, TheSoundIsWhatTheToolDecodesAndMoviesOpenOnlyThroughTheRoad)
{
    const std::string wav = folder() + "/tone.wav";
    const std::string movie = folder() + "/tone.mp4";
    ASSERT_TRUE(mediatest::writeTone(wav, 3, 44100, 2));
    ASSERT_TRUE(writeMovie(wav, movie, "-c:a aac -b:a 160k"));
    const std::vector<float> tool = mediatest::decodeWithTool(movie, 44100, 2);
    // The tool's samples are interleaved, so 44100 * 2 values are one second of stereo.
    ASSERT_GT(tool.size(), 44100u * 2);
    auto source = services::MovieSoundSource::open(fnd::String(movie));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->sampleRate(), 44100);
    std::vector<std::vector<float>> channels(2, std::vector<float>(size_t(source->lengthFrames())));
    beats_test::ListOver list(channels);
    // The whole sound is asked for in a single read; afterwards the variable holds what was
    // delivered.
    au::UInt32 frames = au::UInt32(source->lengthFrames());
    ASSERT_EQ(source->read(&frames, list.list()), 0);
    // The two decoders may differ in length at the end, so only the frames both have are compared.
    // Dividing by 2 turns the tool's sample count into frames.
    const size_t n = std::min<size_t>(frames, tool.size() / 2);
    // Here the unit is frames, so more than two of the tone's three seconds must overlap; a short
    // read cannot pass by comparing next to nothing.
    ASSERT_GT(n, 44100u * 2);
    double worst = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 2; ++c)
            worst = std::max(worst, double(std::fabs(channels[c][i] - tool[i * 2 + c])));
    // The bound is on the worst single sample, so a shift in time or swapped scaling shows even if
    // the average is close.
    EXPECT_LT(worst, 1e-4);

    // The producer's build (no road installed) answers nil for the movie.
    const fnd::String path(movie);
    EXPECT_FALSE(TPAudioAnalyzer::initWithFilePath(&path));
}

// The program, with its standard error (its log) in a file of the test's.
struct ProgramRun {
    ipc::Launched launched;
    std::string logPath;
    // The file is read afresh at each call, so call it after the reply whose trace is wanted.
    std::string log() const
    {
        std::ifstream in(logPath);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// The child inherits standard error and the environment, so both are changed just around the
// launch and put back afterwards. The log is named by the test's process id and truncated, so a
// second launch in the same process starts it anew.
ProgramRun launchProgram()
{
    ProgramRun run;
    run.logPath = folder() + "/program-" + std::to_string(::getpid()) + ".log";
    // Close-on-exec applies to this descriptor only; the copy that dup2 places at 2 does not carry
    // the flag and stays open in the child.
    const int file = ::open(run.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int saved = ::dup(2);
    ::dup2(file, 2);
    ::setenv("FND_LOG_STDERR", "1", 1);
    run.launched = ipc::launchService(TP_QT32_SERVER, services::audioAnalysisProtocol());
    ::unsetenv("FND_LOG_STDERR");
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    return run;
}

TEST(AudioAnalysisProgram, MissingAndEmptyFilesAnswer0WithoutOutputs)
{
    const std::string empty = folder() + "/empty.wav";
    // Trimming to zero length leaves a WAV file with a valid header and no samples.
    ASSERT_TRUE(mediatest::runCommand("sox -n -r 44100 -c 2 -b 16 " + mediatest::shellQuoted(empty) + " trim 0 0"));
    EXPECT_TRUE(std::string(TP_QT32_SERVER).ends_with("/WendlowSlideshowProducer.bundle/Contents/Resources/TPQT32Server"));
    ProgramRun run = launchProgram();
    ASSERT_TRUE(run.launched.proxy);
    // Both files go to the same running program, so the second reply also shows that the first
    // failure did not end it.
    for (const std::string& path : { folder() + "/missing.wav", empty }) {
        SCOPED_TRACE(path);
        const ipc::Reply reply = run.launched.proxy->call("analyzeAudioAtPath:songDescription:beatArray:", { fnd::Value(path) });
        ASSERT_TRUE(reply.delivered);
        EXPECT_EQ(reply.result.integerValue(), 0);
        ASSERT_EQ(reply.out.size(), 2u);
        EXPECT_TRUE(reply.out[0].isNil());
        EXPECT_TRUE(reply.out[1].isNil());
    }
    const std::string log = run.log();
    // The trace goes straight from step 0 to a null analyzer at step 1.
    EXPECT_NE(log.find("0\n1: (null)\n"), std::string::npos) << log;
}

// A tagged nil inside an argument is refused, and the request written
// behind it in the same write is answered.
TEST(AudioAnalysisProgram, ANilInsideAnArgumentIsRefusedAndTheNextRequestAnswered)
{
    ipctest::RawService raw = ipctest::startRaw(TP_QT32_SERVER, "RAW");
    ASSERT_TRUE(raw.task);
    const auto frames = ipctest::sendInOneWrite(raw,
        { { "analyzeAudioAtPath:songDescription:beatArray:", fnd::Array::create({ fnd::Value(fnd::Array::create({ ipctest::taggedNil() })) }) },
            { "analyzeAudioAtPath:songDescription:beatArray:", fnd::Array::create({ fnd::Value(folder() + "/missing.wav") }) } });
    // The answers to the two requests are at indexes 1 and 2, in the order the requests were
    // written.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(ipctest::isRefusal(*frames[1], 1));
    EXPECT_TRUE(ipctest::isReply(*frames[2], 2));
    EXPECT_EQ(frames[2]->objectForKey(fnd::Value("r")).integerValue(), 0);
    // Refusing a request must not end the program.
    EXPECT_TRUE(raw.task->isRunning());
}

// A client killed outright: the program ends with 255. The test adopts the
// orphaned program (a subreaper) to read its exit status.
TEST(AudioAnalysisProgram, AKilledClientEndsTheProgramWith255)
{
    lumtest::OrphanedService run;
    ASSERT_TRUE(run.start(IPC_TEST_CLIENT, { fnd::String(TP_QT32_SERVER), fnd::String("TPQT32Server") }));
    ASSERT_FALSE(run.firstLine().empty());
    // The client's first line is the program's process id, which stoi reads below; "none" has to
    // be ruled out first because stoi would throw on it.
    ASSERT_NE(run.firstLine(), "none");
    EXPECT_EQ(run.killClientAndWaitFor(pid_t(std::stoi(run.firstLine()))), 255);
}

struct Click {
    double bpm;
    bool asMovie;
};

class AudioAnalysisClicks : public testing::TestWithParam<Click> { };

// Runs the program over a generated click track of 20 seconds and checks the signs, the spacing
// and the overall tempo of the beats, then the log. The movie cases wrap the same kind of track in
// an MP4, so both kinds of file meet the same limits.
TEST_P(AudioAnalysisClicks, BeatsLandOnTheClicksWithEveryFourthNegated)
{
    const Click click = GetParam();
    const std::string wav = folder() + "/click" + std::to_string(int(click.bpm)) + ".wav";
    ASSERT_TRUE(beats_test::writeClickTrack(wav, click.bpm, 20));
    std::string path = wav;
    if (click.asMovie) {
        path = folder() + "/click" + std::to_string(int(click.bpm)) + ".mp4";
        ASSERT_TRUE(writeMovie(wav, path, "-c:a aac -b:a 192k"));
    }
    ProgramRun run = launchProgram();
    ASSERT_TRUE(run.launched.proxy);
    const ipc::Reply reply = run.launched.proxy->call("analyzeAudioAtPath:songDescription:beatArray:", { fnd::Value(path) });
    ASSERT_TRUE(reply.delivered);
    ASSERT_EQ(reply.result.integerValue(), 0);
    const auto description = reply.out[0].asDictionary();
    const auto beatArray = reply.out[1].asArray();
    ASSERT_TRUE(description && beatArray);
    // Twenty seconds hold about 30 clicks at 90 bpm and 40 at 120, so 20 leaves room for beats
    // missed at the ends.
    ASSERT_GE(beatArray->count(), 20u);
    std::vector<double> beats;
    for (size_t i = 0; i < beatArray->count(); ++i) {
        const double b = beatArray->objectAtIndex(i).doubleValue();
        // Beats 0, 4, 8 and so on are stored negated, and the absolute value is the time. The test
        // is strict, so a first beat at exactly 0 would fail.
        EXPECT_EQ(b < 0, i % 4 == 0) << i;
        beats.push_back(std::fabs(b));
    }
    EXPECT_FLOAT_EQ(description->objectForKey(fnd::Value("delay")).floatValue(), float(beats.front()));
    // Against the clicks, after the constant lag of the frame timing.
    const double period = 60.0 / click.bpm;
    std::vector<double> offsets;
    // Each beat's distance to its nearest click. At 120 bpm the period is 0.5 s; a beat 1.02 s
    // after the lead-in gives 2.04 periods, rounds to 2 and leaves 0.02 s.
    for (double b : beats)
        offsets.push_back(b - beats_test::kClickLeadIn - std::round((b - beats_test::kClickLeadIn) / period) * period);
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    // The median, so a few stray beats cannot move the lag and hide their own error.
    const double lag = sorted[sorted.size() / 2];
    double worst = 0;
    for (double o : offsets)
        worst = std::max(worst, std::fabs(o - lag));
    std::printf("%.0f bpm%s: %zu beats, lag %.2f ms, worst %.2f ms\n", click.bpm, click.asMovie ? " (movie)" : "", beats.size(), lag * 1000,
        worst * 1000);
    // Six milliseconds around the lag for the worst beat, not for the average.
    EXPECT_LE(worst, 0.006);
    // N beats span N - 1 periods: 41 beats over 20 s give 60 * 40 / 20 = 120. The 2% allowed is
    // 2.4 bpm at 120 and 1.8 at 90.
    const double tempo = 60.0 * double(beats.size() - 1) / (beats.back() - beats.front());
    EXPECT_NEAR(tempo, click.bpm, click.bpm * 0.02);
    // The trace of a successful analysis.
    const std::string log = run.log();
    // The bare digits are searched with their line breaks, so a 2 or 5 inside a printed value does
    // not count. Step 5 is logged only on the branch that fills the outputs.
    for (const char* step : { "0\n", "1: ", "\n2\n", "3: 0\n", "4: (", "\n5\n", "6: ", "7: (" })
        EXPECT_NE(log.find(step), std::string::npos) << step << " in " << log;
}

// Test names must be unique, and the tempo is cut to an integer: 120 and 120.5 would collide, here
// and in the file names.
INSTANTIATE_TEST_SUITE_P(Tracks, AudioAnalysisClicks,
    testing::Values(Click { 120, false }, Click { 90, false }, Click { 120, true }, Click { 90, true }),
    [](const testing::TestParamInfo<Click>& info) {
        return std::to_string(int(info.param.bpm)) + (info.param.asMovie ? "Movie" : "Audio");
    });

} // namespace
