#pragma once
// Producer form to model form of image-filter input values. The producer
// states geometry in fractions of the picture (0 to 1 across); the model in
// units from -1 to 1. The input's attribute type in the filter registry
// decides the conversion:
//   distance    v            -> 2v (single precision)
//   position    {x, y}       -> {2x - 1, 2y - 1}
//   offset      {w, h}       -> {2w, 2h}
//   position3   [x y z]      -> [2x - 1  2y - 1  2z]
//   rectangle   {{x, y}, {w, h}} -> {{2x - 1, 2y - 1}, {2w, 2h}}
// A colour becomes its colour text; any other type, an input without a type,
// or a filter the registry does not know leaves the value as it is.
// Threads: any (the registry is safe from any thread).

#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <string_view>

/// The attribute type of `inputKey` of the filter `filterName`, or "" when unknown.
fnd::String TPFilterInputType(std::string_view filterName, std::string_view inputKey);

/// `value` of the input `inputKey` of `filterName` converted to model form.
fnd::Value TPModelFormOfFilterInput(std::string_view filterName, std::string_view inputKey, const fnd::Value& value);
/// The exact inverse: a model value of the input back to producer form
/// (distance v/2, position ((x+1)/2, (y+1)/2), offset (w/2, h/2), ...).
fnd::Value TPProducerFormOfFilterInput(std::string_view filterName, std::string_view inputKey, const fnd::Value& value);
