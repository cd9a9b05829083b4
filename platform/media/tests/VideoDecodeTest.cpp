// Video decoding through a decompression session and a visual context,
// with files made by the ffmpeg tool: decoded-sample counts for repeated,
// next, earlier and late times; display order with B-frames; frames against
// the tool's own decode; the display matrix of a turned movie; allocators
// and the last reference; codecs decoded out of process; sample tables from
// the index and by a scan; frames turned by the display matrix (against the
// tool's own turning) and put into other colour spaces.

#include "ToolFixtures.hpp"

#include "media/Movie.hpp"
#include "media/VideoDecode.hpp"

#include "cg/ColorTransform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using mediatest::runCommand;
using mediatest::shellQuoted;

// Checks the video decoder by asking for display times and comparing the frames that come out with
// reference frames. The suite setup makes the movies once in a folder of its own, and the tests
// share them and only read them. A test usually opens a session on a movie's first track, calls
// showDisplayTime, then takes the frame from the visual context with copyImage. Frames are 160 ×
// 120 with 4 bytes a pixel, so frame i of the tool's raw output starts at byte i × 76800. These
// sizes must agree with the testsrc size in the setup.
constexpr int kW = 160, kH = 120;

class VideoDecode : public ::testing::Test {
protected:
    // The order of the steps matters: later files are stream copies or byte copies of earlier
    // ones, so b.mp4 and ip.mp4 must exist before their variants. A failed ASSERT returns from
    // here at once, leaving the rest of the files unmade.
    static void SetUpTestSuite()
    {
        // The process id keeps test processes that run at the same time out of each other's files.
        folder_ = new std::string(fs::temp_directory_path() / ("videodecode-" + std::to_string(::getpid())));
        fs::create_directories(*folder_);
        // 2 seconds at 25 frames a second give the 50 frames that the tests count on.
        const std::string source = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 ";
        ASSERT_TRUE(runCommand(source + "-c:v mjpeg -q:v 3 -pix_fmt yuvj420p " + shellQuoted(path("mjpeg.mov"))))
            << "ffmpeg is needed";
        // No B-frames and a key frame every 10 frames: the decoded-sample counts below are worked
        // out from this spacing.
        ASSERT_TRUE(runCommand(source + "-c:v libx264 -bf 0 -g 10 -pix_fmt yuv420p " + shellQuoted(path("ip.mp4"))));
        // Up to 3 B-frames in a row make the decode order differ from the display order.
        ASSERT_TRUE(runCommand(source + "-c:v libx264 -bf 3 -g 12 -pix_fmt yuv420p " + shellQuoted(path("b.mp4"))));
        ASSERT_TRUE(runCommand(source + "-c:v libx264 -bf 0 -pix_fmt yuv420p " + shellQuoted(path("turned.mp4"))));
        setMatrix(path("turned.mp4"), 0, 1, -1, 0);
        // The same stream without an index of every sample, and with rotation metadata.
        ASSERT_TRUE(runCommand("ffmpeg -nostdin -v error -y -i " + shellQuoted(path("b.mp4")) + " -c copy " + shellQuoted(path("b.mov"))));
        // A stream copy cannot begin between key frames, so the file keeps samples from the key
        // frame before 0.5 s, and the edit list hides those ahead of the cut.
        ASSERT_TRUE(runCommand("ffmpeg -nostdin -v error -y -ss 0.5 -i " + shellQuoted(path("b.mp4")) + " -c copy " + shellQuoted(path("cut.mp4"))));
        for (const char* name : { "ip", "b" })
            ASSERT_TRUE(runCommand("ffmpeg -nostdin -v error -y -i " + shellQuoted(path(std::string(name) + ".mp4")) + " -c copy "
                + shellQuoted(path(std::string(name) + ".mkv"))));
        for (const char* turn : { "90", "180", "270" })
            ASSERT_TRUE(runCommand("ffmpeg -nostdin -v error -y -i " + shellQuoted(path("ip.mp4")) + " -c copy -metadata:s:v:0 rotate="
                + turn + " " + shellQuoted(path(std::string("r") + turn + ".mp4"))));
        // Works on a copy, since setMatrix changes the file in place and other tests need ip.mp4
        // unturned.
        fs::copy_file(path("ip.mp4"), path("hflip.mp4"));
        // With a = -1 the x axis is mirrored; below, d = -1 mirrors the y axis. The coded samples
        // stay the same.
        setMatrix(path("hflip.mp4"), -1, 0, 0, 1);
        fs::copy_file(path("ip.mp4"), path("vflip.mp4"));
        setMatrix(path("vflip.mp4"), 1, 0, 0, -1);
        ASSERT_TRUE(runCommand(source + "-c:v ffv1 " + shellQuoted(path("ffv1.mov"))));
        // An MPEG-1 program stream: some packets carry no display time.
        ASSERT_TRUE(runCommand(source + "-c:v mpeg1video -f mpeg " + shellQuoted(path("ps.mpg"))));
        // The same made by encoders of 1, 3 and 8 threads, whose slices lay
        // the pictures out over the container's packets differently.
        for (const char* threads : { "1", "3", "8" })
            ASSERT_TRUE(runCommand(source + "-threads " + threads + " -c:v mpeg1video -f mpeg "
                + shellQuoted(path(std::string("ps-") + threads + ".mpg"))));
        // A duration of 0.04 s at 25 frames a second is a single picture, 16400 pixels wide.
        ASSERT_TRUE(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i color=size=16400x16:rate=25:duration=0.04 -c:v mjpeg "
            "-pix_fmt yuvj420p " + shellQuoted(path("wide.mov"))));
    }
    // The folder goes before the string that names it.
    static void TearDownTestSuite()
    {
        fs::remove_all(*folder_);
        delete folder_;
    }
    static std::string path(const std::string& name) { return *folder_ + "/" + name; }

    // Writes a, b, c, d (each -1, 0 or 1, as 16.16) into the track header's
    // matrix (version 0 header: the matrix 40 bytes after the box type).
    static void setMatrix(const std::string& file, int a, int b, int c, int d)
    {
        // Opening for both reading and writing keeps the file's contents; writing alone would
        // empty it.
        std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
        // These iterators read the stream buffer directly and set no end-of-file flag on the
        // stream, so the seeks and writes below still work.
        std::string bytes((std::istreambuf_iterator<char>(io)), {});
        // Finds the first track header, which is the video track in these files with one stream.
        // The position is that of the box type, not of the size field before it.
        const size_t at = bytes.find("tkhd");
        ASSERT_NE(at, std::string::npos);
        // A version 1 header has longer time fields, which would move the matrix and make the
        // fixed offset below wrong.
        ASSERT_EQ(bytes[at + 4], 0) << "version 0";
        // Stores the value in big-endian order: 1 becomes 00 01 00 00 and -1 becomes FF FF 00 00.
        const auto fixed = [](int v, uint8_t* out) {
            const uint32_t u = uint32_t(int32_t(v) * 65536);
            for (int i = 0; i < 4; ++i)
                out[i] = uint8_t(u >> (24 - 8 * i));
        };
        uint8_t ab[8], cd[8];
        fixed(a, ab);
        fixed(b, ab + 4);
        fixed(c, cd);
        fixed(d, cd + 4);
        io.seekp(std::streamoff(at + 4 + 40));
        io.write(reinterpret_cast<const char*>(ab), 8);
        // The matrix is stored in rows of three 4-byte values, so c and d start 12 bytes after a.
        // Two separate writes leave the third value of the first row as it was, and the offsets in
        // the last row are kept too.
        io.seekp(std::streamoff(at + 4 + 40 + 12));
        io.write(reinterpret_cast<const char*>(cd), 8);
    }

    // Opens a movie and makes a session on its first track, with a new context for each call.
    // Returns null when the movie cannot be opened, in which case outError is not filled, or when
    // the session is refused. The context is handed out before the session is created, so
    // outContext is set even after a refusal.
    static std::unique_ptr<media::DecompressionSession> session(const std::string& name,
        const media::VisualContextOptions& options = {}, fnd::Ref<media::VisualContext>* outContext = nullptr,
        fnd::Ref<fnd::Error>* outError = nullptr, int decoderThreads = 1)
    {
        auto movie = media::Movie::createWithFile(fnd::String(path(name)));
        if (!movie)
            return nullptr;
        auto context = media::VisualContext::create(options);
        if (outContext)
            *outContext = context;
        return media::DecompressionSession::create(*movie->trackObjects().at(0), context, outError, decoderThreads);
    }

    // Frames `order` (indexes of frames 1/25 s apart) from a new session of
    // `file` with `decoderThreads` threads, each against the tool's frames.
    static void expectFramesInOrder(const std::string& file, const std::vector<uint8_t>& tool,
        const std::vector<size_t>& order, int decoderThreads)
    {
        // The trace names the file, thread count and order in each failure, because one test calls
        // this helper many times.
        SCOPED_TRACE(file + " with " + std::to_string(decoderThreads) + " decoder threads, order "
            + ::testing::PrintToString(order));
        const size_t frame = size_t(kW) * kH * 4;
        fnd::Ref<media::VisualContext> context;
        auto s = session(file, {}, &context, nullptr, decoderThreads);
        ASSERT_TRUE(s);
        const double scale = s->mediaTimeScale();
        for (size_t i : order) {
            fnd::Ref<fnd::Error> error;
            // The product is rounded, since 0.04 has no exact binary value and cutting it off
            // could land one unit early, on the frame before. At a scale of 600, frame 37 is asked
            // for at 1.48 × 600 = 888.
            ASSERT_TRUE(s->showDisplayTime(int64_t(std::llround(i * 0.04 * scale)), &error))
                << i << ": " << (error ? error->localizedDescription().utf8() : std::string());
            auto image = context->copyImage();
            ASSERT_TRUE(image);
            // Tells a neighbouring frame from the right one, which matters when successive
            // pictures look much alike.
            EXPECT_NEAR(image->displayTime() / scale, i * 0.04, 1e-6) << i;
            // Checks that the whole reference frame is there before psnr reads it.
            ASSERT_LE((i + 1) * frame, tool.size());
            // 45 dB is a mean square error of about 2, or roughly 1.4 levels of 255 per colour
            // byte, which leaves room for rounding in the colour conversion.
            EXPECT_GE(psnr(image->base(), tool.data() + i * frame, frame), 45.0) << i;
        }
    }

    // The tool's frames as BGRA.
    static std::vector<uint8_t> toolFrames(const std::string& name)
    {
        std::string out;
        // EXPECT is used because ASSERT cannot return from a function with a result. After a
        // failure the caller gets whatever bytes arrived.
        EXPECT_TRUE(runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(path(name)) + " -f rawvideo -pix_fmt bgra -", &out));
        return std::vector<uint8_t>(out.begin(), out.end());
    }

    // Peak signal-to-noise ratio in dB over n bytes of 4-byte pixels; higher means more alike. It
    // suits layouts with alpha as the last byte.
    static double psnr(const uint8_t* a, const uint8_t* b, size_t n)
    {
        double sum = 0;
        for (size_t i = 0; i < n; ++i)
            if (i % 4 != 3)
                sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
        const double mse = sum / (double(n) * 3 / 4);
        // Equal frames would divide by zero, so they get 99, above the thresholds used here.
        return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    }

    // Static because the suite setup and teardown run without a test object; a pointer, so that
    // they decide when the string is made and deleted.
    static std::string* folder_;
};
std::string* VideoDecode::folder_ = nullptr;

TEST_F(VideoDecode, DecodedSampleCountsFollowTheTimesAskedFor)
{
    fnd::Ref<media::VisualContext> context;
    auto s = session("ip.mp4", {}, &context);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->samples().size(), 50u);
    // Confirms the key frames at 0, 10, 20, 30 and 40, on which the counts below rest.
    for (size_t i = 0; i < s->samples().size(); ++i)
        EXPECT_EQ(s->samples()[i].sync, i % 10 == 0) << i;
    const auto timeOf = [&](size_t frame) { return s->samples()[frame].displayTime; };
    // The count adds up over the session's life. Frame 15 needs samples 10 to 15, which is 6.
    ASSERT_TRUE(s->showDisplayTime(timeOf(15)));
    EXPECT_EQ(s->decodedSampleCount(), 6) << "from the sync sample at 10";
    EXPECT_TRUE(context->isNewImageAvailable());
    EXPECT_EQ(context->copyImage()->displayTime(), timeOf(15));
    ASSERT_TRUE(s->showDisplayTime(timeOf(15)));
    EXPECT_EQ(s->decodedSampleCount(), 6) << "the same time decodes nothing";
    // The copyImage call above took the frame, and asking for the same time again must not offer
    // it a second time.
    EXPECT_FALSE(context->isNewImageAvailable());
    ASSERT_TRUE(s->showDisplayTime(timeOf(16)));
    EXPECT_EQ(s->decodedSampleCount(), 7) << "the next sample decodes one";
    // Frame 12 is in the same group as 16, but a decoder cannot step back: samples 10, 11 and 12
    // are decoded again, and 7 + 3 = 10.
    ASSERT_TRUE(s->showDisplayTime(timeOf(12)));
    EXPECT_EQ(s->decodedSampleCount(), 10) << "an earlier time restarts at its sync sample";
    ASSERT_TRUE(s->showDisplayTime(timeOf(49) + 100000));
    EXPECT_EQ(context->copyImage()->displayTime(), timeOf(49)) << "past the end: the last frame";
    // Going back after the end of the stream must work too, when the decoder may already have been
    // drained.
    ASSERT_TRUE(s->showDisplayTime(timeOf(35)));
    EXPECT_EQ(context->copyImage()->displayTime(), timeOf(35));
}

TEST_F(VideoDecode, BFramesComeInDisplayOrderAndMatchTheTool)
{
    // MP4, MOV, and MP4 cut by an edit list that starts after a sample which decodes first.
    for (const char* file : { "b.mp4", "b.mov", "cut.mp4" }) {
        SCOPED_TRACE(file);
        fnd::Ref<media::VisualContext> context;
        auto s = session(file, {}, &context);
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->samplesFromIndex()) << "display times from the composition offsets";
        // The table is in decode order. If it were sorted by display time, the fixture would hold
        // no reordered frames and the checks below would prove nothing about them.
        EXPECT_FALSE(std::is_sorted(s->samples().begin(), s->samples().end(),
            [](const auto& a, const auto& b) { return a.displayTime < b.displayTime; }))
            << "the fixture has B-frames";
        // The frames shown from 0 on.
        std::vector<int64_t> times;
        // Samples with a negative display time lie before the edit's start: they are decoded for
        // the sake of others but not shown, and the tool leaves them out as well.
        for (const auto& sample : s->samples())
            if (sample.displayTime >= 0)
                times.push_back(sample.displayTime);
        // Sorting turns decode order into display order, the order in which the tool writes its
        // frames.
        std::sort(times.begin(), times.end());
        const auto tool = toolFrames(file);
        const size_t frame = size_t(kW) * kH * 4;
        // Equal sizes make entry i of times and frame i of the tool the same picture.
        ASSERT_EQ(tool.size(), frame * times.size());
        for (size_t i = 0; i < times.size(); ++i) {
            ASSERT_TRUE(s->showDisplayTime(times[i]));
            auto image = context->copyImage();
            ASSERT_TRUE(image);
            EXPECT_EQ(image->displayTime(), times[i]);
            EXPECT_GE(psnr(image->base(), tool.data() + i * frame, frame), 45.0) << i;
        }
        // Bounds the work as well as the result. Restarting at the key frame for each request
        // would give the right pictures too, but would cost 1 + 2 + ... + 12 = 78 decodes for a
        // group of 12.
        EXPECT_LE(s->decodedSampleCount(), int64_t(s->samples().size()) + 1) << "in order, every sample once";
    }
}

// A decoder of several threads holds frames back until more samples come:
// the last frames come out only when it is drained at the stream's end,
// and a seek starts it afresh.
TEST_F(VideoDecode, FramesAtAnyTimeWithEveryDecoderThreadCount)
{
    for (const char* file : { "ip.mp4", "b.mp4" }) {
        // Decoded once for each file and reused, as the loops below open 9 sessions on it.
        const auto tool = toolFrames(file);
        // The orders cover the last frame as the very first request, steps back after the end was
        // reached, and jumps in both directions.
        for (int threads : { 1, 2, 8 })
            for (const std::vector<size_t>& order :
                { std::vector<size_t> { 49 }, { 48, 49, 3, 49, 0 }, { 37, 5, 49, 24, 11, 0, 30 } })
                expectFramesInOrder(file, tool, order, threads);
    }
}

TEST_F(VideoDecode, MJPEGFramesEqualTheToolsAndXRGBIsPadFirst)
{
    fnd::Ref<media::VisualContext> context;
    auto s = session("mjpeg.mov", {}, &context);
    ASSERT_TRUE(s);
    const auto tool = toolFrames("mjpeg.mov");
    const size_t frame = size_t(kW) * kH * 4;
    // The first frame, one in the middle and the last; each MJPEG picture is coded on its own, so
    // the jumps need no earlier samples.
    for (size_t i : { size_t(0), size_t(7), size_t(49) }) {
        ASSERT_TRUE(s->showDisplayTime(s->samples()[i].displayTime));
        auto image = context->copyImage();
        // Rows without padding let the whole frame be compared in one memcmp, alpha included.
        EXPECT_EQ(image->rowBytes(), size_t(kW) * 4);
        EXPECT_EQ(std::memcmp(image->base(), tool.data() + i * frame, frame), 0) << i;
    }
    media::VisualContextOptions xrgb;
    xrgb.layout = media::PixelLayout::XRGB8;
    // A size other than the movie's own asks for scaled frames; only the dimensions are checked
    // here, as there is no scaled reference.
    xrgb.width = 80;
    xrgb.height = 60;
    auto x = session("mjpeg.mov", xrgb, &context);
    ASSERT_TRUE(x->showDisplayTime(0));
    auto image = context->copyImage();
    EXPECT_EQ(image->width(), 80);
    EXPECT_EQ(image->height(), 60);
    // At the natural size, against the tool's BGRA.
    xrgb.width = xrgb.height = 0;
    // A width and height of 0 stand for the movie's natural size.
    x = session("mjpeg.mov", xrgb, &context);
    ASSERT_TRUE(x->showDisplayTime(0));
    image = context->copyImage();
    const uint8_t* bgra = tool.data();
    // The two layouts take different conversion paths: equal within rounding.
    int worst = 0;
    for (size_t p = 0; p < size_t(kW) * kH; ++p) {
        const uint8_t* q = image->base() + p * 4;
        const uint8_t* r = bgra + p * 4;
        // The pad is q[0], so R, G and B are q[1] to q[3], while the tool's pixel holds B, G and R
        // in r[0] to r[2]. For c = 0 this compares q[1] with r[2], both red.
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int(q[1 + c]) - int(r[2 - c])));
    }
    EXPECT_LE(worst, 2) << "R, G and B after the pad byte";
}

TEST_F(VideoDecode, AQuarterTurnSwapsTheSizeAndGivesTheTransform)
{
    // The file's matrix is 0, 1, -1, 0. The coded frames are still 160 × 120, while the natural
    // size is that of the turned picture, 120 × 160.
    auto s = session("turned.mp4");
    ASSERT_TRUE(s);
    const media::DisplayTransform t = s->transform();
    EXPECT_TRUE(t.quarterTurn);
    EXPECT_EQ(t.m11, 0);
    EXPECT_EQ(t.m22, 0);
    // Either direction passes here; the opposite signs on the next line are what make it a turn
    // and not a mirroring.
    EXPECT_EQ(std::fabs(t.m12), 1);
    EXPECT_EQ(t.m12, -t.m21);
    EXPECT_EQ(s->naturalWidth(), kH);
    EXPECT_EQ(s->naturalHeight(), kW);
    auto plain = session("ip.mp4");
    EXPECT_FALSE(plain->transform().quarterTurn);
    EXPECT_EQ(plain->transform().m11, 1);
}

TEST_F(VideoDecode, BuffersGoBackToTheirAllocatorAtTheLastReference)
{
    // Keeps the set of buffers handed out and not yet returned, and can be told to fail. It is
    // declared before the context and the session, so it outlives them when the test ends.
    struct Counting : media::FrameAllocator {
        std::set<void*> live;
        int released = 0;
        bool refuse = false;
        void* allocate(size_t bytes) override
        {
            if (refuse)
                return nullptr;
            void* p = std::malloc(bytes);
            live.insert(p);
            return p;
        }
        void release(void* base) override
        {
            // A buffer returned twice, or one that was not allocated here, erases nothing and
            // fails the check.
            EXPECT_EQ(live.erase(base), 1u);
            ++released;
            std::free(base);
        }
    } allocator;
    media::VisualContextOptions options;
    options.allocator = &allocator;
    fnd::Ref<media::VisualContext> context;
    auto s = session("mjpeg.mov", options, &context);
    ASSERT_TRUE(s->showDisplayTime(0));
    auto first = context->copyImage();
    EXPECT_TRUE(allocator.live.count(first->base())) << "the frame starts at the buffer's first byte";
    // Shows a second frame while the test still holds the first, so the first buffer may be
    // neither returned nor reused.
    ASSERT_TRUE(s->showDisplayTime(s->samples()[1].displayTime));
    EXPECT_EQ(allocator.released, 0) << "the first frame is still referenced";
    // By now the context has moved on to the second frame, so this was the last reference and the
    // buffer comes back at once.
    first = nullptr;
    EXPECT_EQ(allocator.released, 1);
    // From here on allocate returns null, which must end in a false result with an error set.
    // Sample 5 has not been shown yet, so it needs a new buffer.
    allocator.refuse = true;
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(s->showDisplayTime(s->samples()[5].displayTime, &error));
    EXPECT_TRUE(error) << "no memory, no frame";
    // Context and session are let go before the final check, since the second frame's buffer may
    // still be held by them.
    context = nullptr;
    s.reset();
    EXPECT_TRUE(allocator.live.empty());
}

TEST_F(VideoDecode, CodecsOutsideTheListAreDecodedOutOfProcess)
{
    auto movie = media::Movie::createWithFile(fnd::String(path("ffv1.mov")));
    ASSERT_TRUE(movie);
    // The status can be asked of the track alone, before a session is made; creating the session
    // below must then fail with the same code.
    EXPECT_EQ(media::DecompressionSession::outOfProcessStatus(*movie->trackObjects().at(0)), media::kMediaNotThreadSafeErr);
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(session("ffv1.mov", {}, nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), media::kMediaNotThreadSafeErr);
    ::setenv("MEDIA_OUT_OF_PROCESS_DECODE", "none", 1);
    // The variable takes effect on the next session, without a new process: with none, the same
    // file decodes in this process.
    auto inside = session("ffv1.mov");
    EXPECT_TRUE(inside && inside->showDisplayTime(0));
    ::setenv("MEDIA_OUT_OF_PROCESS_DECODE", "all", 1);
    // With all, even H.264 is reported as out of process. The variable belongs to the whole
    // process, so it is removed afterwards to keep it from changing later tests.
    EXPECT_EQ(media::DecompressionSession::outOfProcessStatus(*media::Movie::createWithFile(fnd::String(path("ip.mp4")))
                                                                   ->trackObjects()
                                                                   .at(0)),
        media::kMediaNotThreadSafeErr);
    ::unsetenv("MEDIA_OUT_OF_PROCESS_DECODE");
}

TEST_F(VideoDecode, FramesWiderThanTheLimitAreRefused)
{
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(session("wide.mov", {}, nullptr, &error));
    ASSERT_TRUE(error);
    // The movie itself still opens; the refusal comes only when a frame is to be decoded.
    auto movie = media::Movie::createWithFile(fnd::String(path("wide.mov")));
    ASSERT_TRUE(movie);
    // Cleared so that the check below cannot pass on the error left by the session.
    error = nullptr;
    EXPECT_FALSE(movie->frameImageAtTime(media::makeMovieTime(0, 25), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), media::kMovieErrorDecode);
}

TEST_F(VideoDecode, SampleTablesComeFromTheIndexElseFromAScan)
{
    // The same streams in MP4 (every sample indexed) and Matroska (key frames only).
    for (const char* name : { "ip", "b" }) {
        SCOPED_TRACE(name);
        fnd::Ref<media::VisualContext> a, b;
        auto indexed = session(std::string(name) + ".mp4", {}, &a);
        auto scanned = session(std::string(name) + ".mkv", {}, &b);
        ASSERT_TRUE(indexed && scanned);
        EXPECT_TRUE(indexed->samplesFromIndex());
        EXPECT_FALSE(scanned->samplesFromIndex());
        ASSERT_EQ(indexed->samples().size(), 50u);
        ASSERT_EQ(scanned->samples().size(), 50u);
        // The two containers count time in different units, so times are compared in seconds.
        const double indexScale = indexed->mediaTimeScale(), scanScale = scanned->mediaTimeScale();
        for (size_t i = 0; i < 50; ++i) {
            // Both tables are in decode order and stream copies keep the samples as they are, so
            // entry i is the same sample in both.
            const media::SampleInfo& x = indexed->samples()[i];
            const media::SampleInfo& y = scanned->samples()[i];
            EXPECT_EQ(x.size, y.size) << i;
            EXPECT_EQ(x.sync, y.sync) << i;
            // Matroska times are usually whole milliseconds, hence the wider tolerance than for
            // the MP4's own steps.
            EXPECT_NEAR(x.displayTime / indexScale, y.displayTime / scanScale, 0.001) << i;
            // Matroska keeps no decode times before the first display time: the MP4's rise evenly.
            if (i > 0)
                EXPECT_NEAR((x.decodeTime - indexed->samples()[i - 1].decodeTime) / indexScale, 0.04, 1e-9) << i;
            EXPECT_NEAR(x.duration / indexScale, 0.04, 1e-9) << i;
            EXPECT_FALSE(x.droppable);
        }
        // The same stream decodes to the same pixels either way.
        for (size_t i : { size_t(3), size_t(27), size_t(49) }) {
            // Each session gets the time from its own table, in its own scale.
            ASSERT_TRUE(indexed->showDisplayTime(indexed->samples()[i].displayTime));
            ASSERT_TRUE(scanned->showDisplayTime(scanned->samples()[i].displayTime));
            EXPECT_EQ(std::memcmp(a->copyImage()->base(), b->copyImage()->base(), size_t(kW) * kH * 4), 0) << i;
        }
    }
}

// A program stream's packets carry a display time only where a packet
// header begins; the table must still give every sample its own, one frame
// apart, and a first request anywhere (0, 0.5 s, out of order) must find
// the frame the tool decodes there.
TEST_F(VideoDecode, ProgramStreamFramesAtAnyTimeFirstAndOutOfOrder)
{
    const auto tool = toolFrames("ps.mpg");
    const size_t frame = size_t(kW) * kH * 4;
    // Without all 50 reference frames the offsets i × frame would not line up with the display
    // times.
    ASSERT_EQ(tool.size(), frame * 50);
    {
        auto s = session("ps.mpg");
        ASSERT_TRUE(s);
        ASSERT_EQ(s->samples().size(), 50u);
        const double scale = s->mediaTimeScale();
        ASSERT_GT(scale, 0);
        EXPECT_EQ(s->samples()[0].displayTime, 0) << "times count from the stream's start";
        // Table entry i must be shown at i × 0.04 s, for example entry 12 at 0.48 s, including
        // samples whose packets carried no time.
        for (size_t i = 0; i < 50; ++i) {
            const media::SampleInfo& x = s->samples()[i];
            EXPECT_NEAR(x.displayTime / scale, i * 0.04, 1e-6) << i;
            // A sample cannot be shown before it is decoded.
            EXPECT_LE(x.decodeTime, x.displayTime) << i;
            EXPECT_NEAR(x.duration / scale, 0.04, 1e-6) << i;
        }
        EXPECT_TRUE(s->samples()[0].sync);
    }
    // Each order from a new session: from 0, at 0.5 s first, and back and
    // forth; in files laid out by encoders of other thread counts, and with
    // 1, 2 and many decoder threads.
    const std::vector<std::vector<size_t>> orders = { { 0, 1, 2, 12 }, { 12, 13, 0 }, { 37, 5, 49, 24, 11, 0, 30 } };
    for (const char* file : { "ps.mpg", "ps-1.mpg", "ps-3.mpg", "ps-8.mpg" }) {
        // Each file is an encoding of its own, so it needs its own reference; the one for ps.mpg
        // is already at hand.
        const auto frames = std::string(file) == "ps.mpg" ? tool : toolFrames(file);
        ASSERT_EQ(frames.size(), frame * 50) << file;
        for (int threads : { 1, 2, 8 })
            for (const auto& order : orders)
                expectFramesInOrder(file, frames, order, threads);
    }
    // The movie's frame images, as the frame server asks for them.
    auto movie = media::Movie::createWithFile(fnd::String(path("ps.mpg")));
    ASSERT_TRUE(movie);
    // 0, 0.5 and 0.2 s. The time 0.5 falls inside frame 12, shown from 0.48 to 0.52 s, and 0.2
    // then goes back to frame 5.
    for (int64_t hundredths : { 0, 50, 20 }) {
        fnd::Ref<fnd::Error> error;
        EXPECT_TRUE(movie->frameImageAtTime(media::makeMovieTime(hundredths, 100), &error)) << hundredths;
        EXPECT_FALSE(error) << hundredths;
    }
}

TEST_F(VideoDecode, TurnedAndFlippedFramesMatchTheToolsTurning)
{
    // swaps marks the quarter turns, where width and height change places; half turns and
    // mirrorings keep 160 × 120.
    struct Case {
        const char* file;
        bool swaps;
    };
    const Case cases[] = { { "r90.mp4", true }, { "r180.mp4", false }, { "r270.mp4", true }, { "hflip.mp4", false },
        { "vflip.mp4", false }, { "turned.mp4", true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        media::VisualContextOptions options;
        // Asks for frames already turned by the display matrix, as the tool writes them by
        // default.
        options.orient = true;
        fnd::Ref<media::VisualContext> context;
        auto s = session(c.file, options, &context);
        ASSERT_TRUE(s);
        const int w = c.swaps ? kH : kW, h = c.swaps ? kW : kH;
        const auto tool = toolFrames(c.file);
        // A quarter turn changes the row length but not the byte count, so the size check below
        // cannot tell the two shapes apart; the width and height checks do that.
        const size_t frame = size_t(w) * h * 4;
        ASSERT_EQ(tool.size(), frame * 50) << "the tool turns the frames too";
        for (size_t i : { size_t(0), size_t(31) }) {
            ASSERT_TRUE(s->showDisplayTime(s->samples()[i].displayTime));
            auto image = context->copyImage();
            ASSERT_EQ(image->width(), w);
            ASSERT_EQ(image->height(), h);
            // The tool turns before converting the chroma planes, this after: equal within that.
            EXPECT_GE(psnr(image->base(), tool.data() + i * frame, frame), 38.0) << i;
        }
        // The frame image of the movie shows as the context's turned frame does.
        auto movie = media::Movie::createWithFile(fnd::String(path(c.file)));
        // Only the size is compared: 120 × 160 for the quarter turns.
        auto still = movie->frameImageAtTime(media::makeMovieTime(0, 25));
        ASSERT_TRUE(still);
        EXPECT_EQ(int(still->width()), w);
        EXPECT_EQ(int(still->height()), h);
    }
    // Without orient the frames stay as coded, for callers that apply the transform.
    fnd::Ref<media::VisualContext> context;
    auto plain = session("r90.mp4", {}, &context);
    ASSERT_TRUE(plain->showDisplayTime(0));
    // The width stays at the coded 160, while the transform still reports the turn that the caller
    // has to apply.
    EXPECT_EQ(context->copyImage()->width(), kW);
    EXPECT_TRUE(plain->transform().quarterTurn);
}

TEST_F(VideoDecode, FramesGoIntoTheContextsColourSpace)
{
    // A context with default options serves as the sRGB reference for the conversions below.
    fnd::Ref<media::VisualContext> srgb;
    auto reference = session("ip.mp4", {}, &srgb);
    ASSERT_TRUE(reference->showDisplayTime(0));
    const auto decoded = srgb->copyImage();
    for (std::string_view name : { cg::kCGColorSpaceGenericRGBLinear, cg::kCGColorSpaceAdobeRGB1998, cg::kCGColorSpaceGenericGray }) {
        SCOPED_TRACE(std::string(name));
        const auto space = cg::ColorSpace::createWithName(name);
        media::VisualContextOptions options;
        options.colorSpace = space;
        fnd::Ref<media::VisualContext> context;
        auto s = session("ip.mp4", options, &context);
        ASSERT_TRUE(s->showDisplayTime(0));
        const auto converted = context->copyImage();
        // Each pixel as the graphics library converts the sRGB one.
        const auto transform = cg::ColorTransform::create(*cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), *space,
            cg::kCGRenderingIntentDefault, false);
        ASSERT_TRUE(transform);
        int worst = 0, changed = 0;
        for (size_t p = 0; p < size_t(kW) * kH; ++p) {
            const uint8_t* in = decoded->base() + p * 4;
            const uint8_t* out = converted->base() + p * 4;
            // Reorders B, G, R bytes into R, G, B floats from 0 to 1, with alpha fixed at 1.
            float px[4] = { in[2] / 255.0f, in[1] / 255.0f, in[0] / 255.0f, 1.0f };
            transform->convert(px, px, 1);
            for (int ch = 0; ch < 3; ++ch) {
                // Channel 0 of the output is blue, which is px[2]. Clamping comes before rounding,
                // since a converted value may fall outside 0 to 1: 1.02 becomes 255 and not 260.
                const int expected = int(std::lround(std::clamp(px[2 - ch], 0.0f, 1.0f) * 255));
                worst = std::max(worst, std::abs(expected - int(out[ch])));
                // Counts single colour bytes, not pixels: up to 57600 in a frame.
                changed += out[ch] != in[ch];
            }
        }
        EXPECT_LE(worst, 1);
        // More than 4800 changed bytes are required, so that a space which leaves the picture as
        // it was cannot pass.
        EXPECT_GT(changed, kW * kH / 4) << "the space changed the pixels";
    }
}

} // namespace
