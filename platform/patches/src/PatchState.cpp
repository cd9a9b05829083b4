// Patch state dictionaries: the base keys and, for macros, the subgraph.

#include "qc/Patch.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"
#include "qc/Composition.hpp"
#include "qc/PatchManager.hpp"
#include "qc/Structure.hpp"

namespace qc {

namespace {

// The value of a port as the file stores it; nil for what is never stored.
fnd::Value encodedPortValue(const Port& port)
{
    fnd::Value v;
    switch (port.valueType()) {
    case ValueType::Image:
        return {};
    case ValueType::Structure: {
        auto s = port.structureValue();
        if (!s)
            return {};
        // Structures are turned into plain property list values first, so the validity test below
        // sees what would be stored.
        v = s->propertyList();
        break;
    }
    default:
        v = port.value();
        break;
    }
    // A value that XML property lists cannot hold becomes nil, and the caller leaves that input
    // out instead of spoiling the whole state.
    return fnd::plist::isValid(v, fnd::plist::Format::XML) ? v : fnd::Value();
}

std::string recordClassOf(const Patch& patch)
{
    // A placeholder is written under the class it stands in for, so saving does not lose the name
    // and a later load can find the real class.
    if (auto* missing = dynamic_cast<const MissingPatch*>(&patch))
        return missing->missingClassName();
    return patch.className();
}

fnd::Ref<fnd::Array> stringPair(const std::string& a, const std::string& b)
{
    return fnd::Array::create({ fnd::Value(a), fnd::Value(b) });
}

bool readStringPair(const fnd::Value& v, std::string* a, std::string* b)
{
    auto array = v.asArray();
    // Both outputs stay untouched unless the value is an array of exactly two strings.
    if (!array || array->count() != 2 || !(*array)[0].isString() || !(*array)[1].isString())
        return false;
    *a = (*array)[0].asString().str();
    *b = (*array)[1].asString().str();
    return true;
}

std::string stringOf(const fnd::Dictionary& d, const char* key, bool* ok)
{
    fnd::Value v = d.objectForKey(key);
    if (!v.isString()) {
        *ok = false;
        return {};
    }
    return v.asString().str();
}

} // namespace

// Writes what setState needs to rebuild the patch, calling itself for each subpatch. Settings
// equal to those of a fresh patch are left out, so a missing "timebase" stands for Parent and a
// missing input for its default.
fnd::Ref<fnd::Dictionary> Patch::state() const
{
    auto state = fnd::Dictionary::createMutable();
    if (timebase_ != Timebase::Parent)
        state->setObject(fnd::Value(static_cast<int>(timebase_)), "timebase");

    auto inputs = fnd::Dictionary::createMutable();
    auto addInput = [&](const Port& port) {
        // A connected input gets its value from the connection, and a default one gets it again
        // when the patch is instantiated.
        if (port.connection() || port.isDefault())
            return;
        fnd::Value v = encodedPortValue(port);
        if (v)
            inputs->setObject(v, fnd::Value(port.key()));
    };
    if (enablePort_)
        addInput(*enablePort_);
    for (const auto& p : inputs_)
        addInput(*p);
    if (inputs->count())
        state->setObject(fnd::Value(inputs), "inputs");

    if (description_.stateVersion)
        state->setObject(fnd::Value(*description_.stateVersion), "stateVersion");
    for (const char* key : description_.stateKeys) {
        // A key that throws is logged and skipped, so the remaining state is still written.
        // setState is stricter and fails on such a key.
        try {
            fnd::Value v = valueForKey(key);
            if (v && fnd::plist::isValid(v, fnd::plist::Format::XML))
                state->setObject(v, fnd::Value(key));
        } catch (const fnd::Exception&) {
            logMessage("state key \"" + std::string(key) + "\" is not readable");
        }
    }

    // A patch without subpatches still writes the graph keys when it holds unresolved links, or
    // saving would lose them.
    if (subpatches_.empty() && !unresolved_)
        return state;
    auto nodes = fnd::Array::createMutable();
    auto order = fnd::Dictionary::createMutable();
    // Nodes are written in list order and added back in that order, which preserves the running
    // order of consumers that have no explicit one.
    for (size_t i = 0; i < subpatches_.size(); ++i) {
        const Patch& child = *subpatches_[i];
        auto record = fnd::Dictionary::createMutable();
        record->setObject(fnd::Value(child.key_), "key");
        record->setObject(fnd::Value(recordClassOf(child)), "class");
        if (child.identifier_ && fnd::plist::isValid(child.identifier_, fnd::plist::Format::XML))
            record->setObject(child.identifier_, "identifier");
        record->setObject(fnd::Value(child.state()), "state");
        nodes->addObject(fnd::Value(record));
        // Only explicit orders are stored, under the child's key because positions are not part of
        // the record.
        if (order_[i])
            order->setObject(fnd::Value(*order_[i]), fnd::Value(child.key_));
    }
    state->setObject(fnd::Value(nodes), "nodes");

    auto connections = fnd::Array::createMutable();
    for (const auto& c : connections_) {
        Port* from = c->sourcePort();
        Port* to = c->destinationPort();
        // An end without a port or node cannot be named in the file.
        if (!from || !to || !from->node() || !to->node())
            continue;
        // Ends are stored as names, a node key followed by a port key, such as "Math_1" and "a".
        // rebuildGraph looks them up again.
        connections->addObject(fnd::Value(fnd::Dictionary::create({ { "key", fnd::Value(c->key()) },
            { "from", fnd::Value(stringPair(from->node()->key_, from->key())) },
            { "to", fnd::Value(stringPair(to->node()->key_, to->key())) } })));
    }
    auto publishedInputs = fnd::Array::createMutable();
    auto publishedOutputs = fnd::Array::createMutable();
    for (const auto& p : published_) {
        if (!p->originalPort() || !p->originalPort()->node())
            continue;
        auto record = fnd::Dictionary::create({ { "key", fnd::Value(p->key()) },
            { "node", fnd::Value(p->originalPort()->node()->key_) }, { "port", fnd::Value(p->originalPort()->key()) } });
        (p->isInput() ? publishedInputs : publishedOutputs)->addObject(fnd::Value(record));
    }
    // Links that could not be made while loading are written back as they were.
    if (unresolved_) {
        for (const auto& v : *unresolved_) {
            // Used without checks because keepUnresolved made each entry with a "kind" and a
            // "record". The last branch takes the remaining kind, "publishedOutput".
            auto entry = v.asDictionary();
            std::string kind = entry->objectForKey("kind").asString().str();
            fnd::Value record = entry->objectForKey("record");
            if (kind == "connection")
                connections->addObject(record);
            else if (kind == "publishedInput")
                publishedInputs->addObject(record);
            else
                publishedOutputs->addObject(record);
        }
    }
    state->setObject(fnd::Value(connections), "connections");
    state->setObject(fnd::Value(publishedInputs), "publishedInputs");
    state->setObject(fnd::Value(publishedOutputs), "publishedOutputs");
    if (order->count())
        state->setObject(fnd::Value(order), "order");
    return state;
}

// Stops at the first bad entry; values set before it remain in place.
bool Patch::applyInputs(const fnd::Value& inputs)
{
    auto dict = inputs.asDictionary();
    if (!dict)
        return false;
    for (const auto& entry : *dict) {
        if (!entry.key.isString())
            return false;
        std::string key = entry.key.asString().str();
        // The stored "_enable" goes to the patch's own enable port. Without one, the search goes
        // on to the inputs, since createInput allows that key there. Published ports are not
        // searched, so a value under their key is ignored.
        Port* port = key == "_enable" ? enablePort_.get() : nullptr;
        if (!port) {
            for (const auto& p : inputs_)
                if (p->key() == key)
                    port = p.get();
        }
        if (!port)
            continue; // unknown keys are ignored
        if (port->valueType() == ValueType::Image)
            return false; // images are never stored
        if (!port->setValue(entry.value)) {
            logMessage("input \"" + key + "\" has a value of the wrong type");
            return false;
        }
    }
    return true;
}

// Replaces the whole graph in dependency order: nodes first, then the connections, publications
// and orders that refer to them by key. Malformed data returns false with the graph possibly half
// built. A well-formed link that cannot be made is no failure; it is kept for saving.
bool Patch::rebuildGraph(const fnd::Dictionary& state)
{
    // removeSubpatch also deletes the connections and publications of each child, so no old links
    // remain when the list is empty.
    while (!subpatches_.empty())
        removeSubpatch(*subpatches_.back());
    unresolved_ = nullptr;
    auto keepUnresolved = [&](const char* kind, const fnd::Value& record) {
        // Created on first need, so a null unresolved_ means that no link was left over.
        if (!unresolved_)
            unresolved_ = fnd::Array::createMutable();
        unresolved_->addObject(
            fnd::Value(fnd::Dictionary::create({ { "kind", fnd::Value(kind) }, { "record", record } })));
    };

    fnd::Value nodesValue = state.objectForKey("nodes");
    if (nodesValue) {
        auto nodes = nodesValue.asArray();
        if (!nodes)
            return false;
        for (const auto& v : *nodes) {
            auto record = v.asDictionary();
            if (!record)
                return false;
            bool ok = true;
            std::string key = stringOf(*record, "key", &ok);
            std::string className = stringOf(*record, "class", &ok);
            // An empty key must be refused, because addSubpatch would invent one that the stored
            // links do not name.
            if (!ok || key.empty() || className.empty())
                return false;
            fnd::Value identifier = record->objectForKey("identifier");
            fnd::Value childState = record->objectForKey("state");
            if (childState && !childState.asDictionary())
                return false;
            fnd::Ref<Patch> child = PatchManager::shared().createPatchWithName(className, identifier);
            // An unavailable class does not stop the load. The placeholder receives the stored
            // identifier and state through create, so setState is not called on it.
            if (!child)
                child = MissingPatch::create(className, identifier, childState);
            else if (childState && !child->setState(childState))
                return false;
            // Fails on a duplicate key, since two nodes of the same name would make the links
            // ambiguous.
            if (!addSubpatch(child, key))
                return false;
        }
    }

    auto resolvePort = [&](const std::string& nodeKey, const std::string& portKey) -> Port* {
        Patch* node = nodeForKey(nodeKey);
        // Null for an unknown node or port, which createConnection and createProxyPort both
        // refuse.
        return node ? node->portForKey(portKey) : nullptr;
    };
    fnd::Value connectionsValue = state.objectForKey("connections");
    if (connectionsValue) {
        auto list = connectionsValue.asArray();
        if (!list)
            return false;
        for (const auto& v : *list) {
            auto record = v.asDictionary();
            if (!record)
                return false;
            bool ok = true;
            std::string key = stringOf(*record, "key", &ok);
            std::string fromNode, fromPort, toNode, toPort;
            if (!ok || !readStringPair(record->objectForKey("from"), &fromNode, &fromPort)
                || !readStringPair(record->objectForKey("to"), &toNode, &toPort))
                return false;
            // An empty key is accepted, as createConnection makes one up. If two records name the
            // same input, the later connection replaces the earlier.
            if (!createConnection(resolvePort(fromNode, fromPort), resolvePort(toNode, toPort), key))
                keepUnresolved("connection", v);
        }
    }
    for (const char* listKey : { "publishedInputs", "publishedOutputs" }) {
        fnd::Value listValue = state.objectForKey(listKey);
        if (!listValue)
            continue;
        auto list = listValue.asArray();
        if (!list)
            return false;
        bool inputs = std::string_view(listKey) == "publishedInputs";
        for (const auto& v : *list) {
            auto record = v.asDictionary();
            if (!record)
                return false;
            bool ok = true;
            std::string key = stringOf(*record, "key", &ok);
            std::string node = stringOf(*record, "node", &ok);
            std::string port = stringOf(*record, "port", &ok);
            if (!ok)
                return false;
            Port* original = resolvePort(node, port);
            // The port's direction must match the list it was stored in. An output named under
            // "publishedInputs" is kept as unresolved instead of being published as an output.
            if (!original || original->isInput() != inputs || !createProxyPort(original, key))
                keepUnresolved(inputs ? "publishedInput" : "publishedOutput", v);
        }
    }
    fnd::Value orderValue = state.objectForKey("order");
    if (orderValue) {
        auto order = orderValue.asDictionary();
        if (!order)
            return false;
        for (const auto& entry : *order) {
            if (!entry.key.isString() || !entry.value.isNumber())
                return false;
            // An order for an unknown node is skipped without failing the load.
            if (Patch* node = nodeForKey(entry.key.asString().utf8()))
                setOrder(int(entry.value.integerValue()), *node);
        }
    }
    return true;
}

// Applies a dictionary in the layout that state() writes, in stages that depend on each other. A
// nil state succeeds and changes nothing. A failure returns at once and leaves the earlier stages
// applied, so the patch should not be taken as unchanged.
bool Patch::setState(const fnd::Value& stateValue)
{
    if (!stateValue)
        return true;
    auto state = stateValue.asDictionary();
    if (!state)
        return false;
    fnd::Value timebase = state->objectForKey("timebase");
    if (timebase) {
        // Booleans are refused by name, so that true is not read as timebase 1.
        if (!timebase.isNumber() || timebase.isBool())
            return false;
        int64_t t = timebase.integerValue();
        // Checked before the cast, so only 0, 1 and 2 become a Timebase.
        if (t < 0 || t > 2)
            return false;
        // Done before the inputs are applied, because it may create the "_time" input whose value
        // is stored there.
        setTimebase(static_cast<Timebase>(t));
    }
    // One of these keys is enough to rebuild, and that clears the present subpatches even when
    // "nodes" is absent. An "order" on its own is not applied.
    if (state->containsKey("nodes") || state->containsKey("connections") || state->containsKey("publishedInputs")
        || state->containsKey("publishedOutputs")) {
        if (!allowsSubpatches() || !rebuildGraph(*state))
            return false;
    }
    // Follows the graph because adding the first subpatch creates the enable port, and a stored
    // "_enable" would otherwise find no port.
    fnd::Value inputs = state->objectForKey("inputs");
    if (inputs && !applyInputs(inputs))
        return false;
    for (const char* key : description_.stateKeys) {
        fnd::Value v = state->objectForKey(fnd::Value(key));
        if (!v)
            continue;
        try {
            // Absent keys keep their present value, while one that throws fails the whole load.
            setValue(v, key);
        } catch (const fnd::Exception&) {
            logMessage("state key \"" + std::string(key) + "\" could not be set");
            return false;
        }
    }
    // Set only when all stages have succeeded; the early return for a nil state does not reach it.
    run_.stateChanged = true;
    return true;
}

} // namespace qc
