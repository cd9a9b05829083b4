#pragma once
// TCFeatureDelegate: the renderer's question to the host for random
// transitions. The producer's document answers it without linking the
// renderer: a table {"transitionPresetIDs": [...]} whose elements are
// "transition/preset" strings or lists of them, or nil for the renderer's
// built-in descriptions.
// Threads: asked on the thread of the renderer operation that meets a random
// transition; an implementation must be thread-safe against its host.

#include "fnd/String.hpp"
#include "fnd/Value.hpp"

class TCFeatureDelegate {
public:
    virtual ~TCFeatureDelegate() = default;
    virtual fnd::Value descriptionForRandomTransitionPresetID(const fnd::String& presetID) = 0;
};
