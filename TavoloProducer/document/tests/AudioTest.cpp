// Playlists and songs: totals, undo, safe timing and the background audio.

#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/document/tests/ProducerTestHost.hpp"

#include "testing/Eventually.hpp"

#include "fnd/Exception.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Facts of an audio file of `seconds`, as the host hands them to the document.
void giveFile(TPDocument& doc, const char* path, double seconds)
{
    // The tests take song lengths from these facts, so giveFile comes before any expected duration
    // of that path. Start 0 and stop equal to the duration make the whole file available.
    doc.setPropertiesForMediaPath(fnd::Dictionary::createMutable({
                                      { fnd::Value(kTPMetaDataMediaType), fnd::Value(int64_t { 1 }) },
                                      { fnd::Value(kTPMetaDataStartTime), fnd::Value(0.0) },
                                      { fnd::Value(kTPMetaDataStopTime), fnd::Value(seconds) },
                                      { fnd::Value(kTPMetaDataDuration), fnd::Value(seconds) },
                                  }),
        fnd::String(path));
}

TEST(Playlist, SongsAddUpAndUndoEmptiesIt)
{
    ProducerTestHost host;
    giveFile(*host.doc, "/m/a.m4a", 30);
    giveFile(*host.doc, "/m/b.m4a", 45);
    auto playlist = host.doc->audioPlaylist();
    playlist->insertSongsAtIndex({ TPSong::songWithPath(fnd::String("/m/a.m4a")), TPSong::songWithPath(fnd::String("/m/b.m4a")) }, 0);
    // 30 + 45 = 75. The model playlist holds the same two songs, and the document, having no
    // layers, lasts as long as its playlist.
    EXPECT_EQ(playlist->duration(), 75);
    EXPECT_EQ(playlist->modelPlaylist()->songs().size(), 2u);
    EXPECT_EQ(host.doc->duration(), 75);
    // Both songs went in with one call, so one undo takes out both, from the playlist and from its
    // model alike.
    host.undo->undo();
    EXPECT_EQ(playlist->duration(), 0);
    EXPECT_TRUE(playlist->songs().empty());
    EXPECT_TRUE(playlist->modelPlaylist()->songs().empty());
}

TEST(Playlist, TheBackgroundFadeOutIsTheMontages)
{
    ProducerTestHost host;
    host.doc->audioPlaylist()->setFadeOutDuration(2.5);
    // The value is set on the playlist but read from the montage and the document: all three must
    // agree on one fade.
    EXPECT_EQ(host.doc->montage()->audioFadeOutDuration(), 2.5);
    EXPECT_EQ(host.doc->fadeOutAudioDuration(), 2.5);
}

TEST(Playlist, ASongHasOneParent)
{
    ProducerTestHost host;
    auto song = TPSong::songWithPath(fnd::String("/m/a.m4a"));
    host.doc->audioPlaylist()->addSong(song);
    // This playlist belongs to no document, yet the parent check applies to it as well.
    auto other = TPAudioPlaylist::audioPlaylist();
    try {
        other->addSong(song);
        // FAIL returns from the test and throws nothing, so the handler below sees only what
        // addSong raised.
        FAIL();
    } catch (const fnd::Exception& e) {
        // The text is compared character for character, so any change to the message, spacing
        // included, must be made here too.
        EXPECT_EQ(e.reason(), fnd::String("A song may one have one parent.  Please remove it first.  This is unsupported."));
    }
    // The check comes before the insertion, so the refused song leaves no trace in the second
    // playlist.
    EXPECT_TRUE(other->songs().empty());
}

TEST(Song, SafeTimingKeepsThePartInsideTheFile)
{
    ProducerTestHost host;
    giveFile(*host.doc, "/m/sixty.m4a", 60);
    auto song = TPSong::songWithPath(fnd::String("/m/sixty.m4a"));
    host.doc->audioPlaylist()->addSong(song);
    // 75 lies beyond the 60 seconds of the file, so the start is held at its end.
    song->setStartTime(75);
    EXPECT_EQ(song->storedStartTime(), 60);
    song->setStartTime(20);
    // From a start of 20 there are 60 - 20 = 40 seconds left, so 50 is cut to 40.
    song->setDuration(50);
    EXPECT_EQ(song->storedDuration(), 40);
    song->setDuration(30);
    // A duration of 30 fitted from 20, but from 40 only 20 seconds remain: moving the start
    // shortens the stored duration as well.
    song->setStartTime(40);
    EXPECT_EQ(song->storedDuration(), 20);
}

TEST(Song, AnUnsetDurationFollowsTheStartAndThePlaylistTotal)
{
    ProducerTestHost host;
    giveFile(*host.doc, "/m/long.m4a", 120);
    auto song = TPSong::songWithPath(fnd::String("/m/long.m4a"));
    auto playlist = host.doc->audioPlaylist();
    playlist->addSong(song);
    EXPECT_EQ(song->duration(), 120);
    EXPECT_EQ(playlist->duration(), 120);
    // The duration was never set, so it is worked out as what is left of the file, 120 - 20 = 100,
    // and the playlist's total must be refreshed along with it.
    song->setStartTime(20);
    EXPECT_EQ(song->duration(), 100);
    EXPECT_EQ(playlist->duration(), 100);
    // Without safe timing the total follows too.
    host.doc->setDocumentAttribute(fnd::Value(false), kTPDocumentEnforceSafeTiming);
    // 120 - 30 = 90, this time with the clamping switched off.
    song->setStartTime(30);
    EXPECT_EQ(playlist->duration(), 90);
}

TEST(Song, UndoRestoresTheStoredValueUnsetIncluded)
{
    ProducerTestHost host;
    giveFile(*host.doc, "/m/a.m4a", 30);
    auto song = TPSong::songWithPath(fnd::String("/m/a.m4a"));
    host.doc->audioPlaylist()->addSong(song);
    // Drops the step that added the song, so the two undos below meet only the volume and the
    // duration.
    host.undo->removeAllActions();
    // Nothing is stored yet; an unset volume reads as 1.0.
    EXPECT_EQ(song->audioVolume(), 1.0);
    song->setAudioVolume(0.5);
    EXPECT_FLOAT_EQ(song->modelSong()->volume(), 0.5f);
    song->setDuration(10);
    // The last change goes first: this takes back the duration and leaves the volume at 0.5.
    host.undo->undo();
    // Undo must restore the unset mark itself. Storing 30 would give the same duration() now, but
    // it would no longer follow the start or the file.
    EXPECT_EQ(song->storedDuration(), TPSong::kUnset);
    EXPECT_FALSE(song->modelSong()->durationIsDefined());
    EXPECT_EQ(song->duration(), 30);
    host.undo->undo();
    EXPECT_EQ(song->storedVolume(), TPSong::kUnset);
    EXPECT_EQ(song->audioVolume(), 1.0);
    EXPECT_FLOAT_EQ(song->modelSong()->volume(), 1.0f);
}

TEST(Song, ANewPathFollowsTheNewFileAndRebindsTheModelSong)
{
    ProducerTestHost host;
    giveFile(*host.doc, "/m/a.m4a", 30);
    giveFile(*host.doc, "/m/b.m4a", 45);
    auto playlist = host.doc->audioPlaylist();
    auto song = TPSong::songWithPath(fnd::String("/m/a.m4a"));
    playlist->addSong(song);
    song->setStartTime(5);
    song->setDuration(10);
    EXPECT_EQ(playlist->duration(), 10);
    // The start of 5 and the duration of 10 described a part of the old file, so both are dropped,
    // in the song and in its model, and the total becomes the new file's 45.
    song->setPath(fnd::String("/m/b.m4a"));
    EXPECT_EQ(song->storedStartTime(), TPSong::kUnset);
    EXPECT_EQ(song->storedDuration(), TPSong::kUnset);
    EXPECT_EQ(song->duration(), 45);
    EXPECT_EQ(playlist->duration(), 45);
    EXPECT_FALSE(song->modelSong()->durationIsDefined());
    EXPECT_FALSE(song->modelSong()->startTimeIsDefined());
    EXPECT_EQ(*song->modelSong()->asset()->path(), fnd::String("/m/b.m4a"));

    // A copy names the same file and part of it, detached and unbound.
    song->setStartTime(3);
    auto copy = fnd::dynamicRefCast<TPSong>(song->copy());
    EXPECT_EQ(*copy->path(), fnd::String("/m/b.m4a"));
    EXPECT_EQ(copy->storedStartTime(), 3);
    // The copy takes the start of 3 but keeps the duration unset instead of fixing it at the 42
    // seconds left.
    EXPECT_EQ(copy->storedDuration(), TPSong::kUnset);
    EXPECT_EQ(copy->parentPlaylist(), nullptr);
    EXPECT_EQ(copy->modelSong(), nullptr);
}

// The renderer's audio reads the model playlist and its songs under the
// montage lock: it sees songs inserted and removed two at a time, never one
// of a pair, and every value the host writes reaches it whole.
TEST(Playlist, AReaderUnderTheMontageLockSeesWholeSongEdits)
{
    ProducerTestHost host;
    giveFile(*host.doc, "/m/a.m4a", 30);
    auto playlist = host.doc->audioPlaylist();
    const auto model = playlist->modelPlaylist();
    TCMontage& montage = *host.doc->montage();

    std::atomic<bool> done { false };
    std::atomic<int> walks { 0 }, halves { 0 };
    // The thread touches the model playlist, the montage and the atomics, not the producer
    // playlist that the main thread is changing.
    std::thread reader([&] {
        while (!done.load()) {
            montage.lock();
            const auto songs = model->songs();
            // Songs come and go in pairs and a move keeps their number, so an odd count can only
            // be half an edit.
            if (songs.size() % 2 != 0)
                ++halves;
            double sum = model->fadeInDuration() + model->duckLevel();
            for (const auto& song : songs)
                sum += song->volume() + song->fadeInDuration() + song->fadeOutDuration() + song->startTime() + song->duration();
            montage.unlock();
            // Using the sum makes the reads count for something: a negative or NaN total would
            // leave this walk uncounted.
            if (sum >= 0)
                ++walks;
        }
    });
    for (int round = 0; round < 40; ++round) {
        playlist->addSongs({ TPSong::songWithPath(fnd::String("/m/a.m4a")), TPSong::songWithPath(fnd::String("/m/a.m4a")) });
        const auto& song = playlist->songs().back();
        song->setAudioVolume(0.5);
        song->setFadeInDuration(1);
        song->setFadeOutDuration(2);
        // Start 3 and duration 4 fit well inside the 30 seconds, so clamping changes neither.
        song->setStartTime(3);
        song->setDuration(4);
        playlist->setFadeInDuration(round);
        playlist->setDuckLevel(0.5);
        playlist->moveSongsFromIndicesToIndex(fnd::IndexSet { 0 }, 1);
        // Odd rounds remove as many songs as they add, so only the 20 even rounds leave their pair
        // behind, which gives the 40 songs expected at the end.
        if (round % 2 != 0)
            playlist->removeSongsAtIndices(fnd::IndexSet(fnd::Range { 0, 2 }));
    }
    // Waits for a walk that ends after the last edit, so the test cannot pass with a reader that
    // never ran. It is an EXPECT because returning here with the thread still joinable would
    // terminate the program.
    const int seen = walks.load();
    EXPECT_TRUE(lumtest::eventually([&] { return walks.load() > seen; }));
    done = true;
    // The thread uses locals of this test, so it must end before they do, and before its count of
    // halves is final.
    reader.join();
    EXPECT_EQ(halves.load(), 0);
    EXPECT_EQ(model->songs().size(), 40u);
}

} // namespace
