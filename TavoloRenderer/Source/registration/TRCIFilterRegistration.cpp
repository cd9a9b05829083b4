// The renderer's image-filter table.

#include "TavoloRenderer/Source/effects/filters/TRCIFilterRegistration.hpp"

#include "TavoloRenderer/Source/effects/filters/TRCIMaskFilters.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIToneFilters.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCITransitionFilters.hpp"
#include "TavoloRenderer/Source/effects/hitlayer/TRQCCIStripesFilter.hpp"

namespace {

// Categories as the registry names them.
constexpr const char* kTRStillImage = "CICategoryStillImage";
constexpr const char* kTRColorEffect = "CICategoryColorEffect";
constexpr const char* kTRTransition = "CICategoryTransition";

// Gives every filter class a factory with the same signature, so the table can hold plain function
// pointers. The constructor object itself is made only when a slot's pointer is called during
// registration.
template <class T> ci::FilterConstructor constructorOf() { return ci::filterConstructor<T>(); }

// The tone filters are filed under transitions together with the four transitions.
const TRCIFilterRegistrationSlot kTRCIFilterSlots[] = {
    { "TRCIFilterVignetting", "TRCIFilterVignetting", { kTRStillImage, kTRColorEffect }, &constructorOf<TRCIFilterVignetting> },
    { "TRCIFilterDepixelate", "TRCIFilterDepixelate", { kTRStillImage, kTRColorEffect }, &constructorOf<TRCIFilterDepixelate> },
    { "TRCIFilterLuminosityMap", "TRCIFilterLuminosityMap", { kTRStillImage, kTRColorEffect }, &constructorOf<TRCIFilterLuminosityMap> },
    { "TRCIFilterTransitionPalmtree", "TRCIFilterTransitionPalmtree", { kTRStillImage, kTRTransition },
        &constructorOf<TRCIFilterTransitionPalmtree> },
    { "TRCIFilterTransitionCircles1", "TRCIFilterTransitionCircles1", { kTRStillImage, kTRTransition },
        &constructorOf<TRCIFilterTransitionCircles1> },
    { "TRCIFilterTransitionEqualizer", "TRCIFilterTransitionEqualizer", { kTRStillImage, kTRTransition },
        &constructorOf<TRCIFilterTransitionEqualizer> },
    { "TRCIFilterTransitionSourceOver", "TRCIFilterTransitionSourceOver", { kTRStillImage, kTRTransition },
        &constructorOf<TRCIFilterTransitionSourceOver> },
    { "Sepia", "Sepia", { kTRStillImage, kTRTransition }, &constructorOf<TRCISepia> },
    { "BlackAndWhite", "Black And White", { kTRStillImage, kTRTransition }, &constructorOf<TRCIBlackAndWhite> },
    { "TRCIFilterSaturation", "TRCIFilterSaturation", { kTRStillImage, kTRTransition }, &constructorOf<TRCIFilterSaturation> },
    { "TRCIFilterColorCorrection", "TRCIFilterColorCorrection", { kTRStillImage, kTRTransition },
        &constructorOf<TRCIFilterColorCorrection> },
    { "TRCIFilterBlackAndWhitePoints", "TRCIFilterBlackAndWhitePoints", { kTRStillImage, kTRTransition },
        &constructorOf<TRCIFilterBlackAndWhitePoints> },
    { "Antique", "Antique", { kTRStillImage, kTRTransition }, &constructorOf<TRCIFilterAntique> },
};

} // namespace

// A view of the static table, not a copy; it stays valid for the life of the program.
std::span<const TRCIFilterRegistrationSlot> TRCIFilterRegistrationSlots() { return kTRCIFilterSlots; }

// Lists the slots that RegisterTRCIFilters skips, by registered name and in table order. Each slot
// has a constructor at present, so the list is empty.
std::vector<std::string> TREmptyCIFilterRegistrationSlots()
{
    std::vector<std::string> names;
    for (const auto& slot : kTRCIFilterSlots)
        if (!slot.constructor)
            names.emplace_back(slot.filterName);
    return names;
}

// Walks the table in order and registers each filter under its filterName. The displayName goes
// only into the class attributes: BlackAndWhite is the registered name, while Black And White is
// its display name.
void RegisterTRCIFilters()
{
    for (const auto& slot : kTRCIFilterSlots) {
        // An empty slot has a null function pointer, which must not be called below.
        if (!slot.constructor)
            continue;
        // Exactly two categories are read from each slot, so a new row has to fill both.
        ci::registerFilterName(slot.filterName, slot.constructor(),
            ci::makeClassAttributes(slot.displayName, { slot.categories[0], slot.categories[1] }));
    }
    // The hit layer's stripes filter registers itself, outside the table.
    TRQCCIStripesFilter::registerFilter();
}
