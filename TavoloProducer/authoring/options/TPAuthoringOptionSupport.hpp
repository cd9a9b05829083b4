#pragma once
// What the option accessors share: reading a key of the options, of the
// layer being authored and of the style, with wrong types read as absent.

#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"

#include <optional>
#include <string_view>

namespace tpauthoring {

struct CacheSnapshot {
    bool active = false;
    std::optional<fnd::String> style;
    int64_t layerIndex = 0;
    fnd::Ref<fnd::Dictionary> layerDescription;
};
/// A copy of the option cache's fields (inactive when there is none).
CacheSnapshot cacheSnapshot();

inline fnd::Value option(const fnd::Dictionary* options, std::string_view key)
{
    return options ? options->objectForKey(fnd::Value(key)) : fnd::Value();
}
/// The value of `key` in the description of the layer being authored.
fnd::Value layerValue(const fnd::Dictionary* options, std::string_view key);
/// The description of the options' style; null when the catalogue has none.
fnd::Ref<fnd::Dictionary> styleDescription(const fnd::Dictionary* options);

/// A number value's boolean, else `fallback`.
inline bool boolOr(const fnd::Value& value, bool fallback)
{
    return value.isNumber() ? value.boolValue() : fallback;
}
inline std::optional<double> numberOf(const fnd::Value& value)
{
    return value.isNumber() ? std::optional(value.doubleValue()) : std::nullopt;
}
inline std::optional<fnd::String> stringOf(const fnd::Value& value)
{
    return value.isString() ? std::optional(value.stringValue()) : std::nullopt;
}
/// A collection with members or a non-empty string.
bool isNonEmpty(const fnd::Value& value);

} // namespace tpauthoring
