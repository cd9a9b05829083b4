#pragma once
// A show made by hand for the steps that time and reconfigure an authored
// document: effects and style layouts written into the test library, and
// layers of containers with the effects, durations and transitions a test
// gives. Every slide's path is a photograph the document knows as an image.

#include "AuthoringDocumentFixture.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"
#include "fnd/PropertyList.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace authtest {

/// An effect of the test library: its drop zones, default phases (seconds)
/// and catalogue minimum.
struct EffectFacts {
    std::string id;
    int images = 1;
    double phaseIn = 0, main = 1, phaseOut = 0;
    std::optional<double> minimum = {};
};

/// A container: its effects by ID (none: an empty container), its
/// duration and its outgoing transition's duration (0: none).
struct Box {
    std::vector<std::string> effects;
    double duration;
    double transition = 0;
};

using Entry = std::pair<Value, Value>;

inline fnd::Ref<fnd::Dictionary> options(
    std::initializer_list<std::pair<std::string_view, Value>> entries)
{
    auto made = fnd::Dictionary::createMutable();
    for (const auto& [key, value] : entries)
        made->setObject(value, Value(key));
    return made;
}

inline Value dictionary(std::initializer_list<Entry> entries)
{
    return Value(fnd::Ref<fnd::Object>(fnd::Dictionary::create(entries)));
}

inline Value list(std::initializer_list<Value> values)
{
    return Value(fnd::Ref<fnd::Object>(fnd::Array::create(values)));
}

class AuthoredShow : public AuthoredDocument {
protected:
    /// Writes the effects into the user root's description list; the shared
    /// catalogue reads them from its next use on.
    void writeEffects(const std::vector<EffectFacts>& effects)
    {
        auto all = fnd::Dictionary::createMutable();
        for (const EffectFacts& e : effects) {
            auto facts
                = fnd::Dictionary::createMutable({ { Value("numberOfImages"), Value(e.images) },
                    { Value("phaseInDuration"), Value(e.phaseIn) },
                    { Value("mainDuration"), Value(e.main) },
                    { Value("phaseOutDuration"), Value(e.phaseOut) } });
            if (e.minimum)
                facts->setObject(Value(*e.minimum), Value("minimumEffectDuration"));
            all->setObject(Value(facts), Value(e.id));
            cattest::writeText(user_ / "Effects" / (e.id + ".qtz"), "composition");
        }
        cattest::writePlist(user_ / "EffectDescriptions.plist", Value(fnd::Ref<fnd::Object>(all)));
        TPEffectManager::releaseSharedManager();
    }

    /// A style whose layout holds `entries` (layer ID, layer description).
    void writeLayout(const std::string& style, std::initializer_list<Entry> entries)
    {
        auto layout = fnd::Dictionary::create(entries);
        auto description = fnd::Dictionary::create({ { Value("layout"), Value(layout) } });
        cattest::writeBundle(
            user_, TCEffectLibrary::kStyles, style, Value(description), Value(), "1.0");
        TPStyleManager::releaseSharedManager();
    }

    /// A new layer of the document built from `boxes`; each slide gets a
    /// photograph path of its own ("/show/<n>.jpg").
    fnd::Ref<TPLayer> addLayer(
        const std::vector<Box>& boxes, const std::optional<std::string>& layerID = {})
    {
        auto layer = TPLayer::layer();
        if (layerID)
            layer->setLayerID(String(*layerID));
        document_->addLayer(layer);
        std::vector<fnd::Ref<TPEffectContainer>> containers;
        for (const Box& box : boxes) {
            auto container = TPEffectContainer::effectContainer();
            for (const std::string& id : box.effects)
                container->addEffect(
                    TPEffect::effectWithEffectIDAndPaths(String(id), nextPaths(id)));
            container->setDuration(box.duration);
            if (box.transition > 0) {
                auto transition = TPTransition::transitionWithTransitionID(String("Dissolve"));
                transition->setDuration(box.transition);
                container->setTransition(transition);
            }
            containers.push_back(container);
        }
        layer->addEffectContainers(containers);
        return layer;
    }

    static std::vector<double> durations(const TPLayer& layer)
    {
        std::vector<double> out;
        for (const auto& container : layer.effectContainers())
            out.push_back(container->duration());
        return out;
    }

    static std::vector<double> transitions(const TPLayer& layer)
    {
        std::vector<double> out;
        for (const auto& container : layer.effectContainers())
            out.push_back(container->transition() ? container->transition()->duration() : -1);
        return out;
    }

    static std::vector<fnd::Ref<TPSlide>> slidesOf(const TPLayer& layer)
    {
        std::vector<fnd::Ref<TPSlide>> out;
        for (const auto& container : layer.effectContainers())
            for (const auto& effect : container->effects())
                out.insert(out.end(), effect->slides().begin(), effect->slides().end());
        return out;
    }

private:
    TPEffect::Paths nextPaths(const std::string& effectID)
    {
        const uint64_t count
            = TPEffectManager::sharedManager()->numOfImagesForEffectID(String(effectID));
        TPEffect::Paths paths;
        for (uint64_t i = 0; i < count; ++i) {
            const std::string path = "/show/" + std::to_string(photo_++) + ".jpg";
            give({ { path, "" } });
            paths.push_back(String(path));
        }
        return paths;
    }

    int photo_ = 0;
};

} // namespace authtest
