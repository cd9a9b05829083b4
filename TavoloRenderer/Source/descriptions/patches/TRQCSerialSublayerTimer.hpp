#pragma once
// TRQCSerialSublayerTimer: the timing patch of a serializer layer, whose
// container plays its plugs one after another, each overlapping the next by
// the transition between them. The engine hands it the current sublayer's
// plug (kept as a detached snapshot), that sublayer's start on the
// container's time line, the length of one pass of the container, and the
// id, subtype and direction of the closing transition. Each frame it gives
// whether the current sublayer, the next one and the transition are shown,
// the local time of each sublayer, the transition's progress (0 to 1) and,
// for the built-in 3D transition kind, the sublayers' position, rotation
// (degrees) and colour. The size outputs follow the enclosing layer macro
// (or the context's bounds). On the first pass (t ≤ L) there is no
// wrap-around; later, the last sublayer's transition into the first one runs
// at the start of each pass. A container length L ≤ 0 gives local time 0 and
// no wrap-around.
//
// Input "inputControlColor"; outputs "outputWidth", "outputHeight",
// "outputCurrentSublayerEnabled", "outputCurrentSublayerTime",
// "outputTransitionEnabled", "outputTransitionTime",
// "outputCurrentSublayerPositionX/Y/Z", "outputCurrentSublayerRotationX/Y/Z",
// "outputCurrentSublayerControlColor", "outputNextSublayerEnabled",
// "outputNextSublayerTime", "outputNextSublayerPositionX/Y/Z",
// "outputNextSublayerRotationX/Y/Z", "outputNextSublayerControlColor".
// State: "currentSublayerStartTime", "transitionNoContentsMotion",
// "layerContainerDuration" and, with a plug, "plug" (its imprint). A stored
// plug that the model's factory does not rebuild as a TCPlugSerial is
// dropped with one log line. Class answers: safe, processor, no subpatches,
// time mode 1.
// Errors: none raised: a length of 0 or less gives local time 0; a stored plug
// of the wrong form is dropped with one log line.
// Ownership: owns its snapshot and ports; the enclosing layer macro is an
// unowned link between enable and disable.
// Threads: the setters and execute run on the render thread; needsUpdate
// may be set from any thread; plug() is an atomic read.

#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"
#include "qc/Patch.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

class TRQCLayer;

class TR_EXPORT TRQCSerialSublayerTimer : public qc::Patch {
public:
    /// For the patch registry, which initialises what it makes; use createWithIdentifier.
    TRQCSerialSublayerTimer() = default;
    ~TRQCSerialSublayerTimer() override;

    static fnd::Ref<TRQCSerialSublayerTimer> createWithIdentifier(
        const fnd::Value& identifier = {});
    static constexpr qc::PatchDescription kDescription = trpatches::kTimerDescription;

    /// Keeps a snapshot of `plug` (none for null) and clears needsUpdate.
    void setPlug(const TCPlugSerial* plug);
    fnd::Ref<TCPlugSerial> plug() const;

    double currentSublayerStartTime() const noexcept { return mCurrentSublayerStartTime; }
    void setCurrentSublayerStartTime(double seconds) noexcept
    {
        mCurrentSublayerStartTime = seconds;
    }
    double layerContainerDuration() const noexcept { return mLayerContainerDuration; }
    void setLayerContainerDuration(double seconds) noexcept { mLayerContainerDuration = seconds; }
    bool transitionNoContentsMotion() const noexcept { return mTransitionNoContentsMotion; }
    void setTransitionNoContentsMotion(bool value) noexcept { mTransitionNoContentsMotion = value; }
    bool needsUpdate() const noexcept { return mNeedsUpdate.load(std::memory_order_acquire); }
    void setNeedsUpdate(bool value) noexcept
    {
        mNeedsUpdate.store(value, std::memory_order_release);
    }
    /// Stored and reported only.
    bool currentSublayerIsOpaque() const noexcept { return mCurrentSublayerIsOpaque; }
    void setCurrentSublayerIsOpaque(bool value) noexcept { mCurrentSublayerIsOpaque = value; }
    bool nextSublayerIsOpaque() const noexcept { return mNextSublayerIsOpaque; }
    void setNextSublayerIsOpaque(bool value) noexcept { mNextSublayerIsOpaque = value; }
    uint8_t subtype() const noexcept { return mSubtype; }
    void setSubtype(uint8_t value) noexcept { mSubtype = value; }
    uint8_t direction() const noexcept { return mDirection; }
    void setDirection(uint8_t value) noexcept { mDirection = value; }
    const std::optional<fnd::String>& transitionID() const noexcept { return mTransitionID; }
    void setTransitionID(const std::optional<fnd::String>& identifier)
    {
        mTransitionID = identifier;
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
    struct SublayerPorts {
        qc::Port* enabled = nullptr;
        qc::Port* time = nullptr;
        qc::Port* position[3] = {};
        qc::Port* rotation[3] = {};
        qc::Port* color = nullptr;
    };
    bool makeSublayerPorts(const char* prefix, SublayerPorts* ports);
    template <typename Sink>
    void computeOutputs(const qc::Context& context, double t, Sink&& sink) const;

    fnd::Ref<TCPlugSerial> mPlug; // guarded by mPlugLock
    mutable std::mutex mPlugLock;
    double mCurrentSublayerStartTime = 0;
    bool mTransitionNoContentsMotion = false;
    double mLayerContainerDuration = 0;
    TRQCLayer* mParentLayer = nullptr; // not owned
    qc::Port* mInputControlColorPort = nullptr; // ports: owned by the patch
    qc::Port* mOutputWidthPort = nullptr;
    qc::Port* mOutputHeightPort = nullptr;
    qc::Port* mOutputTransitionEnabledPort = nullptr;
    qc::Port* mOutputTransitionTimePort = nullptr;
    SublayerPorts mCurrent;
    SublayerPorts mNext;
    std::atomic<bool> mNeedsUpdate { true };
    bool mCurrentSublayerIsOpaque = true;
    bool mNextSublayerIsOpaque = true;
    std::optional<fnd::String> mTransitionID;
    uint8_t mSubtype = 0;
    uint8_t mDirection = 0;
};
