// The host's three edits of an authored document: move, insert and remove.
// The style's reorder mode chooses the model: 1 moves, inserts and removes
// whole effect containers of the main layer; any other value edits the
// document's media paths in show order and re-flows them over the effects.
// Each edit takes the authoring lock, then the montage lock, for its whole
// length, so edits of different threads never interleave and a renderer
// never sees half an edit.
#include "TavoloProducer/authoring/editing/TPEditingSteps.hpp"
#include "TavoloProducer/authoring/editing/TPEditingSupport.hpp"

#include <algorithm>
#include <mutex>

using namespace tpediting;

namespace {

constexpr int32_t kContainerEditing = 1;

/// The paths with those at `indexes` (where they exist) taken out; the taken
/// ones, in their order, through `taken`.
std::vector<fnd::String> withoutPaths(const std::vector<fnd::String>& paths,
    const fnd::IndexSet& indexes, std::vector<fnd::String>* taken)
{
    std::vector<fnd::String> rest;
    rest.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!indexes.containsIndex(i))
            rest.push_back(paths[i]);
        else if (taken)
            taken->push_back(paths[i]);
    }
    return rest;
}

/// `paths` put in at `index`, lowered to the end of `list` when beyond it.
void insertPaths(
    std::vector<fnd::String>& list, const std::vector<fnd::String>& paths, int64_t index)
{
    const size_t at
        = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(index, 0)), list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), paths.begin(), paths.end());
}

} // namespace

void TPEditingSteps::moveSlidesFromIndicies(const fnd::IndexSet& indexes, int64_t toIndex,
    TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    std::lock_guard serialised(TPAuthoringLock());
    TPMontageLock montage(document.montage().get());
    const auto o = resolvedOptions(document, options.get());
    if (TPAuthoringUtilities::reorderModeFromOptions(o.get()) != kContainerEditing) {
        std::vector<fnd::String> moved;
        auto paths = withoutPaths(showPaths(document), indexes, &moved);
        insertPaths(paths, moved, toIndex);
        document.setVideoPaths(paths);
        reorderImagesInDocument(document, o.get());
        return;
    }
    EditFrame frame(controller_, document, EditFrame::Paths::FromSlides);
    if (TPLayer* layer = mainLayerOf(document))
        moveEffectContainers(controller_, document, *layer, indexes, toIndex, o.get());
}

void TPEditingSteps::insertVideoPaths(const std::vector<fnd::String>& paths, int64_t atIndex,
    TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    std::lock_guard serialised(TPAuthoringLock());
    TPMontageLock montage(document.montage().get());
    const auto o = resolvedOptions(document, options.get());
    if (TPAuthoringUtilities::reorderModeFromOptions(o.get()) != kContainerEditing) {
        auto list = showPaths(document);
        insertPaths(list, paths, atIndex);
        document.setVideoPaths(list);
        reorderImagesInDocument(document, o.get());
        return;
    }
    if (document.countOfLayers() == 0) {
        // Not an edit: the show is authored from the inserted paths.
        document.setVideoPaths(paths);
        controller_.authorDocument(document, o);
        return;
    }
    EditFrame frame(controller_, document, EditFrame::Paths::FromSlides);
    if (TPLayer* layer = mainLayerOf(document))
        insertEffectContainers(controller_, document, *layer, paths, atIndex, o.get());
}

void TPEditingSteps::removeSlidesAtIndicies(
    const fnd::IndexSet& indexes, TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    std::lock_guard serialised(TPAuthoringLock());
    TPMontageLock montage(document.montage().get());
    const auto o = resolvedOptions(document, options.get());
    if (TPAuthoringUtilities::reorderModeFromOptions(o.get()) != kContainerEditing) {
        document.setVideoPaths(withoutPaths(showPaths(document), indexes, nullptr));
        reorderImagesInDocument(document, o.get());
        return;
    }
    EditFrame frame(controller_, document, EditFrame::Paths::FromSlides);
    if (TPLayer* layer = mainLayerOf(document))
        removeEffectContainers(controller_, document, *layer, indexes, o.get());
}
