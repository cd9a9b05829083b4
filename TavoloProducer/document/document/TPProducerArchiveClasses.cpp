#include "TavoloProducer/document/document/TPProducerArchiveClasses.hpp"

#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/audio/TPSong.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

std::vector<const fnd::ClassInfo*> TPProducerArchiveClasses()
{
    return { &TPLayer::staticClass(), &TPLayerSerializer::staticClass(), &TPEffectContainer::staticClass(),
        &TPAudioPlaylist::staticClass(), &TPSong::staticClass(), &TPFilter::staticClass() };
}
