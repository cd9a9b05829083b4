#pragma once
// NSDictionary(Getters) and NSMutableDictionary(Setters): typed values under
// keys. Numbers are Numbers (a float widened to double), flags the shared YES
// and NO numbers, points, sizes and rectangles boxed values labelled
// "{CGPoint=dd}", "{CGSize=dd}" and "{CGRect={CGPoint=dd}{CGSize=dd}}" or
// their text forms, colours the short text form of NSColorConversion.
// Getters never throw: a missing value or one of the wrong kind gives 0, NO,
// the zero record or null. Setters other than the safe ones need a key.
// Threads: no locking; each call follows its dictionary's thread rule.

#include "appkit/Color.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <string_view>

namespace NSDictionaryGetters {

inline constexpr std::string_view kPointTypeLabel = "{CGPoint=dd}";
inline constexpr std::string_view kSizeTypeLabel = "{CGSize=dd}";
inline constexpr std::string_view kRectTypeLabel = "{CGRect={CGPoint=dd}{CGSize=dd}}";

/// Numbers and strings (boolValue: "YES" is true).
bool boolForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
/// Numbers only: a number written as text reads 0.
int64_t integerForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
int32_t intForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
uint64_t unsignedIntegerForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
uint32_t unsignedIntForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
double doubleForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
float floatForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
/// Boxed values only.
fnd::Point pointForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
fnd::Size sizeForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
fnd::Rect rectForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
/// Strings only, read as the platform reads "{x, y}".
fnd::Point pointFromStringForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
fnd::Size sizeFromStringForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
/// Strings only, read by colorFromString; null otherwise.
fnd::Ref<appkit::Color> colorFromStringForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
/// A string with a leading "~" expanded; null string otherwise.
fnd::String expandedPathForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);

} // namespace NSDictionaryGetters

namespace NSMutableDictionarySetters {

void setBool(fnd::Dictionary& dictionary, bool value, const fnd::Value& key);
void setInteger(fnd::Dictionary& dictionary, int64_t value, const fnd::Value& key);
void setInt(fnd::Dictionary& dictionary, int32_t value, const fnd::Value& key);
void setUnsignedInteger(fnd::Dictionary& dictionary, uint64_t value, const fnd::Value& key);
void setUnsignedInt(fnd::Dictionary& dictionary, uint32_t value, const fnd::Value& key);
void setDouble(fnd::Dictionary& dictionary, double value, const fnd::Value& key);
/// Stored as the widened double.
void setFloat(fnd::Dictionary& dictionary, float value, const fnd::Value& key);
/// The stored integer (0 when absent) plus the amount.
void addInteger(fnd::Dictionary& dictionary, int64_t amount, const fnd::Value& key);
void addInt(fnd::Dictionary& dictionary, int32_t amount, const fnd::Value& key);
void setPoint(fnd::Dictionary& dictionary, fnd::Point point, const fnd::Value& key);
void setSize(fnd::Dictionary& dictionary, fnd::Size size, const fnd::Value& key);
void setRect(fnd::Dictionary& dictionary, const fnd::Rect& rect, const fnd::Value& key);
void setStringFromPoint(fnd::Dictionary& dictionary, fnd::Point point, const fnd::Value& key);
void setStringFromSize(fnd::Dictionary& dictionary, fnd::Size size, const fnd::Value& key);
/// Nothing for a null colour.
void setStringFromColor(fnd::Dictionary& dictionary, const appkit::Color* color, const fnd::Value& key);
/// Sets only when object and key are both non-nil.
void safeSetObject(fnd::Dictionary& dictionary, const fnd::Value& object, const fnd::Value& key);
/// Nothing for a nil key; removes the key for a nil object; else sets.
void removeOrSetObject(fnd::Dictionary& dictionary, const fnd::Value& object, const fnd::Value& key);
/// The other dictionary's value for the key, or the key removed when it has none.
void copyObjectForKey(fnd::Dictionary& dictionary, const fnd::Value& key, const fnd::Dictionary& from);
/// When the dictionary has a value for `otherKey`, `key` gets it too.
void replaceObjectForKey(fnd::Dictionary& dictionary, const fnd::Value& key, const fnd::Value& otherKey);
/// The same, only while `key` has no value.
void replaceObjectIfAbsentForKey(fnd::Dictionary& dictionary, const fnd::Value& key, const fnd::Value& otherKey);

} // namespace NSMutableDictionarySetters
