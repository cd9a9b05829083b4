// Effects: creation from the catalogue, replace mode with its notices, the
// geometry rule and the forms it asks for, animation paths and scripting
// maps, decoding defaults, durations with safe timing, fitting to the
// container and binding to the model objects.

#include "TavoloProducer/document/document/TPProducerArchiveClasses.hpp"
#include "TavoloProducer/model/effects/tests/EffectLibraryFixture.hpp"

#include "fnd/Data.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/NotificationCenter.hpp"

namespace {

using namespace efftest;

// Archives an attribute map alone, read back as an effect.
class BareEffectArchive : public fnd::Object, public fnd::Coding {
    // Stands in for an effect when an archive is written: the tests archive it under the class
    // name TPEffect, so that reading the data back builds a real TPEffect from nothing but this
    // map.
    FND_CLASS(BareEffectArchive, fnd::Object)
public:
    // Starts empty, which gives an archive without a single scalar. A test that needs entries
    // assigns its own map before archiving.
    fnd::Ref<fnd::Dictionary> attributes = fnd::Dictionary::create();
    void encodeWithCoder(fnd::Coder& coder) const override
    {
        coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(attributes)), "attributes");
    }
    // Reads nothing, because instances are only written here; the decoded object is a TPEffect.
    bool initWithCoder(fnd::Coder&) override { return true; }
};

} // namespace

// The unnamed namespace is closed before this macro and reopened after it. Both blocks are one
// namespace within this source file, so the class is still found by its plain name.
FND_DEFINE_CLASS(BareEffectArchive)

namespace {

// Records the two slide notices of one effect in the order of their arrival; names[i] and
// slides[i] belong to the same notice. The callback holds the address of this object, so it must
// stay where it was built while notices can arrive.
struct SlideNotices {
    std::vector<std::string> names;
    std::vector<std::vector<fnd::Ref<TPSlide>>> slides;
    fnd::ObserverToken added, removed;

    explicit SlideNotices(const TPEffect& effect)
    {
        auto record = [this](const fnd::Notification& note) {
            names.push_back(note.name().str());
            std::vector<fnd::Ref<TPSlide>> list;
            // A notice without an array under "slides" still gets an empty list, so the two
            // vectors keep the same length and a test can index them together.
            if (auto array = note.userInfo()->objectForKey(Value("slides")).as<fnd::Array>())
                for (size_t i = 0; i < array->count(); ++i)
                    list.push_back(array->objectAtIndex(i).as<TPSlide>());
            slides.push_back(std::move(list));
        };
        auto& center = fnd::NotificationCenter::defaultCenter();
        added = center.addObserver(this, String(TPEffectDidAddSlidesNotification), &effect, record);
        removed = center.addObserver(this, String(TPEffectDidRemoveSlidesNotification), &effect, record);
    }
};

// Collects the kind of each finished change, so a test can tell one replacement from a removal
// followed by an insertion.
struct SlideChanges : fnd::Observer {
    std::vector<fnd::ChangeKind> kinds;
    void observeValueForKeyPath(std::string_view, fnd::Object&, const fnd::Change* change, void*) override
    {
        // Prior notices are dropped; counted as well, they would make one change appear twice.
        if (change && !change->isPrior)
            kinds.push_back(change->kind);
    }
};

fnd::Ref<TPTransition> transitionOf(double seconds)
{
    auto transition = TPTransition::transitionWithTransitionID(String("Dissolve"));
    transition->setDuration(seconds);
    return transition;
}

// A single keyframe at time 0.5 is enough to make a path that counts as an animation of its key.
fnd::Ref<TPAnimationPath> pathWithPoint(fnd::Point point)
{
    auto path = TPAnimationPath::animationPath();
    path->createKeyframeWithPointAtTime(point, 0.5);
    return path;
}

// Packs raw bytes as one entry of a scripting "values" list. A point takes four bytes there: x and
// then y, each a signed 16-bit number with its low byte first.
fnd::Value block(std::initializer_list<uint8_t> bytes)
{
    std::vector<uint8_t> data(bytes);
    return Value(fnd::Ref<fnd::Object>(fnd::Data::create(data.data(), data.size())));
}

// Gives the tests their suite name and takes the setup from EffectLibrary.
class Effect : public EffectLibrary { };

TEST_F(Effect, CreationFollowsTheCatalogue)
{
    auto three = TPEffect::effectWithEffectID(String("Three"));
    // The count comes from the catalogue entry. No paths were given, so the three slides exist as
    // empty slots that already know their effect.
    ASSERT_EQ(three->slides().size(), 3u);
    for (const auto& slide : three->slides()) {
        EXPECT_FALSE(slide->path());
        EXPECT_EQ(slide->parentEffect(), three.get());
    }
    EXPECT_TRUE(three->texts().empty());
    EXPECT_EQ(three->presetID(), String("Default"));
    EXPECT_EQ(three->phaseInDuration(), 0.5);
    EXPECT_EQ(three->mainDuration(), 3);
    EXPECT_EQ(three->phaseOutDuration(), 0.5);
    EXPECT_TRUE(three->replaceSlides());
    EXPECT_EQ(three->effectAttributeForKey(String("tint")).doubleValue(), 0.25);

    auto titled = TPEffect::effectWithEffectIDAndStrings(String("Three"), std::vector<TPEffect::TextSource> { Value(String("Hello")) });
    EXPECT_TRUE(titled->slides().empty());
    // One source string serves both text places of the entry, which is why each of them must read
    // "Hello". Created from strings, the same entry makes no slides.
    ASSERT_EQ(titled->texts().size(), 2u);
    for (const auto& text : titled->texts())
        EXPECT_EQ(text->attributedString()->string().str(), "Hello");

    auto any = TPEffect::effectWithEffectIDAndPaths(String("Any"), TPEffect::Paths { String("/p/a.jpg") });
    // An effect with unlimited slides has no fixed slots to fill, so the given path makes no slide
    // here and replace mode is off.
    EXPECT_TRUE(any->slides().empty());
    EXPECT_TRUE(any->supportsUnlimitedSlides());
    EXPECT_FALSE(any->replaceSlides());

    // Values of the wrong type in the catalogue read as its defaults.
    auto wrong = TPEffect::effectWithEffectID(String("Wrong"));
    EXPECT_TRUE(wrong->slides().empty());
    EXPECT_TRUE(wrong->texts().empty());
    // Compared with the default for an ID the library does not know, so the test holds whatever
    // number the manager uses as its fallback.
    EXPECT_EQ(wrong->mainDuration(), TPEffectManager::sharedManager()->defaultMainDurationForEffectID(String("NotInTheLibrary")));
    auto huge = TPEffect::effectWithEffectIDAndStrings(String("Huge"), std::vector<TPEffect::TextSource> { Value(String("x")) });
    EXPECT_TRUE(huge->texts().empty());
    EXPECT_TRUE(huge->slides().empty());
}

TEST_F(Effect, AShortPathListLeavesTheOtherSlotsEmpty)
{
    // The catalogue, not the length of the path list, decides how many slides there are: one path
    // for three slots fills index 0 and leaves 1 and 2 without a path.
    auto effect = TPEffect::effectWithEffectIDAndPaths(String("Three"), TPEffect::Paths { String("/p/a.jpg") });
    ASSERT_EQ(effect->slides().size(), 3u);
    EXPECT_EQ(*effect->slides()[0]->path(), String("/p/a.jpg"));
    EXPECT_FALSE(effect->slides()[1]->path());
    EXPECT_FALSE(effect->slides()[2]->path());
    // An entry without a value still takes up its position, so the second path lands in slot 1
    // instead of moving forward to slot 0.
    auto gaps = TPEffect::effectWithEffectIDAndPaths(String("Three"), TPEffect::Paths { std::nullopt, String("/p/b.jpg") });
    EXPECT_EQ(*gaps->slides()[1]->path(), String("/p/b.jpg"));
}

// Each case starts from the three slides of "Three". Going to "One" drops the slides at 1 and 2,
// going to "Five" appends two at 3 and 4, and "Any" keeps all three, yet still posts one added
// notice with an empty list.
TEST_F(Effect, ReplaceModeFollowsTheEffectIDWithItsNotices)
{
    struct Case {
        const char* to;
        size_t count;
        const char* notice;
        size_t listed;
    };
    for (const Case& step : { Case { "One", 1, TPEffectDidRemoveSlidesNotification, 2 }, Case { "Five", 5, TPEffectDidAddSlidesNotification, 2 },
             Case { "Any", 3, TPEffectDidAddSlidesNotification, 0 } }) {
        // Host, layer and container are built anew for each case; otherwise the second case would
        // start from the slide count the first one left.
        ProducerTestHost host;
        auto layer = boundLayer(host);
        auto container = containerOf({ "Three" });
        layer->addEffectContainer(container);
        auto effect = container->effects().front();
        // A copy of the list, whose references keep the dropped slides alive for the checks after
        // the change.
        const auto before = effect->slides();
        SlideNotices notices(*effect);
        effect->setEffectID(String(step.to));
        ASSERT_EQ(effect->slides().size(), step.count) << step.to;
        ASSERT_EQ(notices.names.size(), 1u) << step.to;
        EXPECT_EQ(notices.names[0], step.notice);
        ASSERT_EQ(notices.slides[0].size(), step.listed);
        if (step.count == 1) {
            // The notice lists the dropped slides in their old order, and each has let go of its
            // parent by then or soon after; the parent is checked once the setter has returned.
            EXPECT_EQ(notices.slides[0][0], before[1]);
            EXPECT_EQ(notices.slides[0][1], before[2]);
            EXPECT_EQ(before[1]->parentEffect(), nullptr);
        }
        if (step.count == 5)
            EXPECT_EQ(notices.slides[0][0], effect->slides()[3]);
        // The model container has to follow in step: the same number of slides and the new effect
        // ID, not just the effect's own list.
        EXPECT_EQ(effect->container()->orderedSlides()->size(), step.count);
        EXPECT_TRUE(effect->replaceSlides());
        EXPECT_EQ(*effect->container()->effectID(), String(step.to));
    }
}

TEST_F(Effect, InReplaceModeRemovingAndReplacingKeepTheCount)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto container = containerOf({ "Three" });
    layer->addEffectContainer(container);
    auto effect = container->effects().front();
    SlideChanges changes;
    effect->addObserver(changes, "slides", fnd::ObservingOptions::None);
    // Clears what the setup registered, so that undoing until nothing is left ends exactly at this
    // state and does not take the container out of the layer.
    host.undo->removeAllActions();

    const auto first = effect->slides()[0];
    // Taking out a slide in replace mode leaves an empty slide in its slot. Observers therefore
    // see one Replacement, not a Removal, and the count stays at three.
    effect->removeSlidesAtIndices(fnd::IndexSet(0));
    ASSERT_EQ(effect->slides().size(), 3u);
    EXPECT_NE(effect->slides()[0], first);
    EXPECT_FALSE(effect->slides()[0]->path());
    EXPECT_EQ(changes.kinds, std::vector<fnd::ChangeKind> { fnd::ChangeKind::Replacement });

    // Emptied so that the next check sees only the kinds reported by the replacement below.
    changes.kinds.clear();
    auto photo = TPSlide::slideWithPath(String("/p/new.jpg"));
    effect->replaceObjectInSlidesAtIndex(0, photo);
    ASSERT_EQ(effect->slides().size(), 3u);
    EXPECT_EQ(effect->slides()[0], photo);
    EXPECT_EQ(photo->parentEffect(), effect.get());
    // The new slide must take the old one's place in the model as well; an insertion without the
    // matching removal would show up here as four.
    EXPECT_EQ(effect->container()->orderedSlides()->size(), 3u);
    EXPECT_EQ(changes.kinds, std::vector<fnd::ChangeKind> { fnd::ChangeKind::Replacement });

    // Undone to the start: the first slide is back in its place.
    while (host.undo->canUndo())
        host.undo->undo();
    ASSERT_EQ(effect->slides().size(), 3u);
    EXPECT_EQ(effect->slides()[0], first);
    EXPECT_EQ(effect->container()->orderedSlides()->size(), 3u);
    // The observer is a local declared after the effect and is destroyed first, so the
    // registration is withdrawn while both still exist.
    effect->removeObserver(changes, "slides");
}

// A lone effect with neutral geometry is held directly by the container's plug and has no plug of
// its own. A value that differs from neutral moves it under a parallelizer with its own plug, and
// going back to neutral undoes that move.
TEST_F(Effect, TheGeometryRuleMovesThePlainEffectBetweenTheForms)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto container = containerOf({ "One" });
    layer->addEffectContainer(container);
    auto effect = container->effects().front();
    EXPECT_FALSE(effect->needsParallelizer());
    // Setting the neutral position is no reason for a plug; the value counts, not the fact that a
    // setter was called.
    effect->setPosition({ 0, 0 });
    EXPECT_EQ(effect->plug(), nullptr);
    effect->setOpacity(0.5);
    ASSERT_NE(effect->plug(), nullptr);
    EXPECT_FLOAT_EQ(effect->plug()->opacity(), 0.5f);
    EXPECT_NE(container->containerParallelizer(), nullptr);
    effect->setRotationAngle(0.25);
    EXPECT_FLOAT_EQ(effect->plug()->rotationAngle(), 0.25f);
    // Angle and opacity each call for the plug on their own. With the angle back at 0 the opacity
    // of 0.5 remains, so the plug may go only after the opacity returns to 1.
    effect->setRotationAngle(0);
    EXPECT_NE(effect->plug(), nullptr) << "the opacity still needs the plug";
    effect->setOpacity(1.0);
    EXPECT_EQ(effect->plug(), nullptr);
    EXPECT_EQ(container->containerParallelizer(), nullptr);
    // Back in the direct form, the container's plug must hold the effect's own model container
    // again, not a leftover parallelizer.
    EXPECT_EQ(container->containerPlug()->container(), fnd::Ref<TCContainer>(effect->container()));

    // Two effects in one container need the parallelizer even with neutral geometry and without a
    // layer, while an effect outside a container does not.
    auto pair = containerOf({ "One", "Three" });
    EXPECT_TRUE(pair->effects().front()->needsParallelizer());
    EXPECT_FALSE(TPEffect::effectWithEffectID(String("One"))->needsParallelizer());
}

TEST_F(Effect, APathOnAPluglessBoundEffectIsPlayedAndSaved)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto container = containerOf({ "One" });
    layer->addEffectContainer(container);
    auto effect = container->effects().front();
    ASSERT_EQ(effect->plug(), nullptr);
    // The geometry is neutral, so the path alone must bring about the plug. Without one there
    // would be no model object to carry the path, and it would be lost on saving.
    effect->setAnimationPathForKey(pathWithPoint({ 3, 2 }), String("position"));
    ASSERT_NE(effect->plug(), nullptr);
    EXPECT_NE(container->containerParallelizer(), nullptr);
    EXPECT_EQ(effect->plug()->countOfAnimationPaths(), 1u);
    EXPECT_NE(effect->animationPathForKey(String("position"))->modelPath(), nullptr);

    fnd::Ref<fnd::Error> error;
    // Goes through the stored bytes and a second host, so the path found at the end can only come
    // from the saved montage and not from objects still in memory.
    auto stored = TCMontage::createWithData(*host.doc->montage()->data(), &error);
    ASSERT_TRUE(stored);
    ProducerTestHost reader;
    reader.doc->setMontage(stored);
    reader.doc->recreate();
    const auto& read = reader.doc->layers()[0]->effectContainers()[0]->effects()[0];
    EXPECT_NE(read->animationPathForKey(String("position")), nullptr);

    // The path was the sole reason for the plug, so taking it away returns the effect to the
    // direct form.
    effect->removeAnimationPathForKey(String("position"));
    EXPECT_EQ(effect->plug(), nullptr);
}

TEST_F(Effect, ScriptingAnimationsReadSignedCoordinatesAndSkipBadEntries)
{
    auto effect = TPEffect::effectWithEffectID(String("One"));
    auto path = TPAnimationPath::animationPath();
    // Fractions do not survive the 16-bit form: 3.7 and 2.2 come out as 3 and 2. The second point
    // has a negative x, which shows whether the sign is kept on the way back.
    path->createKeyframeWithPointAtTime({ 3.7, 2.2 }, 0);
    path->createKeyframeWithPointAtTime({ -2.0, 1 }, 1);
    effect->setAnimationPathForKey(path, String("position"));
    auto scripted = effect->scriptingAnimations();
    auto values = scripted->objectForKey(Value("position")).asDictionary()->objectForKey(Value("values")).as<fnd::Array>();
    ASSERT_EQ(values->count(), 2u);
    const uint8_t* first = values->objectAtIndex(0).as<fnd::Data>()->bytes();
    // Bytes 0 and 2 are the low bytes of x and y, enough to check numbers as small as 3 and 2.
    EXPECT_EQ(first[0], 3);
    EXPECT_EQ(first[2], 2);

    auto copy = TPEffect::effectWithEffectID(String("One"));
    copy->setScriptingAnimations(scripted.get());
    const auto& keyframes = copy->animationPathForKey(String("position"))->orderedKeyframes();
    ASSERT_EQ(keyframes.size(), 2u);
    auto pointOf = [](const fnd::Ref<TPAnimationKeyframe>& k) { return fnd::dynamicRefCast<TPAnimationKeyframe2D>(k)->point(); };
    EXPECT_EQ(pointOf(keyframes[0]), (fnd::Point { 3, 2 }));
    EXPECT_EQ(pointOf(keyframes[1]), (fnd::Point { -2, 1 }));

    // A block shorter than 4 bytes and a time that is no number are skipped.
    auto map = dict({ { String("size"),
                          dictValue({ { String("times"), array({ 0.0, String("soon"), 2.0 }) },
                              { String("values"), array({ block({ 1, 0 }), block({ 5, 0, 6, 0 }), block({ 0xFE, 0xFF, 4, 0 }) }) } }) },
        { String("opacity"), dictValue({ { String("times"), array({ 1.0 }) }, { String("values"), array({ 0.5 }) } }) } });
    // Of the three size entries only the last survives: the first has a block of two bytes, and
    // the second has "soon" as its time. The bytes FE FF 04 00 read as 0xFFFE, which is -2 when
    // signed, and 4, at time 2.
    copy->setScriptingAnimations(map.get());
    const auto& sizes = copy->animationPathForKey(String("size"))->orderedKeyframes();
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(pointOf(sizes[0]), (fnd::Point { -2, 4 }));
    EXPECT_EQ(sizes[0]->time(), 2);
    // One-dimensional keys hold plain numbers in their "values" list, not byte blocks.
    EXPECT_EQ(fnd::dynamicRefCast<TPAnimationKeyframe1D>(copy->animationPathForKey(String("opacity"))->orderedKeyframes()[0])->scalar(), 0.5);
    EXPECT_NE(copy->animationPathForKey(String("position")), nullptr) << "keys absent from the map keep their paths";
}

TEST_F(Effect, DecodingWithoutScalarsGivesTheArchivesDefaults)
{
    auto bare = fnd::make<BareEffectArchive>();
    fnd::KeyedArchiver archiver;
    archiver.setClassName("TPEffect", BareEffectArchive::staticClass());
    auto data = archiver.archivedData(fnd::Value(fnd::Ref<fnd::Object>(bare)));
    auto effect = fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses()).as<TPEffect>();
    ASSERT_TRUE(effect);
    // Absent numbers decode as 0, so the opacity is 0 here and not the neutral 1. The random seed
    // is the exception and reads as -1.
    EXPECT_EQ(effect->opacity(), 0);
    EXPECT_EQ(effect->randomSeed(), -1);
    EXPECT_EQ(effect->audioPriority(), 0);
    EXPECT_EQ(effect->position(), (fnd::Point { 0, 0 }));
    EXPECT_EQ(effect->size(), (fnd::Size { 0, 0 }));
    EXPECT_EQ(effect->effectAttributes()->count(), 0u);

    // A full round trip keeps the scalars and children.
    auto source = TPEffect::effectWithEffectID(String("Three"));
    source->setOpacity(0.5);
    source->setRandomSeed(42);
    source->setAudioPriority(3);
    source->addFilter(TPFilter::filterWithID(String("blur")));
    auto read = fnd::KeyedUnarchiver::unarchive(*fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(fnd::Ref<fnd::Object>(source))),
        TPProducerArchiveClasses())
                    .as<TPEffect>();
    ASSERT_TRUE(read);
    EXPECT_FLOAT_EQ(read->opacity(), 0.5f);
    EXPECT_EQ(read->randomSeed(), 42);
    EXPECT_EQ(read->audioPriority(), 3);
    EXPECT_EQ(read->slides().size(), 3u);
    // The decoded slides must point to the decoded effect, so the link to the parent is set up
    // again on reading.
    EXPECT_EQ(read->slides()[0]->parentEffect(), read.get());
    EXPECT_EQ(read->filters().size(), 1u);
    EXPECT_TRUE(read->replaceSlides());
}

TEST_F(Effect, AnArchivedMapThatHoldsItsEffectIsReadWithoutIt)
{
    // The effect's own archive as a value and as a key of its attribute map:
    // kept, either would tie the decoded effect to itself for ever.
    auto bare = fnd::make<BareEffectArchive>();
    auto map = fnd::Dictionary::createMutable();
    // The map refers to its owner in three places: as a value, as a key and inside an array. The
    // number under "opacity" lies between them and must come through unharmed.
    map->setObject(Value(fnd::Ref<fnd::Object>(bare)), String("self"));
    map->setObject(Value(0.5), Value(fnd::Ref<fnd::Object>(bare)));
    map->setObject(Value(0.25), String("opacity"));
    map->setObject(Value(fnd::Ref<fnd::Object>(fnd::Array::create({ Value(fnd::Ref<fnd::Object>(bare)), Value(1) }))), String("list"));
    bare->attributes = map;
    fnd::KeyedArchiver archiver;
    archiver.setClassName("TPEffect", BareEffectArchive::staticClass());
    auto data = archiver.archivedData(fnd::Value(fnd::Ref<fnd::Object>(bare)));
    bare->attributes = nullptr;
    auto effect = fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses()).as<TPEffect>();
    ASSERT_TRUE(effect);
    EXPECT_FLOAT_EQ(effect->opacity(), 0.25f);
    EXPECT_FALSE(effect->attributes()->objectForKey(Value("self")).hasValue());
    // Only the offending element is taken out of the array: of the two entries the number 1 stays,
    // and so does the list itself.
    EXPECT_EQ(effect->attributes()->objectForKey(Value("list")).as<fnd::Array>()->count(), 1u);
    EXPECT_EQ(effect->attributes()->count(), 3u) << "opacity, list and the empty effect attributes";
}

TEST_F(Effect, ATextWhoseStringHoldsTheTextIsReadWithoutIt)
{
    auto text = TPText::textWithAttributedString(nullptr);
    // The text owns the string, whose attributes hold the text again. "size" is an ordinary
    // attribute beside it, which shows that only the reference back is dropped.
    text->setAttributedString(fnd::AttributedString::create(String("Hi"),
        Dictionary::create({ { Value("self"), Value(fnd::Ref<fnd::Object>(text)) }, { Value("size"), Value(12) } })));
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(fnd::Ref<fnd::Object>(text)));
    // Breaks the cycle in the source text, which would otherwise keep itself alive after the test.
    text->setAttributedString(nullptr);
    auto read = fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses()).as<TPText>();
    ASSERT_TRUE(read && read->attributedString());
    EXPECT_EQ(read->attributedString()->string().str(), "Hi");
    auto attributes = read->attributedString()->attributesAtIndex(0);
    EXPECT_FALSE(attributes->objectForKey(Value("self")).hasValue());
    EXPECT_EQ(attributes->objectForKey(Value("size")).integerValue(), 12);
}

TEST_F(Effect, ZIndexFollowsTheBinding)
{
    auto effect = TPEffect::effectWithEffectID(String("One"));
    // Without a container there is no position to report, hence -1.
    EXPECT_EQ(effect->zIndex(), -1);
    auto detached = containerOf({ "Three" });
    detached->addEffect(effect);
    // In a container outside a layer the place in the effect list counts: "Three" is at 0 and the
    // added effect at 1.
    EXPECT_EQ(effect->zIndex(), 1);
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto single = containerOf({ "One" });
    layer->addEffectContainer(single);
    // A lone bound effect has no plug to take an index from, yet must answer 0 and not the -1 of
    // an unattached effect.
    EXPECT_EQ(single->effects().front()->plug(), nullptr);
    EXPECT_EQ(single->effects().front()->zIndex(), 0);
}

// A copy takes over opacity, durations, effect ID, slides, filters and animation paths. It starts
// again with seed -1, replace mode off and no effect attributes, and belongs to no container.
TEST_F(Effect, ACopyIsDetachedWithoutSeedOrAttributes)
{
    auto source = TPEffect::effectWithEffectID(String("Three"));
    source->setOpacity(0.25);
    source->setRandomSeed(9);
    source->addFilter(TPFilter::filterWithID(String("blur")));
    source->setAnimationPathForKey(pathWithPoint({ 1, 1 }), String("position"));
    auto copy = fnd::dynamicRefCast<TPEffect>(source->copy());
    EXPECT_EQ(copy->opacity(), 0.25);
    EXPECT_EQ(copy->mainDuration(), 3);
    EXPECT_EQ(*copy->effectID(), String("Three"));
    EXPECT_EQ(copy->randomSeed(), -1);
    EXPECT_FALSE(copy->replaceSlides());
    EXPECT_EQ(copy->effectAttributes()->count(), 0u);
    ASSERT_EQ(copy->slides().size(), 3u);
    // Children are copied and not shared: a slide has one parent, so a shared one could not belong
    // to both effects.
    EXPECT_NE(copy->slides()[0], source->slides()[0]);
    EXPECT_EQ(copy->slides()[0]->parentEffect(), copy.get());
    EXPECT_EQ(copy->filters().size(), 1u);
    EXPECT_NE(copy->animationPathForKey(String("position")), source->animationPathForKey(String("position")));
    EXPECT_EQ(copy->parentContainer(), nullptr);
}

// "Three" has phases of 0.5 each, so a main duration of 0.5 would make the container 1.5 long,
// below its minimum of 2. With safe timing the main duration is raised to 1.0, since 0.5 + 1.0 +
// 0.5 = 2; without it 0.5 stands.
TEST_F(Effect, SafeTimingRaisesADurationToTheContainersMinimum)
{
    for (bool safe : { true, false }) {
        ProducerTestHost host;
        setSafeTiming(host, safe);
        auto layer = boundLayer(host);
        auto container = containerOf({ "Three" });
        auto before = TPEffectContainer::effectContainer();
        before->setDuration(4);
        // The container is placed between two others and gets a transition of one second on each
        // side, which together make the minimum of 2 checked below.
        layer->addEffectContainers({ before, container, containerOf({ "One" }) });
        before->setTransition(transitionOf(1));
        container->setTransition(transitionOf(1));
        ASSERT_EQ(container->findMinDuration(), 2);
        auto effect = container->effects().front();
        host.undo->removeAllActions();
        effect->setMainDuration(0.5);
        EXPECT_EQ(effect->mainDuration(), safe ? 1.0 : 0.5) << safe;
        EXPECT_EQ(container->duration(), safe ? 2.0 : 1.5);
        EXPECT_EQ(container->containerPlug()->mainDuration(), effect->mainDuration()) << "the direct form's plug carries the effect";
        // A single undo must bring back the 3 from before, also where the requested value had been
        // raised.
        host.undo->undo();
        EXPECT_EQ(effect->mainDuration(), 3);
        // Invalid and unchanged values register nothing.
        host.undo->removeAllActions();
        effect->setPhaseInDuration(-1);
        // NaN compares unequal to itself, so a check for an unchanged value alone would let it
        // through and register an undo.
        effect->setPhaseInDuration(std::nan(""));
        effect->setPhaseInDuration(effect->phaseInDuration());
        EXPECT_FALSE(host.undo->canUndo());
    }
}

// "Any" has no phases here, so its main duration is its whole length, while "Three" spends 1 on
// its phases. When the longer effect sets the container to 3, "Three" is fitted to 3 - 1 = 2; at 8
// it grows to 7.
TEST_F(Effect, TwoEffectsShareTheSmallestOrLargestLength)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto longer = TPEffect::effectWithEffectID(String("Any"));
    longer->setMainDuration(6);
    auto container = TPEffectContainer::effectContainer();
    container->addEffects({ TPEffect::effectWithEffectID(String("Three")), longer });
    layer->addEffectContainer(container);
    ASSERT_EQ(container->duration(), 6);
    const auto& first = container->effects()[0];
    longer->setMainDuration(3);
    EXPECT_EQ(container->duration(), 3);
    EXPECT_EQ(first->mainDuration(), 2);
    // The fitted duration must reach the model too: the effect's plug carries its main duration,
    // the container's plug the whole length of 3.
    EXPECT_EQ(first->plug()->mainDuration(), 2);
    EXPECT_EQ(container->containerPlug()->mainDuration(), 3);
    longer->setMainDuration(8);
    EXPECT_EQ(container->duration(), 8);
    EXPECT_EQ(first->mainDuration(), 7);
}

TEST_F(Effect, FittingShareOutThePhasesWhenTheyAreTooLong)
{
    auto effect = TPEffect::effectWithEffectID(String("One"));
    effect->setMainDuration(2);
    auto container = TPEffectContainer::effectContainer();
    container->addEffect(effect);
    ASSERT_EQ(container->duration(), 4);
    // "One" has phases of 1 each around a main duration of 2, hence the 4 above. A length of 1
    // cannot even hold the phases, so the main duration drops to 0 and the phases share the 1
    // equally.
    container->setDuration(1);
    EXPECT_EQ(effect->mainDuration(), 0);
    EXPECT_EQ(effect->phaseInDuration(), 0.5);
    EXPECT_EQ(effect->phaseOutDuration(), 0.5);

    auto three = TPEffect::effectWithEffectID(String("Three"));
    three->setMainDuration(2);
    auto four = TPEffectContainer::effectContainer();
    four->addEffect(three);
    // Here the phases fit, so they keep their 0.5 and the main duration alone takes up the
    // difference: 4 - 0.5 - 0.5 = 3.
    four->setDuration(4);
    EXPECT_EQ(three->mainDuration(), 3);
    EXPECT_EQ(three->phaseInDuration(), 0.5);
}

TEST_F(Effect, BindingWritesSeedGeometryFiltersAndPaths)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    // One effect is left without a seed and the other gets 42. Binding has to choose a number for
    // the first and keep the second; two effects in the container also give each of them a plug.
    auto drawn = TPEffect::effectWithEffectID(String("One"));
    auto seeded = TPEffect::effectWithEffectID(String("One"));
    seeded->setRandomSeed(42);
    seeded->setOpacity(0.5);
    seeded->setZPosition(0.3);
    seeded->addFilters({ TPFilter::filterWithID(String("blur")), TPFilter::filterWithID(String("sepia")) });
    seeded->setAnimationPathForKey(pathWithPoint({ 1, 1 }), String("position"));
    auto container = TPEffectContainer::effectContainer();
    container->addEffects({ drawn, seeded });
    layer->addEffectContainer(container);

    const Value drawnSeed = drawn->container()->effectAttributeForKey(String("RandomSeed"));
    ASSERT_TRUE(drawnSeed.isNumber());
    // The chosen seed is stored in the effect as well as in the model, so both sides agree from
    // then on.
    EXPECT_EQ(drawn->randomSeed(), drawnSeed.integerValue());
    EXPECT_EQ(seeded->container()->effectAttributeForKey(String("RandomSeed")).integerValue(), 42);
    // 2 to the power of 40 does not fit in 32 bits, so the check fails if the seed is narrowed
    // anywhere on its way to the model.
    seeded->setRandomSeed(int64_t { 1 } << 40);
    EXPECT_EQ(seeded->container()->effectAttributeForKey(String("RandomSeed")).integerValue(), int64_t { 1 } << 40);
    EXPECT_EQ(seeded->container()->effectAttributeForKey(String("PresetID")).stringValue(), String("Default"));
    const auto& plug = seeded->plug();
    ASSERT_TRUE(plug);
    EXPECT_FLOAT_EQ(plug->opacity(), 0.5f);
    EXPECT_FLOAT_EQ(plug->zPosition(), 0.3f);
    const auto filters = plug->orderedFilters();
    ASSERT_EQ(filters->size(), 2u);
    EXPECT_EQ(*(*filters)[0]->filterID(), String("blur"));
    EXPECT_EQ(*(*filters)[1]->filterID(), String("sepia"));
    EXPECT_EQ(plug->countOfAnimationPaths(), 1u);
    EXPECT_NE(plug->animationPathForKey(String("position"), false), nullptr);

    // A multi-filter move leaves list and plug in the same order.
    seeded->addFilters({ TPFilter::filterWithID(String("f2")), TPFilter::filterWithID(String("f3")) });
    // Takes the first and third of four filters at once. The plug is compared with the effect's
    // own list and not with a fixed order, because agreement between the two is what matters.
    seeded->moveFiltersFromIndicesToIndex(fnd::IndexSet { 0, 2 }, 1);
    const auto moved = plug->orderedFilters();
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(*(*moved)[i]->filterID(), *seeded->filters()[i]->filterID()) << i;
}

} // namespace
