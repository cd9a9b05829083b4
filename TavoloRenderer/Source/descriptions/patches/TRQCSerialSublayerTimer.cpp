// The serial sublayer timer.

#include "TavoloRenderer/Source/descriptions/patches/TRQCSerialSublayerTimer.hpp"

#include "TavoloRenderer/Source/descriptions/TRFilterAndTransitionManager.hpp"
#include "TavoloRenderer/Source/descriptions/TRSimple3DTransition.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRTimerSupport.hpp"
#include "fnd/Dictionary.hpp"

#include <algorithm>

namespace {

// Where one sublayer sits during a frame.
struct TRSerialSublayerPlacement {
    bool visible = false;
    double position[3] = { 0, 0, 0 };
    double rotation[3] = { 0, 0, 0 };
    double colorFactor = 1;
    double alphaFactor = 1;
};

} // namespace

TRQCSerialSublayerTimer::~TRQCSerialSublayerTimer()
{
    mInputControlColorPort = mOutputWidthPort = mOutputHeightPort = nullptr;
    mOutputTransitionEnabledPort = mOutputTransitionTimePort = nullptr;
    mCurrent = {};
    mNext = {};
}

fnd::Ref<TRQCSerialSublayerTimer> TRQCSerialSublayerTimer::createWithIdentifier(
    const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCSerialSublayerTimer>("TRQCSerialSublayerTimer", identifier);
}

// Fills the position, rotation and colour ports of one sublayer; the caller makes enabled and time
// itself. Names are joined from parts: the prefix "outputCurrentSublayer" gives
// "outputCurrentSublayerPositionX". One missing port fails the whole set.
bool TRQCSerialSublayerTimer::makeSublayerPorts(const char* prefix, SublayerPorts* ports)
{
    std::string p(prefix);
    const char* axes[3] = { "X", "Y", "Z" };
    for (int i = 0; i < 3; ++i)
        ports->position[i] = createOutput(qc::PortType::Number, p + "Position" + axes[i]);
    for (int i = 0; i < 3; ++i)
        ports->rotation[i] = createOutput(qc::PortType::Number, p + "Rotation" + axes[i]);
    ports->color = createOutput(qc::PortType::Color, p + "ControlColor");
    for (int i = 0; i < 3; ++i)
        if (!ports->position[i] || !ports->rotation[i])
            return false;
    return ports->color != nullptr;
}

bool TRQCSerialSublayerTimer::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputControlColorPort = createInput(qc::PortType::Color, "inputControlColor");
    mOutputWidthPort = createOutput(qc::PortType::Number, "outputWidth");
    mOutputHeightPort = createOutput(qc::PortType::Number, "outputHeight");
    mCurrent.enabled = createOutput(qc::PortType::Boolean, "outputCurrentSublayerEnabled");
    mCurrent.time = createOutput(qc::PortType::Number, "outputCurrentSublayerTime");
    mOutputTransitionEnabledPort = createOutput(qc::PortType::Boolean, "outputTransitionEnabled");
    mOutputTransitionTimePort = createOutput(qc::PortType::Number, "outputTransitionTime");
    if (!makeSublayerPorts("outputCurrentSublayer", &mCurrent))
        return false;
    mNext.enabled = createOutput(qc::PortType::Boolean, "outputNextSublayerEnabled");
    mNext.time = createOutput(qc::PortType::Number, "outputNextSublayerTime");
    if (!makeSublayerPorts("outputNextSublayer", &mNext))
        return false;
    // One missing port fails the patch, because computeOutputs dereferences them without a check.
    return mInputControlColorPort && mOutputWidthPort && mOutputHeightPort && mCurrent.enabled
        && mCurrent.time && mOutputTransitionEnabledPort && mOutputTransitionTimePort
        && mNext.enabled && mNext.time;
}

void TRQCSerialSublayerTimer::setPlug(const TCPlugSerial* plug)
{
    // Cleared before the snapshot is taken, so a request set from another thread while the copy is
    // being made is not lost.
    mNeedsUpdate.store(false, std::memory_order_release);
    fnd::Ref<TCPlugSerial> snapshot
        = plug ? fnd::dynamicRefCast<TCPlugSerial>(plug->snapshot()) : nullptr;
    std::lock_guard<std::mutex> guard(mPlugLock);
    mPlug = std::move(snapshot);
}

// Hands out a counted reference, so computeOutputs keeps its snapshot alive for the whole frame
// even if setPlug puts in another one meanwhile.
fnd::Ref<TCPlugSerial> TRQCSerialSublayerTimer::plug() const
{
    std::lock_guard<std::mutex> guard(mPlugLock);
    return mPlug;
}

void TRQCSerialSublayerTimer::enable(qc::Context& context)
{
    qc::Patch::enable(context);
    mParentLayer = trpatches::enclosingLayerForTimer(*this);
    if (mParentLayer)
        mParentLayer->registerLayerInfoNeeder(this);
}

void TRQCSerialSublayerTimer::disable(qc::Context& context)
{
    // The link is a bare pointer, so this patch must leave the layer's list before the link is
    // dropped; enable looks the layer up anew.
    if (mParentLayer)
        mParentLayer->unregisterLayerInfoNeeder(this);
    mParentLayer = nullptr;
    qc::Patch::disable(context);
}

// What every output is at `t`, from the present inputs and settings.
template <typename Sink>
void TRQCSerialSublayerTimer::computeOutputs(const qc::Context& context, double t, Sink&& sink) const
{
    // Taken once, so that both durations come from the same plug. Without a plug both are 0: no
    // transition, and the current sublayer's window is empty.
    fnd::Ref<TCPlugSerial> snapshot = plug();
    const double full = snapshot ? snapshot->fullDuration() : 0;
    const double trans = snapshot ? snapshot->transitionDuration() : 0;
    const double length = mLayerContainerDuration;
    const double start = mCurrentSublayerStartTime;

    const double lt = trpatches::loopLocalTime(t, length);
    // After the first pass, the last sublayer finishes its transition into the
    // first one at the start of the pass. A container of no length has no
    // passes to wrap around.
    const bool wrapsAround = length > 0 && t > length && trans > lt && start + full >= length;
    // Moves the start back by one pass. With length 10, start 7, full 4 and transition 1, t =
    // 10.25 has local time 0.25, so s = -3, the transition starts at 0 and progress is 0.25. On
    // the first pass, at t = 0.25, s stays 7 and this sublayer is not shown.
    const double s = wrapsAround ? start - length : start;
    const double ts = s + full - trans;
    // The window is half-open. With start 0, full 5 and transition 1 it runs from 4 up to, but not
    // including, 5. At 5 the transition is off and the current sublayer ends, while progress is
    // clamped to 1, which is what keeps the next sublayer enabled below. A transition of no length
    // leaves the window empty and progress at 0.
    const bool transitionEnabled = ts <= lt && lt < ts + trans;
    const double progress = trans > 0 ? std::clamp((lt - ts) / trans, 0.0, 1.0) : 0.0;
    sink.boolean(*mOutputTransitionEnabledPort, transitionEnabled);
    sink.number(*mOutputTransitionTimePort, progress);

    const qc::Color color = mInputControlColorPort->colorValue();
    const TRFloatSize size = trpatches::timerLayoutSize(mParentLayer, context);
    sink.number(*mOutputWidthPort, size.width);
    sink.number(*mOutputHeightPort, size.height);

    const fnd::String transitionID = mTransitionID.value_or(fnd::String());
    const bool builtIn3D
        = TRFilterAndTransitionManager::sharedManager().typeForTransitionID(transitionID) == 0;

    // Outside the transition a sublayer gets the hidden default, so the enabled outputs below need
    // tests of their own for that time. During it, a transition whose type is not 0 shows both
    // sublayers in place; only type 0 asks Simple3DTransitionValues for a movement.
    auto place = [&](bool source, bool fade) {
        TRSerialSublayerPlacement placement;
        if (!transitionEnabled)
            return placement;
        if (!builtIn3D) {
            placement.visible = true;
            return placement;
        }
        Simple3DTransitionValues(source, progress, mSubtype, mDirection, size.width, size.height,
            fade, &placement.visible, &placement.position[0], &placement.position[1],
            &placement.position[2], &placement.rotation[0], &placement.rotation[1],
            &placement.rotation[2], &placement.colorFactor, &placement.alphaFactor);
        return placement;
    };
    auto write = [&](const SublayerPorts& ports, const TRSerialSublayerPlacement& placement) {
        for (int i = 0; i < 3; ++i) {
            sink.number(*ports.position[i], placement.position[i]);
            sink.number(*ports.rotation[i], placement.rotation[i]);
        }
        sink.color(*ports.color,
            qc::Color { float(color.red * placement.colorFactor), float(color.green * placement.colorFactor),
                float(color.blue * placement.colorFactor), float(color.alpha * placement.alphaFactor) });
    };

    // The current sublayer is asked to fade only when the next one is not opaque.
    const TRSerialSublayerPlacement current = place(true, !mNextSublayerIsOpaque);
    sink.boolean(*mCurrent.enabled, transitionEnabled ? current.visible : (s <= lt && lt < s + full));
    // With contents held still, the current sublayer stays at full - trans, the time it has
    // reached as the transition starts, so it does not jump: full 5 and trans 1 hold it at 4. The
    // inner max keeps the upper bound of std::clamp from falling below the lower one, which
    // std::clamp does not allow.
    sink.number(*mCurrent.time,
        transitionEnabled && mTransitionNoContentsMotion ? full - trans
                                                         : std::clamp(lt - s, 0.0, std::max(full, 0.0)));
    write(mCurrent, current);

    const TRSerialSublayerPlacement next = place(false, true);
    sink.boolean(*mNext.enabled, (transitionEnabled && next.visible) || progress >= 1);
    // Held still, the next sublayer shows its time trans, which is also what lt - ts gives when
    // the transition ends, so it plays on from there without a jump. Before the transition it
    // waits at 0.
    sink.number(*mNext.time, transitionEnabled && mTransitionNoContentsMotion ? trans : std::max(lt - ts, 0.0));
    write(mNext, next);
}

bool TRQCSerialSublayerTimer::execute(qc::Context& context, double t, const fnd::Value&)
{
    computeOutputs(context, t, trpatches::PortWriter {});
    return true;
}

bool TRQCSerialSublayerTimer::forecastOutputs(
    const qc::Context& context, double t, qc::OutputForecast& forecast) const
{
    computeOutputs(context, t, trpatches::PortForecaster { forecast });
    return true;
}

fnd::Ref<fnd::Dictionary> TRQCSerialSublayerTimer::state() const
{
    auto state = qc::Patch::state();
    state->setObject(fnd::Value(mCurrentSublayerStartTime), "currentSublayerStartTime");
    state->setObject(fnd::Value(mTransitionNoContentsMotion), "transitionNoContentsMotion");
    state->setObject(fnd::Value(mLayerContainerDuration), "layerContainerDuration");
    // The key is left out without a plug, and setState then keeps whatever snapshot the patch
    // already has.
    if (auto snapshot = plug())
        state->setObject(fnd::Value(snapshot->imprint()), "plug");
    return state;
}

bool TRQCSerialSublayerTimer::setState(const fnd::Value& value)
{
    bool answer = qc::Patch::setState(value);
    auto dict = value.asDictionary();
    if (!dict)
        return answer;
    trpatches::readStateNumber(
        *this, *dict, "currentSublayerStartTime", &mCurrentSublayerStartTime);
    trpatches::readStateBool(
        *this, *dict, "transitionNoContentsMotion", &mTransitionNoContentsMotion);
    trpatches::readStateNumber(*this, *dict, "layerContainerDuration", &mLayerContainerDuration);
    fnd::Value stored = dict->objectForKey("plug");
    if (stored) {
        // Rebuilt before the lock is taken, so plug() waits only while the pointer changes hands.
        auto rebuilt = trpatches::plugFromImprint<TCPlugSerial>(*this, stored, "TCPlugSerial");
        std::lock_guard<std::mutex> guard(mPlugLock);
        mPlug = std::move(rebuilt);
    }
    return answer;
}
