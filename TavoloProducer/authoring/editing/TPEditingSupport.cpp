// The options, positions and frame the edits share.
#include "TavoloProducer/authoring/editing/TPEditingSupport.hpp"

#include "TavoloProducer/catalogues/styles/TPStyleDocument.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <algorithm>

namespace tpediting {

// Prepares and frames the edits of a document. An edit first resolves its options, then either
// re-flows the list from showPaths or opens an EditFrame and changes the containers of the main
// layer. Inside the frame, indexes are cut to those that exist and moveTarget turns the requested
// place into one in the shortened list. Leaving the frame writes the paths back from the slides.
fnd::Ref<fnd::Dictionary> resolvedOptions(
    const TPDocument& document, const fnd::Dictionary* options)
{
    // This is the caller's own dictionary, not a copy, so options are set only on a mutableOptions
    // copy.
    if (options)
        return fnd::Ref<fnd::Dictionary>::retain(const_cast<fnd::Dictionary*>(options));
    return document.documentAttributeForKey(kTPDocumentAuthoringOptions).asDictionary();
}

fnd::Ref<fnd::Dictionary> mutableOptions(const fnd::Dictionary* options)
{
    if (!options)
        return fnd::Dictionary::createMutable();
    return fnd::dynamicRefCast<fnd::Dictionary>(options->mutableCopy());
}

void setOption(fnd::Dictionary& options, std::string_view key, const fnd::Value& value)
{
    options.setObject(value, fnd::Value(key));
}

TPLayer* mainLayerOf(const TPDocument& document)
{
    const auto layers = document.mainLayers();
    return layers.empty() ? nullptr : layers.back().get();
}

std::vector<fnd::String> showPaths(const TPDocument& document)
{
    const TPLayer* layer = mainLayerOf(document);
    if (!layer)
        return document.orderedVideoPaths();
    std::vector<fnd::String> paths;
    for (const auto& container : layer->effectContainers())
        for (const auto& effect : container->effects())
            for (const auto& slide : effect->slides())
                if (slide->path())
                    paths.push_back(*slide->path());
    return paths;
}

fnd::IndexSet existingIndexes(const fnd::IndexSet& indexes, size_t count)
{
    fnd::IndexSet kept = indexes;
    // With indexes 1, 4, 6 and a count of 4, the range starts at 4 with length 3, leaving 1.
    if (!kept.isEmpty() && kept.lastIndex() >= count)
        kept.removeIndexesInRange(fnd::Range { count, kept.lastIndex() - count + 1 });
    return kept;
}

EditFrame::EditFrame(TPAuthoringController& controller, TPDocument& document, Paths paths)
    : controller_(controller)
    , document_(document)
    , paths_(paths)
{
    controller_.setAuthoredDocument(&document_);
    lock_.emplace(document_.montage().get());
}

EditFrame::~EditFrame()
{
    if (paths_ == Paths::FromSlides)
        document_.setVideoPaths(showPaths(document_));
    // Left to member destruction, the lock would be released only after this body, and so after
    // cleanup().
    lock_.reset();
    controller_.cleanup();
}

int64_t moveTarget(int64_t target, int64_t count, int64_t moved, bool lastMoved, int64_t guard)
{
    int64_t at = std::max<int64_t>(target, 0);
    // With count 5, one moved, guard 1 and target 4, at becomes 5 - 1 = 4, then 3: just before the
    // last container.
    if (at >= count - 1) {
        if (at >= count - guard)
            at = count - moved;
        at -= guard;
    }
    const int64_t limit = count - moved;
    if (at > limit)
        at = limit - (guard > 0 && !lastMoved ? 1 : 0);
    // Moving all of 3 containers to 2 with guard 1 gives -1 above, which is raised to 0 here.
    return std::clamp<int64_t>(at, 0, std::max<int64_t>(limit, 0));
}

} // namespace tpediting
