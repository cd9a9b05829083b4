#pragma once
// Registration of the renderer's own image filters with the filter registry,
// so that filter descriptions and compositions can make them by name. The
// table has 13 slots in a fixed order, each with the filter's name, display
// name and categories; a slot whose filter is not part of this build yet has
// no constructor and registers nothing.
// Defined in Source/registration/, above the filters of every folder it
// names; declared here so that the engine's start-up can call it.
// Errors: none: an empty slot registers nothing and is listed by the query
// below.
// Threads: called once per process by RegisterAllWeNeed; the table is constant.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include "ci/FilterRegistry.hpp"

#include <span>
#include <string>
#include <vector>

/// One slot: the filter's name, display name, up to two categories and the
/// function making its constructor (null: empty).
struct TRCIFilterRegistrationSlot {
    const char* filterName;
    const char* displayName;
    const char* categories[2];
    ci::FilterConstructor (*constructor)();
};

/// Registers every filled slot, in order.
TR_EXPORT void RegisterTRCIFilters();
/// The 13 slots in registration order.
TR_EXPORT std::span<const TRCIFilterRegistrationSlot> TRCIFilterRegistrationSlots();
/// The names of the slots still empty, in order.
TR_EXPORT std::vector<std::string> TREmptyCIFilterRegistrationSlots();
