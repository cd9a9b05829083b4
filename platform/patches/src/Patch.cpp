// Patches: ports, subpatches, connections and publications.

#include "qc/Patch.hpp"

#include "PortStorage.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "fnd/URL.hpp"
#include "qc/Composition.hpp"
#include "qc/Context.hpp"
#include "qc/PatchManager.hpp"
#include "qc/Scheduler.hpp"

#include <algorithm>

namespace qc {

namespace {

// Maintains a tree of patches in which each one owns its ports, its subpatches, the connections
// between those subpatches and the published proxies of their ports. The links between these
// objects are raw pointers running both ways, so changes go through the methods here, which clear
// both ends. Adding or removing subpatches also decides whether the enable port exists, and
// changes to inputs or publications raise run_.portsVersion. Execution enters through
// executeSubpatches, which evaluates the consumers in order and then the nodes behind published
// outputs.
constexpr std::string_view kEnableKey = "_enable";
constexpr std::string_view kTimeKey = "_time";
const std::string kAnonymousClassName = "QCPatch";

} // namespace

// Ports and subpatches are reference counted and may outlive this patch, so their pointers back to
// it, to its connections and to its proxies are cleared before the members are destroyed.
Patch::~Patch()
{
    for (auto& c : connections_) {
        if (c->to_ && c->to_->connection_ == c.get())
            c->to_->connection_ = nullptr;
    }
    for (auto& p : published_) {
        if (p->original_ && p->original_->proxy_ == p.get())
            p->original_->proxy_ = nullptr;
        p->original_ = nullptr;
        p->node_ = nullptr;
    }
    for (auto& s : subpatches_)
        s->parent_ = nullptr;
    for (auto& p : inputs_)
        p->node_ = nullptr;
    for (auto& p : outputs_)
        p->node_ = nullptr;
    if (enablePort_)
        enablePort_->node_ = nullptr;
}

const std::string& Patch::className() const noexcept
{
    // class_ is set by PatchClass::instantiate; a patch made in another way reports the fallback
    // name.
    return class_ ? class_->name() : kAnonymousClassName;
}

bool Patch::initWithIdentifier(const fnd::Value&)
{
    return true;
}

ExecutionMode Patch::executionMode() const
{
    // A fixed mode in the description wins. A Dynamic patch follows its contents: one consumer
    // among the subpatches makes it a consumer, and with none it is a processor.
    if (description_.executionMode != ExecutionMode::Dynamic)
        return description_.executionMode;
    for (const auto& s : subpatches_)
        if (s->isConsumer())
            return ExecutionMode::Consumer;
    return ExecutionMode::Processor;
}

bool Patch::enabledByInput() const noexcept
{
    // The patch's own enable port counts only while the key leads to it. Once a subpatch's input
    // is published as "_enable", portForKey returns that proxy, and this method answers true
    // whatever the own port holds.
    return !enablePort_ || portForKey(kEnableKey) != enablePort_.get() || enablePort_->booleanValue();
}

void Patch::updateEnablePort()
{
    // Macros with contents and declared consumers have an enable port. Adding the first subpatch
    // therefore creates it, and removing the last one drops it with its connections, unless the
    // patch is a declared consumer.
    bool wants = !subpatches_.empty() || description_.executionMode == ExecutionMode::Consumer;
    if (wants && !enablePort_) {
        enablePort_ = Port::make(PortType::Boolean, std::string(kEnableKey), true, this);
        enablePort_->storage_->value.boolean = true;
        // Marked after the value is set to true, so state() leaves an untouched enable port out.
        enablePort_->markDefault();
        ++run_.portsVersion;
    } else if (!wants && enablePort_) {
        dropConnectionsOf(*enablePort_);
        enablePort_->node_ = nullptr;
        enablePort_ = nullptr;
        ++run_.portsVersion;
    }
}

// The enable port is not searched here; callers that care about it test for its key themselves.
Port* Patch::findOwnPort(std::string_view key) const
{
    for (const auto& p : inputs_)
        if (p->key() == key)
            return p.get();
    for (const auto& p : outputs_)
        if (p->key() == key)
            return p.get();
    for (const auto& p : published_)
        if (p->key() == key)
            return p.get();
    return nullptr;
}

Port* Patch::createInput(PortType type, std::string key)
{
    // Keys are unique across inputs, outputs and publications together. An input may be called
    // "_enable" only while there is no enable port, whereas createOutput refuses that key
    // outright.
    if (key.empty() || findOwnPort(key) || (key == kEnableKey && enablePort_))
        return nullptr;
    inputs_.push_back(Port::make(type, std::move(key), true, this));
    ++run_.portsVersion;
    return inputs_.back().get();
}

Port* Patch::createOutput(PortType type, std::string key)
{
    if (key.empty() || findOwnPort(key) || key == kEnableKey)
        return nullptr;
    outputs_.push_back(Port::make(type, std::move(key), false, this));
    return outputs_.back().get();
}

bool Patch::deleteInputForKey(std::string_view key)
{
    auto it = std::find_if(inputs_.begin(), inputs_.end(), [&](const auto& p) { return p->key() == key; });
    if (it == inputs_.end())
        return false;
    // This reference keeps the port alive after the erase below. Its connections go first because
    // dropConnectionsOf finds the macro through node(), which is cleared at the end.
    fnd::Ref<Port> port = *it;
    dropConnectionsOf(*port);
    if (port->proxy_ && parent_)
        parent_->deleteProxyPortForKey(port->proxy_->key());
    inputs_.erase(it);
    port->node_ = nullptr;
    ++run_.portsVersion;
    return true;
}

bool Patch::deleteOutputForKey(std::string_view key)
{
    auto it = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& p) { return p->key() == key; });
    if (it == outputs_.end())
        return false;
    fnd::Ref<Port> port = *it;
    dropConnectionsOf(*port);
    // A publication of this port belongs to the parent, so the parent has to delete it; otherwise
    // its proxy would point at a port that has left the patch.
    if (port->proxy_ && parent_)
        parent_->deleteProxyPortForKey(port->proxy_->key());
    outputs_.erase(it);
    port->node_ = nullptr;
    return true;
}

Port* Patch::portForKey(std::string_view key) const
{
    // A publication under the enable key hides the patch's own enable port. inputPorts() applies
    // the same rule, so the key is not listed twice.
    if (key == kEnableKey) {
        for (const auto& p : published_)
            if (p->key() == key)
                return p.get();
        if (enablePort_)
            return enablePort_.get();
    }
    return findOwnPort(key);
}

std::vector<Port*> Patch::inputPorts() const
{
    std::vector<Port*> ports;
    bool hidden = false;
    for (const auto& p : published_)
        hidden |= p->key() == kEnableKey && p->isInput();
    if (enablePort_ && !hidden)
        ports.push_back(enablePort_.get());
    for (const auto& p : inputs_)
        ports.push_back(p.get());
    for (const auto& p : published_)
        if (p->isInput())
            ports.push_back(p.get());
    return ports;
}

std::vector<Port*> Patch::outputPorts() const
{
    std::vector<Port*> ports;
    for (const auto& p : outputs_)
        ports.push_back(p.get());
    for (const auto& p : published_)
        if (!p->isInput())
            ports.push_back(p.get());
    return ports;
}

bool Patch::isAncestorOrSelf(const Patch& patch) const
{
    // Walks upwards from this patch, so the answer is true when the argument is this patch or lies
    // above it. addSubpatch uses this to refuse a cycle.
    for (const Patch* p = this; p; p = p->parent_)
        if (p == &patch)
            return true;
    return false;
}

bool Patch::addSubpatch(fnd::Ref<Patch> patch, std::string key)
{
    // A patch has one parent at a time, so it must be removed from the old one before it can be
    // added here.
    if (!patch || !allowsSubpatches() || patch->parent_ || isAncestorOrSelf(*patch))
        return false;
    // Generated keys look like "QCPatch_1". The counter is shared with connection keys and only
    // moves forward, and the loop steps over keys already taken, for instance by loaded nodes.
    if (key.empty()) {
        do
            key = patch->className() + "_" + std::to_string(++nextKey_);
        while (nodeForKey(key));
    } else if (nodeForKey(key)) {
        return false;
    }
    patch->parent_ = this;
    patch->key_ = std::move(key);
    // subpatches_, insertion_ and order_ run in parallel: index i means the same child in all
    // three. An empty order_ entry means that no explicit order was given.
    subpatches_.push_back(std::move(patch));
    insertion_.push_back(nextInsertion_++);
    order_.push_back(std::nullopt);
    updateEnablePort();
    return true;
}

void Patch::dropConnectionsOf(const Port& port)
{
    // Connections into or out of the port, in the port's macro (its parent)
    // and, for the macro's own proxies, in the macro's parent.
    auto dropIn = [&](Patch* macro) {
        if (!macro)
            return;
        auto& list = macro->connections_;
        // Walking from the back keeps the indexes still to be visited valid after an erase.
        for (size_t i = list.size(); i-- > 0;) {
            Connection& c = *list[i];
            if (c.from_ == &port || c.to_ == &port) {
                // The input is released before the erase, which may destroy the connection. The
                // comparison leaves an input alone if it already points at another connection.
                if (c.to_ && c.to_->connection_ == &c)
                    c.to_->connection_ = nullptr;
                list.erase(list.begin() + long(i));
            }
        }
    };
    // A connection is stored in the macro around its two nodes, hence the parent of the port's
    // node. A port without a node falls back to this patch's parent.
    dropIn(port.node() ? port.node()->parent_ : parent_);
}

void Patch::removeSubpatch(Patch& patch)
{
    auto it = std::find_if(subpatches_.begin(), subpatches_.end(), [&](const auto& p) { return p.get() == &patch; });
    if (it == subpatches_.end())
        return;
    size_t index = size_t(it - subpatches_.begin());
    // The erase below may drop the last other reference, and the patch is still written to after
    // it.
    fnd::Ref<Patch> keep = *it;
    // Publications of the subpatch's ports on this macro, with the parent's
    // connections through them.
    for (size_t i = published_.size(); i-- > 0;) {
        Port* proxy = published_[i].get();
        // Matched through the original's node, so publications of other subpatches stay.
        if (proxy->original_ && proxy->original_->node() == &patch)
            deleteProxyPortForKey(std::string(proxy->key()));
    }
    // Connections of this macro to and from the subpatch.
    for (size_t i = connections_.size(); i-- > 0;) {
        Connection& c = *connections_[i];
        if ((c.from_ && c.from_->node() == &patch) || (c.to_ && c.to_->node() == &patch)) {
            if (c.to_ && c.to_->connection_ == &c)
                c.to_->connection_ = nullptr;
            connections_.erase(connections_.begin() + long(i));
        }
    }
    // The same index leaves all three lists, or the orders would slip to the wrong children.
    subpatches_.erase(subpatches_.begin() + long(index));
    insertion_.erase(insertion_.begin() + long(index));
    order_.erase(order_.begin() + long(index));
    patch.parent_ = nullptr;
    patch.key_.clear();
    // Called after the erase, because it checks whether subpatches remain.
    updateEnablePort();
}

Patch* Patch::nodeForKey(std::string_view key) const
{
    for (const auto& s : subpatches_)
        if (s->key_ == key)
            return s.get();
    return nullptr;
}

// Gives the position in subpatches_, not the serial in insertion_. An unknown patch gives the
// list's size, which orderOf and setOrder treat as not found.
size_t Patch::ownInsertionIndex(const Patch& patch) const
{
    for (size_t i = 0; i < subpatches_.size(); ++i)
        if (subpatches_[i].get() == &patch)
            return i;
    return subpatches_.size();
}

std::optional<int> Patch::orderOf(const Patch& patch) const
{
    size_t i = ownInsertionIndex(patch);
    return i < order_.size() ? order_[i] : std::nullopt;
}

std::vector<Patch*> Patch::consumerSubpatches() const
{
    struct Item {
        Patch* patch;
        long long order;
        uint64_t serial;
    };
    std::vector<Item> items;
    for (size_t i = 0; i < subpatches_.size(); ++i) {
        if (!subpatches_[i]->isConsumer())
            continue;
        // Explicit orders compete with plain positions, which also count children that are not
        // consumers. With three consumers at 0, 1 and 2, giving the first order 5 yields 5, 1, 2,
        // so it runs last. Giving it order 1 ties with the second, and its lower serial keeps it
        // ahead.
        long long order = order_[i] ? *order_[i] : (long long)i;
        items.push_back({ subpatches_[i].get(), order, insertion_[i] });
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.order != b.order ? a.order < b.order : a.serial < b.serial;
    });
    std::vector<Patch*> result;
    for (const auto& item : items)
        result.push_back(item.patch);
    return result;
}

void Patch::setOrder(int order, Patch& consumer)
{
    size_t i = ownInsertionIndex(consumer);
    if (i < order_.size())
        order_[i] = order;
}

Connection* Patch::createConnection(Port* from, Port* to, std::string key)
{
    // Runs from an output to an input, both on direct children of this macro. These checks precede
    // the deletions, so a refused call leaves the existing connections in place.
    if (!from || !to || from->isInput() || !to->isInput() || !from->node() || !to->node())
        return nullptr;
    if (from->node()->parent_ != this || to->node()->parent_ != this)
        return nullptr;
    if (!canConvert(from->valueType(), to->valueType()))
        return nullptr;
    // An input takes one connection at most, so a new one replaces the old.
    if (to->connection_)
        deleteConnectionForKey(std::string(to->connection_->key()));
    // Reusing a key removes the connection that had it, even one between other ports.
    if (!key.empty())
        deleteConnectionForKey(key);
    else {
        do
            key = "connection_" + std::to_string(++nextKey_);
        while (connectionForKey(key));
    }
    auto c = fnd::Ref<Connection>::adopt(new Connection());
    c->key_ = std::move(key);
    c->from_ = from;
    c->to_ = to;
    // Not an owning pointer: connections_ holds the reference, so it must be cleared before the
    // connection is erased.
    to->connection_ = c.get();
    connections_.push_back(c);
    return c.get();
}

Connection* Patch::connectionForKey(std::string_view key) const
{
    for (const auto& c : connections_)
        if (c->key() == key)
            return c.get();
    return nullptr;
}

bool Patch::deleteConnectionForKey(std::string_view key)
{
    for (size_t i = 0; i < connections_.size(); ++i) {
        Connection& c = *connections_[i];
        if (c.key() == key) {
            if (c.to_ && c.to_->connection_ == &c)
                c.to_->connection_ = nullptr;
            connections_.erase(connections_.begin() + long(i));
            return true;
        }
    }
    return false;
}

Port* Patch::createProxyPort(Port* original, std::string key)
{
    // Only ports of direct children can be published, once each. To bring a port up two levels,
    // the proxy on the inner macro is published in turn by the outer one.
    if (!original || !original->node() || original->node()->parent_ != this || original->proxy_)
        return nullptr;
    // findOwnPort does not see the enable port, so an input can be published as "_enable" and then
    // hide it.
    if (key.empty() || findOwnPort(key))
        return nullptr;
    if (key == kEnableKey && !original->isInput())
        return nullptr;
    published_.push_back(Port::makeProxy(*original, std::move(key), this));
    ++run_.portsVersion;
    return published_.back().get();
}

bool Patch::deleteProxyPortForKey(std::string_view key)
{
    for (size_t i = 0; i < published_.size(); ++i) {
        if (published_[i]->key() != key)
            continue;
        // Keeps the proxy alive while the links to it are cleared and its list entry is erased.
        fnd::Ref<Port> proxy = published_[i];
        // Connections of the parent into or out of the proxy.
        if (parent_) {
            auto& list = parent_->connections_;
            for (size_t j = list.size(); j-- > 0;) {
                Connection& c = *list[j];
                if (c.from_ == proxy.get() || c.to_ == proxy.get()) {
                    if (c.to_ && c.to_->connection_ == &c)
                        c.to_->connection_ = nullptr;
                    list.erase(list.begin() + long(j));
                }
            }
        }
        // A proxy published again further up goes too. The call repeats level by level until a
        // proxy has no publication of its own.
        if (proxy->proxy_ && parent_)
            parent_->deleteProxyPortForKey(std::string(proxy->proxy_->key()));
        if (proxy->original_ && proxy->original_->proxy_ == proxy.get())
            proxy->original_->proxy_ = nullptr;
        proxy->original_ = nullptr;
        proxy->node_ = nullptr;
        published_.erase(published_.begin() + long(i));
        ++run_.portsVersion;
        return true;
    }
    return false;
}

bool Patch::executeSubpatches(Context& context, double time, const fnd::Value&)
{
    // Without a pass nothing is evaluated and the result is failure.
    if (!context.pass())
        return false;
    run_.localTime = time;
    bool ok = true;
    // The &= does not short-circuit, so a consumer that fails does not stop the ones after it; the
    // result only records that something failed.
    for (Patch* consumer : consumerSubpatches())
        ok &= detail::evaluatePatch(context, *consumer, time);
    for (const auto& p : published_) {
        if (p->isInput() || !p->original_ || !p->original_->node())
            continue;
        Patch* owner = p->original_->node();
        // Consumers were evaluated in the loop above. A node with two published outputs is handed
        // to evaluatePatch twice.
        if (!owner->isConsumer())
            ok &= detail::evaluatePatch(context, *owner, time);
    }
    return ok;
}

void Patch::logMessage(std::string_view message) const
{
    fnd::log("%s: %s", className().c_str(), std::string(message).c_str());
}

void Patch::setTimebase(Timebase timebase)
{
    // Keeps the "_time" input in step with the mode: it is created on entering TimeInput and
    // deleted on leaving it. One that already exists is kept, with its value and connections.
    timebase_ = timebase;
    Port* time = nullptr;
    for (const auto& p : inputs_)
        if (p->key() == kTimeKey)
            time = p.get();
    if (timebase == Timebase::TimeInput && !time)
        createInput(PortType::Number, std::string(kTimeKey));
    else if (timebase != Timebase::TimeInput && time)
        deleteInputForKey(kTimeKey);
}

Patch* Patch::rootPatch()
{
    Patch* p = this;
    while (p->parent_)
        p = p->parent_;
    return p;
}

std::string Patch::compositionPath()
{
    // Read from the root, so nested patches resolve paths against the same composition.
    return rootPatch()->compositionPath_;
}

fnd::Ref<fnd::URL> Patch::safeURLFromString(std::string_view text)
{
    std::string path = resolveSafePath(text, compositionPath());
    // An empty result from resolveSafePath means the text gave no usable path, and the caller gets
    // null.
    if (path.empty())
        return nullptr;
    return fnd::URL::fileURLWithPath(fnd::String(path), false);
}

bool Patch::setup(Context&)
{
    return true;
}

void Patch::cleanup(Context&) { }

void Patch::enable(Context&) { }

void Patch::disable(Context&) { }

bool Patch::execute(Context& context, double time, const fnd::Value& arguments)
{
    // A patch without subpatches succeeds even when the context has no pass, which
    // executeSubpatches would report as failure.
    return subpatches_.empty() ? true : executeSubpatches(context, time, arguments);
}

void Patch::receiveMessage(Context&, std::string_view, const fnd::Value&) { }

// Takes the present input values as defaults. PatchClass::instantiate calls it after
// initWithIdentifier, so values set there count as defaults and state() does not write them.
void Patch::markDefaults()
{
    for (auto& p : inputs_)
        p->markDefault();
    if (enablePort_)
        enablePort_->markDefault();
}

// Adds up the links kept because they could not be made and the placeholders for missing classes,
// through all levels below. A missing patch with two unresolved links counts 3.
size_t Patch::unresolvedCount() const
{
    size_t n = unresolved_ ? unresolved_->count() : 0;
    if (dynamic_cast<const MissingPatch*>(this))
        ++n;
    for (const auto& s : subpatches_)
        n += s->unresolvedCount();
    return n;
}

} // namespace qc
