#pragma once
// What the renderer's composition patches ask of the renderer engine, as two
// small interfaces that the engine's classes implement: the renderer layer a
// layer macro belongs to (its pixel size and its parent layer), and the
// renderer that passes itself to a pass under "renderer" in the arguments
// dictionary (whether it draws flipped). Also the size type of the layer
// patches: two single-precision floats.
// Ownership: the patches keep plain, unowned pointers to layers (back links
// the engine keeps valid while the patch exists); the renderer is reached
// through the arguments of the running pass only.
// Threads: the patches call these on the thread that runs the composition.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "fnd/Value.hpp"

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

/// A renderer layer as a layer macro sees it.
class TR_EXPORT TRLayerProtocol {
public:
    virtual ~TRLayerProtocol() = default;
    /// The layer's size in pixels.
    virtual TRFloatSize pixelSize() const = 0;
    /// The parent layer, or null for the layer at the root of the layer tree.
    virtual TRLayerProtocol* superlayer() const = 0;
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
