// Region-of-interest records: the shape of an image and of the union of its
// regions, whether they fill it or lie together, whether the image may count
// as either shape, and images whose resolution is unknown.
#include "AuthoringDocumentFixture.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace authtest;

// The record wanted for one photo. The case tables fill it by position, so the order of the fields
// matters.
struct Expected {
    int64_t roiCount;
    // True as well with no region or just one. In the pair cases the first region ends at x = 0.3;
    // grown by 0.05 it reaches 0.35, which passes a neighbour starting at 0.34 but not one at
    // 0.36.
    bool intersects;
    // Width over height of the regions' union in pixels, not in fractions: a union of 0.2 by 0.8
    // on 4000 x 3000 is 800 / 2400, about 0.33. Without regions it is the image's own ratio.
    float aspectRatio;
    float imageAspectRatio;
    // Weighs the union's area by image height over width against 0.9, so a landscape image covered
    // whole reaches just 0.75 and does not count.
    bool fullOfFaces;
    // Compares a third of the image width in pixels with the union's height as a fraction. Any
    // image of ordinary size passes; the 1 x 0.5 image fails, as 1/3 is less than 1.
    bool fitsInExtraWide;
    bool canSwitch;
};

class RegionsOfInterest : public AuthoredDocument {
protected:
    void expectRecord(const std::string& path, const Expected& e)
    {
        SCOPED_TRACE(path);
        auto record = authoring_.roiInformationForPath(String(path));
        // A missing record ends this helper but not the calling test, which goes on to its next
        // path.
        ASSERT_TRUE(record);
        const auto get = [&](const char* key) { return record->objectForKey(Value(key)); };
        EXPECT_EQ(get("roiCount").integerValue(), e.roiCount);
        EXPECT_EQ(get("intersects").boolValue(), e.intersects);
        // The ratios must be stored in single precision; the type is checked apart because reading
        // the value as a float would hide a double.
        ASSERT_TRUE(get("aspectRatio").isSingle());
        ASSERT_TRUE(get("imageAspectRatio").isSingle());
        EXPECT_FLOAT_EQ(get("aspectRatio").floatValue(), e.aspectRatio);
        EXPECT_FLOAT_EQ(get("imageAspectRatio").floatValue(), e.imageAspectRatio);
        EXPECT_EQ(get("fullOfFaces").boolValue(), e.fullOfFaces);
        EXPECT_EQ(get("fitsInExtraWide").boolValue(), e.fitsInExtraWide);
        EXPECT_EQ(get("canSwitch").boolValue(), e.canSwitch);
        // Fixed rather than taken from Expected, so this helper suits still images and not movies.
        EXPECT_FALSE(get("isMovie").boolValue());
    }
};

const fnd::Size kLandscape { 4000, 3000 };
const fnd::Size kPortrait { 3000, 4000 };

TEST_F(RegionsOfInterest, RecordsFollowTheRegionsAndTheImageShape)
{
    // Kept as floats so that the expected ratios are rounded to the same precision as the stored
    // ones.
    const float landscape = 4000.0f / 3000.0f, portrait = 0.75f;
    const struct {
        Photo photo;
        Expected expected;
    } cases[] = {
        { { "/p/none.jpg", "", {}, {}, {}, {}, kLandscape },
            { 0, true, landscape, landscape, false, true, false } },
        { { "/p/one.jpg", "", {}, {}, {}, {}, kLandscape, { fnd::makeRect(0.1, 0.1, 0.2, 0.2) } },
            { 1, true, landscape, landscape, false, true, true } },
        // Union (0.1, 0.1, 0.2, 0.8): (0.2 x 4000) / (3000 x 0.8); 3000 x 0.16 / 4000 = 0.12.
        { { "/p/tall-union.jpg", "", {}, {}, {}, {}, kLandscape,
              { fnd::makeRect(0.1, 0.1, 0.2, 0.4), fnd::makeRect(0.1, 0.5, 0.2, 0.4) } },
            { 2, true, float(800.0 / 2400.0), landscape, false, true, true } },
        // Covered whole: 4000 / 3000 > 0.9 on the portrait, 0.75 on the landscape.
        { { "/p/full-portrait.jpg", "", {}, {}, {}, {}, kPortrait,
              { fnd::makeRect(0, 0, 1, 0.5), fnd::makeRect(0, 0.5, 1, 0.5) } },
            { 2, true, portrait, portrait, true, true, false } },
        { { "/p/full-landscape.jpg", "", {}, {}, {}, {}, kLandscape,
              { fnd::makeRect(0, 0, 1, 0.5), fnd::makeRect(0, 0.5, 1, 0.5) } },
            { 2, true, landscape, landscape, false, true, false } },
        // Side by side, 0.06 apart and 0.04 apart (grown by 0.05 on each side).
        { { "/p/apart.jpg", "", {}, {}, {}, {}, kLandscape,
              { fnd::makeRect(0.1, 0.1, 0.2, 0.2), fnd::makeRect(0.36, 0.1, 0.2, 0.2) } },
            { 2, false, float(0.46 * 4000 / (3000 * 0.2)), landscape, false, true, false } },
        { { "/p/near.jpg", "", {}, {}, {}, {}, kLandscape,
              { fnd::makeRect(0.1, 0.1, 0.2, 0.2), fnd::makeRect(0.34, 0.1, 0.2, 0.2) } },
            { 2, true, float(0.44 * 4000 / (3000 * 0.2)), landscape, false, true, false } },
        // Four regions: too many to switch, though the union is portrait.
        { { "/p/four.jpg", "", {}, {}, {}, {}, kLandscape,
              { fnd::makeRect(0.1, 0.1, 0.1, 0.2), fnd::makeRect(0.1, 0.3, 0.1, 0.2),
                  fnd::makeRect(0.1, 0.5, 0.1, 0.2), fnd::makeRect(0.1, 0.7, 0.1, 0.2) } },
            { 4, true, float(0.1 * 4000 / (3000 * 0.8)), landscape, false, true, false } },
        // The 3:1 band's height in pixels (1/3) against the union's in fractions (1).
        { { "/p/tiny.jpg", "", {}, {}, {}, {}, fnd::Size { 1, 0.5 },
              { fnd::makeRect(0, 0, 1, 0.5), fnd::makeRect(0, 0.5, 1, 0.5) } },
            { 2, true, 2.0f, 2.0f, false, false, false } },
    };
    std::vector<String> paths;
    for (const auto& c : cases) {
        give({ c.photo });
        paths.emplace_back(c.photo.path);
    }
    // All paths go in one call, since each caching replaces the records of the one before; a call
    // per photo would leave just the last record.
    authoring_.cacheROIInformationForImages(paths, nullptr);
    EXPECT_EQ(authoring_.cachedROIInformation()->count(), std::size(cases));
    for (const auto& c : cases)
        expectRecord(c.photo.path, c.expected);
}

TEST_F(RegionsOfInterest, AnImageOfUnknownShapeIsASquareWithoutRegions)
{
    // Two well-formed regions, so the count of 0 expected below comes from the unknown shape and
    // not from bad regions.
    const std::vector<fnd::Rect> faces = { fnd::makeRect(0.1, 0.1, 0.2, 0.2),
        fnd::makeRect(0.5, 0.1, 0.2, 0.2) };
    // Four ways to have no usable shape: no size, zero height, zero width, and a size whose ratio,
    // 1e300 / 1e-300, overflows a double to infinity.
    give({ { "/p/unknown.jpg", "", {}, {}, {}, {}, std::nullopt, faces },
        { "/p/flat.jpg", "", {}, {}, {}, {}, fnd::Size { 4000, 0 }, faces },
        { "/p/thin.jpg", "", {}, {}, {}, {}, fnd::Size { 0, 3000 }, faces },
        { "/p/huge.jpg", "", {}, {}, {}, {}, fnd::Size { 1e300, 1e-300 }, faces } });
    authoring_.cacheROIInformationForImages(
        strings({ "/p/unknown.jpg", "/p/flat.jpg", "/p/thin.jpg", "/p/huge.jpg" }), nullptr);
    for (const char* path : { "/p/unknown.jpg", "/p/flat.jpg", "/p/thin.jpg", "/p/huge.jpg" })
        expectRecord(path, { 0, true, 1.0f, 1.0f, false, true, false });
}

TEST_F(RegionsOfInterest, RegionsThatAreNotFiniteOrNotTextAreNoRegions)
{
    // The facts are edited by hand because the regions here include entries that a list of
    // rectangles could not express.
    auto facts = factsOf({ "/p/odd.jpg", "", {}, {}, {}, {}, kLandscape });
    // In order: a good region, one whose width is too large for a double, a number instead of
    // text, text that is no rectangle, and one that is finite but extreme.
    facts->setObject(Value(fnd::Array::create({ Value("{{0.1, 0.1}, {0.2, 0.2}}"),
                         Value("{{0, 0}, {1e999, 1}}"), Value(42), Value("garbage"),
                         Value("{{0, 0}, {1e300, 1e-300}}") })),
        Value(kTPMetaDataRegionOfInterestRectangles));
    document_->setPropertiesForMediaPath(facts, String("/p/odd.jpg"));
    authoring_.cacheROIInformationForImages(strings({ "/p/odd.jpg" }), nullptr);
    auto record = authoring_.roiInformationForPath(String("/p/odd.jpg"));
    ASSERT_TRUE(record);
    // The count covers all five entries of the list, unreadable ones included.
    EXPECT_EQ(record->objectForKey(Value("roiCount")).integerValue(), 5);
    // Rules out both infinity and not-a-number, either of which a single odd region could bring
    // into the union's ratio.
    for (const char* key : { "aspectRatio", "imageAspectRatio" })
        EXPECT_TRUE(std::isfinite(record->objectForKey(Value(key)).floatValue())) << key;
}

TEST_F(RegionsOfInterest, WithRegionShapesOffTheImageShapeStandsAndNothingSwitches)
{
    // The switch lives in the style, so it takes effect through the options that name "Plain".
    writeStyle("Plain", { { Value("useROIAspectRatio"), Value(false) } });
    give({ { "/p/one.jpg", "", {}, {}, {}, {}, kLandscape, { fnd::makeRect(0.1, 0.1, 0.2, 0.2) } },
        { "/p/tall-union.jpg", "", {}, {}, {}, {}, kLandscape,
            { fnd::makeRect(0.1, 0.1, 0.2, 0.4), fnd::makeRect(0.1, 0.5, 0.2, 0.4) } } });
    auto options = fnd::Dictionary::create({ { Value(kTPAuthoringStyleID), Value("Plain") } });
    authoring_.cacheROIInformationForImages(strings({ "/p/one.jpg", "/p/tall-union.jpg" }), options.get());
    const float landscape = 4000.0f / 3000.0f;
    // With region shapes on, this photo may switch and the next has a ratio of about 0.33. Here
    // both keep the image's 4:3, while the regions are still counted and tested for lying
    // together.
    expectRecord("/p/one.jpg", { 1, true, landscape, landscape, false, true, false });
    expectRecord("/p/tall-union.jpg", { 2, true, landscape, landscape, false, true, false });
}

TEST_F(RegionsOfInterest, ANewCachingReplacesEveryRecordAndMarksMovies)
{
    give({ { "/p/a.jpg", "" }, { "/p/clip.mov", "", {}, {}, {}, {}, kLandscape, {}, true } });
    authoring_.cacheROIInformationForImages(strings({ "/p/a.jpg" }), nullptr);
    // Writes into the cached record itself, leaving a mark that would show up again if the next
    // caching reused the record.
    authoring_.roiInformationForPath(String("/p/a.jpg"))->setObject(Value(true), Value("wasFlipped"));
    // "/p/a.jpg" is cached again next to a new path, so its record has to be built afresh and not
    // carried over.
    authoring_.cacheROIInformationForImages(strings({ "/p/clip.mov", "/p/a.jpg" }), nullptr);
    EXPECT_TRUE(authoring_.roiInformationForPath(String("/p/a.jpg"))
                    ->objectForKey(Value("wasFlipped"))
                    .isNil());
    EXPECT_TRUE(authoring_.roiInformationForPath(String("/p/clip.mov"))
                    ->objectForKey(Value("isMovie"))
                    .boolValue());
    // An empty list is no special case: it replaces the records with none, after which a lookup
    // gives null.
    authoring_.cacheROIInformationForImages({}, nullptr);
    EXPECT_EQ(authoring_.cachedROIInformation()->count(), 0u);
    EXPECT_FALSE(authoring_.roiInformationForPath(String("/p/a.jpg")));
}

} // namespace
