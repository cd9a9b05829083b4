// The shatter map generator: histogram boundaries, the filtered map drawn in
// tiles into the master's texture buffer, and the precomputing query.

#include "TavoloRenderer/Source/effects/shatter/TRQCShatterMapGenerator.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRTextureBufferProvider.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "cg/ColorSpace.hpp"
#include "ci/Context.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Vector.hpp"
#include "fnd/Log.hpp"
#include "platform/opengl/GL.h"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/TextureBuffer.hpp"

#include <cmath>

namespace {

// Makes one tonal map for the source image and one for the target, each kept in a texture buffer
// of the master. needsPrecomputingWithMaster has to run first, because it stores the master and
// the buffer identifiers that execute relies on. For each image, execute takes over a finished
// buffer or goes through computeMap, which finds the tone boundaries and then draws.
// mPrecomputingStage links these steps: 0 and 1 are boundaries and drawing for the source, 2 and 3
// the same for the target, and 4 means both maps are there.
constexpr double kTileWidth = 480, kTileHeight = 360;
constexpr uint32_t kHistogramSide = 100;
constexpr uint32_t kPixelsPerLayer = 1250; // an eighth of 100 × 100

// Existing is not enough here: a buffer whose status is 1 or lower does not count, and the map is
// computed instead.
bool holdsFinishedBuffer(TRTextureBufferProvider* provider, const fnd::Value& id)
{
    auto buffer = provider ? provider->existingTextureBufferForID(id) : nullptr;
    return buffer && buffer->status() > 1;
}

} // namespace

TRQCShatterMapGenerator::~TRQCShatterMapGenerator()
{
    // This has to precede clearing the port pointers, since it sets the output images to null
    // through them.
    releasePrecomputedStuff();
    mInputIsPrecomputing = mInputSourceImage = mInputTargetImage = mInputNumOfLevels = nullptr;
    mInputPixelWidth = mInputPixelHeight = mOutputSourceImage = mOutputTargetImage = nullptr;
}

fnd::Ref<TRQCShatterMapGenerator> TRQCShatterMapGenerator::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCShatterMapGenerator>("TRQCShatterMapGenerator", identifier);
}

bool TRQCShatterMapGenerator::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputIsPrecomputing = createInput(qc::PortType::Boolean, "inputIsPrecomputing");
    mInputSourceImage = createInput(qc::PortType::Image, "inputSourceImage");
    mInputTargetImage = createInput(qc::PortType::Image, "inputTargetImage");
    mInputNumOfLevels = createInput(qc::PortType::Index, "inputNumOfLevels");
    mInputPixelWidth = createInput(qc::PortType::Index, "inputPixelWidth");
    mInputPixelHeight = createInput(qc::PortType::Index, "inputPixelHeight");
    mOutputSourceImage = createOutput(qc::PortType::Image, "outputSourceImage");
    mOutputTargetImage = createOutput(qc::PortType::Image, "outputTargetImage");
    return treffects::allMade({ mInputIsPrecomputing, mInputSourceImage, mInputTargetImage, mInputNumOfLevels,
        mInputPixelWidth, mInputPixelHeight, mOutputSourceImage, mOutputTargetImage });
}

// Null when no master is stored or when it does not provide texture buffers, so callers check the
// result.
TRTextureBufferProvider* TRQCShatterMapGenerator::provider() const { return dynamic_cast<TRTextureBufferProvider*>(mMaster); }

bool TRQCShatterMapGenerator::execute(qc::Context& context, double, const fnd::Value&)
{
    const float width = float(mInputPixelWidth->indexValue()), height = float(mInputPixelHeight->indexValue());
    auto* master = provider();

    // A finished map is kept and handed out again on each execution. A new picture on the input
    // port does not replace it; only releasing, or losing the buffer, does.
    if (auto source = mInputSourceImage->imageValue(); source && !mOutputSourceMap) {
        if (holdsFinishedBuffer(master, mSourceID))
            mOutputSourceMap = qc::Image::withTextureBuffer(master->existingTextureBufferForID(mSourceID));
        if (!mOutputSourceMap)
            mOutputSourceMap = computeMap(*source, width, height, context, false);
    }
    if (mOutputSourceMap) {
        mOutputSourceImage->setImageValue(mOutputSourceMap);
        // Taking over a finished source buffer jumps straight from 0 to 2. The maximum keeps a
        // stage of 3 or 4 from being moved back.
        mPrecomputingStage = std::max(mPrecomputingStage, 2u);
    }

    // The target's turn comes once the source map is finished.
    if (auto target = mInputTargetImage->imageValue(); target && !mOutputTargetMap && mPrecomputingStage >= 2) {
        if (holdsFinishedBuffer(master, mTargetID))
            mOutputTargetMap = qc::Image::withTextureBuffer(master->existingTextureBufferForID(mTargetID));
        if (!mOutputTargetMap)
            mOutputTargetMap = computeMap(*target, width, height, context, false);
    }
    if (mOutputTargetMap) {
        mOutputTargetImage->setImageValue(mOutputTargetMap);
        mPrecomputingStage = 4;
    }
    return true;
}

fnd::Ref<qc::Image> TRQCShatterMapGenerator::computeMap(
    const qc::Image& image, float width, float height, qc::Context& context, bool)
{
    // Folds both images onto the same two steps: stages 0 and 2 become 0, boundaries still needed,
    // while 1 and 3 become 1, ready to draw.
    const unsigned local = mPrecomputingStage >= 2 ? mPrecomputingStage - 2 : mPrecomputingStage;
    if (local == 0) {
        if (!computeBoundaries(image))
            return nullptr;
        mCurrentPosition = { 0, 0 };
        // Advanced before drawing, so if drawing fails the next attempt skips the histogram and
        // uses the stored boundaries. When all goes well, drawMap advances it again within the
        // same call.
        ++mPrecomputingStage;
    }
    return drawMap(image, width, height, context);
}

// Places seven cuts so that each of eight bands holds about the same number of pixels. The scan
// never goes back, so the boundaries never decrease. If all 10000 pixels have level 127, the first
// pass stops at index 128 and the sum already meets every later threshold, so all seven are
// 0.5^1.8, about 0.287. If the pixels run out, the index stops at 256 and the remaining boundaries
// are 1.
std::array<float, 7> TRQCShatterMapGenerator::boundariesOfHistogram(const std::array<uint32_t, 256>& counts)
{
    std::array<float, 7> boundaries {};
    size_t index = 0;
    uint64_t sum = 0, threshold = kPixelsPerLayer;
    for (auto& boundary : boundaries) {
        while (index < 256 && sum < threshold)
            sum += counts[index++];
        boundary = float(std::pow(double(index) / 256, 1.8));
        threshold += kPixelsPerLayer;
    }
    return boundaries;
}

bool TRQCShatterMapGenerator::computeBoundaries(const qc::Image& image)
{
    const fnd::Rect bounds = image.bounds();
    // Written as a negated comparison so that a NaN size is refused too, before the divisions
    // below.
    if (!(bounds.size.width >= 1) || !(bounds.size.height >= 1)) {
        fnd::log("TRQCShatterMapGenerator: an image without pixels has no map");
        return false;
    }
    // Width and height are scaled separately, so the proportions are lost, which does not matter
    // for counting tones. A 1920 by 1080 image uses factors of about 0.052 and 0.093.
    auto reduced = image.createScaledImage(kHistogramSide / bounds.size.width, kHistogramSide / bounds.size.height);
    auto grey = cg::ColorSpace::createDeviceGray();
    auto pixels = reduced ? reduced->createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::I8), {}, grey.get()) : nullptr;
    if (!pixels) {
        fnd::log("TRQCShatterMapGenerator: the image's histogram cannot be read");
        return false;
    }
    std::array<uint32_t, 256> counts {};
    // The scaled image may come out slightly larger or smaller than 100 a side. The limits keep
    // the total at 10000 at most, the number the thresholds are based on.
    const int rows = std::min(pixels->height(), int(kHistogramSide)), columns = std::min(pixels->width(), int(kHistogramSide));
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = pixels->row(y);
        for (int x = 0; x < columns; ++x)
            ++counts[row[x]];
    }
    mBuckets = boundariesOfHistogram(counts);
    return true;
}

// The prefix keeps the map's buffer apart from the layer's own picture, which the master knows by
// the plain layer identifier. A missing layer identifier gives a missing map identifier.
fnd::Value TRQCShatterMapGenerator::mapIDForLayerID(const fnd::Value& layerID)
{
    if (!layerID)
        return {};
    return fnd::Value(fnd::String("shatter map of " + layerID.description().str()));
}

// Tiles at the right and bottom keep their full size and may reach past the picture. 1000 by 720
// gives three columns and two rows, the last column running from 960 to 1440. A zero side gives no
// tiles.
std::vector<fnd::Rect> TRQCShatterMapGenerator::tilesForSize(uint32_t width, uint32_t height)
{
    std::vector<fnd::Rect> tiles;
    for (double y = 0; y < height; y += kTileHeight)
        for (double x = 0; x < width; x += kTileWidth)
            tiles.push_back({ { x, y }, { kTileWidth, kTileHeight } });
    return tiles;
}

fnd::Ref<qc::Image> TRQCShatterMapGenerator::drawMap(const qc::Image& image, float width, float height, qc::Context& context)
{
    auto* gl = dynamic_cast<qc::OpenGLContext*>(&context);
    auto* master = provider();
    const fnd::Rect bounds = image.bounds();
    if (!(width >= 1) || !(height >= 1) || !(bounds.size.width >= 1) || !(bounds.size.height >= 1))
        return nullptr;
    // The stage decides which identifier the buffer is filed under, so it must still be the one
    // computeMap was working at.
    const bool forSource = mPrecomputingStage < 2;
    const fnd::Value& id = forSource ? mSourceID : mTargetID;
    // Neither the other map nor the two layers' pictures (the sources of
    // these maps) may be taken over for this one.
    const std::vector<fnd::Value> preserved { forSource ? mTargetID : mSourceID, mSourceLayerID, mTargetLayerID };
    mTextureBuffer = master ? master->textureBufferForID(id, &preserved, { width, height }, context) : nullptr;
    if (!mTextureBuffer) {
        // No buffer to draw into: no map for this image, the stage kept.
        if (!mLoggedNoBuffer)
            fnd::log("usableTextureBuffer = nil!!\n");
        // Stays set until releasePrecomputedStuff, so repeated executions without a buffer log
        // only once.
        mLoggedNoBuffer = true;
        return nullptr;
    }
    if (!gl) {
        forgetDrawing();
        return nullptr;
    }

    auto scaled = image.createScaledImage(width / bounds.size.width, height / bounds.size.height);
    auto luminosity = ci::filterWithName("TRCIFilterLuminosityMap");
    auto depixelate = ci::filterWithName("TRCIFilterDepixelate");
    auto input = scaled ? scaled->createCIImage() : nullptr;
    if (!luminosity || !depixelate || !input) {
        fnd::log("TRQCShatterMapGenerator: the map filters or the scaled image are missing");
        forgetDrawing();
        return nullptr;
    }
    luminosity->setDefaults();
    // Eight layers go with the seven boundaries, which the filter takes as a group of four and a
    // group of three.
    luminosity->setValue(fnd::Value(8.0), "inputLayerCount");
    luminosity->setValue(fnd::Value(ci::Vector::vectorWithXYZW(mBuckets[0], mBuckets[1], mBuckets[2], mBuckets[3])), "inputFirst4Buckets");
    luminosity->setValue(fnd::Value(ci::Vector::vectorWithXYZ(mBuckets[4], mBuckets[5], mBuckets[6])), "inputLast3Buckets");
    luminosity->setValue(fnd::Value(input), "inputImage");
    depixelate->setDefaults();
    depixelate->setValue(fnd::Value(luminosity->outputImage()), "inputImage");
    fnd::Ref<ci::Image> intermediate = depixelate->outputImage();
    qc::DrawingContext* drawing = intermediate ? mTextureBuffer->beginRenderTexture(*gl, true, qc::QCGetIndexedColorSpace(8), gl->virtualScreen())
                                               : nullptr;
    // The render's image context draws into the buffer; in space 8 it writes
    // working values as they are and the buffer's end encodes them with its
    // 1.8 curve.
    ci::Context* drawer = drawing ? drawing->ciContext.get() : nullptr;
    if (!drawer) {
        fnd::log("TRQCShatterMapGenerator: the map cannot be drawn");
        // A render that was begun must be ended even if it brought no image context; otherwise the
        // buffer would be left in the middle of a render.
        if (drawing)
            mTextureBuffer->endRenderTexture();
        forgetDrawing();
        return nullptr;
    }
    mTextureBuffer->clearBuffer();

    const uint32_t w = uint32_t(width), h = uint32_t(height);
    // The matrix mode and both matrices are saved here because the context is shared with other
    // drawing.
    GLint matrixMode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Puts the origin at the top left with one unit per pixel, so the tile rectangles serve
    // directly as drawing coordinates.
    glOrtho(0, w, h, 0, -1, 1);
    bool drawn = true;
    for (const fnd::Rect& tile : tilesForSize(w, h))
        drawn = drawer->drawImage(*intermediate, tile, tile) && drawn;
    // Each pop acts on the current mode's stack, so the mode is set explicitly before each one and
    // the caller's mode is restored last.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GLenum(matrixMode));
    mTextureBuffer->endRenderTexture();
    if (!drawn)
        fnd::log("TRQCShatterMapGenerator: drawing the map failed");

    auto map = drawn ? qc::Image::withTextureBuffer(mTextureBuffer) : nullptr;
    mTextureBuffer = nullptr; // the master keeps the buffer
    mCurrentPosition = { 0, 0 };
    if (!map)
        return nullptr;
    ++mDrawnMaps;
    // Reached only with a complete map: stage 1 becomes 2, which opens the target's turn, and 3
    // becomes 4.
    ++mPrecomputingStage;
    return map;
}

void TRQCShatterMapGenerator::forgetDrawing()
{
    mTextureBuffer = nullptr;
    mCurrentPosition = { 0, 0 };
}

bool TRQCShatterMapGenerator::needsPrecomputingWithMaster(fnd::Object* master, const fnd::Value& sourceID, const fnd::Value& targetID)
{
    // Master and identifiers are taken from the first call only. Later calls with other layers
    // change nothing until releasePrecomputedStuff clears the master.
    if (!mMaster) {
        mMaster = master;
        mSourceLayerID = sourceID;
        mTargetLayerID = targetID;
        mSourceID = mapIDForLayerID(sourceID);
        mTargetID = mapIDForLayerID(targetID);
    }
    auto* holder = provider();
    auto holds = [&](const fnd::Value& id) { return holder && holder->existingTextureBufferForID(id); };
    // The master may have dropped a buffer since the last call, so its map is dropped as well. The
    // target is checked before the source: if both are gone, the stage ends at 1 and not 3.
    if (mPrecomputingStage > 2 && !holds(mTargetID)) {
        mOutputTargetMap = nullptr;
        forgetDrawing();
        mPrecomputingStage = 3;
    }
    if (mPrecomputingStage != 0 && !holds(mSourceID)) {
        mOutputSourceMap = nullptr;
        forgetDrawing();
        mPrecomputingStage = 1;
    }
    return mPrecomputingStage < 4;
}

void TRQCShatterMapGenerator::releasePrecomputedStuff()
{
    // Clearing the master is what lets the next needsPrecomputingWithMaster take new layers.
    mMaster = nullptr;
    mSourceID = mTargetID = mSourceLayerID = mTargetLayerID = fnd::Value();
    // The ports can be missing when initialisation failed, and the destructor still comes through
    // here.
    if (mOutputSourceImage)
        mOutputSourceImage->setImageValue(nullptr);
    if (mOutputTargetImage)
        mOutputTargetImage->setImageValue(nullptr);
    mOutputSourceMap = mOutputTargetMap = nullptr;
    forgetDrawing();
    mPrecomputingStage = 0;
    mLoggedNoBuffer = false;
}
