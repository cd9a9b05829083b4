#pragma once
// TRQCParallelSublayerTimer: the timing patch of one sublayer of a
// parallelizer layer, whose container shows several plugs at once, each in
// its own time window and place. Each frame it gives whether the sublayer is
// shown (time-in ≤ local time < time-in + full duration), its local time
// (clamped to the plug's full duration), its size and position (the plug's
// geometry is in units where the layer's height equals its width: vertical
// measures are scaled by the layer's height / width), its rotations in
// degrees and its colour (the input colour with its alpha scaled by the
// opacity). Position, depth, rotations and opacity follow the plug's
// animation paths where it has them ("position" wins over "positionX" and
// "positionY"), evaluated at the plug's normalized time; the parameter
// paths "param1", "param2", ... (up to the first missing one) are evaluated
// in turn, each with the earlier ones as variables, and all the scalar
// paths see them. A zero full duration gives normalized time 0 and a layer
// of zero width an aspect ratio of 0: nothing divides by zero. Without a
// plug every value reads 0 (off, transparent).
//
// Input "inputControlColor"; outputs "outputEnabled", "outputTime",
// "outputWidth", "outputHeight", "outputPositionX/Y/Z",
// "outputRotationX/Y/Z", "outputControlColor".
// State: "layerContainerDuration" and, with a plug, "plug" (its imprint; a
// stored plug the model's factory does not rebuild as a TCPlugParallel is
// dropped with one log line). Class answers: safe, processor, no subpatches,
// time mode 1.
// Errors: none raised: without a plug every output reads 0; a stored plug of
// the wrong form is dropped with one log line.
// Ownership: owns its snapshot and ports; the enclosing layer macro is an
// unowned link between enable and disable.
// Threads: the render thread; needsUpdate may be set from any thread, plug()
// is an atomic read.

#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"
#include "qc/Patch.hpp"

#include <atomic>
#include <mutex>

class TRQCLayer;

class TR_EXPORT TRQCParallelSublayerTimer : public qc::Patch {
public:
    /// For the patch registry, which initialises what it makes; use createWithIdentifier.
    TRQCParallelSublayerTimer() = default;
    ~TRQCParallelSublayerTimer() override;

    static fnd::Ref<TRQCParallelSublayerTimer> createWithIdentifier(
        const fnd::Value& identifier = {});
    static constexpr qc::PatchDescription kDescription = trpatches::kTimerDescription;

    /// Keeps a snapshot of `plug` (none for null) and clears needsUpdate.
    void setPlug(const TCPlugParallel* plug);
    fnd::Ref<TCPlugParallel> plug() const;

    double layerContainerDuration() const noexcept { return mLayerContainerDuration; }
    void setLayerContainerDuration(double seconds) noexcept { mLayerContainerDuration = seconds; }
    bool needsUpdate() const noexcept { return mNeedsUpdate.load(std::memory_order_acquire); }
    void setNeedsUpdate(bool value) noexcept
    {
        mNeedsUpdate.store(value, std::memory_order_release);
    }

    /// Registers with the enclosing layer macro (the walk stops at a patch
    /// whose class name ends with "QCRenderInImage").
    void enable(qc::Context& context) override;
    void disable(qc::Context& context) override;
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    /// Every output at `time`, as execute would set it from the snapshot it
    /// holds. A pending update changes nothing here: the engine's layer pass
    /// hands the timer its plug before each render, so one still pending
    /// reaches the snapshot at the next pass, ahead of that render.
    bool forecastOutputs(const qc::Context& context, double time, qc::OutputForecast& forecast) const override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    template <typename Sink>
    void computeOutputs(const qc::Context& context, double t, Sink&& sink) const;

    fnd::Ref<TCPlugParallel> mPlug; // guarded by mPlugLock
    mutable std::mutex mPlugLock;
    double mLayerContainerDuration = 0;
    TRQCLayer* mParentLayer = nullptr; // not owned
    qc::Port* mInputControlColorPort = nullptr; // ports: owned by the patch
    qc::Port* mOutputEnabledPort = nullptr;
    qc::Port* mOutputTimePort = nullptr;
    qc::Port* mOutputWidthPort = nullptr;
    qc::Port* mOutputHeightPort = nullptr;
    qc::Port* mOutputPositionPorts[3] = {};
    qc::Port* mOutputRotationPorts[3] = {};
    qc::Port* mOutputControlColorPort = nullptr;
    std::atomic<bool> mNeedsUpdate { true };
};
