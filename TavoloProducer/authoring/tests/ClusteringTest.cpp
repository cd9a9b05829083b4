// Clusters of an authoring pass over a document's facts: filing by period,
// keyword and place, repeats, look-ups, sorts, usage, the usable-cluster
// marking, and the ratings and prioritised views.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/clusters/TPClusterController.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "fnd/ThreadChecks.hpp"
#include "testing/LogCapture.hpp"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using fnd::String;
using fnd::Value;

// Only `path` has to be filled: `{ path, when }` leaves the keywords empty and the coordinates
// unset, and give() writes no property for either.
struct Fact {
    std::string path;
    std::string when; ///< "YYYY-MM-DD HH:MM" in UTC; empty: no date
    std::vector<std::string> keywords;
    std::optional<double> latitude, longitude, altitude;
};

// Both epochs matter here: timegm() yields seconds since 1970 whatever the time zone, and the
// subtraction moves them to the reference date that fnd::Date counts from. The text must have
// exactly the form shown at Fact::when.
fnd::Date utc(const std::string& when)
{
    // Zeroed first because strptime() sets only the fields its format names; the seconds would
    // otherwise be indeterminate and equal texts could give different instants.
    std::tm fields {};
    strptime(when.c_str(), "%Y-%m-%d %H:%M", &fields);
    return fnd::Date(double(timegm(&fields)) - fnd::Date::kTimeIntervalSince1970);
}

// A test gives facts to the document first and then calls setUp(), which files the paths by those
// facts. The cluster controller is shared by the whole process, so the fixture drops it before
// each test and cleans up afterwards.
class Clustering : public ::testing::Test {
protected:
    // The time zone is fixed so that calendar fields taken in local time agree with the UTC texts
    // of the facts; the expected cluster names contain hours and days.
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Facts given to a document reach the shared asset cache too: each
        // test starts from an empty one.
        TPAssetManager::releaseSharedManager();
        std::filesystem::remove_all(TPAssetManager::engineCacheFolder().str());
        // Released rather than flushed, because the oldest and newest dates survive a flush and
        // would leak from one test into the next.
        TPClusterController::releaseSharedController();
        document_ = TPDocument::document();
        authoring_.setAuthoredDocument(document_.get());
    }
    void TearDown() override
    {
        // The clusters go while the document is still attached, and the document is detached
        // before it closes: authoring_ was given a bare pointer and outlives this method.
        authoring_.cleanupClusters();
        authoring_.setAuthoredDocument(nullptr);
        document_->close();
    }

    // Stores the facts of each path in the document. Absent facts get no key at all, so a missing
    // coordinate stays distinct from a coordinate of zero, which the place test relies on.
    void give(const std::vector<Fact>& facts)
    {
        for (const Fact& fact : facts) {
            auto properties = fnd::Dictionary::createMutable();
            if (!fact.when.empty())
                properties->setObject(Value(utc(fact.when)), Value(kTPMetaDataCreationDate));
            if (!fact.keywords.empty()) {
                auto keywords = fnd::Array::createMutable();
                for (const auto& keyword : fact.keywords)
                    keywords->addObject(Value(keyword));
                properties->setObject(Value(keywords), Value(kTPMetaDataKeywords));
            }
            if (fact.latitude)
                properties->setObject(Value(*fact.latitude), Value(kTPMetaDataLatitude));
            if (fact.longitude)
                properties->setObject(Value(*fact.longitude), Value(kTPMetaDataLongitude));
            if (fact.altitude)
                properties->setObject(Value(*fact.altitude), Value(kTPMetaDataAltitude));
            properties->setObject(Value(2), Value(kTPMetaDataMediaType));
            document_->setPropertiesForMediaPath(properties, String(fact.path));
        }
    }
    // Not the framework's SetUp(), from which it differs only in case. It runs the authoring
    // pass's own cluster set-up, keeping the order and repeats of `paths`, and returns the shared
    // controller for the look-ups. Facts given after this call come too late for it.
    std::shared_ptr<TPClusterController> setUp(const std::vector<std::string>& paths)
    {
        std::vector<String> list;
        for (const auto& path : paths)
            list.emplace_back(path);
        authoring_.setupClustersWithPaths(list, nullptr);
        return TPClusterController::sharedController();
    }
    /// Paths p0 ... p(n-1) taken at `when`.
    std::vector<std::string> photos(const std::string& prefix, int n, const std::string& when)
    {
        // The facts are given here as well, so the result can go straight to setUp(): photos("a",
        // 2, when) yields /photos/a0.jpg and /photos/a1.jpg, both at the same instant. Prefixes
        // must differ within a test or the paths collide.
        std::vector<std::string> paths;
        for (int i = 0; i < n; ++i) {
            paths.push_back("/photos/" + prefix + std::to_string(i) + ".jpg");
            give({ { paths.back(), when } });
        }
        return paths;
    }

    // Declared before authoring_ and so destroyed after it, which keeps the document alive as long
    // as the controller that was pointed at it.
    fnd::Ref<TPDocument> document_;
    TPAuthoringController authoring_;
};

// A cluster without a name becomes "-". Clusters made by addPaths() appear that way too, as the
// keyword test shows, although a title was passed for them.
std::vector<std::string> names(const std::vector<TPClusterPointer>& clusters)
{
    std::vector<std::string> out;
    for (const auto& cluster : clusters)
        out.push_back(cluster->name ? cluster->name->str() : "-");
    return out;
}

std::vector<std::string> paths(const std::vector<TPSlidePointer>& slides)
{
    std::vector<std::string> out;
    for (const auto& slide : slides)
        out.push_back(slide->path.str());
    return out;
}

TEST_F(Clustering, APhotoIsFiledUnderEveryPeriodItsKeywordsAndItsPlace)
{
    // The two photos share the month of May but not the year, and each lacks a different part of a
    // place, so one set-up covers both the calendar and the location rules.
    give({ { "/p/a.jpg", "2009-05-21 14:51", { "beach", "sea" }, 43.5, 7.25, std::nullopt },
        { "/p/b.jpg", "2010-05-02 09:00", {}, 43.5, std::nullopt, 12.0 } });
    auto clusters = setUp({ "/p/a.jpg", "/p/a.jpg", "/p/b.jpg" });
    auto a = clusters->slideForPath(String("/p/a.jpg"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->referenceCounter, 2);
    EXPECT_EQ(a->index, 0);

    // Expected counts are registrations, not distinct photos: a is listed twice, so its own
    // periods hold 2, and May holds 3 with b added. Day 141 is 21 May 2009: 31 + 28 + 31 + 30 =
    // 120 days before May, plus 21.
    const struct {
        TPClusterPointer cluster;
        const char* name;
        int64_t count;
    } dated[] = {
        { clusters->yearClusterForAssetAtPath(String("/p/a.jpg")), "Y:2009", 2 },
        { clusters->monthClusterForAssetAtPath(String("/p/a.jpg")), "M:05",
            3 }, // May of every year
        { clusters->monthOfYearClusterForAssetAtPath(String("/p/a.jpg")), "Y-M:2009-05", 2 },
        { clusters->dayOfYearClusterForAssetAtPath(String("/p/a.jpg")), "Y-D:2009-141", 2 },
        { clusters->hourOfYearClusterForAssetAtPath(String("/p/a.jpg")), "Y-D-H:2009-141-14", 2 },
        { clusters->minuteOfYearClusterForAssetAtPath(String("/p/a.jpg")), "Y-D-H-M:2009-141-14-51",
            2 },
    };
    for (const auto& d : dated) {
        ASSERT_TRUE(d.cluster) << d.name;
        EXPECT_EQ(d.cluster->name.value_or(String()).str(), d.name);
        EXPECT_EQ(d.cluster->slideCount(), d.count) << d.name << ": repeats count again";
    }
    EXPECT_EQ(clusters->allSlidesCluster()->slideCount(), 3);
    // Keyword clusters of a single slide still exist right after the set-up; the keyword test
    // finds them pruned only at a later stage.
    EXPECT_EQ(names(clusters->keywordClusters()),
        (std::vector<std::string> { "keyword: beach", "keyword: sea" }));
    EXPECT_EQ(clusters->keywordClusters()[0]->slideCount(), 1); // once, not per registration
    // b has a latitude but no longitude: no place; a has no altitude: ":0".
    ASSERT_EQ(clusters->locationClusters().size(), 1u);
    EXPECT_TRUE(clusters->locationClusters()[0]->clusterContainsSlideAtPath(String("/p/a.jpg")));
    EXPECT_EQ(clusters->oldestSlideTimestamp()->timeIntervalSinceReferenceDate(),
        utc("2009-05-21 14:51").timeIntervalSinceReferenceDate());
    EXPECT_EQ(clusters->newestSlideTimestamp()->timeIntervalSinceReferenceDate(),
        utc("2010-05-02 09:00").timeIntervalSinceReferenceDate());
}

TEST_F(Clustering, APathWithoutADateIsSkippedAndLogged)
{
    give({ { "/p/a.jpg", "2009-05-21 14:51" }, { "/p/c.jpg", "2009-05-22 10:00" } });
    // Capturing has to start before setUp(), since the message is logged while the paths are being
    // filed.
    lumtest::LogCapture log;
    auto clusters = setUp({ "/p/a.jpg", "/p/none.jpg", "/p/c.jpg" });
    EXPECT_EQ(log.count("Asset: /p/none.jpg could not be found! Skipping it."), 1u);
    EXPECT_FALSE(clusters->slideForPath(String("/p/none.jpg")));
    EXPECT_EQ(clusters->slideForPath(String("/p/c.jpg"))->index, 2); // the skipped path used up 1
    // An undated path is refused with -1. A dated path that is already filed is accepted again,
    // and the result is 2, not the index 3 passed in.
    EXPECT_EQ(clusters->addSlideForPath(String("/p/none.jpg"), 3), -1);
    EXPECT_EQ(clusters->addSlideForPath(String("/p/a.jpg"), 3), 2);
}

TEST_F(Clustering, ADateWithoutCalendarFieldsCountsAsNone)
{
    // Dates read from files may be anything; such a one is neither filed nor compared.
    const double wild[] = { std::nan(""), INFINITY, -1e300, 1e17 };
    lumtest::LogCapture log;
    // Testing for finite values would not be enough: -1e300 and 1e17 are finite, but 1e17 seconds
    // is already about three billion years, beyond usable calendar fields.
    for (size_t i = 0; i < std::size(wild); ++i) {
        const String path("/p/wild" + std::to_string(i) + ".jpg");
        auto properties = fnd::Dictionary::createMutable();
        properties->setObject(Value(fnd::Date(wild[i])), Value(kTPMetaDataCreationDate));
        document_->setPropertiesForMediaPath(properties, path);
        EXPECT_EQ(TPClusterController::sharedController()->addSlideForPath(path, int64_t(i)), -1);
        // The capture spans the whole loop, so the count is exact only because each message
        // carries its own path.
        EXPECT_EQ(log.count("Asset: " + path.str() + " could not be found! Skipping it."), 1u);
    }
    EXPECT_TRUE(TPClusterController::sharedController()->allSlides().empty());
}

TEST_F(Clustering, BestClustersTitleSlidesAndUsage)
{
    auto three = std::make_shared<TPCluster>(), five = std::make_shared<TPCluster>(),
         other = std::make_shared<TPCluster>();
    // `three` gets slides 0 to 2, while `five` and `other` get all five. The last two tie, so the
    // expected winner also fixes the rule that the first one listed is preferred.
    for (int i = 0; i < 5; ++i) {
        auto slide = std::make_shared<TPClusterSlide>();
        slide->path = String("/s" + std::to_string(i));
        if (i < 3)
            three->addSlide(slide);
        five->addSlide(slide);
        other->addSlide(slide);
    }
    EXPECT_EQ(TPClusterController::findBestCluster({ three, five, other }), five);
    EXPECT_FALSE(TPClusterController::findBestCluster({}));
    // With no slides there is no lowest count, and 666 comes back instead of 0, which would read
    // as an unused slide.
    EXPECT_EQ(TPClusterController::lowestAvailableUsageCountForSlides({}), 666);

    // Registered as c, a, b so that the results below cannot simply echo the order of
    // registration.
    give({ { "/p/c.jpg", "2009-05-23 10:00" }, { "/p/a.jpg", "2009-05-21 10:00" },
        { "/p/b.jpg", "2009-05-22 10:00" } });
    auto clusters = setUp({ "/p/c.jpg", "/p/a.jpg", "/p/b.jpg" });
    // Asking for more title slides than there are photos starts again from the oldest: the fourth
    // of three is a.
    EXPECT_EQ(paths(clusters->findTitleSlides(4)),
        (std::vector<std::string> { "/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/a.jpg" }));
    EXPECT_EQ(
        paths(clusters->findTitleSlides(2)), (std::vector<std::string> { "/p/a.jpg", "/p/b.jpg" }));

    // Equal usage comes in path order; marking sets the overall usage plus one.
    const auto all = clusters->nextLeastUsedSlides(0, 7, true);
    // A limit of 0 returns all the slides, and the last argument, true, marks them as used on
    // layer 7. All three therefore stand at 1 afterwards.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].str(), "/p/a.jpg");
    EXPECT_EQ(clusters->slideForPath(String("/p/a.jpg"))->usageCounterForLayer(7), 1);
    clusters->slideForPath(String("/p/c.jpg"))->setUsageCounterForLayer(7, 0);
    // Lowering c to 0 puts it ahead of a and b in spite of the path order. This call passes false,
    // so it leaves the counters as they are for the next check.
    EXPECT_EQ(clusters->nextLeastUsedSlides(1, 7, false)[0].str(), "/p/c.jpg");
    EXPECT_EQ(TPClusterController::lowestAvailableUsageCountForSlides(clusters->allSlides()), 0);
    clusters->resetAllUsageCounters();
    EXPECT_EQ(clusters->slideForPath(String("/p/a.jpg"))->overallUsageCounter(), 0);

    EXPECT_TRUE(clusters->findTitleSlides(3).size() == 3u);
    clusters->flush();
    // Without slides the request yields an empty list; there is nothing to repeat.
    EXPECT_TRUE(clusters->findTitleSlides(3).empty());
}

TEST_F(Clustering, AClusterIsUsableWhereItsSlidesStandTogetherInThePresentation)
{
    give({ { "/p/a.jpg", "2009-05-21 14:51" }, { "/p/b.jpg", "2009-05-21 14:51" },
        { "/p/c.jpg", "2011-01-01 10:00" } });
    auto clusters = setUp({ "/p/a.jpg", "/p/b.jpg", "/p/c.jpg" });
    // a and b were taken in the same minute, so this cluster holds exactly those two, a registered
    // first.
    const auto minute = clusters->minuteOfYearClusterForAssetAtPath(String("/p/a.jpg"));
    ASSERT_TRUE(minute);
    const std::vector<TPPathClusters> lists { { String("/p/b.jpg"), { minute } } };

    // a and b are neighbours here as well, but in the reverse of the order they were registered
    // in, so the cluster is not recorded as usable for b.
    authoring_.findUsableClustersForUserDefinedSlideOrderPresentation(
        { String("/p/b.jpg"), String("/p/a.jpg"), String("/p/c.jpg") }, lists);
    EXPECT_TRUE(clusters->slideForPath(String("/p/b.jpg"))->usableSlideClusters().empty());
    // Now a comes directly before b, and the cluster counts. The only list is at position 0, where
    // the presentation has c, so filing by position would pick the wrong slide.
    authoring_.findUsableClustersForUserDefinedSlideOrderPresentation(
        { String("/p/c.jpg"), String("/p/a.jpg"), String("/p/b.jpg") }, lists);
    // Recorded on the slide of the path the list belongs to, not the k-th path's.
    EXPECT_EQ(clusters->slideForPath(String("/p/b.jpg"))->usableSlideClusters(),
        std::vector<TPClusterPointer> { minute });
    EXPECT_TRUE(clusters->slideForPath(String("/p/a.jpg"))->usableSlideClusters().empty());
    // The answer depends on the slide asked from: a, the first of the cluster, gets it, while b,
    // its last, gets none.
    EXPECT_EQ(TPClusterController::findBestClusterBasedOnUserDefinedSlideOrder(
                  { minute }, clusters->slideForPath(String("/p/a.jpg"))),
        minute);
    EXPECT_FALSE(TPClusterController::findBestClusterBasedOnUserDefinedSlideOrder(
        { minute }, clusters->slideForPath(String("/p/b.jpg"))));

    // A path that is already filed reuses its slide, so usage and dates stay shared; an unknown
    // path gets a new one. The rating of 10 is there without any call to updateClusterRatings().
    clusters->addPaths({ String("/p/a.jpg"), String("/p/elsewhere.jpg") }, String("picked"));
    ASSERT_EQ(clusters->userProvidedClusters().size(), 1u);
    const auto picked = clusters->userProvidedClusters()[0];
    EXPECT_EQ(picked->rating, 10.0);
    EXPECT_EQ(picked->allSlides()[0], clusters->slideForPath(String("/p/a.jpg")));
    EXPECT_EQ(
        picked->allSlides()[1]->path.str(), "/p/elsewhere.jpg"); // a slide that has only its path
    EXPECT_FALSE(picked->allSlides()[1]->captureDate);
}

TEST_F(Clustering, RatingsFollowTheShareOfTheCategoryAndItsSize)
{
    std::vector<std::string> all;
    for (const auto& [prefix, n, when] :
        std::vector<std::tuple<std::string, int, std::string>> { { "a", 2, "2007-03-01 10:00" },
            { "b", 2, "2008-03-01 11:00" }, { "c", 6, "2009-03-01 12:00" } }) {
        const auto group = photos(prefix, n, when);
        all.insert(all.end(), group.begin(), group.end());
    }
    auto clusters = setUp(all);
    clusters->updateClusterRatings();
    std::vector<double> years;
    for (const auto& cluster : clusters->yearClusters())
        years.push_back(cluster->rating);
    // Two of ten photos are a share of 0.2 and rate 4.5; six are 0.6 and rate 2.5. Each further
    // tenth of the photos costs half a point, which leaves only the small years above the 4.0
    // needed to qualify.
    EXPECT_EQ(years, (std::vector<double> { 4.5, 4.5, 2.5 }));
    for (const auto& cluster : clusters->hourOfYearClusters())
        EXPECT_LT(cluster->rating, 4.0);

    // The two small years qualify (with their months, days and minutes);
    // keyword and user clusters are absent; hour clusters never qualify.
    const auto ordered = clusters->orderedAndPrioritizedSlideClusters();
    for (const auto& cluster : ordered)
        EXPECT_GE(cluster->rating, 4.0) << cluster->description().str();
    // Index 0 is the first photo of 2007 and index 9 the last of 2009 (2 + 2 + 6 photos). The
    // result has one entry per path, in the order asked for.
    const auto lists = clusters->clustersBasedOnOrderedPaths({ String(all[0]), String(all[9]) });
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].first.str(), all[0]);
    EXPECT_EQ(lists[0].second.front(), clusters->yearClusterForAssetAtPath(String(all[0])));
}

TEST_F(Clustering, MinuteClustersRateUpToTwelveAndAHalfAndEqualInstantsNeverQualifyByHour)
{
    std::vector<std::string> all;
    const char* minutes[]
        = { "2009-03-01 10:01", "2009-03-01 10:02", "2009-03-01 10:03", "2009-03-01 10:04" };
    // Three minutes get 2 photos and the last gets 10, 16 in all. The letter prefix keeps the
    // paths of the groups apart.
    for (int m = 0; m < 4; ++m) {
        const auto group = photos(std::string(1, char('a' + m)), m == 3 ? 10 : 2, minutes[m]);
        all.insert(all.end(), group.begin(), group.end());
    }
    auto clusters = setUp(all);
    clusters->updateClusterRatings();
    std::vector<double> ratings;
    for (const auto& cluster : clusters->minuteOfYearClusters())
        ratings.push_back(cluster->rating);
    // A share of 2/16 = 0.125 rates 9.75 and one of 10/16 = 0.625 rates 4.75: five points for half
    // the photos, twice as steep as for the years in the previous test.
    EXPECT_EQ(ratings, (std::vector<double> { 9.75, 9.75, 9.75, 4.75 }));

    // Every photo at one instant: the hour rating is not a number and never
    // qualifies. (The earliest and latest dates outlive a flush, so the
    // controller is released first.)
    authoring_.cleanupClusters();
    auto same = photos("same", 3, "2012-06-01 08:00");
    clusters = setUp(same);
    clusters->updateClusterRatings();
    ASSERT_EQ(clusters->hourOfYearClusters().size(), 1u);
    EXPECT_FALSE(std::isfinite(clusters->hourOfYearClusters()[0]->rating));
    // With nothing qualifying, the list falls back to the cluster of all slides instead of being
    // empty. Where other clusters qualify, as in the keyword test, it is absent.
    EXPECT_EQ(clusters->orderedAndPrioritizedSlideClusters(),
        std::vector<TPClusterPointer> { clusters->allSlidesCluster() });
}

TEST_F(Clustering, KeywordsUserClustersAndSinglePrecisionBuckets)
{
    // Each photo has a year of its own, so no year cluster can reach two slides and only the
    // keyword "dog" groups a pair.
    give({ { "/p/a.jpg", "2009-01-01 10:00", { "dog" } },
        { "/p/b.jpg", "2010-01-01 10:00", { "dog" } },
        { "/p/c.jpg", "2011-01-01 10:00", { "cat" } } });
    auto clusters = setUp({ "/p/a.jpg", "/p/b.jpg", "/p/c.jpg" });
    clusters->addPaths({ String("/p/c.jpg") }, String("alone"));
    clusters->addPaths({ String("/p/a.jpg"), String("/p/c.jpg") }, String("almost"));
    auto almost = clusters->userProvidedClusters()[0]; // "almost" sorts first
    // nextafter() gives the largest double below 4.0, the one value that tells a comparison in
    // float from one in double.
    almost->rating = std::nextafter(4.0, 0.0); // rounds to 4.0 at single precision
    const auto ordered = clusters->orderedAndPrioritizedSlideClusters();
    EXPECT_EQ(names(ordered), (std::vector<std::string> { "keyword: dog", "-" }));
    EXPECT_EQ(ordered[0]->rating, 7.5);
    EXPECT_EQ(ordered[1], almost); // in at 4.0f; "alone" (one slide, 10.0) is not prioritised
    EXPECT_EQ(clusters->keywordClusters().size(), 1u); // "cat" held one slide and was pruned

    // The per-path lists compare the double rating.
    auto year = clusters->yearClusterForAssetAtPath(String("/p/a.jpg"));
    ASSERT_FALSE(year); // every year held one slide
    // A second photo of 2009 gives that year two slides, so its cluster survives the pruning this
    // time.
    give({ { "/p/d.jpg", "2009-01-01 11:00" } });
    clusters = setUp({ "/p/a.jpg", "/p/d.jpg" });
    clusters->updateClusterRatings();
    year = clusters->yearClusterForAssetAtPath(String("/p/a.jpg"));
    ASSERT_TRUE(year);
    // Set after updateClusterRatings(), which would overwrite it. The same value that let `almost`
    // in above must keep this cluster out.
    year->rating = std::nextafter(4.0, 0.0);
    for (const auto& [path, list] : clusters->clustersBasedOnOrderedPaths({ String("/p/a.jpg") }))
        for (const auto& cluster : list)
            EXPECT_NE(cluster, year);
}

#if FND_THREAD_CHECKS
TEST_F(Clustering, ASecondThreadTakingTheSharedControllerAborts)
{
    // The threadsafe style runs the test afresh in a new process for the death check instead of
    // only forking, which suits a statement that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Taking the controller here ties it to the main thread, so the next thread to ask for it
    // breaks the rule.
    TPClusterController::sharedController();
    EXPECT_DEATH(std::thread([] { TPClusterController::sharedController(); }).join(),
        "shared cluster controller");
    // Released, it may be taken by the next operation's thread.
    TPClusterController::releaseSharedController();
    // This thread releases the controller itself before it ends; otherwise the main thread would
    // be the second one to take it in the last check.
    std::thread([] {
        TPClusterController::sharedController()->flush();
        TPClusterController::releaseSharedController();
    }).join();
    EXPECT_TRUE(TPClusterController::sharedController()->allSlides().empty());
}
#endif

} // namespace
