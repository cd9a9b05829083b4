// Image ordering: the layer without images, the orders kept as given, the
// random permutation and its draws, the chronological list and the order
// by rated clusters inside and outside a run.
#include "AuthoringDocumentFixture.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using namespace authtest;

fnd::Ref<fnd::Dictionary> order(int mode, bool hasImages = true)
{
    return fnd::Dictionary::create({ { Value(kTPAuthoringImageOrderingMode), Value(mode) },
        { Value(kTPAuthoringLayerHasImages), Value(hasImages) } });
}

class Ordering : public AuthoredDocument {
protected:
    std::vector<std::string> ordered(const std::vector<std::string>& paths, int mode)
    {
        return plain(authoring_.orderImages(strings(paths), order(mode).get()));
    }
    /// The run generator has drawn nothing since it was seeded with `seed`.
    void expectNoDrawsSince(uint32_t seed)
    {
        TPRunRandom fresh(seed);
        EXPECT_EQ(authoring_.runGenerator().nextDraw(), fresh.nextDraw());
    }
};

const std::vector<std::string> kFive = { "/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg", "/p/e.jpg" };

TEST_F(Ordering, ALayerWithoutImagesGetsNoneWhateverTheOrder)
{
    for (int mode = 0; mode <= 6; ++mode)
        EXPECT_TRUE(authoring_.orderImages(strings(kFive), order(mode, false).get()).empty())
            << "order " << mode;
}

TEST_F(Ordering, UserPersonPlaceAndKeywordOrdersKeepTheListAndDrawNothing)
{
    authoring_.setSeed(9);
    const std::vector<std::string> given = { "/p/c.jpg", "/p/a.jpg", "/p/c.jpg", "/p/b.jpg" };
    for (int mode : { 2, 4, 5, 6, 17, -1 })
        EXPECT_EQ(ordered(given, mode), given) << "order " << mode;
    expectNoDrawsSince(9);
}

TEST_F(Ordering, RandomOrderDrawsOneNumberPerPathAsTheCLibraryDoes)
{
    const std::vector<std::string> three = { "/p/a.jpg", "/p/b.jpg", "/p/c.jpg" };
    // The permutation the C library's random() gives after srandom of the
    // seed's low 32 bits (the seed is wider than 32 bits).
    const uint64_t seed = (uint64_t(7) << 32) | 1234567u;
    ::srandom(static_cast<unsigned>(seed & 0xffffffffu));
    std::vector<std::string> left = three, expected;
    while (!left.empty()) {
        const size_t at = size_t(::random()) % left.size();
        expected.push_back(left[at]);
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const long fourth = ::random();

    authoring_.setSeed(seed);
    EXPECT_EQ(ordered(three, 3), expected);
    EXPECT_EQ(long(authoring_.runGenerator().nextDraw()), fourth) << "exactly three draws";
    authoring_.setSeed(seed);
    EXPECT_EQ(ordered(three, 3), expected) << "the same seed, the same permutation";

    // Long lists keep every path once.
    std::vector<std::string> many;
    for (int i = 0; i < 500; ++i)
        many.push_back("/p/" + std::to_string(i % 250) + ".jpg");
    auto shuffled = ordered(many, 3);
    std::sort(shuffled.begin(), shuffled.end());
    std::sort(many.begin(), many.end());
    EXPECT_EQ(shuffled, many);
    EXPECT_TRUE(ordered({}, 3).empty());
}

TEST_F(Ordering, ChronologicalOrderIsOldestFirstWithEqualDatesInTheirOrder)
{
    give({ { "/p/2010.jpg", "2010-01-01 10:00" }, { "/p/1999.jpg", "1999-03-01 10:00" },
        { "/p/none.jpg", "" }, { "/p/2009a.jpg", "2009-05-21 14:51" },
        { "/p/2009b.jpg", "2009-05-21 14:51" } });
    authoring_.setSeed(4);
    // No date sorts at the reference date, 2001-01-01.
    EXPECT_EQ(ordered({ "/p/2010.jpg", "/p/2009b.jpg", "/p/1999.jpg", "/p/none.jpg", "/p/2009a.jpg" }, 1),
        (std::vector<std::string> { "/p/1999.jpg", "/p/none.jpg", "/p/2009b.jpg", "/p/2009a.jpg",
            "/p/2010.jpg" }));
    EXPECT_EQ(plain(authoring_.chronologicalListOfFiles(strings({ "/p/2009a.jpg", "/p/1999.jpg" }))),
        (std::vector<std::string> { "/p/1999.jpg", "/p/2009a.jpg" }));
    expectNoDrawsSince(4);
}

TEST_F(Ordering, ADateThatIsNotANumberSortsAsNone)
{
    // A date read from a file may be anything; a NaN would break the sort's order.
    give({ { "/p/2010.jpg", "2010-01-01 10:00" }, { "/p/1999.jpg", "1999-03-01 10:00" } });
    auto wild = fnd::Dictionary::createMutable();
    wild->setObject(Value(fnd::Date(std::nan(""))), Value(kTPMetaDataCreationDate));
    document_->setPropertiesForMediaPath(wild, String("/p/nan.jpg"));
    EXPECT_EQ(plain(authoring_.chronologicalListOfFiles(
                  strings({ "/p/2010.jpg", "/p/nan.jpg", "/p/1999.jpg" }))),
        (std::vector<std::string> { "/p/1999.jpg", "/p/nan.jpg", "/p/2010.jpg" }));
}

/// Photos a ... e years apart (no date cluster keeps two of them), with keywords.
std::vector<Photo> apart(const std::vector<std::vector<std::string>>& keywords)
{
    std::vector<Photo> photos;
    for (size_t i = 0; i < kFive.size(); ++i)
        photos.push_back({ kFive[i], std::to_string(1990 + 3 * i) + "-0" + std::to_string(i + 1) + "-0"
                + std::to_string(i + 1) + " 0" + std::to_string(i) + ":1" + std::to_string(i),
            keywords[i] });
    return photos;
}

TEST_F(Ordering, InsideARunTheFirstLayerKeepsItsOrderAndLaterOnesFollowTheRatedClusters)
{
    give(apart({ { "x" }, { "x" }, {}, {}, {} }));
    authoring_.setAuthoring(true);
    authoring_.setSeed(5);
    // Before the run set up any clusters: only the empty all-slides cluster.
    EXPECT_EQ(ordered(kFive, 0), kFive);

    authoring_.setupClustersWithPaths(strings(kFive), nullptr);
    // {c, d} as the user's group (10.0) over the keyword group {a, b} (7.5).
    TPClusterController::sharedController()->addPaths(strings({ "/p/c.jpg", "/p/d.jpg" }), String("mine"));
    EXPECT_EQ(ordered(kFive, 0),
        (std::vector<std::string> { "/p/c.jpg", "/p/d.jpg", "/p/a.jpg", "/p/b.jpg", "/p/e.jpg" }));
    // Inside a run the clusters stay for the next layer.
    EXPECT_EQ(TPClusterController::sharedController()->allSlides().size(), 5u);
    expectNoDrawsSince(5);
}

TEST_F(Ordering, AClusterSharingAPlacedPathIsPassedOverWhole)
{
    // k1 = {a, d} and k2 = {b, e} (7.5 each, k1 first); {c, d} the user's (10.0).
    give(apart({ { "k1" }, { "k2" }, {}, { "k1" }, { "k2" } }));
    authoring_.setAuthoring(true);
    authoring_.setupClustersWithPaths(strings(kFive), nullptr);
    TPClusterController::sharedController()->addPaths(strings({ "/p/c.jpg", "/p/d.jpg" }), String("mine"));
    EXPECT_EQ(ordered(kFive, 0),
        (std::vector<std::string> { "/p/c.jpg", "/p/d.jpg", "/p/b.jpg", "/p/e.jpg", "/p/a.jpg" }));
}

TEST_F(Ordering, OutsideARunTheClustersAreMadeForThePathsAndReleasedAfter)
{
    give(apart({ {}, { "x" }, {}, { "x" }, {} }));
    EXPECT_EQ(ordered(kFive, 0),
        (std::vector<std::string> { "/p/b.jpg", "/p/d.jpg", "/p/a.jpg", "/p/c.jpg", "/p/e.jpg" }));
    EXPECT_TRUE(TPClusterController::sharedController()->allSlides().empty());
}

TEST_F(Ordering, WithoutAQualifyingClusterTheAllSlidesClusterKeepsTheList)
{
    give(apart({ {}, {}, {}, {}, {} }));
    EXPECT_EQ(ordered(kFive, 0), kFive);
}

} // namespace
