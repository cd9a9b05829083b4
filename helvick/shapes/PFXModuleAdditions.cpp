// NSObject(PFXModuleAdditions): module lookup with a visited set.

#include "helvick/shapes/PFXModuleAdditions.hpp"

#include "fnd/Array.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Set.hpp"

#include <unordered_set>
#include <vector>

namespace {

// valueForKey that answers nil for an object without the key.
fnd::Value moduleValueForKey(const fnd::Value& object, std::string_view key)
{
    // A value that holds no object has a null pointer here and answers nil, so callers can pass on
    // the result of a lookup without testing it first.
    const fnd::Object* target = object.objectPointer();
    if (!target)
        return fnd::Value();
    try {
        // An object without the key is expected to raise here. Just fnd::Exception is turned into
        // nil; an exception of another type still reaches the caller.
        return target->valueForKey(key);
    } catch (const fnd::Exception&) {
        return fnd::Value();
    }
}

std::vector<fnd::Value> submodulesOf(const fnd::Value& module)
{
    // The elements are gathered into a separate vector, so the search walks arrays and sets in the
    // same way. A value that is neither leaves it empty, which makes the module a leaf.
    std::vector<fnd::Value> out;
    const fnd::Value submodules = moduleValueForKey(module, "submodules");
    if (auto array = submodules.as<fnd::Array>()) {
        for (const auto& element : *array)
            out.push_back(element);
    } else if (auto set = submodules.as<fnd::Set>()) {
        for (const auto& element : *set)
            out.push_back(element);
    }
    return out;
}

fnd::Value searchModules(const fnd::Value& module, const fnd::Value& identifier, std::unordered_set<const fnd::Object*>& visited)
{
    // The module is marked by its address before its submodules are searched. In a loop A, B, A
    // the second visit to A fails to insert and ends that branch, where the recursion would
    // otherwise not stop.
    if (!visited.insert(module.objectPointer()).second)
        return fnd::Value();
    for (const fnd::Value& submodule : submodulesOf(module)) {
        // A submodule is compared before its own tree is entered, and that tree is finished before
        // the next sibling is compared.
        if (moduleValueForKey(submodule, "identifier").isEqual(identifier))
            return submodule;
        if (submodule.objectPointer()) {
            const fnd::Value found = searchModules(submodule, identifier, visited);
            if (!found.isNil())
                return found;
        }
    }
    return fnd::Value();
}

} // namespace

namespace PFXModuleAdditions {

fnd::Value submoduleWithIdentifier(const fnd::Value& module, const fnd::Value& identifier)
{
    // A nil identifier is refused early because a submodule without an "identifier" also reads as
    // nil and could count as a match.
    if (!module.objectPointer() || identifier.isNil())
        return fnd::Value();
    std::unordered_set<const fnd::Object*> visited;
    return searchModules(module, identifier, visited);
}

fnd::Value moduleForWindow(const fnd::Value& window)
{
    const fnd::Value controller = moduleValueForKey(window, "windowController");
    if (controller.isNil())
        return fnd::Value();
    return moduleValueForKey(controller, "rootModule");
}

} // namespace PFXModuleAdditions
