#pragma once
// DGQuartzContext: the context implementation over a Core Graphics context,
// for two uses. A drawing implementation draws into a bitmap context the
// caller hands over (kept for the implementation's life). A bitmap
// implementation renders into memory buffers of one pixel format: its Core
// Image context is made over a 2 x 2 scratch bitmap that it never draws
// into (every render names its own buffer). Formats Core Graphics draws into
// (ARGB8, RGBA16) get a Core Graphics bitmap context over the scratch;
// RGBAf gets a Core Image memory context and no Core Graphics context.
// Core Image options: working and output colour spaces when given; when
// accelerated, the working format RGBAh (Core Image's default when the
// straighten work-around is needed); otherwise the software renderer, and
// the working format RGBAf when the engine asks for full float; the
// "use_cl_context" option is the engine's OpenCL setting (memory contexts
// of formats Core Graphics does not draw into take neither working format
// nor that option).
// Ownership: the implementation owns its Core Graphics context and its
// scratch block (each implementation its own, so that no two threads ever
// share the memory a context is made over).
// Threads: as DGContextImpl: one thread at a time.

#include "cg/Context.hpp"
#include "ostrite/pipeline/contexts/DGContextImpl.hpp"

#include <cstddef>
#include <cstdint>

class DGQuartzContext final : public DGContextImpl {
    FND_CLASS(DGQuartzContext, DGContextImpl)
public:
    /// _newCIContextForCGContext:accelerated:workingColorSpace:outputColorSpace:
    /// a new Core Image context drawing into `cgContext` (kept by it).
    static fnd::Ref<ci::Context> newCIContextForCGContext(fnd::Ref<cg::Context> cgContext,
        bool accelerated, const DGColorSpace* workingColorSpace,
        const DGColorSpace* outputColorSpace);
    /// initWithCGContext:format:accelerated:workingColorSpace:outputColorSpace:
    /// a drawing implementation over `cgContext`; null without one.
    static fnd::Ref<DGQuartzContext> createWithCGContext(fnd::Ref<cg::Context> cgContext,
        int format, bool accelerated, const DGColorSpace* workingColorSpace,
        const DGColorSpace* outputColorSpace);
    /// initWithFormat:accelerated:workingColorSpace:outputColorSpace: a bitmap
    /// implementation; null for formats Core Image does not render into.
    static fnd::Ref<DGQuartzContext> createWithFormat(int format, bool accelerated,
        const DGColorSpace* workingColorSpace, const DGColorSpace* outputColorSpace);

    /// getSystemVersionMajor:minor:bugFix: (DGGetSystemVersion).
    static void getSystemVersion(int* major, int* minor, int* bugFix);

    /// Row bytes of the scratch bitmap for `format`: twice its bytes per
    /// pixel, rounded up to a multiple of 16.
    static size_t scratchRowBytesForFormat(int format) noexcept;

    /// The shared render algorithm; refused (false) while the engine shuts down.
    bool renderImage(DGImage& image, void* buffer, size_t bytesPerRow, const DGRect_st& fromRect,
        const DGRect_st& inRect, DGContext* handle) override;
    /// Crops the image to `fromRect`, applies the handle's filters and draws
    /// the result scaled onto `inRect`, clipped to `dirtyRect` unless the
    /// destination already matches it (no clipping without a Core Graphics context).
    void drawImage(DGImage& image, const cg::Rect& fromRect, const cg::Rect& inRect,
        const DGRect_st& dirtyRect, DGContext* handle) override;

    /// The Core Graphics context drawn into (none for an RGBAf bitmap implementation).
    cg::Context* cgContext() const noexcept { return cgContext_.get(); }

    ~DGQuartzContext() override;

private:
    DGQuartzContext() = default;
    /// The scratch block: 16-byte aligned, two rows of the largest format's scratch row bytes.
    static constexpr size_t kScratchBytes = 64;
    alignas(16) unsigned char scratch_[kScratchBytes] {};
    fnd::Ref<cg::Context> cgContext_;
};

/// getSystemVersionMajor:minor:bugFix: the system version through the three
/// optional out-parameters, from the platform's version codes (see
/// DGSystemVersionCodes); 10, 0, 0 when the platform answers none.
void DGGetSystemVersion(int* major, int* minor, int* bugFix);

/// The platform's version codes: "sysv" (a combined code) and "sys1" to
/// "sys3" (major, minor, bug fix). This platform answers none by default.
struct DGSystemVersionCodes {
    bool answered = false;
    uint32_t sysv = 0;
    uint32_t sys1 = 0;
    uint32_t sys2 = 0;
    uint32_t sys3 = 0;
};
/// Replaces the platform's answer (tests); nothing brings the default back but
/// installing an empty record.
void DGSetSystemVersionCodes(const DGSystemVersionCodes& codes);
