// Model objects: ids, base imprints, the closed class table and demolish.

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "fnd/UUID.hpp"

#include <gtest/gtest.h>

#include <set>

TEST(TCObject, ImprintsWithoutAModelTypeGiveNull)
{
    // No imprint and an imprint without "type" are both answered with null, so a reader of damaged
    // data can skip the entry.
    EXPECT_FALSE(TCObject::objectWithImprint(nullptr, nullptr));
    EXPECT_FALSE(TCObject::objectWithImprint(fnd::Dictionary::create().get(), nullptr));
    // Registered classes outside the model, and non-string types, make nothing.
    for (fnd::Value type : { fnd::Value("NSMutableDictionary"), fnd::Value("TCMontage"), fnd::Value("TCObject"),
             fnd::Value(3), fnd::Value("") }) {
        SCOPED_TRACE(type.description().utf8());
        // Each type here names something that exists elsewhere or is no usable name; a lookup in
        // the general class registry would accept some of them.
        auto imprint = fnd::Dictionary::create({ { "type", type } });
        EXPECT_FALSE(TCObject::objectWithImprint(imprint.get(), nullptr));
    }
}

TEST(TCObject, FromScratchWritesTypeAndIDAndReadsBack)
{
    auto montage = TCMontage::createFromScratch();
    auto slide = tcMakeFromScratch<TCSlide>(montage.get());
    auto imprint = slide->imprint();
    ASSERT_EQ(imprint->count(), 3u); // "type", "id" and the slide's own "index"
    EXPECT_EQ(imprint->objectForKey("type").asString(), "TCSlide");
    fnd::String id = imprint->objectForKey("id").asString();
    // The 36 characters are 32 hex digits and four dashes, grouped 8-4-4-4-12, which puts the
    // dashes at 8, 13, 18 and 23. The letters are upper case.
    ASSERT_EQ(id.length(), 36u);
    EXPECT_TRUE(fnd::UUID::parse(id.utf8()));
    EXPECT_EQ(id, id.uppercaseString());
    for (size_t dash : { 8u, 13u, 18u, 23u })
        EXPECT_EQ(id.characterAtIndex(dash), u'-');

    // A plug made without the from-scratch helper has no ID, and its imprint leaves the key out
    // instead of writing an empty one.
    auto bare = fnd::make<TCPlugParallel>();
    auto bareImprint = bare->imprint();
    EXPECT_FALSE(bareImprint->containsKey("id"));
    EXPECT_EQ(bareImprint->objectForKey("type").asString(), "TCPlugParallel");

    // Reading keeps the stored ID and makes no new one, and the object belongs to the montage
    // passed in, or to none for null.
    auto again = TCObject::objectWithImprint(imprint.get(), montage.get());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isMemberOfClass(TCSlide::staticClass()));
    EXPECT_EQ(*again->objectID(), id);
    EXPECT_EQ(again->montage(), montage.get());
    auto detached = TCObject::objectWithImprint(imprint.get(), nullptr);
    EXPECT_EQ(detached->montage(), nullptr);
    // An imprint without "id" reads as a snapshot.
    auto snapshot = TCObject::objectWithImprint(bareImprint.get(), montage.get());
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->objectID());
    montage->demolish();
}

TEST(TCObject, IDsAreUniqueAndDemolishTwiceIsHarmless)
{
    auto montage = TCMontage::createFromScratch();
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i)
        ids.insert(std::string(tcMakeFromScratch<TCSlide>(montage.get())->objectID()->utf8()));
    // The set drops duplicates, so a repeated ID would leave fewer than 200.
    EXPECT_EQ(ids.size(), 200u);

    auto slide = tcMakeFromScratch<TCSlide>(montage.get());
    slide->setAsset(montage->videoAssetForFileAtPath(fnd::String("/a.jpg")));
    // Demolish also gives up the slide's use of its asset, which the isInUse check below relies
    // on. The second call finds nothing left to release.
    slide->demolish();
    EXPECT_EQ(slide->montage(), nullptr);
    EXPECT_FALSE(slide->asset());
    slide->demolish();
    EXPECT_FALSE(montage->videoAssetForFileAtPath(fnd::String("/a.jpg"))->isInUse());
    slide = nullptr; // destroyed after demolish: nothing more happens
    montage->demolish();
    montage->demolish();
}
