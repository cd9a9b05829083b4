// Export and playback preparation of a show's main layer, on documents
// built by hand: the export container and the saved durations, the loop
// transition's place taken by the host's answer, the looping mode saved and
// restored, the guards (a second export, a lone export container, no
// layers) and the serialising lock held while the host is asked.

#include "AuthoringDocumentFixture.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace authtest;
using cattest::dictValue;

/// The host's answer for the transition: its own, through the "needs" question.
struct HostTransitions : TPAuthoringControllerDelegate {
    bool useDefault = false;
    bool answersNeeds = true;
    fnd::Ref<TPTransition> answer; // given when set, else a new "Wipe" of 0.75 s
    int asked = 0;
    int64_t askedIndex = -2, askedLayer = -2;
    std::function<void()> whileAsked;
    std::optional<bool> shouldUseDefaultTransitionForEffectContainer(
        TPDocument&, TPEffectContainer&, int64_t containerIndex, int64_t layerIndex) override
    {
        ++asked;
        askedIndex = containerIndex;
        askedLayer = layerIndex;
        if (whileAsked)
            whileAsked();
        return useDefault;
    }
    std::optional<fnd::Ref<TPTransition>> needsTransitionForEffectContainer(
        TPDocument&, TPEffectContainer&, int64_t, int64_t) override
    {
        if (!answersNeeds)
            return std::nullopt;
        if (answer)
            return answer;
        auto transition = TPTransition::transitionWithTransitionID(String("Wipe"));
        transition->setDuration(0.75);
        return transition;
    }
};

class Preparation : public AuthoredDocument {
protected:
    void SetUp() override
    {
        AuthoredDocument::SetUp();
        TPTransitionManager::releaseSharedManager();
    }
    void TearDown() override
    {
        authoring_.setDelegate(nullptr);
        TPTransitionManager::releaseSharedManager();
        AuthoredDocument::TearDown();
    }

    /// A style whose main layer (z 0) has the given entries.
    void writeMainLayerStyle(std::initializer_list<std::pair<Value, Value>> entries)
    {
        auto layer = fnd::Dictionary::createMutable(entries);
        layer->setObject(Value(0), Value("zIndex"));
        cattest::writeBundle(user_, TCEffectLibrary::kStyles, "Prepared",
            dictValue({ { String("mainLayer"), String("main") },
                { String("layout"), dictValue({ { String("main"), Value(layer) } }) } }));
        TPStyleManager::releaseSharedManager();
        options_
            = fnd::Dictionary::createMutable({ { Value(kTPAuthoringStyleID), Value("Prepared") } });
    }

    /// The main layer: one container per entry, each with an effect or
    /// empty at the given duration, each with the transition duration given
    /// (0: none) into the next.
    fnd::Ref<TPLayer> addLayer(std::initializer_list<std::tuple<bool, double, double>> containers)
    {
        auto layer = TPLayer::layer();
        document_->addLayer(layer);
        for (const auto& [withEffect, duration, transition] : containers) {
            auto container = TPEffectContainer::effectContainer();
            if (withEffect)
                container->addEffect(TPEffect::effectWithEffectID(String("Plain")));
            layer->addEffectContainer(container);
            container->setDuration(duration);
            if (transition > 0) {
                auto out = TPTransition::transitionWithTransitionID(String("Dissolve"));
                out->setDuration(transition);
                container->setTransition(out);
            }
        }
        return layer;
    }

    double savedDuration(const TPEffectContainer& container) const
    {
        const Value saved = container.userInfoAttributeForKey(String("savedExportDuration"));
        return saved.isNumber() ? saved.doubleValue() : -99;
    }
    bool prepared() const
    {
        return document_->documentAttributeForKey(kTPDocumentPreparedForExport).boolValue();
    }

    fnd::Ref<fnd::Dictionary> options_;
};

// An export transition of 2 s on a last container of 3 s entered by 1.5 s:
// the container grows to 3.5 s (3 s saved) and an empty 2-s container is
// appended; playback takes that container off and gives 3 s back, with the
// transition the host gives.
TEST_F(Preparation, TheExportContainerAndItsUndoing)
{
    writeMainLayerStyle({ { Value("exportTransition"), Value("Dissolve") },
        { Value("exportTransitionDuration"), Value(2.0) },
        { Value("loopTransition"), Value("Dissolve") } });
    auto layer = addLayer({ { true, 4, 1.5 }, { true, 3, 0 } });
    const auto last = layer->effectContainers().back();
    ASSERT_DOUBLE_EQ(last->duration(), 3);
    ASSERT_DOUBLE_EQ(last->introTransitionDuration(), 1.5);

    EXPECT_TRUE(authoring_.prepareDocumentForExport(*document_, options_));
    ASSERT_EQ(layer->countOfEffectContainers(), 3u);
    EXPECT_DOUBLE_EQ(last->duration(), 3.5);
    EXPECT_DOUBLE_EQ(savedDuration(*last), 3);
    const auto exportContainer = layer->effectContainers().back();
    EXPECT_EQ(exportContainer->countOfEffects(), 0u);
    EXPECT_DOUBLE_EQ(exportContainer->duration(), 2);
    // The export transition itself comes from the container builder.
    if (last->transition())
        EXPECT_DOUBLE_EQ(last->transition()->duration(), 2);
    EXPECT_TRUE(prepared());
    EXPECT_FALSE(document_->documentAttributeForKey("exportLoopingMode").hasValue());

    HostTransitions host;
    authoring_.setDelegate(&host);
    authoring_.prepareDocumentForPlayback(*document_, options_);
    EXPECT_EQ(host.asked, 1);
    EXPECT_EQ(host.askedIndex, 1);
    EXPECT_EQ(host.askedLayer, 0);
    ASSERT_EQ(layer->countOfEffectContainers(), 2u);
    EXPECT_EQ(layer->effectContainers().back(), last);
    EXPECT_DOUBLE_EQ(last->duration(), 3);
    ASSERT_TRUE(last->transition());
    EXPECT_EQ(last->transition()->transitionID()->str(), "Wipe");
    EXPECT_FALSE(prepared());
}

// A host answering with a transition another container holds: the last
// container gets a copy of it, the other keeps its own.
TEST_F(Preparation, AHostTransitionOfAnotherContainerGoesInAsACopy)
{
    writeMainLayerStyle({ { Value("exportTransition"), Value("Dissolve") },
        { Value("exportTransitionDuration"), Value(2.0) } });
    auto layer = addLayer({ { true, 4, 1.5 }, { true, 3, 0 } });
    const auto first = layer->effectContainers().front();
    const auto last = layer->effectContainers().back();
    ASSERT_TRUE(authoring_.prepareDocumentForExport(*document_, options_));
    HostTransitions host;
    host.answer = first->transition();
    authoring_.setDelegate(&host);
    ASSERT_NO_THROW(authoring_.prepareDocumentForPlayback(*document_, options_));
    EXPECT_EQ(first->transition(), host.answer);
    ASSERT_TRUE(last->transition());
    EXPECT_NE(last->transition(), host.answer);
    EXPECT_EQ(last->transition()->parentContainer(), last.get());
    EXPECT_EQ(last->transition()->transitionID()->str(), "Dissolve");
}

// A document as export preparation leaves it (the export transition on the
// last container, the export container after it): under safe timing the
// saved length comes back only once the export transition is off.
TEST_F(Preparation, PlaybackGivesTheSavedLengthBackUnderSafeTiming)
{
    writeMainLayerStyle({ { Value("exportTransition"), Value("Dissolve") },
        { Value("exportTransitionDuration"), Value(2.0) } });
    ASSERT_TRUE(document_->documentAttributeForKey(kTPDocumentEnforceSafeTiming).boolValue());
    auto layer = addLayer({ { true, 4, 1.5 }, { true, 3.5, 2 }, { false, 2, 0 } });
    const auto last = layer->effectContainers()[1];
    last->setUserInfoAttributeForKey(Value(3.0), String("savedExportDuration"));
    document_->setDocumentAttribute(Value(true), kTPDocumentPreparedForExport);
    HostTransitions host;
    authoring_.setDelegate(&host);
    authoring_.prepareDocumentForPlayback(*document_, options_);
    ASSERT_EQ(layer->countOfEffectContainers(), 2u);
    EXPECT_DOUBLE_EQ(last->duration(), 3);
    ASSERT_TRUE(last->transition());
    EXPECT_DOUBLE_EQ(last->transition()->duration(), 0.75);
}

// No export transition and a last container with effects and no
// transition: nothing to prepare; a main layer without containers: nothing to restore.
TEST_F(Preparation, NothingToPrepareChangesNothing)
{
    writeMainLayerStyle({});
    auto layer = addLayer({ { true, 4, 1 }, { true, 3, 0 } });
    document_->setLoopingMode(2);
    options_->setObject(Value(1), Value(kTPAuthoringAudioScalingMode));
    EXPECT_FALSE(authoring_.prepareDocumentForExport(*document_, options_));
    EXPECT_EQ(layer->countOfEffectContainers(), 2u);
    EXPECT_DOUBLE_EQ(layer->effectContainers().back()->duration(), 3);
    EXPECT_EQ(savedDuration(*layer->effectContainers().back()), -99);
    EXPECT_EQ(document_->loopingMode(), 2);
    EXPECT_FALSE(prepared());

    auto bare = TPDocument::document();
    bare->addLayer(TPLayer::layer());
    bare->setDocumentAttribute(Value(true), kTPDocumentPreparedForExport);
    HostTransitions host;
    authoring_.setDelegate(&host);
    authoring_.prepareDocumentForPlayback(*bare, options_);
    EXPECT_EQ(host.asked, 0);
    EXPECT_TRUE(bare->documentAttributeForKey(kTPDocumentPreparedForExport).boolValue());
    bare->close();

    auto empty = TPDocument::document();
    EXPECT_FALSE(authoring_.prepareDocumentForExport(*empty, options_));
    authoring_.prepareDocumentForPlayback(*empty, options_);
    EXPECT_TRUE(empty->layers().empty());
    empty->close();
}

// Without an export transition an empty closing container carrying a
// transition loses it and its length (saved); a closing container with
// effects loses only its transition.
TEST_F(Preparation, TheLoopTransitionComesOffForExport)
{
    writeMainLayerStyle({ { Value("loopTransition"), Value("Dissolve") } });
    auto layer = addLayer({ { true, 4, 0 }, { false, 2, 1 } });
    const auto closing = layer->effectContainers().back();
    EXPECT_TRUE(authoring_.prepareDocumentForExport(*document_, options_));
    EXPECT_EQ(closing->transition(), nullptr);
    EXPECT_DOUBLE_EQ(savedDuration(*closing), 2);
    EXPECT_DOUBLE_EQ(closing->duration(), 0);
    EXPECT_EQ(layer->countOfEffectContainers(), 2u);

    HostTransitions host;
    authoring_.setDelegate(&host);
    authoring_.prepareDocumentForPlayback(*document_, options_);
    EXPECT_DOUBLE_EQ(closing->duration(), 2);
    ASSERT_TRUE(closing->transition());
    EXPECT_DOUBLE_EQ(closing->transition()->duration(), 0.75);
    EXPECT_EQ(layer->countOfEffectContainers(), 2u);

    auto other = TPDocument::document();
    auto otherLayer = TPLayer::layer();
    other->addLayer(otherLayer);
    auto withEffect = TPEffectContainer::effectContainer();
    withEffect->addEffect(TPEffect::effectWithEffectID(String("Plain")));
    otherLayer->addEffectContainer(withEffect);
    auto out = TPTransition::transitionWithTransitionID(String("Dissolve"));
    out->setDuration(1);
    withEffect->setTransition(out);
    const double before = withEffect->duration();
    EXPECT_TRUE(authoring_.prepareDocumentForExport(*other, options_));
    EXPECT_EQ(withEffect->transition(), nullptr);
    EXPECT_DOUBLE_EQ(withEffect->duration(), before);
    EXPECT_EQ(savedDuration(*withEffect), -99);
    other->close();
}

// With audio scaling mode 1 the looping mode is saved and switched off,
// then restored and the saved value removed; with another mode it stays.
TEST_F(Preparation, TheLoopingModeOfAShowFittedToItsSoundtrack)
{
    writeMainLayerStyle({ { Value("exportTransition"), Value("Dissolve") },
        { Value("exportTransitionDuration"), Value(1.0) } });
    addLayer({ { true, 4, 0 } });
    document_->setLoopingMode(2);
    auto fitted = fnd::dynamicRefCast<fnd::Dictionary>(options_->mutableCopy());
    fitted->setObject(Value(1), Value(kTPAuthoringAudioScalingMode));
    ASSERT_TRUE(authoring_.prepareDocumentForExport(*document_, fitted));
    EXPECT_EQ(document_->loopingMode(), 0);
    EXPECT_EQ(document_->documentAttributeForKey("exportLoopingMode").integerValue(), 2);
    authoring_.prepareDocumentForPlayback(*document_, fitted);
    EXPECT_EQ(document_->loopingMode(), 2);
    EXPECT_FALSE(document_->documentAttributeForKey("exportLoopingMode").hasValue());

    ASSERT_TRUE(authoring_.prepareDocumentForExport(*document_, options_));
    EXPECT_EQ(document_->loopingMode(), 2);
    EXPECT_FALSE(document_->documentAttributeForKey("exportLoopingMode").hasValue());
}

// A second export preparation finds the document prepared and adds no
// second export container; playback with the export container alone in
// the layer (nothing before it to restore) leaves the document as it is.
TEST_F(Preparation, TheGuards)
{
    writeMainLayerStyle({ { Value("exportTransition"), Value("Dissolve") },
        { Value("exportTransitionDuration"), Value(2.0) } });
    auto layer = addLayer({ { true, 3, 0 } });
    ASSERT_TRUE(authoring_.prepareDocumentForExport(*document_, options_));
    ASSERT_EQ(layer->countOfEffectContainers(), 2u);
    const double grown = layer->effectContainers().front()->duration();
    EXPECT_FALSE(authoring_.prepareDocumentForExport(*document_, options_));
    EXPECT_EQ(layer->countOfEffectContainers(), 2u);
    EXPECT_DOUBLE_EQ(layer->effectContainers().front()->duration(), grown);

    auto lone = TPDocument::document();
    auto loneLayer = TPLayer::layer();
    lone->addLayer(loneLayer);
    ASSERT_TRUE(authoring_.prepareDocumentForExport(*lone, options_));
    ASSERT_EQ(loneLayer->countOfEffectContainers(), 1u);
    HostTransitions host;
    authoring_.setDelegate(&host);
    authoring_.prepareDocumentForPlayback(*lone, options_);
    EXPECT_EQ(host.asked, 0);
    ASSERT_EQ(loneLayer->countOfEffectContainers(), 1u);
    EXPECT_DOUBLE_EQ(loneLayer->effectContainers().front()->duration(), 2);
    EXPECT_TRUE(lone->documentAttributeForKey(kTPDocumentPreparedForExport).boolValue());
    lone->close();
}

// The main layer is the style's, lowered to the last layer; a host that
// answers NO without giving a transition gets none: the export one goes.
TEST_F(Preparation, TheMainLayerAndAHostWithoutATransition)
{
    cattest::writeBundle(user_, TCEffectLibrary::kStyles, "Prepared",
        dictValue({ { String("mainLayer"), String("main") },
            { String("layout"),
                dictValue({ { String("main"),
                    dictValue({ { String("zIndex"), 5 },
                        { String("exportTransition"), String("Dissolve") },
                        { String("exportTransitionDuration"), 1.0 } }) } }) } }));
    TPStyleManager::releaseSharedManager();
    options_
        = fnd::Dictionary::createMutable({ { Value(kTPAuthoringStyleID), Value("Prepared") } });
    auto first = addLayer({ { true, 3, 0 } });
    auto main = addLayer({ { true, 3, 0 } });
    ASSERT_TRUE(authoring_.prepareDocumentForExport(*document_, options_));
    EXPECT_EQ(first->countOfEffectContainers(), 1u);
    EXPECT_EQ(main->countOfEffectContainers(), 2u);

    HostTransitions host;
    host.answersNeeds = false;
    authoring_.setDelegate(&host);
    authoring_.prepareDocumentForPlayback(*document_, options_);
    EXPECT_EQ(host.askedLayer, 1);
    EXPECT_EQ(main->countOfEffectContainers(), 1u);
    EXPECT_EQ(main->effectContainers().front()->transition(), nullptr);
    EXPECT_DOUBLE_EQ(main->effectContainers().front()->duration(), 3);
}

// While the host is asked, the operation holds the authoring lock: another
// thread cannot start an authoring operation then.
TEST_F(Preparation, TheAuthoringLockIsHeldForTheWholeOperation)
{
    writeMainLayerStyle({ { Value("loopTransition"), Value("Dissolve") } });
    addLayer({ { true, 4, 0 }, { false, 2, 1 } });
    HostTransitions host;
    bool otherThreadGotTheLock = true;
    host.whileAsked = [&] {
        std::thread other([&] {
            otherThreadGotTheLock = TPAuthoringLock().tryLock();
            if (otherThreadGotTheLock)
                TPAuthoringLock().unlock();
        });
        other.join();
    };
    authoring_.setDelegate(&host);
    authoring_.prepareDocumentForPlayback(*document_, options_);
    ASSERT_EQ(host.asked, 1);
    EXPECT_FALSE(otherThreadGotTheLock);
    // Afterwards it is free again.
    std::thread later([&] {
        otherThreadGotTheLock = TPAuthoringLock().tryLock();
        if (otherThreadGotTheLock)
            TPAuthoringLock().unlock();
    });
    later.join();
    EXPECT_TRUE(otherThreadGotTheLock);
}

} // namespace
