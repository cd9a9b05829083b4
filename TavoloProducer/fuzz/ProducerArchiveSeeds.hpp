/*
 * Builds a small, fixed object graph for each kind of producer object and turns the graphs into
 * keyed archives. The builders nest: the layer builder calls the effect builder for its
 * containers, and the final function calls all of them to collect its roots, some whole and some
 * picked out as the first child of a bigger graph. No state is shared, since each call makes new
 * objects, so a change to one builder shows up in every archive that draws on it.
 * ProducerArchiveFuzzer.cpp writes the resulting list to disk as its starting inputs.
 */
#pragma once
// The producer objects the archive tests write, one root of every allowed
// producer class, shared by the tests and the archive fuzzer's seeds.

#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/frames/TPFrame.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "fnd/KeyedArchiver.hpp"

#include <vector>

/// An effect with slides, a filter, a path and scalars off their defaults.
inline fnd::Ref<TPEffect> producerSeedEffect()
{
    auto effect = TPEffect::effectWithEffectID(fnd::String("Ken"));
    // The slide with a path must stay first: producerArchiveSeeds takes front() as a root of its
    // own. The second slide covers the case of no path.
    effect->addSlides({ TPSlide::slideWithPath(fnd::String("/nonexistent/a.jpg")), TPSlide::slide() });
    effect->addFilter(TPFilter::filterWithID(fnd::String("sepia")));
    auto path = TPAnimationPath::animationPath();
    // A single keyframe at 0.5, so times on either side of it have a neighbour on one side only.
    path->createKeyframeWithPointAtTime({ 3, -2 }, 0.5);
    effect->setAnimationPathForKey(path, fnd::String("position"));
    // The archive fuzzer sets an opacity other than 1 to 1, so starting at 0.5 makes that edit a
    // real change.
    effect->setOpacity(0.5);
    effect->setRandomSeed(42);
    effect->setMainDuration(4);
    effect->setReplaceSlides(true);
    return effect;
}

// Builds a layer of two containers. The first must keep its transition, because
// producerArchiveSeeds archives front()->transition() as a root.
inline fnd::Ref<TPLayer> producerSeedLayer()
{
    auto layer = TPLayer::layer();
    layer->setTitle(fnd::String("Photos"));
    layer->setNumberOfLoops(3);
    layer->setOpacity(0.3);
    layer->setPosition({ 12.5, -4 });
    layer->setSize({ 640, 480 });
    layer->setTimeIn(1.25);
    layer->setLayerID(fnd::String("main"));
    auto first = TPEffectContainer::effectContainer();
    first->setDuration(10);
    auto dissolve = TPTransition::transitionWithTransitionID(fnd::String("Dissolve"));
    dissolve->setDuration(1);
    first->setTransition(dissolve);
    first->addEffect(producerSeedEffect());
    auto second = TPEffectContainer::effectContainer();
    second->setDuration(8);
    // Two separate calls, not one effect added twice: an effect has a single parentContainer.
    second->addEffects({ producerSeedEffect(), producerSeedEffect() });
    second->setBackgroundColor(TCColor { 0.25, 0.5, 0.75, 1 });
    layer->addEffectContainers({ first, second });
    layer->addFilter(TPFilter::filterWithID(fnd::String("blur")));
    // This path has no keyframes, unlike the effect's path under the same key, so the empty case
    // is archived too.
    layer->setAnimationPathForKey(TPAnimationPath::animationPath(), fnd::String("position"));
    layer->setRotationAngle(0.5);
    return layer;
}

inline fnd::Ref<TPAudioPlaylist> producerSeedPlaylist()
{
    auto playlist = TPAudioPlaylist::audioPlaylist();
    playlist->setFadeInDuration(0.5);
    playlist->setDuckLevel(0.25);
    auto song = TPSong::songWithPath(fnd::String("/nonexistent/song.m4a"));
    song->setDuration(30);
    song->setStartTime(2);
    // Only the duration is set here, so the playlist holds one song with an explicit start time
    // and one without. The first, with start time 2, also becomes a root.
    auto unset = TPSong::songWithPath(fnd::String("/nonexistent/other.m4a"));
    unset->setDuration(45);
    playlist->addSongs({ song, unset });
    return playlist;
}

/// A slide with a frame, a filter, pan-and-zoom paths of the three kinds of
/// keyframe and set times and audio.
inline fnd::Ref<TPSlide> producerSeedSlide()
{
    auto slide = TPSlide::slideWithPath(fnd::String("/nonexistent/b.jpg"));
    slide->setFrame(TPFrame::frameWithFrameID(fnd::String("Thin")));
    auto filter = TPFilter::filterWithFilterID(fnd::String("CIGaussianBlur"));
    // The value is stored as text, not as a point object, so the archive carries a string
    // attribute beside the animated inputRadius.
    filter->setFilterAttributeForKey(fnd::Value(fnd::String("{0.25, 0.75}")), fnd::String("inputCenter"));
    auto radius = TPAnimationPath::animationPath();
    radius->createKeyframeWithScalarAtTime(0, 0, 1);
    // The scalar runs from 0 at time 0 to 0.5 at time 1.
    radius->createKeyframeWithScalarAtTime(0.5, 1, 7);
    filter->setAnimationPathForKey(radius, fnd::String("inputRadius"));
    slide->addFilter(filter);
    auto centre = TPAnimationPath::animationPath();
    centre->createKeyframeWithPointAtTime({ 0.5, 0.5 }, 0);
    auto eased = centre->createKeyframeWithPointAtTime({ 0.25, 0.75 }, 1, 3);
    // Set on the keyframe the path handed back, after its creation.
    eased->setPreControl(0.25);
    slide->setAnimationPathForKey(centre, fnd::String("center"));
    auto tint = TPAnimationPath::animationPath();
    tint->createKeyframeWithVectorAtTime(TPVector::vectorFromString(fnd::String("[1 0 0 1]")), 0);
    // Four components at time 0 and two at time 1: evaluating this path at 0.25 or 0.5, as the
    // archive fuzzer does, meets vectors of unequal length.
    tint->createKeyframeWithVectorAtTime(TPVector::vectorFromString(fnd::String("[0 0.5]")), 1);
    slide->setAnimationPathForKey(tint, fnd::String("tint"));
    slide->setStartTime(1.5);
    slide->setDuration(4);
    slide->setAudioDuckLevel(0.25);
    // The archive fuzzer switches slides to the crop mode, so starting from fit makes that a
    // change.
    slide->setSizingMode(fnd::String(kTPSlideSizingModeFit));
    return slide;
}

/// Keyed archives of a layer, a playlist, a song, an effect container, a
/// filter, an animation path, an effect, a transition, slides, a text, a
/// frame, keyframes of the three kinds and a vector.
inline std::vector<fnd::Ref<fnd::Data>> producerArchiveSeeds()
{
    // Children are reached through temporary parents, whose references last until this declaration
    // ends; each root holds its own reference to the child afterwards. Filters, paths and slides
    // appear both in plain and in fuller form, for instance an empty path at index 5 and the
    // two-keyframe "center" path at index 13.
    std::vector<fnd::Value> roots {
        fnd::Value(fnd::Ref<fnd::Object>(producerSeedLayer())),
        fnd::Value(fnd::Ref<fnd::Object>(producerSeedPlaylist())),
        fnd::Value(fnd::Ref<fnd::Object>(producerSeedPlaylist()->songs().front())),
        fnd::Value(fnd::Ref<fnd::Object>(producerSeedLayer()->effectContainers().front())),
        fnd::Value(fnd::Ref<fnd::Object>(TPFilter::filterWithID(fnd::String("sepia")))),
        fnd::Value(fnd::Ref<fnd::Object>(TPAnimationPath::animationPath())),
        fnd::Value(fnd::Ref<fnd::Object>(producerSeedEffect())),
        fnd::Value(fnd::Ref<fnd::Object>(producerSeedLayer()->effectContainers().front()->transition())),
        fnd::Value(fnd::Ref<fnd::Object>(producerSeedEffect()->slides().front())),
        fnd::Value(fnd::Ref<fnd::Object>(producerSeedSlide())),
        fnd::Value(fnd::Ref<fnd::Object>(TPText::textWithAttributedString(fnd::AttributedString::create(fnd::String("Title"))))),
        fnd::Value(fnd::Ref<fnd::Object>(producerSeedSlide()->frame())),
        fnd::Value(fnd::Ref<fnd::Object>(producerSeedSlide()->filters().front())),
        fnd::Value(fnd::Ref<fnd::Object>(producerSeedSlide()->animationPathForKey(fnd::String("center")))),
        fnd::Value(fnd::Ref<fnd::Object>(TPAnimationKeyframe1D::keyframe1DWithScalar(2, 0.5, 4))),
        fnd::Value(fnd::Ref<fnd::Object>(TPAnimationKeyframe2D::keyframe2DWithPoint({ 1, -1 }, 0.25))),
        fnd::Value(fnd::Ref<fnd::Object>(
            TPAnimationKeyframeVector::keyframeVectorWithVector(TPVector::vectorFromString(fnd::String("[1 2 3]")), 1))),
        fnd::Value(fnd::Ref<fnd::Object>(TPVector::vectorFromString(fnd::String("[0.5 0.25 1 0]")))),
    };
    std::vector<fnd::Ref<fnd::Data>> archives;
    // Order is kept, so archive i holds root i, and the fuzzer names its files by that index,
    // archive-0 to archive-17. A root inserted in the middle renumbers those after it.
    for (const auto& root : roots)
        archives.push_back(fnd::KeyedArchiver::archivedDataWithRootObject(root));
    return archives;
}
