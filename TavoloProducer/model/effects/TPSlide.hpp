#pragma once
// TPSlide: one photo or movie shown by an effect: its media path, an
// optional frame (TPFrame), filters, pan-and-zoom animation paths (keys
// "center", "scale", "angle"), the part of a movie used (start time and
// duration), its audio settings and its sizing mode. Every edit is written
// through to the model slide (TCSlide) the effect binds it to.
//
// Start time, duration and volume hold -1 for "unset": unset times follow
// the media facts (the document's, else the asset catalogue's), an unset
// volume reads as 1. Undo restores exactly what was stored, unset included.
// Safe timing (the document attribute "enforceSafeTiming") keeps start time
// and duration within the movie's length.
// The slide's place in its effect (show time, show duration, display time)
// comes from the show-time script of the effect's image slot.
// Slide filters take the producer's input values unchanged; a copy keeps
// the frame, filters and paths (as copies).
//
// Ownership: owned by its effect's list; the effect link is a plain pointer
// set only by the effect. Owns its frame, filters and paths; shares its
// model slide while bound.
// Threads: the caller's; no lock of its own but the montage's around list edits.

#include "TavoloProducer/model/base/TPAnimationPath.hpp"
#include "TavoloProducer/model/base/TPChildList.hpp"
#include "TavoloProducer/model/base/TPChildMap.hpp"
#include "TavoloProducer/model/base/TPFilter.hpp"
#include "TavoloProducer/model/base/TPSupport.hpp"

#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/ScriptingSpecifier.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>

class TPEffect;
class TPFrame;
class TPDocumentServices;

extern const char* const kTPSlideSizingModeCrop; ///< "Crop to Fit"
extern const char* const kTPSlideSizingModeFit; ///< "Scale to Fit"
extern const char* const kTPSlideSizingModeLinear; ///< "Linear"
extern const char* const kTPSlideAnimatedCropCenterKey; ///< "center"
extern const char* const kTPSlideAnimatedCropZoomKey; ///< "scale"
extern const char* const kTPSlideAnimatedCropRotationKey; ///< "angle"

/// The unset start time, duration or volume of a slide.
inline constexpr double kTPSlideUnset = -1.0;

class TPSlide : public fnd::Object, public fnd::Coding, public TPFilterSupport, public TPAnimationSupport {
    FND_CLASS(TPSlide, fnd::Object)
public:
    TPSlide();
    explicit TPSlide(std::optional<fnd::String> path);
    ~TPSlide() override;
    /// An empty slot.
    static fnd::Ref<TPSlide> slide();
    static fnd::Ref<TPSlide> slideWithPath(const fnd::String& path);

    TPEffect* parentEffect() const noexcept { return mParentEffect; }
    /// Raises "ManyToOneException" when it has an effect and `effect` is not null.
    void setParentEffect(TPEffect* effect);
    /// -1 without an effect; the model slide's index while bound; else the position in the effect.
    int64_t index() const;
    TPDocumentServices* parentDocument() const;
    fnd::UndoManager* undoManager() const;

    // Media.
    const std::optional<fnd::String>& path() const noexcept { return mPath; }
    /// Clears the explicit absolute path; a bound slide gets the montage's asset for the path.
    void setPath(const std::optional<fnd::String>& path);
    /// The explicit one, the bound asset's working path, a library key
    /// resolved by the document, or the path itself.
    std::optional<fnd::String> absolutePath() const;
    /// Not undoable; a bound slide's asset takes it as working path.
    void setAbsolutePath(const std::optional<fnd::String>& path);
    bool hasMovie() const;
    /// "origDuration" of the attributes, 0 when absent.
    double maxDuration() const;
    /// 9.223372036854776e18: slides do not know their aspect ratio.
    double aspectRatio() const noexcept { return 9223372036854775807.0; }

    // Frame.
    const fnd::Ref<TPFrame>& frame() const noexcept { return mFrame; }
    void setFrame(const fnd::Ref<TPFrame>& frame);

    // Timing and audio (-1: unset).
    /// The stored start time, or the media's when unset.
    double startTime() const;
    void setStartTime(double seconds);
    double duration() const;
    void setDuration(double seconds);
    /// 1 while unset.
    double audioVolume() const noexcept { return mVolume == kTPSlideUnset ? 1.0 : mVolume; }
    void setAudioVolume(double volume);
    double storedStartTime() const noexcept { return mStartTime; }
    double storedDuration() const noexcept { return mDuration; }
    double storedAudioVolume() const noexcept { return mVolume; }
    double audioFadeInDuration() const noexcept { return mFadeIn; }
    void setAudioFadeInDuration(double seconds);
    double audioFadeOutDuration() const noexcept { return mFadeOut; }
    void setAudioFadeOutDuration(double seconds);
    double audioDuckInDuration() const noexcept { return mDuckIn; }
    void setAudioDuckInDuration(double seconds);
    double audioDuckOutDuration() const noexcept { return mDuckOut; }
    void setAudioDuckOutDuration(double seconds);
    double audioDuckLevel() const noexcept { return mDuckLevel; }
    void setAudioDuckLevel(double level);
    /// The slide's own, else the effect's default for its image slot.
    std::optional<fnd::String> sizingMode() const;
    void setSizingMode(const std::optional<fnd::String>& mode);

    // Place in the effect.
    /// Runs the slot's show-time script; false without a script (the
    /// out-values then stay as given).
    bool determineShowTime(double* time, double* duration) const;
    double showTime() const;
    double showDuration() const;
    double showDisplayTime() const;

    // User information (not written to the model, not announced).
    fnd::Value userInfoAttributeForKey(const fnd::String& key) const;
    void setUserInfoAttributeForKey(const fnd::Value& value, const fnd::String& key);
    const fnd::Ref<fnd::Dictionary>& attributes() const noexcept { return mAttributes; }

    // TPFilterSupport: mirrored into the model slide's filters.
    const std::vector<fnd::Ref<TPFilter>>& filters() const override { return mFilters.items(); }
    void addFilter(const fnd::Ref<TPFilter>& filter) override;
    void addFilters(const std::vector<fnd::Ref<TPFilter>>& filters) override;
    void insertFiltersAtIndex(const std::vector<fnd::Ref<TPFilter>>& filters, int64_t index) override;
    void removeFiltersAtIndices(const fnd::IndexSet& indexes) override;
    void removeAllFilters() override;
    /// A filter at k goes to t - 1 when k < t, else to t; the model slide follows.
    void moveFiltersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index) override;
    fnd::UndoManager* filterUndoManager() const override { return undoManager(); }
    std::optional<TPPhaseDurations> filterPhaseDurations() const override;
    bool convertsFilterInputs() const override { return false; }

    // TPAnimationSupport: mirrored into the model slide's paths; undoing a
    // replacement puts the replaced path back.
    std::map<std::string, fnd::Ref<TPAnimationPath>> animationPaths() const override { return mAnimationPaths.items(); }
    fnd::Ref<TPAnimationPath> animationPathForKey(const fnd::String& key) const override { return mAnimationPaths.at(key); }
    void setAnimationPathForKey(const fnd::Ref<TPAnimationPath>& path, const fnd::String& key) override;
    void removeAnimationPathForKey(const fnd::String& key) override;
    fnd::UndoManager* animationUndoManager() const override { return undoManager(); }
    std::optional<TPPhaseDurations> animationPhaseDurations() const override { return filterPhaseDurations(); }

    // Binding.
    const fnd::Ref<TCSlide>& modelSlide() const noexcept { return mModelSlide; }
    /// Binds: frame, sizing mode, filters, paths, set times and audio go to the model.
    void setSlide(fnd::Ref<TCSlide> slide);
    /// After loading: frame, values, filters and paths from the model, nothing written back.
    void recreateWithSlide(fnd::Ref<TCSlide> slide);
    /// Empties the filters and paths through their remove operations.
    void cleanup();

    // Scripting.
    size_t countOfFilter() const noexcept { return mFilters.count(); }
    const fnd::Ref<TPFilter>& objectInFilterAtIndex(int64_t index) const { return mFilters.at(index); }
    void insertObjectInFilterAtIndex(const fnd::Ref<TPFilter>& filter, int64_t index) { insertFiltersAtIndex({ filter }, index); }
    void removeObjectFromFilterAtIndex(int64_t index);
    void replaceObjectInFilterAtIndex(int64_t index, const fnd::Ref<TPFilter>& filter);
    /// key -> {"times": [double], "values": [4-byte point block for "center", else double]}.
    fnd::Ref<fnd::Dictionary> scriptingAnimations() const;
    /// Reads such a map; "center" blocks hold two signed 16-bit fields.
    void setScriptingAnimations(const fnd::Dictionary* map);
    /// {} without a frame, else "frameID" and "presetID".
    fnd::Ref<fnd::Dictionary> scriptingFrame() const;
    void setScriptingFrame(const fnd::Dictionary* table);
    /// "slides" at `index` of the effect's specifier; none at -1.
    fnd::Ref<fnd::scripting::IndexSpecifier> objectSpecifier() const;

    /// Detached and unbound, with the timing, audio, sizing mode, path and
    /// copies of the frame, filters and paths; no user information.
    fnd::Ref<fnd::Object> copy() const override;
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;
    fnd::String description() const override;
    fnd::String fullDebugLog() const;
    void dump() const;

private:
    TPChildListHooks<TPSlide, TPFilter> filterHooks();
    TPChildMapHooks<TPSlide, TPAnimationPath> animationPathHooks();
    TCMontage* montage() const;
    bool safeTiming() const;
    double mediaLength() const;
    fnd::Ref<fnd::Dictionary> slotInfo() const;
    template<class Write>
    void setAudioField(double TPSlide::*field, double value, std::string_view key, void (TPSlide::*setter)(double), Write write);

    fnd::Ref<TPFrame> mFrame;
    fnd::Ref<fnd::Dictionary> mAttributes;
    std::optional<fnd::String> mPath;
    std::optional<fnd::String> mCachedAbsolutePath;
    TPChildList<TPSlide, TPFilter> mFilters;
    TPChildMap<TPSlide, TPAnimationPath> mAnimationPaths;
    fnd::Ref<TCSlide> mModelSlide;
    TPEffect* mParentEffect = nullptr;

    double mStartTime = kTPSlideUnset;
    double mDuration = kTPSlideUnset;
    double mFadeIn = 0;
    double mFadeOut = 0;
    double mDuckIn = 0;
    double mDuckOut = 0;
    double mDuckLevel = 1.0;
    double mVolume = kTPSlideUnset;
    std::optional<fnd::String> mSizingMode;
};
