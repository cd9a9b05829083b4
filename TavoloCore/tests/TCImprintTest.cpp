// Object imprints: keys, write conditions, defaults for missing keys, read
// side effects and the mended defaults for refused or missing values.

#include "TavoloTestSupport.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Audio/TCSong.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Effects/TCText.hpp"
#include "TavoloCore/Source/Filters/TCFilter.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "fnd/Data.hpp"

#include <gtest/gtest.h>

namespace {

// Builds an object from its imprint and casts it to the class the test expects; the result is null
// if an object of another class was built. The montage is the place where asset IDs are looked up,
// so passing null shows what an imprint can restore on its own.
template<class T>
fnd::Ref<T> readBack(const fnd::Dictionary& imprint, TCMontage* montage)
{
    return fnd::dynamicRefCast<T>(TCObject::objectWithImprint(&imprint, montage));
}

// Gives a test its own dictionary to alter, so the imprint it came from stays intact for later
// checks. The static cast relies on a mutable copy of a dictionary being a dictionary again.
fnd::Ref<fnd::Dictionary> mutableCopy(const fnd::Dictionary& imprint)
{
    return fnd::staticRefCast<fnd::Dictionary>(imprint.mutableCopy());
}

} // namespace

TEST(TCImprint, SlideAudioKeysAndAssets)
{
    auto montage = TCMontage::createFromScratch();
    auto effect = montage->createEffectContainer();
    auto slide = effect->addSlideForAsset(montage->videoAssetForFileAtPath(fnd::String("/a.jpg")));
    auto imprint = slide->imprint();
    // Values still at their defaults and empty collections are left out. The asset is missing for
    // another reason: the montage has it registered, so its ID is written instead of the asset
    // itself.
    for (const char* key : { kTCObjectKeySlideAudioVolume, kTCObjectKeySlideAudioDuckLevel, kTCObjectKeySlideStartTime,
             kTCObjectKeySlideDuration, kTCObjectKeySlideAudioFadeInDuration, kTCObjectKeySlideFilters,
             kTCObjectKeySlideAnimationPaths, kTCObjectKeySlideAsset })
        EXPECT_FALSE(imprint->containsKey(key)) << key;
    EXPECT_EQ(imprint->objectForKey(kTCObjectKeySlideAssetID).asString(), *slide->asset()->objectID());
    auto back = readBack<TCSlide>(*imprint, montage.get());
    ASSERT_TRUE(back);
    // The keys are absent from the imprint, so these values come from the reader's defaults, which
    // must be 1 and not 0.
    EXPECT_EQ(back->audioVolume(), 1);
    EXPECT_EQ(back->audioDuckLevel(), 1);
    EXPECT_FALSE(back->startTimeIsDefined());
    EXPECT_FALSE(back->durationIsDefined());
    // The ID leads back to the very asset registered in the montage, not to a copy with the same
    // path.
    EXPECT_EQ(back->asset(), slide->asset());

    // A start time of 0 must be written, because the defined state decides and not the value.
    // Otherwise a slide placed at 0 would read back as undefined.
    slide->setStartTime(0);
    back = readBack<TCSlide>(*slide->imprint(), montage.get());
    EXPECT_TRUE(back->startTimeIsDefined());
    EXPECT_EQ(back->startTime(), 0);

    // An unregistered asset id, or no montage, gives no asset.
    auto unknown = mutableCopy(*imprint);
    // The ID is well formed but no asset has it, so the slide still reads back, just without an
    // asset.
    unknown->setObject("6D1B4E2A-0000-0000-0000-000000000000", kTCObjectKeySlideAssetID);
    EXPECT_FALSE(readBack<TCSlide>(*unknown, montage.get())->asset());
    EXPECT_FALSE(readBack<TCSlide>(*imprint, nullptr)->asset());

    // A snapshot embeds its asset and observes nothing.
    slide->setSongForAsset(montage->audioAssetForFileAtPath(fnd::String("/s.m4a")));
    auto copy = slide->snapshot();
    auto copyImprint = copy->imprint();
    // The snapshot's asset has no object ID to refer to, so the whole asset goes into the imprint.
    // That is why the slide and its song can be read back here without a montage.
    ASSERT_TRUE(copyImprint->containsKey(kTCObjectKeySlideAsset));
    auto snapshot = readBack<TCSlide>(*copyImprint, nullptr);
    ASSERT_TRUE(snapshot && snapshot->asset() && snapshot->song());
    EXPECT_EQ(*snapshot->asset()->path(), "/a.jpg");
    EXPECT_EQ(*snapshot->song()->asset()->path(), "/s.m4a");
    EXPECT_FALSE(snapshot->song()->hasObservers());
}

TEST(TCImprint, KeyframesPathsFiltersAndReals)
{
    auto montage = TCMontage::createFromScratch();
    // The montage's root plug already holds a parallelizer, so a layer can be added to it
    // directly.
    auto top = fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container());
    auto layer = top->setPlugForContainer(montage->createEffectContainer(), "layer");
    EXPECT_FALSE(layer->imprint()->containsKey(kTCObjectKeyPlugFilters));
    EXPECT_FALSE(layer->imprint()->containsKey(kTCObjectKeyPlugAnimationPaths));
    // This filter stays on the layer. It is the first of the two filters counted after the read
    // back.
    EXPECT_FALSE(layer->addFilterWithFilterID("f")->imprint()->containsKey(kTCObjectKeyFilterAnimationPaths));

    layer->setAudioPriority(3);
    auto plugImprint = layer->imprint();
    fnd::Value priority = plugImprint->objectForKey(kTCObjectKeyPlugParallelAudioPriority);
    // The priority is set as the whole number 3 but written as a real, so readers of the imprint
    // must not expect an integer.
    EXPECT_TRUE(priority.isReal());
    EXPECT_EQ(priority.doubleValue(), 3.0);
    // Number widths are part of the written form: opacity is single precision, while the main
    // duration is not.
    EXPECT_TRUE(plugImprint->objectForKey(kTCObjectKeyPlugParallelOpacity).isSingle());
    EXPECT_FALSE(plugImprint->objectForKey(kTCObjectKeyPlugMainDuration).isSingle());

    auto path = layer->animationPathForKey("colour", true);
    auto vector = path->createKeyframeWithVector(TCVector { 3, { 1, 0.5f, 0.25f, 9 } }, 0.5);
    auto vectorImprint = vector->imprint();
    EXPECT_EQ(vectorImprint->objectForKey(kTCObjectKeyAnimationKeyframeVectorLength).intValue(), 3);
    EXPECT_TRUE(vectorImprint->containsKey("v00") && vectorImprint->containsKey("v02"));
    // The length is 3, so the keys run from v00 to v02, and the 9 in the fourth slot is neither
    // written nor restored.
    EXPECT_FALSE(vectorImprint->containsKey("v03"));
    EXPECT_TRUE(vectorImprint->objectForKey("v01").isSingle());

    // The whole layer reads back with its paths and filters bound to it.
    layer->addFilterWithFilterID("g")->setAttribute(fnd::Value(2), "amount");
    auto back = readBack<TCPlugParallel>(*layer->imprint(), montage.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->audioPriority(), 3);
    auto backPath = back->animationPathForKey("colour");
    ASSERT_TRUE(backPath);
    // Reading has to set the back pointers as well. The path, its keyframe and the filters must
    // point to the new objects, not to the layer the imprint was taken from.
    EXPECT_EQ(backPath->plugIfPlugAnimationPath(), back.get());
    auto backVector = fnd::dynamicRefCast<TCAnimationKeyframeVector>((*backPath->orderedKeyframes())[0]);
    ASSERT_TRUE(backVector);
    EXPECT_EQ(backVector->vector().length, 3);
    EXPECT_EQ(backVector->vector().v[2], 0.25f);
    EXPECT_EQ(backVector->animationPath(), backPath.get());
    ASSERT_EQ(back->countOfFilters(), 2u);
    EXPECT_EQ(*back->filterAtIndex(0)->filterID(), "f"); // order survives
    EXPECT_EQ(back->filterAtIndex(1)->attributeForKey("amount").intValue(), 2);
    EXPECT_EQ(back->filterAtIndex(1)->plugIfPlugFilter(), back.get());
    // The layer read back was never placed in the montage, so the test demolishes it itself.
    back->demolish();
}

TEST(TCImprint, MissingAndRefusedValuesReadAsFieldDefaults)
{
    TavoloLogCapture log;
    // Each case gives an imprint and the number of log lines reading it must produce. Missing keys
    // are normal and log nothing, while each refused or mistyped value logs one line: three for
    // zero loops, opacity 2 and duration -1, two for the string and the dictionary.
    struct Case {
        const char* label;
        fnd::Ref<fnd::Dictionary> imprint;
        size_t logLines;
    } cases[] = {
        { "missing", fnd::Dictionary::create({ { "type", "TCPlugParallel" } }), 0 },
        { "refused", fnd::Dictionary::create({ { "type", "TCPlugParallel" }, { "numberOfLoops", 0.0 }, { "opacity", 2.0 },
                         { "mainDuration", -1.0 } }), 3 },
        { "wrong types", fnd::Dictionary::create({ { "type", "TCPlugParallel" }, { "numberOfLoops", "x" },
                             { "opacity", fnd::Value(fnd::Dictionary::create()) } }), 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Lines left from the previous case are dropped, so the count below belongs to this case
        // alone.
        log.take();
        auto plug = readBack<TCPlugParallel>(*c.imprint, nullptr);
        ASSERT_TRUE(plug);
        // All three cases must end in the same defaults: one loop, full opacity and no duration. A
        // plain zero for the loops or the opacity would be wrong.
        EXPECT_EQ(plug->numberOfLoops(), 1);
        EXPECT_EQ(plug->opacity(), 1);
        EXPECT_EQ(plug->mainDuration(), 0);
        EXPECT_EQ(log.take().size(), c.logLines);
    }
    auto function = readBack<TCAnimationKeyframeFunction>(
        *fnd::Dictionary::create({ { "type", "TCAnimationKeyframeFunction" } }), nullptr);
    // The time factor of a function keyframe also falls back to 1 when its key is missing.
    EXPECT_EQ(function->functionTimeFactor(), 1);

    // A vector length beyond the record is clamped, and only four elements are read.
    auto vector = readBack<TCAnimationKeyframeVector>(*fnd::Dictionary::create({ { "type", "TCAnimationKeyframeVector" },
        { "length", 1000000 }, { "v03", 4.0 }, { "v04", 5.0 } }), nullptr);
    EXPECT_EQ(vector->vector().length, 4);
    EXPECT_EQ(vector->vector().v[3], 4.0f);

    // Children of the wrong class are dropped.
    log.take();
    // Of the three children, the first is a slide and the second a bare number. Both are skipped
    // with one log line each, and the keyframe after them is still read.
    auto path = readBack<TCAnimationPath>(*fnd::Dictionary::create({ { "type", "TCAnimationPath" },
        { "keyframes", fnd::Value(fnd::Array::create({ fnd::Value(fnd::Dictionary::create({ { "type", "TCSlide" } })), fnd::Value(3),
                           fnd::Value(fnd::Dictionary::create({ { "type", "TCAnimationKeyframe1D" } })) })) } }), nullptr);
    EXPECT_EQ(path->countOfKeyframes(), 1u);
    EXPECT_EQ(log.take().size(), 2u);
}

TEST(TCImprint, ParallelizerColourPlaylistAndTexts)
{
    auto montage = TCMontage::createFromScratch();
    auto top = fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container());
    top->setBackgroundColor(TCColor { 1, 0, 0, 1 });
    auto imprint = top->imprint();
    // The four colour components are written as text in two pairs, in their own order: 1, 0, 0, 1
    // becomes {1, 0} and {0, 1}.
    EXPECT_EQ(imprint->objectForKey(kTCObjectKeyParallelizerBackgroundColor).asString(), "{{1, 0}, {0, 1}}");
    EXPECT_EQ(*readBack<TCContainerParallelizer>(*imprint, nullptr)->backgroundColor(), (TCColor { 1, 0, 0, 1 }));

    auto effect = montage->createEffectContainer();
    effect->audioPlaylistCreateIfNeeded()->setVolume(0.5f);
    // The string carries an attribute, so the comparison after reading covers the attributes as
    // well as the characters.
    auto styled = fnd::AttributedString::create("Hello", fnd::Dictionary::create({ { "NSKern", 2.0 } }));
    auto text = effect->addTextForAttributedString(styled);
    auto backEffect = readBack<TCContainerEffect>(*effect->imprint(), montage.get());
    ASSERT_TRUE(backEffect && backEffect->audioPlaylist());
    EXPECT_EQ(backEffect->audioPlaylist()->volume(), 0.5f);
    // The playlist read back must name the new container as its owner, not the one it was written
    // from.
    EXPECT_EQ(backEffect->audioPlaylist()->container(), backEffect.get());
    ASSERT_EQ(backEffect->countOfTexts(), 1u);
    EXPECT_TRUE(backEffect->textAtIndex(0)->attributedString()->isEqual(*styled));
    // The random seed is carried over, so reading does not draw a new one.
    EXPECT_EQ(backEffect->effectAttributeForKey(kTCEffectAttributeRandomSeedKey), effect->effectAttributeForKey(kTCEffectAttributeRandomSeedKey));

    // An archive that cannot be decoded is kept and written back unchanged.
    TavoloLogCapture log;
    auto broken = mutableCopy(*text->imprint());
    // The data starts with the header of a binary property list but ends three bytes later, so it
    // cannot be decoded.
    auto junk = fnd::Data::create(std::vector<uint8_t> { 'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3 });
    broken->setObject(fnd::Value(junk), kTCObjectKeyTextAttributedString);
    auto kept = readBack<TCText>(*broken, montage.get());
    EXPECT_FALSE(kept->attributedString());
    // The text has no string to show, yet it keeps the raw data for its next imprint. Writing from
    // the missing string instead would lose the stored content.
    EXPECT_TRUE(kept->imprint()->objectForKey(kTCObjectKeyTextAttributedString).isEqual(fnd::Value(junk)));
    // The failed decoding is logged once, and writing the data back adds no further line.
    EXPECT_EQ(log.take().size(), 1u);
    backEffect->demolish();
}
