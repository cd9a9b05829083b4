// The parallel sublayer timer.

#include "TavoloRenderer/Source/descriptions/patches/TRQCParallelSublayerTimer.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRTimerSupport.hpp"
#include "fnd/Dictionary.hpp"

#include <algorithm>
#include <cmath>
#include <string>

// Turns a plug's timing and geometry into output port values for one sublayer. setPlug or setState
// stores the plug under a lock, and computeOutputs takes one reference to it and derives all the
// outputs from that, so a plug replaced midway cannot mix two plugs in one pass. execute and
// forecastOutputs run that same computation and differ in the sink that receives the values. The
// enclosing layer is looked up in enable and dropped in disable, and between the two it is passed
// on for the layout size that gives the aspect ratio.
TRQCParallelSublayerTimer::~TRQCParallelSublayerTimer()
{
    mInputControlColorPort = mOutputEnabledPort = mOutputTimePort = nullptr;
    mOutputWidthPort = mOutputHeightPort = mOutputControlColorPort = nullptr;
}

fnd::Ref<TRQCParallelSublayerTimer> TRQCParallelSublayerTimer::createWithIdentifier(
    const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCParallelSublayerTimer>(
        "TRQCParallelSublayerTimer", identifier);
}

bool TRQCParallelSublayerTimer::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputControlColorPort = createInput(qc::PortType::Color, "inputControlColor");
    mOutputEnabledPort = createOutput(qc::PortType::Boolean, "outputEnabled");
    mOutputTimePort = createOutput(qc::PortType::Number, "outputTime");
    mOutputWidthPort = createOutput(qc::PortType::Number, "outputWidth");
    mOutputHeightPort = createOutput(qc::PortType::Number, "outputHeight");
    const char* axes[3] = { "X", "Y", "Z" };
    bool ok = mInputControlColorPort && mOutputEnabledPort && mOutputTimePort && mOutputWidthPort
        && mOutputHeightPort;
    // createOutput stands on the left of the && so that it runs even after an earlier failure;
    // with the operands swapped, one missing port would leave the later ones uncreated.
    for (int i = 0; i < 3; ++i)
        ok = (mOutputPositionPorts[i]
                 = createOutput(qc::PortType::Number, std::string("outputPosition") + axes[i]))
            && ok;
    for (int i = 0; i < 3; ++i)
        ok = (mOutputRotationPorts[i]
                 = createOutput(qc::PortType::Number, std::string("outputRotation") + axes[i]))
            && ok;
    mOutputControlColorPort = createOutput(qc::PortType::Color, "outputControlColor");
    return ok && mOutputControlColorPort;
}

void TRQCParallelSublayerTimer::setPlug(const TCPlugParallel* plug)
{
    // The flag is cleared before the snapshot is taken. A request set by another thread during the
    // copy then survives and leads to another update; clearing it afterwards would lose that
    // request.
    mNeedsUpdate.store(false, std::memory_order_release);
    // The copy and the cast run outside the lock, so a reader in plug() does not wait for them. A
    // snapshot of another type casts to null and counts as no plug.
    fnd::Ref<TCPlugParallel> snapshot
        = plug ? fnd::dynamicRefCast<TCPlugParallel>(plug->snapshot()) : nullptr;
    std::lock_guard<std::mutex> guard(mPlugLock);
    mPlug = std::move(snapshot);
}

fnd::Ref<TCPlugParallel> TRQCParallelSublayerTimer::plug() const
{
    // The returned reference is taken under the lock and keeps the snapshot alive for the caller,
    // even if setPlug replaces the member right afterwards.
    std::lock_guard<std::mutex> guard(mPlugLock);
    return mPlug;
}

void TRQCParallelSublayerTimer::enable(qc::Context& context)
{
    qc::Patch::enable(context);
    mParentLayer = trpatches::enclosingLayerForTimer(*this);
    if (mParentLayer)
        mParentLayer->registerLayerInfoNeeder(this);
}

void TRQCParallelSublayerTimer::disable(qc::Context& context)
{
    // The registration must be undone while the link is still known, since the layer holds an
    // unowned pointer to this timer.
    if (mParentLayer)
        mParentLayer->unregisterLayerInfoNeeder(this);
    mParentLayer = nullptr;
    qc::Patch::disable(context);
}

// What every output is at `t`, from the present inputs and plug. Binding a
// path to the snapshot, as each execution does, is the only write.
template <typename Sink>
void TRQCParallelSublayerTimer::computeOutputs(const qc::Context& context, double t, Sink&& sink) const
{
    fnd::Ref<TCPlugParallel> snapshot = plug();
    const double tin = snapshot ? snapshot->timeIn() : 0;
    const double full = snapshot ? snapshot->fullDuration() : 0;
    const double lt = trpatches::loopLocalTime(t, mLayerContainerDuration);

    // The window is half open: with time-in 2 and full duration 3 the sublayer shows from 2 up to
    // but not including 5. A zero duration gives an empty window.
    sink.boolean(*mOutputEnabledPort, tin <= lt && lt < tin + full);
    // With the same numbers, local time 1 gives 0, 4 gives 2 and 6 gives 3. The inner max keeps
    // the upper bound from falling below 0, which std::clamp requires.
    const double tau = std::clamp(lt - tin, 0.0, std::max(full, 0.0));
    sink.number(*mOutputTimePort, tau);

    const fnd::Size plugSize = snapshot ? snapshot->size() : fnd::Size {};
    sink.number(*mOutputWidthPort, plugSize.width);
    const TRFloatSize layer = trpatches::timerLayoutSize(mParentLayer, context);
    // Single precision, as the layer sizes are; a layer of no width has no aspect.
    const float r = layer.width != 0 ? layer.height / layer.width : 0.0f;
    // In a 1920 by 1080 layer r is 0.5625, so a plug height of 0.8 comes out as 0.45, while the
    // width passes through unscaled.
    sink.number(*mOutputHeightPort, plugSize.height * r);

    // The plug's normalized time; a plug of no duration stays at its start.
    const double rho = full > 0 ? tau / full : 0.0;

    fnd::Ref<fnd::Dictionary> variables;
    auto pathFor = [&](const char* key) -> fnd::Ref<TCAnimationPath> {
        return snapshot ? snapshot->animationPathForKey(fnd::String(key)) : nullptr;
    };
    if (snapshot) {
        // Numbering must be without gaps: with "param1" and "param3" present, the loop ends at the
        // missing "param2" and "param3" is not evaluated.
        for (int i = 1;; ++i) {
            std::string key = "param" + std::to_string(i);
            auto path = snapshot->animationPathForKey(fnd::String(key));
            if (!path)
                break;
            float value
                = TRUtilities::valueForScalarAnimationPath(*path, rho, 0.0f, variables.get());
            // The dictionary is made after the first value is known, so "param1" is evaluated with
            // null variables, and so are the scalar paths of a plug without parameters.
            if (!variables)
                variables = fnd::Dictionary::createMutable();
            variables->setObject(fnd::Value(value), fnd::Value(key));
        }
    }
    // A path present is bound to the snapshot first, so that keyframe times
    // relative to the plug measure against the snapshot's timing.
    auto scalar = [&](const char* key, float fallback) {
        auto path = pathFor(key);
        if (!path)
            return fallback;
        path->setPlugIfPlugAnimationPath(snapshot.get());
        return TRUtilities::valueForScalarAnimationPath(*path, rho, fallback, variables.get());
    };

    const fnd::Point plugPosition = snapshot ? snapshot->position() : fnd::Point {};
    double x = plugPosition.x, y = plugPosition.y;
    // A point path supplies both coordinates at once, and the two separate paths are then not
    // looked up. The plug's fixed position is the fallback in either case.
    if (auto path = pathFor("position")) {
        path->setPlugIfPlugAnimationPath(snapshot.get());
        fnd::Point p
            = TRUtilities::valueForPointAnimationPath(*path, rho, plugPosition, nullptr, nullptr);
        x = p.x;
        y = p.y;
    } else {
        x = scalar("positionX", float(plugPosition.x));
        y = scalar("positionY", float(plugPosition.y));
    }
    sink.number(*mOutputPositionPorts[0], x);
    // The aspect ratio is applied after the animation, so fixed and animated values scale alike: y
    // 0.5 with r 0.5625 gives 0.28125.
    sink.number(*mOutputPositionPorts[1], y * r);
    sink.number(*mOutputPositionPorts[2], 
        scalar("zPosition", snapshot ? snapshot->zPosition() : 0.0f));

    // The angles are in radians up to this point; half of pi becomes 90.
    const float degrees = float(180.0 / M_PI);
    sink.number(*mOutputRotationPorts[0], 
        scalar("xRotationAngle", snapshot ? snapshot->xRotationAngle() : 0.0f) * degrees);
    sink.number(*mOutputRotationPorts[1], 
        scalar("yRotationAngle", snapshot ? snapshot->yRotationAngle() : 0.0f) * degrees);
    sink.number(*mOutputRotationPorts[2], 
        scalar("rotationAngle", snapshot ? snapshot->rotationAngle() : 0.0f) * degrees);

    // Alpha 0.8 with opacity 0.5 gives 0.4; red, green and blue are passed on without being
    // multiplied. With no plug the fallback opacity 0 makes the colour fully transparent.
    const float opacity = scalar("opacity", snapshot ? snapshot->opacity() : 0.0f);
    const qc::Color color = mInputControlColorPort->colorValue();
    sink.color(*mOutputControlColorPort, qc::Color { color.red, color.green, color.blue, color.alpha * opacity });
}

bool TRQCParallelSublayerTimer::execute(qc::Context& context, double t, const fnd::Value&)
{
    computeOutputs(context, t, trpatches::PortWriter {});
    return true;
}

// Sharing computeOutputs with execute keeps the forecast equal to what a real pass would write; a
// new output belongs in that function, not in execute alone.
bool TRQCParallelSublayerTimer::forecastOutputs(
    const qc::Context& context, double t, qc::OutputForecast& forecast) const
{
    computeOutputs(context, t, trpatches::PortForecaster { forecast });
    return true;
}

fnd::Ref<fnd::Dictionary> TRQCParallelSublayerTimer::state() const
{
    auto state = qc::Patch::state();
    state->setObject(fnd::Value(mLayerContainerDuration), "layerContainerDuration");
    // The reference is fetched once and both tested and used, so a setPlug on another thread
    // cannot make it null in between.
    if (auto snapshot = plug())
        state->setObject(fnd::Value(snapshot->imprint()), "plug");
    return state;
}

bool TRQCParallelSublayerTimer::setState(const fnd::Value& value)
{
    bool answer = qc::Patch::setState(value);
    auto dict = value.asDictionary();
    // A value that is not a dictionary leaves the duration and the plug as they were; the base
    // class's answer is returned.
    if (!dict)
        return answer;
    trpatches::readStateNumber(*this, *dict, "layerContainerDuration", &mLayerContainerDuration);
    fnd::Value stored = dict->objectForKey("plug");
    // A missing "plug" entry keeps the current plug, whereas an entry that cannot be rebuilt
    // replaces it with null. The rebuilding is done before the lock is taken.
    if (stored) {
        auto rebuilt = trpatches::plugFromImprint<TCPlugParallel>(*this, stored, "TCPlugParallel");
        std::lock_guard<std::mutex> guard(mPlugLock);
        mPlug = std::move(rebuilt);
    }
    return answer;
}
