// Assets: working paths, per-size caches, users and snapshots; vectors.

#include "TavoloTestSupport.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Assets/TCVector.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Effects/TCText.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include <gtest/gtest.h>

namespace {

// Each asset test starts with a fresh montage that sends its path questions to the delegate below,
// so a test can count those questions and change the answers midway. SetUp connects the delegate
// before a test makes its assets, and TearDown demolishes the montage while the delegate still
// exists.
struct AssetFixture : ::testing::Test {
    void SetUp() override { montage->setAssetPathDelegate(&delegate); }
    void TearDown() override { montage->demolish(); }
    fnd::Ref<TCAssetVideo> video(const char* path) { return montage->videoAssetForFileAtPath(fnd::String(path)); }
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    TavoloTestDelegate delegate;
};

} // namespace

TEST_F(AssetFixture, DocumentRelativeAndPlainPaths)
{
    auto relative = video("mtg://Media/a.jpg");
    EXPECT_FALSE(relative->workingPath());
    EXPECT_FALSE(relative->workingPath()); // resolved again, still none
    montage->setBasePath(fnd::String("/Shows/One"));
    EXPECT_EQ(*relative->workingPath(), "/Shows/One/Media/a.jpg");
    // The trailing slash makes no difference here, because the first successful result is kept
    // even when the base path changes.
    montage->setBasePath(fnd::String("/Shows/Two/"));
    EXPECT_EQ(*relative->workingPath(), "/Shows/One/Media/a.jpg"); // remembered

    auto plain = video("/Pictures/b.jpg");
    EXPECT_EQ(*plain->workingPath(), "/Pictures/b.jpg");
    EXPECT_EQ(*plain->workingPathForSize({ 64, 48 }), "/Pictures/b.jpg");
    EXPECT_FALSE(plain->retainedCGImageForSize({ 64, 48 }));
    // The sum covers plain and document-relative assets alike: neither kind put a path, sized path
    // or image question to the delegate.
    EXPECT_EQ(delegate.pathCalls + delegate.sizedPathCalls + delegate.imageCalls, 0);
}

TEST_F(AssetFixture, PathsLeavingTheDocumentFolderStayUnresolved)
{
    montage->setBasePath(fnd::String("/Shows/One"));
    // The second path goes down one folder and up two, so it ends above the base. The third is
    // absolute after the scheme, and the last one lands on the base folder itself, which is
    // refused as well.
    for (const char* path : { "mtg://../secret", "mtg://Media/../../etc/passwd", "mtg:///etc/passwd", "mtg://a/.." }) {
        SCOPED_TRACE(path);
        TavoloLogCapture log;
        EXPECT_FALSE(video(path)->workingPath());
        EXPECT_EQ(log.lines().size(), 1u);
    }
    // Only a component that is exactly two dots climbs. A folder name that merely begins with them
    // resolves normally.
    EXPECT_EQ(*video("mtg://Media/..x/b.jpg")->workingPath(), "/Shows/One/Media/..x/b.jpg");
}

TEST_F(AssetFixture, LibraryKeysAskTheDelegate)
{
    auto library = video("lumetra://photo/1");
    EXPECT_FALSE(library->workingPath());
    EXPECT_FALSE(library->workingPath());
    EXPECT_EQ(delegate.pathCalls, 2); // none is asked again
    delegate.paths["lumetra://photo/1"] = "/Library/1.jpg";
    EXPECT_EQ(*library->workingPath(), "/Library/1.jpg");
    EXPECT_EQ(*library->workingPath(), "/Library/1.jpg");
    // Two calls found nothing and the third found the path. The repeated read after that was
    // answered from the remembered value.
    EXPECT_EQ(delegate.pathCalls, 3);

    // No sized version: the working path, remembered under the size.
    EXPECT_EQ(*library->workingPathForSize({ 10, 10 }), "/Library/1.jpg");
    // Size 10x10 already settled on the working path, so a sized version that appears later is
    // seen only by a size not yet asked for, such as 10x20.
    delegate.sizedPaths["lumetra://photo/1"] = "/Library/1-small";
    EXPECT_EQ(*library->workingPathForSize({ 10, 10 }), "/Library/1.jpg");
    EXPECT_EQ(*library->workingPathForSize({ 10, 20 }), "/Library/1-small@10x20");
    EXPECT_EQ(delegate.sizedPathCalls, 2);

    // Images: once per size, one reference for every caller.
    auto first = library->retainedCGImageForSize({ 10, 10 });
    ASSERT_TRUE(first);
    // The count is taken as a baseline, since the cache holds a reference besides this one. Later
    // checks compare against it instead of a fixed number.
    int32_t held = first->retainCount();
    auto second = library->retainedCGImageForSize({ 10, 10 });
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->retainCount(), held + 1);
    EXPECT_NE(library->retainedCGImageForSize({ 10, 11 }), first);
    EXPECT_EQ(delegate.imageCalls, 2);

    // The same characters: the working path stays, the size caches go.
    library->setPath(fnd::String("lumetra://photo/1"));
    // With the delegate's answers gone, a working path can now come only from what the asset
    // remembers.
    delegate.paths.clear();
    EXPECT_EQ(*library->workingPath(), "/Library/1.jpg");
    EXPECT_EQ(first->retainCount(), held); // the cache's reference went
    library->retainedCGImageForSize({ 10, 10 });
    EXPECT_EQ(delegate.imageCalls, 3);
    // A new path forgets the working path.
    library->setPath(fnd::String("pixora://photo/2"));
    EXPECT_FALSE(library->workingPath());
}

TEST_F(AssetFixture, UsersAndSnapshots)
{
    auto a = video("/a.jpg");
    auto b = video("/b.jpg");
    auto effect = montage->createEffectContainer();
    auto slide = effect->addSlideForAsset(a);
    EXPECT_TRUE(a->isInUse());
    slide->setAsset(b);
    EXPECT_FALSE(a->isInUse());
    EXPECT_TRUE(b->isInUse());
    slide->setAsset(nullptr);
    EXPECT_FALSE(b->isInUse());

    auto audio = montage->audioAssetForFileAtPath(fnd::String("/s.m4a"));
    auto texts = effect->addTextsForAssets({ audio }, "title");
    EXPECT_TRUE(audio->isInUse());
    ASSERT_EQ(montage->audioAssets().size(), 1u);
    // Freed once removed: the text lets go of its asset.
    texts.clear();
    // The local vector had to be emptied first, since its reference would keep the text alive, and
    // the asset in use, after the container dropped it.
    effect->removeAllTexts();
    EXPECT_FALSE(audio->isInUse());

    a->workingPath();
    auto copy = fnd::dynamicRefCast<TCAssetVideo>(a->snapshot());
    ASSERT_TRUE(copy);
    // A snapshot has no object ID and does not inherit the original's users, but it still points
    // to the same montage.
    EXPECT_FALSE(copy->objectID());
    EXPECT_EQ(*copy->path(), "/a.jpg");
    EXPECT_EQ(copy->montage(), montage.get());
    EXPECT_FALSE(copy->isInUse());
}

TEST(TCVector, WritesItsTextForm)
{
    // The length is 2, so the nines in the last two slots must not be written.
    TCVector two { 2, { 1, 0.5f, 9, 9 } };
    EXPECT_EQ(TCVectorToString(two), "[1.000000 0.500000]");
    EXPECT_EQ(TCVectorToString(TCVector { 0, { 1, 2, 3, 4 } }), "[]");
    // A length above the four slots gives empty brackets; it is not cut down to 4.
    EXPECT_EQ(TCVectorToString(TCVector { 7, { 1, 2, 3, 4 } }), "[]");
    EXPECT_EQ(TCVectorToString(TCVector { 4, { -1, 0.25f, 3, 4 } }), "[-1.000000 0.250000 3.000000 4.000000]");
}

TEST(TCVector, ReadsAnyText)
{
    struct ReadCase {
        const char* text;
        uint8_t length;
        float v[4];
    };
    // Brackets are optional, and commas, spaces and line breaks all separate. An empty place
    // between two commas counts as an element, so "1,,2" gives 1, 0, 2, while a fifth number is
    // dropped. Text that is not a number, as in "[1 x]", gives length 4 with zeros after the 1.
    const ReadCase cases[] = {
        { "[1 2 3]", 3, { 1, 2, 3, 0 } },
        { "{1,2,3}", 3, { 1, 2, 3, 0 } },
        { "(1, 2, 3)", 3, { 1, 2, 3, 0 } },
        { "1 2 3", 3, { 1, 2, 3, 0 } },
        { "[0.5,-0.25]", 2, { 0.5f, -0.25f, 0, 0 } },
        { "[1 2 3 4 5]", 4, { 1, 2, 3, 4 } },
        { "", 0, { 0, 0, 0, 0 } },
        { "[]", 0, { 0, 0, 0, 0 } },
        { "[, ", 0, { 0, 0, 0, 0 } },
        { "1,,2", 3, { 1, 0, 2, 0 } },
        { "[1 x]", 4, { 1, 0, 0, 0 } },
        { "[1e2\n2]", 2, { 100, 2, 0, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TCVector vector = TCStringToVector(fnd::String(c.text));
        EXPECT_EQ(vector.length, c.length);
        // All four slots are compared, so those past the length must be zero too.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(vector.v[i], c.v[i]);
    }
    for (uint8_t length = 1; length <= 4; ++length) {
        TCVector vector { length, { 0.1234567f, -2, 3.5f, 1e6f } };
        TCVector again = TCStringToVector(TCVectorToString(vector));
        EXPECT_EQ(again.length, length);
        // Six decimals are written, so 0.1234567 comes back as 0.123457, about 3e-7 off and within
        // the tolerance.
        for (int i = 0; i < length; ++i)
            EXPECT_NEAR(again.v[i], vector.v[i], 5e-7);
    }
}

TEST(TCVector, BoxesWithItsLabel)
{
    TCVector vector { 3, { 1, 2, 3, 0 } };
    auto box = TCVectorExtension::valueWithTCVector(vector);
    // In Objective-C type encoding this is an unnamed struct of an unsigned char and four floats.
    EXPECT_EQ(box->objCType(), "{?=C[4f]}");
    TCVector back = TCVectorExtension::TCVectorValue(*box);
    EXPECT_EQ(back.length, 3);
    EXPECT_EQ(back.v[2], 3);
    EXPECT_TRUE(box->isEqual(*TCVectorExtension::valueWithTCVector(vector)));
    // A box holding a size carries another label, so reading it as a vector gives length 0.
    EXPECT_EQ(TCVectorExtension::TCVectorValue(*fnd::BoxedValue::valueWithSize({ 1, 2 })).length, 0);
}
