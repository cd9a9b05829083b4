#pragma once
// What the renderer's composition patches ask of the renderer engine, as two
// small interfaces that the engine's classes implement: the renderer layer a
// layer macro belongs to (its pixel size and its parent layer), and the
// renderer that passes itself to a pass under "renderer" in the arguments
// dictionary (whether it draws flipped); an effect layer's register of text
// renderers and the editing calls it forwards to them. Also the size type of
// the layer patches: two single-precision floats.
// Errors: none: interfaces; a missing layer or renderer reads as null.
// Ownership: the patches keep plain, unowned pointers to layers (back links
// the engine keeps valid while the patch exists); the renderer is reached
// through the arguments of the running pass only.
// Threads: the patches call these on the thread that runs the composition.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <string>

namespace fnd {
class Invocation;
}
namespace qc {
class Patch;
}

/// A width and a height in single precision (layer units or pixels).
struct TRFloatSize {
    float width = 0;
    float height = 0;
    bool operator==(const TRFloatSize&) const noexcept = default;
};

/// A point in single precision.
struct TRFloatPoint {
    float x = 0;
    float y = 0;
    bool operator==(const TRFloatPoint&) const noexcept = default;
};

/// What an editable text renderer patch takes from the effect layer that
/// forwards the user's editing to it: a press (with its click count) or a
/// drag at a point in the element's normalised coordinates (-1 to 1, y up),
/// and an invocation to run on its text view. Callable from any thread; the
/// patch queues them for its render thread and answers at once (the
/// invocation call: whether the patch has a text view to take it).
class TRTextRendererHost;
class TR_EXPORT TRTextEditingTarget {
public:
    virtual ~TRTextEditingTarget() = default;
    virtual void mouseDownAt(TRFloatPoint point, long clickCount, uint32_t modifierFlags) = 0;
    virtual void mouseDraggedAt(TRFloatPoint point, uint32_t modifierFlags) = 0;
    virtual bool propagateInvocationToEditingTextView(fnd::Ref<fnd::Invocation> invocation) = 0;
    /// `host` is going away: the patch no longer calls it (a patch may
    /// outlive its layer in the scheduler that set it up). Any thread.
    virtual void forgetTextRendererHost(const TRTextRendererHost& host) { (void)host; }
};

/// The effect layer's register of its text renderers by element id. The
/// host retains each registered patch (a patch that speaks
/// TRTextEditingTarget) until it is unregistered or replaced under its id.
class TR_EXPORT TRTextRendererHost {
public:
    virtual ~TRTextRendererHost() = default;
    virtual void registerTextRenderer(const fnd::Ref<qc::Patch>& renderer, const std::string& elementID) = 0;
    virtual void unregisterTextRendererForElementID(const std::string& elementID) = 0;
};

/// A renderer layer as a layer macro sees it.
class TR_EXPORT TRLayerProtocol {
public:
    virtual ~TRLayerProtocol() = default;
    /// The layer's size in pixels.
    virtual TRFloatSize pixelSize() const = 0;
    /// The parent layer, or null for the layer at the root of the layer tree.
    virtual TRLayerProtocol* superlayer() const = 0;
    /// The register of text renderers, for an effect layer; none by default.
    virtual TRTextRendererHost* textRendererHost() { return nullptr; }
};

/// The renderer as the patches it runs see it.
class TR_EXPORT TRRendererProtocol {
public:
    virtual ~TRRendererProtocol() = default;
    /// Whether the renderer draws upside down (its "flipped" parameter).
    virtual bool isFlipped() const = 0;
};

/// The key of the renderer in a pass's arguments dictionary.
inline constexpr const char* kTRRendererArgumentKey = "renderer";

/// The renderer held by a pass's arguments under "renderer", when it speaks
/// TRRendererProtocol; null otherwise.
TR_EXPORT const TRRendererProtocol* TRRendererFromArguments(const fnd::Value& arguments);
