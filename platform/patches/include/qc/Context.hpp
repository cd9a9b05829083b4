#pragma once
// Context: the execution context a pass runs in, without OpenGL: bounds in
// composition units (x from -1 at the left edge to 1 at the right, y upwards,
// two units across the frame's width), frame in pixels, flipped flag, user
// info, colour space (sRGB by default) and the image manager. The OpenGL
// context (qc::OpenGLContext) derives from it.
// The scheduler compares frame, bounds and colour space between passes and
// tells every enabled patch of a change ("graphicsContext.frameDidChange",
// "graphicsContext.boundsDidChange", "graphicsContext.colorspaceDidChange").
// Ownership: reference counted; holds its colour space, user info and image
// manager.
// Threads: confined to the thread running passes, except imageManager(),
// which is thread-safe.

#include "cg/ColorSpace.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"

#include <cstdint>


namespace qc {

class ImageManager;
class Patch;
namespace detail {
struct Pass;
}

inline constexpr const char* kFrameDidChange = "graphicsContext.frameDidChange";
inline constexpr const char* kBoundsDidChange = "graphicsContext.boundsDidChange";
inline constexpr const char* kColorspaceDidChange = "graphicsContext.colorspaceDidChange";
inline constexpr const char* kVirtualScreenDidChange = "openGLContext.virtualScreenDidChange";
inline constexpr const char* kQualityDidChange = "graphicsContext.qualityDidChange";

class Context : public fnd::Object {
public:
    /// A headless context with frame (0, 0, 640, 480), bounds (0, 0, 2, 1.5)
    /// and sRGB.
    static fnd::Ref<Context> create();
    ~Context() override;

    /// Composition units; the size is what counts (the unit space is centred).
    fnd::Rect bounds() const noexcept { return bounds_; }
    void setBounds(const fnd::Rect& bounds) noexcept { bounds_ = bounds; }
    /// Pixels.
    fnd::Rect frame() const noexcept { return frame_; }
    void setFrame(const fnd::Rect& frame) noexcept { frame_ = frame; }
    bool isFlipped() const noexcept { return flipped_; }
    void setFlipped(bool flipped) noexcept { flipped_ = flipped; }
    /// Never null.
    cg::ColorSpace& colorSpace() const noexcept { return *colorSpace_; }
    fnd::Ref<cg::ColorSpace> colorSpaceRef() const noexcept { return colorSpace_; }
    /// Null restores sRGB.
    void setColorSpace(fnd::Ref<cg::ColorSpace> space);
    /// The user information dictionary (mutable; "assetManager", ...).
    fnd::Dictionary& userInfo() const noexcept { return *userInfo_; }
    /// The context's image manager (thread-safe).
    ImageManager& imageManager() const;
    /// The options to pass the image manager by default (imageManagerDefaultOptions).
    fnd::Value imageManagerDefaultOptions() const;

    /// Whether this context draws with OpenGL.
    virtual bool isOpenGL() const noexcept { return false; }
    /// The frame number of the running pass (0 outside passes).
    uint64_t passNumber() const noexcept;

    /// Internal: the running pass, or null.
    detail::Pass* pass() const noexcept { return pass_; }
    void setPass(detail::Pass* pass) noexcept { pass_ = pass; }

protected:
    Context();

private:
    fnd::Rect bounds_ { { 0, 0 }, { 2, 1.5 } };
    fnd::Rect frame_ { { 0, 0 }, { 640, 480 } };
    bool flipped_ = false;
    fnd::Ref<cg::ColorSpace> colorSpace_;
    fnd::Ref<fnd::Dictionary> userInfo_;
    fnd::Ref<ImageManager> imageManager_;
    detail::Pass* pass_ = nullptr;
};

} // namespace qc
