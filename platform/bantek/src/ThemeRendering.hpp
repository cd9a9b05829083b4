#pragma once
// The flat look's drawing of theme facets (internal to the kit).

#include "bantek/PSDImageRef.hpp"
#include "bantek/Theme.hpp"

namespace bantek {

struct FacetName {
    int element, part, dimension1, dimension2;
};

/// The image size of a facet of `element`.
fnd::Size facetNaturalSize(int element);
/// The nine-slice insets of a facet of `element` and `part`; a round glass
/// button's reach its centre, so the circle stays round at any size.
EdgeMargins facetSliceInsets(int element, int part);
/// The facet drawn with `key`: one layer of facetNaturalSize cut by facetSliceInsets.
fnd::Ref<ProPSDImageRef> renderFacet(const FacetName& facet, const RenditionKey& key);

} // namespace bantek
