// The class record of the image-operation filter base.

#include "platform/coreimage/src/filters/builtin/GeometryFilters.hpp"

namespace {
void setupImageOperationFilter(fnd::ClassBuilder<ci::builtin::ImageOperationFilter>& b)
{
    b.member("inputImage", &ci::builtin::ImageOperationFilter::inputImage);
}
} // namespace

FND_DEFINE_CLASS_NAMED(
    ci::builtin::ImageOperationFilter, "CIImageOperationFilter", setupImageOperationFilter)
