#pragma once
// PFXLinearValueTransformer: a value transformer for bindings that maps a
// number through a straight line, y = yIntercept + slope x, and back.
// A nil value reads as 0; a zero slope gives the floating-point result of the
// reverse division (an infinity or NaN).
// Threads: immutable after creation; share freely.

#include "fnd/Object.hpp"
#include "fnd/Value.hpp"

class PFXLinearValueTransformer final : public fnd::Object {
    FND_CLASS(PFXLinearValueTransformer, fnd::Object)
    /// initWithSlope:yIntercept:.
    static fnd::Ref<PFXLinearValueTransformer> create(double slope, double yIntercept);

    /// The class of transformed values: "NSNumber".
    static const fnd::ClassInfo& transformedValueClass();
    static bool allowsReverseTransformation() { return true; }

    /// A double number: yIntercept + slope x value.
    fnd::Value transformedValue(const fnd::Value& value) const;
    /// A double number: (value - yIntercept) / slope.
    fnd::Value reverseTransformedValue(const fnd::Value& value) const;

    double slope() const noexcept { return _slope; }
    double yIntercept() const noexcept { return _yIntercept; }

private:
    PFXLinearValueTransformer(double slope, double yIntercept) : _slope(slope), _yIntercept(yIntercept) { }
    double _slope;
    double _yIntercept;
};
