#pragma once
// The render-command queue: requests of the serial layers for pictures that
// the frame on screen does not show, executed by the render loop between the
// layer pass and the composition render, one at a time. Kinds: 1 frame
// barrier, 2 precompute an object, 3 set the accumulated image of a
// sublayer, 4 and 5 set the source and target layer images of a transition.
// TRRenderCommandTarget holds the five calls the execution makes on the
// serial layer; it is also the texture-buffer provider a precompute renders
// into.
// Errors: none raised: a withdrawn or stale command finds nothing; a target
// that cannot answer gives null or NO as each call says.
// Ownership: a record owns its target, object, sublayer and transition until
// it has been executed (then until the end of that pass) or withdrawn; user
// data is an opaque value handed back unchanged.
// Threads: the queue's own mutex guards the records and is taken last and
// briefly; it is never held while a target is called. Queueing and execution
// happen on the render thread in practice.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRTextureBufferProvider.hpp"

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class TRLayer;
namespace qc {
class Image;
class OpenGLContext;
class Patch;
}

class TR_EXPORT TRRenderCommandTarget : public TRTextureBufferProvider {
public:
    /// A patch rendering `object` at `time` in `context`, or null. Time -1 and
    /// no context: the request is withdrawn.
    virtual fnd::Ref<qc::Patch> patchForPrecomputingObject(
        fnd::Object* object, double time, qc::OpenGLContext* context, void* userData)
        = 0;
    /// Whether setPrecomputedImage is to be sent.
    virtual bool answersSetPrecomputedImage() const { return false; }
    /// The picture of a precompute (null when none was caught).
    virtual void setPrecomputedImage(fnd::Ref<qc::Image> image, fnd::Object* object, void* userData)
    {
        (void)image, (void)object, (void)userData;
    }
    /// YES when done; NO holds the frame.
    virtual bool setAccumulatedImageOfSublayer(TRLayer* sublayer, qc::OpenGLContext* context, void* userData) = 0;
    virtual bool setSourceLayerImageOfTransition(
        fnd::Object* transition, TRLayer* sublayer, double time, qc::OpenGLContext* context, void* userData)
        = 0;
    virtual bool setTargetLayerImageOfTransition(
        fnd::Object* transition, TRLayer* sublayer, double time, qc::OpenGLContext* context, void* userData)
        = 0;
};

enum class TRRenderCommandKind : int32_t {
    FrameBarrier = 1,
    Precompute = 2,
    SetAccumulatedImage = 3,
    SetSourceLayerImage = 4,
    SetTargetLayerImage = 5,
};

/// One queued command.
struct TRRenderCommand {
    TRRenderCommandKind kind = TRRenderCommandKind::FrameBarrier;
    fnd::Ref<fnd::Object> targetObject; // keeps the target alive; null for kind 1
    TRRenderCommandTarget* target = nullptr; // the same object, as a target
    void* userData = nullptr; // not owned
    fnd::Ref<fnd::Object> object; // kind 2: the object; kinds 4, 5: the transition
    fnd::Ref<TRLayer> sublayer; // kinds 3 to 5
    double time = 0; // kinds 2, 4, 5
    TRFloatSize size; // kind 2
};

class TR_EXPORT TRRenderCommandQueue {
public:
    /// Appends a record.
    void append(TRRenderCommand command);
    bool isEmpty() const;
    size_t count() const;
    /// Removes and answers the head record; false when empty.
    bool popFront(TRRenderCommand& out);
    /// Removes every record, in order.
    std::vector<TRRenderCommand> takeAll();

private:
    mutable std::mutex mMutex; // the command-queue lock
    std::deque<TRRenderCommand> mCommands;
};
