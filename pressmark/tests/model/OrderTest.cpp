// The order: attributes and vendor attributes, assets from the host, the
// merged upload map and the line items from the order pages.

#include "pressmark/model/PSOrder.hpp"
#include "pressmark/model/PSOrderKeys.hpp"

#include <gtest/gtest.h>

using namespace fnd;

namespace {

// Tests the order as the holder of what the host supplies: attributes, with the vendor part split
// off, and a list of assets. Taking new values replaces the old ones, and input that is nil or of
// the wrong kind leaves empty or missing values. The asset list then feeds the sendable forms and
// one upload map merged over all assets, and line item data from the order pages narrows it down.
// The helpers build an asset dictionary with a thumbnail path derived from its file path and list
// the identifiers in order.
Ref<Dictionary> assetWithPath(const char* id, const char* path)
{
    return Dictionary::create({ { "id", id }, { "Path", path }, { "Thumbnail", Value(Dictionary::create({ { "Path", String(path) + ".thumb.jpg" } })) } });
}

std::vector<std::string> identifiersOf(const PSOrder& order)
{
    std::vector<std::string> ids;
    // An asset without an identifier shows up as "(none)" instead of being skipped, so the list
    // keeps one text for each asset.
    for (const Value& element : *order.assets())
        ids.push_back(element.as<PSOrderAsset>()->identifier().value_or("(none)").str());
    return ids;
}

} // namespace

TEST(PSOrder, VendorAttributesMoveOutOfTheAttributes)
{
    auto order = PSOrder::create();
    // A new order has empty collections, not nil ones, so callers can use them at once.
    EXPECT_TRUE(order->attributes()->isEmpty());
    EXPECT_TRUE(order->assets()->isEmpty());
    Ref<Dictionary> vendor = Dictionary::create({ { "code", "X1" } });
    Ref<Dictionary> host = Dictionary::create({ { "Copies", 2 }, { "VendorAttributes", Value(vendor) } });
    order->takeValuesFromAttributesDictionary(host.get());
    EXPECT_EQ(order->attributes()->count(), 1u);
    EXPECT_FALSE(order->attributes()->containsKey(PSVendorAttributesKey));
    ASSERT_TRUE(order->vendorAttributes());
    EXPECT_EQ(order->vendorAttributes()->objectForKey("code").asString(), "X1");
    EXPECT_TRUE(host->containsKey("VendorAttributes")); // the host's dictionary is not touched

    order->addAttributes(*Dictionary::create({ { "Copies", 3 }, { "Paper", "matte" } }));
    // Adding merges into the existing attributes: "Copies" goes from 2 to 3 and "Paper" is new.
    EXPECT_EQ(order->attributes()->objectForKey("Copies").intValue(), 3);
    order->removeAttributesForKeys(*Array::create({ "Copies", "absent" }));
    // The absent key is passed over, and only "Paper" remains.
    EXPECT_EQ(order->attributes()->count(), 1u);

    // Vendor attributes of the wrong kind are left out; nil gives empty attributes.
    order->takeValuesFromAttributesDictionary(Dictionary::create({ { "VendorAttributes", "text" } }).get());
    // The earlier vendor attributes with "X1" are gone too, so a second take does not fall back to
    // old values.
    EXPECT_FALSE(order->vendorAttributes());
    EXPECT_TRUE(order->attributes()->isEmpty());
    order->takeValuesFromAttributesDictionary(nullptr);
    EXPECT_TRUE(order->attributes()->isEmpty());
}

TEST(PSOrder, AssetsFromTheHostAndTheirSendableForms)
{
    auto order = PSOrder::create();
    Ref<Array> assets = Array::create({ Value(assetWithPath("a", "/p/a.jpg")), "not a dictionary", 5,
        Value(assetWithPath("b", "/p/b.jpg")) });
    order->takeValuesFromAssets(assets.get(), nullptr);
    // The text and the number are skipped, and the remaining assets keep their order.
    EXPECT_EQ(identifiersOf(*order), (std::vector<std::string> { "a", "b" }));
    Ref<Array> sendable = order->sendableAssets();
    ASSERT_EQ(sendable->count(), 2u);
    EXPECT_EQ(sendable->objectAtIndex(1).asDictionary()->objectForKey("id").asString(), "b");

    order->takeValuesFromAssetsArray(Array::create({ Value(assetWithPath("c", "/p/c.jpg")) }).get());
    // Taking assets again replaces "a" and "b"; it does not append to them.
    EXPECT_EQ(identifiersOf(*order), (std::vector<std::string> { "c" }));
    order->takeValuesFromAssetsArray(nullptr);
    EXPECT_TRUE(order->assets()->isEmpty());
}

TEST(PSOrder, FilesOfAllAssetsWithThumbnailsAndNoFileLeftOut)
{
    auto order = PSOrder::create();
    Ref<Dictionary> twoPaths = Dictionary::createMutable({ { "id", "book" }, { "Path", "/p/book.pdf" },
        { "Thumbnail", Value(Dictionary::create({ { "Path", "/t/cover.jpg" } })) } });
    twoPaths->setObject(Value(Dictionary::create({ { "x", Value(Dictionary::create({ { "Path", "/p/page1.pdf" } })) },
                            { "y", Value(Dictionary::create({ { "Path", "/p/page2.pdf" } })) } })),
        "updatedLineItems");
    order->takeValuesFromAssetsArray(Array::create({ Value(assetWithPath("one", "/a/photo.jpg")), Value(twoPaths),
        Value(assetWithPath("two", "/b/photo.jpg")), Value(assetWithPath("again", "/a/photo.jpg")) }).get());

    // The book's own "/p/book.pdf" is not counted because its two updated line items stand in for
    // it.
    EXPECT_EQ(order->filesDictionary()->count(), 4u); // photo, page1, page2, photo-1: no thumbnails
    order->setShouldUploadThumbnails(true);
    Ref<Dictionary> files = order->filesDictionary();
    // One path and a thumbnail: two entries; two updated line items: four;
    // the second photo.jpg (another file) two more; the same file again nothing.
    EXPECT_EQ(files->count(), 8u);
    EXPECT_EQ(files->objectForKey("photo.jpg").asString(), "/a/photo.jpg");
    EXPECT_EQ(files->objectForKey("photo-1.jpg").asString(), "/b/photo.jpg");
    EXPECT_EQ(files->objectForKey("photo.jpg.thumb.jpg").asString(), "/a/photo.jpg.thumb.jpg");
    // The number goes before the last extension only, so "photo.jpg.thumb" is the name part here.
    EXPECT_EQ(files->objectForKey("photo.jpg.thumb-1.jpg").asString(), "/b/photo.jpg.thumb.jpg");
    EXPECT_EQ(files->objectForKey("cover.jpg").asString(), "/t/cover.jpg");
    // Each of the book's two pages brings its own entry for the cover, so one file is listed under
    // two names. The repeated photo asset adds nothing, because its names already lead to the same
    // paths.
    EXPECT_EQ(files->objectForKey("cover-1.jpg").asString(), "/t/cover.jpg");
}

TEST(PSOrder, LineItemDataKeepsOnlyAssetsWithLineItems)
{
    auto order = PSOrder::create();
    // Each update discards assets, so the list has to be refilled before the next case.
    auto fill = [&] {
        order->takeValuesFromAssetsArray(Array::create({ Value(assetWithPath("a", "/p/a.jpg")),
            Value(Dictionary::create({ { "Path", "/p/b.jpg" } })), Value(assetWithPath("c", "/p/c.jpg")),
            Value(assetWithPath("d", "/p/d.jpg")), Value(assetWithPath("e", "/p/e.jpg")) }).get());
    };
    fill();
    order->updateAssetsWithLineItemData(Dictionary::create().get());
    EXPECT_TRUE(order->assets()->isEmpty());

    fill();
    Ref<Array> items = Array::create({ Value(Dictionary::create({ { "sku", "4x6" } })) });
    order->updateAssetsWithLineItemData(Dictionary::create({ { "c", Value(items) }, { "/p/b.jpg", Value(items) },
        { "d", Value(Array::create()) }, { "e", "not line items" }, { "zz", Value(items) } }).get());
    // The second asset has no id and is matched by its path, while "c" is matched by id. Asset "a"
    // has no entry, "d" has an empty array, "e" has a text, and "zz" belongs to no asset. The
    // result follows the order of the assets, not that of the dictionary.
    EXPECT_EQ(identifiersOf(*order), (std::vector<std::string> { "/p/b.jpg", "c" }));
    EXPECT_TRUE(order->assets()->objectAtIndex(1).as<PSOrderAsset>()->lineItems().isEqual(Value(items)));

    order->updateAssetsWithLineItemData(nullptr);
    // Nil counts as no line items at all, with the same result as the empty dictionary above.
    EXPECT_TRUE(order->assets()->isEmpty());
    order->updateAssetsWithFormattedAssets(items);
    // The given array becomes the asset list without any matching, so its element stays although
    // it has neither an id nor a path.
    EXPECT_EQ(order->assets(), items);
}
