/*
 * Fills a dictionary of animation descriptions, keyed by ID, while the object is constructed, and
 * answers lookups from it. The shared instance is held by one function-local catalogue, which the
 * shared, load and release functions all go through. create bypasses that catalogue and builds a
 * separate instance from the roots that libraryRoots returns.
 */
#include "TavoloProducer/catalogues/animations/TPAnimationManager.hpp"

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueRoots.hpp"
#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(TPAnimationManager)

namespace {

TPSharedCatalogue<TPAnimationManager>& sharedAnimations()
{
    // Constructed on the first call; C++ runs that construction once even when several threads
    // arrive together.
    static TPSharedCatalogue<TPAnimationManager> shared;
    return shared;
}

} // namespace

fnd::Ref<TPAnimationManager> TPAnimationManager::sharedManager()
{
    return sharedAnimations().shared();
}
void TPAnimationManager::releaseSharedManager() { sharedAnimations().release(); }
fnd::Ref<TPAnimationManager> TPAnimationManager::loadAnimationManagerWithPaths(
    const std::optional<std::vector<fnd::String>>& roots)
{
    return sharedAnimations().load(roots);
}

fnd::Ref<TPAnimationManager> TPAnimationManager::create(
    const std::optional<std::vector<fnd::String>>& roots)
{
    return fnd::Ref<TPAnimationManager>::adopt(
        new TPAnimationManager(tpcatalogue::libraryRoots(roots)));
}

TPAnimationManager::TPAnimationManager(const std::vector<fnd::String>& roots)
    : animations_(fnd::Dictionary::createMutable())
{
    // Order matters here: for an ID found under both the first and second root, the second
    // setObject replaces the first.
    for (const auto& root : roots)
        TCEffectLibrary::readListFile(root, "AnimationDescriptions.plist", fnd::String(),
            [&](const fnd::String& id, const fnd::Ref<fnd::Dictionary>& entry, const fnd::String&) {
                animations_->setObject(fnd::Value(fnd::Ref<fnd::Object>(entry)), id);
            });
}

fnd::Ref<fnd::Dictionary> TPAnimationManager::animationDescriptionForAnimationID(
    const fnd::String& animationID) const
{
    return animations_->objectForKey(animationID).asDictionary();
}
