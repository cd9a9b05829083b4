// The helpers' hook and its default: localised strings answer their missing
// value.

#include "ostrite/core/io/DGImageIOHooks.hpp"

#include <atomic>

namespace {

std::atomic<DGLocalizedStringFunction> gDGImageIOLocalizedString { nullptr };

} // namespace

DGLocalizedStringFunction DGImageIOSetLocalizedStringFunction(DGLocalizedStringFunction function)
{
    return gDGImageIOLocalizedString.exchange(function, std::memory_order_acq_rel);
}

fnd::String DGImageIOLocalizedString(const fnd::String& key, const fnd::String& missingValue)
{
    DGLocalizedStringFunction function = gDGImageIOLocalizedString.load(std::memory_order_acquire);
    return function ? function(key, missingValue) : missingValue;
}
