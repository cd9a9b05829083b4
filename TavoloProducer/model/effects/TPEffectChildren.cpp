// TPEffect's children: slides (with replace mode), texts, filters,
// animation paths and the playlist, mirrored into the model container
// (slides, texts, playlist) and the effect's plug (filters, paths).

#include "TavoloProducer/model/effects/TPEffect.hpp"

#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/effects/TPEffectCatalogue.hpp"
#include "TavoloProducer/model/effects/TPPlugFilterList.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"

#include "fnd/Array.hpp"
#include "fnd/NotificationCenter.hpp"

// Slides.

TPChildListHooks<TPEffect, TPSlide> TPEffect::slideHooks(bool notify)
{
    // Hooks are built afresh for each operation, because they depend on the present state: without
    // a model container there is no bind, and a slide gets its parent link only. The two method
    // pointers name the effect's own removal and insertion, since those also keep the model
    // container in step.
    TPChildListHooks<TPEffect, TPSlide> hooks;
    hooks.key = "slides";
    hooks.kind = TPChildKind::Slide;
    hooks.notify = notify;
    hooks.hasParent = [](const TPSlide& slide) { return slide.parentEffect() != nullptr; };
    hooks.attach = [this](TPSlide& slide) { slide.setParentEffect(this); };
    if (mContainer)
        hooks.bind = [this](TPSlide& slide, size_t position) { bindSlide(slide, position); };
    hooks.detach = [](TPSlide& slide) {
        slide.setParentEffect(nullptr);
        slide.setSlide(nullptr);
    };
    hooks.montage = lockedMontage();
    hooks.removeAtIndices = &TPEffect::removeSlidesAtIndices;
    hooks.insertAtIndex = &TPEffect::insertSlidesAtIndex;
    return hooks;
}

// The position must be the slide's place in mSlides, so that model and list keep the same order. A
// slide without a path, or an effect without a montage, takes an empty model slide at that
// position.
void TPEffect::bindSlide(TPSlide& slide, size_t position)
{
    TCMontage* models = montage();
    if (slide.path() && models)
        slide.setSlide(mContainer->insertSlideForAsset(models->videoAssetForFileAtPath(slide.path()), position));
    else
        slide.setSlide(mContainer->insertSlideAtIndex(position));
}

void TPEffect::addSlide(const fnd::Ref<TPSlide>& slide)
{
    insertSlidesAtIndex({ slide }, static_cast<int64_t>(mSlides.count()));
}

void TPEffect::addSlides(const std::vector<fnd::Ref<TPSlide>>& slides)
{
    insertSlidesAtIndex(slides, static_cast<int64_t>(mSlides.count()));
}

void TPEffect::insertSlidesAtIndex(const std::vector<fnd::Ref<TPSlide>>& slides, int64_t index)
{
    // In replace mode the operation that inserts announces the change.
    mSlides.insert(*this, slideHooks(!mReplaceSlides), undoManager(), slides, index);
}

void TPEffect::removeSlidesAtIndices(const fnd::IndexSet& indexes)
{
    // The set is taken whole or not at all: with 3 slides, indexes 1 and 5 remove nothing, not
    // even slide 1.
    if (mSlides.empty() || indexes.isEmpty() || indexes.lastIndex() >= mSlides.count())
        return;
    // In replace mode the count stays the same, since an empty slide goes into each gap, and
    // observers hear of a replacement, not a removal. One willChange and didChange pair covers the
    // whole step, so the hooks below are built with notify off.
    const bool replace = mReplaceSlides;
    const fnd::ChangeKind kind = replace ? fnd::ChangeKind::Replacement : fnd::ChangeKind::Removal;
    fnd::UndoManager* undo = undoManager();
    // The removal and the empty slides put in their places are one undo step.
    if (undo)
        undo->beginUndoGrouping();
    willChange(kind, indexes, "slides");
    if (mContainer) {
        TPMontageLock lock(lockedMontage());
        mContainer->removeSlidesAtIndices(indexes);
    }
    auto hooks = slideHooks(false);
    if (replace) {
        // Undoing a replaced slide puts it back in its place: registered by
        // hand, highest index first.
        const auto removed = mSlides.remove(*this, hooks, nullptr, indexes);
        // The positions ascend, and removed[k] came from positions[k]. Undo runs entries in
        // reverse, so registering 4 and then 1 puts slide 1 back before slide 4. The empty slides
        // go in from the lowest up: with 1 and 3 taken from 5 slides, inserting at 1 and then at 3
        // fills exactly the old places.
        const auto positions = indexes.indexes();
        for (size_t k = positions.size(); k-- > 0;)
            TPRegisterUndo(undo, *this, [slide = removed[k], at = static_cast<int64_t>(positions[k])](TPEffect& effect) {
                effect.replaceSlideAtIndexWithSlide(at, slide);
            });
        // The empty slides need no undo of their own: undoing puts the old ones back over them.
        for (size_t position : positions)
            mSlides.insert(*this, slideHooks(false), nullptr, { TPSlide::slide() }, static_cast<int64_t>(position));
    } else {
        mSlides.remove(*this, hooks, undo, indexes);
    }
    didChange(kind, indexes, "slides");
    if (undo)
        undo->endUndoGrouping();
}

void TPEffect::removeAllSlides()
{
    // In replace mode the list does not end up empty: three slides give way to three empty ones.
    if (!mSlides.empty())
        removeSlidesAtIndices(TPPlugFilterList::rangeOf(0, mSlides.count()));
}

// Undo calls this method again with the old slide, which registers the reverse for redo. That
// works because the detach hook has cleared the old slide's parent, so it passes the parent test
// on its way back.
void TPEffect::replaceSlideAtIndexWithSlide(int64_t index, const fnd::Ref<TPSlide>& slide)
{
    // An index out of range raises here, and a slide with a parent raises below, both before
    // willChange, so a refused call changes nothing and announces nothing.
    const fnd::Ref<TPSlide> old = mSlides.at(index);
    if (!slide || slide == old)
        return;
    if (slide->parentEffect())
        TPRaiseManyToOne(TPChildKind::Slide);
    const fnd::IndexSet at(static_cast<size_t>(index));
    fnd::UndoManager* undo = undoManager();
    willChange(fnd::ChangeKind::Replacement, at, "slides");
    {
        TPMontageLock lock(lockedMontage());
        if (mContainer)
            mContainer->removeSlidesAtIndices(at);
        // The list lets go of the old slide without an undo entry of its own.
        mSlides.remove(*this, slideHooks(false), nullptr, at);
    }
    const bool replace = mReplaceSlides;
    // The flag is on just for the insertion and then gets its former value back, so the call does
    // not alter the effect's mode.
    mReplaceSlides = true;
    mSlides.insert(*this, slideHooks(false), nullptr, { slide }, index);
    mReplaceSlides = replace;
    // One undo step: the old slide back in its place.
    TPRegisterUndo(undo, *this, [old, index](TPEffect& effect) { effect.replaceSlideAtIndexWithSlide(index, old); });
    didChange(fnd::ChangeKind::Replacement, at, "slides");
}

void TPEffect::moveSlidesFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index)
{
    if (indexes.isEmpty())
        return;
    // The index counts in the list without the moved slides. With 5 slides, moving 0 and 1 to
    // index 3 is the last valid move (3 + 2 = 5) and gives 2, 3, 4, 0, 1; index 4 raises. The sign
    // is tested first, as a negative index would turn into a huge unsigned one.
    if (index < 0 || static_cast<size_t>(index) + indexes.count() > mSlides.count())
        mSlides.at(static_cast<int64_t>(mSlides.count())); // raises the range error
    TPMontageLock lock(lockedMontage());
    if (mContainer)
        mContainer->moveSlidesAtIndices(indexes, static_cast<size_t>(index));
    mSlides.move(indexes, index, TPMoveTarget::ShortenedList);
}

void TPEffect::removeObjectFromSlidesAtIndex(int64_t index)
{
    // Called for its range error alone: removeSlidesAtIndices would ignore a bad index without a
    // word.
    mSlides.at(index);
    removeSlidesAtIndices(fnd::IndexSet(static_cast<size_t>(index)));
}

void TPEffect::postSlides(const char* name, const std::vector<fnd::Ref<TPSlide>>& slides)
{
    auto list = fnd::Array::createMutable();
    for (const auto& slide : slides)
        list->addObject(fnd::Value(fnd::Ref<fnd::Object>(slide)));
    auto info = fnd::Dictionary::createMutable({ { fnd::Value("slides"), fnd::Value(fnd::Ref<fnd::Object>(list)) } });
    fnd::NotificationCenter::defaultCenter().post(fnd::String(name), this, info);
}

// Fits the number of slides to imageCount() by adding or removing at the end of the list.
// mReplaceSlides is turned off around the change because replace mode would refill the gaps of a
// removal and keep an insertion unannounced; afterwards it is left on, whatever it was. When the
// counts already match, nothing is touched.
void TPEffect::reconfigureSlides()
{
    const int64_t wanted = imageCount();
    // A count of -1 becomes the largest unsigned value, so no slide is surplus. The loop below
    // uses the signed number and so makes none; the notification of added slides is still sent,
    // with an empty list.
    const uint64_t n = static_cast<uint64_t>(wanted);
    const uint64_t c = mSlides.count();
    if (c < n) {
        std::vector<fnd::Ref<TPSlide>> added;
        for (int64_t i = 0; i < wanted - static_cast<int64_t>(c); ++i)
            added.push_back(TPSlide::slide());
        mReplaceSlides = false;
        addSlides(added);
        mReplaceSlides = true;
        postSlides(TPEffectDidAddSlidesNotification, added);
    } else if (c > n) {
        // Taken before the removal, since the notification needs the slides after the list has let
        // them go.
        std::vector<fnd::Ref<TPSlide>> removed(mSlides.items().begin() + static_cast<std::ptrdiff_t>(n), mSlides.items().end());
        mReplaceSlides = false;
        removeSlidesAtIndices(TPPlugFilterList::rangeOf(n, c - n));
        mReplaceSlides = true;
        postSlides(TPEffectDidRemoveSlidesNotification, removed);
    }
}

void TPEffect::createSlidesWithPaths(const std::optional<Paths>& paths)
{
    const int64_t n = imageCount();
    std::vector<fnd::Ref<TPSlide>> made;
    for (int64_t i = 0; i < n; ++i) {
        // A list shorter than the slots leaves the rest empty.
        const bool hasPath = paths && static_cast<size_t>(i) < paths->size() && (*paths)[static_cast<size_t>(i)];
        auto slide = hasPath ? TPSlide::slideWithPath(*(*paths)[static_cast<size_t>(i)]) : TPSlide::slide();
        slide->setParentEffect(this);
        made.push_back(std::move(slide));
    }
    // The new slides follow those already there and do not replace them. replaceAll gets no hooks,
    // so the parent was set by hand above, and the slides are not bound to a model container here.
    auto all = mSlides.items();
    all.insert(all.end(), made.begin(), made.end());
    mSlides.replaceAll(std::move(all));
}

// Texts.

namespace {

// The slot's default text restyled with `source`: a styled string as it is,
// plain text over the default's style.
fnd::Ref<fnd::AttributedString> slotString(const fnd::Value& source, const fnd::Ref<fnd::AttributedString>& fallback)
{
    if (auto styled = source.as<fnd::AttributedString>())
        return styled;
    // Works on a copy because the fallback belongs elsewhere: it is the catalogue's default or the
    // string a text already holds. With no fallback it starts from an empty string; a source that
    // is no string leaves the copy unchanged.
    auto base = fallback ? fnd::dynamicRefCast<fnd::AttributedString>(fallback->mutableCopy()) : fnd::AttributedString::createMutable();
    if (source.isString())
        base->replaceCharacters(fnd::Range { 0, base->length() }, source.stringValue());
    return base;
}

} // namespace

void TPEffect::createTextsWithStrings(const std::optional<std::vector<TextSource>>& strings)
{
    if (!mEffectID)
        return;
    const int64_t n = TPEffectCatalogue::numberOfTexts(*mEffectID);
    auto all = mTexts.items();
    for (int64_t i = 0; i < n; ++i) {
        fnd::Value source;
        // A short list repeats its last string, unlike the slide paths: two strings for four slots
        // give the second string to slots 1, 2 and 3. With no list, or an empty one, source stays
        // empty and slotString falls back to the catalogue's default.
        if (strings && !strings->empty())
            source = static_cast<size_t>(i) < strings->size() ? (*strings)[static_cast<size_t>(i)] : strings->back();
        auto text = fnd::make<TPText>(slotString(source, TPEffectCatalogue::defaultString(*mEffectID, presetID(), static_cast<size_t>(i))));
        text->setParentEffect(this);
        all.push_back(std::move(text));
    }
    mTexts.replaceAll(std::move(all));
}

void TPEffect::createTextsWithDefaultStrings()
{
    createTextsWithStrings(std::nullopt);
}

void TPEffect::replaceTextsWithStrings(const std::vector<TextSource>& strings)
{
    // Texts are changed in place and none is added or taken away: with 5 strings and 3 texts, the
    // last 2 strings are ignored. Passing each text's present string as the fallback lets plain
    // text keep its styling.
    const auto texts = mTexts.items();
    for (size_t i = 0; i < strings.size() && i < texts.size(); ++i)
        texts[i]->setAttributedString(slotString(strings[i], texts[i]->attributedString()));
}

TPChildListHooks<TPEffect, TPText> TPEffect::textHooks()
{
    TPChildListHooks<TPEffect, TPText> hooks;
    hooks.key = "texts";
    hooks.kind = TPChildKind::Text;
    hooks.hasParent = [](const TPText& text) { return text.parentEffect() != nullptr; };
    hooks.attach = [this](TPText& text) { text.setParentEffect(this); };
    // A text that holds no string is bound with an empty one, so the container still gets an entry
    // and its positions match the list.
    if (mContainer)
        hooks.bind = [this](TPText& text, size_t position) {
            text.setText(mContainer->insertTextForAttributedString(
                text.attributedString() ? text.attributedString() : fnd::AttributedString::create(fnd::String()), position));
        };
    hooks.detach = [](TPText& text) {
        text.setParentEffect(nullptr);
        text.setText(nullptr);
    };
    hooks.montage = lockedMontage();
    hooks.removeAtIndices = &TPEffect::removeTextsAtIndices;
    hooks.insertAtIndex = &TPEffect::insertTextsAtIndex;
    return hooks;
}

void TPEffect::addText(const fnd::Ref<TPText>& text)
{
    insertTextsAtIndex({ text }, static_cast<int64_t>(mTexts.count()));
}

void TPEffect::addTexts(const std::vector<fnd::Ref<TPText>>& texts)
{
    insertTextsAtIndex(texts, static_cast<int64_t>(mTexts.count()));
}

void TPEffect::insertTextsAtIndex(const std::vector<fnd::Ref<TPText>>& texts, int64_t index)
{
    mTexts.insert(*this, textHooks(), undoManager(), texts, index);
}

void TPEffect::removeTextsAtIndices(const fnd::IndexSet& indexes)
{
    if (mTexts.empty() || indexes.isEmpty())
        return;
    // The range test guards only the container; the list below gets the set as it came.
    if (mContainer && indexes.lastIndex() < mTexts.count()) {
        TPMontageLock lock(lockedMontage());
        mContainer->removeTextsAtIndices(indexes);
    }
    mTexts.remove(*this, textHooks(), undoManager(), indexes);
}

void TPEffect::removeAllTexts()
{
    if (!mTexts.empty())
        removeTextsAtIndices(TPPlugFilterList::rangeOf(0, mTexts.count()));
}

void TPEffect::moveTextsFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index)
{
    if (indexes.isEmpty())
        return;
    if (index < 0 || static_cast<size_t>(index) + indexes.count() > mTexts.count())
        mTexts.at(static_cast<int64_t>(mTexts.count()));
    TPMontageLock lock(lockedMontage());
    if (mContainer)
        mContainer->moveTextsAtIndices(indexes, static_cast<size_t>(index));
    mTexts.move(indexes, index, TPMoveTarget::ShortenedList);
}

void TPEffect::removeObjectFromTextsAtIndex(int64_t index)
{
    mTexts.at(index);
    removeTextsAtIndices(fnd::IndexSet(static_cast<size_t>(index)));
}

// A removal followed by an insertion. The index stays valid even for the last text: replacing
// index 2 of 3 leaves a list of 2, and inserting at 2 appends.
void TPEffect::replaceObjectInTextsAtIndex(int64_t index, const fnd::Ref<TPText>& text)
{
    removeObjectFromTextsAtIndex(index);
    insertObjectInTextsAtIndex(text, index);
}

// Filters, on the effect's own plug (TPPlugFilterList).

TPChildListHooks<TPEffect, TPFilter> TPEffect::filterHooks()
{
    return TPPlugFilterList::hooks(*this, mPlug, lockedMontage());
}

void TPEffect::addFilter(const fnd::Ref<TPFilter>& filter)
{
    insertFiltersAtIndex({ filter }, static_cast<int64_t>(mFilters.count()));
}

void TPEffect::addFilters(const std::vector<fnd::Ref<TPFilter>>& filters)
{
    insertFiltersAtIndex(filters, static_cast<int64_t>(mFilters.count()));
}

void TPEffect::insertFiltersAtIndex(const std::vector<fnd::Ref<TPFilter>>& filters, int64_t index)
{
    auto hooks = filterHooks();
    // A plugless bound effect takes the parallel form; its new plug receives every filter.
    hooks.beforeInsertUndo = [this] {
        if (!mPlug && mContainer && !mFilters.empty() && mParentContainer && mParentContainer->containerPlug())
            mParentContainer->convertFromEffectContainerToParallelizer();
    };
    mFilters.insert(*this, hooks, undoManager(), filters, index);
}

void TPEffect::removeFiltersAtIndices(const fnd::IndexSet& indexes)
{
    if (!TPPlugFilterList::remove(*this, mFilters, filterHooks(), mPlug, undoManager(), indexes))
        return;
    // Tested after the removal, since the list must already be empty. The container goes back to
    // its plain form only if it has no other reason to stay a parallelizer.
    if (mFilters.empty() && mPlug && mParentContainer && !mParentContainer->shouldBeParallelizer())
        mParentContainer->convertFromParallelizerToEffectContainer();
}

void TPEffect::removeAllFilters()
{
    TPPlugFilterList::removeAll(*this, mFilters);
}

void TPEffect::moveFiltersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index)
{
    TPPlugFilterList::move(mFilters, mPlug, lockedMontage(), indexes, index);
}

void TPEffect::removeObjectFromFiltersAtIndex(int64_t index)
{
    TPPlugFilterList::removeObjectAt(*this, mFilters, index);
}

void TPEffect::replaceObjectInFiltersAtIndex(int64_t index, const fnd::Ref<TPFilter>& filter)
{
    TPPlugFilterList::replaceObjectAt(*this, mFilters, index, filter);
}

// Animation paths, on the effect's own plug.

TPChildMapHooks<TPEffect, TPAnimationPath> TPEffect::animationPathHooks()
{
    TPChildMapHooks<TPEffect, TPAnimationPath> hooks;
    hooks.key = "animationPaths";
    hooks.kind = TPChildKind::AnimationPath;
    hooks.hasParent = [](const TPAnimationPath& path) { return path.parent() != nullptr; };
    hooks.attach = [this](TPAnimationPath& path) { path.setParent(this); };
    // Without a plug there is nothing to bind or unbind, and a path gets its parent link only.
    if (mPlug) {
        hooks.bind = [this](TPAnimationPath& path, const fnd::String& key) {
            // Whatever the plug holds under this key is removed first, so that the path does not
            // take over what an earlier one left there.
            mPlug->removeAnimationPathForKey(key);
            path.setAnimationPath(mPlug->animationPathForKey(key, true));
        };
        hooks.unbindKey = [this](const fnd::String& key) { mPlug->removeAnimationPathForKey(key); };
    }
    hooks.detach = [](TPAnimationPath& path) {
        path.setAnimationPath(nullptr);
        path.setParent(nullptr);
    };
    hooks.montage = lockedMontage();
    hooks.set = &TPEffect::setAnimationPathForKey;
    hooks.remove = &TPEffect::removeAnimationPathForKey;
    return hooks;
}

void TPEffect::setAnimationPathForKey(const fnd::Ref<TPAnimationPath>& path, const fnd::String& key)
{
    // The path goes into the map before the conversion below, so that it is already there when the
    // effect gets its plug. A null path leads to no conversion.
    mAnimationPaths.set(*this, animationPathHooks(), undoManager(), path, key);
    // A path on a plugless bound effect needs the effect's own plug, or it
    // would be neither played nor saved.
    if (path && !mPlug && mContainer && mParentContainer && mParentContainer->containerPlug())
        mParentContainer->convertFromEffectContainerToParallelizer();
}

void TPEffect::removeAnimationPathForKey(const fnd::String& key)
{
    // A key with no path returns at once, leaving no undo entry and asking for no conversion.
    if (!mAnimationPaths.at(key))
        return;
    mAnimationPaths.remove(*this, animationPathHooks(), undoManager(), key);
    if (mPlug && mContainer && mParentContainer && !mParentContainer->shouldBeParallelizer())
        mParentContainer->convertFromParallelizerToEffectContainer();
}

// Playlist, on the model container.

void TPEffect::setAudioPlaylist(const fnd::Ref<TPAudioPlaylist>& playlist)
{
    if (playlist == mAudioPlaylist)
        return;
    // Tested before the undo entry is registered, so a refused playlist leaves no undo step
    // behind.
    if (playlist && playlist->parentObject())
        TPRaiseManyToOne(TPChildKind::Playlist);
    TPRegisterUndo(undoManager(), *this, [old = mAudioPlaylist](TPEffect& effect) { effect.setAudioPlaylist(old); });
    // Guard and lock are scope objects because the method can leave early at the null test. Locals
    // are destroyed in reverse order, so the lock, declared later, is released before the guard
    // goes.
    ChangeGuard guard(*this, "audioPlaylist");
    fnd::Ref<TPAudioPlaylist> old = std::exchange(mAudioPlaylist, nullptr);
    TPMontageLock lock(lockedMontage());
    if (old) {
        // Clearing the parent is what lets undo set this playlist again, as the test above refuses
        // one that still has a parent.
        old->setParentObject(nullptr);
        old->setMontage(nullptr);
        old->setAudioPlaylist(nullptr);
    }
    if (!playlist)
        return;
    mAudioPlaylist = playlist;
    mAudioPlaylist->setParentObject(this);
    if (mContainer) {
        mAudioPlaylist->setMontage(montage());
        mAudioPlaylist->setAudioPlaylist(mContainer->audioPlaylistCreateIfNeeded());
    }
}
