#pragma once
// Archiving and boxing of the engine's geometry records: sequential coding
// under the records' type labels, keyed coding as the records' text forms,
// boxed values holding the records' bytes and numbers holding a DGFloat.
// A missing or unreadable keyed entry decodes as the zero record.
// Ownership: boxes and numbers are new objects owned by the caller; coders
// are borrowed for the call.
// Threads: as the coder; the boxes are immutable.

#include "fnd/BoxedValue.hpp"
#include "fnd/Coder.hpp"
#include "fnd/Number.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

#include <string_view>

/// Sequential (non-keyed) coding of the records.
namespace DGGeometryCoding {
void encodeDGRect(fnd::Coder& coder, const DGRect_st& rect);
DGRect_st decodeDGRect(fnd::Coder& coder);
void encodeDGSize(fnd::Coder& coder, const DGSize_st& size);
DGSize_st decodeDGSize(fnd::Coder& coder);
void encodeDGPoint(fnd::Coder& coder, const DGPoint_st& point);
DGPoint_st decodeDGPoint(fnd::Coder& coder);
} // namespace DGGeometryCoding

/// Keyed coding: each record is stored as its text form under the key.
namespace DGGeometryKeyedCoding {
void encodeDGRect(fnd::Coder& coder, const DGRect_st& rect, std::string_view key);
void encodeDGSize(fnd::Coder& coder, const DGSize_st& size, std::string_view key);
void encodeDGPoint(fnd::Coder& coder, const DGPoint_st& point, std::string_view key);
DGRect_st decodeDGRectForKey(fnd::Coder& coder, std::string_view key);
DGSize_st decodeDGSizeForKey(fnd::Coder& coder, std::string_view key);
DGPoint_st decodeDGPointForKey(fnd::Coder& coder, std::string_view key);
} // namespace DGGeometryKeyedCoding

/// Boxed values and numbers of the geometry types.
namespace DGGeometryExtensions {
fnd::Ref<fnd::BoxedValue> valueWithDGRect(const DGRect_st& rect);
fnd::Ref<fnd::BoxedValue> valueWithDGSize(const DGSize_st& size);
fnd::Ref<fnd::BoxedValue> valueWithDGPoint(const DGPoint_st& point);
/// The record's bytes; a box of another size gives the zero record.
DGRect_st DGRectValue(const fnd::BoxedValue& value);
DGSize_st DGSizeValue(const fnd::BoxedValue& value);
DGPoint_st DGPointValue(const fnd::BoxedValue& value);
fnd::Ref<fnd::Number> numberWithDGFloat(DGFloat value);
DGFloat DGFloatValue(const fnd::Number& number);
} // namespace DGGeometryExtensions
