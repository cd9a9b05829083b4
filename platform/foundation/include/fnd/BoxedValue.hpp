#pragma once
// BoxedValue (NSValue): a record held as an object, with a type label that
// says what it holds ("{_NSPoint=ff}", "{?=C[4f]}", ...). Labels are compared,
// never parsed: two boxes are equal when label and bytes are equal. Boxes
// made from a geometry record, a range or a pointer carry the record's
// standard label and answer it through the typed getters; a typed getter on
// a box of another size answers the zero record.
// Ownership: the box owns a copy of the bytes. A pointer box holds the
// address only (identity keys), never the object.
// Threads: immutable, shareable.

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Range.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

class BoxedValue final : public Object {
    FND_CLASS(BoxedValue, Object)
public:
    /// The standard labels of the typed boxes.
    static constexpr std::string_view kPointLabel = "{Point=dd}";
    static constexpr std::string_view kSizeLabel = "{Size=dd}";
    static constexpr std::string_view kRectLabel = "{Rect={Point=dd}{Size=dd}}";
    static constexpr std::string_view kRangeLabel = "{Range=QQ}";
    static constexpr std::string_view kAffineLabel = "{AffineRecord=dddddd}";
    static constexpr std::string_view kPointerLabel = "^v";

    /// valueWithBytes:objCType:.
    static Ref<BoxedValue> create(std::string_view typeLabel, const void* bytes, size_t size);
    static Ref<BoxedValue> valueWithPoint(Point point);
    static Ref<BoxedValue> valueWithSize(Size size);
    static Ref<BoxedValue> valueWithRect(const Rect& rect);
    static Ref<BoxedValue> valueWithRange(Range range);
    static Ref<BoxedValue> valueWithAffine(const AffineRecord& record);
    static Ref<BoxedValue> valueWithPointer(const void* pointer);

    const std::string& objCType() const noexcept { return label_; }
    const std::vector<uint8_t>& bytes() const noexcept { return bytes_; }
    /// getValue: copies min(size, byte count) bytes and clears the rest of `out`.
    void getValue(void* out, size_t size) const;

    Point pointValue() const;
    Size sizeValue() const;
    Rect rectValue() const;
    Range rangeValue() const;
    AffineRecord affineValue() const;
    const void* pointerValue() const;

    /// "NSPoint: {1, 2}", "NSSize: {3, 4}", "NSRect: {{1, 2}, {3, 4}}",
    /// "NSRange: {0, 3}" for the standard labels (and the platform's usual
    /// encodings of those records, such as "{_NSPoint=dd}") when the size
    /// fits; "<01000000 02>" (hex, grouped by four bytes) otherwise.
    String description() const override;
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    /// Immutable: the box itself.
    Ref<Object> copy() const override;
    /// Own block + the block that holds the bytes. The bytes are never read
    /// as an address (a pointer box does not own what it points at).
    size_t sizeOf() const override;

private:
    BoxedValue(std::string label, std::vector<uint8_t> bytes);
    std::string label_;
    std::vector<uint8_t> bytes_;
};

} // namespace fnd
