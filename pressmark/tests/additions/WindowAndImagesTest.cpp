// Order window Escape rule, alert panel translation, size fitting and the
// image additions over files written by the ImageIO stand-in.

#include "pressmark/additions/ISImageExtensions.hpp"
#include "pressmark/additions/PressmarkWindow.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"

#include "cg/Image.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace fnd;

namespace {

// The test sets the answer to the stage question and counts the cancellations. cancelOrder closes
// nothing here, so whatever closes the window is the window's own doing.
struct ScriptedCoordinator final : PressmarkWindowCoordinator {
    bool justClose = true;
    int cancels = 0;
    bool doesEscapeKeyJustClosePanelAtThisStage() override { return justClose; }
    void cancelOrder() override { ++cancels; }
};

// Stands in for the modal alert: it returns the prepared answer at once and keeps the texts of the
// last call in argument order, title at index 0 and the other button at index 4.
struct ScriptedPresenter final : ISAlertPresenter {
    int answer = 0;
    std::vector<String> shown;
    int runModalAlert(const String& title, const String& message, const String& defaultButton,
        const String& alternateButton, const String& otherButton) override
    {
        shown = { title, message, defaultButton, alternateButton, otherButton };
        return answer;
    }
};

// The ASSERT macros need a function that returns void. A failure in here leaves only this helper,
// and the calling test goes on.
void writeImage(const std::string& path, std::string_view type, Size size)
{
    Ref<cg::Image> image = ISNSImageExtensions::imageWithSize(size);
    ASSERT_TRUE(image);
    // The count of 1 matches the single addImage call below; finalize then completes the file and
    // reports whether that worked.
    Ref<iio::ImageDestination> destination = iio::ImageDestination::createWithURL(path, type, 1);
    ASSERT_TRUE(destination);
    destination->addImage(image);
    ASSERT_TRUE(destination->finalize());
}

} // namespace

TEST(PressmarkWindow, EscapeRule)
{
    // Declared before the window, so it is destroyed after it and the pointer the window is given
    // stays valid.
    ScriptedCoordinator coordinator;
    Ref<ISWindowModel> parent = ISWindowModel::create();
    Ref<PressmarkWindow> window = PressmarkWindow::create();
    EXPECT_FALSE(window->doesWebViewHaveModalDialogVisible());
    window->setOrderCoordinator(&coordinator);
    window->beginSheetOf(parent.get());

    window->keyDown(36); // Return: the platform window's
    // A key that is not Escape is passed on and counted. The count goes up again below when Escape
    // itself is passed on.
    EXPECT_EQ(window->keysPassedOn(), 1);

    // The coordinator would allow closing at this point, yet Escape leaves the window open, so the
    // web dialog is considered before the coordinator.
    window->setDoesWebViewHaveModalDialogVisible(true);
    window->keyDown(ISEscapeKeyCode);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(coordinator.cancels, 0);
    EXPECT_EQ(window->keysPassedOn(), 2);

    window->setDoesWebViewHaveModalDialogVisible(false);
    // Escape now asks the coordinator to cancel the order and leaves the window open itself.
    coordinator.justClose = false;
    window->keyDown(ISEscapeKeyCode);
    EXPECT_EQ(coordinator.cancels, 1);
    EXPECT_TRUE(window->isVisible());

    // This time Escape closes the sheet and detaches it from its parent. The count stays at 1,
    // because just closing does not cancel the order.
    coordinator.justClose = true;
    window->keyDown(ISEscapeKeyCode);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->sheetParent(), nullptr);
    EXPECT_EQ(coordinator.cancels, 1);
}

TEST(ISAlertPanel, TranslatesTextsAndShowsThemLiterally)
{
    pmtest::TempFolder folder;
    std::string bundlePath = folder.file("Alerts.bundle");
    pmtest::writeFile(bundlePath + "/Contents/Resources/fr.lproj/Localizable.strings",
        "\"OK\" = \"D'accord\";\n\"Clock\" = \"Horloge %@ %n\";\n");
    // French is the only language asked for, so a text without a French entry has to come through
    // as it was given.
    pmtest::ScopedEnv languages("LANGUAGE", "fr");
    Ref<Bundle> bundle = Bundle::bundleWithPath(String(bundlePath));
    ASSERT_TRUE(bundle);
    ScriptedPresenter presenter;
    presenter.answer = 1;
    // The presenter is a static setting that points at a local object. It is set after the last
    // ASSERT that could leave the test early, and cleared again before the next one.
    ISAlertPanel::setPresenter(&presenter);
    // The prepared answer 1 comes back unchanged. "Clock" is passed as both title and message, so
    // one table entry serves both.
    EXPECT_EQ(ISAlertPanel::runAlertPanelWithTitle("Clock", "Clock", "OK", "", "Other", bundle.get()), 1);
    ISAlertPanel::setPresenter(nullptr);
    // This must stop the test on failure, since the lines below index into the vector.
    ASSERT_EQ(presenter.shown.size(), 5u);
    EXPECT_EQ(presenter.shown[1], "Horloge %@ %n"); // never expanded as a format
    EXPECT_EQ(presenter.shown[2], "D'accord");
    EXPECT_EQ(presenter.shown[3], "");
    // The table has no entry for "Other", so the button keeps its original text.
    EXPECT_EQ(presenter.shown[4], "Other");
}

TEST(ISImageExtensions, FitSizeInBox)
{
    // One factor applies to both sides, the smaller of the two ratios: 3000 x 2000 gives 300/3000
    // = 0.1 and so 300 x 200. Small images grow: 100 x 50 is tripled. Sides are rounded: 999 * 0.3
    // = 299.7 becomes 300. A zero side gives a zero size.
    struct Case {
        Size image, expected;
    } cases[] = {
        { { 3000, 2000 }, { 300, 200 } }, { { 2000, 3000 }, { 200, 300 } }, { { 100, 50 }, { 300, 150 } },
        { { 300, 300 }, { 300, 300 } }, { { 1000, 999 }, { 300, 300 } }, { { 0, 10 }, { 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.width);
        EXPECT_EQ(ISSizeOfImageOfSizeScaledToFitInSize(c.image, { 300, 300 }), c.expected);
    }
}

TEST(ISImageExtensions, ScaledImagesAndSizesFromFiles)
{
    pmtest::TempFolder folder;
    // The upper-case extension shows that the JPEG is recognised whatever the case of its name.
    std::string jpeg = folder.file("photo.JPG");
    std::string png = folder.file("photo.png");
    writeImage(jpeg, iio::kUTTypeJPEG, { 60, 40 });
    writeImage(png, iio::kUTTypePNG, { 30, 20 });

    bool tookJPEG = false;
    // The requested 12 x 8 has the same proportions as the 60 x 40 file, so the result has exactly
    // these sides. The last argument reports whether the JPEG path was taken.
    Ref<cg::Image> scaled = ISNSImageExtensions::imageAtPath(String(jpeg), { 12, 8 }, &tookJPEG);
    ASSERT_TRUE(scaled);
    EXPECT_TRUE(tookJPEG);
    EXPECT_EQ(scaled->width(), 12u);
    EXPECT_EQ(scaled->height(), 8u);
    // tookJPEG is still true from the call before, so the false below proves that it is written
    // for other formats too.
    scaled = ISNSImageExtensions::imageAtPath(String(png), { 9, 6 }, &tookJPEG);
    ASSERT_TRUE(scaled);
    EXPECT_FALSE(tookJPEG);
    EXPECT_EQ(scaled->width(), 9u);

    EXPECT_EQ(ISNSImageExtensions::fastJPEGSizeOfImageAtPath(String(jpeg)), (Size { 60, 40 }));
    EXPECT_EQ(ISNSImageExtensions::sizeOfImageAtPath(String(png)), (Size { 30, 20 }));
    pmtest::writeFile(folder.file("broken.jpg"), "not a jpeg");
    // A file that cannot be read as a JPEG gives the zero size, so callers have to check for it
    // before dividing by a side.
    EXPECT_EQ(ISNSImageExtensions::fastJPEGSizeOfImageAtPath(String(folder.file("broken.jpg"))), (Size {}));
    EXPECT_FALSE(ISNSImageExtensions::imageAtPath(String(folder.file("broken.jpg")), { 5, 5 }));
    EXPECT_FALSE(ISCGImageCreateForJPEGAtPath(""));
    // The file itself is valid. The zero width alone makes the call return no image.
    EXPECT_FALSE(ISNSImageExtensions::imageAtPath(String(png), { 0, 5 }));
}

// Images named in a bundle: found with or without their extension, at their
// own pixel size; nothing for a missing name or a file that is no image.
TEST(ISImageExtensions, ImagesNamedInABundle)
{
    pmtest::TempFolder folder;
    const std::string resources = folder.file("Service.bundle/Contents/Resources");
    // The image files are written straight into this folder, so it has to exist first.
    std::filesystem::create_directories(resources);
    writeImage(resources + "/badge.png", iio::kUTTypePNG, { 24, 16 });
    // This image is taller than wide and the badge wider than tall, so swapped sides would show.
    writeImage(resources + "/photo.jpg", iio::kUTTypeJPEG, { 10, 30 });
    // The name and extension fit an image, so only its content can make the lookup fail below.
    pmtest::writeFile(resources + "/broken.png", "not an image");
    Ref<Bundle> bundle = Bundle::bundleWithPath(String(folder.file("Service.bundle")));
    ASSERT_TRUE(bundle);
    for (const char* name : { "badge", "badge.png" }) {
        Ref<cg::Image> image = ISNSImageExtensions::imageNamedInBundle(String(name), *bundle);
        ASSERT_TRUE(image) << name;
        EXPECT_EQ(ISNSImageExtensions::pixelSizeForScreen(*image), (Size { 24, 16 }));
    }
    Ref<cg::Image> photo = ISNSImageExtensions::imageNamedInBundle(String("photo"), *bundle);
    ASSERT_TRUE(photo);
    EXPECT_EQ(ISNSImageExtensions::pixelSizeForScreen(*photo), (Size { 10, 30 }));
    EXPECT_FALSE(ISNSImageExtensions::imageNamedInBundle(String("missing"), *bundle));
    EXPECT_FALSE(ISNSImageExtensions::imageNamedInBundle(String("broken"), *bundle));
    EXPECT_FALSE(ISNSImageExtensions::imageNamedInBundle(String(), *bundle));
}
