/*
 * Lets a subclass stand in for a kit class whenever the kit makes an instance by class or by name.
 * Classes register with a factory, poseAs links a class to its poser, and allocate follows those
 * links to the last poser and runs that one's factory. Posing has to come before the first
 * allocation of the class, because allocate marks each class along the chain and poseAs refuses a
 * marked target. All of this state sits in one registry behind one mutex, which is not held while
 * an instance is being built.
 */
#include "appkit/ClassPosing.hpp"

#include "fnd/Log.hpp"
#include "fnd/Thread.hpp"

#include <mutex>
#include <unordered_map>

namespace appkit {
namespace {

struct KitClass {
    // Null for a class that is registered but abstract: it can be posed for, but cannot be a poser
    // or be made itself.
    ClassPosing::Factory factory = nullptr;
    const fnd::ClassInfo* poser = nullptr; // the class made in this one's place
    bool instantiated = false;             // an instance was allocated by this class
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<const fnd::ClassInfo*, KitClass> classes;

    // Follows the posers down from `cls`; each poser strictly derives from
    // the class it poses for, so the walk ends. Caller holds the mutex.
    const fnd::ClassInfo& effectiveLocked(const fnd::ClassInfo& cls) const
    {
        // With B posing for A and C posing for B, A leads to B and then C, which has no poser and
        // is the result. A class that is not registered is returned unchanged.
        const fnd::ClassInfo* current = &cls;
        for (;;) {
            auto it = classes.find(current);
            if (it == classes.end() || !it->second.poser)
                return *current;
            current = it->second.poser;
        }
    }
};

Registry& registry()
{
    static auto* shared = new Registry(); // lives for the process: classes register from static initialisers
    return *shared;
}

// A class a loaded bundle registered with the foundation only, made through
// its plain factory: nibs may name such classes too.
bool isBundleClass(const fnd::ClassInfo& cls) { return cls.owner() != nullptr && cls.hasFactory(); }

} // namespace

void ClassPosing::registerClass(const fnd::ClassInfo& cls, Factory factory)
{
    Registry& shared = registry();
    std::lock_guard<std::mutex> hold(shared.mutex);
    // A second registration of the same class changes nothing: the first factory, any poser and
    // the instantiated mark all stay.
    shared.classes.try_emplace(&cls, KitClass { factory, nullptr, false });
}

bool ClassPosing::isRegistered(const fnd::ClassInfo& cls)
{
    Registry& shared = registry();
    std::lock_guard<std::mutex> hold(shared.mutex);
    return shared.classes.count(&cls) != 0;
}

bool ClassPosing::poseAs(const fnd::ClassInfo& poser, const fnd::ClassInfo& platformClass)
{
    const char* refusal = nullptr;
    if (!fnd::Thread::isMainThread()) {
        // Each refusal sets a reason and falls through to one log call, which runs after the mutex
        // is released.
        refusal = "posing is allowed on the main thread only";
    } else if (&poser == &platformClass || !poser.isSubclassOf(platformClass)) {
        refusal = "the poser does not derive from the class";
    } else {
        Registry& shared = registry();
        std::lock_guard<std::mutex> hold(shared.mutex);
        auto target = shared.classes.find(&platformClass);
        // The poser must be registered with a factory, since allocate looks up the last class of a
        // chain and relies on finding its entry.
        auto poserEntry = shared.classes.find(&poser);
        if (target == shared.classes.end())
            refusal = "the class is not registered with the kit";
        else if (poserEntry == shared.classes.end() || !poserEntry->second.factory)
            refusal = "the poser is not a registered concrete kit class";
        else if (target->second.instantiated)
            refusal = "an instance of the class was already made";
        else
            target->second.poser = &poser;
    }
    if (refusal) {
        fnd::log("ClassPosing: refused to pose \"%s\" as \"%s\": %s", poser.name().c_str(),
            platformClass.name().c_str(), refusal);
        return false;
    }
    return true;
}

void ClassPosing::resetForTesting(const fnd::ClassInfo& platformClass)
{
    Registry& shared = registry();
    std::lock_guard<std::mutex> hold(shared.mutex);
    auto it = shared.classes.find(&platformClass);
    if (it != shared.classes.end()) {
        // Only this class's own entry is cleared. Classes further down its former chain keep their
        // posers and marks.
        it->second.poser = nullptr;
        it->second.instantiated = false;
    }
}

const fnd::ClassInfo& ClassPosing::effectiveClass(const fnd::ClassInfo& cls)
{
    Registry& shared = registry();
    std::lock_guard<std::mutex> hold(shared.mutex);
    return shared.effectiveLocked(cls);
}

const fnd::ClassInfo* ClassPosing::effectiveClassNamed(std::string_view name)
{
    const fnd::ClassInfo* cls = fnd::ClassRegistry::shared().classNamed(name);
    if (!cls)
        return nullptr;
    Registry& shared = registry();
    std::lock_guard<std::mutex> hold(shared.mutex);
    // Posers are followed only for registered classes; a bundle class stands for itself, and any
    // other class gives null.
    if (shared.classes.count(cls))
        return &shared.effectiveLocked(*cls);
    return isBundleClass(*cls) ? cls : nullptr;
}

fnd::Ref<fnd::Object> ClassPosing::allocate(const fnd::ClassInfo& cls)
{
    Factory factory = nullptr;
    const fnd::ClassInfo* made = &cls;
    // Kept apart from factory so that a registered abstract class is told from an unregistered
    // one, both for the bundle fallback and for the log text.
    bool known = false;
    {
        Registry& shared = registry();
        std::lock_guard<std::mutex> hold(shared.mutex);
        auto it = shared.classes.find(&cls);
        if (it != shared.classes.end()) {
            known = true;
            made = &shared.effectiveLocked(cls);
            // The lookup cannot miss: made is either cls, just found, or a poser, which poseAs
            // accepts only when registered, and entries are never removed.
            factory = shared.classes.find(made)->second.factory;
            // Every class along the chain now has an instance (the poser's is one of its posers' too).
            for (auto step = it; step != shared.classes.end(); step = shared.classes.find(step->second.poser)) {
                step->second.instantiated = true;
                if (!step->second.poser)
                    break;
            }
        }
    }
    // Called with the mutex released, because a constructor may allocate other kit classes and the
    // mutex is not recursive.
    if (factory)
        return factory();
    if (!known && isBundleClass(cls))
        return cls.createInstance();
    fnd::log("ClassPosing: cannot make an instance of \"%s\"%s", made->name().c_str(),
        known ? ": the class is abstract" : ": the class is not registered with the kit");
    return nullptr;
}

fnd::Ref<fnd::Object> ClassPosing::allocateNamed(std::string_view name)
{
    const fnd::ClassInfo* cls = fnd::ClassRegistry::shared().classNamed(name);
    // Checked here so that an unknown name is logged as such; allocate then applies posing, so the
    // result may be of a subclass of the named class.
    if (!cls || !(isRegistered(*cls) || isBundleClass(*cls))) {
        fnd::log("ClassPosing: no kit class is named \"%s\"", std::string(name).c_str());
        return nullptr;
    }
    return allocate(*cls);
}

} // namespace appkit
