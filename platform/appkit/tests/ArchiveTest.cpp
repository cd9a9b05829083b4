// Archives of colours, fonts, paragraph styles with tabs and shadows: round
// trips under class allow-lists, refusals of classes not allowed, and
// damaged archives read as nil without a crash.

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Image.hpp"
#include "appkit/Font.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/Shadow.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"

#include <gtest/gtest.h>

namespace {


// Archives the value and decodes it again with only `allowed` permitted. A failed encode returns a
// nil value just as a refused decode does, so callers test the result alone and pass `error` when
// they want to see that one was reported.
fnd::Value roundTrip(const fnd::Value& value, std::vector<const fnd::ClassInfo*> allowed, fnd::Ref<fnd::Error>* error = nullptr)
{
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(value, error);
    if (!data)
        return {};
    return fnd::KeyedUnarchiver::unarchive(*data, allowed, error);
}

} // namespace

TEST(Archive, ColoursFontsStylesAndShadowsRoundTrip)
{
    // The samples cover calibrated and device RGB, a grey with alpha, and the clear colour, so
    // each has to come back equal in its own form.
    for (const auto& colour : { appkit::Color::colorWithCalibratedRed(0.1, 0.2, 0.3, 0.4),
             appkit::Color::colorWithDeviceRed(1, 0.5, 0.25, 1), appkit::Color::colorWithCalibratedWhite(0.5, 0.75),
             appkit::Color::clearColor() }) {
        auto back = roundTrip(fnd::Value(colour), { &appkit::Color::staticClass() }).as<appkit::Color>();
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(*colour)) << colour->description().str();
    }
    auto font = appkit::Font::fontWithName("Liberation Serif", 13.5);
    auto backFont = roundTrip(fnd::Value(font), { &appkit::Font::staticClass() }).as<appkit::Font>();
    ASSERT_TRUE(backFont);
    // Compared with the name the font reports, not the one asked for, so the check does not depend
    // on how the lookup spelt it. The size is fractional to show up any rounding to whole points.
    EXPECT_EQ(backFont->fontName(), font->fontName());
    EXPECT_EQ(backFont->pointSize(), 13.5);

    auto style = appkit::MutableParagraphStyle::create();
    style->setAlignment(appkit::NSCenterTextAlignment);
    style->setHeadIndent(12);
    style->setLineHeightMultiple(1.5);
    style->setTabStops({ appkit::TextTab::initWithType(appkit::NSLeftTabStopType, 36),
        appkit::TextTab::initWithType(appkit::NSDecimalTabStopType, 144) });
    // The mutable style is archived as a ParagraphStyle and read back as one. The allow-list names
    // TextTab as well, because the tab stops are objects inside the style.
    auto backStyle = roundTrip(fnd::Value(fnd::Ref<appkit::ParagraphStyle>(style)),
        { &appkit::ParagraphStyle::staticClass(), &appkit::TextTab::staticClass() })
                         .as<appkit::ParagraphStyle>();
    ASSERT_TRUE(backStyle);
    EXPECT_TRUE(backStyle->isEqual(*style));
    // Asserted, not just expected, because the next line indexes the second tab and must not run
    // on a shorter list.
    ASSERT_EQ(backStyle->tabStops().size(), 2u);
    EXPECT_EQ(backStyle->tabStops()[1]->tabStopType(), appkit::NSDecimalTabStopType);

    auto shadow = appkit::Shadow::create();
    // A negative offset and a half-transparent colour are used so that a lost sign or alpha makes
    // the shadows unequal.
    shadow->setShadowOffset({ -3, 4 });
    shadow->setShadowBlurRadius(2);
    shadow->setShadowColor(appkit::Color::colorWithCalibratedRed(0, 0, 1, 0.5));
    auto backShadow = roundTrip(fnd::Value(shadow), { &appkit::Shadow::staticClass(), &appkit::Color::staticClass() })
                          .as<appkit::Shadow>();
    ASSERT_TRUE(backShadow);
    EXPECT_TRUE(backShadow->isEqual(*shadow));
}

TEST(Archive, PatternColoursRoundTripWithTheirImageAndAlpha)
{
    // One red and one blue pixel side by side: swapped, merged or dropped columns would fail the
    // pixel checks below.
    auto image = appkit::Image::initWithSize({ 2, 1 });
    image->lockFocus();
    appkit::Color::redColor()->setFill();
    appkit::NSRectFill(fnd::makeRect(0, 0, 1, 1));
    appkit::Color::blueColor()->setFill();
    appkit::NSRectFill(fnd::makeRect(1, 0, 1, 1));
    image->unlockFocus();
    auto pattern = appkit::Color::colorWithPatternImage(image)->colorWithAlphaComponent(0.5);
    // Only Color is on the list although the pattern carries an image, so this also checks that
    // the colour brings its image back without the caller naming Image.
    auto back = roundTrip(fnd::Value(pattern), { &appkit::Color::staticClass() }).as<appkit::Color>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->colorSpaceName(), fnd::String(appkit::NSPatternColorSpace));
    EXPECT_EQ(back->alphaComponent(), 0.5);
    ASSERT_TRUE(back->patternImage());
    appkit::BitmapImageRep* rep = back->patternImage()->bestRepresentationForDevice();
    ASSERT_TRUE(rep);
    ASSERT_EQ(rep->pixelsWide(), 2);
    // The bounds leave room for small shifts from drawing and colour conversion, yet still tell
    // red from blue.
    EXPECT_GT(rep->colorAtX(0, 0)->redComponent(), 0.95);
    EXPECT_GT(rep->colorAtX(1, 0)->blueComponent(), 0.95);
    EXPECT_LT(rep->colorAtX(1, 0)->redComponent(), 0.05);
}

TEST(Archive, ClassesOutsideTheAllowListAndDamagedArchivesDecodeToNil)
{
    fnd::Ref<fnd::Error> error;
    // The root object itself is of a class not on the list, so the whole decode must give nil and
    // also set the error.
    EXPECT_TRUE(roundTrip(fnd::Value(appkit::Color::redColor()), { &appkit::Font::staticClass() }, &error).isNil());
    EXPECT_TRUE(error);
    // A shadow names its colour's class itself (as the platform's secure decoding does).
    auto shadow = appkit::Shadow::create();
    shadow->setShadowColor(appkit::Color::blackColor());
    EXPECT_TRUE(roundTrip(fnd::Value(shadow), { &appkit::Shadow::staticClass() }).as<appkit::Shadow>());
    // Every cut of a style's archive reads as nil or a style, never a crash.
    auto style = appkit::MutableParagraphStyle::create();
    style->setTabStops({ appkit::TextTab::initWithType(appkit::NSRightTabStopType, 50) });
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(fnd::Ref<appkit::ParagraphStyle>(style)));
    ASSERT_TRUE(data);
    // Starts at 0, so empty data is covered, and moves on by 7 bytes to limit the number of
    // decodes. The full length is left out, since the round trip above covers a whole archive.
    for (size_t cut = 0; cut < data->length(); cut += 7) {
        auto part = fnd::Data::create(data->bytes(), cut);
        const fnd::Value back = fnd::KeyedUnarchiver::unarchive(*part,
            { &appkit::ParagraphStyle::staticClass(), &appkit::TextTab::staticClass() });
        // An object of another class would make as() null without being nil, and so fail here. No
        // error pointer is passed, so the failing decodes also run without one.
        EXPECT_TRUE(back.isNil() || back.as<appkit::ParagraphStyle>());
    }
}
