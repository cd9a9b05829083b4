// Sample media: tween and generic media on their data references, samples
// and their refusals, insertion into tracks, references and input maps.

#include "TweenFixtures.hpp"

#include "media/MovieAttributes.hpp"

#include <gtest/gtest.h>

namespace {

using mediatest::Bytes;

// Follows one tween media from creation through two samples to its place in the track, checking
// that bytes come back unchanged and that the times add up at each level.
TEST(Media, TweenMediaKeepsTheDataReferenceAndDescriptionBytes)
{
    auto movie = media::Movie::createEditable(600);
    auto track = movie->newTrack(0, 0, 0);
    ASSERT_TRUE(track);
    EXPECT_FALSE(track->media()) << "a new track has no media";
    const Bytes ref = mediatest::handleDataRef();
    ASSERT_EQ(ref.size(), 13u);
    auto media = track->newMedia("twen", 600, "hndl", ref);
    ASSERT_TRUE(media);
    EXPECT_FALSE(track->newMedia("twen", 600, "hndl", ref)) << "one media per track";
    EXPECT_EQ(track->mediaType(), media::QTMediaTypeTween);
    EXPECT_EQ(media->dataReference(), ref);
    EXPECT_EQ(media->dataReferenceType(), "hndl");
    ASSERT_EQ(media->beginEdits(), media::kMediaNoErr);
    // Starts at a value no sample can have, so the 0 expected below must have been written by
    // addSample.
    int64_t at = -1;
    EXPECT_EQ(media->addSample(mediatest::volumeRamp(0, 255, 0, 600), 600, mediatest::handleDescription(), 1, 0, &at), 0);
    EXPECT_EQ(at, 0);
    // Samples are laid end to end: the first covers 0 to 600, so this one starts at 600 and,
    // lasting 1200, ends at 1800.
    EXPECT_EQ(media->addSample(mediatest::volumeRamp(255, 64, 0, 600), 1200, mediatest::handleDescription(), 1, 0, &at), 0);
    EXPECT_EQ(at, 600);
    ASSERT_EQ(media->endEdits(), media::kMediaNoErr);
    EXPECT_EQ(media->sampleCount(), 2u);
    EXPECT_EQ(media->sampleDescriptionCount(), 1u) << "an equal description is reused";
    EXPECT_EQ(media->sampleDescription(0), mediatest::handleDescription());
    // 600 + 1200 = 1800 units at 600 per second, which is three seconds. The track and the movie
    // reach the same length only once the media is inserted.
    EXPECT_EQ(media->duration(), media::makeMovieTime(1800, 600));
    EXPECT_EQ(track->insertMedia(0, 0, 1800), media::kMediaNoErr);
    EXPECT_EQ(track->range().duration, media::makeMovieTime(1800, 600));
    EXPECT_EQ(movie->duration(), media::makeMovieTime(1800, 600));
}

// Each refusal must leave the media and the track as they were, so the counts and ranges checked
// along the way include only the calls that were accepted.
TEST(Media, RefusedSamplesAndInsertions)
{
    auto movie = media::Movie::createEditable(600);
    auto track = movie->newTrack(0, 0, 0);
    // Each refused media gets a fresh track, so the refusal cannot come from the rule of one media
    // per track.
    EXPECT_FALSE(movie->newTrack(0, 0, 0)->newMedia("soun", 600, "hndl", {})) << "only tween and generic media";
    EXPECT_FALSE(movie->newTrack(0, 0, 0)->newMedia("twen", 600, "alis", {}));
    auto media = track->newMedia("twen", 600, "hndl", mediatest::handleDataRef());
    const Bytes sample = mediatest::volumeRamp(255, 64, 0, 600);
    const Bytes desc = mediatest::handleDescription();
    EXPECT_EQ(media->addSample(sample, 600, desc), media::kMediaNotEditingErr) << "outside edits";
    media->beginEdits();
    // The legacy duck track's out-of-order entries give durations of zero or less.
    for (int64_t duration : { int64_t(0), int64_t(-1), int64_t(-600), INT64_MIN })
        EXPECT_EQ(media->addSample(sample, duration, desc), media::kMediaParamErr) << duration;
    EXPECT_EQ(media->addSample(sample, 600, desc, 0), media::kMediaParamErr) << "a count of 0";
    // Four bad durations and a zero count have been refused by now. The edit session must still be
    // open and take a good sample, and the count of 1 below shows that the refused ones left
    // nothing behind.
    EXPECT_EQ(media->addSample(sample, 600, desc), media::kMediaNoErr) << "the walk goes on";
    media->endEdits();
    EXPECT_EQ(media->sampleCount(), 1u);
    // The media holds 600 units, so 601 is the smallest length that runs past its end.
    EXPECT_EQ(track->insertMedia(0, 0, 601), media::kMediaParamErr) << "past the media";
    EXPECT_EQ(track->insertMedia(0, 0, 600, 0x8000), media::kMediaParamErr) << "a rate other than 1";
    EXPECT_EQ(track->insertMedia(-1, 0, 600), media::kMediaParamErr);
    EXPECT_EQ(track->insertMedia(1200, 0, 600), media::kMediaNoErr) << "after a gap";
    // The range starts where the inserted piece does, at 1200, so the empty time before it is not
    // part of the range.
    EXPECT_EQ(track->range(), media::makeMovieTimeRange(media::makeMovieTime(1200, 600), media::makeMovieTime(600, 600)));
    // Inserting at 0 pushes what follows along by 300: the earlier piece moves from 1200 to 1500
    // and ends at 2100, which becomes the movie's duration.
    EXPECT_EQ(track->insertMedia(0, 0, 300), media::kMediaNoErr) << "before it, moving it on";
    EXPECT_EQ(movie->duration(), media::makeMovieTime(2100, 600));
}

// A reference is identified by its type and its target track. Adding the same pair again must not
// create a second entry, as the indexes already handed out have to stay valid.
TEST(Media, ReferencesAnswerOneBasedIndexesWithinOneMovie)
{
    auto movie = media::Movie::createEditable(600);
    auto sound = movie->newTrack(0, 0, 1);
    auto a = movie->newTrack(0, 0, 0), b = movie->newTrack(0, 0, 0);
    const uint32_t ssrc = media::fourCC("ssrc");
    // Indexes start at 1, so 0 cannot be mistaken for an answer.
    int32_t index = 0;
    EXPECT_EQ(sound->addReference(*a, ssrc, &index), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(sound->addReference(*b, ssrc, &index), 0);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(sound->addReference(*a, ssrc, &index), 0);
    EXPECT_EQ(index, 1) << "an existing reference answers its index";
    // Three calls but two distinct targets: the repeated one for the first track added nothing.
    EXPECT_EQ(sound->referenceCount(ssrc), 2);
    EXPECT_EQ(sound->referencedTrackID(ssrc, 2), b->trackID());
    EXPECT_EQ(movie->trackWithID(b->trackID()), b);
    // Both movies number their own tracks, so a track of another movie is no valid target even if
    // its ID exists here.
    auto other = media::Movie::createEditable(600);
    EXPECT_EQ(sound->addReference(*other->newTrack(0, 0, 0), ssrc, &index), media::kMediaParamErr);
}

TEST(Media, InputMapsAreAtomContainerBytes)
{
    auto movie = media::Movie::createEditable(600);
    auto sound = movie->newTrack(0, 0, 1);
    auto tween = mediatest::addTweenTrack(*movie, { { 0, 255, 0, 1200, 1200 } });
    EXPECT_FALSE(sound->media()) << "no media, no map";
    auto padded = mediatest::addPadding(*movie, 600);
    auto map = padded->media()->inputMap();
    EXPECT_TRUE(media::AtomContainer::createWithData(*map)) << "an empty container when none was set";
    // Three bytes do not form an atom container, so the setter must check its input and not just
    // store it.
    EXPECT_EQ(padded->media()->setInputMap(Bytes { 1, 2, 3 }), media::kMediaParamErr);
    EXPECT_EQ(mediatest::linkVolumeTween(*padded, *tween), media::kMediaNoErr);
    // Parsing the stored bytes again shows that the link reached the media itself and not only a
    // working copy of the map.
    auto stored = media::AtomContainer::createWithData(*padded->media()->inputMap());
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->findChildByID(media::kRootAtom, media::fourCC("in"), 1), media::kNoAtom);
}

TEST(Media, GenericPaddingOfAThousandMillionSecondsCostsNothing)
{
    auto movie = media::Movie::createEditable(600);
    // The cast comes before the multiplication because 600,000,000,000 units do not fit in 32
    // bits. The length is carried by the duration of a single sample, so it costs no storage.
    auto spacer = mediatest::addPadding(*movie, int64_t(1000000000) * 600);
    EXPECT_EQ(movie->duration(), media::makeMovieTime(int64_t(1000000000) * 600, 600));
    EXPECT_EQ(spacer->media()->sampleCount(), 1u);
    EXPECT_EQ(spacer->media()->sample(0)->data.size(), 0u) << "a reference stores no bytes";
    EXPECT_EQ(spacer->mediaType(), media::QTMediaTypeGeneric);
}

} // namespace
