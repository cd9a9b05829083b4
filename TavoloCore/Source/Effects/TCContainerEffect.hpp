#pragma once
// TCContainerEffect: one effect of the show: the effect's id in the effect
// library, its settings, the slides it shows and the texts it prints (two
// indexed member sets). A text's change of its styled string, asset or key
// is announced as a change of "texts". A container made from scratch holds a
// "RandomSeed" setting that seeds the effect's randomness.
// Ownership: slides and texts are held by Ref and point back without owning.
// Threads: each member set follows TCIndexedMemberSet's rule (demolish holds
// the slide lock while it takes the text lock; nothing else holds both); the
// effect id and settings are handled under the container's monitor. Editing
// happens under the montage's lock.

#include "TavoloCore/Source/Containers/TCContainer.hpp"
#include "TavoloCore/Source/Objects/TCIndexedMemberSet.hpp"

#include "fnd/AttributedString.hpp"

#include <optional>
#include <vector>

class TCAsset;
class TCAssetVideo;
class TCSlide;
class TCText;

/// Keys of the effect attributes.
extern const char* const kTCEffectAttributePresetIDKey; // "PresetID"
extern const char* const kTCEffectAttributeQCPatchAttributesKey; // "QCPatchAttributes"
extern const char* const kTCEffectAttributeRandomSeedKey; // "RandomSeed"

class TCContainerEffect : public TCContainer {
    FND_CLASS(TCContainerEffect, TCContainer)
public:
    using SlideArray = TCIndexedMemberSet<TCSlide>::Ordered;
    using TextArray = TCIndexedMemberSet<TCText>::Ordered;

    TCContainerEffect();
    ~TCContainerEffect() override;
    /// The base initialiser, then a "RandomSeed" from 0 to 2^31 - 1.
    void initFromScratchWithMontage(TCMontage* montage) override;

    std::vector<fnd::Ref<TCSlide>> slides() const;
    size_t countOfSlides() const;
    SlideArray orderedSlides() const;
    fnd::Ref<TCSlide> slideAtIndex(size_t position) const;
    std::vector<fnd::Ref<TCSlide>> removeSlidesAtIndices(const fnd::IndexSet& positions);
    std::vector<fnd::Ref<TCSlide>> removeAllSlides();
    bool moveSlidesAtIndices(const fnd::IndexSet& positions, size_t destination);
    /// `count` empty slides appended.
    std::vector<fnd::Ref<TCSlide>> addSlides(size_t count);
    fnd::Ref<TCSlide> addSlide();
    fnd::Ref<TCSlide> insertSlideAtIndex(size_t position);
    /// One slide per asset (of this montage), in order; empty (nothing
    /// changed, one log line) when an asset is null or of another montage or
    /// the position is past the end.
    std::vector<fnd::Ref<TCSlide>> insertSlidesForAssets(const std::vector<fnd::Ref<TCAssetVideo>>& assets, size_t position);
    fnd::Ref<TCSlide> insertSlideForAsset(const fnd::Ref<TCAssetVideo>& asset, size_t position);
    std::vector<fnd::Ref<TCSlide>> addSlidesForAssets(const std::vector<fnd::Ref<TCAssetVideo>>& assets);
    fnd::Ref<TCSlide> addSlideForAsset(const fnd::Ref<TCAssetVideo>& asset);

    std::vector<fnd::Ref<TCText>> texts() const;
    size_t countOfTexts() const;
    TextArray orderedTexts() const;
    fnd::Ref<TCText> textAtIndex(size_t position) const;
    std::vector<fnd::Ref<TCText>> removeTextsAtIndices(const fnd::IndexSet& positions);
    std::vector<fnd::Ref<TCText>> removeAllTexts();
    bool moveTextsAtIndices(const fnd::IndexSet& positions, size_t destination);
    std::vector<fnd::Ref<TCText>> insertTextsForAttributedStrings(
        const std::vector<fnd::Ref<fnd::AttributedString>>& strings, size_t position);
    fnd::Ref<TCText> insertTextForAttributedString(const fnd::Ref<fnd::AttributedString>& string, size_t position);
    std::vector<fnd::Ref<TCText>> addTextsForAttributedStrings(const std::vector<fnd::Ref<fnd::AttributedString>>& strings);
    fnd::Ref<TCText> addTextForAttributedString(const fnd::Ref<fnd::AttributedString>& string);
    /// One text per asset (of this montage), each with the key.
    std::vector<fnd::Ref<TCText>> insertTextsForAssets(const std::vector<fnd::Ref<TCAsset>>& assets,
        const fnd::String& key, size_t position);
    fnd::Ref<TCText> insertTextForAsset(const fnd::Ref<TCAsset>& asset, const fnd::String& key, size_t position);
    std::vector<fnd::Ref<TCText>> addTextsForAssets(const std::vector<fnd::Ref<TCAsset>>& assets, const fnd::String& key);
    fnd::Ref<TCText> addTextForAsset(const fnd::Ref<TCAsset>& asset, const fnd::String& key);

    std::optional<fnd::String> effectID() const;
    void setEffectID(const std::optional<fnd::String>& identifier);
    fnd::Value effectAttributeForKey(const fnd::String& key) const;
    /// Sets one entry (value and key both required), making the dictionary on first use.
    void setEffectAttribute(const fnd::Value& value, const fnd::String& key);
    /// An unchangeable copy; empty when there is none.
    fnd::Ref<fnd::Dictionary> effectAttributes() const;
    void setEffectAttributes(const fnd::Ref<fnd::Dictionary>& attributes);

    void demolish() override;
    /// "slides", "texts", "effectID" and "effectAttributes"; the reader
    /// numbers slides and texts 0 to n - 1 in the order of their indexes.
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change* change,
        void* context) override;

private:
    bool checkSlidePosition(size_t position) const;
    bool checkTextPosition(size_t position) const;
    // Builds slides (over the assets, or `count` empty ones) and inserts them.
    std::vector<fnd::Ref<TCSlide>> insertBuiltSlides(const std::vector<fnd::Ref<TCAssetVideo>>* assets, size_t count,
        size_t position);
    std::vector<fnd::Ref<TCText>> insertBuiltTexts(std::vector<fnd::Ref<TCText>> built, size_t position);
    fnd::Ref<TCText> makeText(size_t index);
    void observeText(TCText& text);
    void unobserveText(TCText& text);

    TCIndexedMemberSet<TCSlide> mSlides;
    TCIndexedMemberSet<TCText> mTexts;
    std::optional<fnd::String> mEffectID; // guarded by the monitor
    fnd::Ref<fnd::Dictionary> mEffectAttributes; // guarded by the monitor
};
