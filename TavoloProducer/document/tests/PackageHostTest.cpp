// A host's road through the document package, over real photographs (the
// fixture files of scripts/fetch-photo-fixtures, or photographs written here
// by imageio where those are absent) and a tone: a serial layer and an
// animated-set layer of two sets built by hand, saved with the media
// preserved, saved as a second package, both opened again (media under
// "Media", "mtg://" paths resolved, the animated-set layer rebuilt), the
// opened show archived and unarchived and saved a third time; and a save
// that fails half way leaves the earlier package readable.
#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "TavoloProducer/document/animatedsets/TPLayerAnimatedSet.hpp"
#include "TavoloProducer/document/tests/ProducerTestHost.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"

#include "ToolFixtures.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/PropertyList.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const fnd::String kType { "mTGE" };
constexpr const char* kFixtures[] = { "astronaut.png", "chelsea.png", "coffee.png", "HappyFish.jpg", "baboon.jpg",
    "fruits.jpg", "home.jpg", "orange.jpg" };
constexpr size_t kPhotos = std::size(kFixtures);

fnd::Ref<fnd::URL> urlOf(const fs::path& path) { return fnd::URL::fileURLWithPath(fnd::String(path.string())); }

/// A photograph written by imageio: a tinted gradient, as PNG.
bool writeGeneratedPhoto(const fs::path& path, size_t width, size_t height, unsigned tint)
{
    std::vector<uint8_t> pixels(width * height * 4);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(y * width + x) * 4];
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            p[2] = uint8_t(tint * 37);
            p[3] = 255;
        }
    auto image = cg::Image::create(width, height, 8, 32, width * 4, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
        pixfmt::kAlphaNoneSkipLast, cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels))), nullptr, false,
        cg::kCGRenderingIntentDefault);
    auto destination = iio::ImageDestination::createWithURL(path.string(), iio::kUTTypePNG, 1);
    if (!image || !destination)
        return false;
    destination->addImage(image);
    return destination->finalize();
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

fnd::Ref<TPEffectContainer> containerShowing(const fs::path& photo)
{
    auto effect = TPEffect::effectWithEffectID(fnd::String("Host"));
    effect->addSlides({ TPSlide::slideWithPath(fnd::String(photo.string())) });
    auto container = TPEffectContainer::effectContainer();
    container->addEffect(effect);
    container->setDuration(3);
    return container;
}

fnd::Ref<fnd::Dictionary> featuring(unsigned flags, const char* preset = nullptr)
{
    auto attributes = fnd::Dictionary::createMutable(
        { { fnd::Value(kTPAnimatedSetFeaturingAttributesFlags), fnd::Value(static_cast<uint64_t>(flags)) } });
    if (preset)
        attributes->setObject(fnd::Value(preset), fnd::Value(kTPAnimatedSetFeaturingAttributesAnimationPresetID));
    return attributes;
}

// A set of `kind` over the layer's containers from `first`, five positions,
// three of them featured.
fnd::Ref<TPAnimatedSet> setOver(const TPLayer& layer, const char* kind, size_t first, double start)
{
    auto set = TPAnimatedSet::animatedSetWithID(fnd::String(kind));
    const auto& containers = layer.effectContainers();
    for (uint64_t p = 0; p < 5; ++p) {
        const bool featured = p % 2 == 0;
        set->showSlideAtPosition(containers[(first + p) % containers.size()], p,
            featured ? featuring(p == 2 ? 3 : 5, p == 2 ? "Zoom" : nullptr).get() : nullptr);
    }
    set->setStartTime(start);
    set->setDefaultFeaturingDuration(1.5);
    set->setDefaultFeaturingAnimationDuration(0.5);
    set->setSpeed(4);
    set->updateContainer();
    return set;
}

class PackageHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (fs::path(tmp ? tmp : "/tmp") / "package-host-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        scratch_ = pattern;
        const fs::path fixtures = LUM_PHOTO_FIXTURES;
        const bool present = std::all_of(std::begin(kFixtures), std::end(kFixtures),
            [&](const char* name) { return fs::is_regular_file(fixtures / name); });
        for (size_t i = 0; i < kPhotos; ++i) {
            if (present) {
                photos_.push_back(fixtures / kFixtures[i]);
            } else {
                photos_.push_back(scratch_ / ("photo-" + std::to_string(i) + ".png"));
                ASSERT_TRUE(writeGeneratedPhoto(photos_.back(), 96 + 8 * i, 72, unsigned(i)));
            }
        }
        tone_ = scratch_ / "tone.wav";
        ASSERT_TRUE(mediatest::writeTone(tone_.string(), 2, 22050, 1));
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(scratch_ / "Second.mtge", fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(scratch_, ignored);
    }

    // The show: four photographs in a serial layer, six in an animated-set
    // layer of a "Cube" and a "HorizontalChain" set, a song in the
    // background, the user's photograph list.
    void buildShow(TPDocument& doc)
    {
        auto serial = TPLayer::layer();
        auto animated = TPLayerAnimatedSet::animatedLayer();
        doc.addLayers({ serial, animated });
        for (size_t i = 0; i < 4; ++i)
            serial->addEffectContainer(containerShowing(photos_[i]));
        for (size_t i = 2; i < kPhotos; ++i)
            animated->addEffectContainer(containerShowing(photos_[i]));
        auto cube = setOver(*animated, "Cube", 0, 0);
        auto chain = setOver(*animated, "HorizontalChain", 3, cube->fullDuration());
        animated->setAnimatedSets({ cube, chain });
        doc.audioPlaylist()->addSong(TPSong::songWithPath(fnd::String(tone_.string())));
        std::vector<fnd::String> paths;
        for (const auto& photo : photos_)
            paths.emplace_back(photo.string());
        doc.addVideoPaths(paths);
        doc.setPreserveMedia(true);
    }

    // A package read back: its media are the files "mtg://" names in "Media",
    // its layers a serial and a rebuilt animated-set layer.
    void expectReadable(const fs::path& package, const std::vector<std::string>& media)
    {
        SCOPED_TRACE(package.string());
        ProducerTestHost reader;
        fnd::Ref<fnd::Error> error;
        ASSERT_TRUE(reader.doc->readFromURL(*urlOf(package), kType, &error));
        EXPECT_EQ(namesIn(package / "Media"), media);
        ASSERT_EQ(reader.doc->videoPaths().size(), kPhotos);
        for (const auto& path : reader.doc->videoPaths()) {
            EXPECT_EQ(fs::path(path.str()).parent_path(), package / "Media");
            EXPECT_TRUE(fs::is_regular_file(path.str())) << path.str();
        }
        // Every asset of the model names a package copy and resolves to it.
        const auto assets = reader.doc->montage()->assets();
        EXPECT_EQ(assets.size(), kPhotos + 1);
        for (const auto& asset : assets) {
            ASSERT_TRUE(asset->path() && asset->path()->hasPrefix(fnd::String("mtg://")));
            const auto working = asset->workingPath();
            ASSERT_TRUE(working);
            EXPECT_EQ(fs::path(working->str()), package / "Media" / asset->path()->str().substr(6));
            EXPECT_TRUE(fs::is_regular_file(working->str()));
        }
        ASSERT_EQ(reader.doc->layers().size(), 2u);
        auto serial = fnd::dynamicRefCast<TPLayerSerializer>(reader.doc->layers()[0]);
        ASSERT_NE(serial, nullptr);
        EXPECT_EQ(serial->effectContainers().size(), 4u);
        auto animated = fnd::dynamicRefCast<TPLayerAnimatedSet>(reader.doc->layers()[1]);
        ASSERT_NE(animated, nullptr);
        // Rebuilt from the sets' positions: every shown container, bound, with its photograph.
        ASSERT_EQ(animated->effectContainers().size(), kPhotos - 2);
        std::set<std::string> shown;
        for (const auto& container : animated->effectContainers()) {
            EXPECT_NE(fnd::dynamicRefCast<TCContainerEffect>(container->container()), nullptr);
            ASSERT_EQ(container->effects().size(), 1u);
            ASSERT_EQ(container->effects()[0]->slides().size(), 1u);
            const auto path = container->effects()[0]->slides()[0]->absolutePath();
            ASSERT_TRUE(path);
            EXPECT_TRUE(fs::is_regular_file(path->str())) << path->str();
            shown.insert(path->str());
        }
        EXPECT_EQ(shown.size(), kPhotos - 2);
        EXPECT_TRUE(animated->animatedSets().empty());
    }

    fs::path scratch_;
    std::vector<fs::path> photos_;
    fs::path tone_;
};

// Whether this process may write into a folder without write permission
// (root, or a capability): then a read-only folder cannot make a save fail.
bool writesIntoReadOnlyFolders(const fs::path& folder)
{
    const fs::path probe = folder / ".probe";
    const bool wrote = static_cast<bool>(std::ofstream(probe));
    std::error_code ignored;
    fs::remove(probe, ignored);
    return wrote;
}

} // namespace

TEST_F(PackageHost, SavedPackagesOpenArchiveAndSaveAgain)
{
    ProducerTestHost host;
    buildShow(*host.doc);
    const fs::path first = scratch_ / "First.mtge", second = scratch_ / "Second.mtge", third = scratch_ / "Third.mtge";
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(first), kType, appkit::NSSaveOperation, &error));

    // Every photograph and the song copied once, under a new UUID with its extension.
    const auto media = namesIn(first / "Media");
    ASSERT_EQ(media.size(), kPhotos + 1);
    for (const auto& name : media)
        EXPECT_EQ(fs::path(name).stem().string().size(), 36u) << name;
    for (const auto& asset : host.doc->montage()->assets())
        EXPECT_TRUE(asset->path() && asset->path()->hasPrefix(fnd::String("mtg://")));
    auto listed = fnd::plist::readFile(fnd::String((first / "user.mtgAssets").string())).asDictionary();
    ASSERT_NE(listed, nullptr);
    auto video = listed->objectForKey(fnd::Value("video")).asArray();
    ASSERT_EQ(video->count(), kPhotos);
    for (size_t i = 0; i < kPhotos; ++i) {
        const std::string name = video->objectAtIndex(i).stringValue().str().substr(6);
        EXPECT_EQ(fs::file_size(first / "Media" / name), fs::file_size(photos_[i]));
    }

    // Save as: the media come along (nothing copied again), the model follows the new place.
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(second), kType, appkit::NSSaveAsOperation, &error));
    EXPECT_EQ(namesIn(second / "Media"), media);
    EXPECT_EQ(host.doc->fileURL()->path().str(), second.string());
    EXPECT_EQ(host.doc->montage()->basePath()->str(), (second / "Media").string());

    expectReadable(first, media);
    expectReadable(second, media);

    // The show archived and unarchived keeps its layers and sets; saved
    // again, it is a whole package of its own.
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(host.doc));
    ASSERT_NE(data, nullptr);
    auto decoded = TPDocument::unarchiveDocumentFromData(*data, &error);
    ASSERT_NE(decoded, nullptr) << (error ? error->localizedDescription().str() : "");
    ASSERT_EQ(decoded->layers().size(), 2u);
    auto sets = fnd::dynamicRefCast<TPLayerAnimatedSet>(decoded->layers()[1]);
    ASSERT_NE(sets, nullptr);
    EXPECT_EQ(sets->animatedSets().size(), 2u);
    EXPECT_TRUE(decoded->preserveMedia());
    ASSERT_TRUE(decoded->saveToURL(*urlOf(third), kType, appkit::NSSaveOperation, &error))
        << (error ? error->localizedDescription().str() : "");
    EXPECT_EQ(namesIn(third / "Media").size(), kPhotos + 1);
    expectReadable(third, namesIn(third / "Media"));
    decoded->close();

    // A show opened from a package, archived and unarchived, still finds its
    // package media (the package does not store the host's preserve-media
    // setting), and a save brings them into the new package.
    ProducerTestHost opened;
    ASSERT_TRUE(opened.doc->readFromURL(*urlOf(second), kType, &error));
    EXPECT_FALSE(opened.doc->preserveMedia());
    auto reopened = TPDocument::unarchiveDocumentFromData(*fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(opened.doc)), &error);
    ASSERT_NE(reopened, nullptr);
    for (const auto& asset : reopened->montage()->assets())
        EXPECT_TRUE(asset->workingPath() && fs::is_regular_file(asset->workingPath()->str()));
    const fs::path fourth = scratch_ / "Fourth.mtge";
    ASSERT_TRUE(reopened->saveToURL(*urlOf(fourth), kType, appkit::NSSaveOperation, &error));
    ProducerTestHost reader;
    ASSERT_TRUE(reader.doc->readFromURL(*urlOf(fourth), kType, &error));
    ASSERT_FALSE(reader.doc->layers().empty());
    for (const auto& container : reader.doc->layers()[0]->effectContainers()) {
        const auto path = container->effects()[0]->slides()[0]->absolutePath();
        ASSERT_TRUE(path);
        EXPECT_EQ(fs::path(path->str()).parent_path(), fourth / "Media");
        EXPECT_TRUE(fs::is_regular_file(path->str()));
    }
    reopened->close();
}

// A save with the media re-points each asset to its package copy; the
// copy's paths answer the original's media facts and the song's copy its
// stored beats, also in a document that opens the package.
TEST_F(PackageHost, PackageCopiesKeepTheMediaFactsAndTheSongsBeats)
{
    const fs::path face = scratch_ / ("face" + photos_[0].extension().string());
    fs::copy_file(photos_[0], face);
    photos_[0] = face;
    ProducerTestHost host;
    buildShow(*host.doc);
    auto facts = fnd::Dictionary::createMutable();
    auto regions = fnd::Array::createMutable();
    regions->addObject(fnd::Value("{{0.1, 0.2}, {0.3, 0.25}}"));
    regions->addObject(fnd::Value("{{0.6, 0.1}, {0.2, 0.2}}"));
    facts->setObject(fnd::Value(regions), fnd::Value(kTPMetaDataRegionOfInterestRectangles));
    auto keywords = fnd::Array::createMutable();
    keywords->addObject(fnd::Value("beach"));
    facts->setObject(fnd::Value(keywords), fnd::Value(kTPMetaDataKeywords));
    const fnd::String original(face.string());
    host.doc->setPropertiesForMediaPath(facts, original);
    auto songs = TPSongManager::sharedManager();
    ASSERT_TRUE(songs);
    auto beats = fnd::Array::createMutable();
    for (double beat : { 0.0, 0.5, 1.0, 1.5 })
        beats->addObject(fnd::Value(beat));
    songs->storeBeats(beats, fnd::String(tone_.string()));

    const fs::path package = scratch_ / "Faces.mtge";
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(package), kType, appkit::NSSaveOperation, &error));
    // The user list still names the original: its facts stay.
    EXPECT_NE(host.doc->propertiesForMediaPath(original), nullptr);

    ProducerTestHost reader;
    ASSERT_TRUE(reader.doc->readFromURL(*urlOf(package), kType, &error));
    ASSERT_EQ(reader.doc->videoPaths().size(), kPhotos);
    const fnd::String copy = reader.doc->videoPaths()[0];
    ASSERT_EQ(fs::path(copy.str()).parent_path(), package / "Media");
    const fnd::String packaged("mtg://" + fs::path(copy.str()).filename().string());
    for (const fnd::String& path : { packaged, copy }) {
        SCOPED_TRACE(path.str());
        const auto found = reader.doc->regionsOfInterestForPath(path);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->count(), 2u);
        EXPECT_EQ(found->objectAtIndex(0).stringValue(), "{{0.1, 0.2}, {0.3, 0.25}}");
        const auto words = reader.doc->keywordsForPath(path).asArray();
        ASSERT_TRUE(words);
        EXPECT_EQ(words->count(), 1u);
    }
    // The other photographs had no facts and gain none.
    const auto other = reader.doc->regionsOfInterestForPath(reader.doc->videoPaths()[1]);
    EXPECT_TRUE(!other || other->count() == 0);

    ASSERT_EQ(reader.doc->audioPlaylist()->songs().size(), 1u);
    const auto song = reader.doc->audioPlaylist()->songs()[0]->path();
    ASSERT_TRUE(song);
    ASSERT_TRUE(song->hasPrefix(fnd::String("mtg://")));
    for (const fnd::String& path : { *song, fnd::String((package / "Media" / song->str().substr(6)).string()) }) {
        const auto stored = songs->cachedBeatsForSongAtPath(path);
        ASSERT_TRUE(stored) << path.str();
        EXPECT_EQ(stored->count(), 4u);
        EXPECT_DOUBLE_EQ(stored->objectAtIndex(3).doubleValue(), 1.5);
    }
}

TEST_F(PackageHost, ASaveThatFailsHalfWayLeavesTheOldPackageReadable)
{
    ProducerTestHost host;
    buildShow(*host.doc);
    const fs::path second = scratch_ / "Second.mtge";
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(second), kType, appkit::NSSaveOperation, &error));
    const auto media = namesIn(second / "Media");

    // A photograph added since: the failing save copies it, then must put its path back.
    const fs::path late = scratch_ / "late.png";
    ASSERT_TRUE(writeGeneratedPhoto(late, 64, 48, 9));
    host.doc->layers()[0]->addEffectContainer(containerShowing(late));
    auto asset = host.doc->montage()->videoAssetForFileAtPath(fnd::String(late.string()));
    ASSERT_NE(asset, nullptr);

    fs::permissions(second, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    error = nullptr;
    if (!writesIntoReadOnlyFolders(second)) {
        // Read-only: the new package is written whole beside it, and the swap fails.
        EXPECT_FALSE(host.doc->saveToURL(*urlOf(second), kType, appkit::NSSaveOperation, &error));
    } else {
        // Permissions do not hold this process back: the destination's parent is a file.
        const fs::path file = scratch_ / "plain-file";
        std::ofstream(file) << "not a folder";
        EXPECT_FALSE(host.doc->saveToURL(*urlOf(file / "Second.mtge"), kType, appkit::NSSaveAsOperation, &error));
    }
    EXPECT_NE(error, nullptr);
    fs::permissions(second, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(asset->path()->str(), late.string());
    EXPECT_EQ(host.doc->fileURL()->path().str(), second.string());
    for (const auto& name : namesIn(scratch_))
        EXPECT_FALSE(name.starts_with(".Second.mtge.")) << "a scratch package left behind: " << name;
    expectReadable(second, media);

    // The next save goes through and copies the late photograph.
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(second), kType, appkit::NSSaveOperation, &error));
    EXPECT_EQ(namesIn(second / "Media").size(), media.size() + 1);
    EXPECT_TRUE(asset->path()->hasPrefix(fnd::String("mtg://")));
}
