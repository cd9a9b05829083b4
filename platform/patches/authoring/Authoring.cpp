// Authoring compositions through the runtime's API, with every refusal
// recorded as a fault.

#include "qc/Authoring.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "qc/Composition.hpp"
#include "qc/PatchManager.hpp"
#include "qc/Port.hpp"

#include <cstring>

namespace qc {

namespace {

// The error shares the domain of composition files; the description goes under the key for the
// localized description.
fnd::Ref<fnd::Error> authoringError(int code, const std::string& description)
{
    auto info = fnd::Dictionary::create({ { "NSLocalizedDescription", fnd::Value(description) } });
    return fnd::Error::create(kCompositionErrorDomain, code, info);
}

std::string quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

} // namespace

// An unknown class is recorded and gives null, so a caller may carry on and look at the faults at
// the end. No method clears them, and a single one makes write() refuse.
fnd::Ref<Patch> Author::make(std::string_view className, const fnd::Value& identifier)
{
    auto patch = PatchManager::shared().createPatchWithName(className, identifier);
    if (!patch)
        fault(std::string("unknown patch class ") + quoted(className));
    return patch;
}

Patch* Author::add(Patch& macro, std::string_view className, std::string key, const fnd::Value& identifier)
{
    auto patch = make(className, identifier);
    if (!patch)
        return nullptr;
    // The Ref is moved into the other overload, so the plain pointer is taken first. It is
    // returned only when the macro has accepted the patch and owns it.
    Patch* raw = patch.get();
    return add(macro, std::move(patch), std::move(key)) ? raw : nullptr;
}

bool Author::add(Patch& macro, fnd::Ref<Patch> patch, std::string key)
{
    if (!patch) {
        fault(std::string("no patch to add under ") + quoted(key));
        return false;
    }
    // Copied before the move, because the patch can no longer be asked for its name once
    // addSubpatch has refused it. The key is passed without a move for the same reason.
    std::string className = patch->className();
    if (!macro.addSubpatch(std::move(patch), key)) {
        fault(quoted(macro.className()) + " refused a " + quoted(className) + " under " + quoted(key));
        return false;
    }
    return true;
}

Connection* Author::connect(Patch& macro, std::string_view fromNode, std::string_view fromPort,
    std::string_view toNode, std::string_view toPort, std::string key)
{
    std::string what = quoted(std::string(fromNode) + "." + std::string(fromPort)) + " -> "
        + quoted(std::string(toNode) + "." + std::string(toPort));
    Patch* from = macro.nodeForKey(fromNode);
    Patch* to = macro.nodeForKey(toNode);
    if (!from || !to) {
        // Names the one that is missing, or the source node when both are. The port check below
        // picks its name the same way.
        fault(std::string("connection ") + what + std::string(": no node ") + quoted(from ? toNode : fromNode));
        return nullptr;
    }
    Port* source = from->portForKey(fromPort);
    Port* destination = to->portForKey(toPort);
    if (!source || !destination) {
        fault(std::string("connection ") + what + std::string(": no port ") + quoted(source ? toPort : fromPort));
        return nullptr;
    }
    Connection* connection = macro.createConnection(source, destination, std::move(key));
    if (!connection)
        fault(std::string("connection ") + what + ": refused");
    return connection;
}

Port* Author::publish(Patch& macro, std::string_view node, std::string_view port, std::string key)
{
    // The text is built before the key is moved into createProxyPort, so a refusal can still name
    // it.
    std::string what = quoted(std::string(node) + "." + std::string(port)) + " as " + quoted(key);
    Patch* patch = macro.nodeForKey(node);
    // A missing node also gives a null port, so one check covers both cases and the message tells
    // them apart.
    Port* original = patch ? patch->portForKey(port) : nullptr;
    if (!original) {
        fault(std::string("publication ") + what + ": no " + (patch ? "port" : "node"));
        return nullptr;
    }
    Port* proxy = macro.createProxyPort(original, std::move(key));
    if (!proxy)
        fault(std::string("publication ") + what + ": refused");
    return proxy;
}

bool Author::set(Patch& patch, std::string_view portKey, const fnd::Value& value)
{
    Port* port = patch.portForKey(portKey);
    // An output port under this key counts as missing, because only inputs can be set.
    if (!port || !port->isInput()) {
        fault(quoted(patch.className()) + " has no input " + quoted(portKey));
        return false;
    }
    if (!port->setValue(value)) {
        fault(std::string("input ") + quoted(portKey) + " of " + quoted(patch.className()) + ": the value does not fit its "
            + std::string(port->portClass()));
        return false;
    }
    return true;
}

// Runs its checks from cheapest to dearest, each with its own code from 20 to 24, and touches the
// target only in the last statement.
bool Author::write(const Patch& root, std::string_view path, fnd::Ref<fnd::Error>* outError)
{
    // Returns false so that each check can report and leave in one statement; a null outError only
    // drops the text.
    auto fail = [&](int code, const std::string& text) {
        if (outError)
            *outError = authoringError(code, quoted(path) + ": " + text);
        return false;
    };
    if (!faults_.empty())
        return fail(20, std::to_string(faults_.size()) + " authoring fault(s), the first: " + faults_.front());
    auto composition = Composition::fromPatch(root);
    auto bytes = composition->data();
    if (!bytes)
        return fail(21, "the patch tree has values a composition cannot hold");
    // The bytes must load back whole and write the same bytes again.
    fnd::Ref<fnd::Error> error;
    auto reloaded = Composition::fromData(bytes->bytes(), bytes->length(), &error);
    if (!reloaded)
        return fail(22, "the written composition does not load: "
                + (error ? error->localizedDescription().str() : std::string("unreadable")));
    bool complete = false;
    // A tree alone is not enough: an unknown class becomes a MissingPatch and an unresolved link
    // is only reported through the flag, so both results are tested.
    auto tree = reloaded->createPatch({}, &complete, &error);
    if (!tree || !complete)
        return fail(23, "the written composition does not load whole");
    auto again = Composition::fromPatch(*tree)->data();
    // The lengths are compared first, which keeps memcmp within both buffers.
    if (!again || again->length() != bytes->length() || std::memcmp(again->bytes(), bytes->bytes(), bytes->length()) != 0)
        return fail(24, "the written composition does not load back as the same tree");
    // Writes the composition checked above. A failure here carries the error of writeToFile, not
    // one of the codes above.
    return composition->writeToFile(path, outError);
}

} // namespace qc
