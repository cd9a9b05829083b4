#pragma once
// The base of the renderer's own image filters. Inputs are key-value
// properties over fnd::Value members; every read and write by key goes
// through one lock per filter, so that a filter built on one thread may have
// its inputs set and its output built on another without a race. The lock is
// a leaf: it is held only while one value is copied in or out.
// outputImage builds a new graph from the inputs on every call; nothing is
// cached. Kernels are compiled per instance from the class's kernel text
// (TRCIKernelTexts.hpp); a text that fails leaves the kernel null and the
// output empty.
// Errors: a filter whose kernel did not compile (logged once) or whose inputs
// are unusable has a null outputImage; nothing is thrown.
// Threads: inputs by key from any thread; outputImage from one thread at a time.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "ci/Filter.hpp"
#include "ci/FilterAttributes.hpp"
#include "ci/Kernel.hpp"
#include "ci/KernelSampler.hpp"
#include "ci/Vector.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

/// The input keys of a filter, as one list object.
using TRCIInputKeyList = std::shared_ptr<const std::vector<fnd::String>>;

class TR_EXPORT TRCIFilter : public ci::Filter {
    FND_CLASS(TRCIFilter, ci::Filter)
    void setValue(const fnd::Value& value, std::string_view key) override;
    fnd::Value valueForKey(std::string_view key) const override;

    /// The input keys in the class's order. Transitions answer the same list
    /// object for the life of the process; the other filters a new one per call.
    virtual TRCIInputKeyList inputKeyList() const;

protected:
    TRCIFilter() = default;

    /// The kernels of `text` compiled in `library`, exactly `count` of them
    /// (missing or failed ones null, logged).
    static std::vector<fnd::Ref<ci::Kernel>> compileKernels(
        std::string_view text, std::string_view library, size_t count);

    /// A finite number input (booleans and numbers), else nothing.
    std::optional<double> finiteNumber(std::string_view key) const;
    /// A number input as a float: not a number when unset or not a number,
    /// the value (possibly infinite) otherwise.
    float floatInput(std::string_view key, float fallback) const;
    /// An integer input: the value truncated, clamped to [lo, hi]; `fallback`
    /// when unset or not a finite number.
    long integerInput(std::string_view key, long fallback, long lo, long hi) const;
    /// A vector input, null when unset or not a vector.
    fnd::Ref<ci::Vector> vectorInput(std::string_view key) const;
    /// An image input with a usable extent: null when unset, empty, or when
    /// its extent is not finite and `allowInfinite` is false.
    fnd::Ref<ci::Image> usableImage(std::string_view key, bool allowInfinite = false) const;

    /// The definition option of an application.
    static fnd::Value definitionOption(const fnd::Ref<ci::FilterShape>& shape);

private:
    mutable std::mutex inputsLock_;
};

/// Attribute dictionaries of the family.
namespace tr_ci_attributes {
TR_EXPORT fnd::Ref<fnd::Dictionary> image();
TR_EXPORT fnd::Ref<fnd::Dictionary> classOnly(std::string_view className);
/// A number input; unset entries are left out.
struct Scalar {
    std::string_view type = ci::kCIAttributeTypeScalar;
    std::optional<double> identity, defaultValue, minimum, sliderMin, sliderMax;
    std::string_view className;
};
TR_EXPORT fnd::Ref<fnd::Dictionary> scalar(const Scalar& s);
TR_EXPORT fnd::Ref<fnd::Dictionary> object(std::string_view className, std::string_view type, const fnd::Value& defaultValue);
/// key → dictionary, with an optional display name entry.
TR_EXPORT fnd::Ref<fnd::Dictionary> attributes(
    std::initializer_list<std::pair<std::string_view, fnd::Ref<fnd::Dictionary>>> inputs,
    std::string_view displayName = {});
} // namespace tr_ci_attributes
