/*
 * Prepares the process for documents and adapts a document to what the style catalogue needs for
 * its demos. The set-up runs on demand behind a once flag, while the demo factory is registered by
 * a static initialiser as the library loads. Each demo the factory makes wraps a fresh document,
 * and the wrapper closes it when destroyed. Input that does not fit is logged and dropped, and a
 * framework exception from authoring becomes a false result.
 */
#include "TavoloProducer/document/document/TPDocumentClassSetUp.hpp"

#include "TavoloProducer/catalogues/animations/TPAnimationManager.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/filters/TPFilterManager.hpp"
#include "TavoloProducer/catalogues/frames/TPFrameManager.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"

#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/Exception.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/Log.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

void TPDocumentSetUpClass()
{
    static std::once_flag once;
    // Concurrent callers wait here until the first run ends. If the run throws, the flag stays
    // unset and the next call starts again from the first manager. Nothing called inside may
    // re-enter this function, since call_once would then wait on itself.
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
        if (auto host = fnd::Bundle::mainBundle();
            host && TPArchivesSerialLayersAsBaseClass(host->bundleIdentifier().utf8(), host->objectForInfoDictionaryKey(fnd::String("CFBundleVersion"))))
            fnd::KeyedArchiver::setDefaultClassName("TPLayer", TPLayerSerializer::staticClass());
    });
}

bool TPArchivesSerialLayersAsBaseClass(std::string_view bundleIdentifier, const fnd::Value& bundleVersion)
{
    if (bundleIdentifier != kTPSiblingPhotoApplicationIdentifier)
        return false;
    // A numeric version may carry a fraction: 8.0 and 8.2 pass, 9.0 does not.
    if (bundleVersion.isNumber())
        return bundleVersion.doubleValue() >= 8 && bundleVersion.doubleValue() < 9;
    if (!bundleVersion.isString())
        return false;
    // The copy must stay alive until the return, because `end` points into its characters.
    const std::string text = bundleVersion.stringValue().str();
    char* end = nullptr;
    const long long version = std::strtoll(text.c_str(), &end, 10);
    // When no digits are read, `end` stays at the start, so "v8" is refused; "80" parses as 80 and
    // is refused too.
    return end != text.c_str() && version == 8;
}

namespace {

// The factory's table is constant-initialised, so it is there before this runs.
const bool gDemoDocumentsInstalled = [] {
    TPSetStyleDocumentFactory([] { return std::make_shared<TPDocumentStyleDocument>(TPDocument::document()); });
    return true;
}();

} // namespace

void TPDocumentStyleDocument::addUserMediaPaths(const fnd::Ref<fnd::Array>& paths)
{
    if (!paths)
        return;
    // Usable paths keep their order and reach the document in one call, even if none is left.
    std::vector<fnd::String> strings;
    for (size_t i = 0; i < paths->count(); ++i) {
        const fnd::Value path = paths->objectAtIndex(i);
        if (path.isString())
            strings.push_back(path.stringValue());
        else
            fnd::log("Wendlow Slideshow: a demo media path that is no text is left out: %@", path);
    }
    mDocument->addVideoPaths(strings);
}

bool TPDocumentStyleDocument::applyStyle(const fnd::String& styleID)
{
    // Only fnd::Exception is turned into false; other exception types pass through to the caller.
    // Changes made before the throw are not rolled back here.
    try {
        mDocument->applyStyle(styleID);
        return true;
    } catch (const fnd::Exception& exception) {
        fnd::log("Wendlow Slideshow: authoring in style '%@' failed: %@", styleID, exception.reason());
        return false;
    }
}
