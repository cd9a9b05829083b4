// Movie frames: decoded in this process (the sample walk with its last and
// prefetched samples, quarter turns) and by the frame server (checked
// replies, counted mappings, a server that is missing, silent or killed).
// Movies are made with the ffmpeg tool at test time.

#include "TavoloRenderer/Source/engine/images/TRImageManager.hpp"
#include "TavoloRenderer/Source/engine/images/TRMovieFrames.hpp"
#include "TavoloRenderer/Source/engine/images/TRMovieServerLink.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/tests/TRImageTestSupport.hpp"

#include "ToolFixtures.hpp"
#include "fnd/AffineTransform.hpp"
#include "fnd/Task.hpp"
#include "ipc/Proxy.hpp"
#include "media/VideoDecode.hpp"
#include "qc/Context.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "testing/Eventually.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using trimagetest::TableAssetManager;

namespace {

// The tests drive movie frames down two routes: H.264 files decoded in this process and FFV1 files
// handed to the frame server. Either a bare record is configured and then asked for frames, or a
// frame is retained through an asset, which returns a key that has to be released. Frames are
// judged by the colour of single pixels, by how many samples were decoded and by which buffers
// stay mapped. The manager and the server link are shared by the whole process, so tests release
// their keys and the server fixture resets the link around each test.
struct Colour {
    int r, g, b;
};
// The two colours differ by 180 in red and 160 in blue, so a frame from the wrong second can't
// pass within the small tolerances used below.
constexpr Colour kFirstSecond { 220, 40, 40 }, kSecondSecond { 40, 60, 200 };

// The fixtures, made once: 2 s at 25 fps of 160 × 120, the first second
// one colour, the second another, a sync sample every 10 (H.264 in process;
// the same pictures in FFV1, which the server decodes); and a quarter-turned
// picture whose top left quarter is blue.
struct Movies {
    // Has to stay the first member: the paths on the next line are built from it, and members are
    // initialised in the order of their declaration.
    std::string folder = trimagetest::scratchFolder("movies");
    std::string h264 = folder + "/colours.mp4", ffv1 = folder + "/colours.mov", turned = folder + "/turned.mp4";
    // A constructor can't use the ASSERT macros, which return from the function, so a failed
    // ffmpeg run is recorded here and the remaining fixtures are still attempted.
    Movies()
    {
        // Turns { 220, 40, 40 } into 0xDC2828, the form ffmpeg's colour source takes; eight
        // characters and the terminator fit the 16 bytes.
        auto hex = [](Colour c) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%02X%02X%02X", c.r, c.g, c.b);
            return std::string(text);
        };
        // Each input gives 25 frames and concat joins them into 50, so counting from 1, samples 1
        // to 25 have the first colour and 26 to 50 the second. The single quotes keep the shell
        // from reading the brackets of the filter.
        const std::string source = "-f lavfi -i color=c=" + hex(kFirstSecond) + ":s=160x120:r=25:d=1 -f lavfi -i color=c="
            + hex(kSecondSecond) + ":s=160x120:r=25:d=1 -filter_complex '[0][1]concat=n=2:v=1' ";
        // The sample counts in the tests rest on these options. With both keyframe limits at 10
        // and scene cut detection off, sync samples fall at 1, 11, 21, 31 and 41, and the colour
        // change at 26 adds none. Without B-frames, decoding order is display order. The low crf
        // keeps the colours within tolerance.
        EXPECT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y " + source
            + "-c:v libx264 -g 10 -keyint_min 10 -sc_threshold 0 -bf 0 -crf 4 -pix_fmt yuv420p " + mediatest::shellQuoted(h264)));
        // FFV1 is lossless and bgr0 stays in RGB, so this file's colours suffer neither
        // compression nor a conversion to YUV.
        EXPECT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y " + source + "-c:v ffv1 -pix_fmt bgr0 " + mediatest::shellQuoted(ffv1)));
        // The picture before its turn: red, with a blue box of 80 × 60 in the top left quarter.
        // One marked corner is enough to tell the four quarter turns and their mirror images
        // apart.
        const std::string plain = folder + "/plain.mp4";
        EXPECT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i "
            "'color=c=red:s=160x120:r=25:d=1,drawbox=x=0:y=0:w=80:h=60:color=blue:t=fill' "
            "-c:v libx264 -g 10 -bf 0 -crf 4 -pix_fmt yuv420p " + mediatest::shellQuoted(plain)));
        // Copying the stream leaves the samples at 160 × 120 and adds the rotation as metadata, so
        // turning the picture is left to whoever reads the file.
        EXPECT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y -i " + mediatest::shellQuoted(plain)
            + " -c copy -metadata:s:v:0 rotate=90 " + mediatest::shellQuoted(turned)));
    }
};
// The local static is built at the first call, and the language makes that safe when several
// threads call at once. It is never deleted, so no destructor runs at exit.
const Movies& movies()
{
    static const Movies* made = new Movies();
    return *made;
}

// Asking for BGRA8 whatever the image holds is what lets colourAt read its bytes at fixed places.
fnd::Ref<qc::PixelBuffer> pixelsOf(const qc::Image& image)
{
    return image.createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), fnd::Rect {}, nullptr);
}

// The colour at (x, y), rows top first.
Colour colourAt(const qc::Image& image, int x, int y)
{
    // Without pixels the answer is -1 in each channel. The colours expected here have at least one
    // channel far above that, so near refuses it and the test fails instead of reading through
    // null. The caller must keep x and y inside the image.
    fnd::Ref<qc::PixelBuffer> pixels = pixelsOf(image);
    if (!pixels)
        return { -1, -1, -1 };
    // The row's address comes from the buffer, so padding at the end of rows does no harm; for x =
    // 80 the pixel starts 320 bytes in.
    const uint8_t* p = pixels->row(y) + size_t(x) * 4;
    // The bytes lie as blue, green, red, alpha, hence the reversed order.
    return { p[2], p[1], p[0] };
}

::testing::AssertionResult near(Colour got, Colour want, int tolerance = 2)
{
    // Each channel is held to the tolerance by itself: with a wanted red of 220 and a tolerance of
    // 2, 222 passes and 223 fails.
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance && std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << "), want (" << want.r << ", "
                                         << want.g << ", " << want.b << ")";
}

fnd::Ref<TRImageRecord> newRecord() { return fnd::Ref<TRImageRecord>::adopt(new TRImageRecord()); }

// A running total for the record's decoding session, or -1 when there is none. Tests take it
// before and after a request and compare, so earlier work doesn't disturb the result.
int64_t decodedSamples(const TRImageRecord& record)
{
    return record.inProcessMovie && record.inProcessMovie->session ? record.inProcessMovie->session->decodedSampleCount() : -1;
}

// The test framework builds a new fixture for each test, so the context and the asset table start
// fresh, while the manager and what it holds under keys carry over from test to test.
struct TRMovieFramesTest : ::testing::Test {
    TRImageManager& manager = TRImageManager::sharedManager();
    fnd::Ref<qc::Context> context = qc::Context::create();
    TableAssetManager assets;

    // Configures a record directly, outside the keyed cache, so there is no key to release. The
    // check is an EXPECT because the function returns a value; a record that failed to configure
    // is returned all the same.
    fnd::Ref<TRImageRecord> configured(const std::string& path, TRFloatSize size)
    {
        fnd::Ref<TRImageRecord> record = newRecord();
        EXPECT_TRUE(manager.configureMovieAtPath(path, size, *record, *context));
        return record;
    }
    // The route through the cache: the path is entered in the table as a 160 × 120 movie, then an
    // asset for it is retained. The key can be set even when no image comes back, as with a server
    // still being bound, so callers release the key whether or not they got a picture.
    fnd::Ref<qc::Image> retain(const std::string& path, double time, std::optional<std::string>* key)
    {
        assets.set(path, { fnd::Size { 160, 120 }, true });
        auto asset = TRAsset::trAssetWithPath(fnd::String(path));
        return manager.retainImageForAsset(asset.get(), TRFloatSize { 160, 120 }, time, assets, key, *context);
    }
};

TEST_F(TRMovieFramesTest, ATimeAtOrPastTheEndGivesTheLastFrameInTheFixturesColours)
{
    // At 25 fps, 0.96 s is sample 25, the last of the first colour, and 1.0 s is sample 26, the
    // first of the second. 1.96 s is sample 50, and the last two times lie at the end and far
    // beyond it.
    for (double time : { 0.0, 0.96, 1.0, 1.96, 2.0, 30.0 }) {
        SCOPED_TRACE(time);
        // A new record for each time matters: 1.96, 2.0 and 30.0 all lead to sample 50, and a
        // record asked directly for the sample it gave last returns no image.
        fnd::Ref<TRImageRecord> record = configured(movies().h264, { 160, 120 });
        fnd::Ref<qc::Image> image = manager.imageFromMovieWithImageInfo(*record, time);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelsWide(), 160);
        EXPECT_EQ(image->pixelsHigh(), 120);
        EXPECT_TRUE(near(colourAt(*image, 80, 60), time < 1.0 ? kFirstSecond : kSecondSecond));
        // Past the end: the last sample, 50.
        if (time >= 2.0)
            EXPECT_EQ(record->inProcessMovie->lastFrameSampleNumber, 50u);
    }
}

TEST_F(TRMovieFramesTest, TheSameTimeTwiceDecodesNothingAndTheCacheKeepsTheFirstFrame)
{
    std::optional<std::string> first, second;
    // 0.5 s falls in sample 13, which is shown from 0.48 to 0.52 s.
    fnd::Ref<qc::Image> image = retain(movies().h264, 0.5, &first);
    ASSERT_TRUE(image && first);
    fnd::Ref<TRImageRecord> record = manager.recordForKey(*first);
    ASSERT_TRUE(record);
    const int64_t before = decodedSamples(*record);
    fnd::Ref<qc::Image> again = retain(movies().h264, 0.5, &second);
    EXPECT_EQ(decodedSamples(*record), before);
    // The cache hands out the very same image object, not an equal copy.
    EXPECT_EQ(again.get(), image.get());
    EXPECT_EQ(manager.retainCountForKey(*first), 2u);
    // Asked directly, the same sample again gives no new frame.
    EXPECT_FALSE(manager.imageFromMovieWithImageInfo(*record, 0.5));
    // Each retain added one to the same key, so it takes both releases before the key is
    // forgotten. Leaving one out would keep the record in the shared manager for later tests.
    manager.releaseImageForKey(first);
    manager.releaseImageForKey(second);
    EXPECT_FALSE(manager.retainCountForKey(*first));
}

TEST_F(TRMovieFramesTest, ForwardPlayDecodesOnlyNewSamplesAndTheNextFrameComesPrefetched)
{
    fnd::Ref<TRImageRecord> record = configured(movies().h264, { 160, 120 });
    ASSERT_TRUE(manager.imageFromMovieWithImageInfo(*record, 0.0));
    // A reference and not a copy, so the sample numbers read below follow the later requests.
    const TRInProcessMovie& movie = *record->inProcessMovie;
    EXPECT_EQ(movie.lastFrameSampleNumber, 1u);
    // Sample numbers start at 1: asking for 0.0 s gave sample 1 and decoded sample 2 ahead.
    EXPECT_EQ(movie.nextFrameSampleNumber, 2u);
    const int64_t afterFirst = decodedSamples(*record);
    // Sample 2 was prefetched: it comes without decoding.
    ASSERT_TRUE(manager.imageFromMovieWithImageInfo(*record, 0.04));
    EXPECT_EQ(decodedSamples(*record), afterFirst);
    // Zero means that no prefetched frame is waiting. Handing out sample 2 used it up and started
    // no new prefetch, which is why the count above could stay the same.
    EXPECT_EQ(movie.nextFrameSampleNumber, 0u);
    // Playing on through a sync sample (11) decodes each sample once.
    for (int frame = 2; frame < 20; ++frame)
        ASSERT_TRUE(manager.imageFromMovieWithImageInfo(*record, frame / 25.0)) << frame;
    // The last request, 19 / 25 s, is sample 20. Twenty samples decoded once each and at most one
    // prefetched make 21; going back to a sync sample during forward play would exceed that.
    EXPECT_LE(decodedSamples(*record), 21);
    EXPECT_EQ(movie.lastFrameSampleNumber, 20u);
}

TEST_F(TRMovieFramesTest, ABackwardJumpRestartsAtThePreviousSyncSample)
{
    fnd::Ref<TRImageRecord> record = configured(movies().h264, { 160, 120 });
    // 1.9 s is sample 48, so the request for 0.5 s below has to go backwards past several sync
    // samples.
    ASSERT_TRUE(manager.imageFromMovieWithImageInfo(*record, 1.9));
    const int64_t before = decodedSamples(*record);
    // Sample 13 (0.48 s) lies after the sync sample 11: 11, 12, 13, and
    // the prefetched 14.
    fnd::Ref<qc::Image> image = manager.imageFromMovieWithImageInfo(*record, 0.5);
    ASSERT_TRUE(image);
    const int64_t decoded = decodedSamples(*record) - before;
    // Three samples without the prefetch, four with it. Starting over at sample 1 would take at
    // least 13 and break the upper bound.
    EXPECT_GE(decoded, 3);
    EXPECT_LE(decoded, 4);
    // Guards against the frame of 1.9 s being handed out again, which would show the second
    // colour.
    EXPECT_TRUE(near(colourAt(*image, 10, 10), kFirstSecond));
}

TEST_F(TRMovieFramesTest, AQuarterTurnSwapsTheSidesAndItsFramesComeTurnedAsTheToolShowsThem)
{
    // The tool's own upright picture of the first frame.
    std::string raw;
    // By default ffmpeg applies the rotation when it decodes, so its raw output is already upright
    // and serves as the reference.
    ASSERT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -i " + mediatest::shellQuoted(movies().turned)
            + " -frames:v 1 -f rawvideo -pix_fmt bgra -",
        &raw));
    // An upright frame is 120 wide and 160 high, 76800 bytes. Checked with ASSERT because the
    // pixel reads below index into this string.
    ASSERT_EQ(raw.size(), size_t(120 * 160 * 4));
    fnd::Ref<TRImageRecord> record = configured(movies().turned, { 120, 160 });
    ASSERT_TRUE(record->inProcessMovie->affineTransform);
    EXPECT_TRUE(record->inProcessMovie->turn.swapsSides());
    for (double time : { 0.0, 0.04 }) { // the second is the prefetched frame
        SCOPED_TRACE(time);
        // Taken before each request to show that the second frame really was the prefetched one:
        // it must cost no decoding and still come turned.
        const int64_t before = decodedSamples(*record);
        fnd::Ref<qc::Image> image = manager.imageFromMovieWithImageInfo(*record, time);
        ASSERT_TRUE(image);
        if (time > 0)
            EXPECT_EQ(decodedSamples(*record), before);
        ASSERT_EQ(image->pixelsWide(), 120);
        ASSERT_EQ(image->pixelsHigh(), 160);
        // One point in each quarter of 60 × 80, at least 20 pixels from the borders between them,
        // where compression blurs the edge. A turn the wrong way would put the blue into another
        // corner.
        for (auto [x, y] : { std::pair { 20, 20 }, { 100, 20 }, { 20, 140 }, { 100, 140 } }) {
            // The tool writes rows without padding, so the offset follows from the width alone:
            // (100, 20) is at (20 × 120 + 100) × 4 = 10000.
            const uint8_t* p = reinterpret_cast<const uint8_t*>(raw.data()) + (size_t(y) * 120 + size_t(x)) * 4;
            // The tolerance is wider than elsewhere because two separate conversions from YUV are
            // compared, not a frame with a known colour.
            EXPECT_TRUE(near(colourAt(*image, x, y), { p[2], p[1], p[0] }, 4)) << x << ", " << y;
        }
    }
}

TEST_F(TRMovieFramesTest, MoviesThatGiveNoFramesFailToConfigureWithoutACrash)
{
    const std::string folder = trimagetest::scratchFolder("badmovies");
    const std::string truncated = folder + "/truncated.mp4", text = folder + "/text.mp4", sound = folder + "/sound.m4a";
    {
        // The inner block closes the input, and the unnamed output streams close at the end of
        // their statements, so the files are complete before a movie is opened.
        std::ifstream in(movies().h264, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(truncated, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 3));
        std::ofstream(text) << "not a movie";
    }
    // A sound file that is valid in itself but has no picture track, which is a different failure
    // from a file that can't be read.
    ASSERT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=d=0.5 -c:a aac " + mediatest::shellQuoted(sound)));
    lumtest::LogCapture log;
    for (const std::string& path : { text, sound, folder + "/missing.mp4" }) {
        fnd::Ref<TRImageRecord> record = newRecord();
        EXPECT_FALSE(manager.configureMovieAtPath(path, { 160, 120 }, *record, *context)) << path;
        // A record whose configuration failed may still be asked for a frame and must answer with
        // none.
        EXPECT_FALSE(manager.imageFromMovieWithImageInfo(*record, 0.0));
    }
    // Three paths fail but only two of these messages are demanded, so one of the failures may be
    // reported in other words.
    EXPECT_GE(log.count("Error opening movie at path"), 2u);
    // A truncated movie may open; whatever it gives, it never crashes.
    fnd::Ref<TRImageRecord> record = newRecord();
    if (manager.configureMovieAtPath(truncated, { 160, 120 }, *record, *context))
        for (double t : { 0.0, 0.5, 1.9 })
            (void)manager.imageFromMovieWithImageInfo(*record, t);
}

TEST_F(TRMovieFramesTest, FramesFromSeveralThreadsAtOnceKeepTheirRecordsWhole)
{
    // The render thread and the caching threads ask for one movie's key and
    // for another movie at once.
    std::vector<std::thread> threads;
    std::atomic<int> frames { 0 };
    // Odd threads share one movie and even threads the other, so each key has two threads
    // retaining and releasing it at once. The thread number is captured by value because the loop
    // variable changes on.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                std::optional<std::string> key;
                const std::string& path = t % 2 ? movies().h264 : movies().turned;
                // The frame number wraps at 50 before it is divided into seconds: i = 11 and t = 3
                // give 80 % 50 = 30, or 1.2 s. For the turned movie, one second long, such a time
                // lies past its end.
                if (retain(path, (i * 7 + t) % 50 / 25.0, &key))
                    frames.fetch_add(1);
                // Released in each round, with or without an image, so records keep being dropped
                // and made anew while the other threads work.
                manager.releaseImageForKey(key);
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Four threads with twelve rounds each: not one request may come back empty.
    EXPECT_EQ(frames.load(), 48);
}

// Replies the server could send, checked before anything is mapped.
TEST(TRFrameReplyCheck, RefusesEveryReplyThatDoesNotFitItsBuffer)
{
    // Thirty characters from 0 to 9 and A to F, a form the check accepts, so a refusal below has
    // to come from another field.
    const std::string name = "0123456789ABCDEF0123456789ABCD";
    auto reply = [&](int64_t size, int64_t rowBytes, int64_t width, int64_t height) {
        return fnd::Dictionary::createMutable({ { fnd::Value("name"), fnd::Value(fnd::String(name)) },
            { fnd::Value("size"), fnd::Value(size) }, { fnd::Value("rowBytes"), fnd::Value(rowBytes) },
            { fnd::Value("width"), fnd::Value(width) }, { fnd::Value("height"), fnd::Value(height) } });
    };
    // The first case fits exactly: 640 × 48 = 30720 bytes with rows of 160 × 4. Others break one
    // rule while leaving room elsewhere: the wide one has rows of full length and ample size, so
    // its width must be what refuses it. In the last, rows times height is 2^60, still below the
    // stated size of 2^62, so comparing the total with the size is not enough.
    struct Case {
        const char* what;
        fnd::Ref<fnd::Dictionary> reply;
        bool accepted;
    } cases[] = {
        { "fits", reply(640 * 48, 640, 160, 48), true },
        { "rows past the size", reply(640 * 48 - 1, 640, 160, 48), false },
        { "rows shorter than the pixels", reply(1 << 20, 639, 160, 48), false },
        { "too wide", reply(int64_t(1) << 40, 4 * 16385, 16385, 1), false },
        { "no height", reply(64, 64, 16, 0), false },
        { "negative", reply(64, 64, -16, 1), false },
        { "huge rows", reply(int64_t(1) << 62, int64_t(1) << 40, 16, int64_t(1) << 20), false },
    };
    // Each of these starts from a reply that fits and changes one entry, so the refusal can be
    // traced to it. The number given as text must not be converted.
    auto badName = reply(640, 640, 160, 1);
    badName->setObject(fnd::Value("../../etc/passwd"), fnd::Value("name"));
    auto badType = reply(640, 640, 160, 1);
    badType->setObject(fnd::Value("640"), fnd::Value("rowBytes"));
    auto badTransform = reply(640, 640, 160, 1);
    badTransform->setObject(fnd::Value("turn"), fnd::Value("affineTransform"));
    auto withTransform = reply(640, 640, 160, 1);
    // This matrix sends x to y and y to -x, a quarter turn, so the accepted reply has to report
    // swapped sides at the end.
    withTransform->setObject(fnd::Value(fnd::AffineTransform::transformWithStruct({ 0, 1, -1, 0, 0, 0 })), fnd::Value("affineTransform"));
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(TRCheckFrameReply(*c.reply, &why).has_value(), c.accepted) << c.what << ": " << why;
    }
    std::string why;
    EXPECT_FALSE(TRCheckFrameReply(*badName, &why));
    EXPECT_FALSE(TRCheckFrameReply(*badType, &why));
    EXPECT_FALSE(TRCheckFrameReply(*badTransform, &why));
    auto checked = TRCheckFrameReply(*withTransform, &why);
    ASSERT_TRUE(checked && checked->affineTransform);
    EXPECT_TRUE(TRFrameTurn::ofTransform(*checked->affineTransform)->swapsSides());
}

TEST(TRFrameReplyCheck, AKeptMappingSmallerThanAReplyIsNotReadAndKeysAreDistinct)
{
    struct Fake final : TRMappedFrameBuffer {
        std::vector<uint8_t> bytes_;
        explicit Fake(size_t n) : bytes_(n) { }
        const uint8_t* bytes() const override { return bytes_.data(); }
        size_t size() const override { return bytes_.size(); }
    };
    TRServerMovie movie;
    // Both replies name the same buffer: 4 rows of 16 bytes need 64 bytes, 64 rows of 64 bytes
    // need 4096.
    TRFrameReply small { "A", 64, 16, 4, 4, {} }, large { "A", 4096, 64, 16, 64, {} };
    ASSERT_TRUE(movie.retainMapping(small, [] { return std::make_unique<Fake>(64); }));
    // The 64 bytes already kept for this name decide, although the maker passed here could supply
    // 4096. The refusal must leave the retain count alone, or the single release below would not
    // be the last.
    EXPECT_FALSE(movie.retainMapping(large, [] { return std::make_unique<Fake>(4096); }));
    EXPECT_EQ(movie.mappings.at("A").retainCount, 1u);
    std::unique_ptr<TRMappedFrameBuffer> unmapped;
    // The last release passes the mapping out to the caller, who then decides when it is
    // destroyed. A further release finds no entry and answers no.
    EXPECT_TRUE(movie.releaseMapping("A", &unmapped));
    EXPECT_TRUE(unmapped);
    EXPECT_FALSE(movie.releaseMapping("A", &unmapped));

    std::set<std::string> keys;
    std::vector<std::thread> threads;
    std::mutex mutex;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                // Called before the mutex is taken, so the threads really compete for keys; the
                // lock protects only the set.
                std::string key = TRNextMovieKey();
                std::lock_guard guard(mutex);
                keys.insert(key);
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Four threads with 100 keys each: a single duplicate would make the set smaller.
    EXPECT_EQ(keys.size(), 400u);
    EXPECT_EQ(keys.begin()->find_first_not_of("0123456789"), std::string::npos);
}

// The server's side, with the real program of the renderer's bundle.
struct TRMovieServerFramesTest : TRMovieFramesTest {
    // The link outlives each test, so a server that one test killed or made unavailable must not
    // be met by the next.
    void SetUp() override { TRMovieServerLink::shared().resetForTesting(""); }
    void TearDown() override
    {
        // One test changes the launch waits, which also belong to the process; they are put back
        // here even if that test stops early.
        ipc::testing::setLaunchWaits(0, 0);
        TRMovieServerLink::shared().resetForTesting("");
    }
    // A record of the FFV1 movie, configured on a bound server.
    fnd::Ref<TRImageRecord> serverRecord()
    {
        // The first configuration answers no because the server is still being bound, but it marks
        // the record for the server route. After the wait the same record gives frames without
        // being configured again.
        fnd::Ref<TRImageRecord> record = newRecord();
        EXPECT_FALSE(manager.configureMovieAtPath(movies().ffv1, { 160, 120 }, *record, *context)); // bound meanwhile
        EXPECT_TRUE(record->notThreadSafe);
        EXPECT_EQ(TRMovieServerLink::shared().waitUntilSettled(60), TRMovieServerLink::State::Bound);
        return record;
    }
};

// Counts the lines of the process's own memory map, a Linux facility, that contain the name. This
// shows what is really mapped, independently of the manager's own table.
size_t mapsMentioning(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    size_t n = 0;
    while (std::getline(maps, line))
        n += line.find(name) != std::string::npos;
    return n;
}

TEST_F(TRMovieServerFramesTest, TwoFramesInOneBufferShareOneMappingUnmappedWithTheLastImage)
{
    fnd::Ref<TRImageRecord> record = serverRecord();
    // Holding on to the images keeps their buffers retained; were they dropped in each round, no
    // buffer could reach a count of two.
    std::vector<fnd::Ref<qc::Image>> images;
    std::string shared;
    // At most eight frames, from 0 to 2.1 s, the last being past the end. The loop stops as soon
    // as two held images share a buffer.
    for (int i = 0; i < 8 && shared.empty(); ++i) {
        fnd::Ref<qc::Image> image = manager.imageFromMovieWithImageInfo(*record, i * 0.3);
        ASSERT_TRUE(image) << i;
        EXPECT_TRUE(near(colourAt(*image, 80, 60), i * 0.3 < 1.0 ? kFirstSecond : kSecondSecond));
        images.push_back(image);
        // The record's lock guards the table of mappings and is held only while it is read, not
        // while a frame is requested or the images are let go.
        std::lock_guard lock(record->lock);
        for (const auto& [name, entry] : record->serverMovie->mappings)
            if (entry.retainCount == 2)
                shared = name;
    }
    ASSERT_FALSE(shared.empty()) << "the server reuses its buffers";
    EXPECT_EQ(mapsMentioning(shared), 1u);
    images.clear();
    EXPECT_EQ(mapsMentioning(shared), 0u);
    std::lock_guard lock(record->lock);
    EXPECT_TRUE(record->serverMovie->mappings.empty());
}

TEST_F(TRMovieServerFramesTest, AFrameStaysAsItWasWhenTheServerReusesItsBuffer)
{
    fnd::Ref<TRImageRecord> record = serverRecord();
    fnd::Ref<qc::Image> first = manager.imageFromMovieWithImageInfo(*record, 0.0);
    ASSERT_TRUE(first);
    // These three frames have the second colour, so a first image that merely looked into a reused
    // buffer would now show it.
    for (double t : { 1.2, 1.5, 1.8 })
        ASSERT_TRUE(manager.imageFromMovieWithImageInfo(*record, t));
    EXPECT_TRUE(near(colourAt(*first, 80, 60), kFirstSecond));
}

TEST_F(TRMovieServerFramesTest, AnUnknownBufferNameLogsHoustonAndChangesNothing)
{
    fnd::Ref<TRImageRecord> record = serverRecord();
    fnd::Ref<qc::Image> image = manager.imageFromMovieWithImageInfo(*record, 0.0);
    ASSERT_TRUE(image);
    lumtest::LogCapture log;
    TRImageManager::movieFrameBufferReleased(*record, "NOSUCHBUFFER");
    EXPECT_EQ(log.count("Houston we have a problem!!!"), 1u);
    std::lock_guard lock(record->lock);
    // The one mapping belongs to the image still held above; dropping that image earlier would
    // empty the table.
    EXPECT_EQ(record->serverMovie->mappings.size(), 1u);
}

TEST_F(TRMovieServerFramesTest, WithoutAServerEveryFrameIsNoneAndConfigureAnswersNo)
{
    lumtest::LogCapture log;
    // The folder has just been made and is empty, so there is no program at this path to start.
    TRMovieServerLink::shared().resetForTesting(trimagetest::scratchFolder("noserver") + "/TRMovieServer");
    fnd::Ref<TRImageRecord> record = newRecord();
    EXPECT_FALSE(manager.configureMovieAtPath(movies().ffv1, { 160, 120 }, *record, *context));
    EXPECT_EQ(TRMovieServerLink::shared().waitUntilSettled(60), TRMovieServerLink::State::Unavailable);
    for (double t : { 0.0, 1.0, 3.0 })
        EXPECT_FALSE(manager.imageFromMovieWithImageInfo(*record, t));
    // Configuring and three requests for frames lead to one message, not one each.
    EXPECT_EQ(log.count("Movie server not available"), 1u);
}

TEST_F(TRMovieServerFramesTest, AServerThatNeverSaysHelloLeavesRenderingGoingWithoutTheLaunchMessage)
{
    lumtest::LogCapture log;
    ipc::testing::setLaunchWaits(3, 0.05);
    // This program starts properly and exits without a word, so the launch succeeds and only the
    // greeting is missing.
    TRMovieServerLink::shared().resetForTesting("/bin/true");
    std::optional<std::string> key;
    EXPECT_FALSE(retain(movies().ffv1, 0.0, &key)); // answered at once, while the server is bound
    EXPECT_EQ(TRMovieServerLink::shared().waitUntilSettled(60), TRMovieServerLink::State::Unavailable);
    // The key is still retained, so its record can be looked up even though it never gave an
    // image.
    EXPECT_FALSE(manager.imageFromMovieWithImageInfo(*manager.recordForKey(*key), 0.5));
    manager.releaseImageForKey(key);
    EXPECT_EQ(log.count("Movie server not available"), 0u);
}

TEST_F(TRMovieServerFramesTest, AServerKilledMidRunGivesNoNewFramesAndTheCacheKeepsItsPicture)
{
    std::optional<std::string> key;
    (void)retain(movies().ffv1, 0.0, &key);
    ASSERT_EQ(TRMovieServerLink::shared().waitUntilSettled(60), TRMovieServerLink::State::Bound);
    std::optional<std::string> again;
    fnd::Ref<qc::Image> shown = retain(movies().ffv1, 0.2, &again);
    ASSERT_TRUE(shown);
    lumtest::LogCapture log;
    // Fetched while the server is alive, since its process number is needed for the kill.
    fnd::Ref<fnd::Task> task = TRMovieServerLink::shared().task();
    ASSERT_TRUE(task);
    ::kill(task->processIdentifier(), SIGKILL);
    std::vector<std::optional<std::string>> keys;
    for (double t : { 1.2, 1.4, 1.6 }) {
        keys.emplace_back();
        // With the server gone, each new time is answered with the picture shown last, the same
        // object, and still counts as a retain.
        EXPECT_EQ(retain(movies().ffv1, t, &keys.back()).get(), shown.get());
    }
    EXPECT_EQ(log.count("the movie server is gone"), 1u);
    EXPECT_TRUE(near(colourAt(*shown, 80, 60), kFirstSecond));
    // Five retains were made in all, two before the kill and three after it, and each has its
    // release here.
    for (auto* k : { &key, &again })
        manager.releaseImageForKey(*k);
    for (auto& k : keys)
        manager.releaseImageForKey(k);
}

} // namespace
