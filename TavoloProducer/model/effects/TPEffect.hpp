#pragma once
// TPEffect: one effect of an effect container: an entry of the effect
// catalogue (effect ID and preset) with its attribute map, the slides that
// fill its image slots, the texts of its text slots, its filters, animation
// paths, optional playlist, geometry, audio priority, random seed and three
// phase durations (phase in, main, phase out).
//
// In the model an effect is a model effect container (ID, preset, attribute
// map, seed, slides, texts, playlist) and, only while its container is in
// parallel form, a parallel plug of its own (geometry, durations, audio
// priority, filters, paths). Without a plug its durations live on the
// container's plug. A geometry edit away from the defaults, a filter or an
// animation path asks the container for the parallel form; going back to
// plain lets it return to the direct form.
//
// Replace mode (`replaceSlides`): the effect keeps one slide per image slot;
// removed slides are replaced by empty ones and a change of effect ID adds
// or removes slides, announced with "TPEffect Did Add Slides Notification" /
// "TPEffect Did Remove Slides Notification" (user info "slides").
//
// Ownership: owns its slides, texts, filters, paths and playlist; shares its
// model container and plug; the container link is a plain pointer set only
// by the container.
// Threads: the caller's; no lock of its own but the montage's around model edits.

#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/base/TPAnimationPath.hpp"
#include "TavoloProducer/model/base/TPChildList.hpp"
#include "TavoloProducer/model/base/TPChildMap.hpp"
#include "TavoloProducer/model/base/TPFilter.hpp"
#include "TavoloProducer/model/base/TPSupport.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/effects/TPText.hpp"

#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/Object.hpp"
#include "fnd/ScriptingSpecifier.hpp"

#include <cstdint>
#include <optional>
#include <vector>

class TPEffectContainer;
class TPDocumentServices;
class TCMontage;
class TCPlug;

extern const char* const TPEffectDidAddSlidesNotification; ///< "TPEffect Did Add Slides Notification"
extern const char* const TPEffectDidRemoveSlidesNotification; ///< "TPEffect Did Remove Slides Notification"

class TPEffect : public fnd::Object, public fnd::Coding, public TPFilterSupport, public TPAnimationSupport, public TPAudioSupport {
    FND_CLASS(TPEffect, fnd::Object)
public:
    /// A text slot's string: plain text (styled as the slot's default) or a
    /// styled string used as it is.
    using TextSource = fnd::Value;
    using Paths = std::vector<std::optional<fnd::String>>;

    TPEffect();
    ~TPEffect() override;
    /// Catalogue defaults, then texts from `strings` and slides from `paths`.
    TPEffect(const fnd::String& effectID, const std::optional<std::vector<TextSource>>& strings, const std::optional<Paths>& paths,
        bool makeSlides);
    static fnd::Ref<TPEffect> effectWithEffectID(const fnd::String& effectID);
    static fnd::Ref<TPEffect> effectWithEffectIDAndPaths(const fnd::String& effectID, const std::optional<Paths>& paths);
    /// Texts only, no slides.
    static fnd::Ref<TPEffect> effectWithEffectIDAndStrings(const fnd::String& effectID, const std::optional<std::vector<TextSource>>& strings);
    static fnd::Ref<TPEffect> effectWithEffectIDStringsPaths(
        const fnd::String& effectID, const std::optional<std::vector<TextSource>>& strings, const std::optional<Paths>& paths);

    // Catalogue entry and attributes.
    const std::optional<fnd::String>& effectID() const noexcept { return mEffectID; }
    void setEffectID(const std::optional<fnd::String>& effectID);
    /// "Default" while none is stored.
    fnd::String presetID() const;
    void setPresetID(const std::optional<fnd::String>& presetID);
    /// The map under "effectAttributes" (an empty one when none).
    fnd::Ref<fnd::Dictionary> effectAttributes() const;
    fnd::Value effectAttributeForKey(const fnd::String& key) const;
    /// Nil removes the key. Not announced.
    void setEffectAttributeForKey(const fnd::Value& value, const fnd::String& key);
    const fnd::Ref<fnd::Dictionary>& attributes() const noexcept { return mAttributes; }

    // Geometry (any value accepted; the model refuses what it cannot take).
    double opacity() const noexcept { return mOpacity; }
    void setOpacity(double opacity);
    fnd::Point position() const noexcept { return mPosition; }
    void setPosition(fnd::Point position);
    double zPosition() const noexcept { return mZPosition; }
    void setZPosition(double z);
    fnd::Size size() const noexcept { return mSize; }
    void setSize(fnd::Size size);
    double rotationAngle() const noexcept { return mRotationAngle; }
    void setRotationAngle(double angle);
    double xRotationAngle() const noexcept { return mXRotationAngle; }
    void setXRotationAngle(double angle);
    double yRotationAngle() const noexcept { return mYRotationAngle; }
    void setYRotationAngle(double angle);

    // Timing: NaN and negative values are ignored; safe timing raises a
    // value so the full duration reaches the container's minimum.
    double phaseInDuration() const noexcept { return mPhaseInDuration; }
    void setPhaseInDuration(double seconds);
    double phaseOutDuration() const noexcept { return mPhaseOutDuration; }
    void setPhaseOutDuration(double seconds);
    double mainDuration() const noexcept { return mMainDuration; }
    void setMainDuration(double seconds);
    double fullDuration() const noexcept { return mPhaseInDuration + mMainDuration + mPhaseOutDuration; }
    double timeIn() const noexcept { return mTimeIn; }

    int64_t audioPriority() const noexcept { return mAudioPriority; }
    void setAudioPriority(int64_t priority);
    /// -1: not chosen yet (binding takes the model's).
    int64_t randomSeed() const noexcept { return mRandomSeed; }
    void setRandomSeed(int64_t seed);
    bool replaceSlides() const noexcept { return mReplaceSlides; }
    void setReplaceSlides(bool replace) { mReplaceSlides = replace; }

    // Queries.
    /// -1 without a container; bound: the plug's z index (0 without a plug);
    /// else the position in the container.
    int64_t zIndex() const;
    bool supportsUnlimitedSlides() const;
    bool isTextOnly() const { return mSlides.empty() && !mTexts.empty(); }
    TPEffectContainer* parentContainer() const noexcept { return mParentContainer; }

    // Slides ("slides" is announced by the effect itself).
    const std::vector<fnd::Ref<TPSlide>>& slides() const noexcept { return mSlides.items(); }
    void addSlide(const fnd::Ref<TPSlide>& slide);
    void addSlides(const std::vector<fnd::Ref<TPSlide>>& slides);
    void insertSlidesAtIndex(const std::vector<fnd::Ref<TPSlide>>& slides, int64_t index);
    /// Nothing for an empty set or an index past the list; in replace mode
    /// the removed slides are replaced by empty ones.
    void removeSlidesAtIndices(const fnd::IndexSet& indexes);
    void removeAllSlides();
    /// Replaces in place: the count stays; one replacement notice.
    void replaceSlideAtIndexWithSlide(int64_t index, const fnd::Ref<TPSlide>& slide);
    void replaceSlideAtIndex(const fnd::Ref<TPSlide>& slide, int64_t index) { replaceSlideAtIndexWithSlide(index, slide); }
    void moveSlidesFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index);

    // Texts ("texts" is announced by the effect itself).
    const std::vector<fnd::Ref<TPText>>& texts() const noexcept { return mTexts.items(); }
    void addText(const fnd::Ref<TPText>& text);
    void addTexts(const std::vector<fnd::Ref<TPText>>& texts);
    void insertTextsAtIndex(const std::vector<fnd::Ref<TPText>>& texts, int64_t index);
    void removeTextsAtIndices(const fnd::IndexSet& indexes);
    void removeAllTexts();
    void moveTextsFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index);

    // TPFilterSupport: on the effect's plug; a first filter asks for the parallel form.
    const std::vector<fnd::Ref<TPFilter>>& filters() const override { return mFilters.items(); }
    void addFilter(const fnd::Ref<TPFilter>& filter) override;
    void addFilters(const std::vector<fnd::Ref<TPFilter>>& filters) override;
    void insertFiltersAtIndex(const std::vector<fnd::Ref<TPFilter>>& filters, int64_t index) override;
    void removeFiltersAtIndices(const fnd::IndexSet& indexes) override;
    void removeAllFilters() override;
    /// Producer list and plug end in the same order.
    void moveFiltersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index) override;
    fnd::UndoManager* filterUndoManager() const override { return undoManager(); }
    std::optional<TPPhaseDurations> filterPhaseDurations() const override { return phaseDurations(); }

    // TPAnimationSupport: on the effect's plug; a path on a plugless bound
    // effect asks for the parallel form, so it is played and saved.
    std::map<std::string, fnd::Ref<TPAnimationPath>> animationPaths() const override { return mAnimationPaths.items(); }
    fnd::Ref<TPAnimationPath> animationPathForKey(const fnd::String& key) const override { return mAnimationPaths.at(key); }
    void setAnimationPathForKey(const fnd::Ref<TPAnimationPath>& path, const fnd::String& key) override;
    void removeAnimationPathForKey(const fnd::String& key) override;
    fnd::UndoManager* animationUndoManager() const override { return undoManager(); }
    std::optional<TPPhaseDurations> animationPhaseDurations() const override { return phaseDurations(); }
    /// Phase in, main and phase out, the time line of its slides and paths.
    TPPhaseDurations phaseDurations() const noexcept { return { mPhaseInDuration, mMainDuration, mPhaseOutDuration }; }

    // TPAudioSupport: bound to the model container's playlist.
    fnd::Ref<TPAudioPlaylist> audioPlaylist() const override { return mAudioPlaylist; }
    void setAudioPlaylist(const fnd::Ref<TPAudioPlaylist>& playlist) override;
    TPDocumentServices* documentForAudio() const override { return documentServices(); }

    // Internal.
    /// Raises "ManyToOneException" when it has a container and `container` is not null.
    void setParentContainer(TPEffectContainer* container);
    const fnd::Ref<TCPlugParallel>& plug() const noexcept { return mPlug; }
    /// Binds a parallel plug (pushes geometry, durations, filters, paths) or unbinds with none.
    void setPlug(fnd::Ref<TCPlugParallel> plug);
    const fnd::Ref<TCContainerEffect>& container() const noexcept { return mContainer; }
    /// Binds a model effect container (ID, preset, map, seed, slides, texts, playlist) or unbinds.
    void setContainer(fnd::Ref<TCContainerEffect> container);
    /// Whether the effect needs a parallel plug of its own.
    bool needsParallelizer() const;
    /// Fits the durations into the container's duration (no undo, no safe timing).
    void scaleMainDuration();
    /// After loading: rebuilds from the model container and the plug showing
    /// it (a parallel plug, or the container's own). Writes nothing back.
    void recreateWithContainerAndPlug(const fnd::Ref<TCContainerEffect>& container, const fnd::Ref<TCPlug>& plug);
    /// Empties the effect through its own remove operations.
    void cleanup();

    // Private helpers of creation and replace mode.
    void createSlidesWithPaths(const std::optional<Paths>& paths);
    void createTextsWithStrings(const std::optional<std::vector<TextSource>>& strings);
    void createTextsWithDefaultStrings();
    void replaceTextsWithStrings(const std::vector<TextSource>& strings);
    void reconfigureSlides();

    // Scripting.
    size_t countOfSlides() const noexcept { return mSlides.count(); }
    const fnd::Ref<TPSlide>& objectInSlidesAtIndex(int64_t index) const { return mSlides.at(index); }
    void insertObjectInSlidesAtIndex(const fnd::Ref<TPSlide>& slide, int64_t index) { insertSlidesAtIndex({ slide }, index); }
    void removeObjectFromSlidesAtIndex(int64_t index);
    /// Replaces in place (the count stays).
    void replaceObjectInSlidesAtIndex(int64_t index, const fnd::Ref<TPSlide>& slide) { replaceSlideAtIndexWithSlide(index, slide); }
    size_t countOfTexts() const noexcept { return mTexts.count(); }
    const fnd::Ref<TPText>& objectInTextsAtIndex(int64_t index) const { return mTexts.at(index); }
    void insertObjectInTextsAtIndex(const fnd::Ref<TPText>& text, int64_t index) { insertTextsAtIndex({ text }, index); }
    void removeObjectFromTextsAtIndex(int64_t index);
    void replaceObjectInTextsAtIndex(int64_t index, const fnd::Ref<TPText>& text);
    size_t countOfFilters() const noexcept { return mFilters.count(); }
    const fnd::Ref<TPFilter>& objectInFiltersAtIndex(int64_t index) const { return mFilters.at(index); }
    void insertObjectInFiltersAtIndex(const fnd::Ref<TPFilter>& filter, int64_t index) { insertFiltersAtIndex({ filter }, index); }
    void removeObjectFromFiltersAtIndex(int64_t index);
    void replaceObjectInFiltersAtIndex(int64_t index, const fnd::Ref<TPFilter>& filter);
    double xPosition() const noexcept { return mPosition.x; }
    void setXPosition(double x) { setPosition({ x, mPosition.y }); }
    double yPosition() const noexcept { return mPosition.y; }
    void setYPosition(double y) { setPosition({ mPosition.x, y }); }
    double width() const noexcept { return mSize.width; }
    void setWidth(double width) { setSize({ width, mSize.height }); }
    double height() const noexcept { return mSize.height; }
    void setHeight(double height) { setSize({ mSize.width, height }); }
    /// The catalogue's three durations through the setters.
    void setupDefaultDurations();
    /// key -> {"times": [double], "values": [4-byte point block or double]}.
    fnd::Ref<fnd::Dictionary> scriptingAnimations() const;
    /// Reads such a map; the point blocks hold two signed 16-bit fields.
    /// A block shorter than 4 bytes or a non-numeric time is skipped.
    void setScriptingAnimations(const fnd::Dictionary* map);
    /// "effects" at `zIndex` of the container's specifier; none at -1.
    fnd::Ref<fnd::scripting::IndexSpecifier> objectSpecifier() const;

    /// Detached, unbound, with copies of the children; an empty attribute
    /// map, seed -1 and replace mode off.
    fnd::Ref<fnd::Object> copy() const override;
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;

    fnd::String description() const override;
    fnd::String fullDebugLog() const;
    void dump() const;

    TPDocumentServices* documentServices() const;
    fnd::UndoManager* undoManager() const;

private:
    enum class DurationField { PhaseIn, Main, PhaseOut };
    void setDurationField(DurationField field, double seconds);
    double& durationRef(DurationField field);
    // The geometry rule: store, then ask for a form or write the plug.
    template<class T, class Write>
    void applyGeometry(T TPEffect::*field, const T& value, const T& defaultValue, std::string_view key, Write write);
    // The plug that carries the effect's time line: its own, or the container's.
    TCPlug* timelinePlug() const;
    TCMontage* montage() const;
    TCMontage* lockedMontage() const;
    TPChildListHooks<TPEffect, TPSlide> slideHooks(bool notify);
    TPChildListHooks<TPEffect, TPText> textHooks();
    TPChildListHooks<TPEffect, TPFilter> filterHooks();
    TPChildMapHooks<TPEffect, TPAnimationPath> animationPathHooks();
    void bindSlide(TPSlide& slide, size_t position);
    void postSlides(const char* name, const std::vector<fnd::Ref<TPSlide>>& slides);
    int64_t imageCount() const;

    TPChildList<TPEffect, TPSlide> mSlides;
    TPChildList<TPEffect, TPText> mTexts;
    TPChildList<TPEffect, TPFilter> mFilters;
    TPChildMap<TPEffect, TPAnimationPath> mAnimationPaths;
    fnd::Ref<TPAudioPlaylist> mAudioPlaylist;
    fnd::Ref<fnd::Dictionary> mAttributes;
    TPEffectContainer* mParentContainer = nullptr;
    fnd::Ref<TCContainerEffect> mContainer;
    fnd::Ref<TCPlugParallel> mPlug;
    bool mReplaceSlides = false;

    double mOpacity = 1.0;
    fnd::Point mPosition { 0, 0 };
    double mZPosition = 0;
    fnd::Size mSize { 2.0, 2.0 };
    double mRotationAngle = 0;
    double mXRotationAngle = 0;
    double mYRotationAngle = 0;
    double mTimeIn = 0;
    double mPhaseInDuration = 0;
    double mPhaseOutDuration = 0;
    double mMainDuration = 0;
    std::optional<fnd::String> mEffectID;
    std::optional<fnd::String> mPresetID;
    int64_t mAudioPriority = 0;
    int64_t mRandomSeed = -1;
};
