// The address-book bridge's hooks (see PSAddressBookHooks.hpp).

#include "pressmark/context/PSAddressBookHooks.hpp"

#include <mutex>

namespace {
// Holds one set of address-book hooks behind a lock: install replaces the whole set, and installed
// answers a copy, so hooks run without the lock.
std::mutex gHooksLock;
PSAddressBookHooks& hooks()
{
    static PSAddressBookHooks installed;
    return installed;
}
} // namespace

void PSAddressBookHooks::install(PSAddressBookHooks newHooks)
{
    std::lock_guard lock(gHooksLock);
    hooks() = std::move(newHooks);
}

PSAddressBookHooks PSAddressBookHooks::installed()
{
    std::lock_guard lock(gHooksLock);
    return hooks();
}
