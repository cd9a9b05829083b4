// Selector interning, ClassInfo records and the process-wide ClassRegistry.

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/Selector.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace fnd {

namespace {
// Interns selector names, answers inherited lookups on class records and keeps the process-wide
// table of classes. A lookup starts at the class itself and follows superclass_ until it finds a
// match, so a subclass's entry hides one of the same name further up. Registration puts a record
// into byName_ and order_ together under the registry's mutex_. The ClassInfo methods take no lock
// themselves, so a record has to be filled in before other threads read it.
struct SelectorTable {
    std::mutex mutex;
    std::unordered_set<std::string> names; // nodes are stable: interned pointers stay valid
};
SelectorTable& selectorTable()
{
    static SelectorTable* table = new SelectorTable(); // lives for the process
    return *table;
}
size_t currentThreadKey()
{
    return std::hash<std::thread::id>()(std::this_thread::get_id());
}
} // namespace

// emplace returns the existing node when the name is already present, so two selectors with equal
// text hold the same pointer. A rehash moves buckets, not nodes, which is why name_ may outlive
// the lock.
Selector::Selector(std::string_view name)
{
    SelectorTable& table = selectorTable();
    std::lock_guard lock(table.mutex);
    name_ = &*table.names.emplace(name).first;
}

ClassInfo::ClassInfo(std::string name, const ClassInfo* superclass)
    : name_(std::move(name)), superclass_(superclass)
{
}

bool ClassInfo::isSubclassOf(const ClassInfo& other) const noexcept
{
    for (const ClassInfo* c = this; c; c = c->superclass_)
        if (c == &other)
            return true;
    return false;
}

bool ClassInfo::conformsTo(std::string_view protocol) const
{
    for (const ClassInfo* c = this; c; c = c->superclass_)
        for (const auto& name : c->protocols_)
            if (name == protocol)
                return true;
    return false;
}

// Only this class's own factory_ is used; a superclass's factory is not tried, since it would make
// an object of the wrong class. Without a factory the result is an empty Ref.
Ref<Object> ClassInfo::createInstance() const
{
    return factory_ ? factory_() : Ref<Object>();
}

// The returned pointer leads into the methods_ map of the class that defines the method, so it
// lasts as long as that entry does.
const Method* ClassInfo::methodFor(Selector selector) const
{
    if (!selector)
        return nullptr;
    for (const ClassInfo* c = this; c; c = c->superclass_) {
        auto it = c->methods_.find(selector);
        if (it != c->methods_.end())
            return &it->second;
    }
    return nullptr;
}

const Property* ClassInfo::propertyFor(std::string_view key) const
{
    std::string k(key);
    for (const ClassInfo* c = this; c; c = c->superclass_) {
        auto it = c->propertyIndex_.find(k);
        if (it != c->propertyIndex_.end())
            return &c->properties_[it->second].second;
    }
    return nullptr;
}

std::vector<std::string> ClassInfo::ownPropertyKeys() const
{
    std::vector<std::string> keys;
    keys.reserve(properties_.size());
    for (const auto& [key, property] : properties_)
        keys.push_back(key);
    return keys;
}

// Unlike the first-match lookups, this one merges all levels: a subclass adds to the inherited
// paths and can't remove them. If the class lists {a, b} for a key and its superclass {b, c}, the
// result is a, b, c.
std::vector<std::string> ClassInfo::dependentKeysFor(std::string_view key) const
{
    std::vector<std::string> result;
    for (const ClassInfo* c = this; c; c = c->superclass_)
        for (const auto& [dependent, affecting] : c->dependentKeys_)
            if (dependent == key)
                for (const auto& path : affecting)
                    if (std::find(result.begin(), result.end(), path) == result.end())
                        result.push_back(path);
    return result;
}

bool ClassInfo::notifiesManually(std::string_view key) const
{
    for (const ClassInfo* c = this; c; c = c->superclass_)
        for (const auto& manual : c->manualKeys_)
            if (manual == key)
                return true;
    return false;
}

// A second call for the same key extends its list. Repeated paths are kept here, because
// dependentKeysFor filters them when it reads.
void ClassInfo::addDependentKeys(std::string key, std::vector<std::string> affecting)
{
    for (auto& [dependent, paths] : dependentKeys_)
        if (dependent == key) {
            for (auto& path : affecting)
                paths.push_back(std::move(path));
            return;
        }
    dependentKeys_.emplace_back(std::move(key), std::move(affecting));
}

void ClassInfo::addManualNotificationKey(std::string key)
{
    if (std::find(manualKeys_.begin(), manualKeys_.end(), key) == manualKeys_.end())
        manualKeys_.push_back(std::move(key));
}

void ClassInfo::addMethod(std::string_view selector, Method method)
{
    methods_[Selector(selector)] = std::move(method);
}

void ClassInfo::addProperty(std::string key, Property property)
{
    auto it = propertyIndex_.find(key);
    if (it != propertyIndex_.end()) {
        // Replacing the property in place keeps its position, so the index stays right and
        // ownPropertyKeys keeps its order.
        properties_[it->second].second = std::move(property);
        return;
    }
    // The current size is the position the new element is about to get, so this must come before
    // the append. The key is copied here because the next line moves it away.
    propertyIndex_.emplace(key, properties_.size());
    properties_.emplace_back(std::move(key), std::move(property));
}

ClassRegistry& ClassRegistry::shared()
{
    static ClassRegistry* registry = new ClassRegistry(); // lives for the process
    return *registry;
}

void ClassRegistry::registerClass(ClassInfo& cls)
{
    std::unique_lock lock(mutex_);
    if (byName_.count(cls.name())) {
        if (byName_[cls.name()] == &cls)
            return;
        // The mutex is released first so that logging doesn't run while the registry is locked.
        lock.unlock();
        log("Class %s is registered twice; the first registration is kept.", cls.name());
        return;
    }
    // Only classes registered on the thread that called setLoadingBundle get that owner; another
    // thread registering at the same moment is not affected. An owner already set is kept.
    if (loadingOwner_ && loadingThread_ == currentThreadKey() && !cls.owner_)
        cls.owner_ = loadingOwner_;
    byName_.emplace(cls.name(), &cls);
    order_.push_back(&cls);
}

const ClassInfo* ClassRegistry::classNamed(std::string_view name) const
{
    std::lock_guard lock(mutex_);
    auto it = byName_.find(std::string(name));
    return it == byName_.end() ? nullptr : it->second;
}

Ref<Object> ClassRegistry::createInstance(std::string_view name) const
{
    const ClassInfo* cls = classNamed(name);
    return cls ? cls->createInstance() : Ref<Object>();
}

std::vector<const ClassInfo*> ClassRegistry::allClasses() const
{
    std::lock_guard lock(mutex_);
    return std::vector<const ClassInfo*>(order_.begin(), order_.end());
}

std::vector<const ClassInfo*> ClassRegistry::classesConformingTo(std::string_view protocol) const
{
    std::vector<const ClassInfo*> result;
    // allClasses returns a copy, so the lock is no longer held while each class's protocols are
    // searched.
    for (const ClassInfo* cls : allClasses())
        if (cls->conformsTo(protocol))
            result.push_back(cls);
    return result;
}

// A null owner ends the loading phase; classes registered after that get no owner from here.
void ClassRegistry::setLoadingBundle(const void* owner)
{
    std::lock_guard lock(mutex_);
    loadingOwner_ = owner;
    loadingThread_ = owner ? currentThreadKey() : 0;
}

const void* ClassRegistry::loadingBundle() const
{
    std::lock_guard lock(mutex_);
    return loadingOwner_;
}

// Passing null lists the classes that have no owner.
std::vector<const ClassInfo*> ClassRegistry::classesRegisteredBy(const void* owner) const
{
    std::lock_guard lock(mutex_);
    std::vector<const ClassInfo*> result;
    for (const ClassInfo* cls : order_)
        if (cls->owner_ == owner)
            result.push_back(cls);
    return result;
}

} // namespace fnd
