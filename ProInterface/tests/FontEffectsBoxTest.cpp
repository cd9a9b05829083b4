// The dark look's font effects box: the width rule at 442, the value mapping
// of the slider containers (and typing into the opacity field), the shadow
// switch enabling its controls, the heights with and without collections,
// the colour wells' targets; goldens of the font panel (regular and mini),
// the sizes sheet and the effects box with the shadow on and off; the glyph
// buttons of the effects row.

#include "ProInterface/fonteffects/GlyphButton.hpp"
#include "ProInterface/fonteffects/NSProFontEffectsBox.hpp"
#include "ProInterface/fontpanel/NSProFontPanel.hpp"
#include "ProInterface/install/ProSystemPanels.hpp"

#include "appkit/Application.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Window.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "platform/appkit/testing/Golden.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using tenebrel::NSProFontEffectsBox;
using tenebrel::NSProFontPanel;

// Gives a test a freshly installed shared font panel, fed from a collections file of its own,
// together with the panel's effects box. The tests drive the box's members directly and read the
// result back from its views. panel and box are raw pointers into the shared panel, so they are
// not to be used once TearDown has reset it.
class FontEffectsBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The panel is shared by the whole process, so what an earlier test left is dropped first.
        // install has to come before the sharedFontPanel call below, or the cast to NSProFontPanel
        // would find a panel of another class.
        NSProFontPanel::resetForTesting();
        ASSERT_TRUE(NSProFontPanel::install());
        // The process id keeps test programs running side by side apart. Tests in one process get
        // the same name, so a leftover file is removed before the collections are created.
        file = std::filesystem::temp_directory_path() / ("effects-" + std::to_string(getpid()) + ".plist");
        std::filesystem::remove(file);
        collections = appkit::FontCollections::createWithFile(fnd::String(file.string()));
        // Headings follows two built-in collections, which makes it row 2 of the collection list;
        // Goldens selects it by that number.
        collections->addCollection(fnd::String("Headings"));
        collections->addFontDescriptors({ appkit::FontDescriptor::fontDescriptorWithFamily(fnd::String("DejaVu Serif")) },
            fnd::String("Headings"));
        panel = dynamic_cast<NSProFontPanel*>(&appkit::FontPanel::sharedFontPanel());
        ASSERT_TRUE(panel);
        panel->setManager(collections);
        box = dynamic_cast<NSProFontEffectsBox*>(panel->fontEffectsBox);
        ASSERT_TRUE(box);
    }
    void TearDown() override
    {
        NSProFontPanel::resetForTesting();
        tenebrel::ProSystemPanels::resetForTesting();
        tenebrel::NSProJumperBundle::resetForTesting();
        std::filesystem::remove(file);
    }
    ::testing::AssertionResult panelMatches(appkit::Window& window, const std::string& name)
    {
        window.display();
        fnd::Ref<cg::Image> snapshot = window.snapshot();
        if (!snapshot)
            return ::testing::AssertionFailure() << "no snapshot";
        return appkit::testing::matchesGolden(*snapshot, TENEBREL_GOLDEN_DIR, name);
    }
    std::filesystem::path file;
    fnd::Ref<appkit::FontCollections> collections;
    NSProFontPanel* panel = nullptr;
    NSProFontEffectsBox* box = nullptr;
};

TEST_F(FontEffectsBoxTest, SetUpFlagsAndParts)
{
    EXPECT_EQ(box->febFlags & 0x1f, 0x1fu);
    EXPECT_TRUE(box->effectsPopup->isHidden());
    EXPECT_EQ(box->shadowEffectToggleButton, box->shadowToggleButton);
    EXPECT_EQ(box->angleDial->doubleValue(), tenebrel::kInitialShadowAngle);
    EXPECT_EQ(box->dialBox->textField()->doubleValue(), tenebrel::kInitialShadowAngle);
    EXPECT_EQ(box->dialBox->dial()->sliderCell()->minimumValueAngle(), 90);
    EXPECT_EQ(box->underlineButton->objectClass().name(), "NSProPopUpButton");
    EXPECT_EQ(box->strikeButton->objectClass().name(), "NSProPopUpButton");
    ASSERT_TRUE(box->textColorWell);
    ASSERT_TRUE(box->paperColorWell);
    EXPECT_EQ(box->opacitySlider, box->opacitySliderContainer->slider());
}

// Above 442 the shadow controls are shown, below it they are hidden, and at exactly 442 the box
// keeps the state it came with. The widths go 500 (shown), 442 (still shown), 441 (hidden), 442
// (still hidden), 443 (shown). Both approaches to 442 are needed, as one alone could not tell a
// kept state from a fixed one.
TEST_F(FontEffectsBoxTest, ExactlyTheBreakWidthChangesNothing)
{
    const auto shadowShown = [&] { return !box->shadowControlsBox->isHidden(); };
    box->setFrameSize({ 500, box->frame().size.height });
    ASSERT_TRUE(shadowShown());
    const double wide = box->mainEffectsBox->frame().size.width;
    box->setFrameSize({ tenebrel::kEffectsBreakWidth, box->frame().size.height });
    EXPECT_TRUE(shadowShown());
    EXPECT_EQ(box->mainEffectsBox->frame().size.width, wide);
    box->setFrameSize({ 441, box->frame().size.height });
    EXPECT_FALSE(shadowShown());
    EXPECT_TRUE(box->dividerImage->isHidden());
    EXPECT_EQ(box->mainEffectsBox->frame().size.width, box->mainControlsBox->frame().size.width + 2);
    // The narrow box is centred on a whole number: a width of 300 would give (441 - 300) / 2 =
    // 70.5, which std::rint takes to 70 in the default rounding mode.
    EXPECT_EQ(box->mainEffectsBox->frame().origin.x, std::rint((441 - box->mainEffectsBox->frame().size.width) / 2));
    box->setFrameSize({ tenebrel::kEffectsBreakWidth, box->frame().size.height });
    EXPECT_FALSE(shadowShown());
    box->setFrameSize({ 443, box->frame().size.height });
    EXPECT_TRUE(shadowShown());
    EXPECT_EQ(box->mainEffectsBox->frame().size.width, tenebrel::kEffectsBreakWidth);
}

TEST_F(FontEffectsBoxTest, SliderAndFieldScalesAndTypingIntoOpacity)
{
    // The numbers are what the fields show for a slider at 0.5. For opacity that is a factor of
    // 100, which agrees with a typed 37 giving 0.37 on the slider further down.
    const std::pair<tenebrel::NSProFontPanelEffectsBoxSliderContainer*, double> containers[] = {
        { box->offsetSliderContainer, 100 }, { box->blurSliderContainer, 5 }, { box->opacitySliderContainer, 50 } };
    for (auto [container, shown] : containers) {
        container->slider()->setDoubleValue(0.5);
        container->takeFloatValueFrom(container->slider());
        EXPECT_EQ(container->floatValue(), shown);
    }
    // Without a delegate values pass unchanged.
    auto loose = appkit::ClassPosing::allocate<tenebrel::NSProFontPanelEffectsBoxSliderContainer>();
    ASSERT_TRUE(loose->initWithFrame(fnd::makeRect(0, 0, 100, 22)));
    EXPECT_EQ(loose->sliderFloatValueForTextFieldFloatValue(37), 37);

    // Typed into the opacity field with the shadow on, the slider follows.
    panel->orderFront();
    panel->makeKeyWindow();
    // toggleShadow follows the button's state and does not flip it, so the state is set first.
    // With the shadow off the opacity field is disabled and could not be typed into.
    box->shadowToggleButton->setState(1);
    box->toggleShadow(box->shadowToggleButton);
    appkit::TextField& field = *box->opacitySliderContainer->textField();
    ASSERT_TRUE(field.isEnabled());
    const fnd::Rect f = field.bounds();
    // The double click selects the number already in the field, so 37 replaces it and is not added
    // to it. Return then ends the editing and sends the value on to the slider. The click point is
    // the field's centre in window coordinates.
    appkit::testing::EventScript(*panel)
        .doubleClick(field.convertPointToView({ f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2 }, nullptr))
        .type("37")
        .key(36, "\r")
        .play();
    EXPECT_DOUBLE_EQ(box->opacitySlider->doubleValue(), 0.37);
    EXPECT_EQ(field.doubleValue(), 37);
}

TEST_F(FontEffectsBoxTest, TheShadowSwitchEnablesItsControls)
{
    auto controls = [&] {
        return std::vector<appkit::Control*> { box->opacitySlider, box->blurSlider, box->radiusSlider, box->angleDial,
            box->opacitySliderContainer->textField(), box->blurSliderContainer->textField(), box->offsetSliderContainer->textField(),
            box->dialBox->textField() };
    };
    // The second 0 checks that the controls are disabled again after having been enabled. It also
    // leaves the switch off, so the enabled slider at the end has to come from setAttributes.
    for (int state : { 0, 1, 0 }) {
        box->shadowToggleButton->setState(state);
        box->toggleShadow(box->shadowToggleButton);
        for (appkit::Control* control : controls())
            EXPECT_EQ(control->isEnabled(), state == 1) << control->objectClass().name() << " " << state;
    }
    // A selection with a shadow turns the switch on and the controls with it.
    auto shadow = appkit::Shadow::create();
    box->setAttributes(*fnd::Dictionary::create({ { fnd::Value(fnd::String(appkit::NSShadowAttributeName)),
                           fnd::Value(fnd::Ref<fnd::Object>(shadow)) } }),
        false);
    EXPECT_TRUE(box->opacitySlider->isEnabled());
}

TEST_F(FontEffectsBoxTest, HeightsWithAndWithoutCollections)
{
    panel->inHideCollectionsMode = true;
    panel->resizeContentsOfMainBox();
    box->tile();
    EXPECT_EQ(box->frame().size.height, tenebrel::kEffectsBoxHeightWithoutCollections);
    for (appkit::View* part : { static_cast<appkit::View*>(box->opacitySliderContainer), static_cast<appkit::View*>(box->blurSliderContainer),
             static_cast<appkit::View*>(box->offsetSliderContainer), static_cast<appkit::View*>(box->dialBox) })
        EXPECT_TRUE(part->isHidden());
    panel->inHideCollectionsMode = false;
    box->tile();
    EXPECT_EQ(box->frame().size.height, tenebrel::kEffectsBoxHeight);
    EXPECT_FALSE(box->dialBox->isHidden());
    // Placed above the lists: opacity over the collections, blur 2 wider and 2 to the left.
    const fnd::Rect collection = appkit::FontPanel::enclosingScrollView(panel->mainCollectionList)->frame();
    const fnd::Rect family = appkit::FontPanel::enclosingScrollView(panel->familyList)->frame();
    // With both lists 127 wide, opacity would get 126 and blur 128. The checks use the lists' own
    // frames, so they do not depend on one panel size.
    EXPECT_EQ(box->opacitySliderContainer->frame().origin.x, collection.origin.x);
    EXPECT_EQ(box->opacitySliderContainer->frame().size.width, collection.size.width - 1);
    EXPECT_EQ(box->blurSliderContainer->frame().origin.x, family.origin.x - 2);
    EXPECT_EQ(box->blurSliderContainer->frame().size.width, family.size.width + 1);
    EXPECT_EQ(box->dialBox->frame().origin.x, panel->sizeField->frame().origin.x - 1);
}

// Makes a plain one-colour image. The colour is set after lockFocus, because setFill and
// NSRectFill act on the drawing context that lockFocus makes current; unlockFocus gives the
// earlier context back.
fnd::Ref<appkit::Image> filledImage(fnd::Size size, fnd::Ref<appkit::Color> colour)
{
    auto image = appkit::Image::initWithSize(size);
    image->lockFocus();
    colour->setFill();
    appkit::NSRectFill(fnd::Rect { {}, size });
    image->unlockFocus();
    return image;
}

// Fills in a button's first cell, then calls awakeFromNib, which must swap in a glyph cell with
// the same type, images, target and action, and shrink the button to its image. The drawing is
// then checked by reading pixels from the window's backing store.
TEST(GlyphButton, AwakeFromNibMakesAGlyphCellThatDrawsOnlyItsImage)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 60, 40), 0, 2, false);
    // Blue appears in neither image, so a blue pixel means that the button drew nothing there.
    window->setBackgroundColor(appkit::Color::blueColor());
    auto button = appkit::ClassPosing::allocate<tenebrel::NSProFontEffectsBoxGlyphPopUpButton>();
    ASSERT_TRUE(button && button->initWithFrame(fnd::makeRect(20, 10, 30, 22)));
    window->contentView()->addSubview(button);
    window->orderFront();
    button->setButtonType(appkit::NSPushOnPushOffButton);
    button->setImage(filledImage({ 8, 6 }, appkit::Color::redColor()));
    button->setAlternateImage(filledImage({ 8, 6 }, appkit::Color::greenColor()));
    button->setTarget(window.get());
    button->setAction(fnd::Selector("_glyphClicked:"));
    button->awakeFromNib();

    auto* cell = dynamic_cast<tenebrel::NSProFontEffectsBoxGlyphButtonCell*>(button->cell());
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->buttonType(), appkit::NSPushOnPushOffButton);
    EXPECT_EQ(cell->target(), window.get());
    EXPECT_EQ(cell->action(), fnd::Selector("_glyphClicked:"));
    ASSERT_TRUE(cell->image() && cell->alternateImage());
    EXPECT_EQ(cell->cellSize(), (fnd::Size { 8, 6 }));
    EXPECT_EQ(button->frame(), fnd::makeRect(20, 10, 8, 6));
    button->awakeFromNib(); // a glyph cell already: kept
    EXPECT_EQ(button->cell(), cell);

    // The alternate image is due when the cell is on, highlighted or both; the other flags tried
    // here do not bring it up.
    struct Case {
        uint32_t flags;
        bool alternate;
    } cases[] = { { 0, false }, { appkit::kCellFlagStateOn, true }, { appkit::kCellFlagHighlighted, true },
        { appkit::kCellFlagStateOn | appkit::kCellFlagHighlighted, true }, { appkit::kCellFlagCentredVertically | 0x4, false } };
    const auto pixel = [&](double x, double y) { // premultiplied BGRA, y from the window's bottom
        const cg::Context& store = window->backingStore();
        const double scale = double(store.width()) / window->contentRect().size.width;
        // Rows are stored from the top down: at scale 1, y = 13 in the 40-high window is row 27,
        // and x = 24 starts 96 bytes into it.
        const auto* p = static_cast<const uint8_t*>(store.data()) + size_t((40 - y) * scale) * store.bytesPerRow() + size_t(x * scale) * 4;
        return std::array<uint8_t, 4> { p[0], p[1], p[2], p[3] };
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        cell->setCFlags(c.flags);
        EXPECT_EQ(cell->shouldDrawAlternateImage(), c.alternate);
        window->display();
        const std::array<uint8_t, 4> red { 0, 0, 255, 255 }, green { 0, 255, 0, 255 }, blue { 255, 0, 0, 255 };
        // The button now covers x 20 to 28 and y 10 to 16, so (24, 13) is its centre. The two
        // other points lie outside it but inside the old 30 by 22 frame, where a button that had
        // not shrunk could still draw.
        EXPECT_EQ(pixel(24, 13), c.alternate ? green : red); // the image fills the button
        EXPECT_EQ(pixel(30, 13), blue); // no bezel or title beside it
        EXPECT_EQ(pixel(24, 20), blue);
    }
    // Without an image the nib's frame stays.
    auto bare = appkit::ClassPosing::allocate<tenebrel::NSProFontEffectsBoxGlyphPopUpButton>();
    ASSERT_TRUE(bare && bare->initWithFrame(fnd::makeRect(0, 0, 30, 22)));
    bare->awakeFromNib();
    EXPECT_TRUE(dynamic_cast<tenebrel::NSProFontEffectsBoxGlyphButtonCell*>(bare->cell()));
    EXPECT_EQ(bare->frame(), fnd::makeRect(0, 0, 30, 22));
}

// The wells are switched in turn: colorState goes to 5 for the paper well and to 0 for the text
// well, and activating the second turns the first off. The text well comes last because
// changeColor writes to the current target, here the foreground colour.
TEST_F(FontEffectsBoxTest, WellsChooseTheColourTarget)
{
    panel->orderFront();
    box->paperColorWell->activate(false);
    EXPECT_EQ(box->colorState, 5);
    EXPECT_TRUE(box->paperColorWell->isActive());
    box->textColorWell->activate(false);
    EXPECT_EQ(box->colorState, 0);
    EXPECT_FALSE(box->paperColorWell->isActive());
    box->changeColor(appkit::Color::redColor());
    EXPECT_FALSE(box->attributesToAdd->objectForKey(fnd::String(appkit::NSForegroundColorAttributeName)).isNil());
}

TEST_F(FontEffectsBoxTest, Goldens)
{
    // Headings holds a single family, so the pictured list does not depend on which other fonts
    // the machine has.
    panel->mainCollectionList->selectRowIndexes(fnd::IndexSet(2), false);
    box->shadowToggleButton->setState(0);
    box->toggleShadow(nullptr);
    EXPECT_TRUE(panelMatches(*panel, "fontpanel-regular-shadow-off"));
    box->shadowToggleButton->setState(1);
    box->toggleShadow(nullptr);
    EXPECT_TRUE(panelMatches(*panel, "fontpanel-regular-shadow-on"));
    panel->checkMiniMode(60);
    ASSERT_TRUE(panel->inMiniMode);
    EXPECT_TRUE(panelMatches(*panel, "fontpanel-mini"));
    panel->checkMiniMode(400);
    panel->runSizesSheet(nullptr);
    appkit::Panel* sheet = NSProFontPanel::subclassData().sizesSheet();
    ASSERT_TRUE(sheet);
    // Not fatal on a mismatch, so the sheet is still ended below and does not stay open for later
    // tests.
    EXPECT_TRUE(panelMatches(*sheet, "fontpanel-sizes-sheet"));
    appkit::Application::sharedApplication().endSheet(*sheet);
}

} // namespace
