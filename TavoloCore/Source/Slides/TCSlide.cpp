// TCSlide: asset, own song, sound mixing, movie part and frame.

#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Audio/TCSong.hpp"
#include "TavoloCore/Source/Containers/TCContainer.hpp"
#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"
#include "TavoloCore/Source/Objects/TCMontageServices.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "fnd/ClassInfo.hpp"

// Holds a slide's asset, its own song, sound envelope, frame settings, animation paths and
// filters, and converts them to and from imprints. References and strings are guarded by the model
// monitor, while paths and filters have their own locks and are handled with the monitor released.
// The song reports back: the slide observes it and announces its notices as its own changes. Links
// to the asset and the song are two-sided, so setters, loading and demolish must keep both ends in
// step.
const char* const kTCFrameAttributePresetIDKey = "PresetID";
const char* const kTCFrameAttributeQCPatchAttributesKey = "QCPatchAttributes";

namespace {

// One set of keys serves both writing and reading the envelope, so the two directions cannot drift
// apart.
const TCAudioTimingKeys kSlideTimingKeys { kTCObjectKeySlideAudioVolume, kTCObjectKeySlideAudioFadeInDuration,
    kTCObjectKeySlideAudioFadeOutDuration, kTCObjectKeySlideStartTime, kTCObjectKeySlideDuration, true };

// Adding and removing observers both loop over this list, so a key added here is registered and
// unregistered alike.
constexpr const char* kSlideSongKeys[] = { "builtVolume", "builtAudio" };

void setUpTCSlideClass(fnd::ClassBuilder<TCSlide>& builder)
{
    // The dependencies form a chain: audioVolume feeds builtVolume, which feeds builtAudio, so a
    // new volume also counts as a change of builtAudio. A new input to the sound belongs in these
    // lists.
    builder.property("asset", &TCSlide::asset)
        .property("song", &TCSlide::song)
        .property("startTime", &TCSlide::startTime, &TCSlide::setStartTime)
        .property("duration", &TCSlide::duration, &TCSlide::setDuration)
        .property("audioVolume", &TCSlide::audioVolume, &TCSlide::setAudioVolume)
        .property("audioDuckLevel", &TCSlide::audioDuckLevel, &TCSlide::setAudioDuckLevel)
        .property("audioFadeInDuration", &TCSlide::audioFadeInDuration, &TCSlide::setAudioFadeInDuration)
        .property("audioFadeOutDuration", &TCSlide::audioFadeOutDuration, &TCSlide::setAudioFadeOutDuration)
        .property("audioDuckInDuration", &TCSlide::audioDuckInDuration, &TCSlide::setAudioDuckInDuration)
        .property("audioDuckOutDuration", &TCSlide::audioDuckOutDuration, &TCSlide::setAudioDuckOutDuration)
        .property("frameID", tc::detail::optionalStringProperty(&TCSlide::frameID, &TCSlide::setFrameID))
        .property("frameAttributes", &TCSlide::frameAttributes)
        .property("glidezoomType", tc::detail::optionalStringProperty(&TCSlide::glidezoomType, &TCSlide::setGlidezoomType))
        .property("index", &TCSlide::index, &TCSlide::setIndex)
        .property("builtVolume", tc::detail::noValueProperty())
        .property("builtAudio", tc::detail::noValueProperty())
        .property("audioNoVolume", tc::detail::noValueProperty())
        .property("animationPaths", tc::detail::noValueProperty())
        .property("filters", tc::detail::noValueProperty())
        .property("orderedFilters", tc::detail::noValueProperty())
        .dependentKeys("builtVolume", { "audioVolume", "audioFadeInDuration", "audioFadeOutDuration", "audioDuckLevel",
                                          "audioDuckInDuration", "audioDuckOutDuration" })
        .dependentKeys("builtAudio", { "song", "startTime", "duration", "builtVolume" })
        .dependentKeys("audioNoVolume", { "song", "startTime", "duration" })
        .dependentKeys("orderedFilters", { "filters" });
}

void slidePathLink(TCAnimationPath& path, TCObject* owner)
{
    // The cast is unchecked; it holds because the constructor registers this function with the
    // slide itself as owner. slideFilterLink relies on the same.
    path.setSlideIfSlideAnimationPath(static_cast<TCSlide*>(owner));
}

void slideFilterLink(TCFilter& filter, TCObject* owner)
{
    filter.setSlideIfSlideFilter(static_cast<TCSlide*>(owner));
}

} // namespace

FND_DEFINE_CLASS(TCSlide, setUpTCSlideClass)

TCSlide::TCSlide()
    : TCAnimationPathSupport(*this, slidePathLink)
    , TCFilterSupport(*this, slideFilterLink)
{
}

TCSlide::~TCSlide() = default;

fnd::Ref<TCAssetVideo> TCSlide::asset() const
{
    // The reference is copied under the monitor, so the caller's asset stays alive even if another
    // thread replaces it at once.
    std::lock_guard guard(modelMonitor());
    return mAsset;
}

void TCSlide::setAsset(const fnd::Ref<TCAssetVideo>& asset)
{
    // Built before the lock, so the change ends after the monitor is released.
    ChangeGuard change(*this, "asset");
    std::lock_guard guard(modelMonitor());
    // Setting the same asset again must not run the forget and learn pair.
    if (asset == mAsset)
        return;
    // The asset must come from the slide's own montage; null passes and clears the link.
    if (asset && asset->montage() != montage()) {
        tc::detail::assertFailure("((inAsset == nil) || (inAsset.montage == mMontage))");
        return;
    }
    // The old asset forgets the slide before the new one learns it, so both ends agree once the
    // monitor is released.
    if (mAsset)
        mAsset->forgetSlide(*this);
    mAsset = asset;
    if (mAsset)
        mAsset->learnSlide(*this);
}

fnd::Ref<TCSong> TCSlide::song() const
{
    std::lock_guard guard(modelMonitor());
    return mSong;
}

void TCSlide::releaseSong()
{
    // Takes no lock itself: the callers, setSongForAsset and demolish, already hold the monitor.
    // They also keep a reference of their own, so the song outlives this call.
    if (!mSong)
        return;
    // Observers go first, while mSong still points at the song they were added to.
    for (const char* key : kSlideSongKeys)
        mSong->removeObserver(*this, key);
    mSong->setSlideIfSlideSong(nullptr);
    mSong = nullptr;
}

void TCSlide::setSongForAsset(const fnd::Ref<TCAssetAudio>& asset)
{
    fnd::Ref<TCSong> old; // let go after the monitor
    {
        std::lock_guard guard(modelMonitor());
        fnd::Ref<TCAssetAudio> current = mSong ? mSong->asset() : nullptr;
        // Asking for the current asset keeps the existing song and its settings. With no song, a
        // null asset also ends here.
        if (asset == current)
            return;
        // Null is refused when the present song has an asset, so this method replaces a song but
        // does not clear it.
        if (!asset || asset->montage() != montage()) {
            tc::detail::assertFailure("(inAsset.montage == mMontage)");
            return;
        }
        ChangeGuard change(*this, "song");
        old = mSong;
        releaseSong();
        // A new song is made instead of giving the old one another asset. It gets its asset, its
        // link to the slide and its observers before it is stored in mSong.
        fnd::Ref<TCSong> song = tcMakeFromScratch<TCSong>(montage());
        song->setAsset(asset);
        song->setSlideIfSlideSong(this);
        for (const char* key : kSlideSongKeys)
            song->addObserver(*this, key, fnd::ObservingOptions::None);
        mSong = std::move(song);
    }
}

void TCSlide::setStartTime(double seconds)
{
    ChangeGuard guard(*this, "startTime");
    // The range check sits in mAudio, which answers false for a value it refuses.
    if (!mAudio.defineStartTime(seconds))
        tc::detail::assertFailure("(inStartTime >= 0.)");
}

void TCSlide::setDuration(double seconds)
{
    ChangeGuard guard(*this, "duration");
    if (!mAudio.defineDuration(seconds))
        tc::detail::assertFailure("(inDuration >= 0.)");
}

void TCSlide::setAudioVolume(float volume)
{
    ChangeGuard guard(*this, "audioVolume");
    mAudio.volume = volume;
}

void TCSlide::setAudioDuckLevel(float level)
{
    ChangeGuard guard(*this, "audioDuckLevel");
    mAudioDuckLevel = level;
}

void TCSlide::setAudioFadeInDuration(double seconds)
{
    ChangeGuard guard(*this, "audioFadeInDuration");
    mAudio.fadeInDuration = seconds;
}

void TCSlide::setAudioFadeOutDuration(double seconds)
{
    ChangeGuard guard(*this, "audioFadeOutDuration");
    mAudio.fadeOutDuration = seconds;
}

void TCSlide::setAudioDuckInDuration(double seconds)
{
    ChangeGuard guard(*this, "audioDuckInDuration");
    mAudioDuckInDuration = seconds;
}

void TCSlide::setAudioDuckOutDuration(double seconds)
{
    ChangeGuard guard(*this, "audioDuckOutDuration");
    mAudioDuckOutDuration = seconds;
}

std::optional<fnd::String> TCSlide::frameID() const
{
    std::lock_guard guard(modelMonitor());
    return mFrameID;
}

void TCSlide::setFrameID(const std::optional<fnd::String>& identifier)
{
    ChangeGuard change(*this, "frameID");
    std::lock_guard guard(modelMonitor());
    mFrameID = identifier;
}

fnd::Value TCSlide::frameAttributeForKey(const fnd::String& key) const
{
    std::lock_guard guard(modelMonitor());
    // A slide without attributes gives an empty value, the same kind of answer as for no
    // dictionary at all.
    return mFrameAttributes ? mFrameAttributes->objectForKey(key) : fnd::Value();
}

void TCSlide::setFrameAttribute(const fnd::Value& value, const fnd::String& key)
{
    if (!value)
        return; // both are required
    ChangeGuard change(*this, "frameAttributes");
    std::lock_guard guard(modelMonitor());
    // The dictionary is created on first use and is mutable, because this method writes into it in
    // place.
    if (!mFrameAttributes)
        mFrameAttributes = fnd::Dictionary::createMutable();
    mFrameAttributes->setObject(value, key);
}

fnd::Ref<fnd::Dictionary> TCSlide::frameAttributes() const
{
    std::lock_guard guard(modelMonitor());
    // Callers get an empty dictionary, not null, when nothing was set, and otherwise a copy, so
    // their changes do not reach the slide.
    if (!mFrameAttributes)
        return fnd::Dictionary::create();
    return fnd::staticRefCast<fnd::Dictionary>(mFrameAttributes->copy());
}

void TCSlide::setFrameAttributes(const fnd::Ref<fnd::Dictionary>& attributes)
{
    ChangeGuard change(*this, "frameAttributes");
    std::lock_guard guard(modelMonitor());
    if (attributes == mFrameAttributes)
        return;
    // Copied as mutable because setFrameAttribute later writes into it; the caller's dictionary
    // stays untouched. Null clears the attributes.
    mFrameAttributes = attributes ? fnd::staticRefCast<fnd::Dictionary>(attributes->mutableCopy()) : nullptr;
}

std::optional<fnd::String> TCSlide::glidezoomType() const
{
    std::lock_guard guard(modelMonitor());
    return mGlidezoomType;
}

void TCSlide::setGlidezoomType(const std::optional<fnd::String>& type)
{
    ChangeGuard change(*this, "glidezoomType");
    std::lock_guard guard(modelMonitor());
    mGlidezoomType = type;
}

void TCSlide::setIndex(uint32_t index)
{
    ChangeGuard guard(*this, "index");
    mIndex = index;
}

TCTimingPlugLink TCSlide::timingPlug() const
{
    // The way goes from the slide to its container and on to the plug that holds it; if either is
    // missing, the link is empty.
    TCContainer* holder = container();
    fnd::Ref<TCPlug> plug = holder ? holder->superplug() : nullptr;
    // The local reference ends with this call, so the raw pointer travels with a weak link to the
    // plug.
    return plug ? TCTimingPlugLink { plug.get(), plug->weakLink() } : TCTimingPlugLink {};
}

fnd::Ref<TCSlide> TCSlide::snapshot() const
{
    // Made directly as a TCSlide, unlike TCPlug::snapshot, which asks the object's class for an
    // instance.
    fnd::Ref<TCSlide> copy = fnd::make<TCSlide>();
    _copySelfToSnapshot(*copy);
    return copy;
}

void TCSlide::_copySelfToSnapshot(TCSlide& target) const
{
    // A separate method, so that its return releases the monitor before the two set copies begin.
    copyFieldsToSnapshot(target);
    // The path and filter sets have locks of their own, taken with the
    // monitor released (a monitor is never held while a set lock is taken).
    copyAnimationPathsToSnapshot(target);
    copyFiltersToSnapshot(target);
}

void TCSlide::copyFieldsToSnapshot(TCSlide& target) const
{
    std::lock_guard guard(modelMonitor());
    // Asset and song are snapshotted in turn, not shared, so later edits to the originals do not
    // show in the copy. Fields are written directly, without change guards or observers.
    if (mAsset)
        target.mAsset = fnd::staticRefCast<TCAssetVideo>(mAsset->snapshot());
    if (mSong)
        target.mSong = mSong->snapshot();
    target.mIndex = mIndex;
    // Copies the start time, duration, volume and fades in one go, as they live in this one
    // member.
    target.mAudio = mAudio;
    target.mAudioDuckLevel = mAudioDuckLevel;
    target.mAudioDuckInDuration = mAudioDuckInDuration;
    target.mAudioDuckOutDuration = mAudioDuckOutDuration;
    target.mFrameID = mFrameID;
    // A mutable copy of its own, so that setFrameAttribute on one slide does not alter the other.
    if (mFrameAttributes)
        target.mFrameAttributes = fnd::staticRefCast<fnd::Dictionary>(mFrameAttributes->mutableCopy());
    target.mGlidezoomType = mGlidezoomType;
}

void TCSlide::observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change*, void*)
{
    // The path and filter supports see the notice first and stop it here if it was theirs.
    if (handleAnimationPathNotice(keyPath, object) || handleFilterNotice(keyPath, object))
        return;
    if (!dynamic_cast<TCSong*>(&object) || (keyPath != "builtVolume" && keyPath != "builtAudio"))
        return;
    std::string key(keyPath);
    // Passes the song's notice on under the same key: a builtVolume notice from the song becomes
    // one from the slide. No field changes between the two calls; the pair exists to inform the
    // slide's observers.
    willChangeValueForKey(key);
    didChangeValueForKey(key);
}

void TCSlide::demolish()
{
    // These hold the asset and song past the locked block, so they can be told after the monitor
    // is released.
    fnd::Ref<TCAssetVideo> asset;
    fnd::Ref<TCSong> song;
    {
        std::lock_guard guard(modelMonitor());
        asset = std::move(mAsset);
        mAsset = nullptr;
        // Copied before releaseSong(), which sets mSong to null. That call also removes the
        // observers, so the song's teardown below sends no notice to this slide.
        song = mSong;
        releaseSong();
        mFrameID.reset();
        mFrameAttributes = nullptr;
        mGlidezoomType.reset();
    }
    if (asset)
        asset->forgetSlide(*this);
    if (song)
        song->demolish();
    // Runs after the locked block, because the set locks must not be taken while the monitor is
    // held.
    demolishAnimationPaths();
    demolishFilters();
    mContainer = nullptr;
    // The base teardown comes last, after the slide's links are undone.
    TCObject::demolish();
}

fnd::Ref<fnd::Dictionary> TCSlide::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCObject::imprint();
    auto put = [&](const char* key, const fnd::Value& value) { result->setObject(value, tc::detail::imprintKey(key)); };
    {
        std::lock_guard guard(modelMonitor());
        if (mAsset) {
            // An asset with an id is stored by reference, one without is embedded whole. The
            // reader chooses by the slide's own id, so the two match when slide and asset both
            // have ids or both lack them.
            if (mAsset->objectID())
                put(kTCObjectKeySlideAssetID, fnd::Value(*mAsset->objectID()));
            else
                put(kTCObjectKeySlideAsset, fnd::Value(mAsset->imprint()));
        }
        if (mSong)
            put(kTCObjectKeySlideSong, fnd::Value(mSong->imprint()));
        if (mFrameID)
            put(kTCObjectKeySlideFrameID, fnd::Value(*mFrameID));
        // A copy goes into the imprint, so later attribute changes do not alter it.
        if (mFrameAttributes)
            put(kTCObjectKeySlideFrameAttributes, fnd::Value(mFrameAttributes->copy()));
        if (mGlidezoomType)
            put(kTCObjectKeySlideGlidezoomType, fnd::Value(*mGlidezoomType));
    }
    put(kTCObjectKeySlideIndex, fnd::Value(mIndex));
    mAudio.writeImprint(*result, kSlideTimingKeys);
    // Values equal to the reader's defaults are left out: a duck level of 0.5 is written, 1.0 is
    // not, and a missing level is read as 1.0. A changed default must be changed in both places.
    if (mAudioDuckLevel != 1.0f)
        put(kTCObjectKeySlideAudioDuckLevel, fnd::Value(mAudioDuckLevel));
    if (mAudioDuckInDuration > 0)
        put(kTCObjectKeySlideAudioDuckInDuration, fnd::Value(mAudioDuckInDuration));
    if (mAudioDuckOutDuration > 0)
        put(kTCObjectKeySlideAudioDuckOutDuration, fnd::Value(mAudioDuckOutDuration));
    if (countOfAnimationPaths() > 0)
        put(kTCObjectKeySlideAnimationPaths, fnd::Value(imprintsForAnimationPaths()));
    if (countOfFilters() > 0)
        put(kTCObjectKeySlideFilters, fnd::Value(imprintsForFilters()));
    return result;
}

bool TCSlide::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    // The base goes first, since the object id it reads decides below how the asset is found.
    if (!TCObject::initWithImprint(imprint, montage))
        return false;
    std::string_view name = className();
    auto real = [&](const char* key, double missing) { return tc::detail::imprintReal(imprint, key, name).value_or(missing); };
    // A slide with an id is live: it finds its asset in the montage and observes its song. One
    // without an id reads an embedded asset and adds no observers.
    bool live = objectID().has_value();

    fnd::Ref<TCAssetVideo> asset;
    if (live) {
        auto identifier = tc::detail::imprintString(imprint, kTCObjectKeySlideAssetID, name);
        // The montage's assets must already be registered here, which is why the loader reads them
        // before the root plug. Without a montage the asset stays empty.
        if (identifier && montage)
            asset = TCMontageServices::of(montage)->videoAssetForObjectID(*identifier);
    } else if (auto embedded = tc::detail::imprintDictionary(imprint, kTCObjectKeySlideAsset, name)) {
        asset = tc::detail::readChildImprint<TCAssetVideo>(fnd::Value(embedded), montage, name, kTCObjectKeySlideAsset);
    }
    fnd::Ref<TCSong> song;
    // The children are read before the monitor is taken; under it they are just linked.
    if (auto songImprint = tc::detail::imprintDictionary(imprint, kTCObjectKeySlideSong, name))
        song = tc::detail::readChildImprint<TCSong>(fnd::Value(songImprint), montage, name, kTCObjectKeySlideSong);
    {
        std::lock_guard guard(modelMonitor());
        if (asset) {
            mAsset = asset;
            // Completes the two-sided link, as setAsset does, so that demolish can undo it.
            mAsset->learnSlide(*this);
        }
        if (song) {
            song->setSlideIfSlideSong(this);
            if (live)
                for (const char* key : kSlideSongKeys)
                    song->addObserver(*this, key, fnd::ObservingOptions::None);
            mSong = std::move(song);
        }
        mFrameID = tc::detail::imprintString(imprint, kTCObjectKeySlideFrameID, name);
        // Made mutable, because setFrameAttribute writes into this dictionary.
        if (auto attributes = tc::detail::imprintDictionary(imprint, kTCObjectKeySlideFrameAttributes, name))
            mFrameAttributes = fnd::staticRefCast<fnd::Dictionary>(attributes->mutableCopy());
        mGlidezoomType = tc::detail::imprintString(imprint, kTCObjectKeySlideGlidezoomType, name);
    }
    // A missing index is read as 0, although imprint() writes it every time.
    mIndex = tc::detail::imprintUInt32(imprint, kTCObjectKeySlideIndex, name).value_or(0);
    mAudio.readEnvelopeFromImprint(imprint, kSlideTimingKeys, name);
    mAudioDuckLevel = static_cast<float>(real(kTCObjectKeySlideAudioDuckLevel, 1.0));
    mAudioDuckInDuration = real(kTCObjectKeySlideAudioDuckInDuration, 0);
    mAudioDuckOutDuration = real(kTCObjectKeySlideAudioDuckOutDuration, 0);
    // Start time and duration go through their setters, so file values meet the same range check
    // as any other caller's. A missing entry leaves the present value alone.
    if (auto start = tc::detail::imprintReal(imprint, kTCObjectKeySlideStartTime, name))
        setStartTime(*start);
    if (auto duration = tc::detail::imprintReal(imprint, kTCObjectKeySlideDuration, name))
        setDuration(*duration);
    // Paths and filters come last and outside the locked block, in keeping with their own locks.
    if (auto paths = tc::detail::imprintArray(imprint, kTCObjectKeySlideAnimationPaths, name))
        initAnimationPathsWithImprints(*paths);
    if (auto filters = tc::detail::imprintArray(imprint, kTCObjectKeySlideFilters, name))
        initFiltersWithImprints(*filters);
    return true;
}
