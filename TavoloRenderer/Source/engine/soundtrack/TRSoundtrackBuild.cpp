/*
 * Hands out track identifiers and gathers warnings for one soundtrack run, remembering objects and
 * reported pairs so that a repeated object keeps its number and a repeated warning is dropped.
 */
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackBuild.hpp"

#include "fnd/Log.hpp"

#include <atomic>
#include <cinttypes>
#include <cstdio>

namespace {
std::atomic<uint64_t> gTRSoundtrackObjectCounter { 1 };
}

std::string TRSoundtrackBuild::trackIdentifier(const void* object, int pass)
{
    auto [it, added] = mObjectNumbers.try_emplace(object, 0);
    // A known object keeps its number, so all its passes share it; number 26 with pass 2 gives
    // "1A-2".
    if (added)
        it->second = gTRSoundtrackObjectCounter.fetch_add(1, std::memory_order_relaxed);
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIX64 "-%d", it->second, pass);
    return text;
}

void TRSoundtrackBuild::addWarning(const fnd::String& path, const fnd::String& reason)
{
    if (!mWarned.emplace(path.str(), reason.str()).second)
        return;
    fnd::log("soundtrack: left out \"%@\": %@\n", path, reason);
    warnings.push_back({ path, reason });
}
