#pragma once
// What the layout animators share: the layout record of one execution, its
// three C helpers (filling it, the grow rule, the shrink rule), the mapping
// from an entry direction to an exit direction, and the "slideAnimation"
// output structure. Positions and sizes are in the composition's unit space
// (x from -1 to 1 across the view, y up, positions are centres).
// Direction words: only the first letter counts, tested in the order
// "l", "r", "u", "d", "c"; any other word (such as "none") changes nothing.
// Errors: none: unknown words change nothing.
// Threads: the helpers touch only the record they are given.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "fnd/Ref.hpp"
#include "qc/Structure.hpp"

#include <cstdint>
#include <string_view>

/// Start and end of one phase's motion. The hold codes say where a picture
/// that does not fill its frame is held on each axis while the frame grows
/// or shrinks: 0 nothing, 1 left (x) or top (y) edge, 2 centred, 3 right (x)
/// or bottom (y) edge.
struct SlideAnimationRecord {
    float widthStart, widthEnd;
    float heightStart, heightEnd;
    float xStart, xEnd;
    float yStart, yEnd;
    float alphaStart, alphaEnd;
    int32_t xJustification;
    int32_t yJustification;
};

extern "C" {
/// Width and height at both ends, the four positions given, opaque at both
/// ends, both hold codes 0.
TR_EXPORT void slideAnimation(SlideAnimationRecord* record, float width, float height, float xStart, float xEnd,
    float yStart, float yEnd);
/// The slide grows from nothing to its resting rectangle (the end values)
/// in the direction the word names; the moving edge's hold code is set.
TR_EXPORT void setGrowDirection(const char* direction, SlideAnimationRecord* record);
/// The slide shrinks from its resting rectangle (the start values) to
/// nothing in the direction the word names ("c" shrinks nothing).
TR_EXPORT void setShrinkDirection(const char* direction, SlideAnimationRecord* record);
}

namespace trlayout {

/// The exit word of a slide that grew in with `entry`: "l" → "down",
/// "r" → "up", "u" → "left", "d" → "right", "c" → "up" when wider than
/// high, else "down"; anything else "none".
TR_EXPORT const char* exitDirection(std::string_view entry, const SlideAnimationRecord& record);
/// The variant of the layout style "PPP": "l" and "r" → "down", "c" → "up",
/// anything else "none".
TR_EXPORT const char* exitDirectionPPP(std::string_view entry);

/// The output structure {"width", "height", "x", "y", "alpha": {"start",
/// "end"} of floats; "xJustification", "yJustification": integers}.
TR_EXPORT fnd::Ref<qc::Structure> slideAnimationStructure(const SlideAnimationRecord& record);

} // namespace trlayout
