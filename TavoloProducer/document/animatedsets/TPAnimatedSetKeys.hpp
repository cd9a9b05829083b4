#pragma once
// Keys of an animated set's featuring attributes and of its description table.

#include <string_view>

/// Key of the featuring preset in the description's "featuringAnimationPresets".
inline constexpr std::string_view kTPAnimatedSetFeaturingAttributesAnimationPresetID = "animationPresetID";
/// Bit set: 1 in-animation, 2 out-animation, 4 the whole set moves, 8 ease in, 16 ease out.
inline constexpr std::string_view kTPAnimatedSetFeaturingAttributesFlags = "flags";
/// Seconds the slide is featured (absent: the set's default).
inline constexpr std::string_view kTPAnimatedSetFeaturingAttributesDuration = "duration";
/// Seconds of each featuring animation (absent: the set's default).
inline constexpr std::string_view kTPAnimatedSetFeaturingAttributesAnimationDuration = "animationDuration";

enum TPAnimatedSetFeaturingFlags : unsigned {
    kTPAnimatedSetFeaturingIn = 1,
    kTPAnimatedSetFeaturingOut = 2,
    kTPAnimatedSetFeaturingWholeSet = 4,
    kTPAnimatedSetFeaturingEaseIn = 8,
    kTPAnimatedSetFeaturingEaseOut = 16,
};
