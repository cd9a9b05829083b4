// Slides: their place in the effect, timing with safe timing and unset
// values, audio, sizing mode, filters and paths, binding, rebuilding,
// copying, archiving and scripting.

#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/document/document/TPProducerArchiveClasses.hpp"
#include "TavoloProducer/fuzz/ProducerArchiveSeeds.hpp"
#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/frames/TPFrame.hpp"
#include "TavoloProducer/model/slides/tests/SlideLibraryFixture.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"

#include <cstring>
#include <gtest/gtest.h>

using namespace slidetest;

namespace {

// Stores a length of `seconds` and a start time of 0 for `path` in the host's document. The safe
// timing test clamps against this entry, so no media file has to exist.
void giveMovie(ProducerTestHost& host, const char* path, double seconds)
{
    host.doc->setPropertiesForMediaPath(fnd::Dictionary::createMutable({
                                            { Value(kTPMetaDataMediaType), Value(3) },
                                            { Value(kTPMetaDataDuration), Value(seconds) },
                                            { Value(kTPMetaDataStartTime), Value(0.0) },
                                        }),
        String(path));
}

// Sends a slide through a keyed archive and back, and returns a new object. Callers check the
// result for null before they use it, because the typed read gives no slide when the root is of
// another class.
fnd::Ref<TPSlide> archivedAndRead(const TPSlide& slide)
{
    // The archiver takes a value that holds a non-const reference, hence the cast. Retaining adds
    // a reference for the length of the call, so the caller's slide must already be reference
    // counted.
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(
        Value(fnd::Ref<fnd::Object>::retain(const_cast<TPSlide*>(&slide))));
    return fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses()).as<TPSlide>();
}

// The archive of a slide of an older writer: a path and a duration only.
class SlideWithoutTimes : public fnd::Object, public fnd::Coding {
    FND_CLASS(SlideWithoutTimes, fnd::Object)
public:
    // Writes the two top-level keys a slide reads, "path" and "attributes". The attributes hold a
    // duration of 4 and nothing else, so every other attribute has to come from the reader's
    // fallback values.
    void encodeWithCoder(fnd::Coder& coder) const override
    {
        coder.encodeObject(Value(String("/p/b.jpg")), "path");
        coder.encodeObject(
            Value(fnd::Dictionary::create({ { Value("duration"), Value(4.0) } })), "attributes");
    }
    // Not used for reading: the archive names its root "TPSlide", so the unarchiver builds a
    // TPSlide from it.
    bool initWithCoder(fnd::Coder&) override { return true; }
};

} // namespace

FND_DEFINE_CLASS(SlideWithoutTimes)

TEST_F(SlideLibrary, PlaceInTheEffect)
{
    // Without an effect there is no slot to ask: the index is -1, the show times are 0, and there
    // is neither an object specifier nor a default sizing mode.
    auto detached = TPSlide::slideWithPath(String("/p/a.jpg"));
    EXPECT_EQ(detached->index(), -1);
    EXPECT_EQ(detached->showTime(), 0);
    EXPECT_EQ(detached->showDuration(), 0);
    EXPECT_EQ(detached->showDisplayTime(), 0);
    EXPECT_EQ(detached->objectSpecifier(), nullptr);
    EXPECT_FALSE(detached->sizingMode());

    ProducerTestHost host;
    auto effect = boundShow(host);
    ASSERT_EQ(effect->fullDuration(), 8);
    // The effect lasts 1 + 6 + 1 = 8 s and each script starts its slide at 2, which leaves 6 s.
    // The first answer of 10 s is cut to 6, the second answer of -1 takes the remaining 6, and the
    // third keeps its 3.
    const std::pair<double, double> expected[] = { { 2, 6 }, { 2, 6 }, { 2, 3 } };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(effect->slides()[i]->showTime(), expected[i].first) << i;
        EXPECT_EQ(effect->slides()[i]->showDuration(), expected[i].second) << i;
    }
    // A slot without a display time of its own uses the middle of its show: 2 + 0.5 * 6 = 5.
    EXPECT_EQ(effect->slides()[0]->showDisplayTime(), 2 + 0.5 * 6);
    // The third slot has display time 1. It is scaled by 6/6 and moved on by 1, which gives 2,
    // whereas the middle of its show would be 2 + 0.5 * 3 = 3.5.
    EXPECT_EQ(effect->slides()[2]->showDisplayTime(), 1 * (6.0 / 6.0) + 1);
    EXPECT_EQ(effect->slides()[2]->sizingMode()->str(), "Crop to Fit") << "the slot's default";
    EXPECT_FALSE(effect->slides()[0]->sizingMode());
    EXPECT_NE(effect->slides()[1]->objectSpecifier(), nullptr);

    // An effect without a show-time script: show time 0, the full duration.
    auto plain = TPEffect::effectWithEffectIDAndPaths(
        String("Three"), TPEffect::Paths { String("/p/b.jpg") });
    // The effect joins the same container first, so its times are read as those of a bound effect.
    effect->parentContainer()->addEffect(plain);
    EXPECT_EQ(plain->slides()[0]->showTime(), 0);
    EXPECT_EQ(plain->slides()[0]->showDuration(), plain->fullDuration());
}

// Start time and duration are clamped together against the 10 s movie, and each value that changes
// is undone separately. Unset values must come back as unset in the slide and in its model slide.
TEST_F(SlideLibrary, SafeTimingKeepsTheMovieWithinItsLength)
{
    ProducerTestHost host;
    giveMovie(host, "/m/clip.mov", 10);
    setSafeTiming(host, true);
    auto effect = boundShow(host, { "/m/clip.mov" });
    auto slide = effect->slides()[0];
    // Drops the undo steps left by the setup, so the two undo calls below meet the edits of
    // setStartTime and nothing older.
    host.undo->removeAllActions();

    // 12 lies beyond the 10 s movie and is cut to 10. That leaves 10 - 10 = 0 s to play, so the
    // duration, unset until now, is stored as 0.
    slide->setStartTime(12);
    EXPECT_EQ(slide->startTime(), 10);
    EXPECT_EQ(slide->duration(), 0) << "the duration was shortened to what is left";
    EXPECT_EQ(slide->modelSlide()->startTime(), 10);
    EXPECT_EQ(slide->modelSlide()->duration(), 0);
    host.undo->undo(); // the shortened duration, an edit of its own
    EXPECT_EQ(slide->storedDuration(), kTPSlideUnset);
    host.undo->undo();
    EXPECT_EQ(slide->storedStartTime(), kTPSlideUnset)
        << "undo restores the unset start time as unset";
    // The model slide must lose its values as well; a leftover 10 or 0 would count as defined
    // there.
    EXPECT_FALSE(slide->modelSlide()->startTimeIsDefined());
    EXPECT_FALSE(slide->modelSlide()->durationIsDefined());

    // From 5 s on, 10 - 5 = 5 s of the movie are left, so the requested 8 s become 5.
    slide->setStartTime(5);
    slide->setDuration(8);
    EXPECT_EQ(slide->duration(), 5);

    // Undo brings back an unset volume as unset, not as 1.
    slide->setAudioVolume(0.5);
    host.undo->undo();
    // The stored value and the read value differ on purpose: the getter answers 1 for an unset
    // volume, and only the stored value shows that it is unset.
    EXPECT_EQ(slide->storedAudioVolume(), kTPSlideUnset);
    EXPECT_EQ(slide->audioVolume(), 1);
}

// Follows unset values along three ways: a full archive, an archive that lacks the keys, and a
// rebuild from a model slide.
TEST_F(SlideLibrary, UnsetValuesArchiveAndRebuild)
{
    auto slide = TPSlide::slideWithPath(String("/p/a.jpg"));
    EXPECT_EQ(slide->audioVolume(), 1);
    auto read = archivedAndRead(*slide);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->storedAudioVolume(), kTPSlideUnset) << "archived as -1";
    EXPECT_EQ(read->storedStartTime(), kTPSlideUnset);

    // An archive without "startTime" reads 0; without "audioDuckLevel", 1.
    fnd::KeyedArchiver archiver;
    // Writes the helper class under the name "TPSlide", which makes the unarchiver create a real
    // slide from its sparse data.
    archiver.setClassName("TPSlide", SlideWithoutTimes::staticClass());
    auto data = archiver.archivedData(Value(fnd::make<SlideWithoutTimes>()));
    auto sparse = fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses()).as<TPSlide>();
    ASSERT_NE(sparse, nullptr);
    // A missing start time reads as 0, unlike the one above that was archived as unset and stays
    // unset.
    EXPECT_EQ(sparse->storedStartTime(), 0);
    EXPECT_EQ(sparse->storedDuration(), 4);
    EXPECT_EQ(sparse->audioDuckLevel(), 1.0);

    ProducerTestHost host;
    auto effect = boundShow(host, { "/p/a.jpg" });
    auto model = effect->slides()[0]->modelSlide();
    // Set on the model slide directly, past the producer slide, so the rebuild has only the
    // model's values to go by.
    model->setAudioVolume(1.0f);
    model->setAudioDuckLevel(0.5f);
    auto rebuilt = TPSlide::slideWithPath(String("/p/a.jpg"));
    rebuilt->recreateWithSlide(model);
    EXPECT_EQ(rebuilt->storedAudioVolume(), kTPSlideUnset)
        << "a model volume of 1.0 rebuilds as unset";
    // 0.5 and 0.25 are exact in float as well as in double, so plain equality holds after the
    // conversion.
    EXPECT_EQ(rebuilt->audioDuckLevel(), 0.5);
    model->setAudioVolume(0.25f);
    rebuilt->recreateWithSlide(model);
    EXPECT_EQ(rebuilt->storedAudioVolume(), 0.25);
}

// The model slide must show the same filters in the same order, and a replaced animation path must
// lose its parent and its model path until undo brings it back.
TEST_F(SlideLibrary, FiltersAndPathsFollowTheModelSlide)
{
    ProducerTestHost host;
    auto effect = boundShow(host, { "/p/a.jpg" });
    auto slide = effect->slides()[0];
    auto a = TPFilter::filterWithFilterID(String("A")),
         b = TPFilter::filterWithFilterID(String("B")),
         c = TPFilter::filterWithFilterID(String("C"));
    slide->addFilters({ a, b, c });
    // The target index counts positions before the move: 2 means in front of c. With a taken out
    // of {a, b, c} it goes in at 1, which gives {b, a, c}.
    slide->moveFiltersFromIndicesToIndex(fnd::IndexSet(0), 2);
    EXPECT_EQ(slide->filters(), (std::vector<fnd::Ref<TPFilter>> { b, a, c }));
    auto ordered = slide->modelSlide()->orderedFilters();
    ASSERT_EQ(ordered->size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(slide->filters()[i]->modelFilter(), (*ordered)[i]) << i;

    // Undoing the replacement of a path brings the old path back.
    auto first = TPAnimationPath::animationPath();
    // One keyframe marks this path, so the check after undo can tell that the new model path was
    // filled and not just created.
    first->createKeyframeWithPointAtTime({ 1, 2 }, 0);
    slide->setAnimationPathForKey(first, String("center"));
    auto second = TPAnimationPath::animationPath();
    slide->setAnimationPathForKey(second, String("center"));
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(first->modelPath(), nullptr);
    host.undo->undo();
    EXPECT_EQ(slide->animationPathForKey(String("center")), first);
    ASSERT_NE(first->modelPath(), nullptr);
    EXPECT_EQ(first->modelPath()->countOfKeyframes(), 1u);
    // A null path removes the entry for the key.
    slide->setAnimationPathForKey(nullptr, String("center"));
    EXPECT_EQ(slide->animationPathForKey(String("center")), nullptr);

    // An empty list removes nothing and announces nothing.
    auto empty = TPSlide::slide();
    empty->removeFiltersAtIndices(fnd::IndexSet(0));
    EXPECT_TRUE(empty->filters().empty());
}

// A copy owns its own filters, paths and frame and has no effect or model slide. Each child is
// checked twice: it is another object, and it still has its values.
TEST_F(SlideLibrary, CopiesKeepWhatTheyCopy)
{
    ProducerTestHost host;
    setSafeTiming(host, false); // the photo has no length to keep within
    auto effect = boundShow(host, { "/p/a.jpg" });
    auto slide = effect->slides()[0];
    slide->setStartTime(1.5);
    slide->setAudioDuckLevel(0.25);
    slide->setSizingMode(String(kTPSlideSizingModeFit));
    slide->setUserInfoAttributeForKey(Value(3), String("tag"));
    auto filter = TPFilter::filterWithFilterID(String("ProbeGeometry"));
    filter->setFilterAttributeForKey(Value(String("{0.25, 0.75}")), String("inputCenter"));
    slide->addFilter(filter);
    auto path = TPAnimationPath::animationPath();
    path->createKeyframeWithScalarAtTime(2, 0.5);
    slide->setAnimationPathForKey(path, String("scale"));
    auto frame = TPFrame::frameWithFrameID(String("Thin"));
    slide->setFrame(frame);
    // Changed after the frame is in place. The preset's width is 4, so a 7 in the copy proves that
    // the edited attribute was copied and not loaded again from the catalogue.
    frame->setFrameAttributeForKey(Value(7), String("width"));

    auto copy = fnd::dynamicRefCast<TPSlide>(slide->copy());
    EXPECT_EQ(copy->parentEffect(), nullptr);
    EXPECT_EQ(copy->modelSlide(), nullptr);
    EXPECT_EQ(copy->storedStartTime(), 1.5);
    EXPECT_EQ(copy->audioDuckLevel(), 0.25);
    EXPECT_EQ(copy->sizingMode()->str(), "Scale to Fit");
    EXPECT_EQ(*copy->path(), String("/p/a.jpg"));
    // User info is left out of a copy, although it was set on the source.
    EXPECT_FALSE(copy->userInfoAttributeForKey(String("tag")).hasValue());
    ASSERT_EQ(copy->filters().size(), 1u);
    EXPECT_NE(copy->filters()[0], filter);
    EXPECT_EQ(copy->filters()[0]->filterAttributeForKey(String("inputCenter")).stringValue().str(),
        "{0.25, 0.75}")
        << "a filter copy keeps its input values";
    ASSERT_NE(copy->animationPathForKey(String("scale")), nullptr);
    EXPECT_NE(copy->animationPathForKey(String("scale")), path);
    EXPECT_EQ(copy->animationPathForKey(String("scale"))->keyframes().size(), 1u);
    ASSERT_NE(copy->frame(), nullptr) << "a slide copy keeps its frame";
    EXPECT_NE(copy->frame(), frame);
    EXPECT_EQ(copy->frame()->parentSlide(), copy.get());
    EXPECT_EQ(copy->frame()->frameAttributeForKey(String("width")).integerValue(), 7)
        << "a frame copy keeps its attributes";
    // Copying must not move the source's frame to the new slide.
    EXPECT_EQ(frame->parentSlide(), slide.get());
}

// Turns paths and the frame into plain tables for scripts and reads them back. Points lose their
// fractions on the way, scalars do not.
TEST_F(SlideLibrary, ScriptingAnimationsAndFrames)
{
    auto slide = TPSlide::slideWithPath(String("/p/a.jpg"));
    auto center = TPAnimationPath::animationPath();
    // The negative fraction tells truncation from rounding down: -3.7 becomes -3, where rounding
    // down would give -4. 120.2 becomes 120 either way.
    center->createKeyframeWithPointAtTime({ -3.7, 120.2 }, 0.5);
    slide->setAnimationPathForKey(center, String("center"));
    auto zoom = TPAnimationPath::animationPath();
    zoom->createKeyframeWithScalarAtTime(1.25, 0);
    slide->setAnimationPathForKey(zoom, String("scale"));
    auto map = slide->scriptingAnimations();
    auto entry = map->objectForKey(Value("center")).asDictionary();
    auto block
        = entry->objectForKey(Value("values")).as<fnd::Array>()->objectAtIndex(0).as<fnd::Data>();
    // A point takes two 16-bit integers, x then y, so 2 * 2 = 4 bytes.
    ASSERT_EQ(block->length(), 4u);
    int16_t fields[2];
    // Copies the bytes out because the data block need not be aligned for 16-bit reads. The fields
    // are in the byte order of the machine.
    std::memcpy(fields, block->bytes(), 4);
    EXPECT_EQ(fields[0], -3);
    EXPECT_EQ(fields[1], 120);
    // A scalar is stored as a plain number, so 1.25 keeps its fraction.
    EXPECT_EQ(map->objectForKey(Value("scale"))
                  .asDictionary()
                  ->objectForKey(Value("values"))
                  .as<fnd::Array>()
                  ->objectAtIndex(0)
                  .doubleValue(),
        1.25);

    auto other = TPSlide::slide();
    other->setScriptingAnimations(map.get());
    auto point = fnd::dynamicRefCast<TPAnimationKeyframe2D>(
        other->animationPathForKey(String("center"))->orderedKeyframes()[0]);
    // The second slide gets the truncated point, not {-3.7, 120.2}, since the table is all it was
    // given.
    EXPECT_EQ(point->point(), (fnd::Point { -3, 120 }));

    // A slide without a frame answers an empty table, not null.
    EXPECT_EQ(slide->scriptingFrame()->count(), 0u);
    slide->setScriptingFrame(fnd::Dictionary::create(
        { { Value("frameID"), Value("Thin") }, { Value("presetID"), Value("Wide") } })
                                 .get());
    ASSERT_NE(slide->frame(), nullptr);
    EXPECT_EQ(slide->scriptingFrame()->objectForKey(Value("presetID")).stringValue().str(), "Wide");
    slide->setScriptingFrame(
        fnd::Dictionary::create({ { Value("presetID"), Value("Default") } }).get());
    EXPECT_NE(slide->frame(), nullptr) << "a table without a frame ID changes nothing";
    slide->setScriptingFrame(fnd::Dictionary::create({ { Value("frameID"), Value("") } }).get());
    EXPECT_EQ(slide->frame(), nullptr);
}

// Besides the values, the links back to the parent must be rebuilt: filter, path and frame have to
// point to the slide that was read, not to the archived one.
TEST_F(SlideLibrary, ArchivesItsChildren)
{
    auto slide = TPSlide::slideWithPath(String("/p/a.jpg"));
    slide->setDuration(4);
    slide->setSizingMode(String("Linear"));
    slide->addFilter(TPFilter::filterWithFilterID(String("ProbeGeometry")));
    auto path = TPAnimationPath::animationPath();
    path->createKeyframeWithScalarAtTime(1, 0.5);
    slide->setAnimationPathForKey(path, String("angle"));
    slide->setFrame(TPFrame::frameWithFrameID(String("Thin")));
    auto read = archivedAndRead(*slide);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->storedDuration(), 4);
    EXPECT_EQ(read->sizingMode()->str(), "Linear");
    // The duck level was never set here and reads as its default of 1.
    EXPECT_EQ(read->audioDuckLevel(), 1);
    ASSERT_EQ(read->filters().size(), 1u);
    EXPECT_EQ(read->filters()[0]->parent(), read.get());
    ASSERT_NE(read->animationPathForKey(String("angle")), nullptr);
    EXPECT_EQ(read->animationPathForKey(String("angle"))->parent(), read.get());
    ASSERT_NE(read->frame(), nullptr);
    EXPECT_EQ(read->frame()->parentSlide(), read.get());
    EXPECT_EQ(read->frame()->frameID()->str(), "Thin");
}

// The archive fuzzer's seeds: every root reads back through the allow-list, and the seed slide keeps its keyframes' kinds and controls.
TEST_F(SlideLibrary, SeedArchivesReadBackThroughTheAllowList)
{
    const auto seeds = producerArchiveSeeds();
    // Checks only that each root decodes to a value; the content is checked for the seed slide
    // alone, below.
    for (size_t i = 0; i < seeds.size(); ++i)
        EXPECT_TRUE(fnd::KeyedUnarchiver::unarchive(*seeds[i], TPProducerArchiveClasses()).hasValue()) << "seed " << i;
    auto slide = archivedAndRead(*producerSeedSlide());
    ASSERT_NE(slide, nullptr);
    ASSERT_NE(slide->frame(), nullptr);
    auto centre = slide->animationPathForKey(String("center"));
    ASSERT_NE(centre, nullptr);
    auto keys = centre->orderedKeyframes();
    // Stops the test here if a keyframe is missing, as the lines below use index 1.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1]->offset(), 3u);
    EXPECT_EQ(keys[1]->preControl(), 0.25);
    EXPECT_EQ(keys[1]->postControl(), 0) << "an unset control stays unset";
    auto tint = slide->animationPathForKey(String("tint"));
    ASSERT_NE(tint, nullptr);
    // The cast gives null if the keyframe came back as another kind, so the check after it covers
    // the kind as well as the presence.
    auto last = fnd::dynamicRefCast<TPAnimationKeyframeVector>(tint->orderedKeyframes().back());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->vector()->string().str(), "[0.000000 0.500000]");
    ASSERT_EQ(slide->filters().size(), 1u);
    // The filter has animation paths of its own, which must survive inside the slide's archive.
    EXPECT_NE(slide->filters()[0]->animationPathForKey(String("inputRadius")), nullptr);
}
