#pragma once
// Running one image through a Core Image filter the way every filter-backed
// operation does: set "inputImage", take "outputImage", clear "inputImage"
// again so the filter keeps no image between renders.

#include "ci/Filter.hpp"
#include "ci/FilterAttributes.hpp"
#include "ci/Image.hpp"
#include "fnd/Ref.hpp"

/// The filter's output for the image; null for no filter or no image.
inline fnd::Ref<ci::Image> dgImageThroughFilter(ci::Filter* filter, const fnd::Ref<ci::Image>& image)
{
    if (!filter || !image)
        return nullptr;
    filter->setValue(fnd::Value(image), ci::kCIInputImageKey);
    fnd::Ref<ci::Image> out = filter->outputImage();
    filter->setValue(fnd::Value(), ci::kCIInputImageKey);
    return out;
}

/// A copy of the filter (its own input values), or null for none.
inline fnd::Ref<ci::Filter> dgCopiedFilter(const fnd::Ref<ci::Filter>& filter)
{
    return filter ? fnd::dynamicRefCast<ci::Filter>(filter->copy()) : nullptr;
}
