// Image keys: equality, hash, similarity, derivation and text forms.

#include "fnd/Format.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/keys/DGEmptyImageKey.hpp"
#include "ostrite/core/keys/DGFileKey.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/keys/DGJPEGDecodeKey.hpp"
#include "ostrite/core/keys/DGProxyKey.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

namespace {

// An adjustment description as proxy keys see it: a fixed operation text.
class ImageKeyTestDescription final : public fnd::Object, public DGKeyDescription {
public:
    explicit ImageKeyTestDescription(std::string text)
        : text_(std::move(text))
    {
    }
    fnd::String concatenatedOperationDataAsString() const override
    {
        ++textReads;
        return fnd::String(text_);
    }
    fnd::Ref<fnd::Object> copy() const override
    {
        ++copies;
        return fnd::make<ImageKeyTestDescription>(text_);
    }
    static inline std::atomic<int> copies { 0 };
    static inline std::atomic<int> textReads { 0 };

private:
    std::string text_;
};

fnd::Ref<DGImageKey> imageKeyTestBaseKey(
    DGRect_st extent, int format = kDGFormatARGB8, const DGColorSpace* space = nullptr)
{
    return DGImageKey::createWithExtent(extent, DGMakeSize(1000, 800), 0, format, space);
}

fnd::Ref<XTFile> imageKeyTestFile(const char* path)
{
    return XTFile::fileWithPath(fnd::String(path));
}

} // namespace

TEST(DGImageKey, ExtentsWithoutAreaAreEqual)
{
    fnd::Ref<DGImageKey> a = imageKeyTestBaseKey(DGMakeRect(5, 5, 0, 10));
    fnd::Ref<DGImageKey> b = imageKeyTestBaseKey(DGMakeRect(70, 3, 0, 44));
    fnd::Ref<DGImageKey> c = imageKeyTestBaseKey(DGMakeRect(70, 3, 10, 44));
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash()); // equal keys file under one hash
    EXPECT_FALSE(a->isEqual(*c));
    EXPECT_FALSE(c->isEqual(*a));
}

TEST(DGImageKey, EachFieldTakesPartInEquality)
{
    fnd::Ref<DGColorSpace> srgb = DGColorSpace::newsRGBColorSpace();
    fnd::Ref<DGColorSpace> gray = DGColorSpace::newGenericGrayColorSpace();
    const DGRect_st extent = DGMakeRect(0, 0, 100, 50);
    fnd::Ref<DGImageKey> reference
        = DGImageKey::createWithExtent(extent, DGMakeSize(100, 50), 90, 9, srgb.get(), 2);
    struct Case {
        const char* label;
        fnd::Ref<DGImageKey> key;
        bool equal;
    } cases[] = {
        { "same fields",
            DGImageKey::createWithExtent(extent, DGMakeSize(100, 50), 90, 9, srgb.get(), 2), true },
        { "rotation",
            DGImageKey::createWithExtent(extent, DGMakeSize(100, 50), 0, 9, srgb.get(), 2), false },
        { "format", DGImageKey::createWithExtent(extent, DGMakeSize(100, 50), 90, 6, srgb.get(), 2),
            false },
        { "scale quality",
            DGImageKey::createWithExtent(extent, DGMakeSize(100, 50), 90, 9, srgb.get(), 0),
            false },
        { "resolution",
            DGImageKey::createWithExtent(extent, DGMakeSize(100, 51), 90, 9, srgb.get(), 2),
            false },
        { "origin",
            DGImageKey::createWithExtent(
                DGMakeRect(1, 0, 100, 50), DGMakeSize(100, 50), 90, 9, srgb.get(), 2),
            false },
        { "colour space",
            DGImageKey::createWithExtent(extent, DGMakeSize(100, 50), 90, 9, gray.get(), 2),
            false },
        { "no colour space",
            DGImageKey::createWithExtent(extent, DGMakeSize(100, 50), 90, 9, nullptr, 2), false },
        { "tile index", reference->newKeyForTileArea(extent, 3), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(c.key);
        EXPECT_EQ(reference->isEqual(*c.key), c.equal);
        EXPECT_EQ(c.key->isEqual(*reference), c.equal);
        if (c.equal) {
            EXPECT_EQ(reference->hash(), c.key->hash());
        }
    }
}

TEST(DGImageKey, CopyOnWriteKeys)
{
    fnd::Ref<DGImageKey> key = imageKeyTestBaseKey(DGMakeRect(0, 0, 10, 10));
    auto cow1 = fnd::dynamicRefCast<DGImageKey>(key->newCOWKey());
    auto cow2 = fnd::dynamicRefCast<DGImageKey>(key->newCOWKey());
    ASSERT_TRUE(cow1 && cow2);
    EXPECT_NE(cow1->cowTag(), 0u);
    EXPECT_NE(cow1->cowTag(), cow2->cowTag());
    EXPECT_EQ(cow1->parentImageKey(), key.get());
    EXPECT_EQ(cow1->parentKey().get(), key.get());
    EXPECT_FALSE(key->isEqual(*cow1)); // one has a parent, the other none
    EXPECT_FALSE(cow1->isEqual(*key));
    EXPECT_FALSE(cow1->isEqual(*cow2)); // different tags
    EXPECT_EQ(cow1->extent(), key->extent());
    EXPECT_EQ(cow1->tileIndex(), key->tileIndex());

    // A copy-on-write key answers what its parent answers.
    fnd::Ref<XTFile> file = imageKeyTestFile("/photos/a.jpg");
    fnd::Ref<DGFileKey> fileKey
        = DGFileKey::createWithFile(file.get(), DGMakeSize(10, 10), 9, 1, 0, nullptr);
    auto fileCOW = fnd::dynamicRefCast<DGFileKey>(fileKey->newCOWKey());
    ASSERT_TRUE(fileCOW); // the derivation keeps the class
    fnd::Ref<DGFileKey> sameFile
        = DGFileKey::createWithFile(file.get(), DGMakeSize(20, 20), 9, 2, 0, nullptr);
    fnd::Ref<DGFileKey> otherFile = DGFileKey::createWithFile(
        imageKeyTestFile("/photos/b.jpg").get(), DGMakeSize(10, 10), 9, 1, 0, nullptr);
    EXPECT_TRUE(fileCOW->isSimilarToKey(*sameFile));
    EXPECT_FALSE(fileCOW->isSimilarToKey(*otherFile));
    auto cowOfPlain = fnd::dynamicRefCast<DGImageKey>(key->newCOWKey());
    auto cowOfCOW = fnd::dynamicRefCast<DGImageKey>(cowOfPlain->newCOWKey());
    EXPECT_TRUE(cowOfCOW->isSimilarToKey(*otherFile)); // its parent's parent is a plain key
    EXPECT_NE(cowOfCOW->hash(), cowOfPlain->hash());
}

TEST(DGImageKey, PlainKeyIsSimilarToEveryKey)
{
    fnd::Ref<DGImageKey> key = imageKeyTestBaseKey(DGMakeRect(0, 0, 10, 10));
    fnd::Ref<DGFileKey> fileKey
        = DGFileKey::createWithFile(imageKeyTestFile("/x.tif").get(), 9, 0, nullptr);
    fnd::Ref<DGProxyKey> proxy
        = DGProxyKey::createWithMasterKey(fileKey.get(), DGMakeSize(5, 5), 9);
    EXPECT_TRUE(key->isSimilarToKey(*fileKey));
    EXPECT_TRUE(key->isSimilarToKey(*proxy));
    EXPECT_TRUE(key->isSimilarToKey(*imageKeyTestBaseKey(DGMakeRect(3, 3, 1, 1), 6)));
}

TEST(DGFileKey, FileAndEXIFKeysOfOneFile)
{
    fnd::Ref<XTFile> file = imageKeyTestFile("/photos/img_0001.jpg");
    fnd::Ref<DGFileKey> fileKey = DGFileKey::createWithFile(
        file.get(), DGMakeSize(160, 120), kDGFormatARGB8, 1, 0, nullptr);
    fnd::Ref<DGEXIFKey> exif = DGEXIFKey::createWithFile(file.get());
    fnd::Ref<DGEmbeddedJPEGKey> preview = DGEmbeddedJPEGKey::createWithFile(file.get());
    ASSERT_TRUE(fileKey && exif && preview);
    EXPECT_EQ(exif->size(), DGMakeSize(160, 120));
    EXPECT_EQ(exif->format(), kDGFormatARGB8);
    EXPECT_EQ(preview->size(), DGZeroSize);
    EXPECT_FALSE(fileKey->isEqual(*exif));
    EXPECT_FALSE(exif->isEqual(*fileKey));
    EXPECT_TRUE(fileKey->isSimilarToKey(*exif));
    EXPECT_TRUE(exif->isSimilarToKey(*preview));
    EXPECT_EQ(static_cast<uint32_t>(fileKey->hash() ^ exif->hash()), kDGEXIFKeyHashConstant);
    fnd::Ref<DGFileKey> previewSized
        = DGFileKey::createWithFile(file.get(), DGZeroSize, kDGFormatARGB8, 1, 0, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(previewSized->hash() ^ preview->hash()),
        kDGEmbeddedJPEGKeyHashConstant);
    EXPECT_EQ(fileKey->path(), fnd::String("/photos/img_0001.jpg"));
    EXPECT_FALSE(DGEXIFKey::createWithFile(nullptr));
}

TEST(DGFileKey, SubsampleAndPathDecideEquality)
{
    fnd::Ref<XTFile> file = imageKeyTestFile("/a.png");
    fnd::Ref<DGFileKey> full
        = DGFileKey::createWithFile(file.get(), DGMakeSize(10, 10), 9, 1, 0, nullptr);
    EXPECT_TRUE(full->isEqual(*DGFileKey::createWithFile(
        imageKeyTestFile("/a.png").get(), DGMakeSize(10, 10), 9, 1, 0, nullptr)));
    EXPECT_FALSE(full->isEqual(
        *DGFileKey::createWithFile(file.get(), DGMakeSize(10, 10), 9, 2, 0, nullptr)));
    EXPECT_FALSE(full->isEqual(*DGFileKey::createWithFile(
        imageKeyTestFile("/b.png").get(), DGMakeSize(10, 10), 9, 1, 0, nullptr)));
    EXPECT_NE(full->hash(),
        DGFileKey::createWithFile(file.get(), DGMakeSize(10, 10), 9, 2, 0, nullptr)->hash());
}

TEST(DGFileKey, TileKeyKeepsFileAndResolution)
{
    fnd::Ref<DGFileKey> key = DGFileKey::createWithFile(
        imageKeyTestFile("/big.tif").get(), DGMakeSize(4000, 3000), 6, 2, 90, nullptr);
    fnd::Ref<DGImageKey> tile = key->newKeyForTileArea(DGMakeRect(256, 512, 256, 256), 7);
    auto fileTile = fnd::dynamicRefCast<DGFileKey>(tile);
    ASSERT_TRUE(fileTile);
    EXPECT_EQ(fileTile->path(), key->path());
    EXPECT_EQ(fileTile->subSample(), 2u);
    EXPECT_EQ(fileTile->extent(), DGMakeRect(256, 512, 256, 256));
    EXPECT_EQ(fileTile->resolution(), DGMakeSize(4000, 3000));
    EXPECT_EQ(fileTile->tileIndex(), 7);
    EXPECT_EQ(fileTile->rotation(), 90);
    EXPECT_EQ(fileTile->format(), 6);
}

TEST(DGImageKey, TilesOfCopyOnWriteKeysStayApart)
{
    fnd::Ref<DGImageKey> key = imageKeyTestBaseKey(DGMakeRect(0, 0, 512, 512));
    auto before = fnd::dynamicRefCast<DGImageKey>(key->newCOWKey());
    auto after = fnd::dynamicRefCast<DGImageKey>(key->newCOWKey());
    ASSERT_TRUE(before && after);
    const DGRect_st area = DGMakeRect(256, 0, 256, 256);
    fnd::Ref<DGImageKey> tileBefore = before->newKeyForTileArea(area, 1);
    fnd::Ref<DGImageKey> tileAfter = after->newKeyForTileArea(area, 1);
    fnd::Ref<DGImageKey> plainTile = key->newKeyForTileArea(area, 1);
    ASSERT_TRUE(tileBefore && tileAfter && plainTile);
    EXPECT_FALSE(tileBefore->isEqualToKey(*tileAfter)) << "two versions' tiles answered for each other";
    EXPECT_FALSE(tileBefore->isEqualToKey(*plainTile));
    EXPECT_EQ(tileBefore->cowTag(), before->cowTag());
    EXPECT_EQ(plainTile->cowTag(), 0u);
    fnd::Ref<DGImageKey> again = before->newKeyForTileArea(area, 1);
    EXPECT_TRUE(tileBefore->isEqualToKey(*again));
    EXPECT_EQ(tileBefore->hash(), again->hash());
}

TEST(DGImageKey, CopyIsTheSameObject)
{
    fnd::Ref<XTFile> file = imageKeyTestFile("/c.jpg");
    fnd::Ref<DGImageKey> base = imageKeyTestBaseKey(DGMakeRect(0, 0, 4, 4));
    fnd::Ref<DGImageKey> keys[] = {
        base,
        DGFileKey::createWithFile(file.get(), 9, 0, nullptr),
        DGEXIFKey::createWithFile(file.get()),
        DGEmbeddedJPEGKey::createWithFile(file.get()),
        DGProxyKey::createWithMasterKey(base.get(), DGMakeSize(2, 2), 9),
        DGJPEGDecodeKey::createWithJPEGDataKey(base.get()),
        DGEmptyImageKey::createWithKey(base.get(), 9, DGMakeSize(2, 2)),
    };
    for (const auto& key : keys) {
        ASSERT_TRUE(key);
        SCOPED_TRACE(std::string(key->className()));
        EXPECT_EQ(key->copy().get(), key.get());
        EXPECT_EQ(key->copyKey().get(), key.get());
        EXPECT_TRUE(key->isEqual(*key));
    }
}

TEST(DGImageKey, HashWrapsIn32Bits)
{
    // 65536 x 65536 is 2^32: the product term adds nothing.
    fnd::Ref<DGImageKey> wide = DGImageKey::createWithExtent(
        DGMakeRect(0, 0, 8, 8), DGMakeSize(65536, 65536), 0, 9, nullptr);
    fnd::Ref<DGImageKey> none
        = DGImageKey::createWithExtent(DGMakeRect(0, 0, 8, 8), DGMakeSize(0, 0), 0, 9, nullptr);
    EXPECT_EQ(wide->hash(), none->hash());
    EXPECT_FALSE(wide->isEqual(*none));
    // The documented terms: tile index -1, format 9 shifted 24, 8 x 8 extent.
    EXPECT_EQ(
        static_cast<uint32_t>(none->hash()), ((9u << 24) + 0xFFFFFFFFu) + (0u ^ 0u ^ 64u ^ 0u));
}

TEST(DGProxyKey, IdentityIsMasterSizeAndGeometry)
{
    fnd::Ref<DGFileKey> master = DGFileKey::createWithFile(
        imageKeyTestFile("/m.jpg").get(), DGMakeSize(4000, 3000), 9, 1, 0, nullptr);
    ImageKeyTestDescription crop("crop 10 10"), rotate("rotate 90");
    const int copiesBefore = ImageKeyTestDescription::copies;
    fnd::Ref<DGProxyKey> plain9
        = DGProxyKey::createWithMasterKey(master.get(), DGMakeSize(400, 300), 9);
    fnd::Ref<DGProxyKey> plain6
        = DGProxyKey::createWithMasterKey(master.get(), DGMakeSize(400, 300), 6);
    fnd::Ref<DGProxyKey> cropped
        = DGProxyKey::createWithMasterKey(master.get(), DGMakeSize(400, 300), &crop, 9);
    fnd::Ref<DGProxyKey> cropped2
        = DGProxyKey::createWithMasterKey(master.get(), DGMakeSize(400, 300), &crop, 6);
    fnd::Ref<DGProxyKey> rotated
        = DGProxyKey::createWithMasterKey(master.get(), DGMakeSize(400, 300), &rotate, 9);
    fnd::Ref<DGProxyKey> smaller
        = DGProxyKey::createWithMasterKey(master.get(), DGMakeSize(200, 150), 9);
    ASSERT_TRUE(plain9 && plain6 && cropped && cropped2 && rotated && smaller);
    EXPECT_EQ(ImageKeyTestDescription::copies - copiesBefore, 3); // each key keeps its own copy
    EXPECT_NE(cropped->geometryDescription(), static_cast<const DGKeyDescription*>(&crop));
    EXPECT_EQ(cropped->geometryDescriptionString(), fnd::String("crop 10 10"));
    EXPECT_TRUE(cropped->includesGeometry());
    EXPECT_FALSE(plain9->includesGeometry());

    EXPECT_TRUE(plain9->isEqual(*plain6)); // the format takes no part
    EXPECT_EQ(plain9->hash(), plain6->hash());
    EXPECT_FALSE(plain9->isEqual(*cropped)); // with and without geometry
    EXPECT_FALSE(cropped->isEqual(*plain9));
    EXPECT_TRUE(cropped->isEqual(*cropped2));
    EXPECT_FALSE(cropped->isEqual(*rotated));
    EXPECT_FALSE(plain9->isEqual(*smaller));
    EXPECT_EQ(plain9->hash(), master->hash());
    EXPECT_EQ(plain9->rotation(), master->rotation());

    // Similarity is the master's: file keys of the master's path.
    fnd::Ref<DGEXIFKey> exif = DGEXIFKey::createWithFile(imageKeyTestFile("/m.jpg").get());
    fnd::Ref<DGEXIFKey> elsewhere = DGEXIFKey::createWithFile(imageKeyTestFile("/n.jpg").get());
    EXPECT_TRUE(cropped->isSimilarToKey(*exif));
    EXPECT_FALSE(cropped->isSimilarToKey(*elsewhere));

    // Derived proxy keys carry master and geometry.
    auto tile = fnd::dynamicRefCast<DGProxyKey>(
        cropped->newKeyForTileArea(DGMakeRect(0, 0, 256, 256), 0));
    ASSERT_TRUE(tile);
    EXPECT_TRUE(tile->includesGeometry());
    EXPECT_EQ(tile->masterKey(), master.get());
    EXPECT_EQ(tile->geometryDescriptionString(), cropped->geometryDescriptionString());
    EXPECT_FALSE(DGProxyKey::createWithMasterKey(nullptr, DGMakeSize(1, 1), 9));
}

TEST(DGJPEGDecodeKey, FollowsItsDataKey)
{
    fnd::Ref<DGFileKey> data = DGFileKey::createWithFile(
        imageKeyTestFile("/j.jpg").get(), DGMakeSize(2000, 1000), 5, 1, 0, nullptr);
    fnd::Ref<DGJPEGDecodeKey> decode = DGJPEGDecodeKey::createWithJPEGDataKey(data.get());
    ASSERT_TRUE(decode);
    EXPECT_EQ(decode->extent(), data->extent());
    EXPECT_EQ(decode->format(), 5);
    EXPECT_EQ(decode->jpegDataKey(), data.get());
    EXPECT_TRUE(decode->isEqual(*DGJPEGDecodeKey::createWithJPEGDataKey(data.get())));
    EXPECT_FALSE(decode->isEqual(*data));
    EXPECT_TRUE(
        decode->isSimilarToKey(*DGEXIFKey::createWithFile(imageKeyTestFile("/j.jpg").get())));
    EXPECT_FALSE(
        decode->isSimilarToKey(*DGEXIFKey::createWithFile(imageKeyTestFile("/k.jpg").get())));

    // A derivation derives the data key alongside, at the new resolution.
    auto half = fnd::dynamicRefCast<DGJPEGDecodeKey>(
        decode->newKeyWithSize(DGMakeSize(1000, 500), DGMakeSize(1000, 500), 0, 9));
    ASSERT_TRUE(half);
    auto halfData
        = fnd::dynamicRefCast<DGFileKey>(fnd::Ref<DGImageKey>::retain(half->jpegDataKey()));
    ASSERT_TRUE(halfData);
    EXPECT_EQ(halfData->extent(), DGMakeRect(0, 0, 1000, 500));
    EXPECT_EQ(halfData->format(), 9);
    EXPECT_EQ(halfData->path(), data->path());
    EXPECT_FALSE(half->isEqual(*decode));
}

TEST(DGEmptyImageKey, StandsForItsBaseKey)
{
    fnd::Ref<DGColorSpace> srgb = DGColorSpace::newsRGBColorSpace();
    fnd::Ref<DGFileKey> file = DGFileKey::createWithFile(
        imageKeyTestFile("/e.jpg").get(), DGMakeSize(30, 30), 9, 1, 180, srgb.get());
    fnd::Ref<DGEmptyImageKey> empty
        = DGEmptyImageKey::createWithKey(file.get(), 6, DGMakeSize(64, 32));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->extent(), DGMakeRect(0, 0, 64, 32));
    EXPECT_EQ(empty->resolution(), DGMakeSize(64, 32));
    EXPECT_EQ(empty->rotation(), 180);
    EXPECT_EQ(empty->format(), 6);
    EXPECT_TRUE(empty->colorSpace()->isEqualToColorSpace(srgb.get()));
    EXPECT_EQ(empty->baseKey(), file.get());

    fnd::Ref<DGEmptyImageKey> again
        = DGEmptyImageKey::createWithKey(file.get(), 6, DGMakeSize(64, 32));
    EXPECT_TRUE(empty->isEqual(*again));
    EXPECT_EQ(empty->hash(), again->hash());
    fnd::Ref<DGFileKey> other = DGFileKey::createWithFile(
        imageKeyTestFile("/f.jpg").get(), DGMakeSize(30, 30), 9, 1, 180, srgb.get());
    fnd::Ref<DGEmptyImageKey> otherEmpty
        = DGEmptyImageKey::createWithKey(other.get(), 6, DGMakeSize(64, 32));
    EXPECT_FALSE(empty->isEqual(*otherEmpty));
    EXPECT_FALSE(empty->isSimilarToKey(*otherEmpty));
    EXPECT_TRUE(
        empty->isSimilarToKey(*DGEXIFKey::createWithFile(imageKeyTestFile("/e.jpg").get())));
    EXPECT_FALSE(
        empty->isSimilarToKey(*DGEXIFKey::createWithFile(imageKeyTestFile("/f.jpg").get())));
}

TEST(DGImageKey, TextForms)
{
    fnd::Ref<DGImageKey> key = DGImageKey::createWithExtent(
        DGMakeRect(1, 2, 3, 4), DGMakeSize(30, 40), 90, 9, nullptr, 5);
    const fnd::String expected
        = fnd::format("<DGImageKey:%p extent:%@ resolution:%@ format:%s rotation:90 "
                      "scaleQuality:5 tileIndex:-1 COW: 0 >",
            static_cast<const void*>(key.get()), NSStringFromDGRect(DGMakeRect(1, 2, 3, 4)),
            NSStringFromDGSize(DGMakeSize(30, 40)), DGFormatName(9));
    EXPECT_EQ(key->description(), expected);

    fnd::Ref<DGProxyKey> proxy = DGProxyKey::createWithMasterKey(key.get(), DGMakeSize(3, 4), 9);
    const std::string text = proxy->descriptionWithPrefix(fnd::String(">")).str();
    EXPECT_EQ(text.rfind(fnd::format(">%@",
                             fnd::format("<DGProxyKey:%p MasterKey:\n>\t<DGImageKey:%p",
                                 static_cast<const void*>(proxy.get()),
                                 static_cast<const void*>(key.get())))
                             .str(),
                  0),
        0u)
        << text;
    EXPECT_NE(text.find("\n>\t\t<DGImageKey:"), std::string::npos) << text;

    fnd::Ref<DGEXIFKey> exif = DGEXIFKey::createWithFile(imageKeyTestFile("/t.jpg").get());
    const std::string exifText = exif->description().str();
    EXPECT_EQ(
        exifText.rfind(
            fnd::format(
                "<DGEXIFKey: %p <DGFileKey: %p path: /t.jpg\n\tsubSample: 1\n\t\t<DGImageKey:",
                static_cast<const void*>(exif.get()), static_cast<const void*>(exif.get()))
                .str(),
            0),
        0u)
        << exifText;
}

// The three keys that wrap another nest its text one tab deeper, their own
// fields two tabs deeper, each under its own opening.
TEST(DGWrappingImageKey, EachNestsItsWrappedKeyInItsText)
{
    fnd::Ref<DGImageKey> inner = DGImageKey::createWithExtent(
        DGMakeRect(0, 0, 8, 8), DGMakeSize(8, 8), 0, 9, nullptr, 0);
    const fnd::Ref<DGImageKey> keys[] = {
        DGEmptyImageKey::createWithKey(inner.get(), 9, DGMakeSize(4, 4)),
        DGJPEGDecodeKey::createWithJPEGDataKey(inner.get()),
        DGProxyKey::createWithMasterKey(inner.get(), DGMakeSize(4, 4), 9),
    };
    const char* openings[] = { "<DGEmptyImageKey: %p BaseKey:\n>\t<DGImageKey:",
        "<DGJPEGDecodeKey:%p JPEGDataKey:\n>\t<DGImageKey:", "<DGProxyKey:%p MasterKey:\n>\t<DGImageKey:" };
    for (size_t i = 0; i < std::size(keys); ++i) {
        ASSERT_TRUE(keys[i]) << i;
        const std::string text = keys[i]->descriptionWithPrefix(fnd::String(">")).str();
        const std::string opening = ">" + fnd::format(openings[i], static_cast<const void*>(keys[i].get())).str();
        EXPECT_EQ(text.rfind(opening, 0), 0u) << text;
        EXPECT_NE(text.find("\n>\t\t<DGImageKey:"), std::string::npos) << text;
        EXPECT_EQ(text.back(), '>') << text;
    }
}

TEST(DGImageKey, CopyOnWriteTagsAreUniqueAcrossThreads)
{
    fnd::Ref<DGImageKey> key = imageKeyTestBaseKey(DGMakeRect(0, 0, 16, 16));
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::vector<uint32_t>> tags(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto cow = fnd::dynamicRefCast<DGImageKey>(key->newCOWKey());
                tags[t].push_back(cow->cowTag());
                // Shared keys are read freely from any thread.
                EXPECT_TRUE(cow->parentImageKey()->isEqual(*key));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<uint32_t> all;
    for (const auto& list : tags)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), size_t(kThreads * kPerThread));
}
