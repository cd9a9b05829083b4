// The text renderer: one capture per change, fit and fill factors, a box
// that lets the view grow, edit mode with its selection, typed text and
// clicks through the render-thread queue (also from a second thread), the
// saved state with its allow-listed archive, and registration with the
// enclosing effect layer.

#include "TavoloRenderer/Source/effects/text/TRQCTextRenderer.hpp"

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "appkit/Font.hpp"
#include "appkit/Menu.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/TextView.hpp"
#include "fnd/Array.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "qc/Context.hpp"
#include "qc/Image.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <map>
#include <mutex>
#include <thread>

namespace {

using fnd::String;
using fnd::Value;

fnd::Ref<fnd::AttributedString> rtAttributed(const char* text, double size = 24)
{
    auto attributes = fnd::Dictionary::create(
        { { Value(String(appkit::NSFontAttributeName)), Value(appkit::Font::systemFontOfSize(size)) } });
    return fnd::AttributedString::create(String(text), attributes);
}

fnd::Ref<qc::Structure> rtStructure(const char* text, double size = 24)
{
    return TRUtilities::attributedTextWithAttributedString(*rtAttributed(text, size));
}

// The box is far larger than any text used here, so nothing wraps and the result is the natural
// size. The option measures whole line fragments and not from the baseline, which makes the height
// comparable with a rendered line.
fnd::Rect rtBounding(const fnd::AttributedString& text)
{
    return appkit::boundingRectWithSize(text, { 65536, 65536 }, appkit::NSStringDrawingUsesLineFragmentOrigin);
}

// Describes a keystroke without performing it: the invocation carries the selector and its
// argument, and the patch applies it to its own text view later.
fnd::Ref<fnd::Invocation> rtTyping(const char* text)
{
    auto invocation = fnd::Invocation::invocationWithSelector(fnd::Selector("insertText:"));
    invocation->setArgument(Value(String(text)), 0);
    return invocation;
}

// An effect layer's register, as the playback side keeps it.
class TestEffectLayer final : public TRLayerProtocol, public TRTextRendererHost {
public:
    TRFloatSize pixelSize() const override { return { 640, 480 }; }
    // No layer above, so a search for a host that climbs the superlayers ends here.
    TRLayerProtocol* superlayer() const override { return nullptr; }
    // The layer is its own host, which is how a patch below it finds the register.
    TRTextRendererHost* textRendererHost() override { return this; }
    void registerTextRenderer(const fnd::Ref<qc::Patch>& renderer, const std::string& id) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        renderers[id] = renderer;
    }
    void unregisterTextRendererForElementID(const std::string& id) override
    {
        // Counted before the lookup, so a call for an unknown ID shows up too.
        // AHostThatForgotItIsNotCalledAgain depends on this to prove that no call came.
        unregistered.fetch_add(1);
        // Declared outside the locked block, so the reference taken from the map is dropped after
        // the mutex is released. If it was the last one, the patch's destructor does not run under
        // the lock.
        fnd::Ref<qc::Patch> released;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto found = renderers.find(id);
            if (found == renderers.end())
                return;
            released = std::move(found->second);
            renderers.erase(found);
        }
    }
    // Returns a plain pointer that keeps nothing alive; the caller needs another reference to the
    // patch while using it. The result is null for an unknown ID or for a patch that takes no text
    // editing.
    TRTextEditingTarget* target(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = renderers.find(id);
        return found == renderers.end() ? nullptr : dynamic_cast<TRTextEditingTarget*>(found->second.get());
    }
    std::mutex mutex;
    // Entries hold references, so a registered patch lives at least until it is unregistered or
    // the map is cleared.
    std::map<std::string, fnd::Ref<qc::Patch>> renderers;
    std::atomic<int> unregistered { 0 };
};

// Each test gets a fresh patch that has not been set up. The usual order is start(), which sets
// the patch up and fills its ports, then run() for each frame, while TearDown cleans up if the
// test has not. The context is shared by these steps.
class TextRenderer : public ::testing::Test {
protected:
    void SetUp() override
    {
        patch = TRQCTextRenderer::createWithIdentifier();
        ASSERT_TRUE(patch);
        // The default matters: a patch whose ports are left alone fits its text inside the box.
        EXPECT_TRUE(patch->portForKey("fit")->booleanValue());
    }
    void TearDown() override
    {
        // The text view exists between set-up and clean-up, so it tells whether a clean-up is
        // still due. Tests that cleaned up themselves, or never set the patch up, pass through
        // here without a second call.
        if (patch->textView())
            patch->cleanup(*context);
    }
    // Sets the patch up before filling the ports. Tests that need an element ID or a parent layer
    // must arrange those before calling this, because set-up is when the patch registers.
    void start(const char* text, uint32_t w = 640, uint32_t h = 480, bool fit = true)
    {
        ASSERT_TRUE(patch->setup(*context));
        set(rtStructure(text), w, h, fit);
    }
    void set(const fnd::Ref<qc::Structure>& text, uint32_t w, uint32_t h, bool fit)
    {
        patch->portForKey("inputAttributedText")->setStructureValue(text);
        patch->portForKey("pixelWidth")->setIndexValue(w);
        patch->portForKey("pixelHeight")->setIndexValue(h);
        patch->portForKey("fit")->setBooleanValue(fit);
    }
    // Executes one frame on the calling thread, which plays the render thread. Queued typing and
    // clicks take effect here. The image is null when there is nothing to draw.
    fnd::Ref<qc::Image> run()
    {
        EXPECT_TRUE(patch->execute(*context, 0, {}));
        return patch->portForKey("outputImage")->imageValue();
    }
    fnd::Ref<qc::Structure> special() const { return patch->portForKey("outputSpecial")->structureValue(); }
    // Reads the text back from the special output. It needs an earlier run(), as it uses the
    // structure without checking for null.
    String specialText() const
    {
        return TRUtilities::attributedStringWithAttributedText(*special()->memberForKey("attributedText").as<qc::Structure>())
            ->string();
    }

    fnd::Ref<qc::Context> context = qc::Context::create();
    fnd::Ref<TRQCTextRenderer> patch;
};

} // namespace

TEST_F(TextRenderer, CapturesOncePerChange)
{
    start("Title");
    ASSERT_TRUE(run());
    EXPECT_EQ(patch->captureCount(), 1u);
    run();
    run();
    // Two more frames with the same inputs reuse the first capture.
    EXPECT_EQ(patch->captureCount(), 1u);
    // An equal but new object is taken again.
    patch->portForKey("inputAttributedText")->setStructureValue(rtStructure("Title"));
    run();
    EXPECT_EQ(patch->captureCount(), 2u);
    auto s = special();
    ASSERT_TRUE(s);
    EXPECT_EQ(specialText(), "Title");
    auto image = patch->portForKey("outputImage")->imageValue();
    ASSERT_TRUE(image);
    // The special size must equal the image size, since it tells a reader of the structure which
    // container the text was laid out in.
    EXPECT_EQ(s->memberForKey("width").integerValue(), int64_t(image->bounds().size.width));
    EXPECT_EQ(s->memberForKey("height").integerValue(), int64_t(image->bounds().size.height));
}

TEST_F(TextRenderer, FitsInsideOrFillsTheBox)
{
    const fnd::Rect r = rtBounding(*rtAttributed("Fit the box"));
    // Scale factors from natural size to box. A text of 130 by 30 gives 640 / 130 = 4.92 and 480 /
    // 30 = 16. Fitting takes the smaller, for about 640 by 148; filling takes the larger, for 2080
    // by 480, which covers the box and runs over its width.
    const double fx = 640 / r.size.width, fy = 480 / r.size.height;
    for (const bool fit : { true, false }) {
        SCOPED_TRACE(fit ? "fit" : "fill");
        // Called by hand because each mode gets a new patch. On the first pass nothing has been
        // set up and it does nothing; on the second it cleans up the first pass's patch before
        // that is replaced.
        TearDown();
        patch = TRQCTextRenderer::createWithIdentifier();
        start("Fit the box", 640, 480, fit);
        auto image = run();
        ASSERT_TRUE(image);
        const double factor = fit ? std::min(fx, fy) : std::max(fx, fy);
        const fnd::Size size = image->bounds().size;
        // The text is laid out again at the scaled font size, and its measurements need not grow
        // exactly in step, hence the 3 percent.
        EXPECT_NEAR(size.width, r.size.width * factor, 0.03 * r.size.width * factor);
        EXPECT_NEAR(size.height, r.size.height * factor, 0.03 * r.size.height * factor);
        if (fit) {
            // Two pixels of slack for rounding to whole pixels.
            EXPECT_LE(size.width, 640 + 2);
            EXPECT_LE(size.height, 480 + 2);
        } else {
            EXPECT_GE(size.width, 640 - 2);
            EXPECT_GE(size.height, 480 - 2);
        }
        // The special structure carries the scaled fonts and the image size.
        auto s = special();
        EXPECT_EQ(s->memberForKey("width").integerValue(), int64_t(size.width));
        auto text = TRUtilities::attributedStringWithAttributedText(*s->memberForKey("attributedText").as<qc::Structure>());
        auto font = text->attributeAtIndex(String(appkit::NSFontAttributeName), 0).as<appkit::Font>();
        ASSERT_TRUE(font);
        // The scaling is applied to the fonts themselves: with a factor of 4.92 the 24-point font
        // becomes one of about 118 points.
        EXPECT_NEAR(font->pointSize(), 24 * factor, 0.01 * 24 * factor);
    }
}

TEST_F(TextRenderer, BoxWidthZeroGrowsWithTheText)
{
    // A width of 0 sets no limit, so the height of 100 alone decides the scale.
    start("A title that grows sideways", 0, 100);
    auto image = run();
    ASSERT_TRUE(image);
    EXPECT_NEAR(image->bounds().size.height, 100, 3);
    const fnd::Rect r = rtBounding(*rtAttributed("A title that grows sideways"));
    // The natural width times the factor from the height: 300 by 30 in a box 100 high would come
    // out 1000 wide.
    EXPECT_NEAR(image->bounds().size.width, r.size.width * 100 / r.size.height, 0.05 * image->bounds().size.width);
    // An empty text gives no image and a zero size.
    patch->portForKey("inputAttributedText")->setStructureValue(rtStructure(""));
    EXPECT_FALSE(run());
    // The special structure must still be there when the image is null, with zeros for its size.
    EXPECT_EQ(special()->memberForKey("width").integerValue(), 0);
    EXPECT_EQ(special()->memberForKey("height").integerValue(), 0);
}

TEST_F(TextRenderer, AShadowBlurFarWiderThanTheBoxStillRendersTheText)
{
    ASSERT_TRUE(patch->setup(*context));
    auto text = fnd::AttributedString::createMutable(String("Shadow"), nullptr);
    // Replaces the bare string with the version that has a font, keeping the text mutable so that
    // the shadow can be added.
    text->setAttributedString(*rtAttributed("Shadow"));
    auto shadow = appkit::Shadow::create();
    // Beyond the range of a signed 32-bit integer and vastly wider than the 320 by 120 box, so
    // room for the shadow cannot simply be added around the text.
    shadow->setShadowBlurRadius(4e9);
    // The range covers the six characters of the word.
    text->addAttribute(String(appkit::NSShadowAttributeName), Value(shadow), { 0, 6 });
    set(TRUtilities::attributedTextWithAttributedString(*text), 320, 120, true);
    auto image = run();
    ASSERT_TRUE(image);
    EXPECT_GT(image->bounds().size.width, 0);
}

TEST_F(TextRenderer, EditModeSelectsAllAndTakesTypingThroughTheQueue)
{
    start("Edit me");
    // Kept because the patch tells a new text by the object and not by its content. Putting this
    // same structure back later must not count as a change.
    const auto original = patch->portForKey("inputAttributedText")->structureValue();
    auto plain = run();
    ASSERT_TRUE(plain);
    patch->portForKey("editMode")->setBooleanValue(true);
    auto selected = run();
    ASSERT_TRUE(selected);
    // Entering edit mode selects the whole text, seven characters here, so the first typed text
    // replaces it.
    EXPECT_EQ(patch->textView()->selectedRange(), (fnd::Range { 0, 7 }));
    EXPECT_TRUE(patch->textView()->insertionPointShown());
    // Edit mode captures at every execution.
    EXPECT_EQ(patch->captureCount(), 2u);
    // True means the typing was accepted into the queue; the view changes at the next execution.
    ASSERT_TRUE(patch->propagateInvocationToEditingTextView(rtTyping("X")));
    EXPECT_EQ(patch->textView()->string(), "Edit me"); // queued, not run yet
    run();
    EXPECT_EQ(patch->textView()->string(), "X");
    EXPECT_EQ(specialText(), "X");

    // While editing, new inputs change nothing.
    set(rtStructure("Other"), 320, 240, false);
    run();
    EXPECT_EQ(patch->textView()->string(), "X");
    // After editing, the edited text stays until a different structure arrives.
    set(original, 640, 480, true);
    // The port again holds the structure taken before editing, so leaving edit mode sees no new
    // text and the typed "X" survives.
    patch->portForKey("editMode")->setBooleanValue(false);
    run();
    // Leaving edit mode also drops the selection back to the start.
    EXPECT_EQ(patch->textView()->selectedRange(), (fnd::Range { 0, 0 }));
    EXPECT_EQ(patch->textView()->string(), "X");
    patch->portForKey("inputAttributedText")->setStructureValue(rtStructure("Fresh"));
    run();
    EXPECT_EQ(patch->textView()->string(), "Fresh");

    // Without a text view the invocation is refused.
    patch->cleanup(*context);
    // Clean-up removes the text view, so there is nothing left to type into and the call reports
    // false.
    EXPECT_FALSE(patch->propagateInvocationToEditingTextView(rtTyping("Y")));
    patch->mouseDownAt({ 0, 0 }, 1, 0); // nothing happens
}

// The red caret is drawn in edit mode only: a title played or exported
// outside editing has no red column; in edit mode with the caret at the
// start the left columns carry it.
TEST_F(TextRenderer, TheCaretIsDrawnInEditModeOnly)
{
    // Counts opaque, strongly red pixels in the leftmost columns of the image. White or grey
    // glyphs do not count: when their red is above 160, so are their green and blue.
    const auto redPixels = [](const fnd::Ref<qc::Image>& image, int columns) {
        auto pixels = image->createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), {}, nullptr);
        EXPECT_TRUE(pixels);
        int red = 0;
        // Gives 0 after a failed conversion. The failure is already recorded, and the int return
        // rules out an ASSERT here.
        if (!pixels)
            return red;
        for (int y = 0; y < pixels->height(); ++y)
            for (int x = 0; x < std::min(columns, pixels->width()); ++x) {
                const uint8_t* p = pixels->row(y) + size_t(x) * 4; // B, G, R, A premultiplied
                if (p[3] > 128 && p[2] > 160 && p[1] < 80 && p[0] < 80)
                    ++red;
            }
        return red;
    };
    start("Title", 320, 80);
    auto shown = run();
    ASSERT_TRUE(shown);
    EXPECT_EQ(redPixels(shown, 8), 0);
    EXPECT_FALSE(patch->textView()->insertionPointShown());
    // A new text outside editing: still none.
    patch->portForKey("inputAttributedText")->setStructureValue(rtStructure("Another"));
    shown = run();
    ASSERT_TRUE(shown);
    EXPECT_EQ(redPixels(shown, 8), 0);

    patch->portForKey("editMode")->setBooleanValue(true);
    // The first frame in edit mode selects everything. It has to run before the click, which then
    // turns that selection into a caret.
    run();
    patch->mouseDownAt({ -1, -0.9f }, 1, 0); // the caret to the start of the line
    auto editing = run();
    ASSERT_TRUE(editing);
    // An empty range at 0 confirms that there is a caret in the left columns to look for, and not
    // a selection.
    ASSERT_EQ(patch->textView()->selectedRange(), (fnd::Range { 0, 0 }));
    // The caret runs along the line's height, so it must give red pixels on more than half of the
    // rows, even if it is one column wide.
    EXPECT_GT(redPixels(editing, 8), editing->pixelsHigh() / 2);

    patch->portForKey("editMode")->setBooleanValue(false);
    patch->portForKey("inputAttributedText")->setStructureValue(rtStructure("Done"));
    shown = run();
    ASSERT_TRUE(shown);
    EXPECT_EQ(redPixels(shown, 8), 0);
}

TEST_F(TextRenderer, ClicksLandWhereTheNormalisedPointSays)
{
    start("two words here");
    run();
    patch->portForKey("editMode")->setBooleanValue(true);
    run();
    // The view belongs to the patch, so this reference holds until clean-up.
    appkit::TextView& view = *patch->textView();
    const fnd::Rect bounds = view.bounds();
    // Points handed to the patch run from -1 to 1 with 0 in the centre. The view itself is asked
    // which character sits in its middle, so the expected value does not depend on font
    // measurements.
    const size_t middle = view.characterIndexForViewPoint({ bounds.size.width / 2, bounds.size.height / 2 });
    patch->mouseDownAt({ 0, 0 }, 1, 0);
    // Clicks wait in the queue like typing, so a frame must run before the selection is read.
    run();
    EXPECT_EQ(view.selectedRange(), (fnd::Range { middle, 0 }));
    // Towards (-1, -1): the bottom-left corner, the start of the (one) line.
    patch->mouseDownAt({ -1, -0.9f }, 1, 0);
    run();
    EXPECT_EQ(view.selectedRange(), (fnd::Range { 0, 0 }));
    // A double click selects the word.
    patch->mouseDownAt({ -0.9f, 0 }, 2, 0);
    run();
    EXPECT_EQ(view.selectedRange(), (fnd::Range { 0, 3 }));
    // A drag extends it.
    patch->mouseDownAt({ -1, 0 }, 1, 0);
    // Press and drag are queued together and must run in that order within one frame: the press
    // anchors at 0 and the drag carries the selection to the end, 3 + 1 + 5 + 1 + 4 = 14
    // characters.
    patch->mouseDraggedAt({ 1, 0 }, 0);
    run();
    EXPECT_EQ(view.selectedRange(), (fnd::Range { 0, 14 }));
}

TEST_F(TextRenderer, EditsFromAnotherThreadRunOnTheRenderThread)
{
    start("");
    patch->portForKey("inputAttributedText")->setStructureValue(rtStructure("start"));
    run();
    patch->portForKey("editMode")->setBooleanValue(true);
    run();
    // Replaces the selected "start" with "a". Without this the first "b" from the thread would
    // swallow the selection and the final length would be harder to state.
    patch->propagateInvocationToEditingTextView(rtTyping("a"));
    run();
    constexpr int kEdits = 200;
    // Plays the input thread. It touches the patch solely through the two queueing calls, while
    // the ports and the text view stay with the main thread.
    std::thread input([&] {
        for (int i = 0; i < kEdits; ++i) {
            // A single click leaves a caret and no selection, so it never causes the next "b" to
            // replace text. Where exactly it lands does not matter, as the final check ignores the
            // order of the letters.
            if (i % 10 == 0)
                patch->mouseDownAt({ 1, 0 }, 1, 0); // the caret to the end
            ASSERT_TRUE(patch->propagateInvocationToEditingTextView(rtTyping("b")));
        }
    });
    // The render thread keeps laying out and capturing while the edits arrive.
    for (int frame = 0; frame < 50; ++frame)
        run();
    // The 50 frames are not matched to the 200 edits, so some may still be queued. Joining first
    // and then running one more frame makes sure the last of them are applied.
    input.join();
    run();
    const std::string text = patch->textView()->string().str();
    // One "a" and 200 times "b" make 201 characters; a lost or repeated edit would change the
    // length.
    EXPECT_EQ(text.size(), size_t(kEdits + 1));
    EXPECT_EQ(text.find_first_not_of("ab"), std::string::npos);
}

TEST_F(TextRenderer, StateKeepsTheTextAndFourPorts)
{
    set(rtStructure("Saved"), 320, 200, false);
    // The patch is never set up in this test, so saving has to work from the ports without a text
    // view.
    patch->portForKey("inputElementID")->setStringValue("title");
    // Switched on to show that it is not saved: a loaded patch must not begin in edit mode.
    patch->portForKey("editMode")->setBooleanValue(true);
    auto state = patch->state();
    // The text is saved as an archive in a data object, not as a structure.
    EXPECT_TRUE(state->objectForKey(Value("attributedText")).as<fnd::Data>());
    EXPECT_FALSE(state->objectForKey(Value("editMode")));
    auto copy = TRQCTextRenderer::createWithIdentifier();
    ASSERT_TRUE(copy->setState(Value(state)));
    EXPECT_EQ(copy->portForKey("inputElementID")->stringValue(), "title");
    EXPECT_EQ(copy->portForKey("pixelWidth")->indexValue(), 320u);
    EXPECT_EQ(copy->portForKey("pixelHeight")->indexValue(), 200u);
    EXPECT_FALSE(copy->portForKey("fit")->booleanValue());
    EXPECT_FALSE(copy->portForKey("editMode")->booleanValue());
    auto restored = copy->portForKey("inputAttributedText")->structureValue();
    ASSERT_TRUE(restored);
    auto text = TRUtilities::attributedStringWithAttributedText(*restored);
    // Compares the attributes as well as the characters, so the font must survive the archive too.
    EXPECT_TRUE(text->isEqual(*rtAttributed("Saved")));

    // An archive holding a class outside the text classes is refused whole.
    auto foreign = fnd::Array::create({ Value(fnd::Dictionary::create({ { Value("string"), Value("x") },
        { Value("attributes"), Value(fnd::Dictionary::create({ { Value("NSFont"), Value(appkit::MenuItem::create(String("Item"), fnd::Selector(), String())) } })) } })) });
    // The array above has the shape of a valid run list, with a string and its attributes, but a
    // menu item stands where the font should be. The refusal must therefore come from the class
    // and not from the layout.
    auto bad = fnd::Dictionary::createMutable();
    bad->setObject(Value(fnd::KeyedArchiver::archivedDataWithRootObject(Value(foreign))), Value("attributedText"));
    auto refused = TRQCTextRenderer::createWithIdentifier();
    lumtest::LogCapture log;
    refused->setState(Value(bad));
    // Nothing of the text is taken over, not even the string "x", which would be readable by
    // itself.
    EXPECT_FALSE(refused->portForKey("inputAttributedText")->structureValue());
    EXPECT_EQ(log.count("does not read as a text"), 1u);
}

TEST_F(TextRenderer, RegistersWithTheEnclosingEffectLayer)
{
    TestEffectLayer effect;
    // The layer gets a plain pointer to the effect, so the effect is declared first and outlives
    // this local reference to the layer.
    auto layer = TRQCLayer::createWithTRLayer(&effect);
    ASSERT_TRUE(layer);
    // The ID and the parent layer have to be in place before start(), since the patch registers
    // under that ID during set-up.
    patch->portForKey("inputElementID")->setStringValue("title");
    ASSERT_TRUE(layer->addSubpatch(patch));
    start("Registered");
    ASSERT_EQ(effect.renderers.count("title"), 1u);
    TRTextEditingTarget* target = effect.target("title");
    // The target found through the register must be the same editing interface of the same patch,
    // so invocations sent to it reach this text view.
    ASSERT_EQ(target, static_cast<TRTextEditingTarget*>(patch.get()));
    run();
    patch->portForKey("editMode")->setBooleanValue(true);
    run();
    EXPECT_TRUE(target->propagateInvocationToEditingTextView(rtTyping("Z")));
    run();
    EXPECT_EQ(patch->textView()->string(), "Z");
    // Cleaned up here and not left to TearDown, which runs after the local effect layer is
    // destroyed, when there would be no register left to call.
    patch->cleanup(*context);
    EXPECT_EQ(effect.renderers.count("title"), 0u);

    // No effect layer above: no registration, and it still renders.
    auto alone = TRQCTextRenderer::createWithIdentifier();
    alone->portForKey("inputElementID")->setStringValue("lonely");
    ASSERT_TRUE(alone->setup(*context));
    alone->portForKey("inputAttributedText")->setStructureValue(rtStructure("Alone"));
    ASSERT_TRUE(alone->execute(*context, 0, {}));
    EXPECT_TRUE(alone->portForKey("outputImage")->imageValue());
    // This patch is not the fixture's, so TearDown would not clean it up.
    alone->cleanup(*context);
}

TEST_F(TextRenderer, AHostThatForgotItIsNotCalledAgain)
{
    // The effect layer lets the patch go before the scheduler that set it up
    // cleans it up: the clean-up must not reach the layer.
    TestEffectLayer effect;
    auto layer = TRQCLayer::createWithTRLayer(&effect);
    ASSERT_TRUE(layer);
    patch->portForKey("inputElementID")->setStringValue("title");
    ASSERT_TRUE(layer->addSubpatch(patch));
    start("Forgotten");
    ASSERT_EQ(effect.renderers.count("title"), 1u);
    // Hosts are told apart by identity: the temporary is another object, so the patch keeps its
    // link to the real one.
    patch->forgetTextRendererHost(TestEffectLayer()); // another host: still registered here
    patch->forgetTextRendererHost(effect);
    patch->cleanup(*context);
    // The counter goes up on each call, found or not, so 0 proves that clean-up did not reach the
    // layer.
    EXPECT_EQ(effect.unregistered.load(), 0);
    // Forgetting cuts the link on the patch's side alone; the layer's entry stays until the layer
    // removes it.
    EXPECT_EQ(effect.renderers.count("title"), 1u);
    // Drops the layer's reference to the patch, as no unregistering call will do it now.
    effect.renderers.clear();
}
