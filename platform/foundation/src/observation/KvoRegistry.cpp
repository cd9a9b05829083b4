// Key-value observing: registrations and their node trees. Building a tree
// (dependent keys, key-path tails), installing it in the objects' records,
// detaching it, removal, the death of an observed object or of an observer,
// and the default dependency and automatic-notification answers.

#include "KvoInternal.hpp"

#include "fnd/Log.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <algorithm>
#include <exception>

namespace fnd::detail {

namespace {

// A chain of dependencies and tails deeper than this (a very long linked
// list observed through "next.x" dependencies) is cut off with a log line.
constexpr size_t kKvoMaxNodeDepth = 256;

struct KvoBuild {
    std::vector<Ref<Object>> keepAlive; // tail objects, alive until installed
    std::vector<std::pair<const Object*, std::string>> ancestors; // (object, key path) of the nodes above
    bool depthLogged = false;
};

std::string kvoNodePath(const KvoNode& node)
{
    return node.rest.empty() ? node.key : node.key + "." + node.rest;
}

KvoObjectInfo* kvoInfoOf(SideTable& table)
{
    return static_cast<KvoObjectInfo*>(table.observation.get());
}

KvoObjectInfo& kvoMakeInfo(SideTable& table)
{
    if (!table.observation)
        table.observation = std::make_unique<KvoObjectInfo>();
    return *kvoInfoOf(table);
}

// Makes the node for `path` on `object` and, recursively, its deps and tail.
// Runs user code (dependency tables, getters) and takes no lock. Answers null
// for a node that would repeat one above it (a cycle) or go too deep.
std::shared_ptr<KvoNode> kvoBuildNode(Object& object, std::string_view path, const std::shared_ptr<KvoRegistration>& reg,
    KvoBuild& build)
{
    for (const auto& [ancestor, ancestorPath] : build.ancestors)
        if (ancestor == &object && ancestorPath == path)
            return nullptr;
    if (build.ancestors.size() >= kKvoMaxNodeDepth) {
        if (!build.depthLogged)
            log("Key-value observing: the key path \"%s\" of <%s %p> nests deeper than %zu observations; the rest is not observed.",
                std::string(reg->keyPath), std::string(reg->root->className()), static_cast<const void*>(reg->root),
                kKvoMaxNodeDepth);
        build.depthLogged = true;
        return nullptr;
    }
    auto node = std::make_shared<KvoNode>();
    size_t dot = path.find('.');
    node->object = &object;
    node->cls = &object.objectClass();
    node->key = std::string(path.substr(0, dot));
    if (dot != std::string_view::npos)
        node->rest = std::string(path.substr(dot + 1));
    node->reg = reg;

    build.ancestors.emplace_back(&object, std::string(path));
    for (const std::string& affecting : object.keyPathsForValuesAffectingValueForKey(node->key)) {
        if (affecting.empty())
            continue;
        if (auto dep = kvoBuildNode(object, affecting, reg, build)) {
            dep->isDep = true;
            dep->parent = node.get();
            node->deps.push_back(std::move(dep));
        }
    }
    if (!node->rest.empty()) {
        Value value = object.valueForKey(node->key);
        if (Object* next = value.objectPointer()) {
            build.keepAlive.push_back(Ref<Object>::retain(next));
            if (auto tail = kvoBuildNode(*next, node->rest, reg, build)) {
                tail->parent = node.get();
                node->tail = std::move(tail);
            }
        }
    }
    build.ancestors.pop_back();
    return node;
}

// Lists the subtree in its objects' records. Caller holds reg->mutex; every
// object of the subtree is alive (the builder's keepAlive or the caller).
void kvoInstall(const std::shared_ptr<KvoNode>& node)
{
    SideTable& table = node->object->sideTable();
    {
        std::lock_guard lock(table.observationMutex);
        KvoObjectInfo& info = kvoMakeInfo(table);
        info.cls = node->cls;
        if (auto* nodes = info.nodesFor(node->key))
            nodes->push_back(node);
        else
            info.nodesByKey.emplace_back(node->key, std::vector<std::shared_ptr<KvoNode>> { node });
        table.observationCount.fetch_add(1, std::memory_order_acq_rel);
    }
    node->attached = true;
    for (const auto& dep : node->deps)
        kvoInstall(dep);
    if (node->tail)
        kvoInstall(node->tail);
}

// Unlists the subtree. Caller holds reg->mutex. An attached node's object is
// alive; one whose record was taken by its dying object is simply not found.
void kvoDetachSubtree(const std::shared_ptr<KvoNode>& node)
{
    if (!node->attached)
        return;
    if (SideTable* table = node->object->existingSideTable()) {
        std::lock_guard lock(table->observationMutex);
        if (KvoObjectInfo* info = kvoInfoOf(*table))
            if (auto* nodes = info->nodesFor(node->key)) {
                auto it = std::find(nodes->begin(), nodes->end(), node);
                if (it != nodes->end()) {
                    nodes->erase(it);
                    table->observationCount.fetch_sub(1, std::memory_order_acq_rel);
                }
            }
    }
    node->attached = false;
    for (const auto& dep : node->deps)
        kvoDetachSubtree(dep);
    if (node->tail)
        kvoDetachSubtree(node->tail);
}

// Cuts an attached non-root node out of its parent. Caller holds reg->mutex.
void kvoUnlinkFromParent(const std::shared_ptr<KvoNode>& node)
{
    KvoNode* parent = node->parent;
    if (!parent)
        return;
    if (parent->tail == node)
        parent->tail.reset();
    auto it = std::find(parent->deps.begin(), parent->deps.end(), node);
    if (it != parent->deps.end())
        parent->deps.erase(it);
    node->parent = nullptr;
}

void kvoRemove(Object& object, Observer& observer, std::string_view keyPath, void* context, bool matchContext)
{
    for (;;) {
        std::shared_ptr<KvoRegistration> found;
        if (SideTable* table = object.existingSideTable()) {
            std::lock_guard lock(table->observationMutex);
            if (KvoObjectInfo* info = kvoInfoOf(*table))
                for (auto it = info->rooted.rbegin(); it != info->rooted.rend(); ++it) {
                    const KvoRegistration& reg = **it;
                    if (reg.observer == &observer && reg.keyPath == keyPath && (!matchContext || reg.context == context)
                        && reg.active.load(std::memory_order_acquire)) {
                        found = *it;
                        break;
                    }
                }
        }
        if (!found) {
            log("Cannot remove an observer %p for the key path \"%s\" from <%s %p> because it is not registered as an observer.",
                static_cast<const void*>(&observer), std::string(keyPath), std::string(object.className()),
                static_cast<const void*>(&object));
            return;
        }
        if (kvoDeactivate(found, true))
            return;
        // Another thread ended it first: look again.
    }
}

} // namespace

std::vector<std::shared_ptr<KvoNode>>* KvoObjectInfo::nodesFor(std::string_view key)
{
    for (auto& [watched, nodes] : nodesByKey)
        if (watched == key)
            return &nodes;
    return nullptr;
}

KvoObserverLinks& KvoAccess::links(Observer& observer)
{
    KvoObserverLinks* links = observer.kvoLinks_.load(std::memory_order_acquire);
    if (links)
        return *links;
    auto* fresh = new KvoObserverLinks();
    if (observer.kvoLinks_.compare_exchange_strong(links, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
        return *fresh;
    delete fresh;
    return *links;
}

std::vector<std::shared_ptr<KvoNode>> kvoNodesWatching(const Object& object, std::string_view key)
{
    SideTable* table = object.existingSideTable();
    if (!table)
        return {};
    std::lock_guard lock(table->observationMutex);
    KvoObjectInfo* info = kvoInfoOf(*table);
    if (!info)
        return {};
    auto* nodes = info->nodesFor(key);
    return nodes ? *nodes : std::vector<std::shared_ptr<KvoNode>>();
}

void kvoDetachTail(const std::shared_ptr<KvoNode>& node)
{
    std::lock_guard lock(node->reg->mutex);
    if (!node->attached || !node->tail)
        return;
    kvoDetachSubtree(node->tail);
    node->tail.reset();
}

void kvoReattachTail(const std::shared_ptr<KvoNode>& node)
{
    KvoBuild build;
    Object* object = nullptr;
    {
        std::lock_guard lock(node->reg->mutex);
        if (!node->attached || node->rest.empty())
            return;
        object = node->object;
        for (const KvoNode* n = node.get(); n; n = n->parent)
            build.ancestors.emplace_back(n->object, kvoNodePath(*n));
    }
    std::shared_ptr<KvoNode> tail;
    try {
        Value value = object->valueForKey(node->key);
        if (Object* next = value.objectPointer()) {
            build.keepAlive.push_back(Ref<Object>::retain(next));
            tail = kvoBuildNode(*next, node->rest, node->reg, build);
        }
    } catch (const std::exception&) {
        // A getter or dependency table that refuses ends the chain here; the
        // change in progress still completes.
        tail.reset();
    }
    std::lock_guard lock(node->reg->mutex);
    if (!node->attached)
        return;
    if (node->tail)
        kvoDetachSubtree(node->tail);
    node->tail = tail;
    if (tail) {
        tail->parent = node.get();
        tail->isDep = false;
        kvoInstall(tail);
    }
}

bool kvoDeactivate(const std::shared_ptr<KvoRegistration>& reg, bool unlinkObserver)
{
    std::lock_guard lock(reg->mutex);
    if (!reg->active.load(std::memory_order_acquire))
        return false;
    reg->active.store(false, std::memory_order_release);
    if (reg->rootNode)
        kvoDetachSubtree(reg->rootNode);
    reg->rootNode.reset();
    if (SideTable* table = reg->root->existingSideTable()) {
        std::lock_guard rootLock(table->observationMutex);
        if (KvoObjectInfo* info = kvoInfoOf(*table)) {
            auto it = std::find(info->rooted.begin(), info->rooted.end(), reg);
            if (it != info->rooted.end())
                info->rooted.erase(it);
        }
    }
    // Under the registration's lock, so that a dying observer (which takes
    // this lock for each of its registrations) still has its links.
    if (unlinkObserver)
        if (KvoObserverLinks* links = KvoAccess::existingLinks(*reg->observer)) {
            std::lock_guard linksLock(links->mutex);
            auto it = std::find(links->registrations.begin(), links->registrations.end(), reg);
            if (it != links->registrations.end())
                links->registrations.erase(it);
        }
    return true;
}

void dropObservationsOfDyingObject(const Object& object, SideTable& table) noexcept
{
    std::unique_ptr<ObservationInfoBase> taken;
    {
        std::lock_guard lock(table.observationMutex);
        taken = std::move(table.observation);
        table.observationCount.store(0, std::memory_order_release);
    }
    auto* info = static_cast<KvoObjectInfo*>(taken.get());
    if (!info)
        return;
    try {
        std::vector<std::string> paths;
        for (const auto& reg : info->rooted)
            if (kvoDeactivate(reg, true))
                paths.push_back(reg->keyPath);
        // Nodes of registrations made with other objects: this object was on
        // their key path or a dependency. The chain ends here until the key
        // above it changes again; it is an error only while the root lives
        // (not when the root's own destruction released this object).
        for (const auto& [key, nodes] : info->nodesByKey)
            for (const auto& node : nodes) {
                std::lock_guard lock(node->reg->mutex);
                if (!node->attached)
                    continue;
                if (node->reg->active.load(std::memory_order_acquire) && node->reg->root->retainCount() > 0)
                    paths.push_back(kvoNodePath(*node));
                kvoDetachSubtree(node);
                kvoUnlinkFromParent(node);
            }
        if (!paths.empty()) {
            std::string list;
            for (size_t i = 0; i < paths.size(); ++i) {
                if (std::find(paths.begin(), paths.begin() + static_cast<ptrdiff_t>(i), paths[i]) != paths.begin() + static_cast<ptrdiff_t>(i))
                    continue; // named already
                list += list.empty() ? "" : ", ";
                list += paths[i];
            }
            log("An instance %p of class %s was destroyed while key value observers were still registered with it; "
                "the registrations were dropped. Observed key paths: %s",
                static_cast<const void*>(&object), info->cls ? info->cls->name() : std::string("NSObject"), list);
        }
    } catch (...) {
        // Logging ran out of memory: the registrations are dropped all the same.
    }
}

} // namespace fnd::detail

namespace fnd {

Observer::~Observer()
{
    detail::KvoObserverLinks* links = kvoLinks_.load(std::memory_order_acquire);
    if (!links)
        return;
    std::vector<std::shared_ptr<detail::KvoRegistration>> registrations;
    {
        std::lock_guard lock(links->mutex);
        registrations.swap(links->registrations);
    }
    for (const auto& reg : registrations)
        detail::kvoDeactivate(reg, false);
    delete links;
}

void Object::addObserver(Observer& observer, std::string_view keyPath, ObservingOptions options, void* context)
{
    if (keyPath.empty()) {
        log("-[<%s %p> addObserver:forKeyPath:]: an empty key path is not observed.", std::string(className()),
            static_cast<const void*>(this));
        return;
    }
    auto reg = std::make_shared<detail::KvoRegistration>();
    reg->observer = &observer;
    reg->root = this;
    reg->keyPath = std::string(keyPath);
    reg->options = options;
    reg->context = context;

    detail::KvoBuild build;
    std::shared_ptr<detail::KvoNode> root = detail::kvoBuildNode(*this, keyPath, reg, build); // may throw: nothing listed yet
    {
        detail::KvoObserverLinks& links = detail::KvoAccess::links(observer);
        std::lock_guard lock(links.mutex);
        links.registrations.push_back(reg);
    }
    {
        std::lock_guard lock(reg->mutex);
        reg->rootNode = root;
        detail::kvoInstall(root);
        detail::SideTable& table = sideTable();
        std::lock_guard tableLock(table.observationMutex);
        detail::kvoMakeInfo(table).rooted.push_back(reg);
        reg->active.store(true, std::memory_order_release);
    }
    build.keepAlive.clear();

    if (reg->wants(ObservingOptions::Initial)) {
        Change change;
        if (reg->wants(ObservingOptions::New))
            change.newValue = valueForKeyPath(keyPath);
        if (reg->active.load(std::memory_order_acquire))
            observer.observeValueForKeyPath(reg->keyPath, *this, &change, context);
    }
}

void Object::removeObserver(Observer& observer, std::string_view keyPath)
{
    detail::kvoRemove(*this, observer, keyPath, nullptr, false);
}

void Object::removeObserver(Observer& observer, std::string_view keyPath, void* context)
{
    detail::kvoRemove(*this, observer, keyPath, context, true);
}

bool Object::automaticallyNotifiesObserversForKey(std::string_view key) const
{
    return !objectClass().notifiesManually(key);
}

std::vector<std::string> Object::keyPathsForValuesAffectingValueForKey(std::string_view key) const
{
    return objectClass().dependentKeysFor(key);
}

} // namespace fnd
