// Key-value observing: registrations changed inside callbacks, observed
// objects and observers destroyed while registered.

#include "KvoTestModels.hpp"

#include "fnd/Log.hpp"

#include <gtest/gtest.h>

#include <memory>

using fnd::ObservingOptions;
using fnd::Value;

// Exercises registrations that change or lose one of their two ends while still in use. The tests
// build clips and assets, register KvoRecorder objects on them, cause changes through the setters
// and then count the recorded notices. Two tests change registrations from inside onNotice, which
// runs while a setter is still announcing. The others end a block with registrations in place,
// then check the log sink, hasObservers() on the surviving objects, or that later changes no
// longer reach the destroyed observer.
TEST(KeyValueObservingLifetime, CallbackRemovesItselfAndAnotherRegistration)
{
    auto clip = fnd::make<KvoTestClip>();
    KvoRecorder remover, other, late;
    bool added = false;
    // Runs inside setTitle("one"). KvoRecorder stores the notice before it calls onNotice, so
    // remover counts 1 although it unregisters itself here.
    remover.onNotice = [&](const KvoNotice&) {
        clip->removeObserver(remover, "title");
        clip->removeObserver(other, "title");
        clip->addObserver(late, "title", ObservingOptions::New); // not called for the change in progress
        added = true;
    };
    // The order of these two calls matters: remover has to be told first, so that other is still
    // waiting for its turn when the callback removes it.
    clip->addObserver(remover, "title", ObservingOptions::New);
    clip->addObserver(other, "title", ObservingOptions::New);
    clip->setTitle("one");
    EXPECT_TRUE(added);
    EXPECT_EQ(remover.count(), 1u);
    EXPECT_EQ(other.count(), 0u); // removed before its turn
    EXPECT_EQ(late.count(), 0u);
    // The second change proves that late was really registered. The lambda does not run again, so
    // late is added once and gets one notice.
    clip->setTitle("two");
    EXPECT_EQ(remover.count(), 1u);
    EXPECT_EQ(other.count(), 0u);
    ASSERT_EQ(late.count(), 1u);
    EXPECT_EQ(late.notices()[0].change.newValue.stringValue(), "two");
    clip->removeObserver(late, "title");
    EXPECT_FALSE(clip->hasObservers());
}

TEST(KeyValueObservingLifetime, CallbackObservesReplacedChildren)
{
    // An observer that, inside the call, stops observing the intermediate it
    // was told about and observes the new one (a layer tree's pattern).
    auto clip = fnd::make<KvoTestClip>();
    auto first = fnd::make<KvoTestAsset>(fnd::String("f"));
    auto second = fnd::make<KvoTestAsset>(fnd::String("s"));
    // Set before assets is registered, so the one change it sees has first as its old value. The
    // callback dereferences both values, and a null old asset would break it.
    clip->setAsset(first);
    KvoRecorder assets, paths;
    first->addObserver(paths, "workingPath", ObservingOptions::New);
    assets.onNotice = [&](const KvoNotice& notice) {
        auto oldAsset = notice.change.oldValue.as<KvoTestAsset>();
        auto newAsset = notice.change.newValue.as<KvoTestAsset>();
        oldAsset->removeObserver(paths, "workingPath");
        newAsset->addObserver(paths, "workingPath", ObservingOptions::New);
    };
    // Both options are needed, because the callback reads oldValue and newValue.
    clip->addObserver(assets, "asset", fnd::ObservingOptions::New | fnd::ObservingOptions::Old);
    clip->setAsset(second);
    // No longer observed by now, so "f2" must leave no trace. Only "s2" is counted, which is why
    // one notice with second as its object is expected.
    first->setWorkingPath("f2");
    second->setWorkingPath("s2");
    ASSERT_EQ(paths.count(), 1u);
    EXPECT_EQ(paths.notices()[0].object, second.get());
    second->removeObserver(paths, "workingPath");
    clip->removeObserver(assets, "asset");
}

TEST(KeyValueObservingLifetime, ObservedObjectDestroyedWithRegistrationsIsLogged)
{
    std::vector<std::string> lines;
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    KvoRecorder recorder;
    // Held outside the block so that it outlives the clip and can be asked afterwards whether the
    // key path's registration on it is gone.
    auto asset = fnd::make<KvoTestAsset>(fnd::String("kept"));
    {
        auto clip = fnd::make<KvoTestClip>();
        clip->setAsset(asset);
        clip->addObserver(recorder, "asset.workingPath", ObservingOptions::New);
        clip->addObserver(recorder, "title", ObservingOptions::None);
        EXPECT_TRUE(asset->hasObservers());
    } // destroyed while observed
    // Put back before the assertions: a failing ASSERT returns from the test, and the sink must
    // not stay installed with a reference to the dead vector.
    fnd::setLogSinkForTesting(previous);
    // Two registrations were left over, yet one line is expected, naming the class and both key
    // paths.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("KvoTestClip"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("asset.workingPath"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("title"), std::string::npos) << lines[0];
    // Everything it attached elsewhere is gone too.
    EXPECT_FALSE(asset->hasObservers());
    asset->setWorkingPath("still fine");
    EXPECT_EQ(recorder.count(), 0u);
}

TEST(KeyValueObservingLifetime, RootDestroyedAfterItsIntermediateLogsOnce)
{
    // The clip holds the only reference to its asset: the asset goes first,
    // while the clip is being destroyed. Only the clip's registration is named.
    std::vector<std::string> lines;
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    KvoRecorder recorder;
    {
        auto clip = fnd::make<KvoTestClip>();
        clip->setAsset(fnd::make<KvoTestAsset>(fnd::String("only")));
        clip->addObserver(recorder, "asset.workingPath", ObservingOptions::New);
    }
    fnd::setLogSinkForTesting(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("KvoTestClip"), std::string::npos) << lines[0];
}

TEST(KeyValueObservingLifetime, DestroyedObserverRemovesItsRegistrations)
{
    auto clip = fnd::make<KvoTestClip>();
    auto asset = fnd::make<KvoTestAsset>(fnd::String("p"));
    clip->setAsset(asset);
    KvoRecorder stays;
    clip->addObserver(stays, "title", ObservingOptions::New);
    {
        auto gone = std::make_unique<KvoRecorder>();
        clip->addObserver(*gone, "asset.workingPath", ObservingOptions::New);
        clip->addObserver(*gone, "fullDuration", ObservingOptions::New);
        // Reaches gone through the clip's key path. fullDuration does not depend on the asset, so
        // the count is 1, not 2.
        asset->setWorkingPath("q");
        EXPECT_EQ(gone->count(), 1u);
    }
    EXPECT_FALSE(asset->hasObservers());
    asset->setWorkingPath("r");
    // Would announce fullDuration, which gone observed, so a registration left behind would call a
    // destroyed object here.
    clip->setMainDuration(4);
    clip->setTitle("t");
    EXPECT_EQ(stays.count(), 1u);
    clip->removeObserver(stays, "title");
    EXPECT_FALSE(clip->hasObservers());
}
