// Slide filters across edits of an authored document whose style gives each
// slide one filter. Filters are appended, so an edit must not treat a slide
// twice: slides an edit keeps keep their filters, the slides it makes (new
// slides in existing effects, slides of new containers) get one set each.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/authoring/tests/AuthoringDocumentFixture.hpp"
#include "TavoloProducer/model/base/TPFilter.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {

using namespace authtest;
using cattest::array;
using cattest::dictValue;
using fnd::Dictionary;

constexpr const char* kFilteringStyle = "FilteredEdits";

class EditingFilters : public AuthoredDocument {
protected:
    void SetUp() override
    {
        AuthoredDocument::SetUp();
        cattest::writeBundle(user_, TCEffectLibrary::kEffects, "Pair",
            dictValue({ { Value("numberOfImages"), Value(2) },
                { Value("patchName"), Value("Pair.qtz") } }));
        TPEffectManager::releaseSharedManager();
    }

    /// The main layer (z index 0) takes pairs, ends in a fade-out and draws
    /// one "CIBloom" filter per slide.
    void writeFilteringStyle(int reorderMode)
    {
        auto main = Dictionary::createMutable({ { Value("zIndex"), Value(0) },
            { Value("hasImages"), Value(true) }, { Value("outroEffect"), Value("FadeOut") },
            { Value("effectPresets"), array({ Value("Pair") }) },
            { Value("filterPresets"), array({ Value("CIBloom/Soft") }) },
            { Value("slideFilterPresetCriteria"), dictValue({ { Value("any"), Value(1) } }) } });
        auto style = Dictionary::createMutable({ { Value("reorderMode"), Value(reorderMode) },
            { Value("mainLayer"), Value("main") },
            { Value("mediaPresentationOrder"), Value("userDefined") },
            { Value("layout"), Value(Dictionary::create({ { Value("main"), Value(main) } })) } });
        cattest::writeBundle(
            user_, TCEffectLibrary::kStyles, kFilteringStyle, Value(style), Value(), "1.0");
        TPStyleManager::releaseSharedManager();
        document_->setDocumentAttribute(
            Value(Dictionary::create({ { Value(kTPAuthoringStyleID), Value(kFilteringStyle) } })),
            kTPDocumentAuthoringOptions);
    }

    /// An authored show of pairs a-b, c-d, e-f, each slide with its filter.
    TPLayer& addFilteredPairs()
    {
        auto layer = TPLayer::layer();
        document_->addLayer(layer);
        for (const auto& pair : { std::pair("a", "b"), std::pair("c", "d"), std::pair("e", "f") }) {
            auto effect = TPEffect::effectWithEffectID(String("Pair"));
            effect->setReplaceSlides(false);
            effect->removeAllSlides();
            for (const char* path : { pair.first, pair.second }) {
                auto slide = TPSlide::slideWithPath(String(path));
                slide->addFilters({ TPFilter::filterWithFilterID(String("CIBloom")) });
                effect->addSlide(slide);
            }
            effect->setReplaceSlides(true);
            auto container = TPEffectContainer::effectContainer();
            container->addEffect(effect);
            layer->addEffectContainer(container);
        }
        document_->setVideoPaths(document_->orderedVideoPaths());
        return *layer;
    }

    /// Each slide's filter objects, by slide.
    std::map<const TPSlide*, std::vector<TPFilter*>> filtersBySlide() const
    {
        std::map<const TPSlide*, std::vector<TPFilter*>> out;
        for (const auto& slide : document_->allSlides())
            for (const auto& filter : slide->filters())
                out[slide.get()].push_back(filter.get());
        return out;
    }

    /// Every slide carries one filter; a slide that was there before the
    /// edit (in `before`, whose slides the caller keeps alive, so an address
    /// names one slide) still carries the very filter it had. Answers how
    /// many slides are new.
    size_t expectOneFilterEach(const std::map<const TPSlide*, std::vector<TPFilter*>>& before) const
    {
        size_t made = 0;
        const auto now = filtersBySlide();
        for (const auto& slide : document_->allSlides()) {
            SCOPED_TRACE(slide->path().value_or(String("-")).str());
            EXPECT_EQ(slide->filters().size(), 1u);
            const auto was = before.find(slide.get());
            if (was == before.end()) {
                ++made;
                continue;
            }
            const auto is = now.find(slide.get());
            EXPECT_TRUE(is != now.end() && is->second == was->second) << "a kept slide's filter";
        }
        return made;
    }

    static fnd::IndexSet indexes(std::initializer_list<size_t> list) { return fnd::IndexSet(list); }
};

// A re-flow edit keeps the filters of the slides that keep their path, in
// their own effect or one refilled around them, and gives one to each slide
// it makes; a re-flow that changes nothing adds nothing.
TEST_F(EditingFilters, AReflowGivesFiltersOnlyToTheSlidesItMakes)
{
    struct Case {
        const char* label;
        std::function<void(TPAuthoringController&, TPDocument&)> edit;
        bool makesSlides;
    } cases[] = {
        { "insert into the first effect (a kept beside a new slide)",
            [](auto& a, auto& d) { a.insertVideoPaths(strings({ "g" }), 1, d, nullptr); }, true },
        { "move within the last effect",
            [](auto& a, auto& d) { a.moveSlidesFromIndicies(indexes({ 5 }), 4, d, nullptr); },
            true },
        { "remove (the last effect taken apart)",
            [](auto& a, auto& d) { a.removeSlidesAtIndicies(indexes({ 3 }), d, nullptr); }, true },
        { "nothing changed", [](auto& a, auto& d) { a.reorderImagesInDocument(d, nullptr); },
            false },
    };
    writeFilteringStyle(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        document_->removeAllLayers();
        addFilteredPairs();
        const auto before = filtersBySlide();
        const auto alive = document_->allSlides(); // no address is reused
        c.edit(authoring_, *document_);
        const size_t made = expectOneFilterEach(before);
        EXPECT_EQ(made > 0, c.makesSlides);
        // A second re-flow over the edited show changes no filter.
        const auto edited = filtersBySlide();
        authoring_.reorderImagesInDocument(*document_, nullptr);
        EXPECT_EQ(filtersBySlide(), edited);
    }
}

// The same show under container editing: an insert's new slides get one
// filter each (from the container builder), the other slides keep theirs.
TEST_F(EditingFilters, AContainerInsertGivesTheNewSlidesOneFilterEach)
{
    writeFilteringStyle(1);
    addFilteredPairs();
    const auto before = filtersBySlide();
    const auto alive = document_->allSlides(); // no address is reused
    authoring_.insertVideoPaths(strings({ "x", "y" }), 1, *document_, nullptr);
    EXPECT_EQ(expectOneFilterEach(before), 2u);
}

} // namespace
