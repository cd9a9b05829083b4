#pragma once
// Private helpers of the sublayer timers: finding the enclosing layer macro
// and the size they lay their sublayers out in; the two sinks a timer's
// one calculation of its outputs writes to (the ports, or a forecast).
// Errors: none: null when there is no enclosing layer macro.
// Threads: on the thread running the composition.

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "qc/Context.hpp"
#include "qc/OutputForecast.hpp"
#include "qc/Port.hpp"

namespace trpatches {

/// The nearest enclosing layer macro above `patch`, or null when the chain
/// ends or first reaches a patch whose class name ends with "QCRenderInImage"
/// (which hides any layer macro above it).
inline TRQCLayer* enclosingLayerForTimer(const qc::Patch& patch)
{
    for (qc::Patch* p = patch.parentPatch(); p; p = p->parentPatch()) {
        if (auto* layer = dynamic_cast<TRQCLayer*>(p))
            return layer;
        if (classNameEndsWith(*p, "QCRenderInImage"))
            return nullptr;
    }
    return nullptr;
}

/// The enclosing layer macro's size, or the context's bounds without one.
inline TRFloatSize timerLayoutSize(const TRQCLayer* layer, const qc::Context& context)
{
    if (layer)
        return layer->size();
    return { float(context.bounds().size.width), float(context.bounds().size.height) };
}

/// Sets each output (execute).
struct PortWriter {
    void number(qc::Port& port, double v) const { port.setDoubleValue(v); }
    void boolean(qc::Port& port, bool v) const { port.setBooleanValue(v); }
    void color(qc::Port& port, const qc::Color& v) const { port.setColorValue(v); }
};

/// Records each output in a forecast, changing nothing (forecastOutputs).
struct PortForecaster {
    qc::OutputForecast& forecast;
    void number(const qc::Port& port, double v) const { forecast.expectNumber(port, v); }
    void boolean(const qc::Port& port, bool v) const { forecast.expectBoolean(port, v); }
    void color(const qc::Port& port, const qc::Color& v) const { forecast.expectColor(port, v); }
};

} // namespace trpatches
