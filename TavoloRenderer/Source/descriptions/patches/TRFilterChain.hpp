#pragma once
// The filter chain: one macro patch that runs an image through a list of
// model filters. Inside: an image splitter whose input is published as
// "inputImage"; a "QCImageDimensions" patch measuring the input; one filter
// wrapper per filter in list order, each with its preset's attributes
// (the show's own "CIFilterAttributes" winning), its preset's animations and
// its own animation paths wired to its inputs (a path after the preset's
// animation of the same key, so the path drives it); then a "QCImageCrop"
// cutting the result back to the input's size, published as "outputImage".
// Filters that cannot be wrapped and paths that give no animation patch are
// left out with one log line each.
// Errors: null for an empty list (nothing to filter); each filter or path left
// out is logged as above.
// Ownership: the macro owns what it holds; the optional vectors receive
// references to the wrappers and animation patches for their owner (which
// sets the animations' plug and duration).
// Threads: no state and no lock of its own; the managers lock their presets
// and the model getters their filters.

#include "TavoloCore/Source/Filters/TCFilter.hpp"
#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/TRFilterAndTransitionManager.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRAnimationManager.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCAnimation.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCWrappers.hpp"
#include "fnd/Ref.hpp"
#include "qc/Patch.hpp"

#include <vector>

/// The chain for `filters` with attribute origin `origin` handed to every
/// animation patch, or null: an empty list, or (with fragment shaders) a
/// single "Sepia", "BlackAndWhite" or "Antique" filter, which the renderer's
/// shaders draw.
TR_EXPORT fnd::Ref<qc::Patch> TRBuildFiltersPatchForFilters(const std::vector<fnd::Ref<TCFilter>>& filters,
    int origin, std::vector<fnd::Ref<TRQCFilterWrapper>>* filterWrappers,
    std::vector<fnd::Ref<TRQCAnimation>>* animations,
    const TRFilterAndTransitionManager& manager = TRFilterAndTransitionManager::sharedManager(),
    const TRAnimationManager& animationManager = TRAnimationManager::sharedManager());
