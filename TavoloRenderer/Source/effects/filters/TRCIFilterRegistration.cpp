// The renderer's image-filter table.

#include "TavoloRenderer/Source/effects/filters/TRCIFilterRegistration.hpp"

namespace {

// Categories as the registry names them.
constexpr const char* kTRStylize = "CICategoryStylize";
constexpr const char* kTRColorEffect = "CICategoryColorEffect";
constexpr const char* kTRColorAdjustment = "CICategoryColorAdjustment";
constexpr const char* kTRTransition = "CICategoryTransition";
constexpr const char* kTRVideo = "CICategoryVideo";

// Row order is registration order. Both category entries must be filled, since registration passes
// both on without a null test. A null last field marks the slot as empty.
const TRCIFilterRegistrationSlot kTRCIFilterSlots[] = {
    { "TRCIFilterVignetting", "Vignetting", { kTRStylize, kTRVideo }, nullptr },
    { "TRCIFilterDepixelate", "Depixelate", { kTRStylize, kTRVideo }, nullptr },
    { "TRCIFilterLuminosityMap", "Luminosity Map", { kTRColorEffect, kTRVideo }, nullptr },
    { "TRCIFilterTransitionPalmtree", "Palmtree", { kTRTransition, kTRVideo }, nullptr },
    { "TRCIFilterTransitionCircles1", "Circles", { kTRTransition, kTRVideo }, nullptr },
    { "TRCIFilterTransitionEqualizer", "Equalizer", { kTRTransition, kTRVideo }, nullptr },
    { "TRCIFilterTransitionSourceOver", "Source Over", { kTRTransition, kTRVideo }, nullptr },
    { "Sepia", "Sepia", { kTRColorEffect, kTRVideo }, nullptr },
    { "BlackAndWhite", "Black And White", { kTRColorEffect, kTRVideo }, nullptr },
    { "TRCIFilterSaturation", "Saturation", { kTRColorAdjustment, kTRVideo }, nullptr },
    { "TRCIFilterColorCorrection", "Color Correction", { kTRColorAdjustment, kTRVideo }, nullptr },
    { "TRCIFilterBlackAndWhitePoints", "Black And White Points", { kTRColorAdjustment, kTRVideo }, nullptr },
    { "Antique", "Antique", { kTRColorEffect, kTRVideo }, nullptr },
};

} // namespace

// The span views a constant array with static storage, so it stays valid for the life of the
// process.
std::span<const TRCIFilterRegistrationSlot> TRCIFilterRegistrationSlots() { return kTRCIFilterSlots; }

std::vector<std::string> TREmptyCIFilterRegistrationSlots()
{
    std::vector<std::string> names;
    // This is the same null test that RegisterTRCIFilters uses to skip a slot, so a slot is either
    // registered there or named here, never both.
    for (const auto& slot : kTRCIFilterSlots)
        if (!slot.constructor)
            names.emplace_back(slot.filterName);
    return names;
}

void RegisterTRCIFilters()
{
    for (const auto& slot : kTRCIFilterSlots) {
        // The skip has to come first, because the next statement calls through this pointer.
        if (!slot.constructor)
            continue;
        // The slot's function runs once here and returns the constructor that the registry
        // receives; the slot itself makes no filter. The display name and categories travel
        // separately, as class attributes.
        ci::registerFilterName(slot.filterName, slot.constructor(),
            ci::makeClassAttributes(slot.displayName, { slot.categories[0], slot.categories[1] }));
    }
}
