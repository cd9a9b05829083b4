// Key-value observing: dependent keys (plain, chained, cyclic, diamond, key
// paths as affecting entries) and dotted key paths with re-attachment.

#include "KvoTestModels.hpp"

#include <gtest/gtest.h>

using fnd::ChangeKind;
using fnd::ObservingOptions;
using fnd::Value;

// A change of one affecting key is reported to the observer of the derived key, under the derived
// key's name and with its computed values. The old sum has to be taken before the setter stores
// the new part, hence 6 and then 14.
TEST(KeyValueObservingDependencies, AffectingKeyNotifiesDerivedKeyOnce)
{
    auto clip = fnd::make<KvoTestClip>();
    EXPECT_EQ(clip->keyPathsForValuesAffectingValueForKey("fullDuration"),
        (std::vector<std::string> { "phaseInDuration", "mainDuration", "phaseOutDuration" }));
    KvoRecorder recorder;
    clip->addObserver(recorder, "fullDuration", kvoNewOld);
    clip->setMainDuration(10); // 1 + 2 + 3 -> 1 + 10 + 3
    auto notices = recorder.notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].keyPath, "fullDuration");
    EXPECT_EQ(notices[0].change.kind, ChangeKind::Setting);
    EXPECT_EQ(notices[0].change.oldValue.doubleValue(), 6);
    EXPECT_EQ(notices[0].change.newValue.doubleValue(), 14);
    clip->setPhaseOutDuration(0);
    clip->setPhaseInDuration(0);
    // Three affecting keys were set once each, so there are three notices.
    EXPECT_EQ(recorder.count(), 3u);
    clip->removeObserver(recorder, "fullDuration");
    // Removing the derived key must also undo whatever was set up for the keys it depends on.
    EXPECT_FALSE(clip->hasObservers());
}

// Dependencies are followed through several levels, but each change gives an observer one notice,
// however many routes lead to its key.
TEST(KeyValueObservingDependencies, ChainedCyclicAndDiamondDependencies)
{
    auto clip = fnd::make<KvoTestClip>();
    KvoRecorder audio, loop, diamond;
    clip->addObserver(audio, "builtAudio", kvoNewOld);
    clip->addObserver(loop, "loopA", ObservingOptions::New);
    clip->addObserver(diamond, "diamond", kvoNewOld);

    // builtAudio <- orderedSongs <- songs, builtAudio <- builtVolume.
    clip->setSongs(fnd::Array::create({ "b", "a" }));
    // songs affects builtAudio only by way of orderedSongs, and the two songs raise it from 0 to
    // 20.
    ASSERT_EQ(audio.count(), 1u);
    EXPECT_EQ(audio.notices()[0].change.oldValue.integerValue(), 0);
    EXPECT_EQ(audio.notices()[0].change.newValue.integerValue(), 20);
    clip->rebuildVolume(); // a key with no value, announced by hand
    ASSERT_EQ(audio.count(), 2u);
    // builtVolume has no readable value, yet announcing it is enough to have builtAudio read
    // again, now 21.
    EXPECT_EQ(audio.notices()[1].change.newValue.integerValue(), 21);

    // The cycle loopA <- loopB <- loopA neither loops nor repeats.
    clip->setLoopB(4);
    // The call before this one reached loopA through its dependency on loopB, this one sets it
    // directly. Each gives a single notice, so the cycle is cut.
    clip->setLoopA(5);
    ASSERT_EQ(loop.count(), 2u);
    EXPECT_EQ(loop.notices()[1].change.newValue.integerValue(), 5);

    // diamond <- {left, right}, left <- right: one change of right, one notice.
    clip->setRight(3);
    // right reaches diamond both directly and through left. The two routes are merged, and the
    // single notice already carries the final value, 6.
    ASSERT_EQ(diamond.count(), 1u);
    EXPECT_EQ(diamond.notices()[0].change.oldValue.integerValue(), 0);
    EXPECT_EQ(diamond.notices()[0].change.newValue.integerValue(), 6);

    clip->removeObserver(audio, "builtAudio");
    clip->removeObserver(loop, "loopA");
    clip->removeObserver(diamond, "diamond");
    EXPECT_FALSE(clip->hasObservers());
}

// An observer of a dotted path also sits on the object in the middle and moves along when that
// object is replaced. Notices name the clip and the full path, not the asset that changed.
TEST(KeyValueObservingKeyPaths, PathFollowsReplacedIntermediate)
{
    auto clip = fnd::make<KvoTestClip>();
    auto first = fnd::make<KvoTestAsset>(fnd::String("/a/first"));
    auto second = fnd::make<KvoTestAsset>(fnd::String("/a/second"));
    clip->setAsset(first);
    KvoRecorder recorder;
    clip->addObserver(recorder, "asset.workingPath", kvoNewOld);
    EXPECT_TRUE(first->hasObservers());

    first->setWorkingPath("/a/first-2"); // the current asset's path
    // Reported as a change of the whole path: the old value is the first asset's current path, the
    // new value the second's.
    clip->setAsset(second); // the asset replaced
    // Gives no notice, but the asset keeps this path, and it shows up as the new value when the
    // asset is put back below.
    first->setWorkingPath("/a/first-3"); // the old asset: no longer observed
    EXPECT_FALSE(first->hasObservers());
    second->setWorkingPath("/a/second-2");
    auto notices = recorder.notices();
    ASSERT_EQ(notices.size(), 3u);
    for (const auto& notice : notices) {
        EXPECT_EQ(notice.keyPath, "asset.workingPath");
        EXPECT_EQ(notice.object, clip.get());
        EXPECT_EQ(notice.change.kind, ChangeKind::Setting);
    }
    EXPECT_EQ(notices[0].change.oldValue.stringValue(), "/a/first");
    EXPECT_EQ(notices[0].change.newValue.stringValue(), "/a/first-2");
    EXPECT_EQ(notices[1].change.oldValue.stringValue(), "/a/first-2");
    EXPECT_EQ(notices[1].change.newValue.stringValue(), "/a/second");
    EXPECT_EQ(notices[2].change.newValue.stringValue(), "/a/second-2");

    // A nil intermediate ends the chain until a value appears.
    recorder.clear();
    // With no asset the path has no value, so the new value is nil. The second asset is released
    // from observation, and its next change goes unheard.
    clip->setAsset(nullptr);
    EXPECT_FALSE(second->hasObservers());
    second->setWorkingPath("/a/ignored");
    clip->setAsset(first);
    first->setWorkingPath("/a/back");
    notices = recorder.notices();
    // The three are: asset cleared, first asset put back, and its path changed. The change of the
    // detached second asset is not among them.
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_TRUE(notices[0].change.newValue.isNil());
    EXPECT_TRUE(notices[1].change.oldValue.isNil());
    EXPECT_EQ(notices[1].change.newValue.stringValue(), "/a/first-3");
    EXPECT_EQ(notices[2].change.newValue.stringValue(), "/a/back");

    // Removal has to reach both the clip and the asset currently in the path.
    clip->removeObserver(recorder, "asset.workingPath");
    EXPECT_FALSE(first->hasObservers());
    EXPECT_FALSE(clip->hasObservers());
}

// A collection change at the end of a path keeps its kind and indexes. A path that goes on past a
// number is accepted and simply ends there.
TEST(KeyValueObservingKeyPaths, LastKeyKeepsItsKindAndScalarsEndTheChain)
{
    auto outer = fnd::make<KvoTestClip>();
    auto inner = fnd::make<KvoTestClip>();
    outer->setInner(inner);
    KvoRecorder children, scalar;
    outer->addObserver(children, "inner.children", kvoNewOld);
    outer->addObserver(scalar, "inner.mainDuration.nothing", ObservingOptions::None); // a number ends the chain

    inner->insertChildren({ "a", "b" }, 0);
    ASSERT_EQ(children.count(), 1u);
    auto change = children.notices()[0].change;
    // Passed on as an insertion with its indexes, not flattened into a setting.
    EXPECT_EQ(change.kind, ChangeKind::Insertion);
    ASSERT_TRUE(change.indexes);
    EXPECT_EQ(*change.indexes, (fnd::IndexSet { 0, 1 }));
    EXPECT_EQ(kvoElements(change.newValue), (std::vector<std::string> { "a", "b" }));

    inner->setMainDuration(4);
    // The path has no value beyond mainDuration, but a change of that key is still reported, with
    // the outer clip as the object.
    EXPECT_EQ(scalar.count(), 1u);
    EXPECT_EQ(scalar.notices()[0].object, outer.get());

    // Replacing the intermediate is a setting of the whole path.
    auto other = fnd::make<KvoTestClip>();
    outer->setInner(other);
    ASSERT_EQ(children.count(), 2u);
    // The elements were not edited one by one; the whole list was exchanged. So this is a setting
    // without indexes, from the first clip's a and b to the empty list of the second.
    change = children.notices()[1].change;
    EXPECT_EQ(change.kind, ChangeKind::Setting);
    EXPECT_FALSE(change.indexes);
    EXPECT_EQ(kvoElements(change.oldValue), (std::vector<std::string> { "a", "b" }));
    EXPECT_TRUE(kvoElements(change.newValue).empty());
    // Two paths ran through the inner clip, and both must have let go of it.
    EXPECT_FALSE(inner->hasObservers());
    outer->removeObserver(children, "inner.children");
    outer->removeObserver(scalar, "inner.mainDuration.nothing");
    EXPECT_FALSE(other->hasObservers());
}

// Here the observed key is a plain one, and the dotted path is only what it depends on. The
// dependency still has to follow the asset when it is replaced.
TEST(KeyValueObservingKeyPaths, DependentKeyThroughKeyPath)
{
    auto clip = fnd::make<KvoTestClip>();
    auto first = fnd::make<KvoTestAsset>(fnd::String("one"));
    auto second = fnd::make<KvoTestAsset>(fnd::String("two"));
    clip->setAsset(first);
    KvoRecorder recorder;
    clip->addObserver(recorder, "assetPath", kvoNewOld); // assetPath <- asset.workingPath
    first->setWorkingPath("one-b");
    // Replacing the asset changes assetPath from "one-b" to "two" in one notice, although neither
    // asset's own path changed.
    clip->setAsset(second);
    first->setWorkingPath("one-c"); // detached
    second->setWorkingPath("two-b");
    auto notices = recorder.notices();
    // Four changes follow the registration, but the one to the detached first asset is not
    // reported.
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].change.newValue.stringValue(), "one-b");
    EXPECT_EQ(notices[1].change.oldValue.stringValue(), "one-b");
    EXPECT_EQ(notices[1].change.newValue.stringValue(), "two");
    EXPECT_EQ(notices[2].change.newValue.stringValue(), "two-b");
    clip->removeObserver(recorder, "assetPath");
    // The asset is observed only on behalf of assetPath, so removing that observer must free it
    // too.
    EXPECT_FALSE(second->hasObservers());
}
