/*
 * Defines the shared status word and the runtime-sized pixel check for views.
 */
#include "ostrite/repair/RepairTypes.hpp"

#include "ostrite/repair/RepairPixels.hpp"

std::atomic<uint32_t> err_ { 0 };

bool ViewHoldsBytes(const CGrNavigator& n, uint32_t bytes) noexcept
{
    return n.valid && n.base && n.pixelBytes >= bytes;
}
