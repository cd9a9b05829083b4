// Playlists and songs, slides, effect containers and texts.

#include "TavoloTestSupport.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Audio/TCSong.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Effects/TCText.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include <gtest/gtest.h>

namespace {

// The playlist, slide and container tests share this fixture: one montage, and two helpers that
// fetch assets from it by path. Asking for the same path again finds the asset already registered,
// which lets a test check isInUse() without keeping a reference. TearDown demolishes the montage
// after each test.
struct ModelFixture : ::testing::Test {
    void TearDown() override { montage->demolish(); }
    fnd::Ref<TCAssetAudio> audio(const char* path) { return montage->audioAssetForFileAtPath(fnd::String(path)); }
    fnd::Ref<TCAssetVideo> video(const char* path) { return montage->videoAssetForFileAtPath(fnd::String(path)); }
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
};

} // namespace

TEST_F(ModelFixture, PlaylistSongsAndTheirAnnouncements)
{
    auto effect = montage->createEffectContainer();
    auto playlist = effect->audioPlaylistCreateIfNeeded();
    EXPECT_EQ(playlist->container(), effect.get());
    EXPECT_EQ(playlist->volume(), 1);
    // Volume and duck level start at 1, not 0, so a new playlist plays at full level until it is
    // edited.
    EXPECT_EQ(playlist->duckLevel(), 1);
    EXPECT_EQ(playlist->fadeInDuration() + playlist->fadeOutDuration() + playlist->duckInDuration()
            + playlist->duckOutDuration(),
        0);
    auto first = playlist->addSongForAsset(audio("/1.m4a"));
    auto added = playlist->addSongsForAssets({ audio("/2.m4a"), audio("/3.m4a") });
    ASSERT_EQ(added.size(), 2u);
    // Indices continue after the song that is already there: the first song has 0, so these two
    // get 1 and 2.
    EXPECT_EQ(added[0]->index(), 1u);
    EXPECT_EQ(added[1]->index(), 2u);
    EXPECT_EQ(added[1]->audioPlaylistIfAudioPlaylistSong(), playlist.get());
    EXPECT_TRUE(audio("/3.m4a")->isInUse());

    TavoloRecorder recorder;
    // Both keys are derived from the playlist and its songs, so an edit made on a song has to
    // reach an observer of the playlist.
    playlist->addObserver(recorder, "builtVolume", fnd::ObservingOptions::None);
    playlist->addObserver(recorder, "builtAudio", fnd::ObservingOptions::New | fnd::ObservingOptions::Old);
    added[0]->setVolume(0.5f);
    // At least one notification is required, not exactly one, so an edit may reach the key by more
    // than one route.
    EXPECT_GE(recorder.count("builtVolume"), 1u);
    EXPECT_GE(recorder.count("builtAudio"), 1u);
    recorder.clear();
    // Index 1 is added[0], the song of /2.m4a. The removed songs are returned, and the test keeps
    // them alive for the checks below.
    auto removed = playlist->removeSongsAtIndices(fnd::IndexSet { 1 });
    EXPECT_EQ(removed[0]->audioPlaylistIfAudioPlaylistSong(), nullptr);
    EXPECT_EQ(recorder.count("builtAudio"), 1u); // through "orderedSongs"
    recorder.clear();
    // Once out of the playlist, a song's edits must no longer be announced through it.
    removed[0]->setVolume(0.1f);
    EXPECT_TRUE(recorder.keys().empty());
    playlist->setDuckLevel(0.3f);
    EXPECT_EQ(recorder.count("builtVolume"), 1u);
    // The recorder is a local object, so it is unregistered before it goes out of scope.
    playlist->removeObserver(recorder, "builtVolume");
    playlist->removeObserver(recorder, "builtAudio");
    removed.clear(); // freed: it leaves its asset
    // Both vectors hold the song of /2.m4a, so both must be emptied before the song is freed and
    // its asset has no user left.
    added.clear();
    EXPECT_FALSE(audio("/2.m4a")->isInUse());
    EXPECT_EQ(first->index(), 0u);
}

TEST_F(ModelFixture, SongValuesRefusalsAndSnapshots)
{
    // The song belongs to a montage but to no playlist or slide, so its values and its asset
    // handling are tested on their own.
    auto song = tcMakeFromScratch<TCSong>(montage.get());
    EXPECT_EQ(song->volume(), 1);
    EXPECT_FALSE(song->asset());
    // Start time and duration begin undefined, which is kept apart from a value of 0.
    EXPECT_FALSE(song->startTimeIsDefined());
    EXPECT_FALSE(song->durationIsDefined());
    auto a = audio("/a.m4a"), b = audio("/b.m4a");
    song->setAsset(a);
    song->setAsset(b);
    EXPECT_FALSE(a->isInUse());
    EXPECT_TRUE(b->isInUse());
    {
        TavoloLogCapture log;
        song->setStartTime(-0.5);
        song->setDuration(-1);
        // A null asset fails the same montage check as an asset from another montage, which is why
        // that line appears twice in the expected log.
        song->setAsset(nullptr);
        auto other = TCMontage::createFromScratch();
        song->setAsset(other->audioAssetForFileAtPath(fnd::String("/c.m4a")));
        other->demolish();
        EXPECT_EQ(log.lines(), (std::vector<std::string> { "Assert failure: (inStartTime >= 0)\n",
                                   "Assert failure: (inDuration >= 0.)\n", "Assert failure: (inAsset.montage == mMontage)\n",
                                   "Assert failure: (inAsset.montage == mMontage)\n" }));
        // Each refused setter leaves the song as it was: the start time is still undefined and the
        // asset is still b.
        EXPECT_FALSE(song->startTimeIsDefined());
        EXPECT_EQ(song->asset(), b);
    }
    song->setStartTime(2);
    song->setFadeInDuration(1);
    // The snapshot is taken between two rounds of edits, so it must keep 2 and 1 while the song
    // moves on to 4 and 3.
    auto copy = song->snapshot();
    song->setStartTime(4);
    song->setFadeInDuration(3);
    EXPECT_EQ(copy->startTime(), 2);
    EXPECT_TRUE(copy->startTimeIsDefined());
    EXPECT_EQ(copy->fadeInDuration(), 1);
    EXPECT_FALSE(copy->objectID());
    EXPECT_EQ(*copy->asset()->path(), "/b.m4a");
    // The asset is copied along with the song: the path is the same but the object is another one.
    // So the snapshot is no user of b, and b is free once the song is demolished.
    EXPECT_NE(copy->asset(), b);
    song->demolish();
    EXPECT_FALSE(b->isInUse());
}

TEST_F(ModelFixture, SlideTimesSoundAndSnapshots)
{
    auto effect = montage->createEffectContainer();
    auto slide = effect->addSlideForAsset(video("/m.mov"));
    EXPECT_EQ(slide->audioVolume(), 1);
    EXPECT_EQ(slide->audioDuckLevel(), 1);
    EXPECT_FALSE(slide->startTimeIsDefined());
    slide->setStartTime(2);
    EXPECT_TRUE(slide->startTimeIsDefined());
    slide->undefineStartTime();
    EXPECT_FALSE(slide->startTimeIsDefined());
    // Undefining clears only the defined state. The stored 2 can still be read, so callers must
    // ask startTimeIsDefined() before relying on the value.
    EXPECT_EQ(slide->startTime(), 2);
    {
        TavoloLogCapture log;
        slide->setDuration(-1);
        slide->setStartTime(-1);
        // The refused duration must not mark the duration as defined.
        EXPECT_FALSE(slide->durationIsDefined());
        EXPECT_EQ(log.lines(), (std::vector<std::string> { "Assert failure: (inDuration >= 0.)\n",
                                   "Assert failure: (inStartTime >= 0.)\n" }));
    }

    TavoloRecorder recorder;
    for (const char* key : { "builtVolume", "builtAudio", "filters", "audioNoVolume" })
        slide->addObserver(recorder, key, fnd::ObservingOptions::None);
    // One fade edit is announced once under each of the two derived keys. It is a slide value, so
    // no song is needed for it.
    slide->setAudioFadeOutDuration(1.5);
    EXPECT_EQ(recorder.count("builtVolume"), 1u);
    EXPECT_EQ(recorder.count("builtAudio"), 1u);
    recorder.clear();
    slide->setSongForAsset(audio("/s.m4a"));
    ASSERT_TRUE(slide->song());
    EXPECT_EQ(slide->song()->slideIfSlideSong(), slide.get());
    // Attaching a song is announced under "audioNoVolume", the key for sound changes other than
    // volume.
    EXPECT_EQ(recorder.count("audioNoVolume"), 1u);
    recorder.clear();
    // The song's volume reaches observers of the slide through the derived keys, while "filters"
    // has to stay silent.
    slide->song()->setVolume(0.5f);
    EXPECT_GE(recorder.count("builtVolume"), 1u);
    EXPECT_GE(recorder.count("builtAudio"), 1u);
    EXPECT_EQ(recorder.count("filters"), 0u);
    for (const char* key : { "builtVolume", "builtAudio", "filters", "audioNoVolume" })
        slide->removeObserver(recorder, key);

    slide->setFrameAttribute(fnd::Value("p1"), kTCFrameAttributePresetIDKey);
    slide->setGlidezoomType(fnd::String("fit"));
    // Song volume 0.5 and preset p1 are in place when the snapshot is taken. The edits after it
    // would show through if the copy shared the song or the frame attributes.
    auto copy = slide->snapshot();
    slide->song()->setVolume(0.25f);
    slide->setFrameAttribute(fnd::Value("p2"), kTCFrameAttributePresetIDKey);
    EXPECT_EQ(copy->song()->volume(), 0.5f);
    EXPECT_EQ(copy->frameAttributeForKey(kTCFrameAttributePresetIDKey).asString(), "p1");
    EXPECT_EQ(*copy->glidezoomType(), "fit");
    EXPECT_EQ(*copy->asset()->path(), "/m.mov");
    EXPECT_FALSE(copy->objectID());
    // The snapshot stands outside the container, although the slide it was taken from is still
    // inside.
    EXPECT_EQ(copy->container(), nullptr);

    // A new song replaces the old one, which leaves its asset once freed.
    slide->setSongForAsset(audio("/t.m4a"));
    // The earlier snapshot does not keep /s.m4a in use, and the test holds no reference to the old
    // song, so replacing the song frees it.
    EXPECT_FALSE(audio("/s.m4a")->isInUse());
    EXPECT_TRUE(audio("/t.m4a")->isInUse());
}

TEST_F(ModelFixture, EffectContainersAndTexts)
{
    auto effect = montage->createEffectContainer();
    fnd::Value seed = effect->effectAttributeForKey(kTCEffectAttributeRandomSeedKey);
    ASSERT_TRUE(seed.isInteger());
    EXPECT_GE(seed.integerValue(), 0);
    // The upper bound is the largest signed 32-bit integer.
    EXPECT_LE(seed.integerValue(), 2147483647);
    EXPECT_EQ(effect->effectAttributes()->count(), 1u);
    // The seed comes with createEffectContainer(). A container made directly starts with no
    // attributes, so the seed is not a built-in default of the class.
    EXPECT_EQ(fnd::make<TCContainerEffect>()->effectAttributes()->count(), 0u);

    effect->addSlides(2);
    auto slides = effect->addSlides(3);
    // Only the newly added slides are returned. Two were there before, so the three new ones have
    // indices 2 to 4.
    EXPECT_EQ(slides[0]->index(), 2u);
    EXPECT_EQ(slides[2]->index(), 4u);

    auto a = video("/a.jpg");
    auto b = audio("/b.m4a");
    // Texts come back in the order of the assets given, so texts[0] belongs to a and texts[1] to
    // b. Video and audio assets may be mixed in one call.
    auto texts = effect->insertTextsForAssets({ a, b }, "caption", 0);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(*texts[1]->keyInAsset(), "caption");
    EXPECT_TRUE(a->isInUse());
    EXPECT_TRUE(b->isInUse());
    EXPECT_EQ(montage->audioAssets().size(), 1u);
    texts[0]->setAsset(b);
    // That text was the only user of a. Both texts now use b.
    EXPECT_FALSE(a->isInUse());

    TavoloRecorder recorder;
    effect->addObserver(recorder, "texts", fnd::ObservingOptions::None);
    auto styled = effect->addTextForAttributedString(fnd::AttributedString::create("Hello"));
    // Adding the text is announced too, so the record is cleared to count only the edit that
    // follows.
    recorder.clear();
    styled->setAttributedString(fnd::AttributedString::create("World"));
    EXPECT_EQ(recorder.count("texts"), 1u);
    EXPECT_EQ(styled->attributedString()->string(), "World");
    // The attributed text was appended after the two captions, so it has index 2. The local
    // reference keeps it alive, and its later edit must not reach the container's observer.
    effect->removeTextsAtIndices(fnd::IndexSet { 2 });
    recorder.clear();
    styled->setAttributedString(fnd::AttributedString::create("Gone"));
    EXPECT_TRUE(recorder.keys().empty());
    effect->removeObserver(recorder, "texts");

    TavoloLogCapture log;
    auto other = TCMontage::createFromScratch();
    EXPECT_TRUE(effect->addSlidesForAssets({ other->videoAssetForFileAtPath(fnd::String("/x.jpg")) }).empty());
    EXPECT_TRUE(effect->addTextsForAssets({ other->videoAssetForFileAtPath(fnd::String("/x.jpg")) }, "k").empty());
    // The counts are those from before the two refused calls: 2 + 3 slides, and the two caption
    // texts.
    EXPECT_EQ(effect->countOfSlides(), 5u);
    EXPECT_EQ(effect->countOfTexts(), 2u);
    // Each refused call logs one line, even though it adds nothing and returns an empty list.
    EXPECT_EQ(log.lines().size(), 2u);
    other->demolish();
}

TEST_F(ModelFixture, AContainersPlaylistKeyPathsFollowThePlaylistMadeLater)
{
    // Observed before the container has a playlist: the playlist made later
    // and its song and volume edits reach the container's observer.
    auto serializer = montage->createSerializerContainer();
    TavoloRecorder recorder;
    serializer->addObserver(recorder, "audioPlaylist.audioNoVolume", fnd::ObservingOptions::None);
    serializer->addObserver(recorder, "audioPlaylist.builtVolume", fnd::ObservingOptions::None);
    auto playlist = serializer->audioPlaylistCreateIfNeeded();
    // Making the playlist is itself a change of the key path, so the observer hears of it before a
    // song is added.
    EXPECT_GE(recorder.count("audioPlaylist.audioNoVolume"), 1u);
    EXPECT_EQ(serializer->audioPlaylistCreateIfNeeded(), playlist); // no second playlist
    EXPECT_EQ(serializer->valueForKey("audioPlaylist").objectPointer(), playlist.get());
    recorder.clear();
    playlist->addSongForAsset(audio("/1.m4a"));
    EXPECT_EQ(recorder.count("audioPlaylist.audioNoVolume"), 1u);
    // The two keys are kept apart: adding a song is announced under "audioNoVolume" only, and the
    // volume and fade edits below under "builtVolume" only, once for each edit.
    EXPECT_EQ(recorder.count("audioPlaylist.builtVolume"), 0u);
    recorder.clear();
    playlist->setVolume(0.25f);
    playlist->setFadeInDuration(2);
    EXPECT_EQ(recorder.count("audioPlaylist.builtVolume"), 2u);
    EXPECT_EQ(recorder.count("audioPlaylist.audioNoVolume"), 0u);
    serializer->removeObserver(recorder, "audioPlaylist.audioNoVolume");
    serializer->removeObserver(recorder, "audioPlaylist.builtVolume");
}
