// Movies as timelines: a test double of the export soundtrack builder lays
// songs made by sox into an editable movie, cuts and measures it; tracks
// keep their source's media and edits; open attributes pick tracks; files
// that are no movie fail naming the file.

#include "ToolFixtures.hpp"

#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"

#include "fnd/BoxedValue.hpp"
#include "fnd/Dictionary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using media::makeMovieTime;
using media::makeMovieTimeRange;
using media::MovieTime;
using media::MovieTimeRange;

// The tests lay songs into an editable movie with insertAudioTracks and layLoopingPlaylist, cut or
// copy the result, and compare track ranges and sound edits with values worked out by hand. Ranges
// are in the movie's time scale, mostly 600 units a second, while the edits of the sound timeline
// count frames of the source media at 44100. Other tests open files directly to check track
// choice, attributes and errors. The source files are made once for the suite and shared, so a
// test that needs another kind of file makes it under a name of its own.
class Timeline : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new std::string(std::filesystem::temp_directory_path() / ("timeline-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*folder_);
        // Three songs of 10 s at 220, 440 and 660 Hz.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(mediatest::writeTone(song(i), 10.0, 44100, 2, 220.0 * (i + 1))) << "sox is needed";
        ASSERT_TRUE(mediatest::writeTone(*folder_ + "/long.wav", 30.0, 44100, 2));
        // A file of about 4 s with a picture track and the first song as its sound.
        ASSERT_TRUE(mediatest::writeToolMovie(*folder_ + "/movie.mp4", song(0), 4.0)) << "ffmpeg is needed";
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(*folder_);
        delete folder_;
    }
    static std::string song(int i) { return *folder_ + "/song" + std::to_string(i) + ".wav"; }
    static std::string path(const std::string& name)
    {
        // The clip the build tool wrote, as a bundle's resource.
        if (name == "Blank.aif")
            return MEDIA_TEST_BLANK_AIFF;
        return *folder_ + "/" + name;
    }

    static std::string* folder_;
};
std::string* Timeline::folder_ = nullptr;

// The test double of the export soundtrack builder's insertion of a file's
// audio: open the file for its sound, add its sound tracks without copying
// media, cut the head before the song start and everything after the clip,
// place it, name it.
std::vector<fnd::Ref<media::Track>> insertAudioTracks(const std::string& file, media::Movie& movie, double at,
    double songStart, double songDuration, const std::string& identifier)
{
    auto attributes = fnd::Dictionary::createMutable();
    // setObject takes the value first and the key second.
    attributes->setObject(fnd::Value(file), fnd::Value(media::QTMovieFileNameAttribute));
    attributes->setObject(fnd::Value(false), fnd::Value(media::QTMovieOpenAsyncOKAttribute));
    attributes->setObject(fnd::Value(false), fnd::Value(media::QTMovieIsActiveAttribute));
    // With the picture switched off here and the sound on below, only the file's audio is asked
    // for.
    attributes->setObject(fnd::Value(false), fnd::Value(media::QTMovieHasVideoAttribute));
    attributes->setObject(fnd::Value(true), fnd::Value(media::QTMovieHasAudioAttribute));
    std::vector<fnd::Ref<media::Track>> added;
    auto source = media::Movie::createWithAttributes(*attributes, nullptr);
    // A file that does not open gives an empty list, and the movie is left untouched.
    if (!source)
        return added;
    source->setIdling(false);
    for (const auto& sourceTrack : source->trackObjects()) {
        if (sourceTrack->mediaType() != media::QTMediaTypeSound)
            continue;
        // Positions are taken in seconds because the source and the target movie may count in
        // different scales.
        const MovieTimeRange sourceRange = sourceTrack->range();
        double ts = sourceRange.time.seconds();
        const double td = sourceRange.duration.seconds();
        auto track = movie.addTrack(*sourceTrack);
        if (!track)
            continue;
        // The range is read again from the added track, since there it is in the movie's scale: 10
        // s of a 44100 file become 6000 units in a movie of 600. The cuts below must use this
        // scale.
        const MovieTimeRange r = track->range();
        const int32_t scale = r.duration.timeScale;
        double remaining = td;
        // For a 30-s song started at 12 s, the first 12 s are deleted, 18 s remain and the offset
        // becomes 0, so the sound begins exactly at `at`.
        if (songStart > ts) {
            track->deleteSegment(makeMovieTimeRange(r.time, media::movieTimeWithSeconds(songStart - ts, scale)));
            remaining = td - (songStart - ts);
            ts = 0;
        } else {
            // A track that begins after the song start keeps its delay. Beginning at 2 s with a
            // start of 1 s, it sounds 1 s after `at`.
            ts = ts - songStart;
        }
        // Asking for 10 s from 25 s into a 30-s song leaves 5 s, and that is the clip.
        const double clip = std::min(songDuration, remaining);
        const MovieTime clipValue = media::movieTimeWithSeconds(clip, scale);
        // `r` still holds the length from before the head was cut, so the range deleted here can
        // run past the end of the track. It relies on deleteSegment removing only what is there.
        if (r.duration.timeValue > clipValue.timeValue)
            track->deleteSegment(makeMovieTimeRange(makeMovieTime(r.time.timeValue + clipValue.timeValue, scale), r.duration));
        // The track is placed after the cuts, because those are given relative to the position it
        // was added at.
        track->setRange(makeMovieTimeRange(media::movieTimeWithSeconds(at + ts, r.time.timeScale), clipValue));
        track->setDisplayName(fnd::String(identifier));
        // Only songs that begin within the first 5 s are preloaded, and the preload range of 3000
        // units at 600 is those same 5 s.
        if (at <= 5.0) {
            track->setPreloadHint(true);
            track->setPreloadRange(makeMovieTimeRange(makeMovieTime(0, 600), makeMovieTime(3000, 600)));
        }
        added.push_back(track);
    }
    return added;
}

// Songs laid one after another from `start` until the end bound, then the
// loop check: a movie longer than a loop is cut, a shorter one padded.
void layLoopingPlaylist(media::Movie& movie, const std::vector<std::string>& songs, double songLength, double loop,
    const std::string& blank)
{
    // The cursor moves by the nominal song length, not by what was inserted, so a file that fails
    // to open leaves a gap and does not pull later songs forward.
    double cursor = 0;
    int index = 0;
    for (const std::string& s : songs) {
        insertAudioTracks(s, movie, cursor, 0.0, songLength, "song-" + std::to_string(index++));
        cursor += songLength;
        // Checked after laying, so the song that crosses the loop's end is still added and cut
        // afterwards. With songs of 10 s and a loop of 25 s, three are laid.
        if (cursor >= loop)
            break;
    }
    movie.setAttribute(fnd::Value(true), media::QTMovieLoopsAttribute);
    // Measured from the movie itself, so it reflects the tracks that were really added. When it
    // equals the loop, neither branch below runs.
    const double duration = movie.duration().seconds();
    if (loop > duration)
        insertAudioTracks(blank, movie, loop - 0.01, 0.0, 0.01, "padding");
    else if (duration > loop)
        movie.deleteSegment(makeMovieTimeRange(
            media::movieTimeWithSeconds(loop, movie.timeScale()), media::movieTimeWithSeconds(duration - loop, movie.timeScale())));
}

// The order is that of trackObjects(), so comparing the result checks the order of the tracks as
// well.
std::vector<MovieTimeRange> rangesOf(const media::Movie& movie)
{
    std::vector<MovieTimeRange> out;
    for (const auto& track : movie.trackObjects())
        out.push_back(track->range());
    return out;
}

MovieTimeRange at600(int64_t start, int64_t length) { return makeMovieTimeRange(makeMovieTime(start, 600), makeMovieTime(length, 600)); }

TEST_F(Timeline, ThreeSongsInALoopAreCutToTheLoop)
{
    auto movie = media::Movie::createEditable(600);
    EXPECT_TRUE(movie->isEditable());
    EXPECT_EQ(movie->duration(), makeMovieTime(0, 600));
    // 30 s of songs for a loop of 25 s, which takes the cutting branch.
    layLoopingPlaylist(*movie, { song(0), song(1), song(2) }, 10.0, 25.0, path("Blank.aif"));
    EXPECT_EQ(movie->duration(), makeMovieTime(15000, 600));
    EXPECT_TRUE(movie->loops());
    EXPECT_TRUE(movie->attributeForKey(media::QTMovieLoopsAttribute).boolValue());
    // The cut falls inside the third song, which keeps 5 s, 3000 units.
    const std::vector<MovieTimeRange> expected = { at600(0, 6000), at600(6000, 6000), at600(12000, 3000) };
    EXPECT_EQ(rangesOf(*movie), expected);
    auto tracks = movie->trackObjects();
    ASSERT_EQ(tracks.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tracks[i]->displayName().utf8(), "song-" + std::to_string(i));
        // The paths are those of the original files, so the media was referred to and not copied.
        EXPECT_EQ(tracks[i]->mediaPath().utf8(), song(int(i)));
        EXPECT_EQ(tracks[i]->mediaType(), media::QTMediaTypeSound);
        EXPECT_EQ(tracks[i]->mediaTimeScale(), 44100);
    }
    // The first song is laid at 0 s, inside the 5-s limit for preloading.
    EXPECT_TRUE(tracks[0]->preloadHint());
    EXPECT_FALSE(tracks[2]->preloadHint()); // laid at 20 s
    // The sound of each track: the file from its first frame.
    auto sound = movie->soundTimeline();
    ASSERT_EQ(sound.size(), 3u);
    // A track that starts late has two edits: an empty one up to its start, marked by a media
    // start of -1, and then the sound.
    ASSERT_EQ(sound[2].edits.size(), 2u);
    EXPECT_EQ(sound[2].edits[0].mediaStart, -1); // the gap before 20 s
    EXPECT_EQ(sound[2].edits[1].mediaStart, 0);
    // Frames of the media, not movie units: 5 s are 220500 frames, while the track's range says
    // 3000.
    EXPECT_EQ(sound[2].edits[1].mediaFrames, 5 * 44100);
}

TEST_F(Timeline, ASpacerMakesTheMovieLastOneLoop)
{
    auto movie = media::Movie::createEditable(600);
    // 20 s of songs for a loop of 25 s, which takes the padding branch.
    layLoopingPlaylist(*movie, { song(0), song(1) }, 10.0, 25.0, path("Blank.aif"));
    EXPECT_EQ(movie->duration(), makeMovieTime(15000, 600));
    auto tracks = movie->trackObjects();
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[2]->displayName().utf8(), "padding");
    // 24.99 s is unit 14994, and 6 units more reach 15000.
    EXPECT_EQ(tracks[2]->range(), at600(14994, 6));
    // An odd loop length in a movie of another scale ends exactly there too.
    auto odd = media::Movie::createEditable(44100);
    // At 44100 the spacer runs from 589176 for 441 units and ends at 589617, which is 13.37 s.
    layLoopingPlaylist(*odd, { song(0) }, 10.0, 13.37, path("Blank.aif"));
    EXPECT_EQ(odd->duration(), media::movieTimeWithSeconds(13.37, 44100));
}

TEST_F(Timeline, ASongStartedLaterLosesItsHead)
{
    auto movie = media::Movie::createEditable(600);
    // The song is placed at 3 s, starts 12 s into the file and plays for 10 s.
    auto tracks = insertAudioTracks(path("long.wav"), *movie, 3.0, 12.0, 10.0, "late");
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->range(), at600(1800, 6000));
    auto sound = movie->soundTimeline();
    ASSERT_EQ(sound.size(), 1u);
    ASSERT_EQ(sound[0].edits.size(), 2u);
    // Edit 0 is the 3-s gap. Edit 1 reads the file from frame 529200, after the deleted head.
    EXPECT_EQ(sound[0].edits[1].mediaStart, 12 * 44100);
    EXPECT_EQ(sound[0].edits[1].mediaFrames, 10 * 44100);
    // A song asked for longer than what is left keeps what is left.
    auto rest = insertAudioTracks(path("long.wav"), *movie, 0.0, 25.0, 10.0, "rest");
    ASSERT_EQ(rest.size(), 1u);
    // 5 s of the 30 are left after 25, so the range is 3000 units and not the 6000 asked for.
    EXPECT_EQ(rest[0]->range(), at600(0, 3000));
}

TEST_F(Timeline, TheBlankClipIsATenthOfASecondOfStereoSilence)
{
    auto movie = media::Movie::createWithFile(fnd::String(path("Blank.aif")));
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->trackObjects().size(), 1u);
    // A movie opened from this file counts in the file's own rate, so 0.1 s is 4410 units of
    // 44100.
    EXPECT_EQ(movie->duration(), makeMovieTime(4410, 44100));
    const std::vector<float> samples = mediatest::decodeWithTool(path("Blank.aif"), 44100, 2);
    // 4410 frames of two interleaved channels. The samples come from an external decoder, so this
    // does not depend on the library under test.
    ASSERT_EQ(samples.size(), 8820u);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float v) { return v == 0.0f; }));
}

TEST_F(Timeline, DeleteSegmentShortensEveryTrackAndClosesTheGap)
{
    auto movie = media::Movie::createEditable(600);
    // The songs lie end to end at 0, 10 and 20 s.
    for (int i = 0; i < 3; ++i)
        insertAudioTracks(song(i), *movie, 10.0 * i, 0.0, 10.0, "s");
    EXPECT_EQ(movie->duration(), makeMovieTime(18000, 600));
    // Seconds 10 to 15, given at scale 1 to show that the range need not use the movie's scale.
    // The first song lies before it, the second loses its first half and the third moves 5 s
    // earlier.
    movie->deleteSegment(makeMovieTimeRange(makeMovieTime(10, 1), makeMovieTime(5, 1)));
    const std::vector<MovieTimeRange> expected = { at600(0, 6000), at600(6000, 3000), at600(9000, 6000) };
    EXPECT_EQ(rangesOf(*movie), expected);
    EXPECT_EQ(movie->duration(), makeMovieTime(15000, 600));
    // The middle song now plays its second half.
    auto sound = movie->soundTimeline();
    EXPECT_EQ(sound[1].edits.back().mediaStart, 5 * 44100);
    // A track's own cut leaves the others alone.
    movie->trackObjects()[0]->deleteSegment(makeMovieTimeRange(makeMovieTime(0, 600), makeMovieTime(600, 600)));
    // A track's own cut shortens only that track, so the third keeps its start at 9000 and a
    // second of gap opens after the first.
    EXPECT_EQ(movie->trackObjects()[0]->range(), at600(0, 5400));
    EXPECT_EQ(movie->trackObjects()[2]->range(), at600(9000, 6000));
}

TEST_F(Timeline, AnAddedTrackKeepsItsSourcesEditsAndFile)
{
    auto first = media::Movie::createEditable(600);
    // Placed at 2 s, read from 4 s into the file, 6 s long: three different numbers, so a copy
    // that loses one of them shows.
    insertAudioTracks(path("long.wav"), *first, 2.0, 4.0, 6.0, "source");
    auto sourceTrack = first->trackObjects().at(0);
    auto second = media::Movie::createEditable(600);
    auto copy = second->addTrack(*sourceTrack);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->range(), sourceTrack->range());
    EXPECT_EQ(copy->mediaPath().utf8(), path("long.wav"));
    EXPECT_EQ(copy->displayName().utf8(), "source");
    // The cut made in the first movie comes along with the track: frame 176400 of the file.
    EXPECT_EQ(second->soundTimeline().at(0).edits.back().mediaStart, 4 * 44100);
    // Into a movie of another scale: the same seconds.
    auto other = media::Movie::createEditable(1000);
    auto rescaled = other->addTrack(*sourceTrack);
    // 1200 and 3600 units at 600 become 2000 and 6000 at 1000.
    EXPECT_EQ(rescaled->range(), makeMovieTimeRange(makeMovieTime(2000, 1000), makeMovieTime(6000, 1000)));
    // Removing it leaves the source alone.
    second->removeTrack(*copy);
    EXPECT_TRUE(second->trackObjects().empty());
    EXPECT_EQ(first->trackObjects().size(), 1u);
    // A movie opened from a file takes no tracks.
    auto file = media::Movie::createWithFile(fnd::String(song(0)));
    ASSERT_TRUE(file);
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(file->addTrack(*sourceTrack, &error));
    EXPECT_TRUE(error);
}

TEST_F(Timeline, CopyWithRangeCutsAndMovesToZero)
{
    auto movie = media::Movie::createEditable(600);
    for (int i = 0; i < 3; ++i)
        insertAudioTracks(song(i), *movie, 10.0 * i, 0.0, 10.0, "s");
    // Seconds 5 to 15 take the second half of the first song and the first half of the second. The
    // third lies outside and gets no track.
    auto copy = movie->copyWithRange(makeMovieTimeRange(makeMovieTime(5, 1), makeMovieTime(10, 1)));
    const std::vector<MovieTimeRange> expected = { at600(0, 3000), at600(3000, 3000) };
    EXPECT_EQ(rangesOf(*copy), expected);
    // The copy starts at 0 but still reads the first song from its middle, frame 220500.
    EXPECT_EQ(copy->soundTimeline().at(0).edits.at(0).mediaStart, 5 * 44100);
    // The whole duration of a file movie: every track, as it was.
    auto file = media::Movie::createWithFile(fnd::String(path("movie.mp4")));
    ASSERT_TRUE(file);
    // This movie was opened from a file and is not editable, yet it can be copied.
    auto whole = file->copyWithRange(makeMovieTimeRange(media::zeroMovieTime(), file->duration()));
    EXPECT_EQ(whole->trackObjects().size(), file->trackObjects().size());
    EXPECT_EQ(whole->duration(), file->duration());
}

TEST_F(Timeline, OpenAttributesPickTracks)
{
    auto all = media::Movie::createWithFile(fnd::String(path("movie.mp4")));
    ASSERT_TRUE(all);
    // One sound and one picture track, the baseline for the two restricted openings below.
    ASSERT_EQ(all->trackObjects().size(), 2u);
    EXPECT_TRUE(all->hasAudio());
    EXPECT_TRUE(all->hasVideo());
    media::OpenOptions soundOnly;
    soundOnly.wantsVideo = false;
    auto sound = media::Movie::createWithFile(fnd::String(path("movie.mp4")), soundOnly, nullptr);
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->trackObjects().size(), 1u);
    EXPECT_EQ(sound->trackObjects()[0]->mediaType(), media::QTMediaTypeSound);
    EXPECT_FALSE(sound->hasVideo());
    // The attribute must agree with what hasAudio() reports for the same kind of movie.
    EXPECT_TRUE(sound->attributeForKey(media::QTMovieHasAudioAttribute).boolValue());
    media::OpenOptions pictureOnly;
    pictureOnly.wantsAudio = false;
    auto picture = media::Movie::createWithFile(fnd::String(path("movie.mp4")), pictureOnly, nullptr);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->trackObjects().size(), 1u);
    EXPECT_EQ(picture->trackObjects()[0]->mediaType(), media::QTMediaTypeVideo);
}

TEST_F(Timeline, SizesDurationsAndStoredAttributes)
{
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(fnd::Value(path("movie.mp4")), fnd::Value(media::QTMovieFileNameAttribute));
    attributes->setObject(fnd::Value(false), fnd::Value(media::QTMovieResolveDataRefsAttribute));
    attributes->setObject(fnd::Value(true), fnd::Value(media::QTMovieDontInteractWithUserAttribute));
    // A key of the caller's own, kept with the movie and readable later through attributeForKey.
    attributes->setObject(fnd::Value(7), fnd::Value("movieOptionsEntry"));
    fnd::Ref<fnd::Error> error;
    auto movie = media::Movie::createWithAttributes(*attributes, &error);
    ASSERT_TRUE(movie) << (error ? error->localizedDescription().utf8() : "");
    EXPECT_EQ(movie->attributeForKey("movieOptionsEntry").intValue(), 7);
    // The encoded streams need not end exactly at 4 s, hence the tolerance.
    EXPECT_NEAR(movie->duration().seconds(), 4.0, 0.05);
    // The attribute holds the time wrapped in a value. The conversion result is tested before it
    // is used.
    auto duration = media::movieTimeFromValue(movie->attributeForKey(media::QTMovieDurationAttribute));
    ASSERT_TRUE(duration);
    EXPECT_EQ(*duration, movie->duration());
    // The clean picture area is the display size.
    movie->setAttribute(fnd::Value(media::QTMovieApertureModeClean), media::QTMovieApertureModeAttribute);
    EXPECT_EQ(movie->attributeForKey(media::QTMovieApertureModeAttribute).stringValue().utf8(), media::QTMovieApertureModeClean);
    auto size = movie->attributeForKey(media::QTMovieFrameImageSize).as<fnd::BoxedValue>();
    ASSERT_TRUE(size);
    EXPECT_EQ(size->sizeValue(), (fnd::Size { 160, 120 }));
    movie->setIdling(false);
    EXPECT_FALSE(movie->attributeForKey(media::QTMovieIdlingAttribute).boolValue());
    // Track attributes by key.
    auto track = movie->trackObjects().at(0);
    // Setting by key must reach the same state as the plain setter, so the result is read through
    // volume().
    track->setAttribute(fnd::Value(0.5f), media::QTTrackVolumeAttribute);
    EXPECT_FLOAT_EQ(track->volume(), 0.5f);
    track->setAttribute(fnd::Value("name"), media::QTTrackDisplayNameAttribute);
    EXPECT_EQ(track->attributeForKey(media::QTTrackDisplayNameAttribute).stringValue().utf8(), "name");
    auto range = media::movieTimeRangeFromValue(track->attributeForKey(media::QTTrackRangeAttribute));
    ASSERT_TRUE(range);
    EXPECT_EQ(*range, track->range());
    track->setBounds(fnd::Rect {}); // a no-op
    // Setting the time scale keeps the seconds.
    auto editable = media::Movie::createEditable(600);
    insertAudioTracks(song(0), *editable, 1.0, 0.0, 10.0, "s");
    // 1 s of offset and 10 s of song are 6600 units at 600 and must become 11000 at 1000.
    editable->setAttribute(fnd::Value(1000), media::QTMovieTimeScaleAttribute);
    EXPECT_EQ(editable->timeScale(), 1000);
    EXPECT_EQ(editable->duration(), makeMovieTime(11000, 1000));
}

TEST_F(Timeline, AnMpegProgramStreamShowsItsStreamsApart)
{
    // The song lasts 10 s, so -t 2 cuts the sound to the 2 s of the picture.
    ASSERT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -i "
        + mediatest::shellQuoted(song(0)) + " -t 2 -c:v mpeg1video -c:a mp2 -f mpeg " + mediatest::shellQuoted(path("X.MPG"))));
    auto movie = media::Movie::createWithFile(fnd::String(path("X.MPG")));
    ASSERT_TRUE(movie);
    std::vector<std::string_view> types;
    for (const auto& track : movie->trackObjects())
        types.push_back(track->mediaType());
    // Sorted before comparing, so the test does not depend on the order in which the streams are
    // found.
    std::sort(types.begin(), types.end());
    const std::vector<std::string_view> expected = { media::QTMediaTypeSound, media::QTMediaTypeVideo };
    EXPECT_EQ(types, expected);
    EXPECT_EQ(movie->naturalSize(), (fnd::Size { 160, 120 }));
}

TEST_F(Timeline, AJpegIsNotAMovie)
{
    // A single frame written as a still picture.
    ASSERT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48 -frames:v 1 "
        + mediatest::shellQuoted(path("photo.jpg"))));
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(media::Movie::createWithFile(fnd::String(path("photo.jpg")), &error));
    ASSERT_TRUE(error);
    // Both the code and the name are checked, so a caller can tell the kind of failure and show
    // which file it was.
    EXPECT_EQ(error->code(), media::kMovieErrorCannotOpen);
    EXPECT_NE(error->localizedDescription().utf8().find(path("photo.jpg")), std::string::npos);
}

TEST_F(Timeline, TwoThreadsEditOneMovie)
{
    auto source = media::Movie::createWithFile(fnd::String(song(0)));
    ASSERT_TRUE(source);
    // Both threads share this movie, and both add tracks from the one source opened above.
    auto movie = media::Movie::createEditable(600);
    std::vector<std::thread> threads;
    // Each thread adds, moves, measures and removes its own track 50 times. What duration() and
    // soundTimeline() return depends on how the threads interleave, so the results are dropped and
    // only the calls matter.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto track = movie->addTrack(*source->trackObjects().at(0));
                track->setRange(at600(600 * i, 600));
                (void)movie->duration();
                (void)movie->soundTimeline();
                movie->removeTrack(*track);
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Each thread removes just the tracks it added, so after the joins none may be left, whatever
    // the order was.
    EXPECT_TRUE(movie->trackObjects().empty());
}

} // namespace
