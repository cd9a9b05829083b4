// The multi-slide layout animators' tables: for each layout choice the
// resting rectangle (width, height, centre x, centre y) and direction word
// of each place. Choices are matched by exact string equality in the order
// listed; a null choice matches anything.

#include "TavoloRenderer/Source/effects/layout/TRLayoutAnimators.hpp"

namespace trlayout {
namespace {

using P = LayoutPlace;

// Two slides, chosen by aspect and alignment.
constexpr P k2LandscapeLeft[] = { { 1.975f, 1.1f, 0, 0.175f, "up" } };
// The landscape "left" place with y negated and the opposite word.
constexpr P k2LandscapeRight[] = { { 1.975f, 1.1f, 0, -0.175f, "down" } };
// Taken by landscape with any other alignment. With a group size of 1, both slides use this single
// place.
constexpr P k2Landscape[] = { { 1.975f, 1.1f, 0, 0, "right" } };
// From here on the places serve every aspect other than "landscape".
constexpr P k2Left[] = { { 0.95f, 1.1f, -0.333f, 0, "right" } };
constexpr P k2Right[] = { { 0.95f, 1.1f, 0.333f, 0, "left" } };
constexpr P k2Other[] = { { 0.95f, 1.1f, 0, 0, "up" } };
// Order matters: were the wildcard "left" row first, it would also catch ("landscape", "left").
// The row without any condition comes last, so that a lookup always finds a place.
constexpr LayoutChoice k2Choices[] = { { "landscape", "left", k2LandscapeLeft }, { "landscape", "right", k2LandscapeRight },
    { "landscape", nullptr, k2Landscape }, { nullptr, "left", k2Left }, { nullptr, "right", k2Right },
    { nullptr, nullptr, k2Other } };

// Four slides.
constexpr P k4PP[] = { { 0.9765f, 1.1f, -0.494f, 0, "left" }, { 0.9765f, 1.1f, 0.494f, 0, "right" } };
// Two rows, one above the other. The upper one ends at 0.278 - 0.2725 = 0.0055 and the lower one
// at -0.0055, leaving a narrow gap between them.
constexpr P k4LL[] = { { 1.75f, 0.545f, 0, 0.278f, "up" }, { 1.75f, 0.545f, 0, -0.278f, "down" } };
// Two columns, the right one less high than the left.
constexpr P k4PS[] = { { 0.975f, 1.1f, -0.494f, 0, "left" }, { 0.975f, 0.975f, 0.494f, 0, "right" } };
// The fallback swaps the heights of "PS": here the left column is the lower one.
constexpr P k4Other[] = { { 0.975f, 0.975f, -0.494f, 0, "left" }, { 0.975f, 1.1f, 0.494f, 0, "right" } };
// The alignment is null throughout because this class is chosen by style alone.
constexpr LayoutChoice k4Choices[] = { { "PP", nullptr, k4PP }, { "LL", nullptr, k4LL }, { "PS", nullptr, k4PS },
    { nullptr, nullptr, k4Other } };

// Six slides.
constexpr P k6LLP[] = { { 1.0875f, 0.545f, -0.443f, 0.278f, "left" }, { 1.0875f, 0.545f, -0.443f, -0.278f, "down" },
    { 0.875f, 1.1f, 0.549f, 0, "right" } };
// One tall picture on the left and two stacked on the right. The position in the list is the place
// index, so the tall one belongs to slides 0 and 3.
constexpr P k6PLL[] = { { 0.875f, 1.1f, -0.549f, 0, "left" }, { 1.0875f, 0.545f, 0.443f, 0.278f, "right" },
    { 1.0875f, 0.545f, 0.443f, -0.278f, "down" } };
// As "LLP", but with a narrower stack and a wider tall picture.
constexpr P k6SSP[] = { { 0.6875f, 0.545f, -0.643f, 0.278f, "left" }, { 0.6875f, 0.545f, -0.643f, -0.278f, "down" },
    { 1.275f, 1.1f, 0.349f, 0, "right" } };
// The rectangles of "SSP" mirrored in x, with the tall picture listed first.
constexpr P k6PSS[] = { { 1.275f, 1.1f, -0.349f, 0, "left" }, { 0.6875f, 0.545f, 0.643f, 0.278f, "down" },
    { 0.6875f, 0.545f, 0.643f, -0.278f, "right" } };
// Two pictures above one wide one; together the upper two span about the same 1.75 as the lower.
constexpr P k6SSL[] = { { 0.8697f, 0.545f, -0.44f, 0.278f, "left" }, { 0.8697f, 0.545f, 0.44f, 0.278f, "right" },
    { 1.75f, 0.545f, 0, -0.278f, "down" } };
// The arrangement of "SSL" turned over, the wide picture on top and first in the list.
constexpr P k6LSS[] = { { 1.75f, 0.545f, 0, 0.278f, "up" }, { 0.8697f, 0.545f, -0.44f, -0.278f, "left" },
    { 0.8697f, 0.545f, 0.44f, -0.278f, "right" } };
// Three equal columns, used for "PPP" and for any unknown style. The middle one is higher than
// wide, so its usual exit would be "down"; under "PPP" it is "up".
constexpr P k6Other[] = { { 0.65f, 1.1f, -0.662f, 0, "left" }, { 0.65f, 1.1f, 0, 0, "center" },
    { 0.65f, 1.1f, 0.662f, 0, "right" } };
constexpr LayoutChoice k6Choices[] = { { "LLP", nullptr, k6LLP }, { "PLL", nullptr, k6PLL }, { "SSP", nullptr, k6SSP },
    { "PSS", nullptr, k6PSS }, { "SSL", nullptr, k6SSL }, { "LSS", nullptr, k6LSS }, { nullptr, nullptr, k6Other } };

// Eight slides.
constexpr P k8SLLS[] = { { 0.629f, 0.545f, -0.6705f, 0.278f, "left" }, { 1.33f, 0.545f, 0.32f, 0.278f, "up" },
    { 1.33f, 0.545f, -0.32f, -0.278f, "down" }, { 0.629f, 0.545f, 0.6705f, -0.278f, "right" } };
// Three small pictures above one wide one.
constexpr P k8SSSL[] = { { 0.5795f, 0.545f, -0.591f, 0.278f, "left" }, { 0.58f, 0.545f, 0, 0.278f, "up" },
    { 0.5795f, 0.545f, 0.591f, 0.278f, "right" }, { 1.762f, 0.545f, 0, -0.278f, "down" } };
// The fallback puts the wide picture on top and the three small ones below.
constexpr P k8Other[] = { { 1.762f, 0.545f, 0, 0.278f, "up" }, { 0.5795f, 0.545f, -0.59f, -0.278f, "left" },
    { 0.58f, 0.545f, 0, -0.278f, "down" }, { 0.5795f, 0.545f, 0.59f, -0.278f, "right" } };
// Each choice lists four places, one for each slide of a group.
constexpr LayoutChoice k8Choices[] = { { "SLLS", nullptr, k8SLLS }, { "SSSL", nullptr, k8SSSL },
    { nullptr, nullptr, k8Other } };

// The title layout: fixed.
constexpr P kTitle[] = { { 1.0875f, 0.545f, -0.443f, 0.278f, "left" }, { 0.875f, 1.1f, 0.549f, 0, "right" } };
// The style does not affect the placement here, since the single choice matches anything.
constexpr LayoutChoice kTitleChoices[] = { { nullptr, nullptr, kTitle } };

// The fractions are used exactly as written (0.33333333333 is not a third).
constexpr MultiSlideClass k2 { 2, 1, 0.5, true, false, k2Choices };
// The group size is half the number of slides, and each choice of the class has that many places.
constexpr MultiSlideClass k4 { 4, 2, 0.33333333333, false, false, k4Choices };
// The fraction spaces the exchanges evenly: three slides per group at 0.25 change over around
// 0.25, 0.5 and 0.75 of the main phase.
constexpr MultiSlideClass k6 { 6, 3, 0.25, false, true, k6Choices };
constexpr MultiSlideClass k8 { 8, 4, 0.2, false, false, k8Choices };
// The "PPP" variant is on, so that style still changes an exit word: the right picture leaves
// "down" instead of "up".
constexpr MultiSlideClass kTitleClass { 4, 2, 0.33333333333, false, true, kTitleChoices };

} // namespace

// The tables are constants that live as long as the program, which lets an animator keep a
// reference to one instead of a copy.
const MultiSlideClass& multiSlideClass2() { return k2; }
const MultiSlideClass& multiSlideClass4() { return k4; }
const MultiSlideClass& multiSlideClass6() { return k6; }
const MultiSlideClass& multiSlideClass8() { return k8; }
const MultiSlideClass& multiSlideClassTitle() { return kTitleClass; }

} // namespace trlayout
