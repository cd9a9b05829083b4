// The movie frame service: the root object in process (segments, frames
// equal to the in-process decoder's, decoded-sample counts, rotation, the
// extension rule, release), and the real program as a child: FFV1 frames
// equal to the ffmpeg tool's, and a killed client leaving nothing behind.
#include "services/TRMovieServer/TRMovieServer.hpp"
#include "services/protocols/ServiceProtocols.hpp"
#include "testing/OrphanedService.hpp"

#include "ToolFixtures.hpp"
#include "ServiceSupport.hpp"

#include "ipc/Proxy.hpp"
#include "ipc/SharedFrames.hpp"

#include "fnd/AffineTransform.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Task.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using services::TRMovieServer;

std::string folder()
{
    static const std::string path = [] {
        const fs::path p = fs::temp_directory_path() / ("tr-movie-server-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p.string();
    }();
    return path;
}

// Movies made once by the ffmpeg tool: H.264 with a sync sample every 10,
// the same turned a quarter, FFV1 (RGB, so decoding is exact), and MPEG-1.
struct Movies {
    std::string h264, rotated, ffv1, mpg;
    // QuickTime Animation (the server's codec for real) in its pixel
    // formats, 64 x 48 so that a frame fills exactly three pages.
    std::vector<std::string> qtrle;
};

const Movies& movies()
{
    static const Movies m = [] {
        Movies m { folder() + "/clip.mp4", folder() + "/turned.mp4", folder() + "/clip.mkv", folder() + "/X.MPG" };
        const std::string source = "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 ";
        EXPECT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y " + source + "-c:v libx264 -g 10 -bf 0 -pix_fmt yuv420p "
            + mediatest::shellQuoted(m.h264)));
        // The display matrix is written when the stream is copied.
        EXPECT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y -i " + mediatest::shellQuoted(m.h264)
            + " -c copy -metadata:s:v:0 rotate=90 " + mediatest::shellQuoted(m.rotated)));
        EXPECT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y " + source + "-c:v ffv1 -pix_fmt bgr0 " + mediatest::shellQuoted(m.ffv1)));
        EXPECT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y " + source + "-c:v mpeg1video -f mpeg " + mediatest::shellQuoted(m.mpg)));
        for (const char* format : { "rgb24", "rgb555be", "argb" }) {
            m.qtrle.push_back(folder() + "/animation-" + format + ".mov");
            EXPECT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 2 -c:v qtrle -pix_fmt "
                + std::string(format) + " " + mediatest::shellQuoted(m.qtrle.back())));
        }
        return m;
    }();
    return m;
}

bool segmentExists(const fnd::String& name)
{
    return fs::exists("/dev/shm/" + std::string(name.utf8()));
}

// The frame a reply names, as the client would copy it out.
std::vector<uint8_t> pixelsOf(const fnd::Dictionary& reply)
{
    std::string error;
    auto mapping = ipc::openFrame(reply, nullptr, &error);
    EXPECT_TRUE(mapping) << error;
    return mapping ? mapping->copyPixels() : std::vector<uint8_t> {};
}

// The in-process decoder's frame at a display time (own memory, XRGB8).
std::vector<uint8_t> inProcessFrame(const std::string& path, int width, int height, int64_t displayTime)
{
    auto movie = media::Movie::createWithFile(fnd::String(path));
    fnd::Ref<media::Track> track;
    for (const auto& t : movie->trackObjects())
        if (t->kind() == media::MovieTrackKind::Video)
            track = t;
    media::VisualContextOptions options;
    options.width = width;
    options.height = height;
    options.layout = media::PixelLayout::XRGB8;
    auto context = media::VisualContext::create(options);
    auto session = media::DecompressionSession::create(*track, context, nullptr);
    EXPECT_TRUE(session && session->showDisplayTime(displayTime));
    auto frame = context->copyImage();
    std::vector<uint8_t> pixels(size_t(frame->width()) * 4 * size_t(frame->height()));
    for (int y = 0; y < frame->height(); ++y)
        std::memcpy(pixels.data() + size_t(y) * size_t(frame->width()) * 4, frame->base() + size_t(y) * frame->rowBytes(),
            size_t(frame->width()) * 4);
    return pixels;
}

class MovieServerRoot : public testing::Test {
protected:
    // In this process the server's own rule: every codec decoded here.
    static void SetUpTestSuite() { ::setenv("MEDIA_OUT_OF_PROCESS_DECODE", "none", 1); }
    static void TearDownTestSuite() { ::unsetenv("MEDIA_OUT_OF_PROCESS_DECODE"); }
};

TEST_F(MovieServerRoot, FramesLieAtTheStartOfNamedSegmentsAndEqualTheInProcessDecoder)
{
    TRMovieServer server;
    const fnd::String key("140737488355328"); // a 64-bit counter's text
    ASSERT_TRUE(server.configureMovie(fnd::String(movies().h264), fnd::makeSize(160, 120), key));
    std::vector<fnd::String> names;
    for (const double t : { 0.0, 0.52, 1.0, 5.0 }) {
        SCOPED_TRACE(t);
        const auto reply = server.imageFromMovie(key, t);
        ASSERT_TRUE(reply);
        const fnd::String name = reply->objectForKey(fnd::Value("name")).asString();
        EXPECT_TRUE(ipc::isFrameSegmentName(name.utf8()));
        const int64_t size = reply->objectForKey(fnd::Value("size")).integerValue();
        EXPECT_EQ(int64_t(fs::file_size("/dev/shm/" + std::string(name.utf8()))), size + 4);
        EXPECT_EQ(reply->objectForKey(fnd::Value("width")).integerValue(), 160);
        EXPECT_EQ(reply->objectForKey(fnd::Value("height")).integerValue(), 120);
        EXPECT_FALSE(reply->containsKey(fnd::Value("affineTransform")));
        // Past the end: the last frame (display time clamped to duration - 1).
        const int64_t displayTime = t >= 2.0 ? 49 * 512 : int64_t(std::llround(t * 25)) * 512;
        EXPECT_EQ(pixelsOf(*reply), inProcessFrame(movies().h264, 160, 120, displayTime));
        names.push_back(name);
    }
    server.releaseStuff(key);
    for (const fnd::String& name : names)
        EXPECT_FALSE(segmentExists(name)) << name.utf8();
    EXPECT_FALSE(server.imageFromMovie(key, 0)); // a released key gives nil
}

TEST_F(MovieServerRoot, TheNextSampleDecodesOneAndAnEarlierTimeRestartsAtItsSyncSample)
{
    TRMovieServer server;
    const fnd::String key("k");
    ASSERT_TRUE(server.configureMovie(fnd::String(movies().h264), fnd::makeSize(80, 60), key));
    ASSERT_TRUE(server.imageFromMovie(key, 12 / 25.0)); // sample 12: from sync 10
    EXPECT_EQ(server.decodedSampleCount(key), 3);
    ASSERT_TRUE(server.imageFromMovie(key, 13 / 25.0)); // the next: one more
    EXPECT_EQ(server.decodedSampleCount(key), 4);
    ASSERT_TRUE(server.imageFromMovie(key, 13 / 25.0)); // the same: none
    EXPECT_EQ(server.decodedSampleCount(key), 4);
    ASSERT_TRUE(server.imageFromMovie(key, 11 / 25.0)); // earlier: 10 and 11 again
    EXPECT_EQ(server.decodedSampleCount(key), 6);
    EXPECT_LE(server.segmentCount(key), 3u); // buffers are reused
}

TEST_F(MovieServerRoot, AQuarterTurnSwapsTheSidesAndTheExtensionRuleIgnoresCase)
{
    TRMovieServer server;
    ASSERT_TRUE(server.configureMovie(fnd::String(movies().rotated), fnd::makeSize(160, 120), "turned"));
    const auto reply = server.imageFromMovie("turned", 0.2);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->objectForKey(fnd::Value("width")).integerValue(), 120);
    EXPECT_EQ(reply->objectForKey(fnd::Value("height")).integerValue(), 160);
    const auto transform = reply->objectForKey(fnd::Value("affineTransform")).as<fnd::AffineTransform>();
    ASSERT_TRUE(transform);
    EXPECT_NE(transform->transformStruct().m12, 0.0);

    ASSERT_TRUE(server.configureMovie(fnd::String(movies().mpg), fnd::makeSize(160, 120), "mpg"));
    EXPECT_EQ(server.openPropertyCount("mpg"), 3);
    EXPECT_TRUE(server.imageFromMovie("mpg", 0.0));
    EXPECT_TRUE(server.imageFromMovie("mpg", 0.5));
    EXPECT_EQ(server.openPropertyCount("turned"), 4);

    lumtest::LogCapture log;
    EXPECT_FALSE(server.configureMovie(fnd::String(folder() + "/missing.mov"), fnd::makeSize(16, 16), "gone"));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0].rfind("Error opening movie at path '" + folder() + "/missing.mov': ", 0), 0u);
    EXPECT_FALSE(server.imageFromMovie("gone", 0));
    EXPECT_FALSE(server.configureMovie(fnd::String(movies().h264), fnd::makeSize(16, 16), fnd::String(std::string(65, 'k'))));
    server.releaseStuff("never configured"); // nothing happens
}

// Configuring a key again replaces its record whole: the frame the old
// record still holds gives its memory back to the old pool before that goes.
TEST_F(MovieServerRoot, AKeyConfiguredAgainAfterAFrameWasServedIsReplacedCleanly)
{
    TRMovieServer server;
    const fnd::String key("again");
    ASSERT_TRUE(server.configureMovie(fnd::String(movies().h264), fnd::makeSize(160, 120), key));
    const auto first = server.imageFromMovie(key, 0.5);
    ASSERT_TRUE(first);
    const fnd::String oldName = first->objectForKey(fnd::Value("name")).asString();
    ASSERT_TRUE(server.configureMovie(fnd::String(movies().h264), fnd::makeSize(80, 60), key));
    EXPECT_FALSE(segmentExists(oldName)); // the old record's segments went with it
    const auto second = server.imageFromMovie(key, 0.5);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->objectForKey(fnd::Value("width")).integerValue(), 80);
    EXPECT_EQ(pixelsOf(*second), inProcessFrame(movies().h264, 80, 60, 12 * 512));
    server.releaseStuff(key);
}

// A time at a frame's start shows that frame, whatever the movie's time
// scale: at 30 frames per second in a movie of scale 1000, i / 30 s is not
// a whole number of movie units, and rounding there first would show frame
// i - 1 for a third of the times.
TEST_F(MovieServerRoot, EveryFramesStartTimeShowsThatFrame)
{
    const std::string clip = folder() + "/animation-30.mov";
    ASSERT_TRUE(mediatest::runCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=30 -t 1 -c:v qtrle " + mediatest::shellQuoted(clip)));
    std::string tool;
    ASSERT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -i " + mediatest::shellQuoted(clip) + " -f rawvideo -pix_fmt 0rgb -", &tool));
    constexpr size_t kFrameBytes = 64 * 48 * 4;
    ASSERT_EQ(tool.size(), 30 * kFrameBytes);
    TRMovieServer server;
    ASSERT_TRUE(server.configureMovie(fnd::String(clip), fnd::makeSize(64, 48), "thirty"));
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        const auto reply = server.imageFromMovie("thirty", i / 30.0);
        ASSERT_TRUE(reply);
        const auto pixels = pixelsOf(*reply);
        ASSERT_EQ(pixels.size(), kFrameBytes);
        EXPECT_EQ(0, std::memcmp(pixels.data(), tool.data() + size_t(i) * kFrameBytes, kFrameBytes));
    }
    EXPECT_EQ(server.decodedSampleCount("thirty"), 30);
}

// Frames scaled down and up keep the whole picture: a movie red above and
// blue below shows red in its top row and blue in its bottom row at every
// size, in RGB (QuickTime Animation) and in YUV 4:2:0 (H.264).
TEST_F(MovieServerRoot, ScaledFramesKeepTheWholePicture)
{
    const std::string halves = "-filter_complex \"color=c=red:s=64x24:r=25[a];color=c=blue:s=64x24:r=25[b];[a][b]vstack\" -t 0.2 ";
    const std::string animation = folder() + "/halves.mov", avc = folder() + "/halves.mp4";
    ASSERT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y " + halves + "-c:v qtrle " + mediatest::shellQuoted(animation)));
    ASSERT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y " + halves + "-c:v libx264 -pix_fmt yuv420p " + mediatest::shellQuoted(avc)));
    for (const std::string& path : { animation, avc })
        for (const auto [width, height] : { std::pair { 64, 48 }, std::pair { 32, 24 }, std::pair { 160, 120 }, std::pair { 64, 97 } }) {
            SCOPED_TRACE(path + " at " + std::to_string(width) + " x " + std::to_string(height));
            TRMovieServer server;
            ASSERT_TRUE(server.configureMovie(fnd::String(path), fnd::makeSize(width, height), "halves"));
            const auto reply = server.imageFromMovie("halves", 0.0);
            ASSERT_TRUE(reply);
            const auto pixels = pixelsOf(*reply);
            ASSERT_EQ(pixels.size(), size_t(width) * size_t(height) * 4);
            const uint8_t* top = pixels.data() + size_t(width / 2) * 4;
            const uint8_t* bottom = pixels.data() + (size_t(height - 1) * size_t(width) + size_t(width / 2)) * 4;
            EXPECT_GT(top[1], 200); // XRGB: red
            EXPECT_LT(top[3], 60);
            EXPECT_LT(bottom[1], 60); // blue
            EXPECT_GT(bottom[3], 200);
        }
}

// Frames written by the in-process decoder into memory that ends where its
// pages end, an unmapped page behind: at the movie's own size (the scaler's
// unscaled converters) in every layout, odd sides and turned included,
// nothing is written past a frame.
TEST_F(MovieServerRoot, TheConverterWritesNothingPastAFrame)
{
    class EndAligned final : public media::FrameAllocator {
    public:
        void* allocate(size_t bytes) override
        {
            const size_t page = size_t(::sysconf(_SC_PAGESIZE));
            const size_t pages = (bytes + page - 1) / page * page;
            void* area = ::mmap(nullptr, pages + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (area == MAP_FAILED)
                return nullptr;
            ::mprotect(static_cast<uint8_t*>(area) + pages, page, PROT_NONE);
            areas_.push_back({ area, pages + page });
            return static_cast<uint8_t*>(area) + pages - bytes;
        }
        void release(void*) override { }
        ~EndAligned() override
        {
            for (const auto& [area, length] : areas_)
                ::munmap(area, length);
        }

    private:
        std::vector<std::pair<void*, size_t>> areas_;
    };
    const std::string odd = folder() + "/animation-odd.mov";
    ASSERT_TRUE(mediatest::runCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=63x47:rate=25 -t 0.2 -c:v qtrle -pix_fmt rgb24 " + mediatest::shellQuoted(odd)));
    struct Case {
        std::string path;
        int width, height;
    };
    const Case cases[] = { { movies().qtrle[0], 64, 48 }, { movies().qtrle[1], 64, 48 }, { odd, 63, 47 } };
    for (const Case& c : cases)
        for (const auto layout : { media::PixelLayout::XRGB8, media::PixelLayout::ARGB8, media::PixelLayout::BGRA8 })
            for (const bool orient : { false, true }) {
                SCOPED_TRACE(c.path + " layout " + std::to_string(int(layout)) + (orient ? " oriented" : ""));
                EndAligned memory;
                auto movie = media::Movie::createWithFile(fnd::String(c.path));
                ASSERT_TRUE(movie);
                fnd::Ref<media::Track> track;
                for (const auto& t : movie->trackObjects())
                    if (t->kind() == media::MovieTrackKind::Video)
                        track = t;
                ASSERT_TRUE(track);
                media::VisualContextOptions options;
                options.width = c.width;
                options.height = c.height;
                options.layout = layout;
                options.allocator = &memory;
                options.orient = orient;
                auto context = media::VisualContext::create(options);
                auto session = media::DecompressionSession::create(*track, context, nullptr);
                ASSERT_TRUE(session);
                ASSERT_TRUE(session->showDisplayTime(0));
                auto frame = context->copyImage();
                ASSERT_TRUE(frame);
                EXPECT_EQ(frame->width(), c.width);
                frame = nullptr;
                context = nullptr;
                session.reset();
            }
}

// The three protocols read (their class lists fit their methods), carry
// the deadlines, and the programs lie among their clients' bundle resources.
TEST(ServiceProtocols, TheThreeProtocolsReadWithTheirDeadlinesAndTheProgramsLieInTheBundles)
{
    using namespace std::chrono_literals;
    struct Case {
        const ipc::Protocol& protocol;
        const char* selector;
        std::chrono::milliseconds deadline;
    } cases[] = {
        { services::movieFrameProtocol(), "configureMovieAtPath:forSize:andKey:", 10s },
        { services::movieFrameProtocol(), "imageFromMovieForKey:atTime:", 2s },
        { services::movieFrameProtocol(), "releaseStuffForKey:", 5s },
        { services::audioAnalysisProtocol(), "analyzeAudioAtPath:songDescription:beatArray:", 30min },
        { services::movieExportProtocol(), "exportSettingsForPath:size:fps:writeToFileOptions:andTrackOptions:", 30s },
        { services::movieExportProtocol(), "colorSpaceAndColorInfoForSize:movieOptions:andTrackOptions::::", 60s },
        { services::movieExportProtocol(), "applyFadingAndDuckingToMovieAtPath:duration:fadeOutDuration:fadingInfos:duckingInfos:", 60s },
        { services::movieExportProtocol(), "setColorInfo:andGamma:ofMovieAtPath:", 10min },
        { services::movieExportProtocol(), "addMetaDataToMovieAtPath:version:", 10min },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        const ipc::Method* method = c.protocol.method(c.selector);
        ASSERT_TRUE(method);
        EXPECT_EQ(method->deadline, c.deadline);
    }
    EXPECT_EQ(services::movieExportProtocol().methods().size(), 7u);
    EXPECT_TRUE(std::string(TR_MOVIE_SERVER).ends_with("/WendlowSlideshowRenderer.bundle/Contents/Resources/TRMovieServer"));
}

// The real program: FFV1 frames (a codec the renderer refuses in process)
// equal the ffmpeg tool's decode; release and death leave no segment.
TEST(MovieServerProgram, ServesFFV1FramesEqualToTheToolsDecodeAndCleansUp)
{
    ASSERT_FALSE(movies().ffv1.empty());
    const ipc::Launched launched = ipc::launchService(TR_MOVIE_SERVER, services::movieFrameProtocol());
    ASSERT_TRUE(launched.proxy);
    ipc::Proxy& proxy = *launched.proxy;
    const auto size = fnd::BoxedValue::valueWithSize(fnd::makeSize(160, 120));
    ASSERT_TRUE(proxy.call("configureMovieAtPath:forSize:andKey:", { fnd::Value(movies().ffv1), fnd::Value(size), fnd::Value("7") }).result.boolValue());
    std::string tool;
    ASSERT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -i " + mediatest::shellQuoted(movies().ffv1) + " -f rawvideo -pix_fmt 0rgb -", &tool));
    const size_t frameBytes = 160 * 120 * 4;
    ASSERT_EQ(tool.size(), 50 * frameBytes);
    std::vector<fnd::String> names;
    for (const int index : { 0, 1, 2, 30, 49 }) {
        SCOPED_TRACE(index);
        const auto reply = proxy.call("imageFromMovieForKey:atTime:", { fnd::Value("7"), fnd::Value(index / 25.0) }).result.asDictionary();
        ASSERT_TRUE(reply);
        std::string error;
        auto mapping = ipc::openFrame(*reply, &proxy, &error);
        ASSERT_TRUE(mapping) << error;
        const auto pixels = mapping->copyPixels();
        ASSERT_EQ(pixels.size(), frameBytes);
        EXPECT_EQ(0, std::memcmp(pixels.data() + 0, tool.data() + size_t(index) * frameBytes, frameBytes));
        names.push_back(mapping->name());
    }
    EXPECT_TRUE(proxy.call("imageFromMovieForKey:atTime:", { fnd::Value("unknown"), fnd::Value(0.0) }).result.isNil());
    proxy.call("releaseStuffForKey:", { fnd::Value("7") });
    for (const fnd::String& name : names)
        EXPECT_FALSE(segmentExists(name)) << name.utf8();
}

// One client drives QuickTime Animation movies as the renderer does: 20
// keys configured (again, too), shown and released in a random order with
// fixed seeds. Frames at the movie's own size fill their segments to the
// last byte, and a guard page follows each segment, so a converter writing
// past a frame faults. Every frame equals the ffmpeg tool's decode.
TEST(MovieServerProgram, QuickTimeAnimationKeysShownAndReleasedInAnyOrderGiveTheToolsFrames)
{
    ASSERT_EQ(movies().qtrle.size(), 3u);
    constexpr size_t kFrameBytes = 64 * 48 * 4;
    std::vector<std::string> tool(movies().qtrle.size());
    for (size_t m = 0; m < tool.size(); ++m) {
        ASSERT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -i " + mediatest::shellQuoted(movies().qtrle[m]) + " -f rawvideo -pix_fmt 0rgb -",
            &tool[m]));
        ASSERT_EQ(tool[m].size(), 50 * kFrameBytes);
    }
    for (const uint32_t seed : { 1u, 104u, 20261225u }) {
        SCOPED_TRACE(seed);
        const ipc::Launched launched = ipc::launchService(TR_MOVIE_SERVER, services::movieFrameProtocol());
        ASSERT_TRUE(launched.proxy);
        ipc::Proxy& proxy = *launched.proxy;
        std::mt19937 random(seed);
        std::vector<int> movieOfKey(20, -1); // -1: not configured
        std::vector<bool> ownSize(20, true);
        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE(step);
            const size_t k = random() % 20;
            const fnd::Value key(std::to_string(k));
            const uint32_t what = random() % 8;
            if (what < 2 || movieOfKey[k] < 0) { // configure, or configure again
                const int m = int(random() % 3);
                const bool own = random() % 4 != 0;
                const auto size = fnd::BoxedValue::valueWithSize(own ? fnd::makeSize(64, 48) : fnd::makeSize(40, 30));
                const ipc::Reply r = proxy.call("configureMovieAtPath:forSize:andKey:", { fnd::Value(movies().qtrle[size_t(m)]), fnd::Value(size), key });
                ASSERT_TRUE(r.delivered);
                ASSERT_TRUE(r.result.boolValue());
                movieOfKey[k] = m;
                ownSize[k] = own;
            } else if (what == 2) {
                ASSERT_TRUE(proxy.call("releaseStuffForKey:", { key }).delivered);
                movieOfKey[k] = -1;
            } else {
                const int index = int(random() % 50);
                const ipc::Reply r = proxy.call("imageFromMovieForKey:atTime:", { key, fnd::Value(index / 25.0) });
                ASSERT_TRUE(r.delivered);
                const auto reply = r.result.asDictionary();
                ASSERT_TRUE(reply);
                std::string error;
                const auto mapping = ipc::openFrame(*reply, &proxy, &error);
                ASSERT_TRUE(mapping) << error;
                if (!ownSize[k]) {
                    EXPECT_EQ(mapping->width(), 40);
                    continue;
                }
                ASSERT_EQ(mapping->size(), kFrameBytes);
                const auto pixels = mapping->copyPixels();
                ASSERT_EQ(pixels.size(), kFrameBytes);
                ASSERT_EQ(0, std::memcmp(pixels.data(), tool[size_t(movieOfKey[k])].data() + size_t(index) * kFrameBytes, kFrameBytes))
                    << "key " << k << ", frame " << index;
            }
        }
        EXPECT_TRUE(proxy.isValid());
    }
}

// A tagged nil inside an argument is refused, and the request written
// behind it in the same write is answered.
TEST(MovieServerProgram, ANilInsideAnArgumentIsRefusedAndTheNextRequestAnswered)
{
    ipctest::RawService raw = ipctest::startRaw(TR_MOVIE_SERVER, "RAW");
    ASSERT_TRUE(raw.task);
    const auto size = fnd::BoxedValue::valueWithSize(fnd::makeSize(64, 48));
    const auto frames = ipctest::sendInOneWrite(raw,
        { { "releaseStuffForKey:", fnd::Array::create({ fnd::Value(fnd::Array::create({ ipctest::taggedNil() })) }) },
            { "configureMovieAtPath:forSize:andKey:", fnd::Array::create({ fnd::Value(movies().h264), fnd::Value(size), fnd::Value("k") }) } });
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(ipctest::isRefusal(*frames[1], 1));
    EXPECT_TRUE(ipctest::isReply(*frames[2], 2));
    EXPECT_TRUE(frames[2]->objectForKey(fnd::Value("r")).boolValue());
    EXPECT_TRUE(raw.task->isRunning());
}

// A program killed outright cannot clean up: the client unlinks the
// segments it still maps once it sees the death, and answers nil after it.
TEST(MovieServerProgram, AfterTheProgramsDeathTheClientUnlinksWhatItMaps)
{
    lumtest::LogCapture log;
    const ipc::Launched launched = ipc::launchService(TR_MOVIE_SERVER, services::movieFrameProtocol());
    ASSERT_TRUE(launched.proxy);
    const auto size = fnd::BoxedValue::valueWithSize(fnd::makeSize(64, 48));
    ASSERT_TRUE(launched.proxy->call("configureMovieAtPath:forSize:andKey:", { fnd::Value(movies().h264), fnd::Value(size), fnd::Value("1") })
                    .result.boolValue());
    const auto reply = launched.proxy->call("imageFromMovieForKey:atTime:", { fnd::Value("1"), fnd::Value(0.0) }).result.asDictionary();
    ASSERT_TRUE(reply);
    std::string error;
    auto mapping = ipc::openFrame(*reply, launched.proxy.get(), &error);
    ASSERT_TRUE(mapping) << error;
    ::kill(launched.task->processIdentifier(), SIGKILL);
    launched.task->waitUntilExit();
    const ipc::Reply after = launched.proxy->call("imageFromMovieForKey:atTime:", { fnd::Value("1"), fnd::Value(0.0) });
    EXPECT_FALSE(after.delivered);
    EXPECT_TRUE(after.result.isNil());
    EXPECT_FALSE(launched.proxy->isValid());
    EXPECT_FALSE(segmentExists(mapping->name()));
}

TEST(MovieServerProgram, AKilledClientEndsTheProgramWith255AndLeavesNoSegment)
{
    lumtest::OrphanedService run;
    ASSERT_TRUE(run.start(TR_FRAME_CLIENT, { fnd::String(TR_MOVIE_SERVER), fnd::String(movies().h264) }));
    const std::string& line = run.firstLine();
    const size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    const pid_t service = pid_t(std::stoi(line.substr(0, space)));
    const fnd::String name(line.substr(space + 1));
    EXPECT_TRUE(segmentExists(name));
    EXPECT_EQ(run.killClientAndWaitFor(service), 255);
    EXPECT_FALSE(segmentExists(name));
}

} // namespace
