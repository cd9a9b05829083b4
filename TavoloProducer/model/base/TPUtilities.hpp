#pragma once
// TPUtilities: class operations the producer and the host share: combined
// identifiers ("transition/preset"), description scripts in the producer's
// own script context, and new UUID strings; the producer's evaluation of
// animation paths (model/animation), the filter presets' values and paths
// (model/presets) and the look-ups from the model and the time line back to
// the producer objects (model/lookups), each defined in its own area.
// Threads: any for identifiers, scripts and UUIDs (the script context
// serialises evaluations); the others run on the thread that edits the
// document.

#include "TavoloCore/Source/Assets/TCVector.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Set.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>
#include <vector>

class TPAnimationPath;
class TPDocumentServices;
class TPEffect;
class TPEffectContainer;
class TPFilter;
class TPSlide;
class TPText;
class TPTransition;
class TPVector;
class TCContainerEffect;
namespace ci { class Filter; }

class TPUtilities {
public:
    TPUtilities() = delete;

    /// The part before the first "/" (the whole string without one).
    static std::optional<fnd::String> idOfCombinedID(const std::optional<fnd::String>& combined);
    /// The part between the first and the second "/", or "Default".
    static fnd::String presetIDOfCombinedID(const std::optional<fnd::String>& combined);

    /// Evaluates header, attribute lines and script in the producer's
    /// context; the value's whole text between parentheses, or none when the
    /// script did not parse, threw or ran past its time limit.
    static std::optional<fnd::String> executeScript(
        const std::optional<fnd::String>& script, const fnd::String& header, const fnd::Dictionary* attributes);
    static double scriptTimeLimit();
    static void setScriptTimeLimit(double seconds);

    /// A new UUID, upper-case 8-4-4-4-12.
    static fnd::String stringWithNewUUID();

    // Evaluation of animation paths at relative times (0: the owner's start, 1: its end).
    /// The kind named by `name` (exact match of the eight names); 0 otherwise.
    static uint32_t timeOffSetFromString(const std::optional<fnd::String>& name);
    /// The time eased by the controls of the segment that holds it.
    static double transformTimeForAnimationPath(double time, const TPAnimationPath& path);
    static double computeScalarValueForAnimationPath(const TPAnimationPath& path, double time, double defaultValue);
    static fnd::Point computePointValueForAnimationPath(const TPAnimationPath& path, double time, fnd::Point defaultValue);
    /// Between two keyframes a new vector of the default's length; else the
    /// default or the keyframe's own vector object.
    static fnd::Ref<TPVector> computeVectorValueForAnimationPath(
        const TPAnimationPath& path, double time, const fnd::Ref<TPVector>& defaultValue);

    // Filter presets: default input values, values at a time, preset paths.
    static double scaledFilterPresetScalarValue(double value, const fnd::String& key, const fnd::String& filterID,
        const std::optional<fnd::String>& presetID);
    static fnd::Point scaledFilterPresetPointValue(fnd::Point value, const fnd::String& key, const fnd::String& filterID,
        const std::optional<fnd::String>& presetID);
    static TCVector scaledFilterPresetVectorValue(TCVector value, const fnd::String& key, const fnd::String& filterID,
        const std::optional<fnd::String>& presetID);
    /// The filter's current input values in producer form for a source of `size` pixels.
    static fnd::Ref<fnd::Dictionary> attributesFromCIFilter(const ci::Filter& filter, fnd::Size size);
    static fnd::Ref<fnd::Dictionary> defaultAttributesForTPFilter(const TPFilter& filter);
    static fnd::Ref<fnd::Dictionary> defaultAttributesForTPTransition(const TPTransition& transition);
    static fnd::Ref<fnd::Dictionary> attributesFormTPFilter(const TPFilter& filter, double time);
    static fnd::Ref<fnd::Dictionary> attributesFromAnimationPathsInFilter(const TPFilter& filter, double time);
    /// Input key to a new path; the box entries make no path.
    static std::vector<std::pair<fnd::String, fnd::Ref<TPAnimationPath>>> animationsPathsFromFilterID(
        const fnd::String& filterID, const std::optional<fnd::String>& presetID);
    /// Gives every path a keyframe at each moment at which any of them has one.
    static void syncAnimationPaths(const std::vector<fnd::Ref<TPAnimationPath>>& paths);

    // Look-ups from the model and the time line back to the producer objects.
    /// The containers shown at `time` (bounds included), every layer walked.
    static std::vector<fnd::Ref<TPEffectContainer>> effectContainersForTimeInDocument(double time, TPDocumentServices& document);
    static fnd::Ref<TPEffect> effectForTCContainerEffectInDocument(const TCContainerEffect* container, TPDocumentServices& document);
    /// Never creates an asset: an unknown path answers none.
    static fnd::Ref<TPSlide> slideForPathInDocument(const fnd::String& path, TPDocumentServices& document);
    static fnd::Ref<TPEffectContainer> effectContainerContainingPathInDocument(const fnd::String& path, TPDocumentServices& document);
    static fnd::Ref<TPText> textForElementIDWithTCContainerEffectInDocument(
        const fnd::String& elementID, const TCContainerEffect* container, TPDocumentServices& document);
    static fnd::Ref<TPSlide> slideForElementIDWithTCContainerEffectInDocument(
        const fnd::String& elementID, const TCContainerEffect* container, TPDocumentServices& document);
    /// The number an element ID carries between its letters; none when it
    /// is negative or no number.
    static std::optional<uint64_t> indexOfElementID(const fnd::String& elementID);
};
