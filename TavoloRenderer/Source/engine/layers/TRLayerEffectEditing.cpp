// The effect layer's part in in-place editing: the element under a point,
// an element's corners, the targeted and edited elements as the
// composition sees them through its ports, the hidden sprite of the edited
// text, and what is forwarded to the edited text's renderer.

#include "TavoloRenderer/Source/engine/layers/TRLayerEffect.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCEmbeddedImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCSlideImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCSlideWrapper.hpp"
#include "TavoloRenderer/Source/engine/layers/TREditingSprites.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "fnd/Date.hpp"
#include "fnd/Invocation.hpp"
#include "qc/Patch.hpp"
#include "qc/Port.hpp"

namespace {

// A composition that publishes a port of this name gets the absolute time written to it by the two
// setters below; the port is optional, so its lookup is tested before use.
constexpr const char* kTimeFromOuterSpace = "timeFromOuterSpace";

// Builds the port key from the element id and a suffix: "text0" with "Edited" gives "text0Edited".
// A missing patch, element or port gives null, which lets callers pass an absent element without a
// test of their own.
qc::Port* portOf(qc::Patch* patch, const std::optional<fnd::String>& element, const char* suffix)
{
    if (!patch || !element)
        return nullptr;
    return patch->portForKey(element->str() + suffix);
}

// Null is an ordinary argument here, because portOf answers null for an element whose editing port
// the composition does not publish.
void setBoolean(qc::Port* port, bool value)
{
    if (port)
        port->setBooleanValue(value);
}

// A sprite without the port yields the empty string, which matches no non-empty element id.
std::string elementOf(const qc::Patch& sprite)
{
    qc::Port* id = sprite.portForKey("inputElementID");
    return id ? id->stringValue() : std::string();
}

} // namespace

// Returns counted references, so the sprites stay alive for a caller that goes on after the lock
// is released. The lock is recursive, which lets setEditedElement call this while it already holds
// it. A layer without a tweaking lock yields an empty list.
std::vector<fnd::Ref<qc::Patch>> TRLayerEffect::editingSprites() const
{
    std::vector<fnd::Ref<qc::Patch>> sprites;
    std::shared_ptr<std::recursive_mutex> lock = tweakingLock();
    if (!lock)
        return sprites;
    std::lock_guard guard(*lock);
    // The box with the composition sits in the macro patch in 3D but inside the render-in-image
    // patch in 2D, so both places are asked. The order of the list matters: elementHitAtPoint
    // prefers the later of equal depths, getVerticesCoordinates the first match.
    if (qc::Patch* macro = qcLayer())
        TRCollectSprites(*macro, sprites);
    if (mRenderInImage)
        TRCollectSprites(*mRenderInImage, sprites);
    return sprites;
}

// A miss on a bypassed layer leaves both out parameters untouched. A miss on an unbypassed one
// still writes them, with a zero point and the layer's own time, so the returned optional is what
// tells a hit.
std::optional<fnd::String> TRLayerEffect::elementHitAtPoint(TRFloatPoint point, TRFloatPoint* localPoint, double* localTime) const
{
    if (_canBypassEffect()) {
        // The whole extent of the layer: -1 to 1 on both axes.
        bool hasImage0 = false;
        if (std::shared_ptr<std::recursive_mutex> lock = tweakingLock()) {
            std::lock_guard guard(*lock);
            // A bypassed layer may have no wrapper at all, as when its effect describes no image
            // inputs; then there is nothing to hit.
            hasImage0 = slideWrapperForKey("image0") != nullptr;
        }
        // Written as a negated range test, so a coordinate that is not a number counts as a miss
        // too.
        if (!hasImage0 || !(point.x >= -1 && point.x <= 1 && point.y >= -1 && point.y <= 1))
            return std::nullopt;
        if (localPoint)
            *localPoint = point;
        if (localTime)
            *localTime = 0.0;
        return fnd::String("image0");
    }
    const std::vector<fnd::Ref<qc::Patch>> sprites = editingSprites();
    const TRFloatSize size = pixelSize();
    // Centred units become centred pixels by half the size: at 1920 by 1080 the point (0.5, -1)
    // becomes (480, -540).
    const TRFloatPoint p { point.x * 0.5f * size.width, point.y * 0.5f * size.height };
    std::optional<fnd::String> best;
    TRFloatPoint bestLocal {};
    // Starts far beyond ordinary depths so that the first sprite hit is accepted.
    float bestZ = 1e37f;
    double bestShowTime = 0.0;
    for (const fnd::Ref<qc::Patch>& sprite : sprites) {
        float z = 0.0f;
        TRFloatPoint local {};
        std::optional<fnd::String> element = TRSpriteHitTest(*sprite, p, &local, &z);
        // Equal depth passes, so depths 0.2, 0.1, 0.1 in list order end with the third sprite. The
        // negated form also rejects a depth that is not a number.
        if (!element || !(z <= bestZ))
            continue;
        best = element;
        bestLocal = local;
        bestZ = z;
        // Reset for each new best, or an element without a provider would inherit the show time of
        // the sprite it displaced.
        bestShowTime = 0.0;
        // editingSprites gave the lock up on return, so it is taken again for the wrapper and
        // provider maps, which a rebuild changes.
        std::shared_ptr<std::recursive_mutex> lock = tweakingLock();
        if (!lock)
            continue;
        std::lock_guard guard(*lock);
        // Slide inputs are looked up first, then providers embedded in the composition. An element
        // with neither keeps show time 0, and its local time is then the layer's time.
        if (auto* wrapper = dynamic_cast<TRQCSlideWrapper*>(slideWrapperForKey(element->str()))) {
            if (TRQCSlideImageProvider* provider = wrapper->imageProvider())
                bestShowTime = provider->showTime();
        } else if (TRQCEmbeddedImageProvider* embedded = embeddedImageProviderForKey(element->str())) {
            bestShowTime = embedded->showTime();
        }
    }
    if (localPoint)
        *localPoint = bestLocal;
    // With the layer at 5.0 seconds and a provider shown from 2.0, the local time is 3.0.
    if (localTime)
        *localTime = time() - bestShowTime;
    return best;
}

bool TRLayerEffect::getVerticesCoordinates(float vertices[8], const fnd::String& elementID) const
{
    // The temporary list lives as long as the loop and keeps the sprites referenced, although the
    // tweaking lock is already free.
    for (const fnd::Ref<qc::Patch>& sprite : editingSprites())
        if (TRSpriteVertices(*sprite, vertices, elementID))
            return true;
    return false;
}

// Forwarding to the edited text.

void TRLayerEffect::mouseDownAt(TRFloatPoint point, long clickCount, uint32_t modifierFlags)
{
    // Both lookups copy under the editing mutex and let it go, so the renderer is called without
    // it and may register or unregister from inside the call. The counted reference keeps the
    // renderer alive if it is unregistered meanwhile.
    std::optional<fnd::String> edited = editedElement();
    fnd::Ref<qc::Patch> patch = edited ? textRendererForElementID(*edited) : nullptr;
    // The cast of a null patch is null, so one test covers no edited element, no registered
    // renderer and a patch that takes no text editing.
    auto* target = dynamic_cast<TRTextEditingTarget*>(patch.get());
    if (!target)
        return;
    target->mouseDownAt(point, clickCount, modifierFlags);
    if (TRRenderer* owner = renderer())
        owner->requestRendering(false);
}

void TRLayerEffect::mouseDraggedAt(TRFloatPoint point, uint32_t modifierFlags)
{
    // Takes the same path as mouseDownAt, looking the renderer up anew, so a drag goes to
    // whichever renderer is registered at that moment.
    std::optional<fnd::String> edited = editedElement();
    fnd::Ref<qc::Patch> patch = edited ? textRendererForElementID(*edited) : nullptr;
    auto* target = dynamic_cast<TRTextEditingTarget*>(patch.get());
    if (!target)
        return;
    target->mouseDraggedAt(point, modifierFlags);
    if (TRRenderer* owner = renderer())
        owner->requestRendering(false);
}

bool TRLayerEffect::propagateInvocationToEditingTextView(fnd::Ref<fnd::Invocation> invocation)
{
    std::optional<fnd::String> edited = editedElement();
    fnd::Ref<qc::Patch> patch = edited ? textRendererForElementID(*edited) : nullptr;
    auto* target = dynamic_cast<TRTextEditingTarget*>(patch.get());
    if (!target)
        return false;
    const bool taken = target->propagateInvocationToEditingTextView(std::move(invocation));
    // A refused invocation changes nothing to draw, so it asks for no frame.
    if (taken)
        if (TRRenderer* owner = renderer())
            owner->requestRendering(false);
    return taken;
}

void TRLayerEffect::editedElementIdleUpdate()
{
    std::optional<fnd::String> edited = editedElement();
    fnd::Ref<qc::Patch> patch = edited ? textRendererForElementID(*edited) : nullptr;
    // Marks the patch alone and requests no frame, unlike the mouse methods; a renderer that is
    // not rendering is left as it is.
    if (patch && patch->isRendering())
        patch->setNeedsExecution();
}

// The targeted and edited elements.

std::optional<fnd::String> TRLayerEffect::editedElement() const
{
    // The answer is a copy, so the caller holds no lock while it uses it.
    std::lock_guard guard(mEditingMutex);
    return mEditedElement;
}

std::optional<fnd::String> TRLayerEffect::targetedElement() const
{
    std::lock_guard guard(mEditingMutex);
    return mTargetedElement;
}

float TRLayerEffect::editedAlpha() const
{
    std::lock_guard guard(mEditingMutex);
    return mEditedAlpha;
}

void TRLayerEffect::setTargetedElement(const std::optional<fnd::String>& element)
{
    bool wantsFrame = false;
    {
        std::shared_ptr<std::recursive_mutex> lock = tweakingLock();
        std::unique_lock<std::recursive_mutex> guard;
        // Without a tweaking lock the guard stays empty and the effect below is null: the element
        // is still recorded, but no port is touched.
        if (lock)
            guard = std::unique_lock(*lock);
        qc::Patch* effect = lock ? mEffectPatch.get() : nullptr;
        const std::optional<fnd::String> current = targetedElement();
        if (qc::Port* targeted = portOf(effect, current, "Targeted")) {
            (void)targeted;
            if (qc::Port* time = effect->portForKey(kTimeFromOuterSpace))
                time->setDoubleValue(fnd::absoluteTimeNow());
            wantsFrame = true;
        }
        if (current != element) {
            // The old element's port goes false before the new one's goes true, so the composition
            // does not see two targets at once.
            setBoolean(portOf(effect, current, "Targeted"), false);
            {
                // Held for the assignment alone, since this mutex is a leaf and the port writes
                // around it must stay outside.
                std::lock_guard editing(mEditingMutex);
                mTargetedElement = element;
            }
            setBoolean(portOf(effect, element, "Targeted"), true);
        }
    }
    if (wantsFrame)
        if (TRRenderer* owner = renderer())
            owner->requestRendering(false);
}

// The edited sprite is hidden by setting its colour's alpha to 0 and keeping the former value in
// mEditedAlpha. A sprite at 0.8 leaves 0.8 there, and ending the edit with an empty element writes
// 0.8 back.
void TRLayerEffect::setEditedElement(const std::optional<fnd::String>& element)
{
    bool wantsFrame = false;
    {
        std::shared_ptr<std::recursive_mutex> lock = tweakingLock();
        std::unique_lock<std::recursive_mutex> guard;
        if (lock)
            guard = std::unique_lock(*lock);
        qc::Patch* effect = lock ? mEffectPatch.get() : nullptr;
        const std::optional<fnd::String> current = editedElement();
        // Stamped even when the element does not change.
        if (effect)
            if (qc::Port* time = effect->portForKey(kTimeFromOuterSpace))
                time->setDoubleValue(fnd::absoluteTimeNow());
        // Asked for both elements, so beginning and ending an edit each lead to a frame when the
        // composition has the port.
        wantsFrame = portOf(effect, element, "Edited") || portOf(effect, current, "Edited");
        if (current != element) {
            const std::vector<fnd::Ref<qc::Patch>> sprites = lock ? editingSprites() : std::vector<fnd::Ref<qc::Patch>> {};
            const float saved = editedAlpha();
            // The old element's sprites get their alpha back.
            if (current)
                for (const fnd::Ref<qc::Patch>& sprite : sprites)
                    if (elementOf(*sprite) == current->str())
                        if (qc::Port* colour = sprite->portForKey("inputColor")) {
                            qc::Color c = colour->colorValue();
                            c.alpha = saved;
                            colour->setColorValue(c);
                        }
            setBoolean(portOf(effect, current, "Edited"), false);
            // Starts from the value already kept, which therefore stays when there is no new
            // element or none of its sprites has a colour port.
            float hiddenAlpha = saved;
            // The first sprite of the new element is hidden while it is edited.
            if (element)
                for (const fnd::Ref<qc::Patch>& sprite : sprites)
                    if (elementOf(*sprite) == element->str())
                        if (qc::Port* colour = sprite->portForKey("inputColor")) {
                            qc::Color c = colour->colorValue();
                            hiddenAlpha = c.alpha;
                            c.alpha = 0.0f;
                            colour->setColorValue(c);
                            break;
                        }
            {
                // The element and the alpha that belongs to it change under one hold of the mutex.
                std::lock_guard editing(mEditingMutex);
                mEditedElement = element;
                mEditedAlpha = hiddenAlpha;
            }
            setBoolean(portOf(effect, element, "Edited"), true);
        }
    }
    if (wantsFrame)
        if (TRRenderer* owner = renderer())
            owner->requestRendering(false);
}

// The register of text renderers.

void TRLayerEffect::registerTextRenderer(const fnd::Ref<qc::Patch>& renderer, const std::string& elementID)
{
    // Lives outside the locked scope, so the old renderer is told to forget the layer, and perhaps
    // destroyed, with the mutex free; a call back into this register would otherwise block on it.
    fnd::Ref<qc::Patch> replaced;
    {
        std::lock_guard guard(mEditingMutex);
        // A new id creates a null entry here, so the exchange returns null and there is nobody to
        // notify.
        fnd::Ref<qc::Patch>& entry = mTextRenderersForElementIDs[elementID];
        replaced = std::exchange(entry, renderer);
    }
    // A renderer replaced under its id no longer calls this layer.
    if (replaced && replaced != renderer)
        if (auto* target = dynamic_cast<TRTextEditingTarget*>(replaced.get()))
            target->forgetTextRendererHost(*this);
}

void TRLayerEffect::unregisterTextRendererForElementID(const std::string& elementID)
{
    // Locals go in reverse order, so standing before the guard makes the reference outlive it.
    fnd::Ref<qc::Patch> released; // let go after the mutex
    std::lock_guard guard(mEditingMutex);
    auto found = mTextRenderersForElementIDs.find(elementID);
    if (found == mTextRenderersForElementIDs.end())
        return;
    released = std::move(found->second);
    mTextRenderersForElementIDs.erase(found);
}

fnd::Ref<qc::Patch> TRLayerEffect::textRendererForElementID(const fnd::String& elementID) const
{
    // The reference is counted before the mutex is released, so a concurrent unregistration cannot
    // destroy the renderer under the caller.
    std::lock_guard guard(mEditingMutex);
    auto found = mTextRenderersForElementIDs.find(elementID.str());
    return found == mTextRenderersForElementIDs.end() ? nullptr : found->second;
}
