#pragma once
// DGSession: the interface the host's image view talks to while the user
// edits a photo. The view hands it the master image and the adjustment
// description, tells it what part of the image it shows and how large, and
// asks it to draw; the session renders in the background, tells the view's
// reply target when a region is ready, posts thumbnail messages and reads
// and writes the host's medium image. Every method of DGSession itself does
// nothing and answers 0, false or null; sharedInstance() is the one concrete
// session, a DGOpenGLSession.
// View arguments: imageSize, the whole adjusted image in the view's image
// space; fromRect, the part shown, in image-space units, origin at the
// bottom left; inRect, where it lies in the view, in view pixels;
// mediumSize, the size at which the whole image is rendered; dirtyRect, the
// part of the view to draw now.
// The message vocabulary (category "OstriteSessionCategoryName", task
// "OstriteSessionThumbnailTaskName"; payload keys "image", "interact",
// "uuid") is registered by initializeMessages().
// Ownership: the shared session lives for the process.
// Threads: the interface is for the main thread (the view's).

#include "cg/Geometry.hpp"
#include "corwick/base/XTObject.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstdint>
#include <string_view>

class DGContext;
class DGDescription;
class DGImage;
class DGMutableDescription;
class DGSession;

namespace gl {
class Context;
class PixelFormat;
}

/// What the host's reply target answers (on the main thread).
class DGSessionReplyProtocol {
public:
    /// A preview of `rect` (view coordinates) is ready to be drawn; `final`
    /// when it is the latest render made while nothing was dragged.
    virtual void sessionReadyToDrawInRect(DGSession* session, DGRect_st rect, bool final) = 0;
    /// The RAW master must be decoded again (always true); the session
    /// dropped its master and waits for a new one.
    virtual void sessionRequiresRAWReconstruction(DGSession* session, bool requiresReconstruction) = 0;

protected:
    ~DGSessionReplyProtocol() = default;
};

extern uint32_t kDGSessionCategory;
extern uint32_t kDGSessionThumbnailTask;
inline constexpr std::string_view kDG_SessionThumbnailImage = "image";
inline constexpr std::string_view kDG_SessionThumbnailIsInteractive = "interact";
inline constexpr std::string_view kDG_SessionThumbnailUuid = "uuid";

class DGSession : public XTObject {
    FND_CLASS(DGSession, XTObject)
public:
    /// The one concrete session (a DGOpenGLSession), made on first call.
    static DGSession& sharedInstance();
    /// Registers the category and task and stores them (idempotent).
    static void initializeMessages();

    virtual void setMaximumInRectSize(DGSize_st) { }
    virtual void setNeedsThumbnail(bool) { }
    virtual void setNeedsRenderFactory(bool) { }
    virtual bool needsRenderFactory() const { return false; }
    /// 0 normal, 1 as shot, 2 without crop and straighten, 3 without crop.
    virtual void setRenderType(int32_t) { }
    virtual void setShowMaskMode(int32_t, uint32_t) { }
    virtual int32_t showMaskMode() const { return 0; }
    virtual void setMasterImage(fnd::Ref<DGImage>, DGSize_st, fnd::Ref<fnd::Dictionary>, fnd::String, bool,
        fnd::Ref<fnd::Object>)
    {
    }
    virtual void setMasterDescription(fnd::Ref<DGMutableDescription>) { }
    virtual void readMediumImage(DGImage*, const cg::Rect&, DGSize_st, DGRect_st) { }
    virtual bool drawInContext(DGContext*, const cg::Rect&, DGSize_st, DGRect_st, DGRect_st, DGSize_st, bool, bool)
    {
        return false;
    }
    virtual bool showLoadingIndicator() const { return false; }
    virtual bool isInteractive() const { return false; }
    virtual void writeMediumImage(DGImage*, const cg::Rect&, DGSize_st, DGRect_st) { }
    virtual void process() { }
    virtual void clearReplyTarget(fnd::Object*) { }
    virtual void clear() { }
    virtual bool renderImage(DGImage*, DGRect_st, DGImage*, DGSize_st, fnd::Dictionary*, DGDescription*, int32_t, bool)
    {
        return false;
    }
    virtual void setCGLContext(gl::Context*, gl::PixelFormat*) { }
    virtual gl::Context* CGLContext() const { return nullptr; }
    virtual void setPanning(bool) { }

    /// A plain session (tests: the base class's answers).
    static fnd::Ref<DGSession> createPlain();

protected:
    DGSession() = default;
    ~DGSession() override = default;
};
