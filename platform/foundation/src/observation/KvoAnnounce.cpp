// Key-value observing: announcements and delivery. A will-change finds the
// registrations that the change reaches (directly, through dependent keys or
// through a key path), reads the old values they ask for, sends the prior
// notices, detaches key-path tails hanging on the changing key and leaves a
// pending record on this thread's stack; the matching did-change takes the
// record back, re-attaches the tails to the new values and delivers.
// Threads: each thread has its own stack of pending changes, so threads may
// announce changes of one object at the same time. Delivery runs on the
// announcing thread with no lock held.

#include "KvoInternal.hpp"

#include "fnd/Array.hpp"
#include "fnd/Set.hpp"

#include <algorithm>
#include <exception>

namespace fnd::detail {

namespace {

enum class KvoForm : uint8_t { Value, Indexed, SetMutation };

struct KvoTarget {
    std::shared_ptr<KvoRegistration> reg;
    bool direct = false; // the change is of the registration's own last key (kind and indexes apply)
    Value oldValue;
};

struct KvoPending {
    uint64_t id = 0;
    Object* object = nullptr; // the announcing object (the caller keeps it alive until did)
    std::string key;
    bool fromGuard = false;
    KvoForm form = KvoForm::Value;
    ChangeKind kind = ChangeKind::Setting;
    SetMutation mutation = SetMutation::Set;
    IndexSet indexes;
    Value removedMembers, addedMembers; // set mutations, worked out at will time
    std::vector<KvoTarget> targets;
    std::vector<std::shared_ptr<KvoNode>> reattach; // nodes whose tails hang on the changing key
};

thread_local std::vector<KvoPending> kvoPendingStack;
thread_local uint64_t kvoLastPendingId = 0;

bool kvoAnyTarget(const KvoPending& pending, bool direct, ObservingOptions flag)
{
    for (const auto& target : pending.targets)
        if (target.direct == direct && target.reg->wants(flag))
            return true;
    return false;
}

// The registrations that a change of pending.key reaches, and the nodes whose
// tails must move with it.
void kvoCollectTargets(KvoPending& pending)
{
    for (const auto& node : kvoNodesWatching(*pending.object, pending.key)) {
        const std::shared_ptr<KvoRegistration>& reg = node->reg;
        bool direct = node->rest.empty();
        {
            std::lock_guard lock(reg->mutex);
            if (!node->attached || !reg->active.load(std::memory_order_acquire))
                continue;
            bool headChanged = true; // the node's own key (or a dependency of it) changes
            for (KvoNode* n = node.get();;) {
                if (headChanged && !n->rest.empty()) {
                    std::shared_ptr<KvoNode> shared = n->shared_from_this();
                    if (std::find(pending.reattach.begin(), pending.reattach.end(), shared) == pending.reattach.end())
                        pending.reattach.push_back(std::move(shared));
                }
                if (!n->parent)
                    break;
                if (n->isDep)
                    direct = false;
                headChanged = n->isDep;
                n = n->parent;
            }
        }
        auto it = std::find_if(pending.targets.begin(), pending.targets.end(),
            [&](const KvoTarget& target) { return target.reg == reg; });
        if (it == pending.targets.end())
            pending.targets.push_back(KvoTarget { reg, direct, Value() });
        else
            it->direct = it->direct || direct;
    }
}

// The elements of the array-valued key at `indexes` (those in range), nil
// when the key does not answer an array.
Value kvoElementsAt(const Object& object, std::string_view key, const IndexSet& indexes)
{
    Ref<Array> array = object.valueForKey(key).asArray();
    if (!array)
        return Value();
    std::vector<Value> elements;
    indexes.forEach([&](size_t index) {
        if (index >= array->count())
            return false;
        elements.push_back(array->objectAtIndex(index));
        return true;
    });
    return Value(Array::create(std::move(elements)));
}

// The members of `from` that are (or are not) in `in`; a missing set is empty.
Value kvoMembers(const Set* from, const Set* in, bool contained)
{
    std::vector<Value> members;
    if (from)
        for (const Value& member : *from)
            if ((in && in->containsObject(member)) == contained)
                members.push_back(member);
    return Value(Set::create(members));
}

ChangeKind kvoDirectKind(const KvoPending& pending)
{
    if (pending.form == KvoForm::Indexed)
        return pending.kind;
    if (pending.form == KvoForm::SetMutation)
        switch (pending.mutation) {
        case SetMutation::Union:
            return ChangeKind::Insertion;
        case SetMutation::Minus:
        case SetMutation::Intersect:
            return ChangeKind::Removal;
        case SetMutation::Set:
            return ChangeKind::Replacement;
        }
    return ChangeKind::Setting;
}

bool kvoWholeValue(const KvoPending& pending)
{
    return pending.form == KvoForm::Value || (pending.form == KvoForm::Indexed && pending.kind == ChangeKind::Setting);
}

// Reads the old values the targets ask for (before anything changes).
void kvoReadOldValues(KvoPending& pending, const Set* objects)
{
    Object& object = *pending.object;
    Value directOld;
    bool directWantsOld = kvoAnyTarget(pending, true, ObservingOptions::Old);
    if (kvoWholeValue(pending)) {
        if (directWantsOld)
            directOld = object.valueForKey(pending.key);
    } else if (pending.form == KvoForm::Indexed) {
        if (directWantsOld && (pending.kind == ChangeKind::Removal || pending.kind == ChangeKind::Replacement))
            directOld = kvoElementsAt(object, pending.key, pending.indexes);
    } else if (directWantsOld || kvoAnyTarget(pending, true, ObservingOptions::New)) {
        Ref<Set> current = object.valueForKey(pending.key).asSet();
        switch (pending.mutation) {
        case SetMutation::Union:
            pending.addedMembers = kvoMembers(objects, current.get(), false);
            break;
        case SetMutation::Minus:
            pending.removedMembers = kvoMembers(objects, current.get(), true);
            break;
        case SetMutation::Intersect:
            pending.removedMembers = kvoMembers(current.get(), objects, false);
            break;
        case SetMutation::Set:
            pending.removedMembers = kvoMembers(current.get(), objects, false);
            pending.addedMembers = kvoMembers(objects, current.get(), false);
            break;
        }
        directOld = pending.removedMembers;
    }
    for (auto& target : pending.targets) {
        if (!target.reg->wants(ObservingOptions::Old))
            continue;
        target.oldValue = target.direct ? directOld : target.reg->root->valueForKeyPath(target.reg->keyPath);
    }
}

void kvoDeliver(const KvoTarget& target, const Change& change)
{
    const KvoRegistration& reg = *target.reg;
    if (reg.active.load(std::memory_order_acquire)) // removed meanwhile: not called any more
        reg.observer->observeValueForKeyPath(reg.keyPath, *reg.root, &change, reg.context);
}

Change kvoChangeFor(const KvoPending& pending, const KvoTarget& target, ChangeKind directKind)
{
    Change change;
    if (target.direct) {
        change.kind = directKind;
        if (pending.form == KvoForm::Indexed)
            change.indexes = pending.indexes;
    }
    if (target.reg->wants(ObservingOptions::Old))
        change.oldValue = target.oldValue;
    return change;
}

uint64_t kvoWill(Object& object, std::string_view key, KvoForm form, ChangeKind kind, const IndexSet* indexes,
    SetMutation mutation, const Set* objects, bool fromGuard)
{
    KvoPending pending;
    pending.id = ++kvoLastPendingId;
    pending.object = &object;
    pending.key = std::string(key);
    pending.fromGuard = fromGuard;
    pending.form = form;
    pending.kind = kind;
    pending.mutation = mutation;
    if (indexes)
        pending.indexes = *indexes;
    if (object.hasObservers())
        kvoCollectTargets(pending);
    if (!pending.targets.empty()) {
        // An exception from a getter or a prior notice leaves nothing behind:
        // no record pushed, no tail detached.
        kvoReadOldValues(pending, objects);
        ChangeKind directKind = kvoDirectKind(pending);
        for (const auto& target : pending.targets)
            if (target.reg->wants(ObservingOptions::Prior)) {
                Change change = kvoChangeFor(pending, target, directKind);
                change.isPrior = true;
                kvoDeliver(target, change);
            }
        for (const auto& node : pending.reattach)
            kvoDetachTail(node);
    }
    uint64_t id = pending.id;
    kvoPendingStack.push_back(std::move(pending));
    return id;
}

// Takes the pending record back from this thread's stack: by id, or the most
// recent announcement (not a guard's) of the object and key.
bool kvoTakePending(KvoPending& out, const Object* object, std::string_view key, uint64_t id)
{
    for (auto it = kvoPendingStack.rbegin(); it != kvoPendingStack.rend(); ++it) {
        bool match = id ? it->id == id : (!it->fromGuard && it->object == object && it->key == key);
        if (match) {
            out = std::move(*it);
            kvoPendingStack.erase(std::next(it).base());
            return true;
        }
    }
    return false;
}

void kvoDid(const Object* object, std::string_view key, uint64_t id)
{
    KvoPending pending;
    if (!kvoTakePending(pending, object, key, id) || pending.targets.empty())
        return;
    for (const auto& node : pending.reattach)
        kvoReattachTail(node);

    Object& changed = *pending.object;
    Value directNew;
    if (kvoAnyTarget(pending, true, ObservingOptions::New)) {
        if (kvoWholeValue(pending))
            directNew = changed.valueForKey(pending.key);
        else if (pending.form == KvoForm::Indexed) {
            if (pending.kind == ChangeKind::Insertion || pending.kind == ChangeKind::Replacement)
                directNew = kvoElementsAt(changed, pending.key, pending.indexes);
        } else
            directNew = pending.addedMembers;
    }
    ChangeKind directKind = kvoDirectKind(pending);
    for (const auto& target : pending.targets) {
        if (!target.reg->active.load(std::memory_order_acquire))
            continue;
        Change change = kvoChangeFor(pending, target, directKind);
        if (target.reg->wants(ObservingOptions::New))
            change.newValue = target.direct ? directNew : target.reg->root->valueForKeyPath(target.reg->keyPath);
        kvoDeliver(target, change);
    }
}

// Drops a pending change without a notice (its guard's scope ended by an
// exception); the tails are put back on the current values.
void kvoCancel(uint64_t id) noexcept
{
    try {
        KvoPending pending;
        if (!kvoTakePending(pending, nullptr, {}, id))
            return;
        for (const auto& node : pending.reattach)
            kvoReattachTail(node);
    } catch (...) {
        // Out of memory while unwinding: the tails stay detached.
    }
}

bool kvoGuardPending(const Object& object, std::string_view key)
{
    for (const auto& pending : kvoPendingStack)
        if (pending.fromGuard && pending.object == &object && pending.key == key)
            return true;
    return false;
}

} // namespace

} // namespace fnd::detail

namespace fnd {

using detail::KvoForm;

void Object::willChangeValueForKey(std::string_view key)
{
    detail::kvoWill(*this, key, KvoForm::Value, ChangeKind::Setting, nullptr, SetMutation::Set, nullptr, false);
}

void Object::didChangeValueForKey(std::string_view key)
{
    detail::kvoDid(this, key, 0);
}

void Object::willChange(ChangeKind kind, const IndexSet& indexes, std::string_view key)
{
    detail::kvoWill(*this, key, KvoForm::Indexed, kind, &indexes, SetMutation::Set, nullptr, false);
}

void Object::didChange(ChangeKind, const IndexSet&, std::string_view key)
{
    detail::kvoDid(this, key, 0);
}

void Object::willChangeValueForKey(std::string_view key, SetMutation mutation, const Set& objects)
{
    detail::kvoWill(*this, key, KvoForm::SetMutation, ChangeKind::Setting, nullptr, mutation, &objects, false);
}

void Object::didChangeValueForKey(std::string_view key, SetMutation, const Set&)
{
    detail::kvoDid(this, key, 0);
}

void ChangeGuard::begin(Object& object, std::string_view key)
{
    if (!object.automaticallyNotifiesObserversForKey(key) || detail::kvoGuardPending(object, key))
        return;
    uncaught_ = std::uncaught_exceptions();
    record_ = detail::kvoWill(object, key, KvoForm::Value, ChangeKind::Setting, nullptr, SetMutation::Set, nullptr, true);
    object_ = &object;
}

void ChangeGuard::end()
{
    object_ = nullptr;
    if (std::uncaught_exceptions() > uncaught_)
        detail::kvoCancel(record_);
    else
        detail::kvoDid(nullptr, {}, record_);
}

} // namespace fnd
