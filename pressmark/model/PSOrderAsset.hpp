#pragma once
// PSOrderAsset: one asset of an order (a photo, a page file, a book's PDF)
// as a private mutable copy of the host's dictionary describing it. It
// stands in for that dictionary (lookups, changes, enumeration and
// key-value coding on any key reach the entries), gives its sendable form
// for the order requests and the map of its files to upload.
// The dictionary comes from the host and is not trusted: an entry of the
// wrong kind reads as nil, never as something else.
// Ownership: the asset owns its dictionary; answers are new objects.
// Threads: confined.

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Enumerator.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <optional>

class PSOrderAsset final : public fnd::Object {
    FND_CLASS(PSOrderAsset, fnd::Object)
    /// initWithDictionary: over a mutable copy (null: an empty dictionary).
    static fnd::Ref<PSOrderAsset> create(const fnd::Dictionary* dictionary = nullptr);

    /// The asset's dictionary (mutable).
    const fnd::Ref<fnd::Dictionary>& assetInfo() const noexcept { return assetInfo_; }
    /// Takes a mutable copy of the dictionary (null: an empty one).
    void setAssetInfo(const fnd::Dictionary* dictionary);

    // The dictionary's own interface.
    fnd::Value objectForKey(const fnd::Value& key) const { return assetInfo_->objectForKey(key); }
    /// A nil value removes the entry.
    void setObject(const fnd::Value& value, const fnd::Value& key);
    size_t count() const noexcept { return assetInfo_->count(); }
    fnd::Ref<fnd::Enumerator> keyEnumerator() const { return assetInfo_->keyEnumerator(); }
    void addEntriesFromDictionary(const fnd::Dictionary& other) { assetInfo_->addEntriesFromDictionary(other); }
    fnd::Dictionary::Iterator begin() const { return assetInfo_->begin(); }
    fnd::Dictionary::Iterator end() const { return assetInfo_->end(); }
    /// Key-value coding on keys without a property of their own reads and
    /// writes the dictionary (nil removes).
    fnd::Value valueForUndefinedKey(std::string_view key) const override;
    void setValueForUndefinedKey(const fnd::Value& value, std::string_view key) override;

    /// The "lineItems" entry (nil when absent).
    fnd::Value lineItems() const;
    void setLineItems(const fnd::Value& lineItems);
    /// The "updatedLineItems" entry (nil when absent).
    fnd::Value updatedLineItems() const;
    void setUpdatedLineItems(const fnd::Value& updatedLineItems);

    /// "id" when it is a string, else "Path" when it is one, else nil.
    std::optional<fnd::String> identifier() const;
    /// The identifier's last path component; nil without an identifier.
    std::optional<fnd::String> trimmedIdentifier() const;

    /// A copy of the dictionary keeping only top-level values that are
    /// strings, dictionaries, numbers, arrays or dates, each date as its text
    /// form. Values inside dictionaries and arrays travel unchanged.
    fnd::Ref<fnd::Dictionary> assetForRequest() const;
    /// dictionaryOfPathsForUploadWithThumbnails(false).
    fnd::Ref<fnd::Dictionary> dictionaryOfPathsForUpload() const { return dictionaryOfPathsForUploadWithThumbnails(false); }
    /// Upload name -> local path of the asset's files: the "Path" of every
    /// updated line item when there are any, else the asset's own "Path";
    /// each (and, with `thumbnails`, the thumbnail's "Path" after it) under
    /// its file name, or "<name>-<n>.<extension>" with the first free n from 1.
    fnd::Ref<fnd::Dictionary> dictionaryOfPathsForUploadWithThumbnails(bool thumbnails) const;
    /// The first name free in `names` for `name`: the name itself, else
    /// "<name without extension>-<n>.<extension>" with n from 1 (an empty
    /// extension keeps its ".").
    static fnd::String freeUploadName(const fnd::Dictionary& names, const fnd::String& name);

    fnd::String description() const override { return assetInfo_->description(); }

private:
    PSOrderAsset() = default;
    fnd::Ref<fnd::Dictionary> assetInfo_;
};
