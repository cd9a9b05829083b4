#pragma once
// DGFilter: the base of the engine's filters. It holds what every filter
// file would otherwise repeat: reading inputs held by key (a value of the
// wrong type, or a number that is not finite, reads as absent), attribute
// dictionaries, samplers with their options, kernel applications with their
// options, and running a platform sub-filter on an image for one call.
// A filter file then holds only its inputs, attributes, kernels and
// registration.
// Ownership: a filter retains its inputs (fnd::Value members).
// Threads: one thread at a time per instance; different instances freely.

#include "cg/ColorSpace.hpp"
#include "ci/Filter.hpp"
#include "ci/FilterAttributes.hpp"
#include "ci/FilterShape.hpp"
#include "ci/Image.hpp"
#include "ci/Kernel.hpp"
#include "ci/KernelSampler.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"

#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

/// The attribute dictionary of one input; absent fields are left out.
/// Keys are written in the order type, identity, default, minimum, maximum,
/// slider minimum, slider maximum, then display name and class.
struct DGInputAttributeFields {
    std::string_view type = ci::kCIAttributeTypeScalar;
    std::optional<double> identity {}, def {}, min {}, max {}, sliderMin {}, sliderMax {};
    std::string_view displayName {};
    std::string_view className {};
};
fnd::Ref<fnd::Dictionary> DGInputAttributes(const DGInputAttributeFields& fields);
/// Input key → attribute dictionary, in the given order.
fnd::Ref<fnd::Dictionary> DGAttributeDictionary(
    std::initializer_list<std::pair<std::string_view, fnd::Value>> entries);

/// Sampler options; unset fields take the platform's defaults.
struct DGSamplerFields {
    std::optional<ci::SamplerFilter> filter {};
    std::optional<ci::SamplerWrap> wrap {};
    fnd::Ref<cg::ColorSpace> colorSpace {};
    fnd::Ref<ci::FilterShape> definition {};
};
/// A sampler over `image` (null without an image).
fnd::Ref<ci::KernelSampler> DGSampler(const fnd::Ref<ci::Image>& image, const DGSamplerFields& fields = {});

/// Apply options.
struct DGApplyFields {
    fnd::Ref<ci::FilterShape> definition {};
    fnd::Ref<cg::ColorSpace> colorSpace {};
    bool noColorMatching = false;
    fnd::Value userInfo {};
};
/// Applies `kernel` to `args` with the options (null without a kernel).
fnd::Ref<ci::Image> DGApply(const fnd::Ref<ci::Kernel>& kernel, const std::vector<fnd::Value>& args,
    const DGApplyFields& fields);

/// Installs the region of interest of a kernel that reads a lookup table
/// through its second sampler: the table's rectangle for that sampler, the
/// destination rectangle for the others.
void DGSetTableRegionOfInterest(ci::Kernel& kernel, const cg::Rect& table);

/// Value reading with the filters' rules.
/// A number, or `fallback` when `v` is no number or not finite.
double DGNumber(const fnd::Value& v, double fallback = 0);
/// An integer (truncated), or `fallback` when `v` is no finite number.
int64_t DGInteger(const fnd::Value& v, int64_t fallback = 0);
/// The image held, null otherwise.
fnd::Ref<ci::Image> DGImageValue(const fnd::Value& v);
/// A rectangle input: a boxed rectangle, or a vector (x, y, width, height);
/// none otherwise (or when not finite).
std::optional<cg::Rect> DGRectValue(const fnd::Value& v);
/// A colour space input: a graphics colour space, or an engine colour
/// space's graphics space; null otherwise.
fnd::Ref<cg::ColorSpace> DGColorSpaceValue(const fnd::Value& v);
/// The graphics space of a new engine colour space (linear Adobe RGB, generic
/// HDR, linear ProPhoto RGB, main display).
fnd::Ref<cg::ColorSpace> DGLinearAdobeRGBSpace();
fnd::Ref<cg::ColorSpace> DGGenericHDRSpace();
fnd::Ref<cg::ColorSpace> DGLinearProPhotoSpace();
fnd::Ref<cg::ColorSpace> DGMainSpace();

class DGFilter : public ci::Filter {
    FND_CLASS(DGFilter, ci::Filter)

protected:
    DGFilter() = default;
    /// Runs `filter` on `image` for one call: sets its "inputImage", takes
    /// its output and clears the input again.
    static fnd::Ref<ci::Image> runSubFilter(ci::Filter& filter, const fnd::Ref<ci::Image>& image);
};
