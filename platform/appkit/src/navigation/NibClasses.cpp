// The per-nib class table of the private panels.

#include "appkit/NibClasses.hpp"

#include "fnd/Log.hpp"

#include <map>
#include <mutex>
#include <string>

namespace appkit {
namespace {

struct Table {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, const fnd::ClassInfo*> classes;
};

Table& table()
{
    static auto* t = new Table(); // lives for the process
    return *t;
}

} // namespace

bool setNibClass(std::string_view nib, std::string_view part, const fnd::ClassInfo& platformClass, const fnd::ClassInfo& cls)
{
    if (!cls.isSubclassOf(platformClass)) {
        fnd::log("nib \"%s\", part \"%s\": %s does not derive from %s; refused", nib, part, cls.name(), platformClass.name());
        return false;
    }
    std::lock_guard<std::mutex> hold(table().mutex);
    table().classes[{ std::string(nib), std::string(part) }] = &cls;
    return true;
}

const fnd::ClassInfo& nibClass(std::string_view nib, std::string_view part, const fnd::ClassInfo& platformClass)
{
    std::lock_guard<std::mutex> hold(table().mutex);
    auto found = table().classes.find({ std::string(nib), std::string(part) });
    return found == table().classes.end() || !found->second->isSubclassOf(platformClass) ? platformClass : *found->second;
}

void clearNibClassesForTesting(std::string_view nib)
{
    std::lock_guard<std::mutex> hold(table().mutex);
    std::erase_if(table().classes, [nib](const auto& entry) { return entry.first.first == nib; });
}

} // namespace appkit
