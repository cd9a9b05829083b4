#pragma once
// Authoring: writing composition files from code through the runtime's own
// API (create by class name, connect, publish, set inputs, write), against the
// live registry, so that files cannot drift from class and port names. Each
// step that the runtime refuses (an unknown class, a missing port, a taken
// key, a value that does not fit) is recorded as a fault naming what failed;
// writing refuses while any fault is recorded, and checks that the file it
// writes loads back whole before it replaces the target.
// Ownership: an Author holds nothing but its faults; patches are the caller's
// Refs (macros own their subpatches as usual).
// Threads: confined; one thread per Author (the registry it reads is
// thread-safe).

#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"
#include "qc/Patch.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace fnd {
class Error;
}

namespace qc {

class Author {
public:
    /// A new patch of a registered class; null and a fault for an unknown one.
    fnd::Ref<Patch> make(std::string_view className, const fnd::Value& identifier = {});
    /// A new patch of `className` added to `macro` under `key`; null and a
    /// fault when the class is unknown or the macro refuses it.
    Patch* add(Patch& macro, std::string_view className, std::string key, const fnd::Value& identifier = {});
    /// Adds an existing patch to `macro` under `key`; false and a fault when refused.
    bool add(Patch& macro, fnd::Ref<Patch> patch, std::string key);
    /// Connects output `fromPort` of subpatch `fromNode` to input `toPort` of
    /// subpatch `toNode` of `macro`, under `key` (empty: a unique one); null
    /// and a fault when a node or port is missing or the macro refuses.
    Connection* connect(Patch& macro, std::string_view fromNode, std::string_view fromPort, std::string_view toNode,
        std::string_view toPort, std::string key = {});
    /// Publishes port `port` of subpatch `node` on `macro` under `key`; null
    /// and a fault when refused.
    Port* publish(Patch& macro, std::string_view node, std::string_view port, std::string key);
    /// Sets input `port` of `patch`; false and a fault when the port is
    /// missing or the value does not fit it.
    bool set(Patch& patch, std::string_view port, const fnd::Value& value);

    /// Writes `root` as a composition file (atomically), after checking that
    /// no fault is recorded and that the bytes load back as a complete tree
    /// that writes the same bytes again. False with an error otherwise; the
    /// target is then left as it was.
    bool write(const Patch& root, std::string_view path, fnd::Ref<fnd::Error>* outError = nullptr);

    /// The faults recorded so far, one line each.
    const std::vector<std::string>& faults() const noexcept { return faults_; }
    bool ok() const noexcept { return faults_.empty(); }

private:
    void fault(std::string text) { faults_.push_back(std::move(text)); }
    std::vector<std::string> faults_;
};

} // namespace qc
