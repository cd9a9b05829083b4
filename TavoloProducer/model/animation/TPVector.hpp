#pragma once
// TPVector: up to four single-precision numbers over the model's TCVector
// record, with its text forms (the model's bracketed "[x y z]" and the colour
// text "x y z"), lists of numbers, colours, image-filter vectors and the
// scripting descriptor 'VecT' (the 20-byte record).
// The length is kept within 0 to 4 on every way in: a record from a
// descriptor, a model keyframe or a caller with a larger length becomes an
// empty vector, so no reader walks past the four components.
// Threads: a value object; not shared between threads while it changes.

#include "TavoloCore/Source/Assets/TCVector.hpp"

#include "fnd/Array.hpp"
#include "fnd/Coder.hpp"
#include "fnd/Object.hpp"
#include "fnd/ScriptingDescriptor.hpp"
#include "fnd/String.hpp"

#include <cstddef>

namespace appkit { class Color; }
namespace ci { class Vector; }

/// The descriptor type of a vector record.
inline constexpr fnd::scripting::FourCharCode kTPVectorDescriptorType = fnd::scripting::fourCharCode("VecT");
/// The size of the record a 'VecT' descriptor holds.
inline constexpr size_t kTPVectorRecordSize = 20;

class TPVector : public fnd::Object, public fnd::Coding {
    FND_CLASS(TPVector, fnd::Object)
public:
    TPVector() = default;
    static fnd::Ref<TPVector> vector() { return fnd::make<TPVector>(); }
    /// The record TCStringToVector parses from `text`.
    static fnd::Ref<TPVector> vectorFromString(const fnd::String& text);
    /// At most four components; a longer (or absent) vector gives an empty one.
    static fnd::Ref<TPVector> vectorFromCIVector(const ci::Vector* vector);
    static fnd::Ref<TPVector> vectorWithValues(const fnd::Array* values);
    /// Red, green, blue, alpha of the RGB form; an empty vector for none.
    static fnd::Ref<TPVector> vectorFromColor(const appkit::Color* color);
    /// The record; a length above 4 gives an empty vector.
    static fnd::Ref<TPVector> vectorFromTCVector(const TCVector& record);

    const TCVector& record() const noexcept { return mVector; }
    /// The record; a length above 4 empties the vector.
    void setRecord(const TCVector& record) noexcept;

    size_t count() const noexcept { return mVector.length; }
    /// The component at `index` below the length; 0 past it.
    double valueAtIndex(size_t index) const noexcept;
    /// One single-precision number per component.
    fnd::Ref<fnd::Array> values() const;
    /// At most four numbers; a longer list (or a non-number in it) empties the vector.
    void setValues(const fnd::Array* values);

    /// "[%f ...]" by length; "[]" for none.
    fnd::String string() const;
    /// "%f %f ..." by length; "" for none.
    fnd::String CIColorString() const;
    fnd::Ref<ci::Vector> CIVector() const;
    /// A calibrated RGB colour from components 0 to 3, whatever the length.
    fnd::Ref<appkit::Color> color() const;

    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override;
    fnd::String description() const override { return string(); }

    /// A 'VecT' descriptor of the record, coerced to a list when the
    /// coercion is registered, else the list of its components.
    fnd::Ref<fnd::scripting::Descriptor> scriptingVectorDescriptor() const;
    /// A 'VecT' descriptor of exactly 20 bytes (or one that coerces to it);
    /// a list of at most four numbers is read as its values. Else none.
    static fnd::Ref<TPVector> scriptingVectorWithDescriptor(const fnd::scripting::Descriptor* descriptor);

    fnd::Ref<fnd::Object> copy() const override;
    /// "values": the list of numbers.
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;

private:
    TCVector mVector;
};
