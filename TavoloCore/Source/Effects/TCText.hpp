#pragma once
// TCText: a text printed by an effect container: a styled string of its own,
// or a reference to a text kept in an asset under a key.
// Ownership: the asset is held by Ref and lists the text without retaining
// it; the container is a plain back link; the styled string is a copy.
// Threads: the styled string, key and asset are read and written under the
// text's monitor; the index and container link are set under the montage's lock.

#include "TavoloCore/Source/Objects/TCObject.hpp"

#include "fnd/AttributedString.hpp"

#include <cstdint>
#include <optional>

class TCAsset;
class TCContainerEffect;

class TCText : public TCObject {
    FND_CLASS(TCText, TCObject)
public:
    TCText();
    ~TCText() override;

    fnd::Ref<fnd::AttributedString> attributedString() const;
    /// Keeps an unchangeable copy (or none).
    void setAttributedString(const fnd::Ref<fnd::AttributedString>& text);
    std::optional<fnd::String> keyInAsset() const;
    void setKeyInAsset(const std::optional<fnd::String>& key);
    fnd::Ref<TCAsset> asset() const;
    /// Moves the text's registration from the held asset to the new one.
    void setAsset(const fnd::Ref<TCAsset>& asset);

    /// Position among the container's texts, set by the container only.
    uint32_t index() const noexcept { return mIndex; }
    void setIndex(uint32_t index);
    TCContainerEffect* container() const noexcept { return mContainer; }
    void setContainer(TCContainerEffect* container) noexcept { mContainer = container; }

    void demolish() override;
    /// "attributedString" is a keyed archive of the styled string. A stored
    /// archive that cannot be decoded (a class not allowed, a broken graph)
    /// leaves the text without a string and is written back unchanged.
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;

    /// Allows a class of attribute values (a font, a colour, a paragraph
    /// style) in the archives of every text from now on; the library that
    /// owns the class registers it once. Thread-safe.
    static void allowAttributeValueClass(const fnd::ClassInfo& cls);

private:
    uint32_t mIndex = 0;
    fnd::Ref<fnd::AttributedString> mAttributedString; // guarded by the monitor
    fnd::Ref<TCAsset> mAsset; // guarded by the monitor
    fnd::Ref<fnd::Data> mUndecodedArchive; // guarded by the monitor
    std::optional<fnd::String> mKeyInAsset; // guarded by the monitor
    TCContainerEffect* mContainer = nullptr;
};
