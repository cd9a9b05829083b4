// Movies written by the movie library: tracks, times, the frame at a time,
// files that are no movie, and the library's log.

#include "MovieFixtures.hpp"

#include "media/Movie.hpp"

#include "cg/AccessSession.hpp"
#include "fnd/Log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

// Opens small movies from disk and checks what the library reports about them, from the track list
// down to single decoded pixels. The fixture writes four.mov afresh for a test, and the tests use
// the same fourColourMovie() description both as the source of the file and as the expected
// colours. A frame goes from frameImageAtTime through pixelOf, which reads the bytes of one pixel,
// to isColour, which allows for JPEG loss. The last two tests repeat that path on several threads,
// first with a movie per thread and then with one shared movie.
struct RGB {
    int r, g, b;
};

// GoogleTest builds a new fixture object for each test, so a file one test writes into the folder
// is never seen by another.
class MovieFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = mediatest::makeMovieFixtureFolder();
        // Stops before the movie is written: with an empty folder_, path("four.mov") would be
        // "/four.mov", in the root of the file system. A fatal failure here also skips the test
        // body.
        ASSERT_FALSE(folder_.empty());
        std::string why;
        ASSERT_TRUE(mediatest::writeMovieFixture(path("four.mov"), mediatest::fourColourMovie(), &why)) << why;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    std::string folder_;
};

// The pixel at (x, y) of an ARGB8 image; checks the layout on the way.
RGB pixelOf(const cg::Image& image, size_t x, size_t y)
{
    // These are EXPECT checks because the ASSERT macros return without a value and so cannot be
    // used in a function that returns an RGB.
    EXPECT_EQ(image.bitsPerPixel(), 32u);
    EXPECT_EQ(image.alphaInfo(), uint32_t(pixfmt::kAlphaPremultipliedFirst));
    // Sized by bytesPerRow rather than width times four, so rows with padding at their end still
    // fit.
    std::vector<uint8_t> bytes(image.bytesPerRow() * image.height());
    auto session = cg::AccessSession::create(image.dataProvider());
    EXPECT_TRUE(session);
    if (!session)
        return {};
    EXPECT_EQ(session->getBytes(bytes.data(), bytes.size()), bytes.size());
    // Rows are found by the stride and pixels by four bytes: (31, 23) starts at 23 * bytesPerRow +
    // 124.
    const uint8_t* p = bytes.data() + y * image.bytesPerRow() + x * 4;
    // Alpha comes first in the pixel. At 255 the premultiplied channels equal the plain ones, so
    // the three bytes after it can be compared with a colour directly.
    EXPECT_EQ(p[0], 255);
    return { p[1], p[2], p[3] };
}

::testing::AssertionResult isColour(const RGB& got, const mediatest::FlatColour& want)
{
    const int tolerance = 6; // JPEG at its finest quantiser
    // The limit holds for each channel by itself and is inclusive: a red of 206 passes for a
    // wanted 200, while 207 fails however close green and blue are.
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance
        && std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << ") want ("
                                         << int(want.r) << ", " << int(want.g) << ", " << int(want.b) << ")";
}

TEST_F(MovieFiles, TracksDurationAndScale)
{
    auto movie = media::Movie::createWithFile(fnd::String(path("four.mov")));
    ASSERT_TRUE(movie);
    auto tracks = movie->tracks();
    // Fatal on a wrong count, since the checks below index both entries.
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].kind, media::MovieTrackKind::Audio);
    EXPECT_FALSE(tracks[0].hasVisualCharacteristic());
    EXPECT_EQ(tracks[1].kind, media::MovieTrackKind::Video);
    EXPECT_TRUE(tracks[1].hasVisualCharacteristic());

    movie->disableNonVisualTracks();
    // The list is fetched again so that the enabled flags are read after the change.
    tracks = movie->tracks();
    EXPECT_FALSE(tracks[0].enabled);
    EXPECT_TRUE(tracks[1].enabled);

    EXPECT_GT(movie->timeScale(), 0);
    EXPECT_EQ(movie->duration().timeScale, movie->timeScale());
    EXPECT_DOUBLE_EQ(movie->duration().seconds(), 1.0); // four frames at four a second
    // A movie has no poster time until one is set; the getter then gives back the same value and
    // scale.
    EXPECT_FALSE(movie->posterTime());
    movie->setPosterTime(media::makeMovieTime(300, 600));
    EXPECT_EQ(movie->posterTime(), media::makeMovieTime(300, 600));
}

TEST_F(MovieFiles, FrameAtTimeIsTheFrameShownThen)
{
    auto movie = media::Movie::createWithFile(fnd::String(path("four.mov")));
    ASSERT_TRUE(movie);
    movie->disableNonVisualTracks();
    const auto colours = mediatest::fourColourMovie().frames;
    // A frame lasts 150 units of 600, so its index is the time in seconds times four, rounded down
    // and held at 3. 449/600 gives 2.99, hence frame 2, and 10/1 gives 40, hence frame 3. The
    // scales differ from case to case, so the lookup has to convert them.
    struct Case {
        media::MovieTime time;
        size_t frame;
    };
    // Out of order, so that seeks go backwards as well as forwards.
    const Case cases[] = {
        { media::makeMovieTime(1, 600), 0 },
        { media::makeMovieTime(449, 600), 2 }, // the last unit of frame 2
        { media::makeMovieTime(150, 600), 1 }, // the first unit of frame 1
        { media::makeMovieTime(3, 4), 3 },
        { media::makeMovieTime(10, 1), 3 }, // past the end: the last frame
        { media::makeMovieTime(0, 1000), 0 },
        { media::makeMovieTime(1, 2), 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(media::movieTimeDescription(c.time).utf8());
        fnd::Ref<fnd::Error> error;
        auto frame = movie->frameImageAtTime(c.time, &error);
        ASSERT_TRUE(frame) << (error ? error->localizedDescription().utf8() : "");
        EXPECT_EQ(frame->width(), 32u);
        EXPECT_EQ(frame->height(), 24u);
        ASSERT_TRUE(frame->colorSpace());
        EXPECT_EQ(frame->colorSpace()->name().utf8(), cg::kCGColorSpaceSRGB);
        // The frames are of one flat colour, so opposite corners of the 32 by 24 image must agree.
        // The far corner would show a wrong stride or a picture decoded only in part.
        EXPECT_TRUE(isColour(pixelOf(*frame, 0, 0), colours[c.frame]));
        EXPECT_TRUE(isColour(pixelOf(*frame, 31, 23), colours[c.frame]));
    }
}

TEST_F(MovieFiles, FramesNeedAnEnabledVisualTrackAndATime)
{
    auto movie = media::Movie::createWithFile(fnd::String(path("four.mov")));
    ASSERT_TRUE(movie);
    fnd::Ref<fnd::Error> error;
    // A scale of zero makes no valid time, and this is reported while the video track is still
    // enabled.
    EXPECT_FALSE(movie->frameImageAtTime(media::makeMovieTime(0, 0), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), media::kMovieErrorBadTime);
    // The error argument may be left out; the call still fails by returning nothing.
    EXPECT_FALSE(movie->frameImageAtTime(media::makeMovieTime(1, 600, media::kMovieTimeIsIndefinite)));

    // Index 1 is the video track; index 0 is the audio track, which gives no pictures.
    movie->setTrackEnabled(1, false);
    // Cleared so that the error left by the bad time cannot satisfy the check below.
    error = nullptr;
    EXPECT_FALSE(movie->frameImageAtTime(media::makeMovieTime(1, 600), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), media::kMovieErrorNoVisualTrack);
    movie->setTrackEnabled(1, true);
    movie->setTrackEnabled(7, false); // no such track: nothing happens
    EXPECT_TRUE(movie->frameImageAtTime(media::makeMovieTime(1, 600)));
}

TEST_F(MovieFiles, FilesThatAreNoMovieFailNamingTheFile)
{
    {
        // The inner block closes the stream, which flushes the text to disk before the library
        // opens the file.
        std::ofstream text(path("notes.mov"));
        text << "these are not the frames you are looking for\n";
    }
    // The first half of a movie: its index comes last and is missing.
    {
        std::ifstream whole(path("four.mov"), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        std::ofstream half(path("half.mov"), std::ios::binary);
        half.write(bytes.data(), std::streamsize(bytes.size() / 2));
    }
    // Held by the sink and by the scan at the end, so a line logged on another thread cannot
    // change the vector while it is read.
    std::mutex linesLock;
    std::vector<std::string> lines;
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) {
        std::lock_guard guard(linesLock);
        // The view is copied into a string, as the text is looked at long after this call has
        // returned.
        lines.emplace_back(line);
    });
    for (const char* name : { "notes.mov", "half.mov", "missing.mov", "" }) {
        SCOPED_TRACE(name);
        // An empty name is passed on as an empty path; path() would turn it into the folder with a
        // slash after it.
        const std::string file = *name ? path(name) : std::string();
        fnd::Ref<fnd::Error> error;
        EXPECT_FALSE(media::Movie::createWithFile(fnd::String(file), &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain().utf8(), media::kMovieErrorDomain);
        EXPECT_EQ(error->code(), media::kMovieErrorCannotOpen);
        // The quotes are part of the search. For the empty name it looks for a pair of quotes,
        // whereas a search for a bare empty string would succeed in any message.
        EXPECT_NE(error->localizedDescription().utf8().find("\"" + file + "\""), std::string::npos)
            << error->localizedDescription().utf8();
    }
    fnd::setLogSinkForTesting(previous);
    // The library's complaint about the truncated movie reached the log.
    std::lock_guard guard(linesLock);
    // "moov" is the type of the atom that holds a QuickTime movie's index, the part cut off from
    // half.mov.
    bool complained = false;
    for (const std::string& line : lines)
        complained = complained || line.find("moov") != std::string::npos;
    EXPECT_TRUE(complained);
}

TEST_F(MovieFiles, DistinctMoviesDecodeOnTheirOwnThreads)
{
    const auto colours = mediatest::fourColourMovie().frames;
    std::vector<std::thread> threads;
    // Threads add only their successes, so a movie that fails to open, a missing image or a wrong
    // colour shows as a total below twelve.
    std::atomic<int> good { 0 };
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            auto movie = media::Movie::createWithFile(fnd::String(path("four.mov")));
            for (int i = 0; movie && i < 4; ++i) {
                // Thread t starts at frame t and wraps round: thread 2 asks for 2, 3, 0, 1, so its
                // third request seeks backwards.
                const size_t frame = size_t(i + t) % 4;
                // One unit into the frame, clear of its boundary: frame 3 is asked for at 451/600.
                auto image = movie->frameImageAtTime(media::makeMovieTime(int64_t(frame) * 150 + 1, 600));
                if (image && isColour(pixelOf(*image, 5, 5), colours[frame]))
                    ++good;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good.load(), 12);
}

TEST_F(MovieFiles, OneMovieGivesFramesToSeveralThreadsAtOnce)
{
    const auto colours = mediatest::fourColourMovie().frames;
    // The threads share this one object and may ask it for different frames at the same moment. If
    // one request moved the position under another, the colour would not match.
    auto movie = media::Movie::createWithFile(fnd::String(path("four.mov")));
    ASSERT_TRUE(movie);
    std::vector<std::thread> threads;
    std::atomic<int> good { 0 };
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                const size_t frame = size_t(i + t) % 4;
                auto image = movie->frameImageAtTime(media::makeMovieTime(int64_t(frame) * 150 + 1, 600));
                if (image && isColour(pixelOf(*image, 5, 5), colours[frame]))
                    ++good;
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Three threads times eight requests, which is two rounds of the four frames for each thread.
    EXPECT_EQ(good.load(), 24);
}

} // namespace
