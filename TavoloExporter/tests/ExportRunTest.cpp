// Export runs of the pattern picture read back by ffprobe and ffmpeg: frame
// counts and times, pictures with the top row on top, progress reports,
// stops from another thread while rendering and while writing, the space
// checks, frame rates, segments, the start time, movie files with their tag
// and gamma, arguments refused before anything is made, and sound and
// pictures within a frame of each other.

#include "ExportFixture.hpp"
#include "ToolFixtures.hpp"
#include "ToolReader.hpp"

#include "TavoloExporter/Source/Exporter/TEExportRunSupport.hpp"
#include "TavoloExporter/Source/Exporter/steps/TEExportSettings.hpp"

#include "fnd/Data.hpp"
#include "media/ExportSession.hpp"
#include "media/ExportSettings.hpp"
#include "media/MovieAttributes.hpp"
#include "testing/LogCapture.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using extest::ExportFixture;
using extest::Report;

fnd::Ref<fnd::Dictionary> options(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    return fnd::Dictionary::create(entries);
}

fnd::Ref<fnd::Dictionary> writeOptions(uint32_t type)
{
    return fnd::Dictionary::create({ { fnd::Value(media::QTMovieExportType), fnd::Value(int64_t(type)) } });
}

// Puts a known text where the movie will go. Tests of stopped or refused runs read it back to show
// that the destination kept its old content; after a good run its absence shows that the file was
// replaced.
void writeOldFile(const std::string& path)
{
    std::ofstream(path) << "the old movie";
}

std::string contents(const std::string& path)
{
    const auto bytes = extest::fileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

class ExportRun : public ExportFixture {
protected:
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        ExportFixture::SetUp();
    }
};

} // namespace

// An empty range counts as success, not as an error: no frame is drawn and no file appears, yet
// the caller still gets one closing report of 1.0. That report carries "object" because the
// fixture registers its selector with "caller".
TEST_F(ExportRun, ADurationOfZeroWritesNothingAndReportsTheEnd)
{
    fnd::Ref<fnd::Error> error;
    EXPECT_TRUE(exportTo(path("none.mp4"), { 64, 48 }, 0, 0, nullptr, &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(fs::exists(path("none.mp4")));
    EXPECT_EQ(counters_->frames, 0);
    const auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].percentage, 1.0f);
    EXPECT_TRUE(r[0].hasObject);
}

// Both read-back roads: through the pixel buffer objects, and synchronous (as
// without them).
class ExportRunReadBack : public ExportRun, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        // The variable is set before the base SetUp makes the exporter and removed after the base
        // TearDown, so later tests in the process do not inherit it. A null parameter sets nothing
        // and leaves the choice to the exporter.
        if (GetParam())
            ::setenv("TE_EXPORT_READBACK", GetParam(), 1);
        ExportRun::SetUp();
    }
    void TearDown() override
    {
        ExportRun::TearDown();
        ::unsetenv("TE_EXPORT_READBACK");
    }
};
INSTANTIATE_TEST_SUITE_P(Roads, ExportRunReadBack, ::testing::Values(nullptr, "sync"));

TEST_P(ExportRunReadBack, OneSecondIsThirtyOneFramesWithTheTopRowOnTop)
{
    constexpr int W = 160, H = 120;
    const std::string out = path("one.mp4");
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(exportTo(out, { W, H }, 0, 1, nullptr, &error)) << (error ? error->description().utf8() : "");

    const auto times = frameTimes();
    // Both ends of the range get a frame: k / 30 for k from 0 to 30 makes 31. The last one would
    // fall on the end itself, at 1 s, so it is drawn 0.00001 s earlier.
    ASSERT_EQ(times.size(), 31u);
    EXPECT_NEAR(times[29], 29.0 / 30, 1e-9);
    EXPECT_DOUBLE_EQ(times[30], 1 - 0.00001);

    auto video = extest::probe(out, "v:0");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["nb_read_frames"], "31");
    EXPECT_EQ(video["r_frame_rate"], "30/1");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["width"], std::to_string(W));
    EXPECT_EQ(video["color_primaries"], "bt709");

    // Every frame against the picture of its time.
    const auto frames = extest::rgbFrames(out);
    const size_t frameBytes = size_t(W) * H * 3;
    ASSERT_EQ(frames.size(), frameBytes * 31);
    // The expected picture is computed for the recorded time, not for k / 30, so the last frame is
    // compared at 0.99999 s. Frames lie packed one after another, 160 × 120 × 3 = 57600 bytes
    // each, so frame 2 starts at byte 115200. The limit is a signal-to-noise ratio and not
    // equality because H.264 at 4:2:0 loses detail.
    for (size_t k = 0; k < 31; ++k) {
        std::vector<uint8_t> expected(frameBytes);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const auto p = extest::patternPixel(times[k], x, y, W, H);
                std::copy(p.begin(), p.end(), expected.begin() + (size_t(y) * W + size_t(x)) * 3);
            }
        EXPECT_GE(extest::psnr(frames.data() + k * frameBytes, expected.data(), frameBytes), 35.0) << "frame " << k;
    }
    // The top left is red, the bottom left blue: the frame is not upside down.
    const uint8_t* first = frames.data();
    EXPECT_GT(first[0], 20);
    EXPECT_LT(first[2], 20);
    const uint8_t* bottomLeft = first + size_t(H - 1) * W * 3;
    EXPECT_GT(bottomLeft[2], 20);
    EXPECT_LT(bottomLeft[0], 20);
}

TEST_F(ExportRun, ProgressWhileRenderingThenWritingEndsAtOne)
{
    ASSERT_TRUE(exportTo(path("progress.mp4"), { 64, 48 }, 2, 1));
    const auto r = reports();
    std::vector<Report> rendering, writing;
    for (const auto& report : r)
        (report.hasImage ? rendering : writing).push_back(report);
    // Frames 6, 12, 18, 24 and 30 of the loop (t − s = 5/30, 11/30, ...):
    // half the share rendered, plus half the share the encoder has written.
    ASSERT_EQ(rendering.size(), 5u);
    // The bounds cover an encoder that has written nothing and one that has written everything
    // rendered so far or more. For the first report 5/30 of the time is rendered, which allows
    // 0.083 to 0.583; for the fifth, 29/30 allows 0.483 to 0.983. The encoder's share depends on
    // thread timing, so no exact value can be asked for.
    for (size_t i = 0; i < rendering.size(); ++i) {
        const double rendered = (5.0 + 6.0 * double(i)) / 30;
        EXPECT_GE(rendering[i].percentage, rendered * 0.5 - 1e-5);
        EXPECT_LE(rendering[i].percentage, (rendered + 1) * 0.5 + 1e-5);
        if (i > 0)
            EXPECT_GE(rendering[i].percentage, rendering[i - 1].percentage);
        EXPECT_TRUE(rendering[i].imageFlipped);
        EXPECT_TRUE(rendering[i].hasObject);
    }
    ASSERT_GE(writing.size(), 2u);
    for (const auto& report : writing) {
        EXPECT_GE(report.percentage, 0.5f);
        EXPECT_LE(report.percentage, 1.0f);
    }
    EXPECT_EQ(r.back().percentage, 1.0f);
    EXPECT_FALSE(r.back().hasImage);

    // Without a progress object there is no "object".
    bool anyObject = false;
    // This selector takes the place of the fixture's recorder and is set without the second
    // argument. It refers to a local variable, so no export may run after this test's body.
    exporter_->setProgressSelector([&](const fnd::Dictionary& report) { anyObject |= report.containsKey(fnd::Value("object")); });
    ASSERT_TRUE(exportTo(path("plain.mp4"), { 64, 48 }, 0, 0.5));
    EXPECT_FALSE(anyObject);
}

TEST_F(ExportRun, AStopWhileRenderingKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    const std::string out = path("stopped.mp4");
    writeOldFile(out);
    // Two promises make the stop land at a known frame: the hook signals that frame 10 is reached
    // and then holds the run, while the test looks at the disk and asks for the stop before
    // letting it go on. Without the second wait the run could draw further frames before the stop
    // arrives.
    std::promise<void> reached, bailed;
    auto bailedFuture = bailed.get_future().share();
    exporter_->setFrameHook([&](uint64_t frame, double) {
        if (frame == 10) {
            reached.set_value();
            bailedFuture.wait();
        }
    });
    std::vector<std::string> during;
    auto run = std::async(std::launch::async, [&] {
        fnd::Ref<fnd::Error> error;
        const bool ok = exportTo(out, { 64, 48 }, 0, 5, nullptr, &error);
        return std::make_pair(ok, bool(error));
    });
    reached.get_future().wait();
    during = leftovers(out);
    exporter_->bailOutOfCurrentExport();
    bailed.set_value();
    const auto [ok, hadError] = run.get();
    // A stop gives false with no error set, which is how a caller tells it from a failure. Frames
    // are numbered from 0, so holding at frame 10 means eleven drawn.
    EXPECT_FALSE(ok);
    EXPECT_FALSE(hadError);
    EXPECT_EQ(counters_->frames, 11);
    EXPECT_EQ(contents(out), "the old movie");
    EXPECT_FALSE(during.empty()) << "the partial movie lives beside the destination while rendering";
    EXPECT_TRUE(leftovers(out).empty());
    EXPECT_EQ(reports().back().percentage, 1.0f);

    // A stop asked for before a run has no effect on it.
    exporter_->setFrameHook(nullptr);
    exporter_->bailOutOfCurrentExport();
    EXPECT_TRUE(exportTo(out, { 64, 48 }, 0, 0.2));
    EXPECT_NE(contents(out), "the old movie");
}

TEST_F(ExportRun, AStopWhileWritingKeepsTheOldFile)
{
    const std::string out = path("stopped-write.mp4");
    writeOldFile(out);
    std::promise<void> reached, bailed;
    auto bailedFuture = bailed.get_future().share();
    // A promise can be set once, so the flag lets a single report through. The condition picks a
    // report from the writing phase: at least 0.5, no image, and below 1.0 because the closing
    // report comes too late to stop anything.
    bool first = true;
    exporter_->setProgressSelector([&](const fnd::Dictionary& report) {
        const float p = report.objectForKey(fnd::Value("percentage")).floatValue();
        if (first && p >= 0.5f && p < 1.0f && !report.containsKey(fnd::Value("image"))) {
            first = false;
            reached.set_value();
            bailedFuture.wait();
        }
    });
    auto run = std::async(std::launch::async, [&] { return exportTo(out, { 64, 48 }, 0, 1); });
    reached.get_future().wait();
    // The stop comes from a thread that is neither the run's nor the test's, and the join makes
    // sure it has been asked for before the held report returns.
    std::thread([&] { exporter_->bailOutOfCurrentExport(); }).join();
    bailed.set_value();
    EXPECT_FALSE(run.get());
    EXPECT_EQ(contents(out), "the old movie");
    EXPECT_TRUE(leftovers(out).empty());
    for (const auto& entry : fs::directory_iterator(folder_))
        EXPECT_EQ(entry.path().filename(), "stopped-write.mp4") << "no partial file beside the destination";
}

TEST_F(ExportRun, TooLittleSpaceBeforeRenderingIsTheNotEnoughSpaceError)
{
    // The estimate for 60 s of 640 × 480 at 30 frames a second and quality 768 is 212676930 bytes,
    // so 1000 free bytes fail the check made before a renderer exists.
    exporter_->setFreeSpaceHook([](const fnd::String&) { return std::optional<uint64_t>(1000); });
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(exportTo(path("full.mp4"), { 640, 480 }, 0, 60, nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), fnd::String("kTEExporterErrorDomain"));
    EXPECT_EQ(error->code(), 0);
    ASSERT_TRUE(error->underlyingError());
    EXPECT_EQ(error->underlyingError()->domain(), fnd::String(fnd::NSPOSIXErrorDomain));
    EXPECT_EQ(error->underlyingError()->code(), 28);
    EXPECT_FALSE(error->localizedDescription().isEmpty());
    EXPECT_EQ(counters_->renderers, 0);
    EXPECT_FALSE(fs::exists(path("full.mp4")));
    EXPECT_EQ(reports().back().percentage, 1.0f);
}

TEST_F(ExportRun, TheEstimateFollowsTheCodecQuality)
{
    // 0.1 s of 64 × 48 at 30 frames a second.
    const uint64_t high = te::requiredBytes(64, 48, 0.1, 30, 768);
    // The limit is tested to the byte: one below the estimate is refused, exactly the estimate is
    // enough. A run of 0.1 s has four frames and ends long before the check during rendering,
    // whose interval at this rate is 901 frames, so the estimate alone decides.
    std::atomic<uint64_t> free { high - 1 };
    exporter_->setFreeSpaceHook([&](const fnd::String&) { return std::optional<uint64_t>(free.load()); });
    EXPECT_FALSE(exportTo(path("q.mp4"), { 64, 48 }, 0, 0.1));
    free = high;
    EXPECT_TRUE(exportTo(path("q.mp4"), { 64, 48 }, 0, 0.1)) << "no \"trackOptions\": JPEG at 768";
    // Quality 1024 raises the estimate while the free space stays at the value that was just
    // enough for 768. For 60 s of 640 × 480 the same step goes from 212676930 to 921599963 bytes.
    auto lossless = options({ { fnd::Value("trackOptions"),
        fnd::Value(fnd::Dictionary::create({ { fnd::Value(media::QTAddImageCodecQuality), fnd::Value(int64_t(1024)) } })) } });
    EXPECT_FALSE(exportTo(path("q.mp4"), { 64, 48 }, 0, 0.1, lossless.get()));
}

TEST_F(ExportRun, NearlyFullWhileRenderingStopsWithTheNotEnoughSpaceError)
{
    // The first call answers the estimate with 1 TiB; later calls answer the check during
    // rendering with one byte less than its minimum. Without the call count the run would be
    // refused at the start and never reach the later check.
    std::atomic<int> calls { 0 };
    exporter_->setFreeSpaceHook([&](const fnd::String&) {
        return std::optional<uint64_t>(calls++ == 0 ? uint64_t(1) << 40 : te::kMinimumFreeBytesWhileRendering - 1);
    });
    const std::string out = path("filling.mp4");
    fnd::Ref<fnd::Error> error;
    // One frame a second: the check runs on frame 31.
    EXPECT_FALSE(exportTo(out, { 16, 16 }, 0, 40, options({ { fnd::Value("outputFrameRate"), fnd::Value(1.0) } }).get(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 0);
    // The full run would be 41 frames; the check interval at one frame a second is 31, so the run
    // ends with that frame.
    EXPECT_EQ(counters_->frames, 31);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(leftovers(out).empty());
}

TEST_F(ExportRun, FrameRatesOfTheOptionsAndTheSettings)
{
    // "outputFrameRate" 25 wins over the 30 of the given settings.
    media::ExportSettings thirty;
    thirty.frameRate = 30;
    auto write = fnd::Dictionary::createMutable({ { fnd::Value(media::QTMovieExportType), fnd::Value(int64_t(media::kExportTypeMPEG4)) },
        { fnd::Value(media::QTMovieExportSettings), fnd::Value(fnd::Data::create(thirty.toBytes())) } });
    const std::string out = path("pal.mp4");
    // With "configureExportSettings" the movie takes the rendered rate of 25. The private-folder
    // test further down passes the same two rates without it, and its movie keeps the 30 of the
    // settings.
    ASSERT_TRUE(exportTo(out, { 64, 48 }, 0, 1, options({ { fnd::Value("writeToFileOptions"), fnd::Value(write) },
        { fnd::Value("outputFrameRate"), fnd::Value(25) }, { fnd::Value("configureExportSettings"), fnd::Value(true) } }).get()));
    EXPECT_EQ(frameTimes().size(), 26u);
    EXPECT_EQ(extest::probe(out, "v:0")["r_frame_rate"], "25/1");

    // 29.97 keeps its fraction through the built settings.
    const std::string ntsc = path("ntsc.mp4");
    ASSERT_TRUE(exportTo(ntsc, { 64, 48 }, 0, 1, options({ { fnd::Value("outputFrameRate"), fnd::Value(29.97) } }).get()));
    EXPECT_EQ(extest::probe(ntsc, "v:0")["r_frame_rate"], "2997/100");
}

TEST_F(ExportRun, LongShowsStreamWithoutSegmentsAndAStartTimeKeepsItsFrames)
{
    const std::string out = path("long.mp4");
    std::vector<std::string> seen;
    // Frame 600 at one frame a second lies at 600 s, where te::segmentForTime gives the second
    // segment, so a run by segments would show its files at one of these two looks. Looking on all
    // 602 frames would repeat the walk through the temporary folders each time. The names are kept
    // because the files are gone after the run.
    exporter_->setFrameHook([&](uint64_t frame, double) {
        if (frame == 0 || frame == 600)
            for (const auto& file : leftovers(out))
                seen.push_back(fs::path(file).filename().string());
    });
    auto oneFPS = options({ { fnd::Value("outputFrameRate"), fnd::Value(1) } });
    ASSERT_TRUE(exportTo(out, { 16, 16 }, 0, 601, oneFPS.get()));
    const auto holds = [&](const std::string& part) {
        return std::any_of(seen.begin(), seen.end(), [&](const std::string& name) { return name.find(part) != std::string::npos; });
    };
    // Frames at the settings' rate go straight to the movie's encoder: its
    // partial file is there while rendering, no segment is.
    EXPECT_TRUE(holds(".long.mp4.partial-"));
    EXPECT_FALSE(holds("long.mp4.tmp."));
    EXPECT_EQ(extest::probe(out, "v:0")["nb_read_frames"], "602");
    EXPECT_TRUE(leftovers(out).empty());

    // From 600 s for 2 s: the frames are filed from the run's start.
    exporter_->setFrameHook(nullptr);
    const std::string late = path("late.mp4");
    ASSERT_TRUE(exportTo(late, { 16, 16 }, 600, 2, oneFPS.get()));
    EXPECT_EQ(extest::probe(late, "v:0")["nb_read_frames"], "3");
    // Three frames, at 600, 601 and just under 602 s, last a second each, so the movie runs 3 s
    // although 2 s were asked for.
    EXPECT_NEAR(std::stod(extest::probe(late, "")["duration"]), 3.0, 0.05);
}

TEST_F(ExportRun, AMovieFileCarriesTheAuthoringItemAndGamma)
{
    const std::string out = path("show.mov");
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(exportTo(out, { 64, 48 }, 0, 0.5,
        options({ { fnd::Value("writeToFileOptions"), fnd::Value(writeOptions(media::kExportTypeMovie)) } }).get(), &error))
        << (error ? error->description().utf8() : "");
    EXPECT_EQ(extest::probe(out, "")[std::string("TAG:") + std::string(kTEAuthoringSoftwareMetadataKey)],
        "com.corvane.WendlowSlideshowExporter.version_159");
    EXPECT_NEAR(extest::gammaAtom(extest::fileBytes(out)), 2.2, 1e-4);
}

// An exported movie is the user's file: 0666 less the umask, whatever the
// umask (an MPEG-4 file, and a movie file rewritten for its authoring item).
// The test's own umask is set while nothing else of the process makes files.
TEST_F(ExportRun, ExportedMoviesTakeTheUmask)
{
    // The expected modes are 0644 for 022, 0640 for 027 and 0664 for 002. The file names hold the
    // mask in decimal, so 022 makes umask-18.mp4.
    for (const mode_t mask : { mode_t(022), mode_t(027), mode_t(002) }) {
        const mode_t previous = ::umask(mask);
        const std::string mp4 = path("umask-" + std::to_string(mask) + ".mp4");
        const std::string mov = path("umask-" + std::to_string(mask) + ".mov");
        fnd::Ref<fnd::Error> error;
        // The results are kept and checked after the old umask is back. The umask belongs to the
        // whole process, and an ASSERT failing here would leave the test with the changed one
        // still in force for later tests.
        const bool wroteMP4 = exportTo(mp4, { 32, 24 }, 0, 0.2, nullptr, &error);
        const bool wroteMov = exportTo(mov, { 32, 24 }, 0, 0.2,
            options({ { fnd::Value("writeToFileOptions"), fnd::Value(writeOptions(media::kExportTypeMovie)) } }).get(), &error);
        ::umask(previous);
        ASSERT_TRUE(wroteMP4 && wroteMov) << (error ? error->description().utf8() : "");
        for (const auto& file : { mp4, mov }) {
            struct stat info {};
            ASSERT_EQ(::stat(file.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask) << file;
        }
    }
}

TEST_F(ExportRun, BadArgumentsAreRefusedBeforeAnythingIsMade)
{
    const std::string out = path("bad.mp4");
    writeOldFile(out);
    // Zero, a fraction below one pixel, NaN, infinity and an oversized side are refused at once. A
    // size of 1 × 1 is not in this list: it gets past these checks and fails in the encoder, as
    // the pipeline failure test shows.
    const fnd::Size sizes[] = { { 0, 48 }, { 64, 0.5 }, { NAN, 48 }, { 64, INFINITY }, { 100000, 48 } };
    for (const auto size : sizes) {
        // The variable starts with an unrelated error, so a refusal that forgot to set its own
        // would show by the wrong domain.
        fnd::Ref<fnd::Error> error = fnd::Error::create(fnd::String("stale"), 9);
        EXPECT_FALSE(exportTo(out, size, 0, 1, nullptr, &error)) << size.width << " x " << size.height;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), fnd::String("kTEExporterErrorDomain"));
    }
    EXPECT_FALSE(exportTo(out, { 64, 48 }, NAN, 1));
    EXPECT_FALSE(exportTo(out, { 64, 48 }, 0, -1));
    EXPECT_FALSE(exportTo("relative.mp4", { 64, 48 }, 0, 1));
    // Options of the wrong kinds.
    const fnd::Ref<fnd::Dictionary> wrong[] = {
        options({ { fnd::Value("movieOptions"), fnd::Value("a string") } }),
        options({ { fnd::Value("trackOptions"), fnd::Value(3) } }),
        options({ { fnd::Value("outputFrameRate"), fnd::Value("fast") } }),
        options({ { fnd::Value("outputFrameRate"), fnd::Value(-25) } }),
        options({ { fnd::Value("exportPreset"), fnd::Value(7) } }),
        options({ { fnd::Value("writeToFileOptions"),
            fnd::Value(fnd::Dictionary::create({ { fnd::Value(media::QTMovieExportSettings), fnd::Value("bytes") } })) } }),
    };
    // Each dictionary holds one bad entry, so a refusal can be put down to that option. The last
    // has a string where the settings bytes belong, inside a dictionary of the right kind.
    for (const auto& o : wrong)
        EXPECT_FALSE(exportTo(out, { 64, 48 }, 0, 1, o.get()));
    // Settings bytes that do not parse: an error before rendering.
    const uint8_t junk[] = { 1, 2, 3, 4, 5 };
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(exportTo(out, { 64, 48 }, 0, 1, options({ { fnd::Value("writeToFileOptions"),
        fnd::Value(fnd::Dictionary::create({ { fnd::Value(media::QTMovieExportSettings), fnd::Value(fnd::Data::create(junk, 5)) } })) } }).get(), &error));
    EXPECT_TRUE(error);
    // The counters run on through the whole test, so these checks cover all the refused calls
    // above at once.
    EXPECT_EQ(counters_->renderers, 0);
    EXPECT_EQ(contents(out), "the old movie");
    EXPECT_TRUE(leftovers(out).empty());
}

TEST_F(ExportRun, AFailedWriteIsReportedAndTheDestinationStays)
{
    // A folder at the destination cannot be replaced by the movie.
    const std::string out = path("taken.mp4");
    // The subfolder makes the folder non-empty, and its survival shows that the failed run did not
    // clear the place for its movie.
    fs::create_directories(out + "/inside");
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(exportTo(out, { 64, 48 }, 0, 0.3, nullptr, &error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(fs::is_directory(out + "/inside"));
    EXPECT_TRUE(leftovers(out).empty());
    // A missing parent folder is made.
    EXPECT_TRUE(exportTo(path("new/folder/made.mp4"), { 64, 48 }, 0, 0.3));
    EXPECT_TRUE(fs::exists(path("new/folder/made.mp4")));
}

TEST_F(ExportRun, TwoExportersOfOneFileNameAtOnce)
{
    // Both destinations have the same file name and the runs may overlap, so temporary files named
    // after the movie alone could collide. The different sizes tell the results apart: width 48
    // shows that b holds its own pictures. The second exporter shares the fixture's counters,
    // reports and frame times, so those are mixed here and not checked.
    fs::create_directories(path("a"));
    fs::create_directories(path("b"));
    auto second = makeExporter();
    auto one = std::async(std::launch::async, [&] { return exportTo(path("a/same.mp4"), { 64, 48 }, 0, 1); });
    auto two = std::async(std::launch::async, [&] {
        return second->exportMontageToFileAtPath(fnd::String(path("b/same.mp4")), { 48, 32 }, 0, 1, nullptr, nullptr);
    });
    EXPECT_TRUE(one.get());
    EXPECT_TRUE(two.get());
    EXPECT_EQ(extest::probe(path("a/same.mp4"), "v:0")["nb_read_frames"], "31");
    EXPECT_EQ(extest::probe(path("b/same.mp4"), "v:0")["width"], "48");
}

// The soundtrack and the frames of a run from a start time above 0 stay
// within a frame of each other: a sound that is silent for 4 s and then a
// tone, exported from 3 s for 2 s, has its onset at 1 s of the file, where
// the frame of show time 4 s lies, and both streams start at 0 and last 2 s.
TEST_F(ExportRun, SoundAndPicturesStayWithinAFrameFromAStartTime)
{
    const std::string tone = path("late-tone.wav");
    ASSERT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i anullsrc=r=48000:cl=mono:d=4 -f lavfi -i "
                                      "sine=frequency=440:sample_rate=48000:duration=2 -filter_complex concat=n=2:v=0:a=1 "
        + mediatest::shellQuoted(tone)));
    exporter_->setSoundtrackBuilder([tone](TCMontage*, double start, double duration, const std::shared_ptr<MediaManagementProtocol>&) {
        auto sound = media::Movie::createWithFile(fnd::String(tone));
        // Times become whole units of the sound's own scale: 3 s at a scale of 48000 is 144000.
        // The copied range runs from 3 to 5 s of the file, so it holds 1 s of silence and then 1 s
        // of tone.
        const int32_t scale = sound ? sound->timeScale() : 600;
        return sound ? sound->copyWithRange(media::makeMovieTimeRange(media::makeMovieTime(int64_t(start * scale), scale),
                           media::makeMovieTime(int64_t(duration * scale), scale)))
                     : nullptr;
    });
    const std::string out = path("synced.mp4");
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(exportTo(out, { 64, 48 }, 3, 2, nullptr, &error)) << (error ? error->description().utf8() : "");
    constexpr double frame = 1.0 / 30;
    auto video = extest::probe(out, "v:0"), audio = extest::probe(out, "a:0");
    ASSERT_FALSE(audio["codec_name"].empty()) << "no sound in the movie";
    EXPECT_NEAR(std::stod(video["start_time"]), std::stod(audio["start_time"]), frame);
    EXPECT_NEAR(std::stod(audio["duration"]), 2.0, frame);
    EXPECT_NEAR(std::stod(video["duration"]), std::stod(audio["duration"]), frame);

    // The onset: the first 1 ms of the decoded sound well above silence.
    std::string pcm;
    ASSERT_TRUE(mediatest::runCommand(
        "ffmpeg -nostdin -v error -i " + mediatest::shellQuoted(out) + " -map a:0 -ac 1 -ar 48000 -f s16le -", &pcm));
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
    // Two bytes make one mono sample, and 48 samples at 48000 a second make the 1 ms window.
    const size_t count = pcm.size() / 2, window = 48;
    double onset = -1;
    for (size_t first = 0; first + window <= count && onset < 0; first += window) {
        double sum = 0;
        for (size_t i = first; i < first + window; ++i)
            sum += double(samples[i]) * samples[i];
        // The root mean square is compared with 1000 on a full scale of 32768, so that faint
        // coding noise does not count as the tone. Window 1000 starts at sample 48000, an onset of
        // 1.0 s. If no window is loud enough the onset stays at -1 and the check below fails.
        if (std::sqrt(sum / window) > 1000)
            onset = double(first) / 48000;
    }
    EXPECT_NEAR(onset, 1.0, frame);
    const auto times = frameTimes();
    ASSERT_GT(times.size(), 30u);
    EXPECT_NEAR(times[30], 4.0, 1e-9) << "the frame at 1 s of the file is show time 4 s";
}

// Settings of another frame rate than the rendered one take the segment
// road: the segments of the run live in a folder of its own, made for this
// run with mode 0700 on the destination's volume, and go with it; the movie
// has the settings' rate.
TEST_F(ExportRun, SegmentsOfAnotherRateLiveInAPrivateFolderOnTheDestinationsVolume)
{
    media::ExportSettings thirty;
    thirty.frameRate = 30;
    auto write = fnd::Dictionary::createMutable({ { fnd::Value(media::QTMovieExportType), fnd::Value(int64_t(media::kExportTypeMPEG4)) },
        { fnd::Value(media::QTMovieExportSettings), fnd::Value(fnd::Data::create(thirty.toBytes())) } });
    const auto rendered25 = options({ { fnd::Value("writeToFileOptions"), fnd::Value(write) }, { fnd::Value("outputFrameRate"), fnd::Value(25) } });
    const std::string out = path("private.mp4");
    fs::path folder;
    struct stat info {}, destination {};
    // The folder is examined from the hook because it is gone once the run returns. Frame 0 is
    // early enough: the first segment's file, "private.mp4.tmp.0", is already there.
    exporter_->setFrameHook([&](uint64_t frame, double) {
        for (const auto& file : leftovers(out))
            if (frame == 0 && file.find("private.mp4.tmp.0") != std::string::npos) {
                folder = fs::path(file).parent_path();
                EXPECT_EQ(::stat(folder.c_str(), &info), 0);
            }
    });
    ASSERT_TRUE(exportTo(out, { 32, 24 }, 0, 0.2, rendered25.get()));
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(::stat(folder_.c_str(), &destination), 0);
    EXPECT_NE(folder, folder_) << "not beside the destination itself";
    // The mask 07777 takes in the set-id and sticky bits, so 0700 also means that none of them is
    // set.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    // Equal device numbers mean one file system, where a file can be moved by a rename and need
    // not be copied.
    EXPECT_EQ(info.st_dev, destination.st_dev);
    EXPECT_FALSE(fs::exists(folder)) << "the run's folder is removed after it";
    EXPECT_EQ(extest::probe(out, "v:0")["r_frame_rate"], "30/1");
    EXPECT_TRUE(leftovers(out).empty());
}
