// The text renderer.

#include "TavoloRenderer/Source/effects/text/TRQCTextRenderer.hpp"

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/effects/text/TRTextLayout.hpp"
#include "appkit/Color.hpp"
#include "appkit/Event.hpp"
#include "appkit/Font.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/TextContainer.hpp"
#include "appkit/TextStorage.hpp"
#include "appkit/TextView.hpp"
#include "appkit/Window.hpp"
#include "fnd/Array.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/Log.hpp"
#include "qc/Image.hpp"

#include <algorithm>
#include <cmath>

namespace {

using qc::PortType;

fnd::Value trKey(const char* key) { return fnd::Value(fnd::String(key)); }

// The effect layer's register above the patch, if any.
TRTextRendererHost* trEnclosingHost(const qc::Patch& patch)
{
    // A patch outside a layer, or in a layer without a renderer, gets null here, and setup() then
    // leaves it unregistered while it still renders.
    TRQCLayer* layer = treffects::enclosingLayer(patch);
    TRLayerProtocol* renderer = layer ? layer->trLayer() : nullptr;
    return renderer ? renderer->textRendererHost() : nullptr;
}

} // namespace

namespace trtext {

// Built on first use and kept for the life of the program, so the returned reference stays valid.
const std::vector<const fnd::ClassInfo*>& textArchiveClasses()
{
    static const std::vector<const fnd::ClassInfo*> classes = { &appkit::Font::staticClass(),
        &appkit::Color::staticClass(), &appkit::ParagraphStyle::staticClass(),
        &appkit::MutableParagraphStyle::staticClass(), &appkit::TextTab::staticClass(),
        &appkit::Shadow::staticClass() };
    return classes;
}

// The root is the structure's property list and not an attributed string;
// unarchivedAttributedText() rebuilds such a root through qc::Structure::fromPropertyList().
fnd::Ref<fnd::Data> archivedAttributedText(const qc::Structure& text)
{
    return fnd::KeyedArchiver::archivedDataWithRootObject(text.propertyList());
}

// Accepts two kinds of root: an attributed string, which is converted to run records, and an array
// in property list form. Anything else logs one line and gives null, which setState() takes as a
// reason to leave the input port as it is.
fnd::Ref<qc::Structure> unarchivedAttributedText(const fnd::Data& data)
{
    fnd::Ref<fnd::Error> error;
    const fnd::Value root = fnd::KeyedUnarchiver::unarchive(data, textArchiveClasses(), &error);
    if (auto string = root.as<fnd::AttributedString>())
        return TRUtilities::attributedTextWithAttributedString(*string);
    if (root.asArray())
        if (auto structure = qc::Structure::fromPropertyList(root))
            return structure;
    fnd::logText("Text renderer state: the attributed text archive does not read as a text");
    return nullptr;
}

} // namespace trtext

TRQCTextRenderer::TRQCTextRenderer() = default;

TRQCTextRenderer::~TRQCTextRenderer()
{
    // Clean-up without a context: unregistered and released.
    unregisterFromHost();
    // Both clean-up calls may already have run through cleanup(). The host and window pointers are
    // null by then, so repeating them does nothing more.
    cleanupOffscreenEnvironment();
    mInputElementID = mInputAttributedText = mInputPixelWidth = mInputPixelHeight = mInputFit = mInputEditMode
        = mOutputImage = mOutputSpecial = nullptr;
}

fnd::Ref<TRQCTextRenderer> TRQCTextRenderer::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCTextRenderer>("TRQCTextRenderer", identifier);
}

bool TRQCTextRenderer::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputElementID = createInput(PortType::String, "inputElementID");
    mInputAttributedText = createInput(PortType::Structure, "inputAttributedText");
    mInputPixelWidth = createInput(PortType::Index, "pixelWidth");
    mInputPixelHeight = createInput(PortType::Index, "pixelHeight");
    mInputFit = createInput(PortType::Boolean, "fit");
    mInputEditMode = createInput(PortType::Boolean, "editMode");
    mOutputImage = createOutput(PortType::Image, "outputImage");
    mOutputSpecial = createOutput(PortType::Structure, "outputSpecial");
    if (!treffects::allMade({ mInputElementID, mInputAttributedText, mInputPixelWidth, mInputPixelHeight, mInputFit,
            mInputEditMode, mOutputImage, mOutputSpecial }))
        return false;
    // Fit starts on, so a new patch scales its text to lie inside the box instead of covering it;
    // a saved state applied later can turn it off.
    mInputFit->setBooleanValue(true);
    return true;
}

// Off-screen environment.

void TRQCTextRenderer::setupOffscreenEnvironment()
{
    const fnd::Rect frame = fnd::makeRect(0, 0, mSize.width, mSize.height);
    mOffscreenWindow = appkit::Window::create(frame, 0, 0, false);
    mTextView = appkit::TextView::create(frame);
    // The window and the view exist together or not at all. Other methods test just mTextView and
    // then use the window as well, so a half-made pair must not remain.
    if (!mOffscreenWindow || !mTextView) {
        fnd::logText("Text renderer: the off-screen window could not be made");
        mOffscreenWindow = nullptr;
        mTextView = nullptr;
        return;
    }
    mTextView->setEditable(true);
    mTextView->setDrawsBackground(false);
    mTextView->setBackgroundColor(appkit::Color::clearColor());
    mTextView->setInsertionPointColor(appkit::Color::redColor());
    // With no inset and no line padding, the text starts at the view's edge. The glyph extractor
    // lays out with padding 0 too, which its glyph positions depend on to match the captured
    // image.
    mTextView->setTextContainerInset({ 0, 0 });
    mTextView->textContainer().setLineFragmentPadding(0);
    mOffscreenWindow->setContentView(mTextView);
    mOffscreenWindow->makeFirstResponder(mTextView.get());
    // Set last, once the view is complete, because from here on other threads may queue edits.
    // They test this atomic flag and do not touch mTextView, which belongs to the render thread.
    mHasTextView.store(true);
}

void TRQCTextRenderer::cleanupOffscreenEnvironment()
{
    // Cleared first, so that new edits are refused before the queue is emptied. A caller that read
    // the flag just before may still add one afterwards; runQueuedEdits() drops it if it runs
    // while there is no view.
    mHasTextView.store(false);
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        mQueue.clear();
    }
    mTextView = nullptr;
    if (mOffscreenWindow)
        mOffscreenWindow->close();
    mOffscreenWindow = nullptr;
}

bool TRQCTextRenderer::setup(qc::Context&)
{
    setupOffscreenEnvironment();
    const std::string& id = mInputElementID->stringValue();
    // An empty element ID means the patch is not registered and no host can reach it by ID. A
    // failed off-screen set-up still returns true, and execute() then outputs no image.
    if (!id.empty())
        if (TRTextRendererHost* host = trEnclosingHost(*this)) {
            // Held across both the registration and the storing of mHost, so
            // forgetTextRendererHost() on another thread cannot run between them and leave a
            // pointer to a host that has gone.
            std::lock_guard<std::mutex> lock(mHostMutex);
            host->registerTextRenderer(fnd::Ref<qc::Patch>::retain(this), id);
            mHost = host;
            // The input port may hold another ID by the time of clean-up, so the one used for
            // registration is kept for unregistering.
            mRegisteredID = id;
        }
    return true;
}

void TRQCTextRenderer::unregisterFromHost()
{
    // Under the mutex: a host going away (forgetTextRendererHost) waits
    // until the call has returned.
    std::lock_guard<std::mutex> lock(mHostMutex);
    // The pointer is cleared as it is read, so a second call, as when the destructor follows
    // cleanup(), finds null and does not unregister twice.
    if (TRTextRendererHost* host = std::exchange(mHost, nullptr))
        host->unregisterTextRendererForElementID(mRegisteredID);
}

void TRQCTextRenderer::forgetTextRendererHost(const TRTextRendererHost& host)
{
    std::lock_guard<std::mutex> lock(mHostMutex);
    // Compared first, so a different host going away does not end the current registration. The
    // host is not called back from here.
    if (mHost == &host)
        mHost = nullptr;
}

void TRQCTextRenderer::cleanup(qc::Context&)
{
    {
        // The host may hold the last reference to us: kept until the mutex is let go.
        fnd::Ref<qc::Patch> keepAlive = retainCount() > 0 ? fnd::Ref<qc::Patch>::retain(this) : nullptr;
        unregisterFromHost();
    }
    cleanupOffscreenEnvironment();
    // Forgetting the last input makes the next execute() see a structure on the port as new and
    // fill the fresh view that a later setup() creates, even when the same structure is still
    // connected.
    mAttributedText = nullptr;
    mCachedAttributedString = nullptr;
}

// Editing, from any thread: queued.

void TRQCTextRenderer::queue(EditCommand command)
{
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        mQueue.push_back(std::move(command));
    }
    // Edits do not change an input port, so execution is requested explicitly. This happens after
    // the mutex is let go, so the request is not made while holding the lock that runQueuedEdits()
    // needs.
    setNeedsExecution();
}

// The point stays normalised in the queue; it is converted in runQueuedEdits(), since the view's
// bounds are read on the render thread.
void TRQCTextRenderer::mouseDownAt(TRFloatPoint point, long clickCount, uint32_t modifierFlags)
{
    if (mHasTextView.load())
        queue({ EditCommand::Kind::MouseDown, point, clickCount, modifierFlags, nullptr });
}

void TRQCTextRenderer::mouseDraggedAt(TRFloatPoint point, uint32_t modifierFlags)
{
    if (mHasTextView.load())
        queue({ EditCommand::Kind::MouseDragged, point, 0, modifierFlags, nullptr });
}

// True means the invocation was queued, not that it has run: it reaches the view in the next
// execution. False means there is no text view or no invocation.
bool TRQCTextRenderer::propagateInvocationToEditingTextView(fnd::Ref<fnd::Invocation> invocation)
{
    if (!mHasTextView.load() || !invocation)
        return false;
    queue({ EditCommand::Kind::Invocation, {}, 0, 0, std::move(invocation) });
    return true;
}

// Returns true when a batch was run, which keeps execute() from taking its unchanged-input
// shortcut.
bool TRQCTextRenderer::runQueuedEdits()
{
    std::vector<EditCommand> commands;
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        // Swapping the queue out keeps the lock short and leaves it free while the view handles
        // the edits. Commands added meanwhile wait for the next execution.
        commands.swap(mQueue);
    }
    if (commands.empty() || !mTextView)
        return false;
    for (EditCommand& command : commands) {
        // Read again for each command, because an earlier one may have resized the view. In a view
        // 200 wide, x -1 maps to 0, 0 to 100 and 0.5 to 200 * 1.5 / 2 = 150.
        const fnd::Rect bounds = mTextView->bounds();
        // Normalised (-1 to 1, y up) to window coordinates (y up from the
        // bottom-left; the text view fills the window).
        const fnd::Point location { bounds.size.width * (double(command.point.x) + 1) / 2,
            bounds.size.height * (double(command.point.y) + 1) / 2 };
        switch (command.kind) {
        case EditCommand::Kind::MouseDown:
            if (auto event = appkit::Event::mouseEventWithType(appkit::NSLeftMouseDown, location,
                    command.modifierFlags, 0, 0, nullptr, 0, command.clickCount, 0))
                mTextView->mouseDown(*event);
            break;
        case EditCommand::Kind::MouseDragged:
            if (auto event = appkit::Event::mouseEventWithType(appkit::NSLeftMouseDragged, location,
                    command.modifierFlags, 0, 0, nullptr, 0, 0, 0))
                mTextView->mouseDragged(*event);
            break;
        case EditCommand::Kind::Invocation:
            command.invocation->invokeWithTarget(*mTextView);
            // An invocation can change the text, so the view's content becomes the cached string.
            // While edit mode lasts, execute() then keeps this text and does not reload the input.
            mCachedAttributedString = mTextView->textStorage().attributedStringCopy();
            break;
        }
    }
    return true;
}

// Rendering.

void TRQCTextRenderer::setTextViewText(const fnd::AttributedString& text)
{
    mTextView->textStorage().setAttributedString(text);
}

// Replaces the fonts in the view's own storage, so the scaled sizes stay there and the next render
// starts from them. The cached string is not touched.
void TRQCTextRenderer::resizeTextViewTextWithFactor(double factor)
{
    appkit::TextStorage& storage = mTextView->textStorage();
    auto scaled = [&](const fnd::Value& value) -> fnd::Ref<appkit::Font> {
        auto font = value.as<appkit::Font>();
        if (!font)
            return nullptr;
        const double size = TRTextLayout::scaledFontSize(font->pointSize(), factor);
        // The font is looked up by name at the new size, and when that fails the existing font
        // object is resized, so a font that the name does not find keeps its scaling.
        fnd::Ref<appkit::Font> result = appkit::Font::fontWithName(font->fontName().utf8(), size);
        return result ? result : font->fontWithSize(size);
    };
    storage.beginEditing();
    size_t index = 0;
    while (index < storage.length()) {
        fnd::Range range;
        const fnd::Value value = storage.attributeAtIndex(appkit::NSFontAttributeName, index, &range);
        // The reported run may begin before `index`, so just the part from `index` on is changed:
        // index 4 with run {2, 5} gives end 7 and range {4, 3}. The minimum of index + 1 keeps the
        // loop moving if the run comes back empty.
        const size_t end = std::max(index + 1, range.location + range.length);
        if (auto font = scaled(value))
            storage.addAttribute(appkit::NSFontAttributeName, fnd::Value(font), { index, end - index });
        index = end;
    }
    storage.endEditing();
    // Typing attributes are scaled as well; otherwise characters typed after a resize would have
    // the old font size. The other attributes are copied over unchanged.
    if (const auto& typing = mTextView->typingAttributes())
        if (auto font = scaled(typing->objectForKey(trKey("NSFont")))) {
            auto copy = fnd::Dictionary::createMutable();
            for (const auto& [key, value] : *typing)
                copy->setObject(value, key);
            copy->setObject(fnd::Value(font), fnd::Value(fnd::String(appkit::NSFontAttributeName)));
            mTextView->setTypingAttributes(copy);
        }
}

// Measures the text, scales its fonts to the box, measures again, sizes the view and window to the
// result and captures the view. Null means there is no picture: no view, an empty text, one too
// large, or no bitmap.
fnd::Ref<appkit::BitmapImageRep> TRQCTextRenderer::renderOffscreenEnvironment()
{
    if (!mTextView)
        return nullptr;
    constexpr uint32_t kFromLineFragmentOrigin = appkit::NSStringDrawingUsesLineFragmentOrigin;
    auto bounding = [&] {
        return appkit::boundingRectWithSize(mTextView->textStorage().attributedString(), { 65536, 65536 },
            kFromLineFragmentOrigin);
    };
    fnd::Rect r = bounding();
    if (!(r.size.width > 0) || !(r.size.height > 0))
        return nullptr;
    // The factor of each bounded box dimension; a dimension of 0 (the view
    // grows there) takes no part, so a box of width 0 scales to its height.
    const float fx = float(mSize.width / r.size.width), fy = float(mSize.height / r.size.height);
    const bool useX = mSize.width > 0 && std::isfinite(fx), useY = mSize.height > 0 && std::isfinite(fy);
    float factor = 1;
    // With a box of 400 by 100 and a text of 200 by 100, the factors are 2 and 1. Fit takes 1, so
    // the text stays inside; otherwise 2 is taken, so it covers the box and extends past its
    // height.
    if (useX && useY)
        factor = mFit ? std::min(fx, fy) : std::max(fx, fy);
    else if (useX)
        factor = fx;
    else if (useY)
        factor = fy;
    if (factor != 1 && factor > 0)
        resizeTextViewTextWithFactor(factor);
    // Measured afresh instead of multiplied by the factor, because the sizes pass through
    // scaledFontSize() and the layout need not grow in exact proportion.
    r = bounding();
    if (!(r.size.width > 0) || !(r.size.height > 0))
        return nullptr;
    const double w = std::ceil(r.size.width), h = std::ceil(r.size.height);
    // Checked before the view is enlarged and a bitmap is requested. The negated form also rejects
    // NaN, and the pixel product is formed in double, so it cannot overflow an integer.
    if (!(w <= TRTextLayout::kMaximumImageSide && h <= TRTextLayout::kMaximumImageSide
            && w * h <= double(TRTextLayout::kMaximumImagePixels))) {
        fnd::logText(fnd::format("Text renderer: a text of %.0f x %.0f pixels is too large to capture", w, h).utf8());
        return nullptr;
    }
    mTextView->setFrame(fnd::makeRect(0, 0, w, h));
    // A side of 0 or beyond kGrowableDimension may grow with the text. These flags and the maximum
    // size must be set before sizeToFit(), which works within them.
    mTextView->setHorizontallyResizable(mSize.width == 0 || mSize.width > kGrowableDimension);
    mTextView->setVerticallyResizable(mSize.height == 0 || mSize.height > kGrowableDimension);
    mTextView->setMaxSize({ double(TRTextLayout::kMaximumImageSide), double(TRTextLayout::kMaximumImageSide) });
    mTextView->sizeToFit();
    const fnd::Rect bounds = mTextView->bounds();
    // The window follows the size the view settled on. The view's frame is then set again, because
    // resizing the window's content may move or stretch its content view.
    mOffscreenWindow->setContentSize(bounds.size);
    mTextView->setFrame(fnd::makeRect(0, 0, bounds.size.width, bounds.size.height));
    // The caret belongs to editing: in edit mode it is in the capture at
    // once; otherwise the view is not the first responder, so a played or
    // exported frame never shows it.
    if (mEditMode) {
        mOffscreenWindow->makeFirstResponder(mTextView.get());
        mTextView->updateInsertionPointStateAndRestartTimer(false);
    } else {
        mOffscreenWindow->makeFirstResponder(nullptr);
    }
    const fnd::Rect capture = mTextView->bounds();
    auto rep = mTextView->bitmapImageRepForCachingDisplayInRect(capture);
    if (!rep)
        return nullptr;
    mTextView->cacheDisplayInRect(capture, *rep);
    ++mCaptures;
    return rep;
}

bool TRQCTextRenderer::execute(qc::Context&, double, const fnd::Value&)
{
    // Edits run before the inputs are compared, so their effect is in the view when this same
    // execution renders.
    const bool edited = runQueuedEdits();
    fnd::Ref<qc::Structure> s = mInputAttributedText->structureValue();
    const TRFloatSize size { float(mInputPixelWidth->indexValue()), float(mInputPixelHeight->indexValue()) };
    const bool fit = mInputFit->booleanValue(), edit = mInputEditMode->booleanValue();
    // The text is compared by identity, not content, so a new structure with equal text renders
    // again. In edit mode, and on the run that leaves it, rendering takes place even without
    // changes. Returning here leaves the previous outputs on the ports.
    if (!edited && s.get() == mAttributedText.get() && size == mSize && fit == mFit && !mEditMode && !edit)
        return true;
    if (!mTextView) {
        // Not set up (or the window could not be made): nothing to draw.
        mOutputImage->setImageValue(nullptr);
        mOutputSpecial->setStructureValue(nullptr);
        return true;
    }
    // While editing with a cached string, changes of text, size and fit are held back so that they
    // do not overwrite the user's edits. mAttributedText, mSize and mFit keep their old values, so
    // the differences are noticed and applied once edit mode ends.
    if (!(edit && mCachedAttributedString)) {
        if (s.get() != mAttributedText.get()) {
            mAttributedText = s;
            mCachedAttributedString = s ? TRUtilities::attributedStringWithAttributedText(*s)
                                        : fnd::AttributedString::createMutable();
            setTextViewText(*mCachedAttributedString);
        } else if (!mAttributedText && mCachedAttributedString) {
            // With no input text before or now, the cached string, such as one left by an
            // invocation, is put back in the view.
            setTextViewText(*mCachedAttributedString);
        }
        // The text is not reloaded for a new size alone; renderOffscreenEnvironment() rescales
        // what the view already holds.
        if (!(size == mSize)) {
            mSize = size;
            mOffscreenWindow->setContentSize({ mSize.width, mSize.height });
            mTextView->setFrame(fnd::makeRect(0, 0, mSize.width, mSize.height));
        }
        mFit = fit;
    }
    // Acts on the change of mode alone, so a selection made during editing survives later
    // executions. It must follow the text update above, which supplies the length when edit mode
    // is entered on the first run.
    if (edit != mEditMode) {
        mEditMode = edit;
        const size_t length = mCachedAttributedString ? mCachedAttributedString->length() : 0;
        mTextView->setSelectedRange(edit ? fnd::Range { 0, length } : fnd::Range { 0, 0 });
    }
    fnd::Ref<qc::Image> image;
    if (fnd::Ref<appkit::BitmapImageRep> picture = renderOffscreenEnvironment())
        if (fnd::Ref<cg::Image> bitmap = picture->CGImage())
            image = qc::Image::withBitmap(bitmap);
    mOutputImage->setImageValue(image);
    // Without a picture the image output is null and the special structure still carries the text,
    // with width and height 0.
    const fnd::Rect bounds = image ? image->bounds() : fnd::Rect {};
    auto special = fnd::Dictionary::createMutable();
    // Taken from the view after rendering, so it holds the scaled fonts as drawn. The glyph
    // extractor lays this text out again and would find other positions with the unscaled input.
    special->setObject(
        fnd::Value(TRUtilities::attributedTextWithAttributedString(mTextView->textStorage().attributedString())),
        trKey("attributedText"));
    special->setObject(fnd::Value(int64_t(bounds.size.width)), trKey("width"));
    special->setObject(fnd::Value(int64_t(bounds.size.height)), trKey("height"));
    mOutputSpecial->setStructureValue(qc::Structure::createWithDictionary(*special));
    return true;
}

// State.

fnd::Ref<fnd::Dictionary> TRQCTextRenderer::state() const
{
    auto state = qc::Patch::state();
    // The edit mode is never saved, not even among the base state's inputs.
    if (auto inputs = state->objectForKey(trKey("inputs")).asDictionary(); inputs && inputs->isMutable())
        inputs->removeObjectForKey(trKey("editMode"));
    if (fnd::Ref<qc::Structure> text = mInputAttributedText->structureValue())
        if (auto archive = trtext::archivedAttributedText(*text))
            state->setObject(fnd::Value(archive), trKey("attributedText"));
    // The saved keys differ from the port names: "width" stands for "pixelWidth" and "height" for
    // "pixelHeight". setState() repeats this table, and the two must agree for a saved patch to
    // load.
    treffects::addNamedKeys(*this, *state,
        { { "elementID", "inputElementID" }, { "width", "pixelWidth" }, { "height", "pixelHeight" }, { "fit", "fit" } });
    return state;
}

bool TRQCTextRenderer::setState(const fnd::Value& state)
{
    const bool ok = qc::Patch::setState(state);
    const auto* dictionary = dynamic_cast<const fnd::Dictionary*>(state.objectPointer());
    if (!dictionary)
        return ok;
    // Just the input port is set here. The view picks the text up in the next execute() that is
    // not holding back input, as the restored structure is a different object from the last one
    // seen.
    if (auto archive = dictionary->objectForKey(trKey("attributedText")).as<fnd::Data>())
        if (auto text = trtext::unarchivedAttributedText(*archive))
            mInputAttributedText->setStructureValue(text);
    treffects::applyNamedKeys(*this, *dictionary,
        { { "elementID", "inputElementID" }, { "width", "pixelWidth" }, { "height", "pixelHeight" }, { "fit", "fit" } });
    return ok;
}
