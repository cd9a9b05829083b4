// The effect timer and the effect slide timer.

#include "TavoloRenderer/Source/descriptions/patches/TRQCEffectTimer.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRTimerSupport.hpp"
#include "fnd/Dictionary.hpp"
#include "qc/Structure.hpp"

#include <cmath>

namespace {

// A number of a slide's settings member (a structure or a dictionary); 0
// when missing or not a finite number.
double trSlideSetting(const fnd::Value& member, const char* key)
{
    fnd::Value v;
    if (auto structure = member.as<qc::Structure>())
        v = structure->memberForKey(key);
    else if (auto dict = member.asDictionary())
        v = dict->objectForKey(key);
    if (!v.isNumber())
        return 0;
    double d = v.doubleValue();
    return std::isfinite(d) ? d : 0;
}

} // namespace

TRQCEffectTimer::~TRQCEffectTimer() { mOutputTimePort = mOutputPhaseTimePort = nullptr; }

fnd::Ref<TRQCEffectTimer> TRQCEffectTimer::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCEffectTimer>("TRQCEffectTimer", identifier);
}

bool TRQCEffectTimer::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mOutputTimePort = createOutput(qc::PortType::Number, "outputTime");
    mOutputPhaseTimePort = createOutput(qc::PortType::Number, "outputPhaseTime");
    return mOutputTimePort && mOutputPhaseTimePort;
}

void TRQCEffectTimer::setPlug(const TCPlug* plug)
{
    mNeedsUpdate.store(false, std::memory_order_release);
    fnd::Ref<TCPlug> snapshot = plug ? plug->snapshot() : nullptr;
    std::lock_guard<std::mutex> guard(mPlugLock);
    mPlug = std::move(snapshot);
}

fnd::Ref<TCPlug> TRQCEffectTimer::plug() const
{
    std::lock_guard<std::mutex> guard(mPlugLock);
    return mPlug;
}

// The plug's time and the authored phase time at `t`.
template <typename Sink>
void TRQCEffectTimer::computeOutputs(double t, Sink&& sink) const
{
    fnd::Ref<TCPlug> snapshot = plug();
    const double pin = snapshot ? snapshot->phaseInDuration() : 0;
    const double main = snapshot ? snapshot->mainDuration() : 0;
    const double pout = snapshot ? snapshot->phaseOutDuration() : 0;
    const double loops = snapshot ? snapshot->numberOfLoops() : 0;
    // Without a loop count (no plug) the loop has no length.
    const double loop = loops > 0 ? main / loops : 0;
    const double din = mDefaultPhaseInDuration, dmain = mDefaultMainDuration,
                 dout = mDefaultPhaseOutDuration;

    double time, phaseTime;
    if (t <= pin) {
        time = t;
        phaseTime = pin > 0 ? din * t / pin : 0;
    } else if (t < pin + main) {
        const double u = loop > 0 ? std::fmod(t - pin, loop) : 0;
        time = pin + u;
        phaseTime = loop > 0 ? din + dmain * u / loop : din;
    } else {
        const double x = t - pin - main;
        time = pin + loop + x;
        phaseTime = pout > 0 ? din + dmain + dout * x / pout : din + dmain;
    }
    sink.number(*mOutputTimePort, time);
    sink.number(*mOutputPhaseTimePort, phaseTime);
}

bool TRQCEffectTimer::execute(qc::Context&, double t, const fnd::Value&)
{
    computeOutputs(t, trpatches::PortWriter {});
    return true;
}

bool TRQCEffectTimer::forecastOutputs(const qc::Context&, double t, qc::OutputForecast& forecast) const
{
    computeOutputs(t, trpatches::PortForecaster { forecast });
    return true;
}

fnd::Ref<fnd::Dictionary> TRQCEffectTimer::state() const
{
    auto state = qc::Patch::state();
    state->setObject(fnd::Value(mDefaultPhaseInDuration), "defaultPhaseInDuration");
    state->setObject(fnd::Value(mDefaultMainDuration), "defaultMainDuration");
    state->setObject(fnd::Value(mDefaultPhaseOutDuration), "defaultPhaseOutDuration");
    if (auto snapshot = plug())
        state->setObject(fnd::Value(snapshot->imprint()), "plug");
    return state;
}

bool TRQCEffectTimer::setState(const fnd::Value& value)
{
    bool answer = qc::Patch::setState(value);
    auto dict = value.asDictionary();
    if (!dict)
        return answer;
    trpatches::readStateNumber(*this, *dict, "defaultPhaseInDuration", &mDefaultPhaseInDuration);
    trpatches::readStateNumber(*this, *dict, "defaultMainDuration", &mDefaultMainDuration);
    trpatches::readStateNumber(*this, *dict, "defaultPhaseOutDuration", &mDefaultPhaseOutDuration);
    fnd::Value stored = dict->objectForKey("plug");
    if (stored) {
        auto rebuilt = trpatches::plugFromImprint<TCPlug>(*this, stored, "TCPlug");
        std::lock_guard<std::mutex> guard(mPlugLock);
        mPlug = std::move(rebuilt);
    }
    return answer;
}

TRQCEffectSlideTimer::~TRQCEffectSlideTimer()
{
    mPhaseTimePort = mSlideIndexPort = mSlideSettingsPort = nullptr;
    mDefaultPhaseInDurationPort = mDefaultMainDurationPort = mDefaultPhaseOutDurationPort = nullptr;
    mSlidePhaseIndexPort = mSlidePhaseDurationPort = mSlidePhaseTimePort = mSlideEnabledPort
        = nullptr;
}

fnd::Ref<TRQCEffectSlideTimer> TRQCEffectSlideTimer::createWithIdentifier(
    const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCEffectSlideTimer>("TRQCEffectSlideTimer", identifier);
}

bool TRQCEffectSlideTimer::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mPhaseTimePort = createInput(qc::PortType::Number, "phaseTime");
    mSlideIndexPort = createInput(qc::PortType::Index, "slideIndex");
    mSlideSettingsPort = createInput(qc::PortType::Structure, "slideSettings");
    mDefaultPhaseInDurationPort = createInput(qc::PortType::Number, "defaultPhaseInDuration");
    mDefaultMainDurationPort = createInput(qc::PortType::Number, "defaultMainDuration");
    mDefaultPhaseOutDurationPort = createInput(qc::PortType::Number, "defaultPhaseOutDuration");
    mSlidePhaseIndexPort = createOutput(qc::PortType::Index, "slidePhaseIndex");
    mSlidePhaseDurationPort = createOutput(qc::PortType::Number, "slidePhaseDuration");
    mSlidePhaseTimePort = createOutput(qc::PortType::Number, "slidePhaseTime");
    mSlideEnabledPort = createOutput(qc::PortType::Boolean, "slideEnabled");
    return mPhaseTimePort && mSlideIndexPort && mSlideSettingsPort && mDefaultPhaseInDurationPort
        && mDefaultMainDurationPort && mDefaultPhaseOutDurationPort && mSlidePhaseIndexPort
        && mSlidePhaseDurationPort && mSlidePhaseTimePort && mSlideEnabledPort;
}

bool TRQCEffectSlideTimer::execute(qc::Context&, double, const fnd::Value&)
{
    const double p = mPhaseTimePort->doubleValue();
    const double din = mDefaultPhaseInDurationPort->doubleValue();
    const double dmain = mDefaultMainDurationPort->doubleValue();
    const double dout = mDefaultPhaseOutDurationPort->doubleValue();

    uint32_t phase;
    double duration, time;
    if (p >= din + dmain) {
        phase = 2;
        duration = dout;
        time = p - (din + dmain);
    } else if (p >= din) {
        phase = 1;
        duration = dmain;
        time = p - din;
    } else {
        phase = 0;
        duration = din;
        time = p;
    }
    bool enabled = true;

    auto settings = mSlideSettingsPort->structureValue();
    const uint32_t k = mSlideIndexPort->indexValue();
    if (settings && settings->count() > k && phase != 1) {
        fnd::Value member = settings->memberAtIndex(k);
        const bool in = phase == 0;
        const double a = trSlideSetting(member, in ? "phaseInStart" : "phaseOutStart");
        const double b = trSlideSetting(member, in ? "phaseInEnd" : "phaseOutEnd");
        const double whole = in ? din : dout;
        const double offset = a * whole;
        duration = (a == 0 && b == 0) ? whole : (b - a) * whole;
        time -= offset;
        if (in)
            enabled = !(time < 0);
        else
            enabled = !(time > duration);
    }
    mSlidePhaseIndexPort->setIndexValue(phase);
    mSlidePhaseDurationPort->setDoubleValue(duration);
    mSlidePhaseTimePort->setDoubleValue(time);
    mSlideEnabledPort->setBooleanValue(enabled);
    return true;
}
