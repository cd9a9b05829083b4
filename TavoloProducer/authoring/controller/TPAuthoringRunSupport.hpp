#pragma once
// What the controller's public operations share: resolving the options they
// are given, the run's style, the fit-to-audio rule, colours for the model,
// and the title effect of a style's title layout.
// Threads: the caller's; the functions keep no state.

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>

namespace appkit {
class Color;
}
class TPAuthoringController;
class TPDocument;
class TPEffect;
class TPLayer;

namespace tpcontroller {

/// Drops the operation's state (the controller's cleanup) however the scope is left.
class CleanupOnExit {
public:
    explicit CleanupOnExit(TPAuthoringController& controller)
        : mController(controller)
    {
    }
    ~CleanupOnExit();
    CleanupOnExit(const CleanupOnExit&) = delete;
    CleanupOnExit& operator=(const CleanupOnExit&) = delete;

private:
    TPAuthoringController& mController;
};

/// `options`, or the document's stored authoring options when it is null
/// (null when the document stores none, or something else than a dictionary).
fnd::Ref<fnd::Dictionary> resolvedOptions(
    const fnd::Ref<fnd::Dictionary>& options, const TPDocument& document);
/// A new mutable copy of `options` (empty for none).
fnd::Ref<fnd::Dictionary> mutableOptions(const fnd::Dictionary* options);

/// The run's style: the string under kTPAuthoringStyleID of `work` when the
/// style catalogue holds it; else "Classic", which is then written into `work`.
fnd::String resolveRunStyle(fnd::Dictionary& work);

/// Whether a show of `videoDuration` seconds lasts as long as a soundtrack of
/// `audioDuration`: the difference truncated toward zero is 0, so |v - a| < 1.
/// Never for a value that is not finite.
bool showFitsAudio(double videoDuration, double audioDuration);

/// The colour in calibrated RGB, as the model stores it; none for null.
std::optional<TCColor> modelColor(const appkit::Color* color);
/// A colour from a colour text "r g b a" (or "r g b"); null when the text gives none.
fnd::Ref<appkit::Color> colorFromText(const fnd::Value& text);

/// The layer index of a style's title layout: the "zIndex" of the style's
/// layout entry that the layout's "layer" names ("background" when it names
/// none); 0 without such an entry.
int64_t titleLayerIndex(const fnd::String& styleID, const fnd::Dictionary* layout);
/// The title effect in `layer`: effect 1 of its first container when the
/// layout has a "backgroundEffect", else effect 0; null when there is no such effect.
fnd::Ref<TPEffect> titleEffectInLayer(const TPLayer& layer, const fnd::Dictionary* layout);
/// The document's title effect for `styleID`: one title layout drawn from the
/// style (so the layer index and the effect number agree), its layer, that
/// layer's title effect; null when any of them is missing.
fnd::Ref<TPEffect> titleEffectOfDocument(const TPDocument& document, const fnd::String& styleID);

} // namespace tpcontroller
