#pragma once
// TPLayerAnimatedSet: the layer kind whose effect containers are shown by
// animated sets rather than played in sequence. In the model the layer's
// plug holds a parallelizer; each set places its own parallelizer in it,
// one plug per position over the model effect container shown there.
//
// The layer's duration: container inserts add the containers' durations,
// removals subtract them (never below 0); setting the sets makes it the
// latest end among them. Start times come from the sets' featuring times.
//
// Edits that the model must follow are whole: replaced sets leave the model
// and stop observing; a removed container leaves every set position that
// showed it. Reading a package rebuilds the containers from the sets'
// position plugs, bound to their model containers (the list of sets stays
// empty: the sets' own description is not stored in the model).
//
// Ownership and threads: as TPLayer.

#include "TavoloProducer/document/animatedsets/TPAnimatedSet.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"

class TPLayerAnimatedSet : public TPLayer {
    FND_CLASS(TPLayerAnimatedSet, TPLayer)
public:
    TPLayerAnimatedSet();
    ~TPLayerAnimatedSet() override;
    /// A new, empty animated-set layer.
    static fnd::Ref<TPLayerAnimatedSet> animatedLayer();

    const std::vector<fnd::Ref<TPAnimatedSet>>& animatedSets() const noexcept { return mAnimatedSets; }
    /// The old sets leave the model and end their observations; the new ones
    /// are inserted when the layer is bound; duration and start times follow.
    void setAnimatedSets(std::vector<fnd::Ref<TPAnimatedSet>> sets);

    void insertEffectContainersAtIndex(const std::vector<fnd::Ref<TPEffectContainer>>& containers, int64_t index) override;
    void removeEffectContainersAtIndices(const fnd::IndexSet& indexes) override;
    /// Reorders the list only: the model, the duration and the undo stack are untouched.
    void moveEffectContainersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index) override;
    void setAudioPlaylist(const fnd::Ref<TPAudioPlaylist>& playlist) override;
    bool isAnimatedSetLayer() const override { return true; }

    const fnd::Ref<TCContainerParallelizer>& layerParallelizer() const noexcept { return mParallelizer; }
    /// Binds the containers to new model effect containers, inserts the sets
    /// and binds the playlist; none unbinds them.
    void setLayerParallelizer(fnd::Ref<TCContainerParallelizer> parallelizer);

    /// Each shown container starts at its set's start plus its featuring time;
    /// unfeatured containers keep theirs.
    void resetStartTimes() override;
    void cleanup() override;
    void recreateWithPlug(const fnd::Ref<TCPlugParallel>& plug) override;

    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;
    fnd::String description() const override;

protected:
    fnd::Ref<TPLayer> makeEmptyLayer() const override;

private:
    TPChildListHooks<TPLayer, TPEffectContainer> containerHooks();
    void bindPlaylist();
    void bindContainer(TPEffectContainer& container);

    std::vector<fnd::Ref<TPAnimatedSet>> mAnimatedSets;
    fnd::Ref<TCContainerParallelizer> mParallelizer;
};
