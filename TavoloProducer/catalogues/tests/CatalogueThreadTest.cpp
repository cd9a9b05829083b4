// The catalogues from several threads: shared instances made once, the
// resolved-preset cache, random draws, and the style catalogue recreated
// while others use it.

#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/catalogues/tests/CatalogueLibraryFixture.hpp"
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"

#include <atomic>
#include <barrier>
#include <thread>

namespace {

using namespace cattest;

class CatalogueThreads : public CatalogueLibrary {
protected:
    void SetUp() override
    {
        // The base set-up comes first: it sets user_ and empties both roots, so bundles written
        // before it would be lost.
        CatalogueLibrary::SetUp();
        auto attributes = dictValue({ { String("tint"),
            dictValue({ { String("type"), String("color") },
                { String("default"), String("1 1 1 1") } }) } });
        // Preset A is empty and takes the default tint, while B brings its own, so the two resolve
        // to different dictionaries.
        writeBundle(user_, TCEffectLibrary::kEffects, "Fx",
            dictValue({ { String("attributes"), attributes },
                { String("presets"),
                    dictValue({ { String("A"), dictValue({}) },
                        { String("B"),
                            dictValue({ { String("tint"), String("0 0 0 1") } }) } }) } }));
        writeBundle(user_, TCEffectLibrary::kTransitions, "Wipe",
            dictValue({ { String("presets"), dictValue({ { String("A"), dictValue({}) } }) } }));
        // The second test expects a title layout for this style on every lookup.
        writeBundle(user_, TCEffectLibrary::kStyles, "Styled",
            dictValue({ { String("titleEffects"), array({ dictValue({}), dictValue({}) }) },
                { String("layout"),
                    dictValue(
                        { { String("background"), dictValue({ { String("zIndex"), 0 } }) } }) } }));
    }
};

TEST_F(CatalogueThreads, ConcurrentFirstCallsMakeOneSharedInstance)
{
    TPEffectManager::loadEffectManagerWithPaths(userRoot());
    // With the loaded instance dropped, the threads start with none and one of their calls has to
    // make it.
    TPEffectManager::releaseSharedManager();
    constexpr int kThreads = 6;
    std::vector<fnd::Ref<TPEffectManager>> seen(kThreads);
    // Holds the six threads until the last one arrives, so that their first calls overlap as
    // closely as possible.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each thread writes its own slot of a vector sized beforehand, so no lock is needed;
            // the joins make the slots readable below.
            seen[i] = TPEffectManager::sharedManager();
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& instance : seen)
        EXPECT_EQ(instance.get(), seen[0].get());
    // The references in seen keep the old instance alive, so the new one can't land on the same
    // address and spoil the comparison.
    TPEffectManager::releaseSharedManager();
    EXPECT_NE(
        TPEffectManager::sharedManager().get(), seen[0].get()); // a fresh one after the release
    TPEffectManager::releaseSharedManager();
}

TEST_F(CatalogueThreads, ResolvingDrawingAndRecreatingTogether)
{
    // One instance of each serves all four workers, so that they meet in the same preset cache.
    auto effects = TPEffectManager::create(userRoot());
    auto transitions = TPTransitionManager::create(userRoot());
    TPStyleManager::loadStyleManagerWithPaths(userRoot());
    constexpr int kWorkers = 4;
    constexpr int kRounds = 60;
    std::vector<fnd::Ref<fnd::Dictionary>> firstResolved(kWorkers);
    // The extra place is for the replacing thread, which waits here too. A count higher than the
    // number of waiting threads would block them all.
    std::barrier start(kWorkers + 1);
    std::atomic<int> titleLayouts { 0 };
    std::vector<std::thread> threads;
    // With a single entry the random draw has only one possible result, which can be checked
    // exactly.
    auto list = dict({ { String("Wipe/A"), dictValue({}) } });
    for (int w = 0; w < kWorkers; ++w)
        threads.emplace_back([&, w] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                auto resolved = effects->attributesForEffectID("Fx", round % 2 ? "A" : "B");
                // Odd rounds ask for A and even ones for B, so round 1 is each worker's first
                // request for A.
                if (round == 1)
                    firstResolved[w] = resolved;
                transitions->attributesForTransitionID("Wipe", "A");
                EXPECT_EQ(transitions->randomTransitionPresetFromList(list.get(), nullptr)
                              .stringValue()
                              .str(),
                    "Wipe/A");
                auto styles
                    = TPStyleManager::sharedManager(); // kept alive while the catalogue is replaced
                // Relaxed order is enough for the counter, since it is read only after the joins.
                if (styles->titleEffectLayoutForStyleID("Styled"))
                    titleLayouts.fetch_add(1, std::memory_order_relaxed);
            }
        });
    threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int round = 0; round < 8; ++round)
            TPStyleManager::loadStyleManagerWithPaths(userRoot());
    });
    for (auto& thread : threads)
        thread.join();
    // Compares addresses, not contents: the workers must all have received the one cached
    // dictionary.
    for (const auto& resolved : firstResolved)
        EXPECT_EQ(resolved.get(), firstResolved[0].get());
    // 4 workers times 60 rounds gives 240: no lookup may miss, whichever catalogue was current at
    // that moment.
    EXPECT_EQ(titleLayouts.load(), kWorkers * kRounds);
    TPStyleManager::releaseSharedManager();
}

} // namespace
