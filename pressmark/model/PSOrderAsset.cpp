// One asset of an order (see PSOrderAsset.hpp).

#include "pressmark/model/PSOrderAsset.hpp"

#include "pressmark/model/PSOrderKeys.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Path.hpp"

#include <algorithm>
#include <vector>

using namespace fnd;

// Wraps a mutable copy of a host dictionary and derives request data and upload names from it.
// Line items, identifier and undefined keys are all read from that one dictionary, so a change
// made through any setter shows in the next result. Entries used as text pass through a helper
// that treats a wrong type or an empty string as missing. The upload map first gathers the file
// paths, then gives each a name not yet used in the map.
FND_DEFINE_CLASS(PSOrderAsset)

namespace {

/// The value under `key` when it is a non-empty string.
std::optional<String> assetStringEntry(const Dictionary* dictionary, std::string_view key)
{
    // Null is accepted so that callers can pass the result of asDictionary() directly when an
    // entry is not a dictionary.
    if (!dictionary)
        return std::nullopt;
    Value value = dictionary->objectForKey(Value(key));
    if (!value.isString() || value.asString().isEmpty())
        return std::nullopt;
    return value.asString();
}

bool isSendableAssetValue(const Value& value)
{
    return value.isNumber() || value.isDate() || value.isString() || value.is<Dictionary>() || value.is<Array>();
}

/// A file name usable as an upload name: not empty, not a folder marker.
bool isUploadableFileName(const String& name)
{
    return !name.isEmpty() && name != "/" && name != "." && name != "..";
}

} // namespace

Ref<PSOrderAsset> PSOrderAsset::create(const Dictionary* dictionary)
{
    Ref<PSOrderAsset> asset = Ref<PSOrderAsset>::adopt(new PSOrderAsset());
    // The constructor leaves assetInfo_ null, so this call must come before any other use of the
    // asset.
    asset->setAssetInfo(dictionary);
    return asset;
}

void PSOrderAsset::setAssetInfo(const Dictionary* dictionary)
{
    assetInfo_ = dictionary ? staticRefCast<Dictionary>(dictionary->mutableCopy()) : Dictionary::createMutable();
}

// A nil key is ignored, and a nil value removes the entry; setting line items to nil therefore
// deletes them.
void PSOrderAsset::setObject(const Value& value, const Value& key)
{
    if (key.isNil())
        return;
    if (value.isNil())
        assetInfo_->removeObjectForKey(key);
    else
        assetInfo_->setObject(value, key);
}

Value PSOrderAsset::valueForUndefinedKey(std::string_view key) const
{
    return assetInfo_->objectForKey(Value(key));
}

void PSOrderAsset::setValueForUndefinedKey(const Value& value, std::string_view key)
{
    setObject(value, Value(key));
}

Value PSOrderAsset::lineItems() const
{
    return assetInfo_->objectForKey(Value(PSAssetLineItemsKey));
}

void PSOrderAsset::setLineItems(const Value& lineItems)
{
    setObject(lineItems, Value(PSAssetLineItemsKey));
}

Value PSOrderAsset::updatedLineItems() const
{
    return assetInfo_->objectForKey(Value(PSAssetUpdatedLineItemsKey));
}

void PSOrderAsset::setUpdatedLineItems(const Value& updatedLineItems)
{
    setObject(updatedLineItems, Value(PSAssetUpdatedLineItemsKey));
}

std::optional<String> PSOrderAsset::identifier() const
{
    // An "id" that is empty or not a string, such as a number, counts as missing, and the path
    // takes its place.
    if (std::optional<String> id = assetStringEntry(assetInfo_.get(), PSAssetIDKey))
        return id;
    return assetStringEntry(assetInfo_.get(), PSAssetPathKey);
}

std::optional<String> PSOrderAsset::trimmedIdentifier() const
{
    std::optional<String> id = identifier();
    if (!id)
        return std::nullopt;
    // An identifier "/photos/a.jpg" gives "a.jpg"; one without a slash comes back whole.
    return path::lastPathComponent(*id);
}

Ref<Dictionary> PSOrderAsset::assetForRequest() const
{
    Ref<Dictionary> sendable = Dictionary::createMutable(assetInfo_->count());
    for (const Dictionary::Entry& entry : *assetInfo_) {
        if (!isSendableAssetValue(entry.value))
            continue;
        // Dates are replaced by their text only at the top level; a date inside a nested array or
        // dictionary is passed on as it is.
        if (entry.value.isDate())
            sendable->setObject(Value(String(entry.value.date().description())), entry.key);
        else
            sendable->setObject(entry.value, entry.key);
    }
    return sendable;
}

String PSOrderAsset::freeUploadName(const Dictionary& names, const String& name)
{
    if (!names.containsKey(Value(name)))
        return name;
    String stem = path::deletingPathExtension(name);
    String extension = path::pathExtension(name);
    // With "a.jpg" and "a-1.jpg" taken, "a.jpg" yields "a-2.jpg"; a taken "cover" yields
    // "cover-1.", keeping the dot. The loop ends because `names` holds finitely many keys.
    for (int counter = 1;; ++counter) {
        String candidate = String::format("%@-%d.%@", stem, counter, extension);
        if (!names.containsKey(Value(candidate)))
            return candidate;
    }
}

Ref<Dictionary> PSOrderAsset::dictionaryOfPathsForUploadWithThumbnails(bool thumbnails) const
{
    // The asset's files: the updated line items' files when there are any.
    std::vector<String> paths;
    // Skips repeated paths and keeps first-seen order, so two line items sharing one file upload
    // it once.
    auto addPath = [&paths](const String& path) {
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    };
    Ref<Dictionary> updated = updatedLineItems().asDictionary();
    // A non-empty updated dictionary replaces the asset's own path entirely: if none of its items
    // has a usable path, there are no files and no fallback.
    if (updated && !updated->isEmpty()) {
        for (const Dictionary::Entry& entry : *updated)
            if (std::optional<String> path = assetStringEntry(entry.value.asDictionary().get(), PSAssetPathKey))
                addPath(*path);
    } else if (std::optional<String> path = assetStringEntry(assetInfo_.get(), PSAssetPathKey)) {
        addPath(*path);
    }

    std::optional<String> thumbnail;
    if (thumbnails)
        thumbnail = assetStringEntry(assetInfo_->objectForKey(Value(PSAssetThumbnailKey)).asDictionary().get(), PSAssetPathKey);

    Ref<Dictionary> result = Dictionary::createMutable();
    auto store = [&result](const String& path) {
        String name = path::lastPathComponent(path);
        // Paths without a real file name, such as "/" or "..", are left out, since they could not
        // serve as upload names.
        if (isUploadableFileName(name))
            result->setObject(Value(path), Value(freeUploadName(*result, name)));
    };
    // For /x/1.jpg and /x/2.jpg with thumbnail /t/t.png the names are "1.jpg", "t.png", "2.jpg"
    // and "t-1.png". An asset without file paths uploads no thumbnail either.
    for (const String& path : paths) {
        store(path);
        if (thumbnail)
            store(*thumbnail); // once per file of the asset, under distinct names
    }
    return result;
}
