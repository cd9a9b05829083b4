#pragma once
// TRQCTextRenderer: draws an effect's editable text. It keeps an off-screen
// kit window whose content view is an editable text view (clear background,
// red caret, no inset, padding 0), puts the attributed text into it, scales
// the fonts so that the text's bounding box fits inside ("fit" on) or
// covers ("fit" off) the pixel box, and captures the view into an image.
// Outputs: "outputImage" and "outputSpecial" {"attributedText": the view's
// text with its scaled fonts, "width", "height": the image's size}.
// Inputs: "inputElementID", "inputAttributedText", "pixelWidth",
// "pixelHeight", "fit" (YES at creation), "editMode".
// Nothing is done when the same structure object, box and fit flag arrive
// and nothing is being edited.
// Editing: while "editMode" is on the inputs are ignored and the text view
// keeps its own text; the effect layer that encloses the patch (registered
// under the element id at set-up) forwards presses, drags and invocations
// from the host's input thread. They are queued under the queue's own
// mutex and run on the render thread at the next execution, before layout
// and capture, so only the render thread touches the text view.
// Saved state: "attributedText" (a keyed archive of the text's runs, read
// back with the kit's text classes alone allowed), "elementID", "width",
// "height", "fit"; the edit mode is not saved.
// Class answers: safe, processor (mode 3), no subpatches, time mode 2.
// Errors: none raised: without a text view the calls answer NO; an archive of
// the wrong form is null, logged.
// Threads: the render thread, but for the TRTextEditingTarget calls (any
// thread).

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/Invocation.hpp"
#include "qc/Patch.hpp"
#include "qc/Structure.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace appkit {
class BitmapImageRep;
class TextView;
class Window;
}

class TR_EXPORT TRQCTextRenderer final : public qc::Patch, public TRTextEditingTarget {
public:
    static constexpr qc::PatchDescription kDescription = treffects::kEffectProcessorDescription;
    /// A box dimension of 0 or above this lets the view grow to its text.
    static constexpr float kGrowableDimension = 10000;
    static fnd::Ref<TRQCTextRenderer> createWithIdentifier(const fnd::Value& identifier = {});
    TRQCTextRenderer();
    ~TRQCTextRenderer() override;

    /// Builds the off-screen window and text view and registers with the
    /// enclosing effect layer under the element id.
    bool setup(qc::Context& context) override;
    /// Unregisters, releases the window, the text view and the texts.
    void cleanup(qc::Context& context) override;
    /// Runs the queued editing, then renders (result YES).
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

    // TRTextEditingTarget: queued for the render thread.
    void mouseDownAt(TRFloatPoint point, long clickCount, uint32_t modifierFlags) override;
    void mouseDraggedAt(TRFloatPoint point, uint32_t modifierFlags) override;
    /// NO without a text view; YES once queued.
    bool propagateInvocationToEditingTextView(fnd::Ref<fnd::Invocation> invocation) override;
    void forgetTextRendererHost(const TRTextRendererHost& host) override;

    /// For tests: the text view (render thread only; null before set-up).
    appkit::TextView* textView() const noexcept { return mTextView.get(); }
    /// How many captures were made (render thread).
    size_t captureCount() const noexcept { return mCaptures; }

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    struct EditCommand {
        enum class Kind { MouseDown, MouseDragged, Invocation } kind;
        TRFloatPoint point;
        long clickCount = 0;
        uint32_t modifierFlags = 0;
        fnd::Ref<fnd::Invocation> invocation;
    };
    void queue(EditCommand command);
    /// Runs the queued commands on the text view; whether any ran.
    bool runQueuedEdits();
    void setupOffscreenEnvironment();
    void cleanupOffscreenEnvironment();
    void unregisterFromHost();
    fnd::Ref<appkit::BitmapImageRep> renderOffscreenEnvironment();
    void resizeTextViewTextWithFactor(double factor);
    void setTextViewText(const fnd::AttributedString& text);

    fnd::Ref<qc::Structure> mAttributedText; // compared by identity
    fnd::Ref<fnd::AttributedString> mCachedAttributedString;
    TRFloatSize mSize { 640, 480 };
    bool mFit = false;
    bool mEditMode = false;
    qc::Port* mInputElementID = nullptr; // ports: owned by the patch
    qc::Port* mInputAttributedText = nullptr;
    qc::Port* mInputPixelWidth = nullptr;
    qc::Port* mInputPixelHeight = nullptr;
    qc::Port* mInputFit = nullptr;
    qc::Port* mInputEditMode = nullptr;
    qc::Port* mOutputImage = nullptr;
    qc::Port* mOutputSpecial = nullptr;
    fnd::Ref<appkit::Window> mOffscreenWindow;
    fnd::Ref<appkit::TextView> mTextView;
    // Where the patch registered, and under which id; under mHostMutex,
    // which is taken before the host's own lock (cleanup unregisters under it).
    std::mutex mHostMutex;
    TRTextRendererHost* mHost = nullptr;
    std::string mRegisteredID;
    size_t mCaptures = 0;

    // The editing queue: its own mutex, taken for pushing and swapping only.
    std::mutex mQueueMutex;
    std::vector<EditCommand> mQueue;
    std::atomic<bool> mHasTextView { false };
};

namespace trtext {
/// The classes an attributed-text archive may hold besides the value
/// classes: the kit's fonts, colours, paragraph styles, tabs and shadows.
TR_EXPORT const std::vector<const fnd::ClassInfo*>& textArchiveClasses();
/// The archive of a text structure (its runs as arrays and dictionaries).
TR_EXPORT fnd::Ref<fnd::Data> archivedAttributedText(const qc::Structure& text);
/// The structure of such an archive (or of an archived attributed string);
/// null, logged, for any other archive.
TR_EXPORT fnd::Ref<qc::Structure> unarchivedAttributedText(const fnd::Data& data);
} // namespace trtext
