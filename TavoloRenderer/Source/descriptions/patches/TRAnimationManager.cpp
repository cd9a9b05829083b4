// The animation manager and the animations of filter presets.

#include "TavoloRenderer/Source/descriptions/patches/TRAnimationManager.hpp"

#include "TavoloCore/Source/Animation/TCAnimationKeyframe.hpp"
#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Log.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

// Loads the animation descriptions into one dictionary and turns preset references or model paths
// into new animation patches. A reference passes through preparedAnimation, which maps the values
// of the listed description into the reference's box or copies an inline reference, and
// animationWithDescription then picks the patch class from the prepared "valueType". A model path
// skips that preparation and is typed by its first keyframe. TRAnimationsForFilterID sits on top,
// finding the preset under the filter's lock and passing its references to the manager. The
// dictionary is filled in the constructor, and the lookups only read it.
FND_DEFINE_CLASS(TRAnimationManager)

namespace {

// A bound or value as a double: numbers, and texts that begin with a number.
double trAnimationNumber(const fnd::Value& v)
{
    if (v.isNumber())
        return v.doubleValue();
    // strtod stops at the first character that cannot belong to a number, so "12px" gives 12 and
    // "abc" gives 0.
    if (v.isString())
        return std::strtod(v.asString().str().c_str(), nullptr);
    return 0;
}

std::string trAnimationText(const fnd::Value& v)
{
    return v.isString() ? v.asString().str() : std::string();
}

// The values of `source` mapped into the box [lo, hi] by value type; empty
// for an unknown type.
fnd::Ref<fnd::Array> trBoxedValues(
    const fnd::String& valueType, const fnd::Array& source, const fnd::Value& lo, const fnd::Value& hi)
{
    auto values = fnd::Array::createMutable();
    // A source value of 0 lands on the lower bound and 1 on the upper: with bounds 10 and 30, 0.25
    // gives (30 - 10) * 0.25 + 10 = 15. Nothing is clamped, so 1.5 gives 40.
    if (valueType == fnd::String("scalar")) {
        double l = trAnimationNumber(lo), h = trAnimationNumber(hi);
        for (const auto& v : source.values())
            values->addObject(fnd::Value((h - l) * trAnimationNumber(v) + l));
    } else if (valueType == fnd::String("2DPath")) {
        fnd::Point l = fnd::pointFromString(trAnimationText(lo));
        fnd::Point h = fnd::pointFromString(trAnimationText(hi));
        for (const auto& v : source.values()) {
            fnd::Point p = fnd::pointFromString(trAnimationText(v));
            // Each axis has its own range: with corners (0, 0) and (100, 50), the point (0.5, 0.5)
            // becomes (50, 25).
            float x = (float(h.x) - float(l.x)) * float(p.x) + float(l.x);
            float y = (float(h.y) - float(l.y)) * float(p.y) + float(l.y);
            values->addObject(fnd::Value(fnd::stringFromPoint({ x, y })));
        }
    } else if (valueType == fnd::String("vector")) {
        auto l = ci::Vector::vectorWithString(trAnimationText(lo));
        auto h = ci::Vector::vectorWithString(trAnimationText(hi));
        for (const auto& v : source.values()) {
            auto vector = ci::Vector::vectorWithString(trAnimationText(v));
            size_t count = vector ? vector->count() : 0;
            // A value without components is dropped, so the result can hold fewer entries than the
            // source.
            if (count == 0)
                continue;
            std::string text;
            // At most four components are mapped, and a bound that did not parse counts as 0 for
            // each of them. With bounds "[0 0]" and "[10 20]", the value "[0.5 0.5]" becomes
            // "[5.000000 10.000000]": the first component opens the bracket, later ones bring a
            // leading space, and the closing bracket follows the loop.
            for (size_t i = 0; i < count && i < 4; ++i) {
                float lc = l ? float(l->valueAtIndex(i)) : 0.0f;
                float hc = h ? float(h->valueAtIndex(i)) : 0.0f;
                float c = (hc - lc) * float(vector->valueAtIndex(i)) + lc;
                text += fnd::format(i == 0 ? "[%f" : " %f", double(c)).str();
            }
            values->addObject(fnd::Value(fnd::String(text + "]")));
        }
    }
    return values;
}

// False for a value that is not an array as well as for an empty one, so preparedAnimation needs
// one test for both.
bool trNonEmptyArray(const fnd::Value& v)
{
    auto array = v.asArray();
    return array && !array->isEmpty();
}

} // namespace

TRAnimationManager::TRAnimationManager(const std::vector<fnd::String>& folders)
    : mAnimations(fnd::Dictionary::createMutable())
{
    // Folders are read in the given order, and an identifier met again replaces its earlier entry.
    for (const auto& folder : folders)
        TCEffectLibrary::readListFile(folder, "AnimationDescriptions.plist", fnd::String(),
            [this](const fnd::String& identifier, const fnd::Ref<fnd::Dictionary>& entry, const fnd::String&) {
                mAnimations->setObject(fnd::Value(entry), fnd::Value(identifier));
            });
}

TRAnimationManager& TRAnimationManager::sharedManager()
{
    // call_once lets a single thread build the manager while others wait. The object is not
    // deleted, so the returned reference stays valid until the process ends.
    static std::once_flag once;
    static TRAnimationManager* shared = nullptr;
    std::call_once(once, [] { shared = new TRAnimationManager(TCEffectLibrary::libraryFolders()); });
    return *shared;
}

fnd::Ref<TRAnimationManager> TRAnimationManager::createWithLibraryFolders(const std::vector<fnd::String>& folders)
{
    return fnd::Ref<TRAnimationManager>::adopt(new TRAnimationManager(folders));
}

fnd::Ref<fnd::Dictionary> TRAnimationManager::descriptionForAnimationID(const fnd::String& animationID) const
{
    return mAnimations->objectForKey(fnd::Value(animationID)).asDictionary();
}

fnd::Ref<fnd::Dictionary> TRAnimationManager::preparedAnimation(const fnd::Dictionary& reference) const
{
    fnd::Value identifier = reference.objectForKey(fnd::Value("animationID"));
    fnd::Ref<fnd::Dictionary> prepared;
    // A reference without an "animationID" is inline: it is copied as it stands, with no box
    // mapping even if it carries bounds.
    if (identifier.isNil()) {
        prepared = fnd::dynamicRefCast<fnd::Dictionary>(reference.copy());
    } else {
        // An identifier that is not text is handled like an unknown one: logged, then null.
        auto base = identifier.isString() ? descriptionForAnimationID(identifier.asString()) : nullptr;
        if (!base) {
            fnd::log("Unknown animation ID '%@'\n", identifier);
            return nullptr;
        }
        fnd::Value valueType = base->objectForKey(fnd::Value("valueType"));
        // The default is written into the prepared dictionary, so the class choice in
        // animationWithDescription and the mapping below use the same type.
        fnd::String type = valueType.isString() ? valueType.asString() : fnd::String("scalar");
        prepared = fnd::Dictionary::createMutable();
        prepared->setObject(fnd::Value(type), fnd::Value("valueType"));
        prepared->setObject(base->objectForKey(fnd::Value("keyTimes")), fnd::Value("keyTimes"));
        fnd::Value lo = reference.objectForKey(fnd::Value("boxMin"));
        fnd::Value hi = reference.objectForKey(fnd::Value("boxMax"));
        auto source = base->objectForKey(fnd::Value("values")).asArray();
        // Without both bounds and a source list, an empty list is stored, which the check at the
        // end turns into null.
        if (lo && hi && source)
            prepared->setObject(fnd::Value(trBoxedValues(type, *source, lo, hi)), fnd::Value("values"));
        else
            prepared->setObject(fnd::Value(fnd::Array::create()), fnd::Value("values"));
    }
    // Inline and listed animations both pass this test, so a non-null answer has at least one
    // value and one key time.
    if (!trNonEmptyArray(prepared->objectForKey(fnd::Value("values")))
        || !trNonEmptyArray(prepared->objectForKey(fnd::Value("keyTimes"))))
        return nullptr;
    return prepared;
}

fnd::Ref<TRQCAnimation> TRAnimationManager::animationWithDescription(const fnd::Dictionary& reference) const
{
    auto prepared = preparedAnimation(reference);
    if (!prepared)
        return nullptr;
    fnd::Value valueType = prepared->objectForKey(fnd::Value("valueType"));
    // The type can still be nil here for an inline reference, which then counts as scalar.
    if (valueType.isNil() || valueType.isEqual(fnd::Value("scalar")))
        return TRQCAnimationScalar::createForTavoloWithDescription(prepared);
    if (valueType.isEqual(fnd::Value("2DPath")))
        return TRQCAnimation2DPath::createForTavoloWithDescription(prepared);
    if (valueType.isEqual(fnd::Value("vector")))
        return TRQCAnimationVector::createForTavoloWithDescription(prepared);
    return nullptr;
}

fnd::Ref<TRQCAnimation> TRAnimationManager::animationWithAnimationPath(const fnd::Ref<TCAnimationPath>& path) const
{
    if (!path)
        return nullptr;
    auto keyframes = path->keyframes();
    if (keyframes.empty())
        return nullptr;
    // The first keyframe decides for the whole path. The local vector keeps the keyframe alive
    // while the plain pointer is used, and a null entry fails every cast and ends in null.
    const TCAnimationKeyframe* keyframe = keyframes.front().get();
    if (dynamic_cast<const TCAnimationKeyframe1D*>(keyframe))
        return TRQCAnimationScalar::createForTavoloWithAnimationPath(path);
    if (dynamic_cast<const TCAnimationKeyframe2D*>(keyframe))
        return TRQCAnimation2DPath::createForTavoloWithAnimationPath(path);
    if (dynamic_cast<const TCAnimationKeyframeVector*>(keyframe))
        return TRQCAnimationVector::createForTavoloWithAnimationPath(path);
    return nullptr;
}

fnd::Ref<fnd::Dictionary> TRAnimationsForFilterID(const TRFilterAndTransitionManager& filters,
    const fnd::String& filterID, const fnd::String& presetID, const TRAnimationManager& animations)
{
    std::recursive_mutex* lock = filters.presetsLockForFilterID(filterID);
    if (!lock)
        return nullptr;
    // Held until the return, so the preset is looked up and its patches are built under one lock.
    // The mutex is recursive, so calls made below on this thread may take it again.
    std::lock_guard<std::recursive_mutex> guard(*lock);
    auto description = filters.descriptionForFilterID(filterID);
    auto presets = description ? description->objectForKey(fnd::Value("presets")).asDictionary() : nullptr;
    if (!presets)
        return nullptr;
    // "Default" also steps in when the requested entry exists but is not a dictionary.
    auto preset = presets->objectForKey(fnd::Value(presetID)).asDictionary();
    if (!preset)
        preset = presets->objectForKey(fnd::Value("Default")).asDictionary();
    auto references = preset ? preset->objectForKey(fnd::Value("animations")).asDictionary() : nullptr;
    if (!references || references->isEmpty())
        return nullptr;
    auto result = fnd::Dictionary::createMutable();
    for (const auto& entry : *references) {
        auto reference = entry.value.asDictionary();
        if (!reference)
            continue;
        // A reference that gives no patch only loses its own key; the others are still built.
        if (auto patch = animations.animationWithDescription(*reference))
            result->setObject(fnd::Value(patch), entry.key);
    }
    return result;
}
