#pragma once
// TPEffectContainer: one step of a serial layer, with its timing and its
// transition. This is the part the layer and the serial kind rely on: the
// parent link, duration and start time, the transition's durations and its
// switch, and the model binding; effects and the transition object come with
// the effect-container classes built on top of it.
//
// Ownership: owned by its layer; the layer link is a plain pointer set only
// by the layer. Shares its model plug and container with the model.
// Threads: the caller's; no lock of its own.

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Plugs/TCPlug.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Object.hpp"

#include <algorithm>

class TPLayer;

class TPEffectContainer : public fnd::Object, public fnd::Coding {
    FND_CLASS(TPEffectContainer, fnd::Object)
public:
    TPEffectContainer() = default;
    static fnd::Ref<TPEffectContainer> effectContainer();

    TPLayer* parentLayer() const noexcept { return mParentLayer; }
    /// Raises "ManyToOneException" when it has a layer and `layer` is not null.
    void setParentLayer(TPLayer* layer);

    /// The container's own length in seconds.
    double duration() const noexcept { return mDuration; }
    void setDuration(double seconds);
    double startTime() const noexcept { return mStartTime; }
    void setStartTime(double seconds) { mStartTime = seconds; }
    /// The transition into the next container, and the one from the previous.
    double outroTransitionDuration() const noexcept { return mOutroTransitionDuration; }
    void setOutroTransitionDuration(double seconds);
    double introTransitionDuration() const noexcept { return mIntroTransitionDuration; }
    void setIntroTransitionDuration(double seconds) { mIntroTransitionDuration = seconds; }

    /// Whether the transition overlaps the next container.
    bool isTransitionConnected() const noexcept { return mTransitionConnected; }
    /// Switches the transition off: the layer pads its running time by it.
    void disconnectTransition();
    /// Switches it on again and takes the padding back.
    void reconnectTransition();

    const fnd::Ref<TCPlug>& containerPlug() const noexcept { return mPlug; }
    /// Binds the step's plug; writes the main duration and the transition.
    void setContainerPlug(fnd::Ref<TCPlug> plug);
    const fnd::Ref<TCContainerParallelizer>& containerParallelizer() const noexcept { return mParallelizer; }
    void setContainerParallelizer(fnd::Ref<TCContainerParallelizer> container) { mParallelizer = std::move(container); }
    /// Reads the timing back from a stored plug.
    void recreateWithPlug(const fnd::Ref<TCPlug>& plug);

    /// "attributes": duration and the transition's durations and switch.
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;

private:
    void writePlug();

    TPLayer* mParentLayer = nullptr;
    fnd::Ref<TCPlug> mPlug;
    fnd::Ref<TCContainerParallelizer> mParallelizer;
    double mDuration = 0;
    double mStartTime = 0;
    double mOutroTransitionDuration = 0;
    double mIntroTransitionDuration = 0;
    bool mTransitionConnected = true;
};
