// Filters: input values in the producer's form and the model's, undo,
// paths, binding, rebuilding, copying and archiving.

#include "TavoloProducer/document/document/TPProducerArchiveClasses.hpp"
#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/slides/tests/SlideLibraryFixture.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"

#include <gtest/gtest.h>

using namespace slidetest;

namespace {

// Looks up an input in the model filter's own table, bypassing the conversion done by
// filterAttributeForKey. A missing table and a missing key both give an empty value, so hasValue()
// is false in either case. The filter must be bound, because modelFilter() is not checked.
Value modelValue(const TPFilter& filter, const char* key)
{
    auto table = filter.modelFilter()
                     ->attributeForKey(String(kTCFilterAttributeCIFilterAttributesKey))
                     .asDictionary();
    return table ? table->objectForKey(Value(key)) : Value();
}

} // namespace

// Compares each value as the producer shows it with the value the model stores, through setting,
// undo and keyframes. A slide's filter serves as the unconverted case and a layer's filter as the
// converted one.
TEST_F(SlideLibrary, FilterValuesReachTheModelInItsUnits)
{
    ProducerTestHost host;
    auto effect = boundShow(host, { "/p/a.jpg" });
    auto onSlide = TPFilter::filterWithFilterID(String("ProbeGeometry"));
    auto onLayer = TPFilter::filterWithFilterID(String("ProbeGeometry"));
    // Both filters join their owners before any value is set, so each setting below is written to
    // the model at once and in the owner's units.
    effect->slides()[0]->addFilter(onSlide);
    auto layer = host.doc->layers()[0];
    layer->addFilter(onLayer);
    for (const auto& filter : { onSlide, onLayer })
        filter->setFilterAttributeForKey(Value(String("{0.25, 0.75}")), String("inputCenter"));
    EXPECT_EQ(modelValue(*onSlide, "inputCenter").stringValue().str(), "{0.25, 0.75}")
        << "a slide's filter takes the producer's form";
    EXPECT_EQ(modelValue(*onLayer, "inputCenter").stringValue().str(), "{-0.5, 0.5}");
    // The way back is (v + 1) / 2, so -0.5 gives 0.25 and 0.5 gives 0.75.
    EXPECT_EQ(onLayer
                  ->convertTCAttributeToTPAttribute(
                      modelValue(*onLayer, "inputCenter"), String("inputCenter"))
                  .stringValue()
                  .str(),
        "{0.25, 0.75}");
    // A distance is only scaled by two, so 0.5 becomes 1.0; the position rule 2v - 1 would have
    // made it 0.
    onLayer->setFilterAttributeForKey(Value(0.5), String("inputRadius"));
    EXPECT_EQ(modelValue(*onLayer, "inputRadius").doubleValue(), 1.0);

    // Undo restores producer and model; undo of a first setting removes the key.
    host.undo->removeAllActions();
    // Two undo steps are recorded here and taken back in reverse order. "inputExtra" is not an
    // input of the probe filter and has no earlier value, so undoing it must leave no key behind.
    onLayer->setFilterAttributeForKey(Value(String("{0.5, 0.5}")), String("inputCenter"));
    onLayer->setFilterAttributeForKey(Value(3), String("inputExtra"));
    host.undo->undo();
    EXPECT_FALSE(onLayer->filterAttributeForKey(String("inputExtra")).hasValue());
    EXPECT_FALSE(modelValue(*onLayer, "inputExtra").hasValue())
        << "a removed value leaves the model too";
    // The second undo reaches the centre, which had an earlier value and therefore returns to it
    // instead of disappearing.
    host.undo->undo();
    EXPECT_EQ(
        onLayer->filterAttributeForKey(String("inputCenter")).stringValue().str(), "{0.25, 0.75}");
    EXPECT_EQ(modelValue(*onLayer, "inputCenter").stringValue().str(), "{-0.5, 0.5}");

    // Keyframe values of a filter's path cross through the same conversion.
    auto path = TPAnimationPath::animationPath();
    // The path is attached while still empty, so the conversion has to happen when the keyframe is
    // created and not when the path is set.
    onLayer->setAnimationPathForKey(path, String("inputCenter"));
    auto keyframe = path->createKeyframeWithPointAtTime({ 0.25, 0.75 }, 0);
    // The producer's keyframe keeps a model twin; the cast also checks that a point produced the
    // two-dimensional kind.
    auto* twin = dynamic_cast<TCAnimationKeyframe2D*>(keyframe->keyframe().get());
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->point(), (fnd::Point { -0.5, 0.5 }));
    auto rebuilt = TPAnimationPath::animationPath();
    // The parent must be set before rebuilding: the path turns model points into producer points
    // by way of its owning filter, and without one it could not know the units.
    rebuilt->setParent(onLayer.get());
    rebuilt->recreateWithAnimationPath(path->modelPath());
    EXPECT_EQ(fnd::dynamicRefCast<TPAnimationKeyframe2D>(rebuilt->keyframes()[0])->point(),
        (fnd::Point { 0.25, 0.75 }));
    // This path was given its parent by hand and never added to the filter, so the link is taken
    // off by hand as well.
    rebuilt->setParent(nullptr);

    // A bound filter's preset set to none writes "Default".
    onLayer->setPresetID(std::nullopt);
    EXPECT_EQ(onLayer->modelFilter()
                  ->attributeForKey(String(kTCFilterAttributePresetIDKey))
                  .stringValue()
                  .str(),
        "Default");
}

// Follows one filter from its defaults through binding, copying, path replacement, rebuilding and
// archiving. The centre {0.25, 0.75} and the radius path set early on are what the later stages
// look for.
TEST_F(SlideLibrary, FilterDefaultsCopiesAndRebuilding)
{
    auto filter = TPFilter::filterWithFilterID(String("ProbeGeometry"));
    EXPECT_EQ(filter->presetID()->str(), "Default");
    // The fixture's default centre is (150, 75) in an extent 300 wide and 150 high. Both axes are
    // divided by 300, which gives 0.5 and 0.25.
    EXPECT_EQ(
        filter->filterAttributeForKey(String("inputCenter")).stringValue().str(), "{0.5, 0.25}");
    // The filter's own default is 0.5 and the "Default" preset says 0.75.
    EXPECT_EQ(filter->filterAttributeForKey(String("inputAmount")).doubleValue(), 0.75)
        << "the preset's value wins";
    EXPECT_EQ(filter->index(), -1);

    ProducerTestHost host;
    auto layer = boundLayer(host);
    layer->addFilter(filter);
    filter->setFilterAttributeForKey(Value(String("{0.25, 0.75}")), String("inputCenter"));
    auto path = TPAnimationPath::animationPath();
    path->createKeyframeWithScalarAtTime(0.25, 0);
    filter->setAnimationPathForKey(path, String("inputRadius"));

    // A copy stands alone: it has no owner and no model twin, and its path is a new object, so
    // editing the copy leaves the original untouched.
    auto copy = fnd::dynamicRefCast<TPFilter>(filter->copy());
    EXPECT_EQ(copy->parent(), nullptr);
    EXPECT_EQ(copy->modelFilter(), nullptr);
    EXPECT_EQ(copy->filterID()->str(), "ProbeGeometry");
    EXPECT_EQ(copy->presetID()->str(), "Default");
    EXPECT_EQ(
        copy->filterAttributeForKey(String("inputCenter")).stringValue().str(), "{0.25, 0.75}")
        << "a copy keeps its values";
    ASSERT_NE(copy->animationPathForKey(String("inputRadius")), nullptr);
    EXPECT_NE(copy->animationPathForKey(String("inputRadius")), path);
    EXPECT_EQ(copy->animationPathForKey(String("inputRadius"))->modelPath(), nullptr);

    // Replacing a path and undoing brings the old path back.
    host.undo->removeAllActions();
    // Putting an empty path under the same key releases the old one, which loses its parent. Undo
    // must bring back the very same object, its keyframe still in the model path, hence the
    // comparison by reference.
    filter->setAnimationPathForKey(TPAnimationPath::animationPath(), String("inputRadius"));
    EXPECT_EQ(path->parent(), nullptr);
    host.undo->undo();
    EXPECT_EQ(filter->animationPathForKey(String("inputRadius")), path);
    EXPECT_EQ(path->modelPath()->countOfKeyframes(), 1u);

    // Rebuilt from the model, a filter carries only the model's values.
    auto model = filter->modelFilter();
    // A new filter starts with its defaults and preset values; recreateWithFilter must drop these,
    // which the equal counts below confirm.
    auto rebuilt = TPFilter::filterWithFilterID(String("ProbeGeometry"));
    // With the layer as parent, the stored {-0.5, 0.5} is converted back as for any filter on a
    // layer.
    rebuilt->setParent(layer.get());
    rebuilt->recreateWithFilter(model);
    EXPECT_EQ(
        rebuilt->filterAttributeForKey(String("inputCenter")).stringValue().str(), "{0.25, 0.75}");
    EXPECT_EQ(rebuilt->filterAttributes()->count(),
        model->attributeForKey(String(kTCFilterAttributeCIFilterAttributesKey))
            .asDictionary()
            ->count());
    // Having a parent is not enough for an index: the layer's list does not contain this filter.
    EXPECT_EQ(rebuilt->index(), -1) << "a filter its owner does not list";
    ASSERT_NE(rebuilt->animationPathForKey(String("inputRadius")), nullptr);
    EXPECT_EQ(rebuilt->animationPathForKey(String("inputRadius"))->keyframes().size(), 1u);
    rebuilt->setParent(nullptr);

    // Archives the detached copy, so the round trip works without a model filter.
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(Value(copy));
    auto read = fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses()).as<TPFilter>();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->filterID()->str(), "ProbeGeometry");
    EXPECT_EQ(
        read->filterAttributeForKey(String("inputCenter")).stringValue().str(), "{0.25, 0.75}");
    ASSERT_NE(read->animationPathForKey(String("inputRadius")), nullptr);
    // The parent link of a path is restored during reading, pointing at the new filter.
    EXPECT_EQ(read->animationPathForKey(String("inputRadius"))->parent(), read.get());
}
