#pragma once
// Registration of the renderer's patch classes with the composition
// runtime, so that compositions and graph builders can create them by class
// name. The list has 72 slots in a fixed order; a slot whose class is not
// part of this build yet is empty and registers nothing.
// Defined in Source/registration/, above every folder whose classes it names;
// declared here, low, so that the engine's start-up can call it.
// Errors: none: an empty slot registers nothing and is listed by the query
// below.
// Threads: called once per process by the renderer engine's start-up, before
// any graph is built; the slot table is constant.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include <span>
#include <string>
#include <vector>

namespace qc {
class PatchManager;
}

/// One slot: the class name and the function registering it (null: empty).
struct TRPatchRegistrationSlot {
    const char* className;
    void (*registerClass)(qc::PatchManager& manager, const char* className);
};

/// Registers every filled slot, in order, with `manager`.
TR_EXPORT void RegisterTRQCPatches(qc::PatchManager& manager);
/// The 72 slots in registration order.
TR_EXPORT std::span<const TRPatchRegistrationSlot> TRPatchRegistrationSlots();
/// The class names of the slots still empty, in order.
TR_EXPORT std::vector<std::string> TREmptyPatchRegistrationSlots();
