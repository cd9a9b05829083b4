#pragma once
// Helpers of the operations whose input values live in an engine filter made
// by name: making the filter, the keys handed on to it, and the extent a
// vignette filter is given from the pipeline's options.

#include "ci/Filter.hpp"
#include "ci/Image.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <string_view>
#include <vector>

/// The named filter with its own defaults set; null (with one log line
/// naming the operation) when the process has no such filter.
fnd::Ref<ci::Filter> dgMakeOperationFilter(std::string_view filterName, std::string_view operation);
/// Whether `key` is one of `keys`.
bool dgContainsKey(const std::vector<fnd::String>& keys, std::string_view key);
/// Sets the filter's "inputExtent" to the rectangle (0, 0, w, h) of the size
/// boxed under `sizeKey` in the options (nothing when absent), then runs the
/// image through the filter.
fnd::Ref<ci::Image> dgImageThroughFilterWithExtent(
    ci::Filter* filter, const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options, std::string_view sizeKey);

/// Runs the image through the filter with its `key` set to `scaled` for the
/// render only; the filter's earlier value is put back afterwards, so the
/// stored settings never see the scaled value.
fnd::Ref<ci::Image> dgImageThroughFilterWithScaledInput(
    ci::Filter* filter, const fnd::Ref<ci::Image>& image, std::string_view key, double scaled);
