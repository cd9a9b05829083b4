// Cells and controls: copied settings, the cell-class registry (also under
// threads), text editing through the field editor with its movements,
// attributed links, secure fields, buttons, sliders, dials, search fields.

#include "appkit/Button.hpp"
#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/Pasteboard.hpp"
#include "appkit/SegmentedControl.hpp"
#include "appkit/Slider.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/TextField.hpp"
#include "appkit/TextStorage.hpp"
#include "appkit/Window.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/NumberFormatter.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace ctest {

// A target and control delegate that records what reaches it.
class ControlRecorder : public fnd::Object, public appkit::ControlDelegate {
    FND_CLASS(ControlRecorder, fnd::Object)
    void clicked(fnd::Object* sender) { senders.push_back(sender); }
    // Takes the text from the live editor, so the list shows what was on screen after each
    // keystroke and not the value stored in the field.
    void controlTextDidChange(appkit::Control& c) override { changes.push_back(c.currentEditor()->string().str()); }
    void controlTextDidEndEditing(appkit::Control&, int movement) override { movements.push_back(movement); }
    // The return value decides the outcome when a text spells no value: false keeps the edit open,
    // true lets the field take the text as it is. Tests switch between the two with
    // takesUnformatted.
    bool didFailToFormatString(appkit::Control&, const fnd::String& text, const fnd::String&) override
    {
        unformatted.push_back(text.str());
        return takesUnformatted;
    }
    void didFailToValidatePartialString(appkit::Control&, const fnd::String& partial, const fnd::String&) override
    {
        refusedPartials.push_back(partial.str());
    }
    bool takesUnformatted = false;
    std::vector<std::string> unformatted, refusedPartials;
    // Senders are plain pointers, compared by identity and not kept alive, so a test must hold on
    // to its controls while it checks them.
    std::vector<fnd::Object*> senders;
    std::vector<std::string> changes;
    std::vector<int> movements;
};

class FramelessCell : public appkit::SegmentedCell {
    // Adds nothing to SegmentedCell; the tests only ask whether a control's cell is of this type.
    APPKIT_CLASS(FramelessCell, appkit::SegmentedCell)
};

class FramelessControl : public appkit::SegmentedControl {
    APPKIT_CLASS(FramelessControl, appkit::SegmentedControl)
};

void setUpRecorder(fnd::ClassBuilder<ControlRecorder>& c)
{
    // Makes clicked: reachable by selector, which is how controls send their action. A call
    // without arguments is recorded as a null sender, so it still counts.
    c.method("clicked:", [](ControlRecorder& r, std::span<const fnd::Value> args) {
        r.clicked(args.empty() ? nullptr : args[0].objectPointer());
        return fnd::Value();
    });
}
void setUpFrameless(fnd::ClassBuilder<FramelessControl>& c)
{
    // As +initialize does: the class's cell class, set at class set-up.
    appkit::Control::setCellClassFor(c.info(), FramelessCell::staticClass());
}

} // namespace ctest

FND_DEFINE_CLASS_NAMED(ctest::ControlRecorder, "CTRecorder", ctest::setUpRecorder)
APPKIT_DEFINE_CLASS(ctest::FramelessCell, "CTFramelessCell", nullptr)
APPKIT_DEFINE_CLASS(ctest::FramelessControl, "CTFramelessControl", ctest::setUpFrameless)

namespace {

using ctest::ControlRecorder;

// A small window with a recorder, made anew for each test or case so that no recorded events carry
// over. A field from add() has the recorder as both its delegate and its target, so edits and
// actions end up in one place.
struct Form {
    fnd::Ref<appkit::Window> window = appkit::Window::create(fnd::makeRect(0, 0, 300, 200), 0, 0, false);
    fnd::Ref<ControlRecorder> recorder = fnd::make<ControlRecorder>();
    fnd::Ref<appkit::TextField> add(const fnd::Rect& frame)
    {
        auto field = appkit::TextField::create(frame);
        field->setDelegate(recorder.get());
        field->setTarget(recorder.get());
        field->setAction(fnd::Selector("clicked:"));
        window->contentView()->addSubview(field);
        return field;
    }
};

// Sets all eighteen settings on a model, copies them, then changes them one at a time to show that
// the comparison looks at each.
TEST(Cell, TheEighteenCopiedSettingsMakeEqualCellsAndEachOneCounts)
{
    auto model = appkit::Cell::create();
    auto target = fnd::make<ControlRecorder>();
    model->setFont(appkit::Font::systemFontOfSize(11));
    model->setControlSize(appkit::NSSmallControlSize);
    model->setType(appkit::NSTextCellType);
    model->setState(1);
    model->setTarget(target.get());
    model->setAction(fnd::Selector("clicked:"));
    model->setTag(7);
    model->setContinuous(true);
    model->setEditable(true);
    model->setBordered(true);
    model->setBezeled(true);
    model->setScrollable(true);
    model->setSelectable(true);
    model->setAlignment(appkit::NSRightTextAlignment);
    model->setEntryType(3);
    model->setWraps(false);
    model->setSendsActionOnEndEditing(true);
    model->setEnabled(false);
    auto copy = appkit::Cell::create();
    // A fresh cell must differ from the model first; otherwise the equality after copying would
    // prove nothing.
    EXPECT_FALSE(copy->hasSameSettingsAs(*model));
    copy->takeSettingsFrom(*model);
    EXPECT_TRUE(copy->hasSameSettingsAs(*model));
    // Each entry must set a value different from the model's above, or its check fails for the
    // wrong reason. The entry for selectable also turns editable off, so it changes two settings
    // at once.
    const std::vector<std::function<void(appkit::Cell&)>> changes = {
        [](appkit::Cell& c) { c.setFont(appkit::Font::systemFontOfSize(14)); },
        [](appkit::Cell& c) { c.setControlSize(appkit::NSMiniControlSize); },
        [](appkit::Cell& c) { c.setType(appkit::NSImageCellType); },
        [](appkit::Cell& c) { c.setState(0); },
        [](appkit::Cell& c) { c.setTarget(nullptr); },
        [](appkit::Cell& c) { c.setAction(fnd::Selector("other:")); },
        [](appkit::Cell& c) { c.setTag(8); },
        [](appkit::Cell& c) { c.setContinuous(false); },
        [](appkit::Cell& c) { c.setEditable(false); },
        [](appkit::Cell& c) { c.setBordered(false); },
        [](appkit::Cell& c) { c.setBezeled(false); },
        [](appkit::Cell& c) { c.setScrollable(false); },
        [](appkit::Cell& c) { c.setSelectable(false), c.setEditable(false); },
        [](appkit::Cell& c) { c.setAlignment(appkit::NSCenterTextAlignment); },
        [](appkit::Cell& c) { c.setEntryType(0); },
        [](appkit::Cell& c) { c.setWraps(true); },
        [](appkit::Cell& c) { c.setSendsActionOnEndEditing(false); },
        [](appkit::Cell& c) { c.setEnabled(true); },
    };
    // Each round starts from a new copy, so a difference can only come from that round's change.
    // The number printed on failure is the index into changes.
    for (size_t i = 0; i < changes.size(); ++i) {
        auto other = appkit::Cell::create();
        other->takeSettingsFrom(*model);
        changes[i](*other);
        EXPECT_FALSE(other->hasSameSettingsAs(*model)) << "setting " << i;
    }
}

TEST(Control, ACellClassSetAtClassSetUpIsWhatNewControlsMake)
{
    auto frameless = ctest::FramelessControl::create(fnd::makeRect(0, 0, 100, 20));
    // create() of the base makes the base class; the subclass is made by class.
    auto made = appkit::ClassPosing::allocate<ctest::FramelessControl>();
    // Making the object by class takes two steps, allocation and then initWithFrame. Both are
    // asserted, because the checks below look at the cell of the finished control.
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->initWithFrame(fnd::makeRect(0, 0, 100, 20)));
    EXPECT_TRUE(dynamic_cast<ctest::FramelessCell*>(made->cell()));
    // The counterpart check: a plain segmented control keeps its ordinary cell, so the
    // registration made for the subclass has not leaked to its base.
    EXPECT_FALSE(dynamic_cast<ctest::FramelessCell*>(frameless->cell()));
    EXPECT_TRUE(dynamic_cast<appkit::SegmentedCell*>(frameless->cell()));
    // Asks the registry directly, without making a control, and shows that the library's own
    // classes have their cell classes there too.
    EXPECT_EQ(appkit::Control::cellClassFor(appkit::TextField::staticClass()), &appkit::TextFieldCell::staticClass());
    EXPECT_EQ(appkit::Control::cellClassFor(appkit::SecureTextField::staticClass()),
        &appkit::SecureTextFieldCell::staticClass());
}

TEST(TextField, AFormatterRefusesKeystrokesAndTextsThatSpellNoValue)
{
    // Whole numbers only: the formatter shows 42 as "42" and reads the text back as a number.
    struct Case {
        const char* typed;
        const char* kept; // the editor's text after the keystrokes
        size_t refused;   // keystrokes refused
    };
    // Each character is judged against the text it would produce. In "12a3" the a is refused and 3
    // still goes in, giving "123". In "--1" the first minus may stand as the start of a number,
    // while the second is refused.
    const Case cases[] = { { "12a3", "123", 1 }, { "1.5", "15", 1 }, { "--1", "-1", 1 }, { "7 8", "78", 1 }, { "-20", "-20", 0 } };
    for (const Case& c : cases) {
        Form form;
        auto field = form.add(fnd::makeRect(20, 150, 200, 22));
        field->setFormatter(fnd::NumberFormatter::create());
        field->setObjectValue(fnd::Value(int64_t(42)));
        EXPECT_EQ(field->stringValue().str(), "42");
        ASSERT_TRUE(field->beginEditing());
        // Editing starts with the formatted value in the editor. Typing then replaces it instead
        // of adding to it, as the expected texts show: "123", not "42123".
        EXPECT_EQ(field->currentEditor()->string().str(), "42");
        appkit::testing::EventScript(*form.window).type(c.typed).key(36, "\r").play();
        EXPECT_EQ(form.recorder->refusedPartials.size(), c.refused) << c.typed;
        EXPECT_EQ(field->currentEditor(), nullptr) << c.typed;
        // Return turned the text back into a number; the object value is not left as a string.
        EXPECT_TRUE(field->objectValue().isNumber()) << c.typed;
        EXPECT_EQ(field->stringValue().str(), c.kept) << c.typed;
    }
    // A text that may stand while typing but spells no number: Return is refused
    // and the edit goes on, unless the delegate takes the text as it stands.
    Form form;
    auto field = form.add(fnd::makeRect(20, 150, 200, 22));
    field->setFormatter(fnd::NumberFormatter::create());
    field->setObjectValue(fnd::Value(int64_t(5)));
    ASSERT_TRUE(field->beginEditing());
    // A lone minus passes while typing, as it may begin a number, but Return needs a complete
    // value. The formatter fails and the delegate is asked, which answers false at first.
    appkit::testing::EventScript(*form.window).type("-").key(36, "\r").play();
    EXPECT_EQ(form.recorder->unformatted, std::vector<std::string> { "-" });
    ASSERT_NE(field->currentEditor(), nullptr);
    // The refused Return changed nothing: the old value 5 is still there, the editor is open and
    // no action was sent.
    EXPECT_EQ(field->intValue(), 5);
    EXPECT_TRUE(form.recorder->senders.empty());
    // The same edit is still open, so a second Return with no further typing is enough. This time
    // the delegate says yes, and the object value becomes the string "-".
    form.recorder->takesUnformatted = true;
    appkit::testing::EventScript(*form.window).key(36, "\r").play();
    EXPECT_EQ(field->currentEditor(), nullptr);
    EXPECT_EQ(field->objectValue().asString().str(), "-");
}

// Two threads look up cell classes while the main thread registers them, to show that a reader
// gets either the old answer or the new one and nothing in between.
TEST(Control, CellClassRegistryReadsFromTwoThreadsWhileOneRegisters)
{
    // Fresh class records (not registered by name) so the writer adds real entries.
    std::vector<std::unique_ptr<fnd::ClassInfo>> classes;
    // Each record has Control as its superclass, so before its own registration a lookup has
    // something to fall back on. Holding them by unique_ptr keeps their addresses fixed, which
    // matters because they are passed by reference to all three threads.
    for (int i = 0; i < 200; ++i)
        classes.push_back(std::make_unique<fnd::ClassInfo>("CTThreaded" + std::to_string(i), &appkit::Control::staticClass()));
    std::atomic<bool> done { false };
    // Atomic because both readers may add to it. They count wrong answers and leave the checking
    // to the main thread.
    std::atomic<long> wrong { 0 };
    auto reader = [&] {
        while (!done.load()) {
            for (const auto& cls : classes) {
                const fnd::ClassInfo* cell = appkit::Control::cellClassFor(*cls);
                // Two answers are right: ActionCell while the class has no entry of its own, and
                // ButtonCell once it has been registered.
                if (cell != &appkit::ActionCell::staticClass() && cell != &appkit::ButtonCell::staticClass())
                    ++wrong;
            }
        }
    };
    std::thread a(reader), b(reader);
    for (const auto& cls : classes)
        appkit::Control::setCellClassFor(*cls, appkit::ButtonCell::staticClass());
    // Set only after the last registration, so the readers keep running for as long as entries are
    // being added. Both are joined before the count is read.
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    // With the readers gone, every class must now give the registered cell, so no entry was lost
    // along the way.
    for (const auto& cls : classes)
        EXPECT_EQ(appkit::Control::cellClassFor(*cls), &appkit::ButtonCell::staticClass());
}

// Types two letters and ends the edit in three ways, checking for each the movement code, whether
// the action goes out and where the editor goes next.
TEST(TextField, TypingReportsEachCharacterAndEndsWithItsMovement)
{
    struct Case {
        uint16_t keyCode;
        const char* characters;
        int movement;
        bool actionSent;
    };
    // Return, Tab and Escape with the movement codes AppKit gives them. Only Return sends the
    // action here.
    const Case cases[] = { { 36, "\r", 0x10, true }, { 48, "\t", 0x11, false }, { 53, "\x1b", 0x17, false } };
    for (const Case& c : cases) {
        Form form;
        auto name = form.add(fnd::makeRect(20, 150, 200, 22));
        auto next = form.add(fnd::makeRect(20, 100, 200, 22));
        // Tab needs a next key view to go to; the last check of the loop depends on this link.
        name->setNextKeyView(next.get());
        // The point lies inside the first field, which covers x 20 to 220 and y 150 to 172.
        appkit::testing::EventScript(*form.window).click({ 60, 160 }).type("ab").key(c.keyCode, c.characters).play();
        EXPECT_EQ(form.recorder->changes, (std::vector<std::string> { "a", "ab" })) << c.movement;
        EXPECT_EQ(form.recorder->movements, std::vector<int> { c.movement });
        // This holds for all three keys: Escape ends the edit too, but the typed text stays in the
        // field.
        EXPECT_EQ(name->stringValue(), fnd::String("ab"));
        EXPECT_EQ(name->currentEditor(), nullptr);
        EXPECT_EQ(form.recorder->senders.size(), c.actionSent ? 1u : 0u);
        // Tab moves the editor on to the next key view.
        EXPECT_EQ(next->currentEditor() != nullptr, c.movement == 0x11);
    }
}

TEST(TextField, SizeToFitGivesIntegralFramesOfTheTextHeight)
{
    for (const char* text : { "One line", "A longer text that has to wrap over several lines at this width" }) {
        // The origin is fractional on purpose. With whole numbers the checks on rounding below
        // would pass even if sizeToFit did no rounding.
        auto field = appkit::TextField::create(fnd::makeRect(10.3, 20.6, 120, 10));
        field->setStringValue(fnd::String(text));
        field->cell()->setWraps(true);
        field->sizeToFit();
        const fnd::Rect f = field->frame();
        EXPECT_EQ(f.size.width, 120);
        EXPECT_EQ(f.size.height, std::floor(f.size.height));
        EXPECT_EQ(f.origin.x, std::floor(f.origin.x));
        EXPECT_EQ(f.origin.y, std::floor(f.origin.y));
        // Measures the text by itself at the width left inside the field: the inset and one more
        // point come off each side. The height of 1e7 is in effect no limit, so all lines are
        // counted.
        const fnd::Size used = appkit::boundingRectWithSize(*field->attributedStringValue(),
            { 120 - 2 * (appkit::FlatLook::textInset + 1), 1e7 }, appkit::NSStringDrawingUsesLineFragmentOrigin).size;
        // Together the two limits pin the height: enough for every line of text, and less than 4
        // points more.
        EXPECT_GE(f.size.height, used.height);
        EXPECT_LT(f.size.height, used.height + 4);
    }
}

// A wrapping label measured at a narrower width than its frame (as a panel
// sizes its texts) draws every line, not only the first.
TEST(TextField, AWrappedLabelDrawsEveryLineOfItsMeasuredHeight)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 300, 200), 0, 0, false);
    auto field = appkit::TextField::labelWithString(
        fnd::String("A file with this name already exists. Replacing it overwrites its contents."),
        fnd::makeRect(10, 20, 200, 17));
    field->setFont(appkit::Font::systemFontOfSize(11));
    field->cell()->setWraps(true);
    // Measured at 180 although the frame below is 200 wide, so the text may break differently when
    // drawn. Rounding up keeps the last line from losing part of a row.
    const double height = std::ceil(field->cell()->cellSizeForBounds(fnd::makeRect(0, 0, 180, 1e7)).height);
    field->setFrameSize({ 200, height });
    window->contentView()->addSubview(field);
    window->display();

    // Rows of the field (from the window's top) that hold dark text pixels, grouped into lines.
    const cg::Context& store = window->backingStore();
    // View coordinates run up from the bottom and bitmap rows run down from the top, so the
    // vertical range is flipped against the window height of 200. A field 28 high at y 20 covers
    // rows 152 to 179. This takes one pixel per point.
    const size_t top = size_t(200 - (20 + height)), bottom = size_t(200 - 20);
    int lines = 0;
    bool inLine = false;
    size_t lastInkRow = 0;
    for (size_t y = top; y < bottom; ++y) {
        bool ink = false;
        // Looks only at the columns under the field, x 10 to 209, and stops at the first dark
        // pixel, since one is enough to mark the row.
        for (size_t x = 10; x < 210 && !ink; ++x) {
            // Rows are stepped by bytesPerRow and not by width times 4, because a bitmap row may
            // have padding at its end.
            const uint8_t* p = static_cast<const uint8_t*>(store.data()) + y * store.bytesPerRow() + x * 4;
            // Ink needs both a non-zero byte 3 and a low byte 1. Without the first test an
            // untouched pixel, all zeros, would pass for black text.
            ink = p[3] > 0 && p[1] < 128;
        }
        // A line is counted where ink begins after a blank row, so the gap between two lines is
        // what separates them.
        if (ink && !inLine)
            ++lines;
        if (ink)
            lastInkRow = y;
        inLine = ink;
    }
    // Makes sure that the text really wrapped when measured; for a single line the checks below
    // would have no meaning.
    EXPECT_GE(height, 2 * field->font()->lineHeight());
    EXPECT_GE(lines, 2);
    EXPECT_GT(lastInkRow, top + size_t(height / 2)); // the last line is drawn, low in the field
}

TEST(TextField, AnAttributedLinkSurvivesEditingWithAttributesAllowed)
{
    Form form;
    auto field = form.add(fnd::makeRect(20, 150, 200, 22));
    field->setAllowsEditingTextAttributes(true);
    // The link has a target, a colour, an underline and a font, so the test can show that editing
    // elsewhere in the text loses none of them.
    auto link = fnd::AttributedString::createMutable(fnd::String("Terms"), fnd::Dictionary::create({
        { fnd::Value(appkit::NSLinkAttributeName), fnd::Value("https://example.org/terms") },
        { fnd::Value(appkit::NSForegroundColorAttributeName), fnd::Value(appkit::Color::blueColor()) },
        { fnd::Value(appkit::NSUnderlineStyleAttributeName), fnd::Value(int64_t(1)) },
        { fnd::Value(appkit::NSFontAttributeName), fnd::Value(appkit::Font::systemFontOfSize(11)) },
    }));
    auto text = fnd::AttributedString::createMutable(fnd::String("Read the "));
    text->appendAttributedString(*link);
    field->setAttributedStringValue(text);
    ASSERT_TRUE(field->beginEditing());
    // An empty selection at the very start makes the insertion push the link along without
    // touching it.
    field->currentEditor()->setSelectedRange({ 0, 0 });
    field->currentEditor()->insertText(fnd::String("Please "));
    // Ends the edit like Return: the text compared below has no line break in it.
    field->currentEditor()->insertNewline();
    const auto value = field->attributedStringValue();
    EXPECT_EQ(value->string(), fnd::String("Please Read the Terms"));
    fnd::Range range;
    // "Read the " has 9 characters and "Please " adds 7, so the link now starts at 16. It is still
    // 5 long, as "Terms" was, which shows that the new text did not join it.
    EXPECT_EQ(value->attributeAtIndex(fnd::String(appkit::NSLinkAttributeName), 16, &range).asString(),
        fnd::String("https://example.org/terms"));
    EXPECT_EQ(range.location, 16u);
    EXPECT_EQ(range.length, 5u);
    EXPECT_EQ(value->attributeAtIndex(fnd::String(appkit::NSUnderlineStyleAttributeName), 17).integerValue(), 1);
    auto font = value->attributeAtIndex(fnd::String(appkit::NSFontAttributeName), 17).as<appkit::Font>();
    ASSERT_TRUE(font);
    EXPECT_EQ(font->pointSize(), 11);
    // Colours are compared by value, since the attribute need not hold the same object as the one
    // made here.
    EXPECT_TRUE(value->attributeAtIndex(fnd::String(appkit::NSForegroundColorAttributeName), 17)
                    .as<appkit::Color>()
                    ->isEqual(*appkit::Color::blueColor()));
}

TEST(SecureTextField, TheValueIsNeverDrawnDescribedLoggedOrCopied)
{
    // Capturing starts before the secret is set, so whatever is logged from then on gets checked
    // at the end.
    lumtest::LogCapture log;
    Form form;
    auto field = appkit::SecureTextField::create(fnd::makeRect(20, 150, 200, 22));
    form.window->contentView()->addSubview(field);
    field->setStringValue(fnd::String("s3cret"));
    // Six bullets, U+2022 in UTF-8, one for each character of the value.
    EXPECT_EQ(field->cell()->displayedStringForWidth(200), fnd::String("\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"));
    EXPECT_EQ(field->description().str().find("s3cret"), std::string::npos);
    EXPECT_EQ(field->cell()->description().str().find("s3cret"), std::string::npos);
    auto board = appkit::Pasteboard::generalPasteboard();
    board->declareTypes({ fnd::String(appkit::NSStringPboardType) }, nullptr);
    // A known text is put on the pasteboard first. If copy or cut let the secret out, it would
    // replace "before" and the comparison would show it.
    board->setString(fnd::String("before"), fnd::String(appkit::NSStringPboardType));
    appkit::testing::EventScript(*form.window).click({ 60, 160 }).type("x").play();
    ASSERT_TRUE(field->currentEditor());
    // The field must not edit in the window's shared editor, which other fields use as well.
    EXPECT_NE(field->currentEditor(), form.window->fieldEditor(false, nullptr));
    // With nothing selected, copy and cut would have nothing to take and the test would prove
    // nothing.
    field->currentEditor()->selectAll();
    field->currentEditor()->doCommandBySelector(fnd::Selector("copy:"));
    field->currentEditor()->doCommandBySelector(fnd::Selector("cut:"));
    EXPECT_EQ(board->stringForType(fnd::String(appkit::NSStringPboardType)).value_or(fnd::String()), fnd::String("before"));
    EXPECT_EQ(field->currentEditor()->string(), fnd::String("s3cretx")); // cut removed nothing
    // Drawing is made to happen before the log is read, so messages logged while drawing are
    // searched as well.
    form.window->display();
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST(Button, ClicksSendTheActionAndCheckBoxesToggle)
{
    Form form;
    auto push = appkit::Button::create(fnd::makeRect(10, 10, 80, 21));
    auto check = appkit::Button::create(fnd::makeRect(10, 50, 120, 18));
    check->setButtonType(appkit::NSSwitchButton);
    // Both buttons report to the same recorder, so the order of its senders shows which button
    // fired and when.
    for (auto* b : { push.get(), check.get() }) {
        b->setTarget(form.recorder.get());
        b->setAction(fnd::Selector("clicked:"));
        // The loop holds plain pointers, while addSubview takes an owning reference, so retain
        // makes one for it.
        form.window->contentView()->addSubview(fnd::Ref<appkit::View>::retain(b));
    }
    appkit::testing::EventScript(*form.window)
        .click({ 30, 20 })
        .click({ 15, 58 })
        .drag({ 15, 58 }, { 250, 150 }) // released outside: no action
        .play();
    // Two senders for three gestures: the drag that ended outside the check box added none.
    EXPECT_EQ(form.recorder->senders, (std::vector<fnd::Object*> { push.get(), check.get() }));
    // One full click switched the box on, and the drag released outside did not switch it back.
    // The push button keeps no state.
    EXPECT_EQ(check->state(), 1);
    EXPECT_EQ(push->state(), 0);
    // A click made from code does the same as one with the mouse: the state changes and the action
    // goes out, for the third time.
    check->performClick();
    EXPECT_EQ(check->state(), 0);
    EXPECT_EQ(form.recorder->senders.size(), 3u);
}

TEST(Slider, ValuesFollowTheMouseSnapToTicksAndTheDialTurnsFromItsAngle)
{
    auto slider = appkit::Slider::create(fnd::makeRect(0, 0, 114, 20));
    auto* cell = slider->sliderCell();
    cell->setMinValue(0);
    cell->setMaxValue(10);
    // The track runs from 7 to 107.
    EXPECT_DOUBLE_EQ(cell->valueForPoint({ 57, 10 }, slider->bounds()), 5);
    // A point left of the track is held at the minimum. Inside the track the value is
    // proportional: x 57 is 50 of the 100 points, so 5 on a scale of 0 to 10.
    EXPECT_DOUBLE_EQ(cell->valueForPoint({ -50, 10 }, slider->bounds()), 0);
    // Three ticks over 0 to 10 stand at 0, 5 and 10.
    cell->setNumberOfTickMarks(3);
    cell->setAllowsTickMarkValuesOnly(true);
    // Without snapping, x 40 would give 3.3, which is nearer to 5 than to 0. In the same way x 90
    // gives 8.3 and goes to 10.
    EXPECT_DOUBLE_EQ(cell->valueForPoint({ 40, 10 }, slider->bounds()), 5);
    EXPECT_DOUBLE_EQ(cell->valueForPoint({ 90, 10 }, slider->bounds()), 10);
    // Ticks are numbered from 0, so with three of them index 3 is past the end and gives a
    // rectangle with no width.
    EXPECT_EQ(cell->rectOfTickMarkAtIndex(3, slider->bounds()).size.width, 0);
    // A value far outside the range is brought back to the maximum and not stored as it is.
    slider->setDoubleValue(1e308);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 10);
    EXPECT_EQ(cell->tickMarkPosition(), appkit::NSTickMarkBelow);
    cell->setTickMarkPosition(appkit::NSTickMarkAbove);
    // The position of the ticks is also kept as a flag bit, which has to follow the setter.
    EXPECT_EQ(cell->scFlags() & appkit::kSliderFlagTicksLeading, appkit::kSliderFlagTicksLeading);

    auto dial = appkit::Slider::create(fnd::makeRect(0, 0, 40, 40));
    auto* d = dial->sliderCell();
    d->setSliderType(appkit::NSCircularSlider);
    d->setMinValue(0);
    d->setMaxValue(360);
    // Puts the minimum straight up, at 90 degrees counted from the right. Values grow
    // counterclockwise from there, and with a range of 360 each degree is worth 1. The centre of
    // the 40 by 40 dial is at 20, 20.
    d->setMinimumValueAngle(90);
    EXPECT_NEAR(d->valueForPoint({ 20, 39 }, dial->bounds()), 0, 1e-9); // straight up: the minimum
    EXPECT_NEAR(d->valueForPoint({ 1, 20 }, dial->bounds()), 90, 1e-9); // left: a quarter turn on
    EXPECT_NEAR(d->valueForPoint({ 20, 1 }, dial->bounds()), 180, 1e-9);

    Form form;
    slider->setTarget(form.recorder.get());
    slider->setAction(fnd::Selector("clicked:"));
    // Snapping is turned off again so that the drag passes through the values between the ticks.
    cell->setAllowsTickMarkValuesOnly(false);
    form.window->contentView()->addSubview(slider);
    // Drags from one end of the track to the other in 4 steps. The press and the steps make the 5
    // actions expected below.
    appkit::testing::EventScript(*form.window).drag({ 7, 10 }, { 107, 10 }, 4).play();
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 10);
    EXPECT_GE(form.recorder->senders.size(), 5u); // continuous: the press and every drag
}

TEST(SearchField, TypingSendsAtOnceAndTheCancelAreaClears)
{
    Form form;
    auto search = appkit::SearchField::create(fnd::makeRect(20, 150, 200, 22));
    search->setTarget(form.recorder.get());
    search->setAction(fnd::Selector("clicked:"));
    form.window->contentView()->addSubview(search);
    appkit::testing::EventScript(*form.window).click({ 100, 160 }).type("cat").play();
    // One action for each letter, with no Return pressed.
    EXPECT_EQ(form.recorder->senders.size(), 3u);
    EXPECT_EQ(search->stringValue(), fnd::String("cat"));
    // This point is 8 short of the field's right edge at x 220, inside the area that cancels the
    // search.
    appkit::testing::EventScript(*form.window).click({ 212, 160 }).play();
    EXPECT_EQ(search->stringValue(), fnd::String());
    // Clearing counts as a change of the search, so it sends the action once more.
    EXPECT_EQ(form.recorder->senders.size(), 4u);
}

TEST(SegmentedControl, ClicksSelectAsTheModeSays)
{
    Form form;
    auto control = appkit::SegmentedControl::create(fnd::makeRect(0, 0, 90, 24));
    control->setSegmentCount(3);
    control->setTarget(form.recorder.get());
    control->setAction(fnd::Selector("clicked:"));
    form.window->contentView()->addSubview(control);
    // Three segments share a width of 90, so each is 30 wide and x 45 falls in the middle one,
    // index 1.
    appkit::testing::EventScript(*form.window).click({ 45, 12 }).play();
    EXPECT_EQ(control->selectedSegment(), 1);
    // In momentary mode a segment acts like a push button: the click at x 80, in segment 2, sends
    // the action but leaves nothing selected, which is reported as -1.
    control->segmentedCell()->setTrackingMode(appkit::NSSegmentSwitchTrackingMomentary);
    appkit::testing::EventScript(*form.window).click({ 80, 12 }).play();
    EXPECT_EQ(control->selectedSegment(), -1);
    EXPECT_EQ(form.recorder->senders.size(), 2u);
    control->setSelectedSegment(7); // out of range: ignored
    EXPECT_EQ(control->selectedSegment(), -1);
}

} // namespace
