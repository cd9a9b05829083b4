// libFuzzer target of the scripting maps: the bytes are decoded as a
// property list; a map is given to setScriptingTransition: of a bound effect
// container and to setScriptingAnimations: of its effect and of its layer (the map itself,
// and its "transition" and "animations" entries), whose answers are read
// back; then every edit is undone and the document closed. The main run
// loop runs after each input, so the document's model is released.
// PRODUCER_FUZZ_WRITE_SEEDS=<folder> writes seed property lists there and exits.

#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/UndoManager.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

fnd::Value table(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    return fnd::Value(fnd::Ref<fnd::Object>(fnd::Dictionary::create(entries)));
}

fnd::Value list(std::initializer_list<fnd::Value> values)
{
    return fnd::Value(fnd::Ref<fnd::Object>(fnd::Array::create(values)));
}

fnd::Value block(std::initializer_list<uint8_t> bytes)
{
    std::vector<uint8_t> data(bytes);
    return fnd::Value(fnd::Ref<fnd::Object>(fnd::Data::create(data.data(), data.size())));
}

void writeSeeds(const std::string& folder)
{
    const fnd::Value seeds[] = {
        table({ { fnd::Value("transitionID"), fnd::Value("Dissolve") }, { fnd::Value("presetID"), fnd::Value("Default") },
            { fnd::Value("duration"), fnd::Value(1.5) } }),
        table({ { fnd::Value("transitionID"), fnd::Value("") } }),
        table({ { fnd::Value("position"),
            table({ { fnd::Value("times"), list({ fnd::Value(0.0), fnd::Value(1.0) }) },
                { fnd::Value("values"), list({ block({ 3, 0, 2, 0 }), block({ 0xFE, 0xFF, 1, 0 }) }) } }) } }),
        table({ { fnd::Value("transition"), table({ { fnd::Value("transitionID"), fnd::Value("Random") } }) },
            { fnd::Value("animations"),
                table({ { fnd::Value("opacity"),
                    table({ { fnd::Value("times"), list({ fnd::Value(0.5) }) }, { fnd::Value("values"), list({ fnd::Value(0.25) }) } }) } }) } }),
    };
    for (size_t i = 0; i < std::size(seeds); ++i) {
        auto data = fnd::plist::write(seeds[i], fnd::plist::Format::Binary);
        std::ofstream out(folder + "/map-" + std::to_string(i) + ".bplist", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data->bytes()), static_cast<std::streamsize>(data->length()));
    }
}

void feed(TPLayer& layer, TPEffectContainer& container, const fnd::Dictionary* map)
{
    if (!map)
        return;
    container.setScriptingTransition(map);
    container.effects().front()->setScriptingAnimations(map);
    layer.setScriptingAnimations(map);
    (void)container.scriptingTransition();
    (void)container.effects().front()->scriptingAnimations();
    (void)layer.scriptingAnimations();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* folder = std::getenv("PRODUCER_FUZZ_WRITE_SEEDS")) {
        writeSeeds(folder);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    auto map = fnd::plist::read(bytes, size).asDictionary();
    if (!map)
        return 0;
    auto undo = fnd::UndoManager::create();
    auto doc = TPDocument::document();
    doc->setUndoManager(undo);
    auto layer = TPLayer::layer();
    doc->addLayer(layer);
    auto container = TPEffectContainer::effectContainer();
    container->addEffect(TPEffect::effectWithEffectID(fnd::String("Fuzz")));
    layer->addEffectContainers({ container, TPEffectContainer::effectContainer() });
    feed(*layer, *container, map.get());
    feed(*layer, *container, map->objectForKey(fnd::Value("transition")).asDictionary().get());
    feed(*layer, *container, map->objectForKey(fnd::Value("animations")).asDictionary().get());
    while (undo->canUndo())
        undo->undo();
    doc->close();
    doc = nullptr;
    fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
    return 0;
}
