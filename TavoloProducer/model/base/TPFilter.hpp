#pragma once
// TPFilter: an image filter hanging on a layer, container, effect or slide:
// the image filter's name (filter ID), a preset of the filter catalogue, the
// input values in the producer's form (fractions of the source image,
// geometry as text) under "filterAttributes", and the animation paths of its
// inputs. While bound to a model filter every edit is written through, the
// values converted to the model's units (TPFilterInputUnits) unless the
// owner is a slide, whose filters take the producer's values unchanged.
// A new filter carries the defaults of its image filter and preset
// (TPUtilities::defaultAttributesForTPFilter); a rebuilt one only what the
// model stored. A copy keeps the input values and copies the paths.
// Decided here: a bound filter whose preset is set to none writes "Default";
// a removed value removes its key from the model's "CIFilterAttributes";
// a filter its owner does not list has index -1.
// Ownership: owned by its owner's list; the owner link is a plain pointer
// set only by the owner. Owns its paths; shares its model filter while bound.
// Threads: the caller's; no lock of its own.

#include "TavoloProducer/model/base/TPAnimationPath.hpp"
#include "TavoloProducer/model/base/TPChildMap.hpp"
#include "TavoloProducer/model/base/TPSupport.hpp"

#include "TavoloCore/Source/Filters/TCFilter.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/ScriptingSpecifier.hpp"

#include <optional>

class TPFilter : public fnd::Object, public fnd::Coding, public TPAnimationSupport {
    FND_CLASS(TPFilter, fnd::Object)
public:
    TPFilter();
    ~TPFilter() override;
    /// Preset "Default" and the defaults of the image filter and preset.
    static fnd::Ref<TPFilter> filterWithFilterID(const fnd::String& filterID);
    static fnd::Ref<TPFilter> filterWithID(const fnd::String& filterID) { return filterWithFilterID(filterID); }

    const std::optional<fnd::String>& filterID() const noexcept { return mFilterID; }
    void setFilterID(const std::optional<fnd::String>& filterID);
    /// None until set ("Default" from filterWithFilterID).
    const std::optional<fnd::String>& presetID() const noexcept { return mPresetID; }
    void setPresetID(const std::optional<fnd::String>& presetID);
    /// Input key to value in producer form.
    fnd::Ref<fnd::Dictionary> filterAttributes() const;
    fnd::Value filterAttributeForKey(const fnd::String& key) const;
    /// Nil removes the key. Undo sets the value held before (or removes the key again).
    void setFilterAttributeForKey(const fnd::Value& value, const fnd::String& key);
    /// The catalogue's defaults through setFilterAttributeForKey.
    void setDefaults();
    const fnd::Ref<fnd::Dictionary>& attributes() const noexcept { return mAttributes; }

    /// Position in the owner's filters; -1 without an owner or when it does not list the filter.
    int64_t index() const;
    TPFilterSupport* parent() const noexcept { return mParent; }
    /// Raises "ManyToOneException" when it has an owner and `owner` is not null.
    void setParent(TPFilterSupport* owner);
    const fnd::Ref<TCFilter>& modelFilter() const noexcept { return mModelFilter; }
    /// Binds: writes ID, preset, converted values and the paths; none unbinds the paths.
    void setFilter(fnd::Ref<TCFilter> filter);
    /// After loading: preset, values (converted back) and paths from the model.
    void recreateWithFilter(fnd::Ref<TCFilter> filter);
    fnd::UndoManager* undoManager() const { return mParent ? mParent->filterUndoManager() : nullptr; }

    /// A producer value of input `key` in the model's units (unchanged on a slide).
    fnd::Value convertTPAttributeToTCAttribute(const fnd::Value& value, const fnd::String& key) const;
    fnd::Value convertTCAttributeToTPAttribute(const fnd::Value& value, const fnd::String& key) const;

    // TPAnimationSupport.
    std::map<std::string, fnd::Ref<TPAnimationPath>> animationPaths() const override { return mAnimationPaths.items(); }
    fnd::Ref<TPAnimationPath> animationPathForKey(const fnd::String& key) const override { return mAnimationPaths.at(key); }
    /// Undoing a replacement puts the replaced path back.
    void setAnimationPathForKey(const fnd::Ref<TPAnimationPath>& path, const fnd::String& key) override;
    void removeAnimationPathForKey(const fnd::String& key) override;
    fnd::UndoManager* animationUndoManager() const override { return undoManager(); }
    std::optional<TPPhaseDurations> animationPhaseDurations() const override;
    TPFilter* animationOwnerFilter() override { return this; }

    /// "filters" at `index` of `container`; none at -1.
    fnd::Ref<fnd::scripting::IndexSpecifier> objectSpecifierIn(fnd::Ref<fnd::scripting::ObjectSpecifier> container,
        const fnd::String& containerClass) const;

    /// A detached, unbound copy with the values and copies of the paths.
    fnd::Ref<fnd::Object> copy() const override;
    /// "attributes" (with "filterID" and "presetID") and "animationPath".
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;
    fnd::String description() const override;
    fnd::String fullDebugLog() const { return fnd::String::format("\n%@\n", description()); }
    void dump() const;

private:
    TPChildMapHooks<TPFilter, TPAnimationPath> animationPathHooks();
    void writeModelAttributes();

    std::optional<fnd::String> mFilterID;
    std::optional<fnd::String> mPresetID;
    fnd::Ref<fnd::Dictionary> mAttributes;
    TPChildMap<TPFilter, TPAnimationPath> mAnimationPaths;
    fnd::Ref<TCFilter> mModelFilter;
    TPFilterSupport* mParent = nullptr;
};
