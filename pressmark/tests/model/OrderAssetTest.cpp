// Order assets: identifiers, the sendable form and the upload file map.

#include "pressmark/model/PSOrderAsset.hpp"
#include "pressmark/model/PSOrderKeys.hpp"

#include "fnd/Data.hpp"
#include "fnd/Set.hpp"

#include <gtest/gtest.h>

using namespace fnd;

namespace {

// Tests the asset wrapped around a host dictionary: how it identifies itself, copies and edits its
// values, reduces them to a sendable form and maps upload names to file paths. The map is the most
// intricate part, since updated line items take the place of the asset's own path, thumbnails are
// optional and clashing names get a number. Helpers build the small path dictionaries and flatten
// a map into text, so a single comparison covers all names and paths. Several cases feed values of
// the wrong kind, which must read as missing.
Ref<Dictionary> pathEntry(const char* path)
{
    return Dictionary::create({ { "Path", path } });
}

/// The map as "name=path" lines in name order, for whole-map comparisons.
std::string uploadMapText(const Dictionary& map)
{
    std::string text;
    // Sorting makes the text independent of the dictionary's own order. A hyphen sorts before a
    // dot, so "photo-1.jpg" comes ahead of "photo.jpg" in the expected texts.
    Ref<Array> keys = map.sortedKeys();
    for (const Value& key : *keys)
        text += key.asString().str() + "=" + map.objectForKey(key).asString().str() + "\n";
    return text;
}

} // namespace

TEST(PSOrderAsset, IdentifierFallsBackToThePathAndIgnoresOtherKinds)
{
    auto withId = PSOrderAsset::create(Dictionary::create({ { "id", "A-1" }, { "Path", "/p/x.jpg" } }).get());
    EXPECT_EQ(withId->identifier(), String("A-1"));
    auto pathOnly = PSOrderAsset::create(Dictionary::create({ { "Path", "/photos/IMG_1.jpg" } }).get());
    EXPECT_EQ(pathOnly->identifier(), String("/photos/IMG_1.jpg"));
    // The trimmed form keeps just the last component of the path.
    EXPECT_EQ(pathOnly->trimmedIdentifier(), String("IMG_1.jpg"));
    // Wrong kinds from the host read as missing.
    auto numberId = PSOrderAsset::create(Dictionary::create({ { "id", 7 }, { "Path", Array::create() } }).get());
    // The id 7 is not converted to text, and the array under "Path" cannot serve as the fallback
    // either.
    EXPECT_FALSE(numberId->identifier());
    EXPECT_FALSE(numberId->trimmedIdentifier());
    EXPECT_FALSE(PSOrderAsset::create()->identifier());
}

TEST(PSOrderAsset, StandsInForItsDictionaryAndKeepsAPrivateCopy)
{
    Ref<Dictionary> host = Dictionary::createMutable({ { "Caption", "Beach" } });
    auto asset = PSOrderAsset::create(host.get());
    // Changes the host's dictionary after the asset was made; the asset must still answer "Beach".
    host->setObject("changed", "Caption");
    EXPECT_EQ(asset->objectForKey("Caption").asString(), "Beach");

    asset->setValue("Sea", "Annotation"); // key-value coding on any key
    EXPECT_EQ(asset->valueForKey("Annotation").asString(), "Sea");
    asset->setLineItems(Value(Array::create({ "item" })));
    EXPECT_EQ(asset->objectForKey(PSAssetLineItemsKey).asArray()->count(), 1u);
    // Setting a nil value removes the key, which leaves the caption and the line items for the
    // count below.
    asset->setValue(Value(), "Annotation");
    EXPECT_TRUE(asset->valueForKey("Annotation").isNil());
    EXPECT_EQ(asset->count(), 2u);
}

TEST(PSOrderAsset, SendableFormDropsOtherKindsAndWritesDatesAsText)
{
    Ref<Dictionary> nested = Dictionary::create({ { "inner", Value(Date(0)) } });
    auto asset = PSOrderAsset::create(Dictionary::create({
        { "Caption", "Beach" },
        { "Width", 3000 },
        { "scaleImage", true },
        { "Keywords", Value(Array::create({ "sea" })) },
        { "Thumbnail", Value(nested) },
        { "Date", Value(Date(86400)) },
        { "image", Value(Data::create("\x89PNG", 4)) }, // an image object
        { "nothing", Value::null() },
        { "set", Value(Set::create()) },
    }).get());
    Ref<Dictionary> sendable = asset->assetForRequest();
    // Nine entries go in, and the data, null and set values are dropped.
    EXPECT_EQ(sendable->count(), 6u);
    EXPECT_FALSE(sendable->containsKey("image"));
    EXPECT_FALSE(sendable->containsKey("nothing"));
    EXPECT_FALSE(sendable->containsKey("set"));
    // Dates count seconds from the start of 2001 in UTC, so 86400 is exactly one day later.
    EXPECT_EQ(sendable->objectForKey("Date").asString(), "2001-01-02 00:00:00 +0000");
    EXPECT_EQ(sendable->objectForKey("Width").intValue(), 3000);
    // Only the top level is filtered: the nested date is still a date.
    EXPECT_TRUE(sendable->objectForKey("Thumbnail").asDictionary()->objectForKey("inner").isDate());
    EXPECT_TRUE(asset->objectForKey("image")); // the asset itself keeps everything
}

TEST(PSOrderAsset, UploadNamesCountUpOnCollisions)
{
    struct Case {
        const char* label;
        std::vector<const char*> paths; // updated line items
        const char* thumbnail;
        bool withThumbnails;
        // The number goes between name and extension, and the dot is written even when the
        // extension is empty, hence "README-1." in the second case. A repeated line item path adds
        // nothing, but a thumbnail is entered once per path, so the same file appears as both
        // "thumb.jpg" and "thumb-1.jpg".
        std::string expected;
    } const cases[] = {
        { "three photo.jpg", { "/a/photo.jpg", "/b/photo.jpg", "/c/photo.jpg" }, nullptr, false,
            "photo-1.jpg=/b/photo.jpg\nphoto-2.jpg=/c/photo.jpg\nphoto.jpg=/a/photo.jpg\n" },
        { "no extension", { "/a/README", "/b/README" }, nullptr, false, "README=/a/README\nREADME-1.=/b/README\n" },
        { "equal paths once", { "/a/x.png", "/a/x.png" }, nullptr, false, "x.png=/a/x.png\n" },
        { "thumbnail per path", { "/a/p.jpg", "/b/q.jpg" }, "/t/thumb.jpg", true,
            "p.jpg=/a/p.jpg\nq.jpg=/b/q.jpg\nthumb-1.jpg=/t/thumb.jpg\nthumb.jpg=/t/thumb.jpg\n" },
        { "thumbnail not asked for", { "/a/p.jpg" }, "/t/thumb.jpg", false, "p.jpg=/a/p.jpg\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ref<Dictionary> updated = Dictionary::createMutable();
        // The keys item0, item1 and so on sort in the order of the list. The expected names need
        // that order, because the first path keeps the plain name and later ones get numbers.
        for (size_t i = 0; i < c.paths.size(); ++i)
            updated->setObject(Value(pathEntry(c.paths[i])), Value(String::format("item%lu", (unsigned long)i)));
        // The asset's own path appears in none of the expected maps, which shows that updated line
        // items replace it instead of adding to it.
        Ref<Dictionary> info = Dictionary::createMutable({ { "Path", "/own/file.jpg" }, { "updatedLineItems", Value(updated) } });
        if (c.thumbnail)
            info->setObject(Value(pathEntry(c.thumbnail)), "Thumbnail");
        auto asset = PSOrderAsset::create(info.get());
        EXPECT_EQ(uploadMapText(*asset->dictionaryOfPathsForUploadWithThumbnails(c.withThumbnails)), c.expected);
    }
}

TEST(PSOrderAsset, OwnPathUnlessUpdatedLineItemsAndBadEntriesAreSkipped)
{
    auto plain = PSOrderAsset::create(Dictionary::create({ { "Path", "/own/file.jpg" },
        { "Thumbnail", Value(pathEntry("/own/thumb.jpg")) }, { "updatedLineItems", Value(Dictionary::create()) } }).get());
    // An empty dictionary of updated line items counts as none, so the own path is used. Without
    // an argument the map leaves thumbnails out.
    EXPECT_EQ(uploadMapText(*plain->dictionaryOfPathsForUpload()), "file.jpg=/own/file.jpg\n");
    EXPECT_EQ(plain->dictionaryOfPathsForUploadWithThumbnails(true)->count(), 2u);

    // Wrong kinds and unusable paths give no entry, never a crash.
    auto bad = PSOrderAsset::create(Dictionary::create({ { "Path", 42 }, { "Thumbnail", "not a dictionary" },
        { "updatedLineItems", Value(Dictionary::create({ { "a", "text" }, { "b", Value(pathEntry("/")) },
                                      { "c", Value(Dictionary::create({ { "Path", Value(Array::create()) } })) } })) } }).get());
    // The path "/" has no file name to upload under, and the other entries hold a text or an array
    // where a path dictionary or a path belongs.
    EXPECT_TRUE(bad->dictionaryOfPathsForUploadWithThumbnails(true)->isEmpty());
    auto notDictionary = PSOrderAsset::create(Dictionary::create({ { "Path", "/p/a.jpg" }, { "updatedLineItems", "x" } }).get());
    // A text under "updatedLineItems" is treated as absent, so the own path is used again.
    EXPECT_EQ(uploadMapText(*notDictionary->dictionaryOfPathsForUpload()), "a.jpg=/p/a.jpg\n");
}
