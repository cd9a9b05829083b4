// Helpers of the filter-backed operations.

#include "ostrite/pipeline/operations/detail/FilterBackedInputs.hpp"

#include "ci/FilterRegistry.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Log.hpp"
#include "ostrite/core/geometry/DGGeometryCoding.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"

#include <algorithm>

fnd::Ref<ci::Filter> dgMakeOperationFilter(std::string_view filterName, std::string_view operation)
{
    fnd::Ref<ci::Filter> filter = ci::filterWithName(filterName);
    if (!filter) {
        fnd::log("%s: no filter \"%s\" in this process; the operation cannot be made", operation, filterName);
        // Returned before setDefaults() so the null filter is never dereferenced; callers must
        // check the result.
        return nullptr;
    }
    filter->setDefaults();
    return filter;
}

bool dgContainsKey(const std::vector<fnd::String>& keys, std::string_view key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

fnd::Ref<ci::Image> dgImageThroughFilterWithExtent(
    ci::Filter* filter, const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options, std::string_view sizeKey)
{
    if (!filter)
        return nullptr;
    // Null options, an absent key and a value of another kind all end as null here, and the filter
    // then keeps the extent it already had.
    fnd::Ref<fnd::BoxedValue> boxed = options ? options->objectForKey(fnd::Value(sizeKey)).as<fnd::BoxedValue>() : nullptr;
    if (boxed) {
        const DGSize_st size = DGGeometryExtensions::DGSizeValue(*boxed);
        // A size of 400 by 300 becomes the rectangle (0, 0, 400, 300). It is not put back after
        // the render, unlike the scaled input below.
        filter->setValue(fnd::Value(fnd::BoxedValue::valueWithRect(fnd::makeRect(0, 0,
                             static_cast<double>(size.width), static_cast<double>(size.height)))),
            "inputExtent");
    }
    return dgImageThroughFilter(filter, image);
}

fnd::Ref<ci::Image> dgImageThroughFilterWithScaledInput(
    ci::Filter* filter, const fnd::Ref<ci::Image>& image, std::string_view key, double scaled)
{
    if (!filter)
        return nullptr;
    // Must be read before the scaled value is written. With 10 stored and 5 passed as scaled, the
    // image is made with 5 and the filter holds 10 again on return.
    const fnd::Value stored = filter->valueForKey(key);
    filter->setValue(fnd::Value(scaled), key);
    fnd::Ref<ci::Image> out = dgImageThroughFilter(filter, image);
    filter->setValue(stored, key);
    return out;
}
