#pragma once
// TPLayerSerializer: the serial layer, whose effect containers play one after
// another over a model serializer container, one serial plug per container.
// Inserting containers into a layer that has a document holds the montage
// lock, as do removals and moves, so a renderer never sees half an edit.
// The layer's duration is the sum of its containers' durations less every
// container's outgoing transition, the last one's included, whatever the
// order of the edits that made it.
// Its playlist is bound to the serializer's model playlist while the
// serializer is bound; a playlist it lets go of leaves the model.
//
// Ownership and threads: as TPLayer.

#include "TavoloProducer/model/layers/TPLayer.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"

class TPLayerSerializer : public TPLayer {
    FND_CLASS(TPLayerSerializer, TPLayer)
public:
    TPLayerSerializer();
    ~TPLayerSerializer() override;

    void insertEffectContainersAtIndex(const std::vector<fnd::Ref<TPEffectContainer>>& containers, int64_t index) override;
    void removeEffectContainersAtIndices(const fnd::IndexSet& indexes) override;
    void moveEffectContainersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index) override;

    /// Replaces the playlist: the old one is unbound and let go, the new one
    /// parented and, while the serializer is bound, bound to its playlist.
    void setAudioPlaylist(const fnd::Ref<TPAudioPlaylist>& playlist) override;

    const fnd::Ref<TCContainerSerializer>& layerSerializer() const noexcept { return mSerializer; }
    /// Binds the layer's containers to the serializer's steps and the
    /// playlist to its model playlist, or unbinds them.
    void setLayerSerializer(fnd::Ref<TCContainerSerializer> serializer);

    /// Rebuilds the layer from a stored plug and its serializer: scalars,
    /// containers, filters, the playlist (only when it has songs) and the
    /// start times. Writes nothing into the model and registers no undo.
    void recreateWithPlug(const fnd::Ref<TCPlugParallel>& plug) override;

    fnd::String description() const override;

    /// Recomputes the layer's duration from its containers.
    void updateDuration();

protected:
    fnd::Ref<TPLayer> makeEmptyLayer() const override;

private:
    void bindPlaylist();
    TPChildListHooks<TPLayer, TPEffectContainer> containerHooks();
    void bindContainer(TPEffectContainer& container, size_t position);

    fnd::Ref<TCContainerSerializer> mSerializer;
};
