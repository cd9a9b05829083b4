// A host's road through a document: two serial layers of containers and a
// background playlist of two songs made with sox, looping modes, every step
// undone to the empty document and redone, the model's saved form read back
// by the slideshow model, a script, and a renderer-like thread that walks
// the model under the montage lock throughout and never sees half an edit.

#include "TavoloProducer/document/tests/ProducerTestHost.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"

#include "ToolFixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

namespace {

TCContainerParallelizer* rootOf(TCMontage& montage)
{
    auto plug = montage.rootPlug();
    return plug ? dynamic_cast<TCContainerParallelizer*>(plug->container().get()) : nullptr;
}

// What a renderer relies on while it draws: the layer plugs numbered 0 ... n-1
// without gaps or repeats, the background above them, every serial step with
// a container.
bool modelIsWhole(TCMontage& montage)
{
    TCContainerParallelizer* root = rootOf(montage);
    if (!root)
        return false;
    std::set<int32_t> layerZ;
    size_t layers = 0;
    for (const auto& plug : root->plugs()) {
        auto identifier = plug->idInSupercontainer();
        if (identifier && *identifier == fnd::String("backgroundAudio")) {
            if (plug->zIndex() < 100)
                return false;
            continue;
        }
        ++layers;
        layerZ.insert(plug->zIndex());
        if (auto* serial = dynamic_cast<TCContainerSerializer*>(plug->container().get()))
            for (const auto& step : *serial->orderedPlugs())
                if (!step->container())
                    return false;
    }
    return layerZ.size() == layers && (layers == 0 || (*layerZ.begin() == 0 && *layerZ.rbegin() == int32_t(layers) - 1));
}

fnd::Ref<TPEffectContainer> step(double seconds, double outro)
{
    auto container = TPEffectContainer::effectContainer();
    container->setDuration(seconds);
    giveOutroTransition(*container, outro);
    return container;
}

TEST(DocumentEndToEnd, AHostsRoadUndoneAndRedone)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp ? tmp : "/tmp";
    const std::string first = folder + "/producer-song-one.wav", second = folder + "/producer-song-two.wav";
    ASSERT_TRUE(mediatest::writeTone(first, 3, 22050, 1));
    ASSERT_TRUE(mediatest::writeTone(second, 2, 22050, 1, 660));

    ProducerTestHost host;
    TPDocument& doc = *host.doc;
    TCMontage& montage = *doc.montage();

    std::atomic<bool> done { false };
    std::atomic<int> broken { 0 };
    std::atomic<int> walks { 0 };
    std::thread renderer([&] {
        while (!done.load()) {
            montage.lock();
            if (!modelIsWhole(montage))
                ++broken;
            montage.unlock();
            ++walks;
        }
    });

    auto photos = fnd::dynamicRefCast<TPLayerSerializer>(TPLayer::layer());
    auto titles = fnd::dynamicRefCast<TPLayerSerializer>(TPLayer::layer());
    doc.addLayers({ photos, titles });
    photos->addEffectContainers({ step(10, 1), step(8, 0) });
    titles->addEffectContainers({ step(4, 0) });
    auto playlist = doc.audioPlaylist();
    playlist->addSongs({ TPSong::songWithPath(fnd::String(first)), TPSong::songWithPath(fnd::String(second)) });
    EXPECT_NEAR(playlist->duration(), 5, 0.05);
    auto voiceOver = TPAudioPlaylist::audioPlaylist();
    titles->setAudioPlaylist(voiceOver);
    voiceOver->addSong(TPSong::songWithPath(fnd::String(second)));
    EXPECT_NEAR(voiceOver->duration(), 2, 0.05);
    doc.setLoopingMode(3);
    EXPECT_NEAR(montage.rootPlug()->mainDuration(), 17, 1e-9);
    doc.setLoopingMode(2);
    EXPECT_EQ(photos->numberOfLoops(), 25000);
    {
        // The loop counts of the mode, as the model reads them back.
        auto data = montage.data();
        ASSERT_TRUE(data);
        auto looping = TCMontage::createWithData(*data);
        ASSERT_TRUE(looping);
        EXPECT_EQ(looping->rootPlug()->numberOfLoops(), 1);
        for (const auto& plug : *rootOf(*looping)->zOrderedPlugs())
            EXPECT_EQ(plug->numberOfLoops(), 25000) << plug->zIndex();
        EXPECT_NEAR(rootOf(*looping)->plugForID(fnd::String("backgroundAudio"))->mainDuration(), 25000 * 5, 25000 * 0.05);
    }
    doc.setLoopingMode(0);
    doc.moveLayersFromIndicesToIndex(fnd::IndexSet { 1 }, 0);

    // The saved form, read back by the model.
    auto data = montage.data();
    ASSERT_TRUE(data);
    fnd::Ref<fnd::Error> error;
    auto reread = TCMontage::createWithData(*data, &error);
    ASSERT_TRUE(reread) << (error ? error->description().utf8() : "");
    auto plugs = rootOf(*reread)->zOrderedPlugs();
    ASSERT_EQ(plugs->size(), 3u);
    EXPECT_EQ((*plugs)[0]->mainDuration(), 4);
    EXPECT_EQ((*plugs)[1]->mainDuration(), 17);
    EXPECT_EQ((*plugs)[1]->numberOfLoops(), 1);
    EXPECT_EQ(*(*plugs)[2]->idInSupercontainer(), fnd::String("backgroundAudio"));
    EXPECT_EQ((*plugs)[2]->zIndex(), 100);
    EXPECT_NEAR((*plugs)[2]->mainDuration(), 5, 0.05);
    EXPECT_EQ(dynamic_cast<TCContainerSerializer&>(*(*plugs)[1]->container()).countOfPlugs(), 2u);
    EXPECT_EQ(rootOf(*reread)->plugForID(fnd::String("backgroundAudio"))->container()->audioPlaylist()->songs().size(), 2u);
    EXPECT_NEAR(reread->rootPlug()->mainDuration(), 17, 1e-9);
    ASSERT_TRUE((*plugs)[0]->container()->audioPlaylist());
    EXPECT_EQ((*plugs)[0]->container()->audioPlaylist()->countOfSongs(), 1u);

    // Reading a show rebuilds the producer layers from the stored plugs.
    std::vector<fnd::Ref<TPLayerSerializer>> rebuilt;
    for (size_t i = 0; i < 2; ++i) {
        auto layer = fnd::make<TPLayerSerializer>();
        layer->setMontage(reread);
        layer->recreateWithPlug(fnd::dynamicRefCast<TCPlugParallel>((*plugs)[i]));
        rebuilt.push_back(layer);
    }
    ASSERT_EQ(rebuilt[1]->countOfEffectContainers(), 2u);
    EXPECT_DOUBLE_EQ(rebuilt[1]->duration(), 17);
    EXPECT_DOUBLE_EQ(rebuilt[1]->effectContainers()[0]->duration(), 10);
    EXPECT_DOUBLE_EQ(rebuilt[1]->effectContainers()[1]->startTime(), 9);
    EXPECT_EQ(rebuilt[1]->audioPlaylist(), nullptr);
    ASSERT_NE(rebuilt[0]->audioPlaylist(), nullptr);
    ASSERT_EQ(rebuilt[0]->audioPlaylist()->countOfSongs(), 1u);
    EXPECT_EQ(*rebuilt[0]->audioPlaylist()->songs()[0]->path(), fnd::String(second));

    EXPECT_EQ(*TPUtilities::executeScript(fnd::String("[layerWidth, numOfImages]"),
                  fnd::String("layerWidth=640; layerHeight=480; numOfImages=2; indexOfImage=0;"), nullptr),
        fnd::String("(640,2)"));

    // Undo everything, then redo everything.
    int steps = 0;
    while (host.undo->canUndo()) {
        host.undo->undo();
        ++steps;
    }
    EXPECT_TRUE(doc.layers().empty());
    EXPECT_TRUE(playlist->songs().empty());
    EXPECT_EQ(rootOf(montage)->plugs().size(), 1u);
    EXPECT_EQ(montage.rootPlug()->mainDuration(), 0);
    for (int i = 0; i < steps; ++i)
        host.undo->redo();
    EXPECT_EQ(doc.layers().size(), 2u);
    // The move registered nothing: the redone layers stand as they were moved.
    EXPECT_EQ(doc.layers()[0], titles);
    EXPECT_EQ(photos->effectContainers().size(), 2u);
    EXPECT_EQ(playlist->songs().size(), 2u);
    EXPECT_EQ(titles->audioPlaylist(), voiceOver);
    EXPECT_EQ(titles->layerSerializer()->audioPlaylist()->countOfSongs(), 1u);
    EXPECT_EQ(rootOf(montage)->plugs().size(), 3u);
    EXPECT_NEAR(montage.rootPlug()->mainDuration(), 17, 1e-9);

    done = true;
    renderer.join();
    EXPECT_GT(walks.load(), 0);
    EXPECT_EQ(broken.load(), 0);
}

} // namespace
