// The default asset manager over files written at test time by ImageMagick
// and ffmpeg: a still's size, a movie's duration, one examination per path,
// and files that are neither.

#include "TavoloRenderer/Source/engine/images/TRTrivialAssetManager.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// An asset of the image providers' kind: a plain path.
class PathAsset final : public fnd::Object, public MediaAssetWorkingPath {
public:
    // With std::nullopt this is an asset that has no path at all, which differs from a path to a
    // missing file.
    explicit PathAsset(std::optional<fnd::String> path) : mPath(std::move(path)) { }
    std::optional<fnd::String> workingPath() override { return mPath; }

private:
    std::optional<fnd::String> mPath;
};

// HOME must be set in the environment, as a path cannot be built from a null pointer.
fs::path trScratch(const std::string& name) { return fs::path(std::getenv("HOME")) / name; }

// True only when the command exits with status zero, so a tool that is not installed stops the
// test at its ASSERT. The command's output is thrown away.
bool trRun(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

} // namespace

TEST(TrivialAssetManager, AStillHasItsSizeAndIsNoMovie)
{
    const fs::path png = trScratch("still-3000x2000.png");
    ASSERT_TRUE(trRun("convert -size 3000x2000 xc:red " + png.string()));
    auto montage = TCMontage::createFromScratch();
    auto asset = montage->videoAssetForFileAtPath(fnd::String(png.string()));
    auto& manager = TRTrivialAssetManager::shared();
    EXPECT_FALSE(manager.isSupportedMovie(asset.get()));
    EXPECT_EQ(manager.resolutionForAsset(asset.get()), (fnd::Size { 3000, 2000 }));
    // A still has no length, so both ends of its time range are zero.
    EXPECT_EQ(manager.startTimeForAsset(asset.get()), 0);
    EXPECT_EQ(manager.stopTimeForAsset(asset.get()), 0);
    EXPECT_TRUE(manager.attributeForAssetForKey(asset.get(), fnd::String("any")).isNil());
    auto info = manager.infoForAsset(asset.get());
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->objectForKey(fnd::String("isSupportedMovie")).boolValue());
}

TEST(TrivialAssetManager, AMovieStopsAtItsDurationAndEachPathIsExaminedOnce)
{
    static int run = 0; // a fresh path each run: the manager remembers paths for the process
    const fs::path movie = trScratch("movie-600-at-30-" + std::to_string(++run) + ".mp4");
    // Twenty seconds at 30 frames a second are 600 frames. With a timescale of 30 each frame lasts
    // one tick, so the duration is 600 / 30 = 20.0 with nothing to round. The -y option overwrites
    // a file left by an earlier run of the program.
    ASSERT_TRUE(trRun("ffmpeg -nostdin -y -f lavfi -i color=c=blue:s=64x48:r=30:d=20 -c:v mpeg4 -video_track_timescale 30 "
        + movie.string()));
    auto asset = fnd::make<PathAsset>(fnd::String(movie.string()));
    auto& manager = TRTrivialAssetManager::shared();
    // The manager is shared by the whole process and may have counted other tests' files already,
    // so only the growth is compared.
    const size_t before = manager.examinedFileCount();
    EXPECT_TRUE(manager.isSupportedMovie(asset.get()));
    EXPECT_DOUBLE_EQ(manager.stopTimeForAsset(asset.get()), 20.0);
    EXPECT_EQ(manager.startTimeForAsset(asset.get()), 0);
    EXPECT_EQ(manager.resolutionForAsset(asset.get()), (fnd::Size { 64, 48 }));
    // A second asset object with the same path shows that the manager remembers by path and not by
    // object. The five questions put to the two assets together add one examination.
    auto again = fnd::make<PathAsset>(fnd::String(movie.string()));
    EXPECT_TRUE(manager.isSupportedMovie(again.get()));
    EXPECT_EQ(manager.examinedFileCount(), before + 1);
}

TEST(TrivialAssetManager, FilesThatAreNeitherAndAssetsWithoutPathsGetEmptyAnswers)
{
    const fs::path empty = trScratch("empty.mov"), garbage = trScratch("garbage.png");
    std::ofstream(empty).close();
    // The content begins with the genuine PNG signature, so judging by the first bytes alone would
    // take it for a picture.
    std::ofstream(garbage) << "\x89PNG\r\n\x1a\n this is not the rest of a picture";
    auto& manager = TRTrivialAssetManager::shared();
    for (const fs::path& path : { empty, garbage, trScratch("missing.jpg") }) {
        SCOPED_TRACE(path.string());
        auto asset = fnd::make<PathAsset>(fnd::String(path.string()));
        EXPECT_FALSE(manager.isSupportedMovie(asset.get()));
        EXPECT_EQ(manager.resolutionForAsset(asset.get()), (fnd::Size {}));
        EXPECT_EQ(manager.stopTimeForAsset(asset.get()), 0);
    }
    // Read after the loop, so that examinations made for its three paths do not count against the
    // assets without a path.
    const size_t before = manager.examinedFileCount();
    auto none = fnd::make<PathAsset>(std::nullopt);
    // Neither an asset without a path nor a null asset gives the manager a file to examine, so the
    // count must stand still.
    EXPECT_FALSE(manager.infoForAsset(none.get()));
    EXPECT_FALSE(manager.isSupportedMovie(nullptr));
    EXPECT_EQ(manager.examinedFileCount(), before);
}
