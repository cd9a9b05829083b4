// The show length and the looping modes.

#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/document/tests/MontageLockProbe.hpp"
#include "TavoloProducer/document/tests/ProducerTestHost.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

// Checks the length of the show and the loop counts as padding, looping mode, layers and
// background audio change. The tests build on tenSecondLayer() and, where audio matters,
// addBackgroundSong(), apart from the lock test, which makes its own layer. They then compare
// showLength(), read from the root plug in the model, with the document's plain duration(), which
// can differ. DurationNotices counts changes, while MontageLockProbe also tells whether a notice
// came with the montage lock held; both are taken off before their test ends.
struct DurationNotices : fnd::Observer {
    int count = 0;
    void observeValueForKeyPath(std::string_view, fnd::Object&, const fnd::Change* change, void*) override
    {
        // A prior notice announces a change that is still to come; counting it would count one
        // change twice.
        if (change && !change->isPrior)
            ++count;
    }
};

// The layer joins the document before it gets its length, so setDuration acts on a bound layer.
fnd::Ref<TPLayer> tenSecondLayer(TPDocument& doc)
{
    auto layer = TPLayer::layer();
    doc.addLayer(layer);
    layer->setDuration(10);
    return layer;
}

// The song sets no length of its own; it follows from the stored facts, stop minus start, here
// seconds - 0. Repeated calls use the same path and overwrite its facts, so a test should pass the
// same length each time, as the tests here do with 30.
void addBackgroundSong(TPDocument& doc, double seconds)
{
    const fnd::String path("/m/background.m4a");
    doc.setPropertiesForMediaPath(fnd::Dictionary::createMutable({
                                      { fnd::Value(kTPMetaDataMediaType), fnd::Value(int64_t { 1 }) },
                                      { fnd::Value(kTPMetaDataStartTime), fnd::Value(0.0) },
                                      { fnd::Value(kTPMetaDataStopTime), fnd::Value(seconds) },
                                  }),
        path);
    doc.audioPlaylist()->addSong(TPSong::songWithPath(path));
}

double showLength(TPDocument& doc)
{
    return doc.montage()->rootPlug()->mainDuration();
}

TEST(DocumentTiming, OneLayerAndThePadding)
{
    ProducerTestHost host;
    tenSecondLayer(*host.doc);
    EXPECT_EQ(showLength(*host.doc), 10);
    host.doc->setDurationPadding(2);
    EXPECT_EQ(showLength(*host.doc), 12);
    // A negative padding is stored as 0, so the show is back at 10 and not at 7.
    host.doc->setDurationPadding(-3);
    EXPECT_EQ(host.doc->durationPadding(), 0);
    EXPECT_EQ(showLength(*host.doc), 10);

    DurationNotices notices;
    host.doc->addObserver(notices, "duration", fnd::ObservingOptions::None, nullptr);
    // The padding is 0 here, and a change this small counts as none, so no notice goes out.
    host.doc->setDurationPadding(0.000005);
    EXPECT_EQ(notices.count, 0);
    host.doc->removeObserver(notices, "duration");
}

// Observers of the show length and of loop counts run without the montage
// lock held, whichever edit changes them.
TEST(DocumentTiming, NoticesComeOutsideTheMontageLock)
{
    // One edit to run under the probe; the name appears in the failure message, as the cases share
    // the same checks.
    struct Case {
        const char* edit;
        std::function<void(TPDocument&, TPLayer&)> run;
    };
    const Case cases[] = {
        { "padding", [](TPDocument& doc, TPLayer&) { doc.setDurationPadding(2); } },
        { "looping mode", [](TPDocument& doc, TPLayer&) { doc.setLoopingMode(2); } },
        { "layer insertion",
            [](TPDocument& doc, TPLayer&) {
                auto longer = TPLayer::layer();
                // Longer than the 10 + 8 seconds of the first layer's containers, so the show has
                // to grow and send a notice.
                longer->setDuration(40);
                doc.addLayer(longer);
            } },
        { "background playlist replaced",
            [](TPDocument& doc, TPLayer&) {
                // In mode 3 the background audio counts towards the show, so the 60-second song
                // changes its length.
                doc.setLoopingMode(3);
                auto playlist = TPAudioPlaylist::audioPlaylist();
                auto song = TPSong::songWithPath(fnd::String("/m/long.m4a"));
                // No facts are stored for this path, so the song gets its length directly.
                song->setDuration(60);
                playlist->addSong(song);
                doc.setAudioPlaylist(playlist);
            } },
        { "container move", [](TPDocument&, TPLayer& layer) { layer.moveEffectContainersFromIndicesToIndex(fnd::IndexSet { 0 }, 1); } },
        { "removal of a layer with a switched-off transition",
            [](TPDocument& doc, TPLayer& layer) {
                layer.effectContainers()[0]->disconnectTransition();
                doc.removeLayersAtIndices(fnd::IndexSet { 0 });
            } },
    };
    for (const auto& c : cases) {
        // A fresh host for each case, so no edit carries over to the next.
        ProducerTestHost host;
        auto layer = TPLayer::layer();
        host.doc->addLayer(layer);
        auto first = TPEffectContainer::effectContainer();
        first->setDuration(10);
        // A one-second transition into the second container, which the container move and the
        // transition case need.
        giveOutroTransition(*first, 1);
        auto second = TPEffectContainer::effectContainer();
        second->setDuration(8);
        layer->addEffectContainers({ first, second });
        // Attached after the set-up, so the probe sees the notices of the edit alone.
        MontageLockProbe probe(*host.doc->montage());
        host.doc->addObserver(probe, "duration", fnd::ObservingOptions::None, nullptr);
        layer->addObserver(probe, "duration", fnd::ObservingOptions::None, nullptr);
        layer->addObserver(probe, "numberOfLoops", fnd::ObservingOptions::None, nullptr);
        c.run(*host.doc, *layer);
        // The probe is declared after the host and is destroyed before it, so it has to be taken
        // off while both still exist.
        host.doc->removeObserver(probe, "duration");
        layer->removeObserver(probe, "duration");
        layer->removeObserver(probe, "numberOfLoops");
        // Without this check a case that sent no notice at all would pass the lock check below.
        EXPECT_GT(probe.notices, 0) << c.edit;
        EXPECT_EQ(probe.underLock, 0) << c.edit;
    }
}

TEST(DocumentTiming, TheBackgroundAudioCountsByMode)
{
    ProducerTestHost host;
    tenSecondLayer(*host.doc);
    addBackgroundSong(*host.doc, 30);
    // Mode 3 takes the longer of the 10-second layer and the 30-second song.
    host.doc->setLoopingMode(3);
    EXPECT_EQ(showLength(*host.doc), 30);
    host.doc->setLoopingMode(0);
    EXPECT_EQ(showLength(*host.doc), 10);
    // Still 30 in mode 0, although the show length in the model is 10.
    EXPECT_EQ(host.doc->duration(), 30);
}

TEST(DocumentTiming, TheBackgroundPlugFollowsSongsAddedAfterTheLoopingSetup)
{
    ProducerTestHost host;
    tenSecondLayer(*host.doc);
    auto background = host.doc->audioPlaylist()->plug();
    addBackgroundSong(*host.doc, 30);
    EXPECT_EQ(background->mainDuration(), 30); // mode 0: loops 1 x the playlist
    host.doc->setLoopingMode(4);
    addBackgroundSong(*host.doc, 30);
    // In mode 4 the playlist repeats 25000 times, and its length is now 30 + 30 = 60; the show
    // stays at the layer's 10 seconds.
    EXPECT_EQ(background->mainDuration(), 25000.0 * 60);
    EXPECT_EQ(showLength(*host.doc), 10);
    host.doc->setLoopingMode(5); // follows the video, not the songs
    addBackgroundSong(*host.doc, 30);
    // 25000 times the 10 seconds of video; the three songs, 90 seconds together, no longer matter.
    EXPECT_EQ(background->mainDuration(), 25000.0 * 10);
}

TEST(DocumentTiming, TheDocumentLoopCountIsOneUndoStepAndMultipliesTheLength)
{
    ProducerTestHost host;
    tenSecondLayer(*host.doc);
    // Emptied so that the last check proves the loop count left one step and no more.
    host.undo->removeAllActions();
    host.doc->setNumberOfLoops(3);
    // 3 loops of 10 seconds.
    EXPECT_EQ(showLength(*host.doc), 30);
    EXPECT_EQ(host.doc->duration(), 10) << "the plain length ignores loops";
    host.undo->undo();
    EXPECT_EQ(host.doc->numberOfLoops(), 1);
    EXPECT_EQ(showLength(*host.doc), 10);
    EXPECT_FALSE(host.undo->canUndo());
}

TEST(DocumentTiming, EndlessModes)
{
    ProducerTestHost host;
    auto layer = tenSecondLayer(*host.doc);
    host.doc->setLoopingMode(1);
    EXPECT_EQ(host.doc->numberOfLoops(), 25000);
    // 25000 loops of the 10-second layer.
    EXPECT_EQ(showLength(*host.doc), 250000);
    // Mode 5 loops the layer itself, where mode 1 raised the document's own count.
    host.doc->setLoopingMode(5);
    EXPECT_EQ(layer->numberOfLoops(), 25000);
    // Going back to mode 0 has to reset both counts, the document's and the layer's, as well as
    // the background plug's.
    host.doc->setLoopingMode(0);
    EXPECT_EQ(host.doc->numberOfLoops(), 1);
    EXPECT_EQ(layer->numberOfLoops(), 1);
    auto background = host.doc->audioPlaylist()->plug();
    EXPECT_EQ(background->numberOfLoops(), 1);
    EXPECT_EQ(background->mainDuration(), host.doc->audioPlaylist()->duration());
    EXPECT_EQ(showLength(*host.doc), 10);
}

} // namespace
