#pragma once
// What the edits of an authored document share: the options they run with,
// positions found by identity, the frame of a container edit, and the three
// container edits themselves (TPContainerEditing.cpp).
// Positions of effects and containers are looked up in their owner's list:
// a bound object's z index comes from its plug, which an edit may not have
// renumbered yet.
// Ownership: plain references to objects the caller keeps alive.
// Threads: the edit's; the caller holds the authoring and montage locks.

#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/Range.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tpediting {

/// The outro ID of a fade-out container (a container without effects).
inline constexpr std::string_view kTPFadeOutEffect = "FadeOut";
/// The transition given to the container before a fade-out.
inline constexpr std::string_view kDissolveTransition = "Dissolve";

/// `options` when given, else the document's stored authoring options (a
/// stored value that is no dictionary counts as absent: null).
fnd::Ref<fnd::Dictionary> resolvedOptions(
    const TPDocument& document, const fnd::Dictionary* options);
/// A new mutable copy of `options` (an empty dictionary for null).
fnd::Ref<fnd::Dictionary> mutableOptions(const fnd::Dictionary* options);
void setOption(fnd::Dictionary& options, std::string_view key, const fnd::Value& value);

/// The style's main layer of the document (kept by the document), or null.
TPLayer* mainLayerOf(const TPDocument& document);
/// The media paths of the show in show order: those of the main layer's
/// slides (of every slide of the document when it has no main layer). Every
/// image layer of an authored show shows the same photographs, so the paths
/// of all slides would list each photograph once per image layer, and every
/// edit would multiply them.
std::vector<fnd::String> showPaths(const TPDocument& document);

/// The place of `item` in `list`, or -1.
template <class T> int64_t positionOf(const std::vector<fnd::Ref<T>>& list, const T* item)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == item)
            return static_cast<int64_t>(i);
    return -1;
}

/// The indexes of `indexes` below `count` (positions that exist).
fnd::IndexSet existingIndexes(const fnd::IndexSet& indexes, size_t count);

/// The frame of an edit: the controller works on the document under its
/// montage lock; on leaving (whatever happened inside), a container edit
/// first rebuilds the media paths from the slides in show order, then the
/// lock is released and the controller cleaned up.
class EditFrame {
public:
    enum class Paths { Kept, FromSlides };
    EditFrame(TPAuthoringController& controller, TPDocument& document, Paths paths);
    ~EditFrame();
    EditFrame(const EditFrame&) = delete;
    EditFrame& operator=(const EditFrame&) = delete;

private:
    TPAuthoringController& controller_;
    TPDocument& document_;
    Paths paths_;
    std::optional<TPMontageLock> lock_;
};

// The container edits on the main layer `layer`; the caller runs them in a
// EditFrame. Indexes count containers from the first with effects.
void moveEffectContainers(TPAuthoringController& controller, TPDocument& document, TPLayer& layer,
    const fnd::IndexSet& indexes, int64_t toIndex, const fnd::Dictionary* options);
void insertEffectContainers(TPAuthoringController& controller, TPDocument& document, TPLayer& layer,
    const std::vector<fnd::String>& paths, int64_t atIndex, const fnd::Dictionary* options);
void removeEffectContainers(TPAuthoringController& controller, TPDocument& document, TPLayer& layer,
    const fnd::IndexSet& indexes, const fnd::Dictionary* options);

/// The reconfigure ranges of containers just inserted into `layer` at
/// `inserted` (their first place and number): in slides (the crop pass) and
/// in containers (the transition step), each counted over every layer in
/// document order.
struct InsertedRanges {
    fnd::Range slides;
    fnd::Range containers;
};
InsertedRanges rangesOfInserted(
    const TPDocument& document, const TPLayer& layer, fnd::Range inserted);

/// The end guard of a layer: 1 when its last container has no effects or its
/// outro effect has no slides (that container stays last), else 0.
int64_t endGuard(TPAuthoringController& controller, TPLayer& layer, const fnd::Dictionary* options);

/// Where the moved containers go in the list without them: `target` (with
/// the intro offset added) moved off the end, before a guarded last
/// container, as the container move's arithmetic gives it. A position the
/// arithmetic leaves beyond the shortened list (several containers moved
/// near the end) is clamped to its end, before a guarded last container
/// that is not itself moved. `count` containers, `moved` of them moved (all
/// existing), `lastMoved` whether the last is among them.
int64_t moveTarget(int64_t target, int64_t count, int64_t moved, bool lastMoved, int64_t guard);

} // namespace tpediting
