// The patch class registry.

#include "qc/PatchManager.hpp"

#include "BuiltinPatches.hpp"
#include "fnd/Dictionary.hpp"

#include <mutex>

namespace qc {

// Keeps a record for each class name and builds patches from it. createPatchWithName finds the
// record through classNamed, which falls back to making one on demand for image filter names, and
// instantiate then runs the factory and sets the patch up. Patches hold a raw pointer to their
// record, so replaced records are retired rather than freed. mutex_ guards the tables, shared for
// lookups and exclusive for insertions.
fnd::Ref<Patch> PatchClass::instantiate(const fnd::Value& identifier) const
{
    fnd::Ref<Patch> patch = factory_ ? factory_() : nullptr;
    if (!patch)
        return nullptr;
    patch->class_ = this;
    patch->identifier_ = identifier;
    patch->description_ = description_;
    // Reads the execution mode from the description, so it has to follow that assignment.
    patch->updateEnablePort();
    if (!patch->initWithIdentifier(identifier))
        return nullptr;
    // Comes last so that ports and values set up by initWithIdentifier are included in the
    // defaults.
    patch->markDefaults();
    return patch;
}

PatchManager::PatchManager() = default;

PatchManager& PatchManager::shared()
{
    // A local static is initialised once even when threads race. The manager is not deleted, so
    // patches alive at exit still have their records. Registration uses m because calling shared()
    // from inside its own initialiser would re-enter it.
    static PatchManager* manager = [] {
        auto* m = new PatchManager();
        detail::registerBuiltinPatches(*m);
        return m;
    }();
    return *manager;
}

void PatchManager::registerClass(std::string name, PatchClass::Factory factory, const PatchDescription& description)
{
    std::unique_lock<std::shared_mutex> guard(mutex_);
    // A replaced record stays alive: patches made from it keep pointing at it.
    auto record = std::make_unique<PatchClass>(name, std::move(factory), description);
    auto it = classes_.find(name);
    if (it != classes_.end()) {
        retired_.push_back(std::move(it->second));
        it->second = std::move(record);
    } else {
        classes_.emplace(std::move(name), std::move(record));
    }
}

const PatchClass* PatchManager::classNamed(std::string_view name) const
{
    {
        // The inner block ends the shared lock before the fallback, which takes the same mutex
        // exclusively and would otherwise deadlock.
        std::shared_lock<std::shared_mutex> guard(mutex_);
        auto it = classes_.find(name);
        if (it != classes_.end())
            return it->second.get();
    }
    return imageFilterClassNamed(name);
}

const PatchClass* PatchManager::imageFilterClassNamed(std::string_view name) const
{
    // substr stops at the end of the name, so one shorter than the prefix simply fails to match.
    if (name.substr(0, detail::kImageFilterPatchPrefix.size()) != detail::kImageFilterPatchPrefix)
        return nullptr;
    std::string filterName(name.substr(detail::kImageFilterPatchPrefix.size()));
    // Asked outside the lock: filter constructors may register other filters.
    if (filterName.empty() || !detail::isImageFilterName(filterName))
        return nullptr;
    std::unique_lock<std::shared_mutex> guard(mutex_);
    auto it = classes_.find(name);
    if (it != classes_.end())
        return it->second.get(); // made by another thread meanwhile, or registered
    // The factory captures its own copy of the filter name because it runs long after this call
    // has returned.
    auto record = std::make_unique<PatchClass>(std::string(name),
        [filterName] { return detail::makeImageFilterPatch(filterName); }, detail::kLeafProcessorDescription);
    // Taken before the owner moves into the map; moving a unique_ptr leaves the record at the same
    // address.
    const PatchClass* result = record.get();
    classes_.emplace(std::string(name), std::move(record));
    return result;
}

fnd::Ref<Patch> PatchManager::createPatchWithName(std::string_view name, const fnd::Value& identifier) const
{
    const PatchClass* record = classNamed(name);
    // Null stands for an unknown name, a factory that gave nothing or a failed initWithIdentifier
    // alike.
    return record ? record->instantiate(identifier) : nullptr;
}

fnd::Value PatchManager::patchAttributesWithName(std::string_view name) const
{
    const PatchClass* record = classNamed(name);
    if (!record)
        return {};
    const PatchDescription& d = record->description();
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(fnd::Value(record->name()), "name");
    attributes->setObject(fnd::Value(d.isSafe), "isSafe");
    // A Dynamic patch takes its mode from its subpatches, so the class has no fixed value to
    // report.
    if (d.executionMode != ExecutionMode::Dynamic)
        attributes->setObject(fnd::Value(static_cast<int>(d.executionMode)), "executionMode");
    attributes->setObject(fnd::Value(static_cast<int>(d.timeMode)), "timeMode");
    attributes->setObject(fnd::Value(d.allowsSubpatches), "allowsSubpatches");
    return fnd::Value(attributes);
}

std::vector<std::string> PatchManager::registeredClassNames() const
{
    // Filter classes appear in the list only once a lookup has made their record.
    std::shared_lock<std::shared_mutex> guard(mutex_);
    std::vector<std::string> names;
    names.reserve(classes_.size());
    for (const auto& entry : classes_)
        names.push_back(entry.first);
    return names;
}

} // namespace qc
