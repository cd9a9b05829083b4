// objectWithImprint: the closed table of the model's classes. An imprint can
// make an object of these classes only, never of any other registered class.

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Audio/TCSong.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Effects/TCText.hpp"
#include "TavoloCore/Source/Filters/TCFilter.hpp"
#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Objects/TCObject.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include <string_view>

namespace {

using ModelFactory = fnd::Ref<TCObject> (*)();

// Each instance returns its new object as a Ref to the base, so classes of different types fit one
// function-pointer type in the table. Only the constructor runs here: the object has no id and no
// montage until initWithImprint.
template<class T>
fnd::Ref<TCObject> makeModelObject()
{
    return fnd::make<T>();
}

struct ModelClassEntry {
    std::string_view name;
    ModelFactory make;
};

// imprint() writes className() under "type", and the lookup compares whole names, so a row's name
// must equal that string exactly. A class without a row can still be written but reads back as
// null; "TCObject" itself is such a name.
constexpr ModelClassEntry kModelClasses[] = {
    { "TCContainer", makeModelObject<TCContainer> },
    { "TCContainerSerializer", makeModelObject<TCContainerSerializer> },
    { "TCContainerParallelizer", makeModelObject<TCContainerParallelizer> },
    { "TCContainerEffect", makeModelObject<TCContainerEffect> },
    { "TCPlug", makeModelObject<TCPlug> },
    { "TCPlugSerial", makeModelObject<TCPlugSerial> },
    { "TCPlugParallel", makeModelObject<TCPlugParallel> },
    { "TCAsset", makeModelObject<TCAsset> },
    { "TCAssetVideo", makeModelObject<TCAssetVideo> },
    { "TCAssetAudio", makeModelObject<TCAssetAudio> },
    { "TCSlide", makeModelObject<TCSlide> },
    { "TCText", makeModelObject<TCText> },
    { "TCAudioPlaylist", makeModelObject<TCAudioPlaylist> },
    { "TCSong", makeModelObject<TCSong> },
    { "TCFilter", makeModelObject<TCFilter> },
    { "TCAnimationPath", makeModelObject<TCAnimationPath> },
    { "TCAnimationKeyframe", makeModelObject<TCAnimationKeyframe> },
    { "TCAnimationKeyframe1D", makeModelObject<TCAnimationKeyframe1D> },
    { "TCAnimationKeyframe2D", makeModelObject<TCAnimationKeyframe2D> },
    { "TCAnimationKeyframeVector", makeModelObject<TCAnimationKeyframeVector> },
    { "TCAnimationKeyframeFunction", makeModelObject<TCAnimationKeyframeFunction> },
};

} // namespace

fnd::Ref<TCObject> TCObject::objectWithImprint(const fnd::Dictionary* imprint, TCMontage* montage)
{
    if (!imprint)
        return nullptr;
    fnd::Value type = tc::detail::imprintValue(*imprint, "type");
    // A missing "type" and one of another kind both end here, before any object is made.
    if (!type.isString())
        return nullptr;
    // The view owns no characters; `type` stays in scope for the whole search.
    std::string_view name = type.asString().utf8();
    for (const auto& entry : kModelClasses)
        if (entry.name == name) {
            fnd::Ref<TCObject> object = entry.make();
            // The call is virtual, so the named class reads its own keys. On false the local Ref
            // lets go, and unless something else retained the object, demolish runs on it half
            // read; each class's demolish must cope with that.
            if (!object->initWithImprint(*imprint, montage))
                return nullptr;
            return object;
        }
    return nullptr;
}
