#pragma once
// DGContextMgr: where drawing contexts come from. Core Image contexts are
// costly to make, so the manager keeps the implementations it made in three
// caches (bitmap contexts, Quartz drawing contexts, OpenGL drawing
// contexts), each a table from a text key to the implementations made for
// it, and hands an unpinned one out again. Keys carry the calling thread's
// system thread number, "G" (graphics card) or "C" (software), and the
// parameters (bitmap: "%d-%c-%s-%s-%s" with the format's name and the
// working and output colour spaces' names; drawing: "%d-%c-%p-%s-%s" with
// the address of the context drawn into), an absent colour space written
// "nil": an implementation is only handed out again on the thread that made
// it, and only while no handle holds it.
// A recurring cron job ("Ostrite Cleanup Contexts", every 60 seconds, local
// to the core services' general thread) sends the engine's cleanup task,
// whose handler drops every unpinned implementation idle for more than 60
// seconds and every key left without implementations. Times come from the
// manager's clock (the system clock unless a test installs another).
// Bitmap contexts exist for the formats Core Image renders into (ARGB8,
// RGBA16, RGBAf). The drawing contexts over the platform's current graphics
// context have no counterpart on this platform and answer none. OpenGL
// drawing contexts (DGOpenGLContext) use the graphics card unless the
// software switch is on; their keys leave the pixel format out.
// Ownership: every operation named new... hands the caller a handle (or
// none); the caches own the implementations they hold. The caches, their
// job and the software switch live for the process.
// Threads: thread-safe. The bitmap cache has its own lock, the two drawing
// caches share one; each is held for a whole lookup and creation. The
// cleanup takes the bitmap lock, then the drawing lock, never both at once,
// and releases the implementations it drops after unlocking.

#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/pipeline/contexts/DGContext.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class XTCronJob;
class XTMessage;

namespace cg {
class Context;
}

namespace gl {
class Context;
class PixelFormat;
}

class DGContextMgr final {
public:
    DGContextMgr() = delete;

    // OpenGL and Quartz drawing contexts.
    /// newDrawingContextForCGLContext:pixelFormat:cached:format:workingColorSpace:outputColorSpace:
    /// an OpenGL drawing context over `cglContext` (a null pixel format takes
    /// the context's own); none without a context.
    static fnd::Ref<DGContext> newDrawingContextForCGLContext(gl::Context* cglContext,
        gl::PixelFormat* pixelFormat, bool cached, int format, DGColorSpace* workingColorSpace,
        DGColorSpace* outputColorSpace);
    /// newDrawingContextForDGContext:cached:format:workingColorSpace:outputColorSpace:accelerated:
    /// over the OpenGL context of an OpenGL handle; none for any other handle;
    /// `accelerated` is not used.
    static fnd::Ref<DGContext> newDrawingContextForDGContext(DGContext* context, bool cached,
        int format, DGColorSpace* workingColorSpace, DGColorSpace* outputColorSpace,
        bool accelerated);
    /// newDrawingContextForCGContext:cached:workingColorSpace:outputColorSpace:accelerated:
    /// a Quartz drawing context over `cgContext` in ARGB8; none without one.
    static fnd::Ref<DGContext> newDrawingContextForCGContext(cg::Context* cgContext, bool cached,
        DGColorSpace* workingColorSpace, DGColorSpace* outputColorSpace, bool accelerated);
    /// newDrawingContextForCGContext:accelerated: cached, no colour spaces.
    static fnd::Ref<DGContext> newDrawingContextForCGContext(
        cg::Context* cgContext, bool accelerated);
    /// newDrawingContextCached:workingColorSpace:outputColorSpace:accelerated:
    /// over the current graphics context: none on this platform.
    static fnd::Ref<DGContext> newDrawingContextCached(bool cached, DGColorSpace* workingColorSpace,
        DGColorSpace* outputColorSpace, bool accelerated);
    static fnd::Ref<DGContext> newDrawingContextCached(bool cached, bool accelerated);
    static fnd::Ref<DGContext> newDrawingContextWithAcceleration(bool accelerated);

    // Bitmap contexts.
    /// newBitmapContextCached:format:workingColorSpace:outputColorSpace:accelerated:
    /// none for formats other than ARGB8, RGBA16 and RGBAf.
    static fnd::Ref<DGContext> newBitmapContextCached(bool cached, int format,
        DGColorSpace* workingColorSpace, DGColorSpace* outputColorSpace, bool accelerated);
    /// Working space: a new default working space; output: a new Adobe RGB (1998).
    static fnd::Ref<DGContext> newBitmapContextCached(bool cached, int format, bool accelerated);
    /// The same in ARGB8.
    static fnd::Ref<DGContext> newBitmapContextCached(bool cached, bool accelerated);
    /// The same, cached.
    static fnd::Ref<DGContext> newBitmapContextWithAcceleration(bool accelerated);
    /// Cached, working space a new default working space.
    static fnd::Ref<DGContext> newBitmapContextWithFormat(
        int format, DGColorSpace* outputColorSpace, bool accelerated);
    /// The same in ARGB8.
    static fnd::Ref<DGContext> newBitmapContextWithOutputColorSpace(
        DGColorSpace* outputColorSpace, bool accelerated);

    // The software switch: when on, every new implementation renders in software.
    static bool useSoftwareCIRenderer();
    static void setUseSoftwareCIRenderer(bool on);

    /// The handler of the cleanup task: drops the unpinned implementations
    /// idle for more than 60 seconds (bitmap cache, then the drawing caches).
    static void cleanupContextHandler(const fnd::Ref<XTMessage>& message);

    // Inspection and tests.
    /// The manager's clock: seconds since the reference date.
    using Clock = double (*)();
    /// Installs `clock` (null: the system clock).
    static void setClockForTesting(Clock clock);
    static double currentTime();
    /// The recurring cleanup job (made at the manager's first use).
    static fnd::Ref<XTCronJob> cleanupCronJob();
    enum class Cache { Bitmap, Quartz, OpenGL };
    /// The keys of a cache, in no particular order.
    static std::vector<std::string> cacheKeys(Cache cache);
    /// How many implementations a cache holds under `key`.
    static size_t cachedImplementationCount(Cache cache, std::string_view key);
    /// The key a bitmap request with these parameters gets on the calling thread.
    static std::string bitmapCacheKey(int format, const DGColorSpace* workingColorSpace,
        const DGColorSpace* outputColorSpace, bool accelerated);
};
