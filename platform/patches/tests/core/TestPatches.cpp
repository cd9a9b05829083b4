/*
 * Small patch classes that record what is done to them, so that tests can check which patches ran,
 * when and in what order. The pass patch copies its input to its output, the consumer keeps the
 * value it saw, and the ticker puts out the time; all three count their runs. Hooks of the first
 * two add "class:key:hook" lines to one log shared by the whole process, which a test clears
 * before the part it wants to look at. The classes can be created by name once
 * registerTestPatches() has run.
 */
#include "platform/patches/tests/core/TestPatches.hpp"

#include "fnd/Exception.hpp"
#include "qc/PatchManager.hpp"

#include <mutex>

namespace qctest {

// Returns the log itself, so a reference taken early also sees later entries. It has no lock, so
// the hooks and the test must use it from one thread.
std::vector<std::string>& hookLog()
{
    static std::vector<std::string> log;
    return log;
}

void registerTestPatches()
{
    static std::once_flag once;
    // The tests' helpers call this for every patch they make; call_once keeps the registration to
    // a single time.
    std::call_once(once, [] {
        auto& m = qc::PatchManager::shared();
        m.registerNodeWithClass<PassPatch>("TestPass");
        m.registerNodeWithClass<ConsumerPatch>("TestConsumer");
        m.registerNodeWithClass<TickerPatch>("TestTicker");
        m.registerNodeWithClass<ImprintPatch>("TestImprint");
    });
}

bool PassPatch::initWithIdentifier(const fnd::Value& identifier)
{
    // The base class comes first, and a port that cannot be created makes the whole initialisation
    // fail.
    return Patch::initWithIdentifier(identifier) && createInput(qc::PortType::Number, "in")
        && createOutput(qc::PortType::Number, "out");
}

bool PassPatch::execute(qc::Context&, double time, const fnd::Value&)
{
    // Runs are counted but not logged, so a test that compares the whole log need not list them.
    ++executions;
    lastTime = time;
    portForKey("out")->setDoubleValue(portForKey("in")->doubleValue());
    return true;
}

void PassPatch::enable(qc::Context&)
{
    hookLog().push_back(className() + ":" + key() + ":enable");
}

void PassPatch::disable(qc::Context&)
{
    hookLog().push_back(className() + ":" + key() + ":disable");
}

void PassPatch::receiveMessage(qc::Context&, std::string_view name, const fnd::Value&)
{
    messages.emplace_back(name);
}

bool ConsumerPatch::initWithIdentifier(const fnd::Value& identifier)
{
    return Patch::initWithIdentifier(identifier) && createInput(qc::PortType::Number, "value");
}

bool ConsumerPatch::execute(qc::Context&, double time, const fnd::Value&)
{
    ++executions;
    lastTime = time;
    seen = portForKey("value")->doubleValue();
    hookLog().push_back(className() + ":" + key() + ":execute");
    return true;
}

void ConsumerPatch::enable(qc::Context&)
{
    hookLog().push_back(className() + ":" + key() + ":enable");
}

void ConsumerPatch::disable(qc::Context&)
{
    // The key is read when the hook runs, so a patch already removed from its parent logs
    // "TestConsumer::disable".
    hookLog().push_back(className() + ":" + key() + ":disable");
}

void ConsumerPatch::cleanup(qc::Context&)
{
    hookLog().push_back(className() + ":" + key() + ":cleanup");
}

void ConsumerPatch::receiveMessage(qc::Context&, std::string_view name, const fnd::Value&)
{
    // Stores a copy of the name, since a view need not outlive the call.
    messages.emplace_back(name);
    hookLog().push_back(className() + ":" + key() + ":" + std::string(name));
}

bool TickerPatch::initWithIdentifier(const fnd::Value& identifier)
{
    return Patch::initWithIdentifier(identifier) && createOutput(qc::PortType::Number, "time");
}

bool TickerPatch::execute(qc::Context&, double time, const fnd::Value&)
{
    ++executions;
    portForKey("time")->setDoubleValue(time);
    return true;
}

bool ImprintPatch::initWithIdentifier(const fnd::Value& identifier)
{
    return Patch::initWithIdentifier(identifier) && createInput(qc::PortType::Color, "inputColor")
        && createInput(qc::PortType::Structure, "inputStructure") && createInput(qc::PortType::String, "inputText");
}

fnd::Value ImprintPatch::valueForKey(std::string_view key) const
{
    // Only "plug" is answered here; every other key, ports and settings included, goes on to the
    // base class.
    if (key == "plug")
        return plug;
    return Patch::valueForKey(key);
}

void ImprintPatch::setValue(const fnd::Value& value, std::string_view key)
{
    if (key == "plug") {
        // Checked before the assignment, so a refused value leaves the earlier plug in place.
        if (!value.asDictionary())
            throw fnd::Exception(fnd::String("NSInvalidArgumentException"), fnd::String("plug is not a dictionary"));
        plug = value;
        return;
    }
    Patch::setValue(value, key);
}

} // namespace qctest
