#pragma once
// Filter: the base of every image filter. Inputs live in the class's
// key-value property table (setValue / valueForKey; nil clears); values are
// checked against the input's kCIAttributeClass and a value of another class
// is refused with a log line, the input keeping its value. An undefined key
// raises the foundation's undefined-key exception unless a subclass
// overrides setValueForUndefinedKey. outputImage builds a new image graph
// from the current inputs on every call ("outputImage" by key as well).
// apply() is the kernel application filters build their outputs with.
// Ownership: a filter retains its inputs.
// Threads: one thread at a time per instance; different instances freely.

#include "ci/FilterAttributes.hpp"
#include "ci/FilterShape.hpp"
#include "ci/Image.hpp"
#include "ci/Kernel.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ci {

/// A filter's output stated as a weighted sum of two of its image inputs:
/// out = first·firstWeight + second·secondWeight on premultiplied pixels in
/// the working space, over the union of both extents (outside one input it
/// counts as transparent). A drawing layer that holds both inputs as GPU
/// textures may draw this sum itself and leave the CPU evaluation out; the
/// result must be the filter's within one 8-bit level.
struct WeightedSumForm {
    std::string firstKey, secondKey;
    double firstWeight = 0, secondWeight = 0;
};

class Filter : public fnd::Object {
    FND_CLASS(Filter, fnd::Object)
    /// The result of the current inputs; null when an input it needs is missing.
    virtual fnd::Ref<Image> outputImage() const = 0;

    /// Sets every input that has a kCIAttributeDefault to it (input attribute
    /// dictionaries of the class attributes first, then customAttributes).
    virtual void setDefaults();
    /// The input keys of the class chain's property tables, base classes first.
    std::vector<fnd::String> inputKeys() const;
    /// "outputImage" and any other output keys.
    std::vector<fnd::String> outputKeys() const;
    /// "CIAttributeFilterName", the display name and categories of the class
    /// attributes, and per input its attribute dictionary (from the class
    /// attributes' "input…" entries and from customAttributes).
    fnd::Ref<fnd::Dictionary> attributes() const;
    /// Input key → attribute dictionary; empty by default.
    virtual fnd::Ref<fnd::Dictionary> customAttributes() const;
    /// The output as a weighted sum of two image inputs for the current
    /// inputs, when the filter is one (see WeightedSumForm); none by default.
    virtual std::optional<WeightedSumForm> weightedSumForm() const { return std::nullopt; }

    /// The name the filter was made under (set by the registry).
    const fnd::String& name() const noexcept { return name_; }
    void setName(fnd::String name) { name_ = std::move(name); }
    /// The class attributes the registry holds for the name (empty when none).
    void setClassAttributes(fnd::Ref<fnd::Dictionary> attributes)
    {
        classAttributes_ = std::move(attributes);
    }

    /// A new filter of the same class with the same inputs (the values shared, the filter
    /// independent).
    fnd::Ref<fnd::Object> copy() const override;
    void setValue(const fnd::Value& value, std::string_view key) override;
    fnd::Value valueForKey(std::string_view key) const override;

    /// Applies `kernel` to `args` in declaration order: a KernelSampler or an
    /// Image (default sampler) per sampler, a number per float, a Vector per
    /// vec2-vec4 (missing components 0), a Color (or Vector of 4) per colour.
    /// `options`: a dictionary of kCIApplyOption… keys. Null (logged) when
    /// the arguments do not match.
    static fnd::Ref<Image> apply(const fnd::Ref<Kernel>& kernel,
        const std::vector<fnd::Value>& args, const fnd::Value& options = {});

    ~Filter() override;

protected:
    Filter() = default;
    /// The image input `key` (null when unset or not an image).
    fnd::Ref<Image> imageInput(std::string_view key) const;
    /// A number input (the default when unset or not a number).
    double numberInput(std::string_view key, double fallback) const;

private:
    fnd::String name_;
    fnd::Ref<fnd::Dictionary> classAttributes_;
};

/// An attribute dictionary for one input from (key, value) pairs.
fnd::Ref<fnd::Dictionary> inputAttributes(
    std::initializer_list<std::pair<std::string_view, fnd::Value>> entries);

} // namespace ci
