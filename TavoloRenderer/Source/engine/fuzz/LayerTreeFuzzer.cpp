// libFuzzer target over the layer tree: the bytes are read as a saved
// montage, a top layer is made for its root plug (effect containers get the
// tests' leaf layer) and driven headless through frame passes at -20, 0, the
// middle, the end and 1e250, a hit test and cleanup. Every tree must pass
// without crash, endless loop or division by zero.
// With LAYER_TREE_FUZZER_SEEDS set to a folder, the first run writes the
// saved forms of a few test montages there as seeds and exits.

#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"

#include "fnd/Data.hpp"
#include "fnd/Log.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void writeSeed(const std::string& folder, const char* name, TCMontage& montage)
{
    auto data = montage.data();
    if (!data)
        return;
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data->bytes()), std::streamsize(data->length()));
}

void writeSeeds(const std::string& folder)
{
    using namespace trlayertest;
    {
        auto montage = TCMontage::createFromScratch();
        montage->rootPlug()->setMainDuration(10);
        addEffectChild(*montage, rootContainer(*montage), "a", 5, { 0.5, 0.5 }, { 1, 1 })->setZIndex(2);
        addEffectChild(*montage, rootContainer(*montage), "b", 8)->setTimeIn(2);
        writeSeed(folder, "parallel", *montage);
    }
    {
        auto montage = TCMontage::createFromScratch();
        montage->rootPlug()->setMainDuration(20);
        auto serial = montage->createSerializerContainer();
        auto plug = rootContainer(*montage).setPlugForContainer(serial, fnd::String("serial"));
        plug->setMainDuration(18);
        plug->setNumberOfLoops(2);
        for (double seconds : { 4.0, 5.0, 3.0 }) {
            auto step = serial->addPlugForContainer(montage->createEffectContainer());
            step->setMainDuration(seconds);
            step->setTransitionDuration(1);
            step->setTransitionID(fnd::String("CIDissolveTransition"));
        }
        auto nested = montage->createParallelizerContainer();
        nested->setBackgroundColor(TCColor { 1, 0, 0, 1 });
        auto nestedPlug = rootContainer(*montage).setPlugForContainer(nested, fnd::String("nested"));
        nestedPlug->setMainDuration(6);
        addEffectChild(*montage, *nested, "inner", 6);
        writeSeed(folder, "serial", *montage);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fnd::setLogSinkForTesting([](std::string_view) {});
    RegisterAllWeNeed();
    TRSetEffectLayerMaker([](TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer) {
        return fnd::Ref<TRLayer>(trlayertest::TRTestLeafLayer::create(plug, parameters, superlayer));
    });
    if (const char* folder = std::getenv("LAYER_TREE_FUZZER_SEEDS")) {
        writeSeeds(folder);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fnd::Ref<fnd::Data> bytes = fnd::Data::create(data, size);
    fnd::Ref<TCMontage> montage = TCMontage::createWithData(*bytes, nullptr);
    if (!montage || !montage->rootPlug())
        return 0;
    auto parameters = fnd::Dictionary::createMutable();
    fnd::Ref<TRLayer> top = TRCreateParallelizerTopLayer(*montage->rootPlug(), parameters, nullptr);
    if (top) {
        top->setPixelSize({ 640, 360 });
        top->updateGeometry();
        const double end = montage->rootPlug()->fullDuration();
        for (double t : { -20.0, 0.0, end / 2, end, kTRLayerFarFutureTime })
            top->prerenderInContext(trlayertest::headlessContext(), t);
        if (auto* parallel = dynamic_cast<TRLayerParallelizer*>(top.get()))
            parallel->sublayerHitAtPoint({ 0.1f, -0.2f }, end / 2, false, nullptr, nullptr);
        top->cleanup();
    }
    montage->demolish();
    return 0;
}
