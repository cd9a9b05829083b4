#pragma once
// Patch: a node of a patch graph. A patch has typed input and output ports, an
// identifier given at creation, the answers of its class (ClassAnswers) and,
// when its class allows it, subpatches: a patch with subpatches is a macro,
// owning them and the connections between their ports, and publishing some of
// their ports as proxies of its own.
// Creation is two-phase: the class's constructor, then initWithIdentifier
// (which creates the ports); PatchManager::createPatchWithName does both and
// records the port values at the end as the defaults.
// Execution modes: 1, a consumer (draws or logs every frame); 3, a processor
// (only computes outputs); unset, dynamic: a macro is a consumer when one of
// its subpatches is, a leaf is a processor. Consumers and macros have a
// built-in boolean input "_enable" (YES); processors have none. Publishing a
// port under "_enable" hides the built-in one while the publication exists,
// and the macro then stays enabled. Time bases: 0 (time 0), 1 (the parent's
// time, the default), 2 (the "_time" input, which setTimebase(2) adds).
// The hooks (setup, cleanup, enable, disable, execute, receiveMessage) are
// called by the scheduler (qc::Scheduler) on the thread that runs the pass.
// State: state() is the base dictionary ("timebase", "inputs",
// "stateVersion", the class's state keys read by key-value coding, and for a
// macro its "nodes", "connections", "publishedInputs", "publishedOutputs" and
// "order"); subclasses add their keys to it. setState applies it; the base
// setState of a macro rebuilds its subpatches, connections and publications.
// Ownership: reference counted; a macro owns its subpatches and connections,
// a patch its ports; parentPatch() and the ports' node links are plain back
// links, cleared on removal.
// Threads: confined: one thread uses a graph at a time and the runtime takes
// no lock on it. setNeedsExecution may be called from any thread.

#include "fnd/Array.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"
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
class Patch;
class PatchClass;
namespace detail {
bool evaluatePatch(Context& context, Patch& patch, double parentTime);
}

/// What a class answers about itself for an identifier; unset members keep
/// the runtime's defaults (safe, dynamic execution mode, subpatches allowed,
/// time mode 2, state version 0, no state keys, no local context).
struct ClassAnswers {
    std::optional<bool> isSafe, allowsSubpatches, usesLocalContext;
    std::optional<int> executionMode, timeMode, stateVersion;
    std::vector<std::string> stateKeys;
};

/// Execution mode numbers.
inline constexpr int kExecutionModeConsumer = 1;
inline constexpr int kExecutionModeProcessor = 3;

class Patch : public fnd::Object {
public:
    ~Patch() override;

    /// The registered class name ("QCPatch", "QCClear", "TRQCLayer", ...).
    const std::string& className() const noexcept;
    const fnd::Value& identifier() const noexcept { return identifier_; }
    /// The class answers for this patch's identifier.
    const ClassAnswers& classAnswers() const noexcept { return answers_; }
    bool isSafe() const noexcept { return answers_.isSafe.value_or(true); }
    bool allowsSubpatches() const noexcept { return answers_.allowsSubpatches.value_or(true); }
    int timeMode() const noexcept { return answers_.timeMode.value_or(2); }
    /// 1 for consumers, 3 for processors (the dynamic rule for unset answers).
    int executionMode() const;
    bool isConsumer() const { return executionMode() == kExecutionModeConsumer; }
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
    void setNeedsExecution() noexcept { needsExecution_.store(true, std::memory_order_relaxed); }
    /// Enabled in a running pass.
    bool isRendering() const noexcept { return enabled_; }
    /// Tells the runtime the state changed (the patch executes in the next pass).
    void stateUpdated() noexcept { stateChanged_ = true; }
    /// Logs a line prefixed with the class name.
    void logMessage(std::string_view message) const;
    /// Sets the time base (0, 1 or 2); 2 adds the number input "_time",
    /// any other value removes it.
    void setTimebase(int timebase);
    int timebase() const noexcept { return timebase_; }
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

protected:
    Patch() = default;
    /// Creates the ports; the base answers YES.
    virtual bool initWithIdentifier(const fnd::Value& identifier);
    /// For patches made outside the registry (MissingPatch).
    void keepIdentifier(const fnd::Value& identifier) { identifier_ = identifier; }

private:
    friend class PatchClass;
    friend class Scheduler;
    friend bool detail::evaluatePatch(Context& context, Patch& patch, double parentTime);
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
    ClassAnswers answers_;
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
    int timebase_ = 1;
    std::string compositionPath_;

    // Scheduler state (see qc/Scheduler.hpp).
    std::atomic<bool> needsExecution_ { false };
    bool stateChanged_ = true;
    bool enabled_ = false;
    bool justEnabled_ = false;
    Context* setupContext_ = nullptr;
    uint64_t lastPass_ = 0;
    bool lastResult_ = true;
    uint64_t seenInputs_ = ~uint64_t(0);
    uint64_t portsVersion_ = 0;
    double localTime_ = 0;
};

} // namespace qc
