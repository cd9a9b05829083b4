// BoxedValue: a labelled record held as an object.

#include "fnd/BoxedValue.hpp"

#include "fnd/ClassInfo.hpp"

#include <cstring>
#include <malloc.h>

// Keeps a type label together with a private copy of a record's raw bytes, and reads those bytes
// back as typed records. The typed factories go through boxedFromRecord to create, which makes the
// copy; the typed getters go through boxedRecord, which checks the byte count but not the label.
// The label matters for the text form, for equality and for the hash, so the same bytes under two
// labels make two unequal boxes. No method here changes a box once it is built, which is why a
// copy can be the same object.
FND_DEFINE_CLASS_NAMED(fnd::BoxedValue, "NSValue", nullptr)

namespace fnd {

namespace {

enum class BoxedKind { Other, Point, Size, Rect, Range };

/// Labels compared as text, never parsed: the standard ones and the
/// platform's usual encodings of the same records.
BoxedKind boxedKindOfLabel(std::string_view label)
{
    // A match gives only the kind, not the layout. A box labelled "{_NSPoint=ff}" with 8 bytes
    // counts as Point, but Point holds two doubles, so description finds the size wrong and prints
    // hex.
    static constexpr std::string_view points[] = { BoxedValue::kPointLabel, "{_NSPoint=dd}", "{_NSPoint=ff}",
        "{CGPoint=dd}" };
    static constexpr std::string_view sizes[] = { BoxedValue::kSizeLabel, "{_NSSize=dd}", "{_NSSize=ff}",
        "{CGSize=dd}" };
    static constexpr std::string_view rects[] = { BoxedValue::kRectLabel, "{_NSRect={_NSPoint=dd}{_NSSize=dd}}",
        "{_NSRect={_NSPoint=ff}{_NSSize=ff}}", "{CGRect={CGPoint=dd}{CGSize=dd}}" };
    static constexpr std::string_view ranges[] = { BoxedValue::kRangeLabel, "{_NSRange=QQ}", "{_NSRange=II}" };
    for (std::string_view l : points)
        if (l == label)
            return BoxedKind::Point;
    for (std::string_view l : sizes)
        if (l == label)
            return BoxedKind::Size;
    for (std::string_view l : rects)
        if (l == label)
            return BoxedKind::Rect;
    for (std::string_view l : ranges)
        if (l == label)
            return BoxedKind::Range;
    return BoxedKind::Other;
}

/// The record in the box when its bytes have the record's size, else the zero record.
template<class T>
T boxedRecord(const std::vector<uint8_t>& bytes)
{
    // Sizes alone decide, so a Size box answers pointValue with its width as x and its height as
    // y. The copy goes through memcpy because a byte vector may not be read through a T pointer.
    T record {};
    if (bytes.size() == sizeof(T))
        std::memcpy(&record, bytes.data(), sizeof(T));
    return record;
}

template<class T>
Ref<BoxedValue> boxedFromRecord(std::string_view label, const T& record)
{
    // For a pointer box T is itself a pointer type, so the stored bytes are the address value and
    // not what it points at.
    return BoxedValue::create(label, &record, sizeof(T));
}

} // namespace

BoxedValue::BoxedValue(std::string label, std::vector<uint8_t> bytes)
    : label_(std::move(label))
    , bytes_(std::move(bytes))
{
}

Ref<BoxedValue> BoxedValue::create(std::string_view typeLabel, const void* bytes, size_t size)
{
    std::vector<uint8_t> copy;
    // A null source or a zero size gives a box with no bytes that still carries its label.
    if (bytes && size) {
        const auto* first = static_cast<const uint8_t*>(bytes);
        copy.assign(first, first + size);
    }
    return Ref<BoxedValue>::adopt(new BoxedValue(std::string(typeLabel), std::move(copy)));
}

Ref<BoxedValue> BoxedValue::valueWithPoint(Point point)
{
    return boxedFromRecord(kPointLabel, point);
}

Ref<BoxedValue> BoxedValue::valueWithSize(Size size)
{
    return boxedFromRecord(kSizeLabel, size);
}

Ref<BoxedValue> BoxedValue::valueWithRect(const Rect& rect)
{
    return boxedFromRecord(kRectLabel, rect);
}

Ref<BoxedValue> BoxedValue::valueWithRange(Range range)
{
    return boxedFromRecord(kRangeLabel, range);
}

Ref<BoxedValue> BoxedValue::valueWithAffine(const AffineRecord& record)
{
    return boxedFromRecord(kAffineLabel, record);
}

Ref<BoxedValue> BoxedValue::valueWithPointer(const void* pointer)
{
    return boxedFromRecord(kPointerLabel, pointer);
}

void BoxedValue::getValue(void* out, size_t size) const
{
    if (!out || !size)
        return;
    // The smaller of the two sizes is copied and the rest is zeroed: with 16 bytes in the box, a
    // request for 24 copies 16 and clears 8, and a request for 8 gets the first 8.
    size_t n = size < bytes_.size() ? size : bytes_.size();
    if (n)
        std::memcpy(out, bytes_.data(), n);
    if (n < size)
        std::memset(static_cast<uint8_t*>(out) + n, 0, size - n);
}

Point BoxedValue::pointValue() const
{
    return boxedRecord<Point>(bytes_);
}

Size BoxedValue::sizeValue() const
{
    return boxedRecord<Size>(bytes_);
}

Rect BoxedValue::rectValue() const
{
    return boxedRecord<Rect>(bytes_);
}

Range BoxedValue::rangeValue() const
{
    return boxedRecord<Range>(bytes_);
}

AffineRecord BoxedValue::affineValue() const
{
    // A size mismatch answers six explicit zeros, so the result does not hang on how AffineRecord
    // initialises itself by default.
    if (bytes_.size() != sizeof(AffineRecord))
        return AffineRecord { 0, 0, 0, 0, 0, 0 };
    return boxedRecord<AffineRecord>(bytes_);
}

const void* BoxedValue::pointerValue() const
{
    return boxedRecord<const void*>(bytes_);
}

String BoxedValue::description() const
{
    switch (boxedKindOfLabel(label_)) {
    case BoxedKind::Point:
        // create accepts any label with any bytes, so the size is checked as well. Without this
        // check a mismatched box would print as a zero point instead of showing its real content
        // in hex.
        if (bytes_.size() == sizeof(Point))
            return String("NSPoint: ") + stringFromPoint(pointValue());
        break;
    case BoxedKind::Size:
        if (bytes_.size() == sizeof(Size))
            return String("NSSize: ") + stringFromSize(sizeValue());
        break;
    case BoxedKind::Rect:
        if (bytes_.size() == sizeof(Rect))
            return String("NSRect: ") + stringFromRect(rectValue());
        break;
    case BoxedKind::Range:
        if (bytes_.size() == sizeof(Range))
            return String("NSRange: ") + stringFromRange(rangeValue());
        break;
    case BoxedKind::Other:
        break;
    }
    static const char* hex = "0123456789abcdef";
    std::string out = "<";
    for (size_t k = 0; k < bytes_.size(); ++k) {
        // Groups of four bytes are set apart: the six bytes 01 to 06 print as "<01020304 0506>",
        // and an empty box prints as "<>".
        if (k && k % 4 == 0)
            out += ' ';
        out += hex[bytes_[k] >> 4];
        out += hex[bytes_[k] & 15];
    }
    out += '>';
    return String(std::move(out));
}

bool BoxedValue::isEqual(const Object& other) const
{
    if (this == &other)
        return true;
    // An object of another class casts to null and compares unequal.
    auto* box = dynamic_cast<const BoxedValue*>(&other);
    return box && box->label_ == label_ && box->bytes_ == bytes_;
}

size_t BoxedValue::hash() const
{
    // FNV-1a over the label and the bytes.
    uint64_t h = 1469598103934665603ull;
    for (char c : label_)
        h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    // Marks where the label ends. Without it, label "ab" with no bytes and label "a" with the byte
    // for 'b' would feed the same sequence and collide.
    h = (h ^ 0xFF) * 1099511628211ull;
    for (uint8_t b : bytes_)
        h = (h ^ b) * 1099511628211ull;
    return static_cast<size_t>(h);
}

Ref<Object> BoxedValue::copy() const
{
    return Ref<Object>::retain(const_cast<BoxedValue*>(this));
}

size_t BoxedValue::sizeOf() const
{
    // The content counts by its own heap block. The bytes are never read as
    // an address: a pointer box does not own what it points at, and a record
    // is no address at all.
    size_t content = bytes_.empty() ? 0 : malloc_usable_size(const_cast<uint8_t*>(bytes_.data()));
    return heapBlockSize() + content;
}

} // namespace fnd
