// The renderer's MouseTracking, Private (selection) and TRQCTextRendererUI
// sections: clicks in editing mode select layers and begin or end in-place
// editing of text elements, asking the editing delegate.

#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCEmbeddedImageProvider.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerEffect.hpp"

#include "TavoloCore/Source/Containers/TCContainer.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "fnd/Invocation.hpp"

#include <algorithm>

namespace {

// Turns a click into a layer hit, then into a change of selection or of text editing. A first
// click on an unselected layer selects it alone, and a later click on its text starts editing. The
// selection list and the edited layer and element are shared state under mInteractionMutex.
// Methods copy or change that state under the mutex and release it before calling layers, the
// editing delegate or one another, since the methods they call take the same mutex.
constexpr uint64_t kCommandKeyMask = 0x100000;

// Matches by prefix and case: "text" and "text2" pass, "Text" and an absent element do not.
bool isTextElement(const std::optional<fnd::String>& element) { return element && element->str().starts_with("text"); }

fnd::Ref<TCContainer> containerOf(TRLayer* layer)
{
    TCPlug* plug = layer ? layer->plug() : nullptr;
    return plug ? plug->container() : nullptr;
}

} // namespace

// Maps window pixels to the range -1 to 1 on both axes before asking the layer tree. In an 800 by
// 600 renderer, the point (600, 150) becomes (0.5, -0.5).
fnd::Ref<TRLayer> TRRenderer::layerHitAtPoint(fnd::Point point, bool onlyIfHitElement, TRFloatPoint* localPoint, double* localTime)
{
    const fnd::Ref<TRLayer> top = topLayer();
    const TRFloatSize size = this->size();
    // Written as !(x > 0) so that a NaN size is refused along with zero and negative ones, before
    // the divisions below.
    if (!top || !(size.width > 0) || !(size.height > 0))
        return nullptr;
    const TRFloatPoint unit { float((2 * point.x - size.width) / size.width), float((2 * point.y - size.height) / size.height) };
    return top->sublayerHitAtPoint(unit, time(), onlyIfHitElement, localPoint, localTime);
}

int32_t TRRenderer::mouseDownAt(fnd::Point point, long clickCount, uint64_t modifierFlags)
{
    (void)clickCount; // the click count has no effect
    TRFloatPoint localPoint {};
    double localTime = 0;
    const fnd::Ref<TRLayer> hit = layerHitAtPoint(point, true, &localPoint, &localTime);
    // The click counts only below a layer of a parallel plug.
    TRLayer* placed = hit.get();
    // Climbs from the hit layer towards the root and ends null if no ancestor qualifies. A
    // non-null result also proves that hit is non-null, which the code below relies on.
    while (placed && !placed->plugAsParallel())
        placed = placed->superlayerLayer();
    std::unique_lock lock(mInteractionMutex);
    if (!placed || !isEditing())
        return mTrackingType;
    // Noted under the mutex so that the comparison further down, made after the unlock, uses one
    // consistent pair.
    const fnd::Ref<TRLayerEffect> notedLayer = mEditedLayer;
    const std::optional<fnd::String> notedElement = mEditedElement;
    mMouseDown = true;
    // Command toggles the hit layer alone and leaves the rest of the selection as it was.
    if (modifierFlags & kCommandKeyMask) {
        const bool selected = hit->isSelected();
        mMouseDown = false;
        // selectLayer and deselectLayer lock this mutex themselves, so it must be released first.
        lock.unlock();
        if (selected)
            deselectLayer(hit);
        else
            selectLayer(hit);
        return trackingTypeForPoint(point, modifierFlags);
    }
    if (!hit->isSelected()) {
        mMouseDown = false;
        lock.unlock();
        deselectAllLayers();
        selectLayer(hit);
        return trackingTypeForPoint(point, modifierFlags);
    }
    lock.unlock();
    const std::optional<fnd::String> element = hit->elementHitAtPoint(localPoint, nullptr, nullptr);
    auto* effect = dynamic_cast<TRLayerEffect*>(hit.get());
    // A click on the element already being edited changes nothing. Another text element of an
    // effect layer takes over the editing, and a click anywhere else on the layer ends it.
    if (!(effect && effect == notedLayer.get() && element == notedElement)) {
        if (isTextElement(element) && effect)
            beginTextEditingOfElement(*element, effect, true);
        else
            endTextEditing(true);
    }
    std::lock_guard guard(mInteractionMutex);
    mTrackingType = 0;
    return mTrackingType;
}

bool TRRenderer::mouseIsDown() const
{
    std::lock_guard guard(mInteractionMutex);
    return mMouseDown;
}

bool TRRenderer::beginTextEditingOfElement(const fnd::String& element, TRLayerEffect* layer, bool callDelegate)
{
    if (!isTextElement(element) || !layer)
        return false;
    bool editingSomething = false;
    {
        std::lock_guard guard(mInteractionMutex);
        if (mEditedLayer.get() == layer && mEditedElement == element)
            return true; // already editing it
        editingSomething = mEditedElement.has_value();
    }
    // Must come before the new layer is noted, because endTextEditing clears both fields and would
    // wipe the new state.
    if (editingSomething)
        endTextEditing(callDelegate);
    const fnd::Ref<TRLayerEffect> edited = fnd::Ref<TRLayerEffect>::retain(layer);
    {
        std::lock_guard guard(mInteractionMutex);
        mEditedLayer = edited;
    }
    layer->setEditedElement(element);
    {
        // Noted last: until then endTextEditing finds no element and returns at once.
        std::lock_guard guard(mInteractionMutex);
        mEditedElement = element;
    }
    const std::shared_ptr<TREditingDelegate> delegate = editingDelegate();
    if (!callDelegate || !delegate)
        return true;
    float corners[8] = {};
    layer->getVerticesCoordinates(corners, element);
    std::vector<fnd::Point> vertices;
    // The corners are x, y pairs, so i = 1 reads corners[2] and corners[3].
    for (int i = 0; i < 4; ++i)
        vertices.push_back({ corners[2 * i], corners[2 * i + 1] });
    if (delegate->beginEditingTextElement(element, containerOf(layer).get(), fnd::Point { 0, 0 }, vertices))
        return true;
    // Refused: nothing is edited.
    layer->setEditedElement(std::nullopt);
    std::lock_guard guard(mInteractionMutex);
    mEditedLayer = nullptr;
    mEditedElement.reset();
    return false;
}

void TRRenderer::endTextEditing(bool tellDelegate)
{
    fnd::Ref<TRLayerEffect> layer;
    std::optional<fnd::String> element;
    {
        std::lock_guard guard(mInteractionMutex);
        if (!mEditedElement)
            return;
        // May be null while an element is still noted, after a deselection cleared the layer. The
        // delegate is then told with a null container.
        layer = std::move(mEditedLayer);
        element = std::move(mEditedElement);
        mEditedLayer = nullptr;
        // Moving from an optional leaves it engaged, so without this reset an element would still
        // seem to be edited.
        mEditedElement.reset();
    }
    if (tellDelegate)
        if (const std::shared_ptr<TREditingDelegate> delegate = editingDelegate())
            delegate->endEditingTextElement(*element, containerOf(layer.get()).get());
    if (layer)
        layer->setEditedElement(std::nullopt);
}

bool TRRenderer::getVerticesCoordinatesForCurrentlyEditedTextElement(float vertices[8])
{
    fnd::Ref<TRLayerEffect> layer;
    std::optional<fnd::String> element;
    {
        std::lock_guard guard(mInteractionMutex);
        layer = mEditedLayer;
        element = mEditedElement;
    }
    // Gives false and leaves the vertices untouched when either half of the pair is missing.
    return layer && element && layer->getVerticesCoordinates(vertices, *element);
}

fnd::Ref<TRLayerEffect> TRRenderer::editedLayer() const
{
    std::lock_guard guard(mInteractionMutex);
    return mEditedLayer;
}

std::optional<fnd::String> TRRenderer::editedElement() const
{
    std::lock_guard guard(mInteractionMutex);
    return mEditedElement;
}

void TRRenderer::selectLayer(const fnd::Ref<TRLayer>& layer)
{
    if (!layer)
        return;
    {
        std::lock_guard guard(mInteractionMutex);
        // Selecting a layer twice lists it twice; deselectLayer removes every copy.
        mSelectedLayers.push_back(layer);
    }
    layer->setIsSelected(true);
    updateSelectionLayer();
}

void TRRenderer::deselectLayer(const fnd::Ref<TRLayer>& layer)
{
    if (!layer)
        return;
    {
        std::lock_guard guard(mInteractionMutex);
        mSelectedLayers.erase(std::remove(mSelectedLayers.begin(), mSelectedLayers.end(), layer), mSelectedLayers.end());
        // The edited element stays noted until editing next begins or ends.
        if (mEditedLayer.get() == layer.get())
            mEditedLayer = nullptr;
    }
    layer->setIsSelected(false);
    updateSelectionLayer();
}

void TRRenderer::deselectAllLayers()
{
    std::vector<fnd::Ref<TRLayer>> selected;
    {
        std::lock_guard guard(mInteractionMutex);
        // Swapping empties the shared list at once and lets the loop below call the layers without
        // the mutex.
        selected.swap(mSelectedLayers);
        mEditedLayer = nullptr;
    }
    for (const fnd::Ref<TRLayer>& layer : selected) {
        layer->setIsSelected(false);
        if (auto* effect = dynamic_cast<TRLayerEffect*>(layer.get()))
            effect->setEditedElement(std::nullopt);
    }
    updateSelectionLayer();
}

std::vector<fnd::Ref<TRLayer>> TRRenderer::selectedLayers() const
{
    std::lock_guard guard(mInteractionMutex);
    return mSelectedLayers;
}

int32_t TRRenderer::trackingTypeForPoint(fnd::Point, uint64_t) const { return 0; }

bool TRRenderer::propagateInvocationToEditingTextView(fnd::Ref<fnd::Invocation> invocation)
{
    const fnd::Ref<TRLayerEffect> layer = editedLayer();
    return layer && layer->propagateInvocationToEditingTextView(std::move(invocation));
}
