// End to end on OpenGL (Mesa llvmpipe): a composition written at test time
// with a slide provider (its slide in a montage, with "center" and "scale"
// paths) and an embedded provider (a picture in the composition's folder),
// cached on an operation queue, drawn by qc::Renderer; the pictures and their
// stamps appear, a second process (this test program again) reads the small
// pictures and draws the same pixels, and a touched source is rewritten.

#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPreloading.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"
#include "TavoloRenderer/Source/engine/images/TRAssetManagerBox.hpp"
#include "TavoloRenderer/Source/engine/images/TRImageManager.hpp"
#include "TavoloRenderer/Source/engine/images/TRPictureCache.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRGlidezoom.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCEmbeddedImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCSlideImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/tests/TRImageTestSupport.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Library/TCPictureCacheName.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "fnd/OperationQueue.hpp"
#include "qc/Composition.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// One scene folder drives everything here: its paths are derived the same way in both processes,
// and the composition file in it is the only thing that carries the slide across. The first load
// writes the small pictures, and later loads in this process and in the child depend on them, so
// the order of the rounds matters. A LoadedShow is one such round: it loads the graph, supplies
// the assets, preloads, draws and unloads on destruction. The child reports through its exit
// status and a raw pixel file, which the parent compares with its own frame.
extern char** environ;

namespace {

constexpr int kWidth = 200, kHeight = 100;
// These two variables hand the child the scene and cache folders; without both, the disabled test
// skips itself.
constexpr const char* kSceneVariable = "TR_IMAGES_E2E_DIR";
constexpr const char* kCacheVariable = "TR_IMAGES_E2E_CACHE";

struct Scene {
    // Initialised in this order, each path from those before it. The constructor moves root into
    // folder, so the later paths must be built from folder.
    std::string folder, compositionFolder, composition, slidePath, embeddedPath;
    explicit Scene(std::string root)
        : folder(std::move(root))
        , compositionFolder(folder + "/effect")
        , composition(compositionFolder + "/show.qtz")
        , slidePath(folder + "/media/slide.jpg")
        , embeddedPath(compositionFolder + "/embedded.png")
    {
    }
    // The sizes must agree with those writeScene() gives the files, since the providers work out
    // their fetches from this table.
    std::shared_ptr<trimagetest::TableAssetManager> assets() const
    {
        auto table = std::make_shared<trimagetest::TableAssetManager>();
        table->set(slidePath, { fnd::Size { 2000, 1000 } });
        table->set(embeddedPath, { fnd::Size { 1600, 1200 } });
        return table;
    }
    // Where the small picture of a source is expected. The name depends on the source's path, so
    // both processes must use the same scene folder to find the same file.
    std::string cached(const std::string& source) const
    {
        return TRPictureCacheFolder() + "/" + TCPictureCacheFileName(1024, source);
    }
};

// The composition's graph, loaded from its file, drawn into a pixel buffer.
struct LoadedShow {
    // Declared first and so destroyed last: the graph and the renderer go while the GL context
    // still exists.
    trgltest::GLFixture f { kWidth, kHeight };
    std::shared_ptr<trimagetest::TableAssetManager> assets;
    fnd::Ref<qc::Patch> root;
    // Plain pointers into the graph, valid only as long as root holds it.
    TRQCSlideImageProvider* slideProvider = nullptr;
    TRQCEmbeddedImageProvider* embeddedProvider = nullptr;
    std::unique_ptr<qc::Renderer> renderer;
    fnd::Ref<fnd::OperationQueue> queue = fnd::OperationQueue::create();

    explicit LoadedShow(const Scene& scene)
        : assets(scene.assets())
    {
        // The composition names its patches by class, so these must be registered before the graph
        // is created from it.
        RegisterTRQCPatches(qc::PatchManager::shared());
        auto composition = qc::Composition::fromFile(scene.composition);
        EXPECT_TRUE(composition);
        bool complete = false;
        // The option tells the patches where the composition lies; the embedded picture is stored
        // as the bare name "embedded.png" and is found relative to it. The flag reports whether
        // the whole graph could be built.
        root = composition->createPatch(
            fnd::Value(fnd::Dictionary::createMutable({ { qc::kCompositionURLOption, scene.composition } })), &complete);
        EXPECT_TRUE(root && complete);
        slideProvider = dynamic_cast<TRQCSlideImageProvider*>(root->nodeForKey("slide"));
        embeddedProvider = dynamic_cast<TRQCEmbeddedImageProvider*>(root->nodeForKey("embedded"));
        EXPECT_TRUE(slideProvider && embeddedProvider);
        // Assets reach the graph in two ways: directly for the slide provider, and through the
        // context's user info for patches that look there. Both must be in place before preload().
        slideProvider->setAssetManager(assets);
        f.qcContext->userInfo().setObject(
            fnd::Value(fnd::Ref<TRAssetManagerBox>::adopt(new TRAssetManagerBox(assets))), kTRAssetManagerUserInfoKey);
        queue->setMaxConcurrentOperationCount(1);
        renderer = qc::Renderer::create(f.qcContext, root);
    }
    // Unloads while root is still alive, so that a round's pictures are given up before the next
    // round begins.
    ~LoadedShow() { unload(); }
    // Returns only when both queues are empty. The patches' queue is waited for first, so that
    // anything it passes on to the image manager's queue is waited for too; the tests look for the
    // written files straight afterwards.
    void preload()
    {
        TRPreloadPatch(*root, *queue, *f.qcContext, { 1000, 500 });
        queue->waitUntilAllOperationsAreFinished();
        TRImageManager::sharedManager().imageCacheQueue().waitUntilAllOperationsAreFinished();
    }
    void unload() { TRUnloadPatch(*root); }
    // Reads the buffer with the fixture's context made current for the duration of the call. Rows
    // are packed RGBA: 200 × 100 × 4 = 80000 bytes.
    std::vector<uint8_t> pixels()
    {
        gl::ScopedCurrent current(*f.context);
        std::vector<uint8_t> p(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(gl::readPixels(0, 0, kWidth, kHeight, p.data(), kWidth * 4, GL_RGBA, GL_UNSIGNED_BYTE));
        return p;
    }
};

// Returns void because the ASSERT macros leave the function with a plain return. The folders must
// exist before the pictures are written into them.
void writeScene(const Scene& scene)
{
    std::filesystem::create_directories(scene.compositionFolder);
    std::filesystem::create_directories(scene.folder + "/media");
    ASSERT_TRUE(trimagetest::writePicture(scene.slidePath, 2000, 1000, false));
    ASSERT_TRUE(trimagetest::writePicture(scene.embeddedPath, 1600, 1200, true));
}

// The slide of a montage, with a moving centre and a zoom from 1 to 1.2.
fnd::Ref<TCSlide> montageSlide(const fnd::Ref<TCMontage>& montage, const Scene& scene)
{
    auto effect = montage->createEffectContainer();
    auto slides = effect->addSlidesForAssets({ montage->videoAssetForFileAtPath(fnd::String(scene.slidePath)) });
    EXPECT_EQ(slides.size(), 1u);
    auto slide = slides.at(0);
    slide->setGlidezoomType(fnd::String("Crop to Fit"));
    // Keyframe times are progress from 0 to 1, not seconds. With the duration of 2 set in
    // writeComposition(), a frame at 1 s lies at 0.5.
    auto centre = slide->animationPathForKey(fnd::String("center"), true);
    centre->createKeyframeWithPoint({ 0.3, 0.5 }, 0);
    centre->createKeyframeWithPoint({ 0.7, 0.4 }, 1);
    // The larger value also decides the fetch: 1000 × 500 times 1.2 is 1200 × 600.
    auto scale = slide->animationPathForKey(fnd::String("scale"), true);
    scale->createKeyframeWithScalar(1, 0);
    scale->createKeyframeWithScalar(1.2f, 1);
    return slide;
}

// Builds the graph in memory and saves it: two providers, each feeding a sprite of its own. The
// slide is attached before saving, so the file contains it and a later load needs no montage.
void writeComposition(const Scene& scene, const fnd::Ref<TCSlide>& slide)
{
    auto& patches = qc::PatchManager::shared();
    RegisterTRQCPatches(patches);
    auto root = patches.createPatchWithName("QCPatch");
    root->addSubpatch(patches.createPatchWithName("QCClear"), "clear");
    auto slideProvider = fnd::dynamicRefCast<TRQCSlideImageProvider>(patches.createPatchWithName("TRQCSlideImageProvider"));
    auto embedded = fnd::dynamicRefCast<TRQCEmbeddedImageProvider>(patches.createPatchWithName("TRQCEmbeddedImageProvider"));
    // The casts give null if a name produced another class, so this stands before the first use.
    ASSERT_TRUE(slideProvider && embedded);
    slideProvider->setImageSizeScript(fnd::String("[1000, 500]"));
    slideProvider->setDuration(2);
    slideProvider->setSlide(slide);
    embedded->setImageSizeScript(fnd::String("[1000, 0]"));
    embedded->setAssetPath(fnd::String("embedded.png"));
    embedded->setProviderID(fnd::String("picture"));
    root->addSubpatch(slideProvider, "slide");
    root->addSubpatch(embedded, "embedded");
    // One sprite on each side of the centre, so that both pictures show in the same frame.
    for (auto [provider, key, x] : { std::tuple<qc::Patch*, const char*, double>(slideProvider.get(), "left", -0.5),
             std::tuple<qc::Patch*, const char*, double>(embedded.get(), "right", 0.5) }) {
        auto sprite = patches.createPatchWithName("TRQCCroppingSprite");
        sprite->portForKey("inputX")->setDoubleValue(x);
        root->addSubpatch(sprite, key);
        // The root makes the connection between its own subpatches, so the sprite is added to it
        // first.
        ASSERT_TRUE(root->createConnection(provider->portForKey("outputImage"), sprite->portForKey("inputImage")));
    }
    ASSERT_TRUE(qc::Composition::fromPatch(*root)->writeToFile(scene.composition));
    // Only after writing; detached earlier, the slide would be absent from the file and the second
    // process would have nothing to draw.
    slideProvider->setSlide(nullptr);
}

// Runs this same program for a single test and waits for it. Gives the child's exit status, or -1
// if it could not be started or was ended by a signal. XDG_CACHE_HOME must be set here, as its
// value is passed on.
int runSecondProcess(const Scene& scene)
{
    // The link leads to the running program whatever the working directory or the name it was
    // started by.
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=TRImageSupplyGL.DISABLED_SecondProcessDrawsFromTheSmallPictures";
    // Without this flag the filter would match a disabled test and nothing would run.
    std::string disabled = "--gtest_also_run_disabled_tests";
    // posix_spawn takes writable strings, hence the named std::string objects, which must outlive
    // the call. The null ends the list.
    char* argv[] = { program.data(), filter.data(), disabled.data(), nullptr };
    ::setenv(kSceneVariable, scene.folder.c_str(), 1);
    ::setenv(kCacheVariable, std::getenv("XDG_CACHE_HOME"), 1);
    pid_t child = 0;
    // The child receives a copy of the environment as it is now, so the variables are set just
    // before and removed again right after.
    int spawned = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
    ::unsetenv(kSceneVariable);
    ::unsetenv(kCacheVariable);
    if (spawned != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait without the child having ended, so that one error is
    // retried.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(TRImageSupplyGL, ACompositionCachedThenDrawnAndReadAgainByASecondProcess)
{
    GL_REQUIRE_CONTEXT();
    Scene scene(trimagetest::scratchFolder("e2e"));
    writeScene(scene);
    // Kept for the whole test, since the slide belongs to it.
    auto montage = TCMontage::createFromScratch();
    auto slide = montageSlide(montage, scene);
    writeComposition(scene, slide);
    // With TR_FUZZ_SEEDS_DIR set, the composition is also a seed of the composition fuzz target.
    if (const char* seeds = std::getenv("TR_FUZZ_SEEDS_DIR"))
        std::filesystem::copy_file(scene.composition, std::string(seeds) + "/TRImageSupplyShow.qtz",
            std::filesystem::copy_options::overwrite_existing);

    auto& images = TRImageManager::sharedManager();
    {
        // The block ends this round before the next begins; its unloading lets the second round go
        // back to the files instead of finding pictures still held.
        LoadedShow show(scene);
        // Replaces the slide read from the file with the montage's live one. The later rounds keep
        // the one from the file.
        show.slideProvider->setSlide(slide);
        show.preload();
        EXPECT_TRUE(show.slideProvider->heldImage());
        EXPECT_TRUE(show.embeddedProvider->heldImage());
        // The small pictures and their stamps appear.
        for (const std::string& source : { scene.slidePath, scene.embeddedPath }) {
            SCOPED_TRACE(source);
            EXPECT_TRUE(std::filesystem::is_regular_file(scene.cached(source)));
            // The picture's presence is not enough: its stamp must also match the source as it is
            // now.
            EXPECT_TRUE(TRValidPictureStamp(scene.cached(source), source));
        }
        // Drawn at 0, 1 and 2 s, the pan-and-zoom record is the framing's.
        for (double t : { 0.0, 1.0, 2.0 }) {
            SCOPED_TRACE(t);
            ASSERT_TRUE(show.renderer->renderAtTime(t));
            auto output = show.slideProvider->outputImagePort()->imageValue();
            ASSERT_TRUE(output);
            auto record = output->metadataForKey("TRGlidezoom").asDictionary();
            ASSERT_TRUE(record);
            auto held = show.slideProvider->heldImage();
            EXPECT_EQ(held->pixelsWide(), 1200); // 1000 × 500 at the strongest zoom 1.2
            TRFloatPoint translation;
            float scale = 0, rotation = 0;
            // The framing is computed again from the provider's own slide copy at progress 0, 0.5
            // and 1, and the record must agree at each of them.
            TRApplyGlidezoom(*show.slideProvider->slideCopy(),
                { float(held->bounds().size.width), float(held->bounds().size.height) }, t / 2, { 1000, 500 },
                kTRGlidezoomCropToFit, &translation, &scale, &rotation);
            EXPECT_FLOAT_EQ(record->objectForKey("centerX").floatValue(), translation.x);
            EXPECT_FLOAT_EQ(record->objectForKey("centerY").floatValue(), translation.y);
            EXPECT_FLOAT_EQ(record->objectForKey("scale").floatValue(), scale);
            EXPECT_FLOAT_EQ(record->objectForKey("rotationAngle").floatValue(), rotation);
            EXPECT_TRUE(show.embeddedProvider->outputImagePort()->imageValue());
        }
        // Guards the comparisons above, which would also hold if the centre never left zero.
        EXPECT_NE(show.slideProvider->outputImagePort()->imageValue()->metadataForKey("TRGlidezoom").asDictionary()
                      ->objectForKey("centerX").floatValue(),
            0.0f);
    }

    // Drawn again from the small pictures, here and in a second process.
    std::vector<uint8_t> here;
    {
        LoadedShow show(scene);
        // The manager's counts run on through the process, so this round is measured as a
        // difference: one cache read for each of the two pictures.
        size_t cacheReads = images.pictureCacheReadCount();
        show.preload();
        EXPECT_EQ(images.pictureCacheReadCount(), cacheReads + 2);
        // The child draws at the same time; frames taken at different times would differ through
        // the moving centre.
        ASSERT_TRUE(show.renderer->renderAtTime(1));
        here = show.pixels();
    }
    ASSERT_EQ(runSecondProcess(scene), 0);
    std::ifstream in(scene.folder + "/pixels-second-process.rgba", std::ios::binary);
    std::vector<uint8_t> there((std::istreambuf_iterator<char>(in)), {});
    // Must stop the test on failure: the loop below indexes both buffers by the size of this one.
    // A file that could not be opened leaves an empty vector and ends here.
    ASSERT_EQ(there.size(), here.size());
    int drawn = 0;
    for (size_t i = 0; i < here.size(); i += 4) {
        // Near rather than equal, which leaves room for small differences between two renderings.
        ASSERT_TRUE(gltest::pixelNear(&there[i], { here[i], here[i + 1], here[i + 2], here[i + 3] })) << "pixel " << i / 4;
        // Addition binds before the comparison, so this adds 1 for a pixel with any colour. Alpha
        // is left out.
        drawn += here[i] + here[i + 1] + here[i + 2] > 0;
    }
    // 20000 / 8 = 2500 pixels, so that two equally black frames cannot pass as a match.
    EXPECT_GT(drawn, kWidth * kHeight / 8); // both pictures on screen

    // A touched source is read again and its picture rewritten.
    ASSERT_TRUE(trimagetest::setModificationTime(scene.embeddedPath, 1700000000, 42));
    // The small picture is still on disk, but its stamp no longer matches the source's time.
    EXPECT_FALSE(TRValidPictureStamp(scene.cached(scene.embeddedPath), scene.embeddedPath));
    {
        LoadedShow show(scene);
        show.preload();
        auto stamp = TRValidPictureStamp(scene.cached(scene.embeddedPath), scene.embeddedPath);
        ASSERT_TRUE(stamp);
        // Seconds and nanoseconds in a single number. The cast comes first, so that the product is
        // formed in 64 bits.
        EXPECT_EQ(stamp->sourceMtimeNs, int64_t(1700000000) * 1000000000 + 42);
    }
}

// The second process: started by the test above with the scene's folder and
// cache folder; reads the composition, preloads from the small pictures only
// and writes its pixels at 1 s beside the scene. Disabled, so that only the
// test above runs it.
TEST(TRImageSupplyGL, DISABLED_SecondProcessDrawsFromTheSmallPictures)
{
    const char* folder = std::getenv(kSceneVariable);
    const char* cache = std::getenv(kCacheVariable);
    if (!folder || !cache)
        GTEST_SKIP() << "run by ACompositionCachedThenDrawnAndReadAgainByASecondProcess";
    GL_REQUIRE_CONTEXT();
    ::setenv("XDG_CACHE_HOME", cache, 1);
    Scene scene(folder);
    // The cache folder is set before the image manager is used, so that this process looks where
    // its parent wrote.
    auto& images = TRImageManager::sharedManager();
    LoadedShow show(scene);
    show.preload(); // the slide comes from the composition's own state
    // Counts start at zero in a new process, so they are compared outright. A read from the cache
    // counts as a decode too; two of each means that neither source picture was decoded.
    EXPECT_EQ(images.decodeCount(), 2u);
    EXPECT_EQ(images.pictureCacheReadCount(), 2u);
    ASSERT_TRUE(show.renderer->renderAtTime(1));
    std::vector<uint8_t> pixels = show.pixels();
    // Same folder and name as the parent opens once this process has ended.
    std::ofstream out(scene.folder + "/pixels-second-process.rgba", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
    ASSERT_TRUE(out);
}
