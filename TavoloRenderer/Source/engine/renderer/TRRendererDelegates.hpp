#pragma once
// The host's delegates of a renderer, as abstract classes: the rendering
// delegate (told before the layer pass and after the flush of every pass),
// the editing delegate (asked when in-place text editing would start, told
// when it ends) and
// the feature delegate (asked for random-transition descriptions). The asset
// delegate is MediaManagementProtocol.
// Errors: none: interfaces with neutral defaults.
// Ownership: the renderer holds each delegate by shared_ptr while it is set.
// Threads: the rendering delegate is called on the render thread, the others
// on the thread of the operation that asks; implementations must be
// thread-safe against their own host.

#include "TavoloCore/Source/Objects/TCFeatureDelegate.hpp"

#include "fnd/Geometry.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <vector>

class TCContainer;
class TRLayer;

class TRRenderingDelegate {
public:
    virtual ~TRRenderingDelegate() = default;
    virtual void willRender() = 0;
    virtual void didRender() = 0;
};

class TREditingDelegate {
public:
    virtual ~TREditingDelegate() = default;
    /// May in-place editing of the text element `elementID` of `container`
    /// begin? Clicked at `click`, the element's corners `vertices` (four
    /// points, window pixels). NO refuses it.
    virtual bool beginEditingTextElement(
        const fnd::String& elementID, TCContainer* container, fnd::Point click, const std::vector<fnd::Point>& vertices)
        = 0;
    virtual void endEditingTextElement(const fnd::String& elementID, TCContainer* container) = 0;
};

/// The feature delegate is the model's header-only class, so the producer's
/// document answers it without linking the renderer.
using TRFeatureDelegate = TCFeatureDelegate;
