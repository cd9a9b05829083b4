// One seed, one input, one show: the whole run (authorDocument) over the
// fixture style, photographs known only by their facts (capture dates in
// bursts, keywords, places, landscape and portrait, faces on a third) and a
// song whose beats are stored, gives the show whose text digest is recorded
// below. The figure was taken from the run as it stood before the work that
// made the run's cost grow in step with the show; any change of a duration,
// a start time, a choice or a crop changes it.
#include "AuthoringDocumentFixture.hpp"
#include "AuthoringStyleFixture.hpp"
#include "ShowDigest.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "ToolFixtures.hpp"
#include "fnd/Date.hpp"

#include <gtest/gtest.h>
#include <iterator>

namespace {

using namespace authtest;
namespace sf = stylefixture;

constexpr double kSongSeconds = 90;

/// The facts of photograph i of n (as a host gives them).
fnd::Ref<fnd::Dictionary> factsOf(size_t i, size_t n)
{
    static constexpr const char* kKeywords[] = { "family", "beach", "city", "hike", "party" };
    auto facts = fnd::Dictionary::createMutable();
    const double burst = double(i / 7) * (3 * 365.0 * 86400 / double(n / 7 + 1));
    facts->setObject(Value(fnd::Date(7.3e8 + burst + double(i % 7) * 40)),
        Value(kTPMetaDataCreationDate));
    auto keywords = fnd::Array::createMutable();
    keywords->addObject(Value(kKeywords[(i / 11) % std::size(kKeywords)]));
    if (i % 3 == 0)
        keywords->addObject(Value(kKeywords[(i / 5) % std::size(kKeywords)]));
    facts->setObject(Value(keywords), Value(kTPMetaDataKeywords));
    if (i % 5 != 0) {
        facts->setObject(Value(45.0 + double(i / 13)), Value(kTPMetaDataLatitude));
        facts->setObject(Value(7.0 + double(i / 13)), Value(kTPMetaDataLongitude));
    }
    const bool portrait = i % 4 == 1;
    facts->setObject(Value(fnd::stringFromSize(
                         fnd::makeSize(portrait ? 3000 : 4000, portrait ? 4000 : 3000))),
        Value(kTPMetaDataResolution));
    if (i % 3 == 0) {
        auto regions = fnd::Array::createMutable();
        for (size_t r = 0; r <= i % 3 + (i / 3) % 3; ++r)
            regions->addObject(
                Value(fnd::stringFromRect(fnd::makeRect(0.1 + 0.25 * double(r), 0.2, 0.2, 0.3))));
        facts->setObject(Value(regions), Value(kTPMetaDataRegionOfInterestRectangles));
    }
    return facts;
}

class AuthoredShowIdentity : public AuthoredDocument {
protected:
    void SetUp() override
    {
        AuthoredDocument::SetUp();
        TPSongManager::releaseSharedManager();
        ASSERT_TRUE(sf::writeStyleLibrary(user_));
    }
    void TearDown() override
    {
        AuthoredDocument::TearDown();
        TPSongManager::releaseSharedManager();
    }

    /// A song of kSongSeconds written by sox, its beats stored (120 a
    /// minute, each bar's first negative, as the song cache keeps them).
    std::string song()
    {
        const std::string path = (user_ / "song.wav").string();
        if (!mediatest::runCommand("sox -n -r 8000 -c 1 " + mediatest::shellQuoted(path)
                + " synth " + std::to_string(int(kSongSeconds)) + " sine 440 vol 0.3"))
            return {};
        auto beats = fnd::Array::createMutable();
        for (int k = 0; k * 0.5 < kSongSeconds; ++k)
            beats->addObject(Value(k % 4 == 0 ? -k * 0.5 : k * 0.5));
        TPSongManager::sharedManager()->storeBeats(beats, String(path));
        return path;
    }

    /// The text of the show authored over n photographs with seed 42.
    std::string authoredShow(size_t n, const std::string& audio)
    {
        std::vector<String> paths;
        for (size_t i = 0; i < n; ++i) {
            paths.emplace_back("/photos/" + std::to_string(i) + ".jpg");
            document_->setPropertiesForMediaPath(factsOf(i, n), paths.back());
        }
        document_->setVideoPaths(paths);
        document_->setAudioPaths({ String(audio) });
        auto options = fnd::dynamicRefCast<fnd::Dictionary>(sf::runOptions(42)->mutableCopy());
        options->setObject(Value(false), Value(kTPAuthoringCreateBeats));
        EXPECT_EQ(TPAuthoringController::sharedController().authorDocument(*document_, options), 42u);
        return showdigest::showText(*document_);
    }
};

TEST_F(AuthoredShowIdentity, OneSeedAndOneInputGiveTheRecordedShow)
{
    const std::string audio = song();
    ASSERT_FALSE(audio.empty());
    const std::string show = authoredShow(60, audio);
    EXPECT_GT(document_->allSlides().size(), 60u);
    EXPECT_EQ(showdigest::digestOf(show), 0xc9ea03d67af7f7b1ull) << show.substr(0, 4000);
}

} // namespace
