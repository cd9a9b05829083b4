// The helpers' hook and its default: localised strings answer their missing
// value.

#include "ostrite/core/io/DGImageIOHooks.hpp"

#include <atomic>

namespace {

std::atomic<DGLocalizedStringFunction> gDGImageIOLocalizedString { nullptr };

} // namespace

void DGImageIOSetLocalizedStringFunction(DGLocalizedStringFunction function)
{
    gDGImageIOLocalizedString.store(function, std::memory_order_release);
}

fnd::String DGImageIOLocalizedString(const fnd::String& key, const fnd::String& missingValue)
{
    DGLocalizedStringFunction function = gDGImageIOLocalizedString.load(std::memory_order_acquire);
    return function ? function(key, missingValue) : missingValue;
}
