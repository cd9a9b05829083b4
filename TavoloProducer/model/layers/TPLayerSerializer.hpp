#pragma once
// TPLayerSerializer: the serial layer, whose effect containers play one after
// another over a model serializer container, one serial plug per container.
// Inserting containers into a layer that has a document holds the montage
// lock, as do removals and moves, so a renderer never sees half an edit.
// The layer's duration is the sum of its containers' durations less every
// outgoing transition but the last (each overlaps the next container).
//
// Ownership and threads: as TPLayer.

#include "TavoloProducer/model/layers/TPLayer.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Plugs/TCPlugSerial.hpp"

class TPLayerSerializer : public TPLayer {
    FND_CLASS(TPLayerSerializer, TPLayer)
public:
    TPLayerSerializer();
    ~TPLayerSerializer() override;

    void insertEffectContainersAtIndex(const std::vector<fnd::Ref<TPEffectContainer>>& containers, int64_t index) override;
    void removeEffectContainersAtIndices(const fnd::IndexSet& indexes) override;
    void moveEffectContainersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index) override;

    const fnd::Ref<TCContainerSerializer>& layerSerializer() const noexcept { return mSerializer; }
    /// Binds the layer's containers to the serializer's steps, or unbinds them.
    void setLayerSerializer(fnd::Ref<TCContainerSerializer> serializer);

    /// Recomputes the layer's duration from its containers.
    void updateDuration();

private:
    TPChildListHooks<TPLayer, TPEffectContainer> containerHooks();
    void bindContainer(TPEffectContainer& container, size_t position);

    fnd::Ref<TCContainerSerializer> mSerializer;
};
