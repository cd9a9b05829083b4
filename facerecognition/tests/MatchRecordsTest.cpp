// Match records, their orderings, the forbidden associations and the
// manager's same-photo tests and match-record lookups.
#include "facerecognition/FaceRecognitionManager.hpp"
#include "facerecognition/correlation/ForbiddenAssociationsInfo.hpp"
#include "facerecognition/correlation/MatchInfo.hpp"

#include <gtest/gtest.h>
#include <algorithm>

namespace {

// Faces made with a key alone all share owner 0.
fnd::Ref<FaceRecognitionInfo> keyedFace(uint64_t key, uint64_t owner = 0)
{
    auto face = FaceRecognitionInfo::create();
    face->setFaceKey(key);
    face->setOwner(owner);
    return face;
}

// Makes a new face for each key, in the order given, so equal keys never mean the same face
// object.
FaceRecognitionInfoList keyedFaces(std::initializer_list<uint64_t> keys)
{
    FaceRecognitionInfoList faces;
    for (uint64_t k : keys)
        faces.push_back(keyedFace(k));
    return faces;
}

} // namespace

TEST(MatchInfo, ScoreAndBetterScores)
{
    auto face = FaceRecognitionInfo::create();
    auto a = MatchInfo::matchInfoWithFace(face, 0.7, 0.5, -1);
    auto b = MatchInfo::matchInfoWithFace(face, 0.8, 0.1, -1);
    // Each record beats the other: a by 0.5 against 0.1, b by 0.8 against 0.7. The test is
    // therefore no ordering and can't serve as a sort comparison.
    EXPECT_TRUE(a->hasBetterScoresThanMatchInfo(*b)); // the other score decides whatever the OKAO scores
    EXPECT_TRUE(b->hasBetterScoresThanMatchInfo(*a));
    auto c = MatchInfo::matchInfoWithFace(face, 0.7, 0.5, 3);
    // Equal scores make neither record better, and the differing sibling counts (-1 and 3) play no
    // part.
    EXPECT_FALSE(a->hasBetterScoresThanMatchInfo(*c));
    EXPECT_FALSE(c->hasBetterScoresThanMatchInfo(*a));

    // The first score is used unless it is zero, when the other steps in: 0.7 and 0.5 give 0.7,
    // while 0.0 and 0.25 give 0.25.
    EXPECT_EQ(a->score(), 0.7);
    EXPECT_EQ(MatchInfo::matchInfoWithFace(face, 0.0, 0.25, 0)->score(), 0.25);
    EXPECT_EQ(c->nbSiblings(), 3);
    EXPECT_EQ(c->face().get(), face.get());
    const std::string text = a->description().str();
    // Only the fixed parts of the text are matched; what follows each type name is left open.
    EXPECT_EQ(text.rfind("<MatchInfo: ", 0), 0u) << text;
    EXPECT_NE(text.find(", <FaceRecognitionInfo: "), std::string::npos) << text;
    EXPECT_NE(text.find(">, scores=0.70/0.50>"), std::string::npos) << text;
}

TEST(MatchInfo, OrderingsAndTheCandidateTableLookup)
{
    auto f = FaceRecognitionInfo::create();
    auto low = MatchInfo::matchInfoWithFace(f, 0.2, 0, 5);
    auto high = MatchInfo::matchInfoWithFace(f, 0.0, 0.9, -1); // score from the other score
    EXPECT_EQ(SortByAscendingScores(*low, *high, nullptr), -1);
    EXPECT_EQ(SortByDescendingScores(*low, *high, nullptr), 1);
    EXPECT_EQ(SortByDescendingScores(*low, *low, nullptr), 0);
    // Sibling counts decide here, not scores: 5 comes before -1 although low has the lower score.
    EXPECT_EQ(SortByDescendingNbOfSiblings(*low, *high, nullptr), -1);
    EXPECT_EQ(SortByAscendingArrays(FaceKeySet { 9, 7 }, FaceKeySet { 2, 5 }, nullptr), 1);
    EXPECT_EQ(SortByAscendingArrays(FaceKeySet { 0, UINT64_MAX }, FaceKeySet { 1 }, nullptr), -1);

    auto earlier = FaceRecognitionInfo::create();
    auto p1 = FaceRecognitionInfo::create(), p2 = FaceRecognitionInfo::create(), p3 = FaceRecognitionInfo::create();
    // Each entry pairs a face with its list of earlier faces. The same face stands under both p2
    // and p3, so the lookup has two possible answers and must give the first in table order.
    FaceMapTable table { { p1, {} }, { p2, { earlier } }, { p3, { earlier } } };
    EXPECT_EQ(MatchInfo::matchInfoWithFace(earlier, 0.7, 0, -1)->keyForSameFaceInMapTable(table), p2.get());
    // Only the lists are searched, not the keys: p1 is a key of the table and still isn't found.
    EXPECT_EQ(MatchInfo::matchInfoWithFace(p1, 0.7, 0, -1)->keyForSameFaceInMapTable(table), nullptr);
    EXPECT_EQ(MatchInfo::matchInfoWithFace(nullptr, 0.7, 0, -1)->keyForSameFaceInMapTable(table), nullptr);
}

TEST(ForbiddenAssociations, AddedOnceWithoutMerging)
{
    auto info = ForbiddenAssociationsInfo::forbiddenAssociationsInfo();
    // The order of the faces doesn't matter: 3, 7 and 7, 3 make the same set, which is stored
    // once.
    info->addAssociationWithFaceKeysFromFaces(keyedFaces({ 3, 7 }));
    info->addAssociationWithFaceKeysFromFaces(keyedFaces({ 7, 3 }));
    info->addAssociationWithFaceKeysFromFaces(keyedFaces({ 7, 8 })); // overlapping: a set of its own
    info->addAssociationWithFaceKeysFromFaces(keyedFaces({ 4 })); // one key forbids nothing
    info->addAssociationWithFaceKeysFromFaces({ nullptr }); // no keys: nothing stored
    EXPECT_EQ(info->associations(), (std::vector<FaceKeySet> { { 3, 7 }, { 7, 8 }, { 4 } }));
    EXPECT_TRUE(info->testAssociationWithFaceKey(7, 3));
    // 3 and 8 are each forbidden with 7 but never stand in one set, so the pair is allowed.
    // Merging overlapping sets would forbid it.
    EXPECT_FALSE(info->testAssociationWithFaceKey(3, 8));
    EXPECT_FALSE(info->testAssociationWithFaceKey(4, 5));
    EXPECT_TRUE(info->_containsAssociation({ 3, 7 }));
    // Looks for an equal set, not for a member or subset, so 3 alone isn't found inside { 3, 7 }.
    EXPECT_FALSE(info->_containsAssociation({ 3 }));
    info->clear();
    EXPECT_TRUE(info->associations().empty());
}

TEST(ForbiddenAssociations, RekeyingReplacesTheKeyInPlace)
{
    auto info = ForbiddenAssociationsInfo::forbiddenAssociationsInfo();
    info->addAssociationWithFaceKeysFromFaces(keyedFaces({ 3, 7 }));
    // Returns the number of sets changed. Here { 3, 7 } becomes { 7, 9 }, so the old key no longer
    // forbids anything.
    EXPECT_EQ(info->changeFaceKey(3, 9), 1u);
    EXPECT_TRUE(info->testAssociationWithFaceKey(7, 9));
    EXPECT_FALSE(info->testAssociationWithFaceKey(3, 7));

    auto both = ForbiddenAssociationsInfo::forbiddenAssociationsInfo();
    both->addAssociationWithFaceKeysFromFaces(keyedFaces({ 3, 9 }));
    both->addAssociationWithFaceKeysFromFaces(keyedFaces({ 9 }));
    // 9 is already in the first set, so replacing 3 leaves just { 9 }. The second set never held 3
    // and isn't counted.
    EXPECT_EQ(both->changeFaceKey(3, 9), 1u);
    // One member less, and the two sets now equal stay two.
    EXPECT_EQ(both->associations(), (std::vector<FaceKeySet> { { 9 }, { 9 } }));
    EXPECT_EQ(both->changeFaceKey(5, 6), 0u);
}

TEST(ForbiddenAssociations, DescriptionSortsTheListInPlace)
{
    auto info = ForbiddenAssociationsInfo::forbiddenAssociationsInfo();
    info->addAssociationWithFaceKeysFromFaces(keyedFaces({ 9, 7 }));
    info->addAssociationWithFaceKeysFromFaces(keyedFaces({ 2, 5 }));
    info->addAssociationWithFaceKeysFromFaces(keyedFaces({ 0, 18446744073709551615ull }));
    // Must run before the list is compared below, since this call is what puts the sets in order.
    const std::string text = info->description().str();
    const std::string head = "<ForbiddenAssociationsInfo: ";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    // Starts at the end of the heading to skip its variable part. Each set takes one line, its
    // keys ascending and joined by colons, and the largest key prints as an unsigned number.
    EXPECT_EQ(text.substr(text.find(">\n")), ">\n0:18446744073709551615\n2:5\n7:9\n");
    EXPECT_EQ(info->associations(), (std::vector<FaceKeySet> { { 0, UINT64_MAX }, { 2, 5 }, { 7, 9 } }));
    EXPECT_EQ(ForbiddenAssociationsInfo::_descriptionOfAssociation({ 12 }).str(), "12");
}

TEST(SamePhoto, OwnerUUIDOfTheFirstFaceDecides)
{
    // plain and sameNumber share owner 42, but only the second gets a UUID.
    auto plain = keyedFace(1, 42), sameNumber = keyedFace(2, 42), other = keyedFace(3, 43);
    sameNumber->setOwnerUUID(fnd::String("A"));
    auto uuidA = keyedFace(4, 1), uuidA2 = keyedFace(5, 2), uuidB = keyedFace(6, 1);
    uuidA->setOwnerUUID(fnd::String("A"));
    uuidA2->setOwnerUUID(fnd::String("A"));
    uuidB->setOwnerUUID(fnd::String("B"));
    // If the first face has a UUID, the UUIDs are compared and the owner numbers ignored: owners 1
    // and 2 with UUID A match, while owner 1 twice with A and B doesn't. If it has none, the owner
    // numbers decide, even when the second face has a UUID.
    const struct {
        const char* name;
        const FaceRecognitionInfo& a;
        const FaceRecognitionInfo& b;
        bool same;
    } cases[] = {
        { "no UUID, equal owners, second with UUID", *plain, *sameNumber, true },
        { "no UUID, other owner", *plain, *other, false },
        { "equal UUIDs, other owners", *uuidA, *uuidA2, true },
        { "other UUIDs, equal owners", *uuidA, *uuidB, false },
        { "UUID against none", *uuidA, *plain, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FaceRecognitionManager::_face(c.a, c.b), c.same);
    }
    FaceRecognitionInfoList faces { other, sameNumber, plain };
    // A face counts as being in its own photo, so a list holding only the face itself gives true.
    EXPECT_TRUE(FaceRecognitionManager::_samePhotoAsFace(*plain, { plain }));
    // Null entries in the list are passed over.
    EXPECT_FALSE(FaceRecognitionManager::_samePhotoAsFace(*plain, { other, nullptr }));
    // Keeps the list's order and the face itself: other is dropped, then sameNumber and plain
    // remain.
    auto same = FaceRecognitionManager::_setWithSamePhotoAsFace(*plain, faces);
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[0].get(), sameNumber.get());
    EXPECT_EQ(same[1].get(), plain.get());
}

TEST(SamePhoto, MatchRecordLookups)
{
    // a shares its key with b and its owner with c, so a lookup by key and one by owner must find
    // different records.
    auto a = keyedFace(5, 1), b = keyedFace(5, 2), c = keyedFace(6, 1);
    MatchInfoList records { MatchInfo::matchInfoWithFace(b, 0.5, 0, -1), MatchInfo::matchInfoWithFace(c, 0.6, 0, -1) };
    // Without the flag only the very same face object matches, so b's equal key 5 isn't enough.
    EXPECT_EQ(FaceRecognitionManager::_matchInfoWithFace(*a, records, false), nullptr);
    EXPECT_EQ(FaceRecognitionManager::_matchInfoWithFace(*a, records, true), records[0].get()); // same key
    EXPECT_EQ(FaceRecognitionManager::_matchInfoWithFace(*c, records, false), records[1].get()); // identity
    // The record of b comes first but has owner 2, so the search goes on to c, which has a's owner
    // 1.
    EXPECT_EQ(FaceRecognitionManager::_matchInfoWithSameFaceOwnerAsFace(*a, records), records[1].get());
    EXPECT_EQ(FaceRecognitionManager::_matchInfoWithSameFaceOwnerAsFace(*keyedFace(1, 9), records), nullptr);
}
