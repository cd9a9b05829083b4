// The linear value transformer.

#include "helvick/containers/PFXLinearValueTransformer.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Number.hpp"

// Applies a fixed slope and intercept in either direction without keeping any other state, so one
// call undoes the other up to rounding while the slope is not zero.
FND_DEFINE_CLASS(PFXLinearValueTransformer)

fnd::Ref<PFXLinearValueTransformer> PFXLinearValueTransformer::create(double slope, double yIntercept)
{
    return fnd::Ref<PFXLinearValueTransformer>::adopt(new PFXLinearValueTransformer(slope, yIntercept));
}

const fnd::ClassInfo& PFXLinearValueTransformer::transformedValueClass()
{
    return fnd::Number::staticClass();
}

fnd::Value PFXLinearValueTransformer::transformedValue(const fnd::Value& value) const
{
    return fnd::Value(_yIntercept + _slope * value.doubleValue());
}

fnd::Value PFXLinearValueTransformer::reverseTransformedValue(const fnd::Value& value) const
{
    // With slope 2 and intercept 3, 5 maps to 13, and (13 - 3) / 2 gives 5 back.
    return fnd::Value((value.doubleValue() - _yIntercept) / _slope);
}
