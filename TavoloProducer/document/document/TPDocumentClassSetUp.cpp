#include "TavoloProducer/document/document/TPDocumentClassSetUp.hpp"

#include "TavoloProducer/catalogues/animations/TPAnimationManager.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/filters/TPFilterManager.hpp"
#include "TavoloProducer/catalogues/frames/TPFrameManager.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"

#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "fnd/KeyedUnarchiver.hpp"

#include <mutex>

void TPDocumentSetUpClass()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TPStyleManager::sharedManager();
        TPEffectManager::sharedManager();
        TPFrameManager::sharedManager();
        TPTransitionManager::sharedManager();
        TPSongManager::sharedManager();
        TPFilterManager::sharedManager();
        TPAnimationManager::sharedManager();
        // Archives of the base class name hold serial layers.
        fnd::KeyedUnarchiver::setDefaultClassForClassName(TPLayerSerializer::staticClass(), "TPLayer");
        auto previous = TPSetStyleDocumentFactory(
            [] { return std::make_shared<TPDocumentStyleDocument>(TPDocument::document()); });
        if (previous)
            TPSetStyleDocumentFactory(std::move(previous));
    });
}

void TPDocumentStyleDocument::addUserMediaPaths(const fnd::Ref<fnd::Array>& paths)
{
    if (!paths)
        return;
    std::vector<fnd::String> strings;
    for (size_t i = 0; i < paths->count(); ++i)
        if (fnd::Value path = paths->objectAtIndex(i); path.isString())
            strings.push_back(path.stringValue());
    mDocument->addVideoPaths(strings);
}

bool TPDocumentStyleDocument::applyStyle(const fnd::String& styleID)
{
    mDocument->applyStyle(styleID);
    return true;
}
