#pragma once
// TRUtilities: the renderer's shared helpers as static members: attribute
// values converted to pixel values, keyframe and animation-path evaluation,
// description scripts and attributed text.
//
// Attribute origins (how an attribute value is written): 0 fractions of the
// image, 1 centred from -1 to 1 across the image, 2 relative to a
// kCIFilterDefaultWidth × kCIFilterDefaultHeight reference, any other: pixels.
//
// Animation times are fractions of a plug's full duration: 0 at the plug's
// time-in, 1 at the end of its full duration. Keyframe times come from the
// path (TCAnimationPath::relativeTimeForKeyframe) or, for the "keyTimes" of
// description animations, from KeyframeTimeForPlug; a time that is not a
// finite number (a plug of no duration) counts as 0. Between two keyframes
// a and b the time is eased by a's postControl and b's preControl (0 no
// easing, -1 full ease, at most 0.99); description animations carry no
// easing. A segment of zero length blends with fraction 0, so its earlier
// keyframe's value holds; no evaluation gives a NaN from finite values.
// The previous/next out-locations receive the values of the two keyframes
// around the time, both the one value when a single keyframe decides, both
// the default when there is none; null ones are not written.
//
// Function keyframes evaluate their expression text with the variable
// "time" through one process-wide cache of parsed expressions: a text is
// parsed once per process (a text that does not parse is remembered as
// failed, logged once, and gives the default, as does a value that is not a
// finite number). Expressions are shared per
// text, so a variable that neither "time" nor the context sets keeps its
// last value.
//
// Scripts run in one JavaScript context of the library, with no host
// objects (no file, network or host access), under a time limit per
// evaluation; globals a script creates stay visible to later scripts.
//
// Errors: none raised: a value that cannot be converted or evaluated gives the
// default (an expression that does not parse is logged once; a script stopped
// at its time limit is logged and gives nil).
// Ownership: answers are new objects owned by the caller, or the value given.
// Threads: every member may be called from any thread. The conversions and
// path evaluations keep no state; the expression cache and each shared
// expression are locked for the lookup and for the set-variables-and-evaluate
// sequence; script evaluations are serialised by the context's lock.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include "TavoloCore/Source/Assets/TCVector.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <optional>

class TCAnimationPath;
class TCPlug;

namespace ci {
class Vector;
}
namespace fnd {
class AttributedString;
}
namespace qc {
class Structure;
}

extern "C" {
/// The reference size of attribute origin 2, in pixels.
TR_EXPORT extern const float kCIFilterDefaultWidth;
TR_EXPORT extern const float kCIFilterDefaultHeight;

/// The normalized time of a "keyTimes" entry of a description animation: a
/// number (an offset of kind "relativeFromTimeInForFullDuration") or a
/// dictionary with "timeOffset" and "timeOffsetKind" (a kind name; absent:
/// "relativeFromTimeInForFullDuration"; an unknown name: plain seconds after
/// the plug's time-in). A null plug gives the raw offset; a plug of zero full
/// duration, or a result that is not finite, gives 0.
TR_EXPORT double KeyframeTimeForPlug(const fnd::Value& keyTime, const TCPlug* plug);

/// Debug printer: logs "->" and eleven values of `buffer` as "%4.2f ", the
/// value printed being buffer[endIndex - *remaining], *remaining decremented
/// once per value. Nothing for null pointers or an index below 0.
TR_EXPORT void print3DcolorVertex(int endIndex, int* remaining, const float* buffer);
/// Debug printer kept for its name: does nothing.
TR_EXPORT void printBuffer(const float* buffer, int count);
}

class TR_EXPORT TRUtilities {
public:
    TRUtilities() = delete;

    /// The pixel value of an attribute value for a filter input of a Core
    /// Image attribute type, for an image of width × height pixels.
    /// Distances give numbers; positions, offsets, 3D positions and
    /// rectangles give ci::Vector (from vectors or their text forms, and
    /// positions from boxed points too; nil from anything else); opaque colour
    /// texts give ci::Color (other values come back as they are). Any other
    /// type gives the value unchanged. Arithmetic is single precision.
    static fnd::Value fixedValueForAttributeValue(
        const fnd::Value& value, const fnd::String& type, float width, float height, int origin);

    // Animation paths of the model.

    /// The eased time: 0 for t ≤ 0 or fewer than two keyframes, 1 for t ≥ 1
    /// or past the last keyframe, else the time warped inside its segment.
    static double transformTime(double time, const TCAnimationPath& path);
    /// A scalar path's value at a time (warped first). Before a first
    /// keyframe later than 0 the first value holds.
    static float valueForScalarAnimationPath(const TCAnimationPath& path, double time, float defaultValue,
        float* previousKeyValue, float* nextKeyValue);
    /// A point path's value; before the first keyframe the first segment
    /// extrapolates. x and y share one fraction.
    static fnd::Point valueForPointAnimationPath(const TCAnimationPath& path, double time, fnd::Point defaultPoint,
        fnd::Point* previousKeyPoint, fnd::Point* nextKeyPoint);
    /// A vector path's value with as many components as the shorter of the
    /// two keyframes' vectors; null for an empty path (and for a value of
    /// fewer than two components, which ci::Vector cannot hold).
    static fnd::Ref<ci::Vector> valueForVectorAnimationPath(const TCAnimationPath& path, double time);
    /// A scalar path that may hold function keyframes. The time is not
    /// warped before the search; a function keyframe runs from its time for
    /// its duration with "time" = functionTimeFactor × u + functionTimeOffset
    /// (u from 0 to 1 across the duration), then the context's variables (a
    /// name to a number; an entry "time" wins), and blends towards the next
    /// keyframe after its end.
    static float valueForScalarAnimationPath(
        const TCAnimationPath& path, double time, float defaultValue, const fnd::Dictionary* context);

    // Description animations: {"keyTimes": [...], "values": [...]}, timed by
    // KeyframeTimeForPlug against the plug. The shorter of the two arrays
    // gives the keyframe count. The time is not warped; before the first key
    // time the first segment extrapolates.

    /// Values are numbers or numeric texts.
    static float valueForScalarAnimationFromDescription(const fnd::Dictionary& description, const TCPlug* plug,
        double time, float defaultValue, float* previousKeyValue, float* nextKeyValue);
    /// Values are point texts ("{x, y}").
    static fnd::Point valueForPointAnimationFromDescription(const fnd::Dictionary& description, const TCPlug* plug,
        double time, fnd::Point defaultPoint, fnd::Point* previousKeyPoint, fnd::Point* nextKeyPoint);
    /// Values are vector texts ("[1 2 3]"); at most four components; null
    /// without keyframes or when a text does not read as a vector.
    static fnd::Ref<ci::Vector> valueForVectorAnimationFromDescription(
        const fnd::Dictionary& description, const TCPlug* plug, double time);

    // Scripts and attributed text.

    /// Evaluates "<header> <attribute lines> <script>" in the library's
    /// JavaScript context and answers "(" + the completion value as text +
    /// ")". An attribute line is written for each key that is a JavaScript
    /// identifier: a string as `this.key = "text"; ` (line terminators
    /// removed, backslashes and double quotes escaped), a number as
    /// `this.key = 0.5; ` (C locale, NaN and Infinity spelled as JavaScript
    /// does, booleans 1 and 0); other values give no line. Nil for a nil
    /// script, a script that raises, or one that runs past scriptTimeLimit
    /// (then one log line).
    static std::optional<fnd::String> executeScript(
        const std::optional<fnd::String>& script, const fnd::String& header, const fnd::Dictionary* attributes);
    /// The time limit of one script evaluation, in seconds (default 0.5);
    /// a value that is not above 0 is refused.
    static double scriptTimeLimit();
    static void setScriptTimeLimit(double seconds);

    /// The runs of an attributed string as a structure: positional members,
    /// each a keyed structure {"string": text, "attributes": the run's
    /// attributes as a keyed structure}.
    static fnd::Ref<qc::Structure> attributedTextWithAttributedString(const fnd::AttributedString& string);
    /// The mutable attributed string of such a structure; runs without a
    /// "string" text are skipped, runs whose "attributes" is not a structure
    /// or dictionary have none.
    static fnd::Ref<fnd::AttributedString> attributedStringWithAttributedText(const qc::Structure& text);
};
