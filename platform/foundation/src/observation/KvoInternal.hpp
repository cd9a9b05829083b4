#pragma once
// Internal records of key-value observing, shared by the files of
// src/observation.
//
// A registration (KvoRegistration) observes a key path on its root object.
// It owns a tree of nodes (KvoNode). A node watches one key of one object and
// stands for "the value of key[.rest] on that object":
// - its deps are nodes on the same object for each key path affecting the
//   key (a dep firing means the node's key changed);
// - its tail, when `rest` is not empty, is a node for `rest` on the current
//   value of the key (re-attached when the key changes).
// Each object's KvoObjectInfo (in its side table) lists the nodes watching
// each of its keys and the registrations made with it. An announcement of a
// key copies that key's nodes, walks each up to its registration, and
// delivers outside every lock.
//
// Ownership: a registration owns its root node, a node its deps and tail
// (shared_ptr, so that an announcement in flight keeps a detached node
// alive); nodes point back at their registration. Objects and observers are
// not retained: a node's object is alive while the node is attached (an
// object's death detaches its nodes), a registration's observer while it is
// active (an observer's death removes its registrations).
//
// Locks: KvoRegistration::mutex guards the registration's tree (attached
// flags, tail and deps, parents). An object's observationMutex guards its
// KvoObjectInfo. Order: a registration's mutex, then object mutexes one at a
// time; no object mutex is held while taking a registration's mutex, and no
// lock is held across user code (getters, dependency tables, observers).

#include "fnd/ClassInfo.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "fnd/Object.hpp"
#include "fnd/detail/SideTable.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fnd::detail {

struct KvoRegistration;

struct KvoNode : std::enable_shared_from_this<KvoNode> {
    Object* object = nullptr; // the watched object, alive while attached
    const ClassInfo* cls = nullptr; // object's class when the node was made
    std::string key; // the watched key of `object`
    std::string rest; // the rest of the key path after `key`; empty at the end
    std::shared_ptr<KvoRegistration> reg; // the registration this node serves
    // Guarded by reg->mutex:
    KvoNode* parent = nullptr; // null for the root node
    bool isDep = false; // a dependency of the parent (else the parent's tail)
    bool attached = false; // listed in object's info
    std::vector<std::shared_ptr<KvoNode>> deps;
    std::shared_ptr<KvoNode> tail;
};

struct KvoRegistration {
    Observer* observer = nullptr;
    Object* root = nullptr; // the object the registration was made with
    std::string keyPath;
    ObservingOptions options {};
    void* context = nullptr;
    std::mutex mutex; // guards the node tree
    std::atomic<bool> active { false };
    std::shared_ptr<KvoNode> rootNode; // guarded by mutex

    bool wants(ObservingOptions flag) const noexcept { return hasOption(options, flag); }
};

/// One object's observation record, in its side table's `observation` slot.
struct KvoObjectInfo final : ObservationInfoBase {
    const ClassInfo* cls = nullptr; // the object's class, noted while it was complete
    std::vector<std::shared_ptr<KvoRegistration>> rooted; // registrations made with the object, oldest first
    std::vector<std::pair<std::string, std::vector<std::shared_ptr<KvoNode>>>> nodesByKey;

    std::vector<std::shared_ptr<KvoNode>>* nodesFor(std::string_view key);
};

/// An observer's registrations (so that its destructor can remove them).
struct KvoObserverLinks {
    std::mutex mutex;
    std::vector<std::shared_ptr<KvoRegistration>> registrations;
};

struct KvoAccess {
    static KvoObserverLinks& links(Observer& observer);
    static KvoObserverLinks* existingLinks(Observer& observer) noexcept
    {
        return observer.kvoLinks_.load(std::memory_order_acquire);
    }
};

/// Copies the nodes watching `key` of `object` (empty when none).
std::vector<std::shared_ptr<KvoNode>> kvoNodesWatching(const Object& object, std::string_view key);

/// Rebuilds `node`'s tail for the current value of its key (dropping the old
/// tail). User code runs unlocked; a node detached meanwhile is left alone.
void kvoReattachTail(const std::shared_ptr<KvoNode>& node);

/// Drops `node`'s tail (the detach of a pending change of its key).
void kvoDetachTail(const std::shared_ptr<KvoNode>& node);

/// Ends a registration: detaches its tree and unlists it from its root
/// object and (when `unlinkObserver`) from its observer. False when it had
/// ended already.
bool kvoDeactivate(const std::shared_ptr<KvoRegistration>& reg, bool unlinkObserver);

} // namespace fnd::detail
