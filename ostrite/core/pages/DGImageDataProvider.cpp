// The failure of a Core Image provider callback.

#include "ostrite/core/pages/DGImageDataProvider.hpp"

#include "fnd/Log.hpp"

#include <string>

void DGFailTileRead(std::string_view who, DGRect_st rect)
{
    // A string_view need not end in a null character, which the %s below relies on, so the name is
    // copied into a string first; the exception text reuses it.
    const std::string name(who);
    fnd::log("%s: the pixels of (%lld, %lld, %llu, %llu) could not be read; the render asking for them fails",
        name.c_str(), static_cast<long long>(rect.origin.x), static_cast<long long>(rect.origin.y),
        static_cast<unsigned long long>(rect.size.width), static_cast<unsigned long long>(rect.size.height));
    throw DGTileReadFailure(name + ": tile not read");
}
