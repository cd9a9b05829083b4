#pragma once
// The graphics-card test: whether the cards that drive the displays are fit
// for image adjustments. Each display gets a pixel format (no recovery,
// accelerated, window, the display's mask, 32-bit colour) and a context made
// current; its renderer name and extension list decide. A card without
// "GL_ARB_fragment_program", or whose renderer name contains one of the
// known unfit names (any case), makes the verdict unfit; the loop still
// looks at every display, so one unfit card is never undone by a fit one. A
// display whose format or context cannot be made ends the test unfit. Two
// or more different names among the collected (fragment-program capable)
// renderers mean two cards drive the displays. Two renderer names need the
// straighten work-around.
// The displays come from a DGDisplayList: the OpenGL stand-in's virtual
// display list in the engine, a fake one in tests.
// Threads: the test runs on the calling thread and leaves its current
// context as it found it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// What one display's renderer reports.
struct DGDisplayRenderer {
    std::string name; ///< GL_RENDERER
    std::string extensions; ///< GL_EXTENSIONS, space separated
};

/// The displays the card test walks.
class DGDisplayList {
public:
    virtual ~DGDisplayList() = default;
    /// The active displays' OpenGL display masks; none when the question fails.
    virtual std::optional<std::vector<uint32_t>> activeDisplayMasks() = 0;
    /// The renderer of the display with `mask`, read through a context made
    /// current for it; none when the pixel format or the context cannot be
    /// made or made current.
    virtual std::optional<DGDisplayRenderer> rendererForDisplay(uint32_t mask) = 0;
};

/// The OpenGL stand-in's display list (none when no EGL display exists).
class DGSystemDisplayList final : public DGDisplayList {
public:
    std::optional<std::vector<uint32_t>> activeDisplayMasks() override;
    std::optional<DGDisplayRenderer> rendererForDisplay(uint32_t mask) override;
};

struct DGGraphicsCardVerdict {
    bool onlyUseCpuForImageProcessing = true;
    bool jaggyStraightenFix = false;
    bool isDualGpuDualMonitor = false;
};

/// Runs the card test over `displays` (at most the first 128).
DGGraphicsCardVerdict DGTestGraphicsCards(DGDisplayList& displays);

/// The renderer names unfit for adjustments, matched as parts of a name
/// without regard to case.
const std::vector<std::string>& DGUnfitRendererNames();
