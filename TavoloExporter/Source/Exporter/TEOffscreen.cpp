// Off-screen frames for export: a context on a pixel buffer of the export
// size, a renderer drawing the montage into it, the read-back (bottom row
// first, as OpenGL reads it) through two pixel buffer objects in turn, so
// that one frame's transfer overlaps the next frame's drawing, with one
// buffer reused for the synchronous read where they are missing and, for a
// codec colour space other than the renderer's, a converted bitmap.

// GL's prototypes (the buffer-object functions among them) before any other header.
#include "platform/opengl/GL.h"

#include "TavoloExporter/Source/Exporter/TEExporter.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "appkit/Image.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/Log.hpp"
#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"
#include "pixfmt/PixelFormat.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr unsigned kTextureRectangle = 0x84F5;
constexpr unsigned kInternalFormatRGBA = 0x1908;
// Describes the bytes in memory as red, green, blue and one ignored byte, which is what a GL_RGBA
// read of unsigned bytes delivers. A BGRA read does not match this layout.
constexpr uint32_t kReadBackLayout = pixfmt::kAlphaNoneSkipLast | pixfmt::kByteOrder32Big;

// Wraps 8-bit, four-sample rows of exactly width * 4 bytes. With null `pixels` no planes are
// passed, and the conversion later draws into the representation's own `bitmapData`.
fnd::Ref<appkit::BitmapImageRep> bitmapOver(uint8_t* pixels, long width, long height)
{
    uint8_t* planes[1] = { pixels };
    return appkit::BitmapImageRep::initWithBitmapDataPlanes(
        pixels ? planes : nullptr, width, height, 8, 4, true, false, "NSCalibratedRGBColorSpace", width * 4, 32);
}

// Whole frames read back as tightly packed rows of 4-byte pixels.
void setTightPacking()
{
    // Rows of 4-byte pixels are always a multiple of 4, so this alignment adds no padding: a width
    // of 3 gives 12 bytes a row. The zeros below undo any row length or offset set earlier in the
    // context.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
}

} // namespace

// Builds a list in which some attributes are followed by their value and a 0 marks the end. At
// antialiasing level 4 the tail reads SampleBuffers, 1, Samples, 4, 0; at level 0 the sample
// entries are left out.
std::vector<int> TEExporter::pixelFormatAttributes() const
{
    std::vector<int> attributes { int(gl::Attr::PBuffer), int(gl::Attr::NoRecovery), int(gl::Attr::Accelerated),
        int(gl::Attr::DepthSize), 24 };
    if (mAntialiasingLevel > 0) {
        attributes.insert(attributes.end(), { int(gl::Attr::SampleBuffers), 1, int(gl::Attr::Samples), mAntialiasingLevel });
    }
    attributes.push_back(0);
    return attributes;
}

// Builds the context, the renderer and the buffers in that order, since each needs the one before.
// A false return may leave part of them in place; `cleanupExport` releases them.
bool TEExporter::setupExportForSize(fnd::Size size, fnd::Ref<cg::ColorSpace> colorSpace)
{
    if (mExportSize.width != 0 || mExportSize.height != 0) {
        fnd::logText("TRExporter already setup for a different size, call cleanupExport before calling setupExportForSize again\n");
        return false;
    }
    // Stored before the checks, so a failed set-up with a nonzero size also blocks the next call
    // until `cleanupExport` resets it.
    mExportSize = size;
    if (!(size.width > 0) || !(size.height > 0))
        return false;
    const int width = int(size.width);
    const int height = int(size.height);
    // A fractional size can pass the test above and still have no pixels: 0.5 is greater than 0
    // but truncates to 0.
    if (width < 1 || height < 1)
        return false;

    const auto attributes = pixelFormatAttributes();
    auto format = gl::PixelFormat::choose(attributes);
    auto context = format ? gl::Context::create(*format, nullptr) : nullptr;
    auto pbuffer = context ? gl::PBuffer::create(width, height, kTextureRectangle, kInternalFormatRGBA, 0, *format) : nullptr;
    if (!pbuffer || !context->attach(pbuffer)) {
        fnd::log("TEExporter: no off-screen context of %d x %d can be made\n", width, height);
        return false;
    }
    mExportContext = context;
    mExportPixelFormat = format;

    TEFrameRendererFactory factory;
    {
        // The factory is copied under the lock and called after it is released, so making a
        // renderer never holds up other users of the mutex.
        std::lock_guard guard(mStateMutex);
        factory = mRendererFactory;
    }
    const auto parameters = fnd::Dictionary::create({ { fnd::Value("readonly"), fnd::Value(true) },
        { fnd::Value("noAudio"), fnd::Value(true) } });
    mExportTRRenderer = factory ? factory(*parameters) : nullptr;
    if (!mExportTRRenderer
        || !mExportTRRenderer->attach(context, format, size, assetManagementDelegate(), mMontage)) {
        fnd::log("TEExporter: the renderer cannot draw off screen\n");
        return false;
    }
    {
        gl::ScopedCurrent current(*context);
        if (current.ok()) {
            glClearColor(0, 0, 0, 0);
            glViewport(0, 0, width, height);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        }
    }
    // The length of this buffer is the frame's byte count for every later copy: 1920 x 1080 gives
    // 8,294,400 bytes. It has to be set before `makeReadBuffers`, which sizes the pixel buffers by
    // it, and the frame calls take an empty buffer to mean that nothing is set up.
    mAlternateBuffer.assign(size_t(width) * size_t(height) * 4, 0);
    makeReadBuffers();
    mWorkingColorSpace = mExportTRRenderer->workingColorSpace();
    // A null `colorSpace` means the codec names none, and the frames then keep the renderer's
    // space.
    mNeedsColorConversion = colorSpace && mWorkingColorSpace && !colorSpace->isEqual(*mWorkingColorSpace);
    if (mNeedsColorConversion) {
        fnd::log("TEExporter: the frames are converted from the renderer's colour space to the codec's\n");
        // One bitmap is made here and drawn over by each converted frame.
        mExportBitmap = bitmapOver(nullptr, width, height);
    }
    return true;
}

// Renders the frame at `time` and reads it back into `pixels` in `format`.
bool TEExporter::readBackFrameAtTime(double time, unsigned format, uint8_t* pixels)
{
    if (!mExportTRRenderer || !mExportContext || mAlternateBuffer.empty())
        return false;
    mExportTRRenderer->renderFrameAtTime(time);
    return readBackFrame(time, format, pixels);
}

// The frame in the context (drawn for `time`) into `pixels` in `format`.
bool TEExporter::readBackFrame(double time, unsigned format, uint8_t* pixels)
{
    gl::ScopedCurrent current(*mExportContext);
    if (!current.ok())
        return false;
    setTightPacking();
    // `pixels` is taken as a memory address only while no pixel pack buffer is bound; with one
    // bound it would be an offset into that buffer. The asynchronous calls therefore bind 0 again
    // when they are done.
    glReadPixels(0, 0, int(mExportSize.width), int(mExportSize.height), format, GL_UNSIGNED_BYTE, pixels);
    if (glGetError() != GL_NO_ERROR) {
        fnd::log("TEExporter: the frame at %g cannot be read back\n", time);
        return false;
    }
    return true;
}

// Fills `pixels`, which must hold a whole frame, by one of two routes. With conversion the bytes
// come from the snapshot's bitmap in RGBA order and `bgra` stays false; without it they are read
// straight from the context as BGRA and `bgra` becomes true.
bool TEExporter::frameForFilingAtTime(double time, cg::ColorSpace* colorSpace, uint8_t* pixels, bool* bgra)
{
    *bgra = false;
    if (mNeedsColorConversion) {
        auto image = snapshotAtTime(time, colorSpace);
        if (!image)
            return false;
        // The image carries the single representation added by `snapshotAtTime`, and its rows have
        // no padding, so one copy of the frame's size takes it all.
        std::memcpy(pixels, image->representations().front()->bitmapData(), mAlternateBuffer.size());
        return true;
    }
    if (!readBackFrameAtTime(time, GL_BGRA, pixels))
        return false;
    *bgra = true;
    return true;
}

// Reads the frame as RGBA into `mAlternateBuffer`, then either wraps those bytes in a bitmap or
// draws them into the shared one to convert them. `mExportBitmap` is reused when converting, so an
// earlier converted image shows the newer frame after the next call.
fnd::Ref<appkit::Image> TEExporter::snapshotAtTime(double time, cg::ColorSpace* colorSpace)
{
    const int width = int(mExportSize.width);
    const int height = int(mExportSize.height);
    if (!readBackFrameAtTime(time, GL_RGBA, mAlternateBuffer.data()))
        return nullptr;

    auto image = appkit::Image::initWithSize(fnd::Size { double(width), double(height) });
    if (!mNeedsColorConversion) {
        mExportBitmap = bitmapOver(mAlternateBuffer.data(), width, height);
    } else if (colorSpace) {
        const size_t rowBytes = size_t(width) * 4;
        auto provider = cg::DataProvider::createWithData(nullptr, mAlternateBuffer.data(), mAlternateBuffer.size(), nullptr);
        // The source is labelled with the renderer's space and the target with the codec's, so
        // drawing one into the other does the conversion.
        auto source = cg::Image::create(size_t(width), size_t(height), 8, 32, rowBytes, mWorkingColorSpace,
            kReadBackLayout, provider, nullptr, true, cg::kCGRenderingIntentDefault);
        // The context draws directly into the memory of `mExportBitmap`, so no copy back is
        // needed.
        auto target = cg::Context::createBitmap(mExportBitmap->bitmapData(), size_t(width), size_t(height), 8, rowBytes,
            fnd::Ref<cg::ColorSpace>::retain(colorSpace), kReadBackLayout);
        if (!source || !target) {
            // No bitmap context for that space: the frame is refused rather than filed unconverted.
            fnd::log("TEExporter: the frame cannot be converted to the codec's colour space\n");
            return nullptr;
        }
        target->drawImage(cg::Rect { { 0, 0 }, { double(width), double(height) } }, *source);
    }
    if (!mExportBitmap)
        return nullptr;
    // The profile is attached on the unconverted route too, where the pixels are already in this
    // space.
    if (colorSpace)
        mExportBitmap->setProperty(appkit::NSImageColorSyncProfileData, fnd::Value(colorSpace->copyICCData()));
    image->addRepresentation(mExportBitmap);
    return image;
}

// Pixel buffer objects are core from OpenGL 2.1; without them (or when they
// cannot be made, or TE_EXPORT_READBACK=sync asks so) the reads stay
// synchronous.
void TEExporter::makeReadBuffers()
{
    if (const char* road = std::getenv("TE_EXPORT_READBACK"); road && std::string_view(road) == "sync")
        return;
    gl::ScopedCurrent current(*mExportContext);
    if (!current.ok())
        return;
    int major = 0, minor = 0;
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // The version is compared as one number, major * 10 + minor: 1.5 gives 15 and is refused, 2.1
    // gives 21 and passes.
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2 || major * 10 + minor < 21) {
        fnd::log("TEExporter: no pixel buffer objects; frames are read back synchronously\n");
        return;
    }
    GLuint names[2] = { 0, 0 };
    glGenBuffers(2, names);
    for (GLuint name : names) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, name);
        glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(mAlternateBuffer.size()), nullptr, GL_STREAM_READ);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // On failure `mReadBuffers` stays zero, which is what `startReadBackAtTime` tests to choose
    // the synchronous route.
    if (glGetError() != GL_NO_ERROR || !names[0] || !names[1]) {
        glDeleteBuffers(2, names);
        fnd::log("TEExporter: the pixel buffer objects cannot be made; frames are read back synchronously\n");
        return;
    }
    mReadBuffers[0] = names[0];
    mReadBuffers[1] = names[1];
    mNextReadBuffer = 0;
}

// Needs the context that owns the buffer names, so it has to run before `mExportContext` is
// released. Reads still pending are dropped, since their entries refer to these buffers.
void TEExporter::deleteReadBuffers()
{
    mPendingReads.clear();
    if (!mReadBuffers[0] || !mExportContext)
        return;
    gl::ScopedCurrent current(*mExportContext);
    if (current.ok())
        glDeleteBuffers(2, mReadBuffers);
    mReadBuffers[0] = mReadBuffers[1] = 0;
}

// Draws a frame and queues how its pixels will be collected: 0 or 1 names the pixel buffer
// receiving it, 2 means it is already in `mAlternateBuffer`, 3 means it repeats the frame before.
// Entries are collected in order through `takeRepeatedReadBack` or `finishReadBack`, and a start
// is refused while two are waiting.
bool TEExporter::startReadBackAtTime(double time, bool mayRepeat)
{
    if (!mExportTRRenderer || !mExportContext || mAlternateBuffer.empty() || mPendingReads.size() >= 2)
        return false;
    constexpr unsigned kSynchronous = 2, kRepeat = 3;
    // Tested before drawing, because a second synchronous read would overwrite the frame still
    // waiting in `mAlternateBuffer`.
    if (!mReadBuffers[0] && !mPendingReads.empty())
        return false; // one synchronous frame at a time in the buffer of its own
    mExportTRRenderer->renderFrameAtTime(time);
    if (mayRepeat && mExportTRRenderer->lastFrameRepeated()) {
        mPendingReads.push_back(kRepeat);
        return true;
    }
    if (!mReadBuffers[0]) {
        if (!readBackFrame(time, GL_BGRA, mAlternateBuffer.data()))
            return false;
        mPendingReads.push_back(kSynchronous);
        return true;
    }
    gl::ScopedCurrent current(*mExportContext);
    if (!current.ok())
        return false;
    setTightPacking();
    // At most one read is pending here and it is the latest one started, so the other buffer is
    // free. Three frames go to buffers 0, 1 and 0 again, the third only after the first was
    // collected.
    const unsigned buffer = mNextReadBuffer;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, mReadBuffers[buffer]);
    // With a pack buffer bound the null is offset 0 in that buffer, and the call can return before
    // the transfer has ended.
    glReadPixels(0, 0, int(mExportSize.width), int(mExportSize.height), GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (glGetError() != GL_NO_ERROR) {
        fnd::log("TEExporter: the frame at %g cannot be read back\n", time);
        return false;
    }
    // Switched only after a successful start, so a failed one leaves the same buffer next in turn.
    mNextReadBuffer = 1 - buffer;
    mPendingReads.push_back(buffer);
    return true;
}

// Takes the oldest entry only if it marks a repeat; no pixels are delivered for it. Callers need
// to ask this first, as `finishReadBack` refuses such an entry and leaves it at the front.
bool TEExporter::takeRepeatedReadBack()
{
    if (mPendingReads.empty() || mPendingReads.front() != 3)
        return false;
    mPendingReads.pop_front();
    mRepeatedFrames.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Copies the oldest pending frame into `pixels`. The entry is removed before the read, so a frame
// whose read fails cannot be asked for again.
bool TEExporter::finishReadBack(uint8_t* pixels)
{
    if (mPendingReads.empty() || !mExportContext || mPendingReads.front() > 2)
        return false;
    const unsigned buffer = mPendingReads.front();
    mPendingReads.pop_front();
    if (buffer > 1) {
        std::memcpy(pixels, mAlternateBuffer.data(), mAlternateBuffer.size());
        return true;
    }
    gl::ScopedCurrent current(*mExportContext);
    if (!current.ok())
        return false;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, mReadBuffers[buffer]);
    // Mapping waits until the transfer into this buffer has ended; the time gained lies in what
    // was drawn since the read was started.
    const void* mapped = glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
    if (mapped)
        std::memcpy(pixels, mapped, mAlternateBuffer.size());
    // Unmapping reports false when the buffer's contents were lost while mapped, so the bytes
    // already copied are then refused.
    const bool unmapped = mapped && glUnmapBuffer(GL_PIXEL_PACK_BUFFER) == GL_TRUE;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (!mapped || !unmapped || glGetError() != GL_NO_ERROR) {
        fnd::log("TEExporter: a frame's pixel buffer cannot be read\n");
        return false;
    }
    return true;
}

// Also clears up after a set-up that stopped halfway. The read buffers go first, while their
// context exists, and the renderer stops before the context loses its pixel buffer. The zero size
// at the end is what lets `setupExportForSize` run again.
void TEExporter::cleanupExport()
{
    deleteReadBuffers();
    mAlternateBuffer.clear();
    mAlternateBuffer.shrink_to_fit();
    mExportBitmap = nullptr;
    if (mExportTRRenderer)
        mExportTRRenderer->cleanup();
    mExportTRRenderer.reset();
    if (mExportContext)
        mExportContext->attach(nullptr);
    mExportContext = nullptr;
    mExportPixelFormat = nullptr;
    mWorkingColorSpace = nullptr;
    mNeedsColorConversion = false;
    mExportSize = fnd::Size {};
}
