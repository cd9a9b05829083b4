// The print order (see PSOrder.hpp).

#include "pressmark/model/PSOrder.hpp"

#include "pressmark/model/PSOrderKeys.hpp"

#include "fnd/ClassInfo.hpp"

using namespace fnd;

// Collects what a print order consists of and derives from it the data for requests and uploads.
// Host dictionaries become PSOrderAsset objects, which later supply their sendable forms and file
// maps; line item data can then narrow the list. Attributes and assets are replaced by new
// collections instead of being edited in place, so a reference taken earlier keeps its old
// contents. Neither is ever null, and the methods here dereference both without a check.
FND_DEFINE_CLASS(PSOrder)

PSOrder::PSOrder(Ref<ISBundle> service)
    : service_(std::move(service))
    , attributes_(Dictionary::create())
    , assets_(Array::create())
{
}

PSOrder::~PSOrder() = default;

Ref<PSOrder> PSOrder::create(Ref<ISBundle> service)
{
    return Ref<PSOrder>::adopt(new PSOrder(std::move(service)));
}

void PSOrder::setService(Ref<ISBundle> service)
{
    service_ = std::move(service);
}

// The dictionary is taken as it is: unlike takeValuesFromAttributesDictionary, this does not move
// a vendor entry out of it.
void PSOrder::setAttributes(const Dictionary* attributes)
{
    attributes_ = attributes ? staticRefCast<Dictionary>(attributes->copy()) : Dictionary::create();
}

void PSOrder::takeValuesFromAssets(const Array* assets, const Dictionary* attributes)
{
    takeValuesFromAssetsArray(assets);
    takeValuesFromAttributesDictionary(attributes);
}

// Clearing first makes this a replacement, since addAssets appends; a null array therefore leaves
// the order without assets.
void PSOrder::takeValuesFromAssetsArray(const Array* assets)
{
    setAssets(Array::create());
    addAssets(assets);
}

void PSOrder::takeValuesFromAttributesDictionary(const Dictionary* attributes)
{
    Ref<Dictionary> copy = attributes ? staticRefCast<Dictionary>(attributes->mutableCopy()) : Dictionary::createMutable();
    Value vendor = copy->objectForKey(Value(PSVendorAttributesKey));
    // Without a vendor entry, the vendor attributes set earlier stay as they are.
    if (!vendor.isNil()) {
        copy->removeObjectForKey(Value(PSVendorAttributesKey));
        takeValuesFromVendorAttributesDictionary(vendor.asDictionary());
    }
    attributes_ = staticRefCast<Dictionary>(copy->copy());
}

// Given entries win: {a: 1, b: 2} with {b: 3, c: 4} added becomes {a: 1, b: 3, c: 4}.
void PSOrder::addAttributes(const Dictionary& attributes)
{
    Ref<Dictionary> merged = staticRefCast<Dictionary>(attributes_->mutableCopy());
    merged->addEntriesFromDictionary(attributes);
    attributes_ = staticRefCast<Dictionary>(merged->copy());
}

void PSOrder::removeAttributesForKeys(const Array& keys)
{
    Ref<Dictionary> remaining = staticRefCast<Dictionary>(attributes_->mutableCopy());
    remaining->removeObjectsForKeys(keys);
    attributes_ = staticRefCast<Dictionary>(remaining->copy());
}

Ref<Array> PSOrder::sendableAssets() const
{
    std::vector<Value> sendable;
    sendable.reserve(assets_->count());
    // The type is checked because updateAssetsWithFormattedAssets stores the caller's array
    // without looking at its elements.
    for (const Value& element : *assets_)
        if (Ref<PSOrderAsset> asset = element.as<PSOrderAsset>())
            sendable.emplace_back(asset->assetForRequest());
    return Array::create(std::move(sendable));
}

Ref<Dictionary> PSOrder::filesDictionary() const
{
    Ref<Dictionary> files = Dictionary::createMutable();
    for (const Value& element : *assets_) {
        Ref<PSOrderAsset> asset = element.as<PSOrderAsset>();
        if (!asset)
            continue;
        Ref<Dictionary> assetFiles = asset->dictionaryOfPathsForUploadWithThumbnails(shouldUploadThumbnails_);
        for (const Dictionary::Entry& entry : *assetFiles) {
            // Each asset makes its names unique only among its own files, so clashes between
            // assets are settled here. With /a/p.jpg and then /b/p.jpg, the second is stored as
            // "p-1.jpg"; if both assets name /a/p.jpg, a single entry remains.
            Value existing = files->objectForKey(entry.key);
            if (existing.isNil())
                files->setObject(entry.value, entry.key);
            else if (!existing.isEqual(entry.value)) // another file under the same name: keep both
                files->setObject(entry.value, Value(PSOrderAsset::freeUploadName(*files, entry.key.asString())));
        }
    }
    return files;
}

void PSOrder::updateAssetsWithLineItemData(const Dictionary* lineItemData)
{
    std::vector<Value> kept;
    for (const Value& element : *assets_) {
        Ref<PSOrderAsset> asset = element.as<PSOrderAsset>();
        std::optional<String> id = asset ? asset->identifier() : std::nullopt;
        // The key is the asset's identifier, which may be its path. With no identifier or null
        // line item data the value stays nil and the asset is dropped, so a null dictionary
        // empties the order.
        Value lineItems = id && lineItemData ? lineItemData->objectForKey(Value(*id)) : Value();
        Ref<Array> itemArray = lineItems.asArray();
        Ref<Dictionary> itemDictionary = lineItems.asDictionary();
        if ((itemArray && !itemArray->isEmpty()) || (itemDictionary && !itemDictionary->isEmpty())) {
            // asset cannot be null here: line items are looked up only when an identifier was
            // found, and that needs an asset.
            asset->setLineItems(lineItems);
            kept.push_back(element);
        }
    }
    setAssets(Array::create(std::move(kept)));
}

void PSOrder::updateAssetsWithFormattedAssets(Ref<Array> assets)
{
    setAssets(assets ? std::move(assets) : Array::create());
}

// Callers must pass a non-null array, because the other methods iterate assets_ unchecked.
void PSOrder::setAssets(Ref<Array> assets)
{
    assets_ = std::move(assets);
}

void PSOrder::addAssets(const Array* assets)
{
    if (!assets)
        return;
    Ref<Array> all = staticRefCast<Array>(assets_->mutableCopy());
    // Each dictionary is copied into its own PSOrderAsset, so later changes to an asset do not
    // reach the host's dictionary.
    for (const Value& element : *assets)
        if (Ref<Dictionary> dictionary = element.asDictionary())
            all->addObject(Value(PSOrderAsset::create(dictionary.get())));
    assets_ = staticRefCast<Array>(all->copy());
}
