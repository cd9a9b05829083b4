// libFuzzer target of the producer's archives: the bytes are decoded as a
// keyed archive with the producer's allow-list, a root of any allowed class;
// a decoded layer, playlist, song or container is then inserted into a
// document, copied, archived again and read back.
// PRODUCER_FUZZ_WRITE_SEEDS=<folder> writes the tests' archives there as
// seeds and exits.

#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/document/document/TPProducerArchiveClasses.hpp"
#include "TavoloProducer/fuzz/ProducerArchiveSeeds.hpp"

#include "fnd/KeyedUnarchiver.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* folder = std::getenv("PRODUCER_FUZZ_WRITE_SEEDS")) {
        const auto seeds = producerArchiveSeeds();
        for (size_t i = 0; i < seeds.size(); ++i) {
            std::ofstream out(std::string(folder) + "/archive-" + std::to_string(i) + ".bplist", std::ios::binary);
            out.write(reinterpret_cast<const char*>(seeds[i]->bytes()), static_cast<std::streamsize>(seeds[i]->length()));
        }
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    auto data = fnd::Data::create(bytes, size);
    fnd::Value root = fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses());
    if (!root.hasValue())
        return 0;
    auto doc = TPDocument::document();
    if (auto layer = root.as<TPLayer>()) {
        doc->addLayer(layer);
        layer->setDuration(layer->duration());
        doc->removeAllLayers();
    } else if (auto playlist = root.as<TPAudioPlaylist>()) {
        if (!playlist->parentObject())
            doc->setAudioPlaylist(playlist);
        auto copy = fnd::dynamicRefCast<TPAudioPlaylist>(playlist->copy());
        (void)copy;
    } else if (auto song = root.as<TPSong>()) {
        if (!song->parentPlaylist())
            doc->audioPlaylist()->addSong(song);
    } else if (auto container = root.as<TPEffectContainer>()) {
        auto layer = TPLayer::layer();
        if (!container->parentLayer())
            layer->addEffectContainer(container);
        doc->addLayer(layer);
    }
    fnd::KeyedArchiver::archivedDataWithRootObject(root);
    doc->close();
    return 0;
}
