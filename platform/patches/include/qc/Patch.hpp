#pragma once
// Patch: a node of a patch graph. A patch has typed input and output ports, an
// identifier given at creation, the answers of its class (ClassAnswers) and,
// when its class allows it, subpatches: a patch with subpatches is a macro,
// owning them and the connections between their ports, and publishing some of
// their ports as proxies of its own.
// Creation is two-phase: the class's constructor, then initWithIdentifier
// (which creates the ports); PatchManager::createPatchWithName does both and
// records the port values at the end as the defaults. Each class describes
// itself in a constexpr PatchDescription (qc/PatchDescription.hpp).
// Execution modes: a consumer draws or logs every frame; a processor only
// computes outputs; dynamic: a macro is a consumer when one of its
// subpatches is, a leaf is a processor. Consumers and macros have a built-in
// boolean input "_enable" (YES); processors have none. Publishing a port
// under "_enable" hides the built-in one while the publication exists, and
// the macro then stays enabled. Time bases: Zero, Parent (the default),
// TimeInput (the "_time" input, which setTimebase adds).
// The hooks (setup, cleanup, enable, disable, execute, receiveMessage) are
// called by the scheduler (qc::Scheduler) on the thread that runs the pass.
// State: state() is the base dictionary ("timebase", "inputs",
// "stateVersion", the class's state keys read by key-value coding, and for a
// macro its "nodes", "connections", "publishedInputs", "publishedOutputs" and
// "order"); subclasses add their keys to it. setState applies it; the base
// setState of a macro rebuilds its subpatches, connections and publications.
// Ownership: reference counted; a macro owns its subpatches and connections,
// a patch its ports; parentPatch() and the ports' node links are plain back
// links, cleared on removal. The scheduler's record of the patch
// (detail::PatchRun) is kept in the patch, so that finding it costs nothing,
// and only the scheduler reads it and writes it but for the three signals the
// patch raises (woken, state changed, ports changed).
// Threads: confined: one thread uses a graph at a time and the runtime takes
// no lock on it. setNeedsExecution may be called from any thread.

#include "fnd/Array.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"
#include "qc/PatchDescription.hpp"
#include "qc/Port.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {
class Dictionary;
class URL;
}

namespace qc {

class Context;
class OutputForecast;
class Patch;
class PatchClass;
namespace detail {

/// The scheduler's record of one patch between passes (qc/Scheduler.hpp).
struct PatchRun {
    // Raised by the patch, taken by the scheduler.
    std::atomic<bool> needsExecution { false }; // setNeedsExecution, from any thread
    bool stateChanged = true; // setState or stateUpdated ran
    uint64_t portsVersion = 0; // bumped when ports come or go
    // The scheduler's own.
    bool enabled = false;
    bool justEnabled = false;
    Context* setupContext = nullptr; // the context the patch is set up in
    uint64_t lastPass = 0; // the last pass that evaluated it, and its answer
    bool lastResult = true;
    uint64_t seenInputs = ~uint64_t(0); // ports version plus input change counts at the last execution
    double localTime = 0;
};

/// The record of `patch`, for the scheduler only.
PatchRun& runOf(Patch& patch) noexcept;

} // namespace detail

class Patch : public fnd::Object {
public:
    ~Patch() override;

    /// The registered class name ("QCPatch", "QCClear", "TRQCLayer", ...).
    const std::string& className() const noexcept;
    const fnd::Value& identifier() const noexcept { return identifier_; }
    /// The description of the patch's class (description() is the object's text).
    const PatchDescription& classDescription() const noexcept { return description_; }
    bool isSafe() const noexcept { return description_.isSafe; }
    /// Whether what it draws or computes follows from its inputs, its state
    /// and the context alone (the class's timeIndependent, unless a patch
    /// knows better of its present state).
    virtual bool isTimeIndependent() const noexcept { return description_.timeIndependent; }
    /// For a patch whose outputs follow the time: records in `forecast` what
    /// each of its outputs would be after an execution at local time `time`
    /// with its present inputs and state, changing nothing. False (the
    /// default) when it cannot tell; a frame is then never reused across times.
    virtual bool forecastOutputs(const Context& context, double time, OutputForecast& forecast) const
    {
        (void)context, (void)time, (void)forecast;
        return false;
    }
    bool allowsSubpatches() const noexcept { return description_.allowsSubpatches; }
    TimeMode timeMode() const noexcept { return description_.timeMode; }
    /// Consumer or Processor, never Dynamic (the dynamic rule applied).
    ExecutionMode executionMode() const;
    bool isConsumer() const { return executionMode() == ExecutionMode::Consumer; }
    /// The macro holding this patch, or null at the root.
    Patch* parentPatch() const noexcept { return parent_; }
    /// The key of this patch in its parent (empty at the root).
    const std::string& key() const noexcept { return key_; }

    // Ports.
    /// A new input of `type` under `key` (createInputWithPortClass:forKey:attributes:);
    /// null when the key is taken.
    Port* createInput(PortType type, std::string key);
    /// A new output (createOutputWithPortClass:forKey:attributes:); null when the key is taken.
    Port* createOutput(PortType type, std::string key);
    /// Deletes an input with its connection and publication; false when none.
    bool deleteInputForKey(std::string_view key);
    /// Deletes an output with its connections and publication; false when none.
    bool deleteOutputForKey(std::string_view key);
    /// The port under `key`, inputs first; a publication under "_enable"
    /// answers for that key while it exists.
    Port* portForKey(std::string_view key) const;
    /// Inputs in creation order (the built-in "_enable" first while visible).
    std::vector<Port*> inputPorts() const;
    std::vector<Port*> outputPorts() const;

    // Macros.
    /// Adds a subpatch (addNode:forKey:); an empty key gets a unique one. False
    /// when subpatches are not allowed, the key is taken, or the patch already
    /// has a parent or is this patch or one of its ancestors.
    bool addSubpatch(fnd::Ref<Patch> patch, std::string key = {});
    /// Removes a subpatch with its connections and publications in this macro
    /// and the connections of this macro's parent through those publications.
    void removeSubpatch(Patch& patch);
    std::span<const fnd::Ref<Patch>> subpatches() const noexcept { return subpatches_; }
    Patch* nodeForKey(std::string_view key) const;
    /// The consumer subpatches (macros holding consumers included) in drawing
    /// order: lower order first, ties in insertion order; unset orders are the
    /// insertion index.
    std::vector<Patch*> consumerSubpatches() const;
    /// setOrder:forConsumerSubpatch:.
    void setOrder(int order, Patch& consumer);
    /// A connection from an output of a subpatch to an input of a subpatch,
    /// replacing the input's connection and any connection under `key` (an
    /// empty key gets a unique one). Null, changing nothing, when a port is
    /// missing, not of a direct subpatch, of the wrong direction, or of kinds
    /// that do not convert.
    Connection* createConnection(Port* from, Port* to, std::string key = {});
    Connection* connectionForKey(std::string_view key) const;
    bool deleteConnectionForKey(std::string_view key);
    std::span<const fnd::Ref<Connection>> connections() const noexcept { return connections_; }
    /// Publishes a port of a direct subpatch on this macro under `key`
    /// (createProxyPortWithOriginalPort:forKey:); null when the port is not a
    /// direct subpatch's, is already published, or the key is taken.
    Port* createProxyPort(Port* original, std::string key);
    /// Removes the publication under `key` with the parent's connections through it.
    bool deleteProxyPortForKey(std::string_view key);
    /// Runs the consumer subpatches in drawing order, then the owners of the
    /// published outputs, with `time` (executeSubpatches:arguments:). Only
    /// during a pass of `context`; YES when all succeeded.
    bool executeSubpatches(Context& context, double time, const fnd::Value& arguments);

    // Runtime services.
    /// Asks for an execution in the next pass (any thread).
    void setNeedsExecution() noexcept { run_.needsExecution.store(true, std::memory_order_relaxed); }
    /// Enabled in a running pass.
    bool isRendering() const noexcept { return run_.enabled; }
    /// Tells the runtime the state changed (the patch executes in the next pass).
    void stateUpdated() noexcept { run_.stateChanged = true; }
    /// False when the built-in "_enable" input reads NO; a publication under
    /// "_enable" hides it and leaves this true.
    bool enabledByInput() const noexcept;
    /// Logs a line prefixed with the class name.
    void logMessage(std::string_view message) const;
    /// Sets the time base; TimeInput adds the number input "_time", the
    /// others remove it.
    void setTimebase(Timebase timebase);
    Timebase timebase() const noexcept { return timebase_; }
    /// The root of this patch's tree.
    Patch* rootPatch();
    /// A relative asset path resolved against the folder of the root's
    /// "compositionURL"; null, logged, when it leaves that folder and the
    /// library roots (see qc/Composition.hpp).
    fnd::Ref<fnd::URL> safeURLFromString(std::string_view text);
    /// The root's "compositionURL" path, or empty.
    std::string compositionPath();
    /// Keeps the options' composition path on this (root) patch.
    void setCompositionPath(std::string path) { compositionPath_ = std::move(path); }

    // Hooks, overridden by patch classes.
    /// Brackets use in a context; NO skips the patch for this pass.
    virtual bool setup(Context& context);
    virtual void cleanup(Context& context);
    /// Brackets taking part in a running pass (the parent chain is set).
    virtual void enable(Context& context);
    virtual void disable(Context& context);
    /// NO on failure. The default runs the subpatches.
    virtual bool execute(Context& context, double time, const fnd::Value& arguments);
    virtual void receiveMessage(Context& context, std::string_view name, const fnd::Value& attributes);
    /// The state dictionary (mutable): the base keys, for macros the subgraph.
    virtual fnd::Ref<fnd::Dictionary> state() const;
    /// Applies a state dictionary; NO when a value does not fit its port or a
    /// record is malformed.
    virtual bool setState(const fnd::Value& state);

    /// Internal: the class record.
    const PatchClass* patchClassRecord() const noexcept { return class_; }
    /// Internal: records the current input values as defaults (end of creation).
    void markDefaults();
    /// Internal: records that could not be resolved while loading (missing
    /// nodes and ports), in this patch and below.
    size_t unresolvedCount() const;

    /// The description of a class that declares none.
    static constexpr PatchDescription kDescription {};

protected:
    Patch() = default;
    /// Creates the ports; the base answers YES.
    virtual bool initWithIdentifier(const fnd::Value& identifier);
    /// For patches made outside the registry (MissingPatch).
    void keepIdentifier(const fnd::Value& identifier) { identifier_ = identifier; }

private:
    friend class PatchClass;
    friend detail::PatchRun& detail::runOf(Patch& patch) noexcept;
    struct Subpatch;
    struct Publication;
    void updateEnablePort();
    void dropConnectionsOf(const Port& port);
    bool isAncestorOrSelf(const Patch& patch) const;
    Port* findOwnPort(std::string_view key) const;
    bool applyInputs(const fnd::Value& inputs);
    bool rebuildGraph(const fnd::Dictionary& state);
    size_t ownInsertionIndex(const Patch& patch) const;
    std::optional<int> orderOf(const Patch& patch) const;

    const PatchClass* class_ = nullptr;
    fnd::Value identifier_;
    PatchDescription description_;
    Patch* parent_ = nullptr;
    std::string key_;
    std::vector<fnd::Ref<Port>> inputs_, outputs_;
    fnd::Ref<Port> enablePort_; // built-in "_enable" of consumers and macros
    std::vector<fnd::Ref<Patch>> subpatches_;
    std::vector<uint64_t> insertion_; // per subpatch, its insertion serial
    std::vector<std::optional<int>> order_; // per subpatch, setOrder
    uint64_t nextInsertion_ = 0;
    std::vector<fnd::Ref<Connection>> connections_;
    std::vector<fnd::Ref<Port>> published_; // proxies on this macro (inputs and outputs)
    fnd::Ref<fnd::Array> unresolved_; // records kept for writing back
    uint64_t nextKey_ = 0;
    Timebase timebase_ = Timebase::Parent;
    std::string compositionPath_;
    detail::PatchRun run_;
};

} // namespace qc
