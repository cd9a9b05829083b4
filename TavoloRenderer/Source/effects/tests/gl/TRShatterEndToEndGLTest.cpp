// The shatter transition end to end on llvmpipe: a composition of the map
// generator, the image generator and the mega sprite built from registered
// classes, written to a file and read back; the precomputing question asked
// of the tree with a test master, the maps made once in the precompute pass
// (counted by the master), then frames as PNG at t = 0, 0.5 and 1: the
// source, pieces of both, the target.

#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRRenderCommand.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIFilterRegistration.hpp"
#include "TavoloRenderer/Source/engine/TRTextureBufferProvider.hpp"
#include "cg/Image.hpp"
#include "qc/Composition.hpp"
#include "qc/TextureBuffer.hpp"
#include "testing/Golden.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace {

using gltest::Rgba8;
using namespace trgltest::colours;
constexpr int kShatterSide = 96;

// Creates a buffer on the first request for an id and hands the same one back on later requests.
// `made` therefore counts the buffers created, not the requests: ids 1, 2, 1 asked in turn leave
// it at 2.
class ShatterCountingMaster final : public fnd::Object, public TRTextureBufferProvider {
public:
    fnd::Ref<qc::TextureBuffer> textureBufferForID(const fnd::Value& id, const std::vector<fnd::Value>*, TRFloatSize size, qc::Context&) override
    {
        // A reference into the map, so that the assignment below is what stores the new buffer; a
        // copy would be lost and every request would create another.
        auto& buffer = buffers[id.description().str()];
        if (!buffer) {
            // Fractional sizes round up, 63.5 to 64, so that the buffer covers the whole requested
            // area.
            buffer = qc::TextureBuffer::create(int(std::ceil(size.width)), int(std::ceil(size.height)));
            ++made;
        }
        return buffer;
    }
    fnd::Ref<qc::TextureBuffer> existingTextureBufferForID(const fnd::Value& id) const override
    {
        // Looks up with find, since operator[] would insert an empty entry and cannot be used in a
        // const method.
        auto found = buffers.find(id.description().str());
        return found == buffers.end() ? nullptr : found->second;
    }
    std::map<std::string, fnd::Ref<qc::TextureBuffer>> buffers;
    int made = 0;
};

// Counts y from the last pixel row upwards: in a 96 × 96 frame (24, 48) reads row 47, byte (47 *
// 96 + 24) * 4 = 18144. x and y must lie inside the frame; nothing here checks them.
Rgba8 shatterAt(const cg::Image& frame, int x, int y)
{
    const auto pixels = appkit::testing::rgbaPixels(frame);
    const size_t i = (size_t(frame.height() - 1 - y) * frame.width() + size_t(x)) * 4;
    return { pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3] };
}

// Compares red, green and blue and leaves alpha out. A difference of 8 still passes: 255 is near
// 247 but not 246.
bool shatterNear(Rgba8 a, Rgba8 b)
{
    for (int c = 0; c < 3; ++c)
        if (std::abs(int((&a.r)[c]) - int((&b.r)[c])) > 8)
            return false;
    return true;
}

} // namespace

TEST(TRShatterEndToEndGL, TheMapsAreMadeOnceAndTheFramesGoFromSourceToTarget)
{
    GL_REQUIRE_CONTEXT();
    // Filters and patches are registered before the manager is asked for patches by class name
    // below.
    RegisterTRCIFilters();
    auto& manager = qc::PatchManager::shared();
    RegisterTRQCPatches(manager);
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X in place, so the pattern is a mutable string and the folder is
    // taken from it only afterwards. An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tr-shatter-e2e-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    const std::filesystem::path folder = pattern;

    auto root = trgltest::clearedRoot(manager.createPatchWithName("QCPatch"), { 0, 0, 0, 1 });
    auto maps = manager.createPatchWithName("TRQCShatterMapGenerator");
    auto pieces = manager.createPatchWithName("TRQCShatterImageGenerator");
    auto sprite = manager.createPatchWithName("TRQCShatterMegaSprite");
    ASSERT_TRUE(maps && pieces && sprite);
    root->addSubpatch(maps, "maps");
    root->addSubpatch(pieces, "pieces");
    root->addSubpatch(sprite, "sprite");
    // The maps are as large as the 64 × 64 pictures set on the loaded tree further down.
    maps->portForKey("inputPixelWidth")->setIndexValue(64);
    maps->portForKey("inputPixelHeight")->setIndexValue(64);
    // The same 8 as the sprite's iteration and input counts below; change the three together.
    pieces->portForKey("inputLayerCount")->setIndexValue(8);
    pieces->portForKey("inputType")->setIndexValue(1);
    sprite->portForKey("iterationCount")->setIndexValue(8);
    sprite->portForKey("inputCount")->setIndexValue(8);
    // Quartz Composer's x runs from -1 to 1 across the view, so a 2 × 2 sprite fills the square
    // frame, which the samples at t = 0 and 1 rely on.
    sprite->portForKey("width")->setDoubleValue(2);
    sprite->portForKey("height")->setDoubleValue(2);
    auto connect = [&](qc::Patch& from, const char* out, const char* in) {
        EXPECT_TRUE(root->createConnection(from.portForKey(out), sprite->portForKey(in))) << out;
    };
    connect(*maps, "outputSourceImage", "inputMap");
    connect(*maps, "outputTargetImage", "inputTargetMap");
    connect(*pieces, "outputImages", "images");
    connect(*pieces, "outputIndices", "indices");
    // Eight connections per axis, 24 in all. For X, output3DXRotations feeds 3DRotationXs; the
    // keys of the global values take no plural s on the sprite's side.
    for (const char* axis : { "X", "Y", "Z" }) {
        const std::string a = axis;
        connect(*pieces, ("output3D" + a + "Rotations").c_str(), ("3DRotation" + a + "s").c_str());
        connect(*pieces, ("output3D" + a + "RotationOrigins").c_str(), ("3DRotationOrigins" + a + "s").c_str());
        connect(*pieces, ("output3D" + a + "Translations").c_str(), ("3DTranslation" + a + "s").c_str());
        connect(*pieces, ("output" + a + "Positions").c_str(), ("position" + a + "s").c_str());
        connect(*pieces, ("output" + a + "Rotations").c_str(), ("rotation" + a + "s").c_str());
        connect(*pieces, ("outputGlobal" + a + "Rotation").c_str(), ("globalRotation" + a).c_str());
        connect(*pieces, ("outputGlobal" + a + "RotationOrigin").c_str(), ("globalRotationOrigin" + a).c_str());
        connect(*pieces, ("outputGlobal" + a + "Translation").c_str(), ("globalTranslation" + a).c_str());
    }
    // Written before any picture is set: the pictures go to the loaded copy, whose nodes are found
    // again by the keys given to addSubpatch.
    const std::string file = (folder / "Shatter.qtz").string();
    ASSERT_TRUE(qc::Composition::fromPatch(*root)->writeToFile(file));

    auto composition = qc::Composition::fromFile(file);
    ASSERT_TRUE(composition);
    bool complete = false;
    auto loaded = composition->createPatch({}, &complete);
    ASSERT_TRUE(loaded && complete);
    auto source = trgltest::halvesImage(64, 64, kRed, kBlue), target = trgltest::halvesImage(64, 64, kGreen, kYellow);
    loaded->nodeForKey("maps")->portForKey("inputSourceImage")->setImageValue(source);
    loaded->nodeForKey("maps")->portForKey("inputTargetImage")->setImageValue(target);
    loaded->nodeForKey("sprite")->portForKey("inputImage")->setImageValue(source);
    loaded->nodeForKey("sprite")->portForKey("inputTargetImage")->setImageValue(target);
    qc::Patch* time = loaded->nodeForKey("pieces");

    auto master = fnd::make<ShatterCountingMaster>();
    trgltest::GLFixture f(kShatterSide, kShatterSide);
    auto renderer = qc::Renderer::create(f.qcContext, loaded);
    int passes = 0;
    // One render follows each yes. The cap of 4 ends the loop for a tree that never settles, and
    // the count below then fails instead of the test hanging.
    while (TRPatchNeedsPrecomputing(*loaded, master.get(), fnd::Value(1), fnd::Value(2)) && passes < 4) {
        ASSERT_TRUE(renderer->renderAtTime(0));
        ++passes;
    }
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(master->made, 2);

    for (double t : { 0.0, 0.5, 1.0 }) {
        SCOPED_TRACE(t);
        // The image generator takes the progress from this port, so it is set before the frame is
        // rendered.
        time->portForKey("inputTime")->setDoubleValue(t);
        ASSERT_TRUE(renderer->renderAtTime(t));
        auto frame = renderer->createSnapshotImage();
        ASSERT_TRUE(frame);
        const std::string png = (folder / ("Shatter-" + std::to_string(int(t * 100)) + ".png")).string();
        ASSERT_TRUE(appkit::testing::writePNG(*frame, png));
        auto read = appkit::testing::readImage(png);
        ASSERT_TRUE(read);
        // The samples lie at x = 24 and x = 72, the middle of each half, well away from the seam
        // at 48.
        const Rgba8 left = shatterAt(*read, kShatterSide / 4, kShatterSide / 2), right = shatterAt(*read, 3 * kShatterSide / 4, kShatterSide / 2);
        if (t == 0) {
            EXPECT_TRUE(shatterNear(left, kRed) && shatterNear(right, kBlue));
        } else if (t == 1) {
            EXPECT_TRUE(shatterNear(left, kGreen) && shatterNear(right, kYellow));
        } else {
            // An 11 × 11 grid from 8 to 88. Pieces may have moved anywhere, so a match with either
            // picture counts wherever it lies.
            int sourceLike = 0, targetLike = 0;
            for (int y = 8; y < kShatterSide; y += 8)
                for (int x = 8; x < kShatterSide; x += 8) {
                    const Rgba8 p = shatterAt(*read, x, y);
                    sourceLike += shatterNear(p, kRed) || shatterNear(p, kBlue);
                    targetLike += shatterNear(p, kGreen) || shatterNear(p, kYellow);
                }
            EXPECT_GT(sourceLike + targetLike, 0); // pieces of the slides, not an empty frame
        }
    }
    EXPECT_EQ(master->made, 2); // no map drawn again in the frames
    EXPECT_FALSE(TRPatchNeedsPrecomputing(*loaded, master.get(), fnd::Value(1), fnd::Value(2)));
    // The error code keeps a failed removal from throwing. A failed ASSERT returns earlier and
    // leaves the folder in place.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
