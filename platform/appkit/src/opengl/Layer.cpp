/*
 * Keeps a tree of layers in which a parent owns its sublayers by counted reference while a child
 * holds a plain pointer back, and the add, remove and destroy paths keep both directions in step.
 */
#include "appkit/Layer.hpp"

#include "fnd/ClassInfo.hpp"

#include <algorithm>

FND_DEFINE_CLASS_NAMED(appkit::Layer, "CALayer", nullptr)

namespace appkit {

fnd::Ref<Layer> Layer::layer() { return fnd::Ref<Layer>::adopt(new Layer()); }

Layer::~Layer()
{
    // A sublayer can outlive its parent through another reference, so its back pointer must not be
    // left dangling.
    for (const auto& sub : sublayers_)
        sub->super_ = nullptr;
}

void Layer::setFrame(const fnd::Rect& frame)
{
    frame_ = frame;
    // Only the size follows the frame; the bounds origin keeps its value.
    bounds_.size = frame.size;
}

void Layer::setBounds(const fnd::Rect& bounds) { bounds_ = bounds; }

void Layer::addSublayer(fnd::Ref<Layer> layer)
{
    if (!layer || layer.get() == this)
        return;
    // Detaching first keeps a layer under one parent at a time. Adding it again to the same parent
    // moves it to the end.
    layer->removeFromSuperlayer();
    layer->super_ = this;
    sublayers_.push_back(std::move(layer));
}

void Layer::removeFromSuperlayer()
{
    Layer* super = super_;
    if (!super)
        return;
    // Kept alive until this call ends.
    const fnd::Ref<Layer> self = fnd::Ref<Layer>::retain(this);
    super_ = nullptr;
    auto& siblings = super->sublayers_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [&](const fnd::Ref<Layer>& l) { return l.get() == this; }),
        siblings.end());
}

} // namespace appkit
