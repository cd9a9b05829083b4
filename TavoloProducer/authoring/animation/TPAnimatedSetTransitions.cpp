// The transition sets that can join two animated sets.

#include "TavoloProducer/authoring/animation/TPAnimatedSetAuthoring.hpp"
#include "TavoloProducer/document/animatedsets/TPAnimatedSet.hpp"

fnd::Ref<fnd::Array> TPAnimatedSetTransitions::transitionAnimatedSetsBetween(
    const TPAnimatedSet& first, const TPAnimatedSet& second)
{
    const fnd::String& from = first.animatedSetID();
    const fnd::String& to = second.animatedSetID();
    if (from == "HorizontalChain" && to == "VerticalChain")
        return fnd::Array::create({ fnd::Value("HorizontalToVerticalChain") });
    // The same transition played backwards.
    if (from == "VerticalChain" && to == "HorizontalChain")
        return fnd::Array::create({ fnd::Value("-HorizontalToVerticalChain") });
    return nullptr;
}
