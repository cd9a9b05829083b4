// A whole show: a fresh montage, a serializer of three effect containers with
// slides over document and library assets, texts and a playlist beside a
// parallel layer; timing, orders, edits under the lock, snapshots and demolish.

#include "TavoloTestSupport.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Audio/TCSong.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Effects/TCText.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include <gtest/gtest.h>

// The local references to the serializer, the effects and the first slide outlive demolish(), so
// the last checks can look into objects the montage has already let go.
TEST(TCModelScenario, BuildReadEditSnapshotAndDemolish)
{
    TavoloLogCapture log;
    TavoloTestDelegate delegate;
    delegate.paths["pixora://7"] = "/Library/7.jpg";
    auto montage = TCMontage::createFromScratch();
    montage->setBasePath(fnd::String("/Shows/Trip"));
    montage->setAssetPathDelegate(&delegate);
    montage->setAudioFadeOutDuration(2);

    montage->lock();
    auto top = fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container());
    auto serializer = montage->createSerializerContainer();
    auto main = top->setPlugForContainer(serializer, "main");
    auto overlay = montage->createEffectContainer();
    auto layer = top->setPlugForContainer(overlay, "overlay");
    layer->setZIndex(1);
    layer->setTimeIn(2);
    overlay->addTextForAttributedString(fnd::AttributedString::create("The trip"));

    std::vector<fnd::Ref<TCContainer>> effects;
    for (int i = 0; i < 3; ++i)
        effects.push_back(montage->createEffectContainer());
    auto steps = serializer->addPlugsForContainers(effects);
    // The three transitions differ, so a sum that left out the wrong one would give another
    // duration.
    double fulls[] = { 4, 5, 3 }, transitions[] = { 1, 2, 0.5 };
    for (int i = 0; i < 3; ++i) {
        steps[i]->setMainDuration(fulls[i]);
        steps[i]->setTransitionDuration(transitions[i]);
        auto effect = fnd::staticRefCast<TCContainerEffect>(effects[i]);
        effect->setEffectID(fnd::String("fade"));
        effect->addSlidesForAssets({ montage->videoAssetForFileAtPath(fnd::String("mtg://Media/" + std::to_string(i) + ".jpg")),
            montage->videoAssetForFileAtPath(fnd::String("pixora://7")) });
    }
    auto playlist = serializer->audioPlaylistCreateIfNeeded();
    playlist->addSongsForAssets({ montage->audioAssetForFileAtPath(fnd::String("mtg://Audio/a.m4a")) });
    montage->unlock();

    // Reading.
    EXPECT_EQ(serializer->duration(), 9);
    // A step's transition overlaps the step after it, and the last step has nothing to overlap.
    // The duration above is 4 + 5 + 3 - 1 - 2 = 9, and the third step starts at 4 - 1 + 5 - 2 = 6.
    EXPECT_EQ(serializer->timeInForPlug(*steps[2]), 6);
    EXPECT_EQ(*top->zOrderedPlugs(), (std::vector<fnd::Ref<TCPlugParallel>> { main, layer }));
    auto firstSlide = fnd::staticRefCast<TCContainerEffect>(effects[0])->slideAtIndex(0);
    EXPECT_EQ(*firstSlide->asset()->workingPath(), "/Shows/Trip/Media/0.jpg");
    EXPECT_EQ(*fnd::staticRefCast<TCContainerEffect>(effects[1])->slideAtIndex(1)->asset()->workingPath(),
        "/Library/7.jpg");
    EXPECT_EQ(montage->videoAssets().size(), 4u);
    EXPECT_EQ(montage->audioAssets().size(), 1u);

    // Editing under the lock.
    montage->lock();
    serializer->movePlugsAtIndices(fnd::IndexSet { 2 }, 0);
    layer->setZIndex(-1);
    montage->unlock();
    EXPECT_EQ((*serializer->orderedPlugs())[0], steps[2]);
    // The steps now last 3, 4 and 5 with transitions 0.5, 1 and 2. The step of 5 has become the
    // last, so its transition of 2 drops out and 10.5 remains.
    EXPECT_EQ(serializer->duration(), 12 - 0.5 - 1);
    EXPECT_EQ((*top->zOrderedPlugs())[0], layer);

    // Snapshots.
    auto layerCopy = fnd::dynamicRefCast<TCPlugParallel>(layer->snapshot());
    auto slideCopy = firstSlide->snapshot();
    EXPECT_EQ(layerCopy->zIndex(), -1);
    EXPECT_EQ(*slideCopy->asset()->workingPath(), "/Shows/Trip/Media/0.jpg");

    EXPECT_TRUE(log.lines().empty());
    montage->demolish();
    EXPECT_FALSE(montage->rootPlug());
    EXPECT_EQ(serializer->countOfPlugs(), 0u);
    // Only the reference held here keeps the slide readable; its way back to the montage must be
    // cut, or it would point at a montage that may go first.
    EXPECT_EQ(firstSlide->montage(), nullptr);
    EXPECT_TRUE(log.lines().empty()); // no object was freed while still observed
}
