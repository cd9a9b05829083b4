#pragma once
// A fixture effect library for the object model's tests, written at test
// time into the catalogues' default user root and read through the real
// shared catalogues (released before and after each test):
//   effects  "Three" (3 images, 2 texts, 0.5 + 3 + 0.5 s), "One" (1 image,
//            1 + 3 + 1 s), "Five" (5 images), "Any" (any number of images,
//            main 2 s), "Wrong" (a number where the image list belongs and
//            a text where the durations belong: the catalogue's defaults),
//            "Huge" (slot counts beyond any effect: none);
//   transitions "Dissolve" (2 s), "FixtureGeometry" (a preset "Default" of
//            geometry inputs in producer form, an image filter of that name
//            registered with those input types) and "NoLength" (none given);
//   style    "Classic": main layer "main" at z 0, title layout on layer
//            "background" with a background effect, outro effect "One",
//            background-colour layer "background".
// A host (a document with an undo manager) fills bound serial layers.

#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/catalogues/tests/CatalogueLibraryFixture.hpp"
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/document/tests/ProducerTestHost.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "ci/FilterAttributes.hpp"
#include "ci/FilterRegistry.hpp"

namespace efftest {

using namespace cattest;

/// The image filter the "FixtureGeometry" transition names, with one input of each geometry type.
inline void registerFixtureGeometryFilter()
{
    auto input = [](std::string_view type) { return dictValue({ { String(ci::kCIAttributeType), String(type) } }); };
    auto attributes = fnd::dynamicRefCast<Dictionary>(ci::makeClassAttributes("Fixture Geometry", { "CICategoryTransition" })->mutableCopy());
    attributes->setObject(input(ci::kCIAttributeTypePosition), String("inputCenter"));
    attributes->setObject(input(ci::kCIAttributeTypeDistance), String("inputRadius"));
    attributes->setObject(input(ci::kCIAttributeTypeRectangle), String("inputExtent"));
    attributes->setObject(input(ci::kCIAttributeTypePosition3), String("inputPoint"));
    ci::registerHiddenFilterName("FixtureGeometry", [](std::string_view) { return fnd::Ref<ci::Filter>(); }, attributes);
}

class EffectLibrary : public CatalogueLibrary {
protected:
    void SetUp() override
    {
        CatalogueLibrary::SetUp();
        registerFixtureGeometryFilter();
        auto slots = [](int n) {
            auto list = fnd::Array::createMutable();
            for (int i = 0; i < n; ++i)
                list->addObject(dictValue({}));
            return Value(fnd::Ref<fnd::Object>(list));
        };
        auto effects = Dictionary::createMutable();
        effects->setObject(dictValue({ { String("imageInputInfo"), slots(3) }, { String("numberOfTexts"), 2 },
                               { String("phaseInDuration"), 0.5 }, { String("mainDuration"), 3 },
                               { String("phaseOutDuration"), 0.5 }, { String("posterTime"), 2 },
                               { String("presets"),
                                   dictValue({ { String("Default"), dictValue({ { String("tint"), 0.25 } }) },
                                       { String("Warm"), dictValue({ { String("tint"), 0.75 } }) } }) } }),
            String("Three"));
        effects->setObject(dictValue({ { String("imageInputInfo"), slots(1) }, { String("phaseInDuration"), 1 },
                               { String("mainDuration"), 3 }, { String("phaseOutDuration"), 1 } }),
            String("One"));
        effects->setObject(dictValue({ { String("imageInputInfo"), slots(5) }, { String("phaseInDuration"), 1 },
                               { String("mainDuration"), 3 }, { String("phaseOutDuration"), 1 } }),
            String("Five"));
        effects->setObject(dictValue({ { String("numberOfImages"), -1 }, { String("mainDuration"), 2 } }), String("Any"));
        effects->setObject(dictValue({ { String("imageInputInfo"), 12 }, { String("mainDuration"), String("long") },
                               { String("numberOfTexts"), String("two") } }),
            String("Wrong"));
        effects->setObject(dictValue({ { String("numberOfImages"), 1e300 }, { String("numberOfTexts"), 1e300 } }), String("Huge"));
        writePlist(user_ / "EffectDescriptions.plist", Value(fnd::Ref<fnd::Object>(effects)));
        for (const char* id : { "Three", "One", "Five", "Any", "Wrong", "Huge" })
            writeText(user_ / "Effects" / (std::string(id) + ".qtz"), "composition");

        writeBundle(user_, TCEffectLibrary::kTransitions, "Dissolve", dictValue({ { String("duration"), 2 } }));
        writeBundle(user_, TCEffectLibrary::kTransitions, "FixtureGeometry",
            dictValue({ { String("duration"), 1.5 },
                { String("presets"),
                    dictValue({ { String("Default"),
                                    dictValue({ { String("inputCenter"), String("{0.5, 0.5}") }, { String("inputRadius"), 0.25 },
                                        { String("inputExtent"), String("{{0, 0}, {1, 1}}") },
                                        { String("inputPoint"), String("[0.5 0.5 0.5]") } }) },
                        { String("Wide"), dictValue({ { String("inputRadius"), 0.5 } }) } }) } }));
        writeBundle(user_, TCEffectLibrary::kTransitions, "NoLength", dictValue({}));

        writeBundle(user_, TCEffectLibrary::kStyles, "Classic",
            dictValue({ { String("layout"),
                            dictValue({ { String("main"), dictValue({ { String("zIndex"), 0 }, { String("outroEffect"), String("One/Default") } }) },
                                { String("background"), dictValue({ { String("zIndex"), 1 } }) } }) },
                { String("titleEffects"),
                    array({ dictValue({ { String("layer"), String("background") }, { String("backgroundEffect"), String("One") } }) }) },
                { String("mainLayer"), String("main") }, { String("backgroundColorLayer"), String("background") } }));
        releaseCatalogues();
    }

    void TearDown() override
    {
        releaseCatalogues();
        CatalogueLibrary::TearDown();
    }

    static void releaseCatalogues()
    {
        TPEffectManager::releaseSharedManager();
        TPTransitionManager::releaseSharedManager();
        TPStyleManager::releaseSharedManager();
    }

    /// A serial layer of `host`'s document, bound.
    static fnd::Ref<TPLayerSerializer> boundLayer(ProducerTestHost& host)
    {
        auto layer = fnd::dynamicRefCast<TPLayerSerializer>(TPLayer::layer());
        host.doc->addLayer(layer);
        return layer;
    }

    static void setSafeTiming(ProducerTestHost& host, bool on)
    {
        host.doc->setDocumentAttribute(Value(on), kTPDocumentEnforceSafeTiming);
    }

    static fnd::Ref<TPEffectContainer> containerOf(std::initializer_list<const char*> effectIDs)
    {
        auto container = TPEffectContainer::effectContainer();
        for (const char* id : effectIDs)
            container->addEffect(TPEffect::effectWithEffectID(String(id)));
        return container;
    }
};

} // namespace efftest
