#pragma once
// Rebuilding an owner's animation paths from its model object's paths, the
// same for filters, slides and effects.

#include "TavoloProducer/model/base/TPAnimationPath.hpp"
#include "TavoloProducer/model/base/TPChildMap.hpp"

/// New paths parented to `owner`, one per key of `models` (the model's paths;
/// the first of a key holds, paths without a key are skipped), each rebuilt
/// from its model path. Registers no undo and posts no notices.
template <class Owner, class Models>
typename TPChildMap<Owner, TPAnimationPath>::Map TPAnimationPathsRebuiltFrom(Owner* owner, const Models& models)
{
    typename TPChildMap<Owner, TPAnimationPath>::Map paths;
    for (const auto& model : models) {
        auto key = model->key();
        if (!key || paths.count(key->str()))
            continue;
        auto path = TPAnimationPath::animationPath();
        path->setParent(owner);
        path->recreateWithAnimationPath(model);
        paths.emplace(key->str(), std::move(path));
    }
    return paths;
}
