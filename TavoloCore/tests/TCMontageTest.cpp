// Montage registries, containers' plug references and plugs.

#include "TavoloTestSupport.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include <gtest/gtest.h>

#include <thread>

// An asset is registered by its path as soon as it is asked for, used or not; whether it is listed
// is a separate question, checked further down.
TEST(TCMontage, AssetLookUpsAndPlaceholders)
{
    auto montage = TCMontage::createFromScratch();
    auto a = montage->videoAssetForFileAtPath(fnd::String("/p/a.jpg"));
    EXPECT_EQ(a, montage->videoAssetForFileAtPath(fnd::String("/p/a.jpg")));
    // A missing path yields one shared placeholder for each kind of asset, so asking twice gives
    // the same object, and it reports no path of its own.
    auto dummy = montage->videoAssetForFileAtPath(std::nullopt);
    EXPECT_EQ(dummy, montage->videoAssetForFileAtPath(std::nullopt));
    EXPECT_FALSE(dummy->path());
    auto audioDummy = montage->audioAssetForFileAtPath(std::nullopt);
    // The two placeholders have different static types, so both are cast to the common base to
    // compare them as objects.
    EXPECT_NE(static_cast<TCAsset*>(audioDummy.get()), static_cast<TCAsset*>(dummy.get()));
    EXPECT_EQ(montage->assetForObjectID(*a->objectID()), fnd::Ref<TCAsset>(a));
    EXPECT_EQ(montage->audioAssetForObjectID(*audioDummy->objectID()), audioDummy);
    // The look-up by ID is bound to its kind: an ID that belongs to an audio asset finds nothing
    // among the video assets.
    EXPECT_FALSE(montage->videoAssetForObjectID(*audioDummy->objectID()));

    // Unused assets and placeholders are never listed, even while used.
    EXPECT_TRUE(montage->assets().empty());
    auto effect = montage->createEffectContainer();
    auto slides = effect->addSlidesForAssets({ a, dummy });
    // Despite its name this is the first slide; it is given a song over the audio placeholder so
    // that all three assets are in use.
    auto song = slides[0];
    song->setSongForAsset(audioDummy);
    // All three are used now, yet only the asset with a path is counted. Both placeholders stay
    // out of the general list and out of the list of their kind.
    ASSERT_EQ(montage->assets().size(), 1u);
    EXPECT_EQ(montage->assets()[0], fnd::Ref<TCAsset>(a));
    EXPECT_EQ(montage->videoAssets().size(), 1u);
    EXPECT_TRUE(montage->audioAssets().empty());
    montage->demolish();
}

TEST(TCMontage, FreshMontageAndDemolish)
{
    auto montage = TCMontage::createFromScratch();
    auto root = montage->rootPlug();
    ASSERT_TRUE(root);
    // This asks for the exact class, so a serial or parallel plug at the root would fail even
    // though it derives from TCPlug.
    EXPECT_TRUE(root->isMemberOfClass(TCPlug::staticClass()));
    auto top = fnd::dynamicRefCast<TCContainerParallelizer>(root->container());
    ASSERT_TRUE(top);
    EXPECT_EQ(top->countOfPlugs(), 0u);
    EXPECT_EQ(montage->containerForObjectID(*top->objectID()), fnd::Ref<TCContainer>(top));
    auto asset = montage->videoAssetForFileAtPath(fnd::String("/x.jpg"));
    montage->setBasePath(fnd::String("/Shows/One"));
    montage->demolish();
    // Demolish empties the root and the registries but leaves plain settings such as the base path
    // alone. The container and the asset are still held here, so their IDs can be looked up
    // afterwards.
    EXPECT_FALSE(montage->rootPlug());
    EXPECT_FALSE(montage->containerForObjectID(*top->objectID()));
    EXPECT_FALSE(montage->assetForObjectID(*asset->objectID()));
    EXPECT_EQ(*montage->basePath(), "/Shows/One");
    EXPECT_EQ(top->montage(), nullptr);
}

TEST(TCMontage, LockIsRecursive)
{
    auto montage = fnd::make<TCMontage>();
    montage->lock();
    montage->lock();
    // The attempt has to come from another thread, since the owner of a recursive lock would
    // always get it again. The helper thread also gives the lock back itself, because only the
    // thread that took it may do so.
    auto tryFromOther = [&] {
        bool taken = false;
        std::thread([&] {
            taken = montage->tryLock();
            if (taken)
                montage->unlock();
        }).join();
        return taken;
    };
    montage->unlock();
    // One of the two locks has been undone, so the montage is still held; it becomes free to
    // others only with the second unlock.
    EXPECT_FALSE(tryFromOther());
    montage->unlock();
    EXPECT_TRUE(tryFromOther());
}

TEST(TCContainer, PlugReferencesAndForgetting)
{
    auto montage = TCMontage::createFromScratch();
    auto effect = montage->createEffectContainer();
    // The ID is copied up front because the look-ups below go on asking for it after the montage
    // has forgotten the container.
    fnd::String id = *effect->objectID();
    EXPECT_FALSE(effect->superplug());
    auto one = tcMakeFromScratch<TCPlug>(montage.get());
    auto two = tcMakeFromScratch<TCPlug>(montage.get());
    one->setContainer(effect);
    two->setContainer(effect);
    EXPECT_EQ(effect->numberOfReferencingPlugs(), 2u);
    EXPECT_TRUE(effect->superplug());
    one->setContainer(nullptr);
    // One of two references is gone and the container stays registered; the montage forgets it
    // when the count reaches zero. The local reference keeps the object itself alive all along.
    EXPECT_TRUE(montage->containerForObjectID(id));
    two->setContainer(nullptr);
    EXPECT_FALSE(montage->containerForObjectID(id));

    // Referenced again after it was forgotten: registered again.
    one->setContainer(effect);
    EXPECT_EQ(montage->containerForObjectID(id), fnd::Ref<TCContainer>(effect));

    // A special retain keeps it registered until the matching release.
    effect->specialRetain();
    // The last plug lets go here, but the special retain counts as well, so the container is
    // forgotten only at the release two steps further on.
    one->setContainer(nullptr);
    EXPECT_TRUE(montage->containerForObjectID(id));
    effect->specialRelease();
    EXPECT_FALSE(montage->containerForObjectID(id));

    // Unreferencing a stranger on an unused registered container forgets it.
    auto lonely = montage->createSerializerContainer();
    // This plug never held the container. The count is already zero and stays there, and the call
    // still ends in the check that forgets an unused container.
    lonely->unreferenceByPlug(*two);
    EXPECT_FALSE(montage->containerForObjectID(*lonely->objectID()));

    // Reading the playlist does not make one; only the IfNeeded call does, and it returns the same
    // object from then on.
    EXPECT_FALSE(effect->audioPlaylist());
    auto playlist = effect->audioPlaylistCreateIfNeeded();
    EXPECT_EQ(playlist, effect->audioPlaylistCreateIfNeeded());
    EXPECT_EQ(effect->audioPlaylist(), playlist);
    montage->demolish();
}

TEST(TCPlug, ReplacingAContainerReferencesTheNewOneFirst)
{
    auto montage = TCMontage::createFromScratch();
    auto a = montage->createEffectContainer();
    auto b = montage->createEffectContainer();
    auto plug = tcMakeFromScratch<TCPlug>(montage.get());
    plug->setContainer(a);
    plug->setContainer(a); // the same container: no reference calls
    // Had setting the same container again added a reference, the count would be 2 and the
    // container would stay registered after the plug moved on.
    EXPECT_EQ(a->numberOfReferencingPlugs(), 1u);
    // While B is referenced, A is still registered; once replaced, A is forgotten.
    plug->setContainer(b);
    EXPECT_EQ(b->numberOfReferencingPlugs(), 1u);
    EXPECT_EQ(a->numberOfReferencingPlugs(), 0u);
    EXPECT_FALSE(montage->containerForObjectID(*a->objectID()));
    EXPECT_TRUE(montage->containerForObjectID(*b->objectID()));

    // A container of another montage is refused with its line.
    TavoloLogCapture log;
    auto other = TCMontage::createFromScratch();
    // The refusal leaves the plug as it was, with its reference to b intact, and writes exactly
    // one line. The capture starts just above, so nothing logged earlier can get into the
    // comparison.
    plug->setContainer(other->createEffectContainer());
    EXPECT_EQ(plug->container(), fnd::Ref<TCContainer>(b));
    EXPECT_EQ(log.lines(),
        std::vector<std::string> { "Assert failure: ((inContainer == nil) || (inContainer.montage == mMontage))\n" });
    other->demolish();
    montage->demolish();
}

TEST(TCPlug, DefaultsAndRefusedValues)
{
    auto plug = fnd::make<TCPlugParallel>();
    EXPECT_EQ(plug->phaseInDuration(), 0);
    EXPECT_EQ(plug->mainDuration(), 0);
    EXPECT_EQ(plug->phaseOutDuration(), 0);
    EXPECT_EQ(plug->numberOfLoops(), 1);
    EXPECT_EQ(plug->fullDuration(), 0);
    EXPECT_EQ(plug->opacity(), 1);
    EXPECT_EQ(plug->size(), (fnd::Size { 0, 0 }));

    // One refused setter call: the key to observe, the call itself, a getter that reads the value
    // back as a double, the value that must survive, and the exact line logged.
    struct RefusedCase {
        const char* key;
        std::function<void()> set;
        std::function<double()> read;
        double kept;
        const char* line;
    };
    auto serial = fnd::make<TCPlugSerial>();
    // With 4 stored, the refused -1 can be told apart from a reset to the default: the value must
    // stay 4 and not fall back to 0.
    plug->setMainDuration(4);
    // The size case passes a valid width of 2 with a height of -1 and reads the width back as 0,
    // so one bad half refuses the whole size. Opacity appears twice, once for each end of its
    // range.
    std::vector<RefusedCase> cases = {
        { "phaseInDuration", [&] { plug->setPhaseInDuration(-0.5); }, [&] { return plug->phaseInDuration(); }, 0,
            "Assert failure: (inPhaseInDuration >= 0.)\n" },
        { "mainDuration", [&] { plug->setMainDuration(-1); }, [&] { return plug->mainDuration(); }, 4,
            "Assert failure: (inMainDuration >= 0.)\n" },
        { "phaseOutDuration", [&] { plug->setPhaseOutDuration(-2); }, [&] { return plug->phaseOutDuration(); }, 0,
            "Assert failure: (inPhaseOutDuration >= 0.)\n" },
        { "numberOfLoops", [&] { plug->setNumberOfLoops(0); }, [&] { return plug->numberOfLoops(); }, 1,
            "Assert failure: (inNumberOfLoops > 0.)\n" },
        { "timeIn", [&] { plug->setTimeIn(-3); }, [&] { return plug->timeIn(); }, 0, "Assert failure: (inTimeIn >= 0.)\n" },
        { "size", [&] { plug->setSize({ 2, -1 }); }, [&] { return plug->size().width; }, 0,
            "Assert failure: ((inSize.width >= 0.) && (inSize.height >= 0.))\n" },
        { "opacity", [&] { plug->setOpacity(1.5f); }, [&] { return plug->opacity(); }, 1,
            "Assert failure: ((inOpacity >= 0.) && (inOpacity <= 1.))\n" },
        { "opacity", [&] { plug->setOpacity(-0.1f); }, [&] { return plug->opacity(); }, 1,
            "Assert failure: ((inOpacity >= 0.) && (inOpacity <= 1.))\n" },
        { "transitionDuration", [&] { serial->setTransitionDuration(-1); }, [&] { return serial->transitionDuration(); },
            0, "Assert failure: (inTransitionDuration >= 0.)\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        TavoloLogCapture log;
        TavoloRecorder recorder;
        // Only transitionDuration lives on the serial plug; the other keys go to the parallel one.
        // The casts give both branches one type, which the conditional operator needs.
        fnd::Object& target = std::string_view(c.key) == "transitionDuration" ? static_cast<fnd::Object&>(*serial)
                                                                              : static_cast<fnd::Object&>(*plug);
        target.addObserver(recorder, c.key, fnd::ObservingOptions::New | fnd::ObservingOptions::Old);
        c.set();
        // The observer is removed before the checks, because the recorder dies at the end of each
        // pass while the plugs live on to the next.
        target.removeObserver(recorder, c.key);
        EXPECT_EQ(c.read(), c.kept);
        EXPECT_EQ(log.lines(), std::vector<std::string> { c.line });
        EXPECT_EQ(recorder.count(c.key), 1u); // announced around the refused call
    }

    // A fraction of a loop is accepted, as the rule is above zero and not at least one. For
    // opacity both ends, 0 and 1, belong to the allowed range.
    plug->setNumberOfLoops(0.5);
    EXPECT_EQ(plug->numberOfLoops(), 0.5);
    plug->setOpacity(0);
    EXPECT_EQ(plug->opacity(), 0);
    plug->setOpacity(1);
    EXPECT_EQ(plug->opacity(), 1);
    plug->setPhaseInDuration(1);
    plug->setMainDuration(2);
    plug->setPhaseOutDuration(0.5);
    // The full duration is the plain sum 1 + 2 + 0.5. The number of loops is still 0.5 here and
    // does not scale it; counting half of the main duration would give 2.5.
    EXPECT_EQ(plug->fullDuration(), 3.5);
}

TEST(TCPlug, FullDurationIsAnnouncedWithItsPhases)
{
    auto plug = fnd::make<TCPlug>();
    TavoloRecorder recorder;
    plug->addObserver(recorder, "fullDuration", fnd::ObservingOptions::New);
    plug->setMainDuration(2);
    plug->setPace(3); // not a phase
    plug->removeObserver(recorder, "fullDuration");
    // The full duration has no setter of its own in this test; a change of a phase announces it.
    // One change in total means that the main duration announced it once and the pace not at all.
    ASSERT_EQ(recorder.changes().size(), 1u);
    EXPECT_EQ(recorder.changes()[0].newValue.doubleValue(), 2);
}

TEST(TCPlug, SnapshotsAreDetached)
{
    auto montage = TCMontage::createFromScratch();
    auto top = fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container());
    auto layer = top->setPlugForContainer(montage->createEffectContainer(), "layer");
    // The values are non-zero and the opacity is not 1, so a field the snapshot skipped would show
    // up as a default.
    layer->setMainDuration(5);
    layer->setTimeIn(1.5);
    layer->setPosition({ 3, 4 });
    layer->setSize({ 10, 20 });
    layer->setZIndex(7);
    layer->setOpacity(0.25f);
    layer->setAudioPriority(9);
    layer->setRhythmicStrength(0.75f);
    auto copy = fnd::dynamicRefCast<TCPlugParallel>(layer->snapshot());
    ASSERT_TRUE(copy);
    // The copy carries no identity and no ties: no ID, no container, no supercontainer and no ID
    // within one. The audio priority of 9 is not carried over either and reads 0 in the copy.
    EXPECT_FALSE(copy->objectID());
    EXPECT_FALSE(copy->container());
    EXPECT_EQ(copy->supercontainer(), nullptr);
    EXPECT_FALSE(copy->idInSupercontainer());
    EXPECT_EQ(copy->audioPriority(), 0);
    EXPECT_EQ(copy->mainDuration(), 5);
    EXPECT_EQ(copy->timeIn(), 1.5);
    EXPECT_EQ(copy->position(), (fnd::Point { 3, 4 }));
    EXPECT_EQ(copy->size(), (fnd::Size { 10, 20 }));
    EXPECT_EQ(copy->zIndex(), 7);
    EXPECT_EQ(copy->opacity(), 0.25f);
    EXPECT_EQ(copy->rhythmicStrength(), 0.75f);
    // A later change to the original must not reach the copy.
    layer->setMainDuration(6);
    EXPECT_EQ(copy->mainDuration(), 5);

    auto serial = fnd::make<TCPlugSerial>();
    // A fresh serial plug answers with an empty dictionary and not with null, so callers may count
    // the attributes right away.
    EXPECT_EQ(serial->transitionAttributes()->count(), 0u);
    serial->setTransitionAttribute(fnd::Value("dissolve"), kTCTransitionAttributePresetIDKey);
    EXPECT_EQ(serial->transitionAttributes()->count(), 1u);
    serial->setTransitionID(fnd::String("wipe"));
    serial->setTransitionDuration(1.25);
    auto serialCopy = fnd::dynamicRefCast<TCPlugSerial>(serial->snapshot());
    // The snapshot has to own its attributes. If both plugs shared one dictionary, the copy would
    // now read "other" instead of "dissolve".
    serial->setTransitionAttribute(fnd::Value("other"), kTCTransitionAttributePresetIDKey);
    EXPECT_EQ(serialCopy->transitionAttributeForKey(kTCTransitionAttributePresetIDKey).asString(), "dissolve");
    EXPECT_EQ(*serialCopy->transitionID(), "wipe");
    EXPECT_EQ(serialCopy->transitionDuration(), 1.25);
    montage->demolish();
}

// The order follows the z-index from low to high, not the order of insertion: a, b, c with 3, -1,
// 0 come out as b, c, a.
TEST(TCContainerParallelizer, LayersByIDAndZOrder)
{
    auto montage = TCMontage::createFromScratch();
    auto top = montage->createParallelizerContainer();
    EXPECT_FALSE(top->backgroundColor());
    EXPECT_TRUE(top->zOrderedPlugs()->empty());
    auto content = montage->createEffectContainer();
    auto a = top->setPlugForContainer(content, "a");
    auto b = top->setPlugForContainer(montage->createEffectContainer(), "b");
    auto c = top->setPlugForContainer(montage->createEffectContainer(), "c");
    a->setZIndex(3);
    b->setZIndex(-1);
    c->setZIndex(0);
    auto order = top->zOrderedPlugs();
    EXPECT_EQ(*order, (std::vector<fnd::Ref<TCPlugParallel>> { b, c, a }));
    EXPECT_EQ(order, top->zOrderedPlugs()); // one shared array until the next change
    // Going from 3 to 5 changes the value but not the order. Raising c from 0 to 9 below moves it
    // past a.
    a->setZIndex(5);
    EXPECT_EQ(*top->zOrderedPlugs(), (std::vector<fnd::Ref<TCPlugParallel>> { b, c, a }));
    c->setZIndex(9);
    EXPECT_EQ(*top->zOrderedPlugs(), (std::vector<fnd::Ref<TCPlugParallel>> { b, a, c }));

    // IDs need not be unique: a second "a" is added beside the first and replaces nothing, so the
    // count goes to 4. Removing the twin by pointer takes out just that plug.
    auto twin = top->setPlugForContainer(montage->createEffectContainer(), "a");
    EXPECT_EQ(top->countOfPlugs(), 4u);
    EXPECT_TRUE(top->plugForID("a"));
    top->removePlug(twin.get());
    // An unknown ID is ignored without any change to the count.
    top->removePlugForID("nobody");
    EXPECT_EQ(top->countOfPlugs(), 3u);
    // Removal cuts the plug from its parallelizer and drops its container. That was the last
    // reference to the content, so the montage forgets the content too.
    top->removePlugForID("a");
    EXPECT_EQ(a->container(), nullptr);
    EXPECT_EQ(a->supercontainer(), nullptr);
    EXPECT_FALSE(montage->containerForObjectID(*content->objectID()));
    a->setZIndex(1); // no longer observed: the order stays
    EXPECT_EQ(*top->zOrderedPlugs(), (std::vector<fnd::Ref<TCPlugParallel>> { b, c }));

    top->setBackgroundColor(TCColor { 0.1, 0.2, 0.3, 1 });
    EXPECT_EQ(*top->backgroundColor(), (TCColor { 0.1, 0.2, 0.3, 1 }));

    TavoloLogCapture log;
    auto other = TCMontage::createFromScratch();
    // The foreign container is refused before anything is inserted: the caller gets null, the
    // count stays at 2 and one line is logged.
    EXPECT_FALSE(top->setPlugForContainer(other->createEffectContainer(), "x"));
    EXPECT_EQ(top->countOfPlugs(), 2u);
    EXPECT_EQ(log.lines().size(), 1u);
    other->demolish();
    montage->demolish();
}

TEST(TCContainerParallelizer, ObserverReadsTheSetInsideItsAnnouncement)
{
    auto montage = TCMontage::createFromScratch();
    auto top = montage->createParallelizerContainer();
    TavoloRecorder recorder;
    std::vector<size_t> counts;
    // The recorder also hears the z-order, so the key is checked. The counts 1 and 0 show that the
    // set has already changed when its observers are called.
    recorder.onNotice = [&](std::string_view key) {
        if (key == "plugs")
            counts.push_back(top->countOfPlugs());
    };
    top->addObserver(recorder, "plugs", fnd::ObservingOptions::New | fnd::ObservingOptions::Old);
    top->addObserver(recorder, "zOrderedPlugs", fnd::ObservingOptions::None);
    auto plug = top->setPlugForContainer(montage->createEffectContainer(), "x");
    plug->setZIndex(2);
    top->removePlug(plug.get());
    top->removeObserver(recorder, "plugs");
    top->removeObserver(recorder, "zOrderedPlugs");
    EXPECT_EQ(counts, (std::vector<size_t> { 1, 0 }));
    // The three are the insertion, the change of the z-index and the removal, since each of them
    // can alter the order.
    EXPECT_EQ(recorder.count("zOrderedPlugs"), 3u);
    auto changes = recorder.changes();
    ASSERT_GE(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, fnd::ChangeKind::Insertion);
    // The new value of an insertion holds just the plugs added, wrapped in a set.
    EXPECT_EQ(changes[0].newValue.asSet()->count(), 1u);
    montage->demolish();
}
