// The effect patches' shared conventions.

#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "appkit/Color.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/Log.hpp"
#include "qc/OpenGLContext.hpp"

#include <cmath>
#include <string>

namespace treffects {

namespace {

bool isColorPort(const qc::Port& port) { return port.valueType() == qc::ValueType::Color; }

// Sets a saved value on an input, reading colours from their archives;
// false when it does not fit.
bool setSavedValue(qc::Port& port, const fnd::Value& value)
{
    if (isColorPort(port)) {
        if (const auto* data = dynamic_cast<const fnd::Data*>(value.objectPointer())) {
            std::optional<qc::Color> color = unarchivedColor(*data);
            if (!color)
                return false;
            port.setColorValue(*color);
            return true;
        }
    }
    if (value.isNumber() && !std::isfinite(value.doubleValue()))
        return false;
    return port.setValue(value);
}

void logRefused(const qc::Patch& patch, const std::string& key)
{
    patch.logMessage("saved value for \"" + key + "\" does not fit its port; skipped");
}

} // namespace

qc::Port* numberInput(qc::Patch& patch, const char* key, double value, std::optional<double> minimum,
    std::optional<double> maximum)
{
    qc::Port* port = patch.createInput(qc::PortType::Number, key);
    if (!port)
        return nullptr;
    if (minimum)
        port->setMinDoubleValue(*minimum);
    if (maximum)
        port->setMaxDoubleValue(*maximum);
    port->setDoubleValue(value);
    return port;
}

qc::Port* indexInput(qc::Patch& patch, const char* key, uint32_t value, std::optional<uint32_t> maximum)
{
    qc::Port* port = patch.createInput(qc::PortType::Index, key);
    if (!port)
        return nullptr;
    if (maximum)
        port->setMaxIndexValue(*maximum);
    port->setIndexValue(value);
    return port;
}

qc::Port* booleanInput(qc::Patch& patch, const char* key, bool value)
{
    qc::Port* port = patch.createInput(qc::PortType::Boolean, key);
    if (port)
        port->setBooleanValue(value);
    return port;
}

bool allMade(std::initializer_list<const qc::Port*> ports)
{
    for (const qc::Port* port : ports)
        if (!port)
            return false;
    return true;
}

fnd::Ref<fnd::Data> archivedColor(const qc::Color& c)
{
    auto color = appkit::Color::colorWithCalibratedRed(c.red, c.green, c.blue, c.alpha);
    return fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(color));
}

std::optional<qc::Color> unarchivedColor(const fnd::Data& data)
{
    fnd::Ref<fnd::Error> error;
    const fnd::Value value = fnd::KeyedUnarchiver::unarchive(data, { &appkit::Color::staticClass() }, &error);
    const auto* color = dynamic_cast<const appkit::Color*>(value.objectPointer());
    if (!color)
        return std::nullopt;
    const double c[4] = { color->redComponent(), color->greenComponent(), color->blueComponent(), color->alphaComponent() };
    for (double v : c)
        if (!std::isfinite(v))
            return std::nullopt;
    return qc::Color { float(c[0]), float(c[1]), float(c[2]), float(c[3]) };
}

bool skipsByDefault(const qc::Port& port)
{
    return port.valueType() == qc::ValueType::Image || port.key().rfind('_', 0) == 0;
}

void addInputSnapshot(const qc::Patch& patch, fnd::Dictionary& state, const SnapshotSkip& skip)
{
    for (qc::Port* port : patch.inputPorts()) {
        if (skip(*port) || port->valueType() == qc::ValueType::Structure)
            continue;
        if (isColorPort(*port)) {
            if (auto data = archivedColor(port->colorValue()))
                state.setObject(fnd::Value(data), fnd::Value(fnd::String(port->key())));
            continue;
        }
        fnd::Value value = port->value();
        if (value)
            state.setObject(value, fnd::Value(fnd::String(port->key())));
    }
}

void applyInputSnapshot(qc::Patch& patch, const fnd::Dictionary& state, const SnapshotSkip& skip)
{
    fnd::Ref<fnd::Array> keys = state.allKeys();
    for (const fnd::Value& key : *keys) {
        if (!key.isString())
            continue;
        const std::string name = key.stringValue().str();
        qc::Port* port = patch.portForKey(name);
        if (!port || !port->isInput() || skip(*port) || port->valueType() == qc::ValueType::Structure)
            continue; // a port the class no longer has, or one never saved
        if (!setSavedValue(*port, state.objectForKey(key)))
            logRefused(patch, name);
    }
}

void addNamedKeys(const qc::Patch& patch, fnd::Dictionary& state, NamedKeys keys)
{
    for (const auto& [stateKey, portKey] : keys) {
        qc::Port* port = patch.portForKey(portKey);
        if (!port)
            continue;
        fnd::Value value = isColorPort(*port) ? fnd::Value(archivedColor(port->colorValue())) : port->value();
        if (value)
            state.setObject(value, fnd::Value(fnd::String(stateKey)));
    }
}

void applyNamedKeys(qc::Patch& patch, const fnd::Dictionary& state, NamedKeys keys)
{
    for (const auto& [stateKey, portKey] : keys) {
        fnd::Value value = state.objectForKey(fnd::Value(fnd::String(stateKey)));
        qc::Port* port = patch.portForKey(portKey);
        if (!value || !port || !port->isInput())
            continue;
        if (!setSavedValue(*port, value))
            logRefused(patch, stateKey);
    }
}

TRQCLayer* enclosingLayer(const qc::Patch& patch)
{
    for (qc::Patch* p = patch.parentPatch(); p; p = p->parentPatch())
        if (auto* layer = dynamic_cast<TRQCLayer*>(p))
            return layer;
    return nullptr;
}

bool isOpenGLContext(qc::Context& context) { return dynamic_cast<qc::OpenGLContext*>(&context) != nullptr; }

} // namespace treffects
