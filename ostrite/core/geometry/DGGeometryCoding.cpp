// Coding, boxing and numbers of the geometry records.

#include "ostrite/core/geometry/DGGeometryCoding.hpp"

#include "fnd/Value.hpp"

#include <cstring>

namespace {

// Fills a zeroed Record straight from the coder's bytes. label must describe Record field for
// field, since the decode writes sizeof record raw bytes: for a DGRect_st that is four 8-byte
// fields, 32 bytes, in the order origin, then size.
template<class Record>
Record geomCodingDecode(fnd::Coder& coder, const char* label)
{
    Record record {};
    // A failed decode returns a fresh zero record, so nothing it may have written into record
    // reaches the caller.
    if (!coder.decodeValueOfObjCType(label, &record, sizeof record))
        return Record {};
    return record;
}

// Turns an entry that is absent or not a string into a default string; the text parsers find no
// numbers there and give zeros.
fnd::String geomCodingKeyedText(fnd::Coder& coder, std::string_view key)
{
    fnd::Value value = coder.decodeObject(key);
    return value.isString() ? value.asString() : fnd::String();
}

// The record starts at zero and is overwritten only when both the label and the byte count match.
// The size test keeps memcpy from reading past a shorter box; the label test keeps a box of
// another type from being reinterpreted.
template<class Record>
Record geomCodingUnbox(const fnd::BoxedValue& value, const char* label)
{
    Record record {};
    if (value.objCType() == label && value.bytes().size() == sizeof record)
        std::memcpy(&record, value.bytes().data(), sizeof record);
    return record;
}

} // namespace

namespace DGGeometryCoding {

// The raw struct is written, so the label's letters have to follow its layout: q is a signed and Q
// an unsigned 64-bit integer. Changing a field's type or order means changing its label too, on
// both the coding and the boxing side.
void encodeDGRect(fnd::Coder& coder, const DGRect_st& rect) { coder.encodeValueOfObjCType(kDGRectTypeEncoding, &rect, sizeof rect); }
DGRect_st decodeDGRect(fnd::Coder& coder) { return geomCodingDecode<DGRect_st>(coder, kDGRectTypeEncoding); }
void encodeDGSize(fnd::Coder& coder, const DGSize_st& size) { coder.encodeValueOfObjCType(kDGSizeTypeEncoding, &size, sizeof size); }
DGSize_st decodeDGSize(fnd::Coder& coder) { return geomCodingDecode<DGSize_st>(coder, kDGSizeTypeEncoding); }
void encodeDGPoint(fnd::Coder& coder, const DGPoint_st& point) { coder.encodeValueOfObjCType(kDGPointTypeEncoding, &point, sizeof point); }
DGPoint_st decodeDGPoint(fnd::Coder& coder) { return geomCodingDecode<DGPoint_st>(coder, kDGPointTypeEncoding); }

} // namespace DGGeometryCoding

namespace DGGeometryKeyedCoding {

// Stored as text, so these entries do not depend on the struct's memory layout; the matching
// decoder must parse exactly what NSStringFrom... writes.
void encodeDGRect(fnd::Coder& coder, const DGRect_st& rect, std::string_view key) { coder.encodeObject(fnd::Value(NSStringFromDGRect(rect)), key); }
void encodeDGSize(fnd::Coder& coder, const DGSize_st& size, std::string_view key) { coder.encodeObject(fnd::Value(NSStringFromDGSize(size)), key); }
void encodeDGPoint(fnd::Coder& coder, const DGPoint_st& point, std::string_view key) { coder.encodeObject(fnd::Value(NSStringFromDGPoint(point)), key); }
DGRect_st decodeDGRectForKey(fnd::Coder& coder, std::string_view key) { return DGRectFromString(geomCodingKeyedText(coder, key)); }
DGSize_st decodeDGSizeForKey(fnd::Coder& coder, std::string_view key) { return DGSizeFromString(geomCodingKeyedText(coder, key)); }
DGPoint_st decodeDGPointForKey(fnd::Coder& coder, std::string_view key) { return DGPointFromString(geomCodingKeyedText(coder, key)); }

} // namespace DGGeometryKeyedCoding

namespace DGGeometryExtensions {

fnd::Ref<fnd::BoxedValue> valueWithDGRect(const DGRect_st& rect) { return fnd::BoxedValue::create(kDGRectTypeEncoding, &rect, sizeof rect); }
fnd::Ref<fnd::BoxedValue> valueWithDGSize(const DGSize_st& size) { return fnd::BoxedValue::create(kDGSizeTypeEncoding, &size, sizeof size); }
fnd::Ref<fnd::BoxedValue> valueWithDGPoint(const DGPoint_st& point) { return fnd::BoxedValue::create(kDGPointTypeEncoding, &point, sizeof point); }
// A mismatched box is not reported: the caller cannot tell it from a boxed zero record.
DGRect_st DGRectValue(const fnd::BoxedValue& value) { return geomCodingUnbox<DGRect_st>(value, kDGRectTypeEncoding); }
DGSize_st DGSizeValue(const fnd::BoxedValue& value) { return geomCodingUnbox<DGSize_st>(value, kDGSizeTypeEncoding); }
DGPoint_st DGPointValue(const fnd::BoxedValue& value) { return geomCodingUnbox<DGPoint_st>(value, kDGPointTypeEncoding); }
fnd::Ref<fnd::Number> numberWithDGFloat(DGFloat value) { return fnd::Number::numberWithDouble(value); }
DGFloat DGFloatValue(const fnd::Number& number) { return number.doubleValue(); }

} // namespace DGGeometryExtensions
