#pragma once
// The one function by which a renderer makes the top layer of a montage's
// layer tree from the montage's root plug: at first the layer tree's
// parallel layer (TRLayerParallelizer); tests install a layer of their own.
// With the factory removed a renderer plays a montage without layers (logged
// once).
// Errors: null without a factory or when it makes none (the renderer logs it
// and plays without layers).
// Ownership: the factory is kept for the process; the layer it makes is the
// caller's.
// Threads: thread-safe (a mutex guards the installed function; it is called
// outside that mutex).

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"

#include <functional>

class TCPlug;
class TRLayer;

/// Makes a layer for `plug` with the renderer's `parameters` (shared, not
/// copied) under `superlayer` (null for the top layer).
using TRLayerFactory = std::function<fnd::Ref<TRLayer>(TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer)>;

/// Installs the factory (an empty function removes it).
TR_EXPORT void TRSetTopLayerFactory(TRLayerFactory factory);
/// The top layer for `rootPlug`, or null (no factory, or the factory made none).
TR_EXPORT fnd::Ref<TRLayer> TRCreateTopLayer(TCPlug& rootPlug, const fnd::Ref<fnd::Dictionary>& parameters);
