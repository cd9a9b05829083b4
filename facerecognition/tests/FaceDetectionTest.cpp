// The detection pass with the fake kit: records, flags, the upside-down rule,
// turns of thumbnails, full analysis, kit failures and the delegate contract.
#include "RecordingDelegate.hpp"
#include "TestImages.hpp"
#include "facekit/FakeKit.hpp"
#include "facerecognition/FaceMeasurements.hpp"

#include <gtest/gtest.h>
#include <cmath>
#include <set>

namespace {

// An opaque key and nothing more: runPhoto files the image under it in the delegate and passes the
// same value to the pass, and no test here dereferences it.
void* const kPhoto = reinterpret_cast<void*>(0x100);

// A 400 × 300 photo with a gradient in both directions, so turns show.
fnd::Ref<cg::Image> photoImage(size_t w = 400, size_t h = 300)
{
    // Bits 16 to 23 take x and bits 8 to 15 take y, both wrapping at 256, so column 300 repeats
    // column 44. The low byte flips between two values every 3 pixels: (0,0) gets 0x20, (3,0) gets
    // 0xC0. That fine pattern gives every crop detail, which the sharpness test needs to get a
    // result above 0.
    return frmtest::rgbImage(w, h, [](size_t x, size_t y) {
        return uint32_t(x % 256) << 16 | uint32_t(y % 256) << 8 | ((x / 3 + y / 3) % 2 ? 0xC0u : 0x20u);
    });
}

// A square face from its top-left and bottom-left corners (the right side a quarter turn
// from the left side), with points spread along its top.
facekit::FakeFace fakeFace(OKAO_POINT tl, OKAO_POINT bl)
{
    facekit::FakeFace face;
    // (dx, dy) is the left side as a vector. Turning it to (dy, -dx) gives the top side, so both
    // right corners are the left ones plus that vector. For tl (100,60) and bl (100,140) it is
    // (0,80), then (80,0), which puts the right corners at (180,60) and (180,140).
    const int dx = bl.x - tl.x, dy = bl.y - tl.y;
    // The order is top-left, top-right, bottom-left, bottom-right, as seen from the face and not
    // from the photo.
    face.corners = { tl, { tl.x + dy, tl.y - dx }, bl, { bl.x + dy, bl.y - dx } };
    // The points keep the photo's axes even for a turned face. Confidences run 0, 100, ... 900 and
    // start again, so point 10 has 0 while point 3 has 300, which a record reports as 0.3.
    for (int i = 0; i < OKAO_POINT_COUNT; ++i) {
        face.points[size_t(i)] = { tl.x + 5 * i, tl.y + 10 };
        face.pointConfidences[size_t(i)] = 100 * (i % 10);
    }
    return face;
}

// An 80 pixel square whose left side runs straight down, hence an angle of 0.
facekit::FakeFace uprightFace(int x = 100, int y = 60) { return fakeFace({ x, y }, { x, y + 80 }); }
// The bottom-left corner lies above the top-left one, a half turn. With the defaults the square
// covers x 170 to 250 and y 120 to 200, clear of the default upright face.
facekit::FakeFace upsideDownFace(int x = 250, int y = 200) { return fakeFace({ x, y }, { x, y - 80 }); }

// The result of one run, kept alive so that tests can look at records and calls afterwards. The
// delegate is built on the manager, so the manager is declared first: members are destroyed in
// reverse order, and the delegate goes before what it refers to.
struct Pass {
    std::unique_ptr<FaceRecognitionManager> manager;
    std::unique_ptr<frmtest::RecordingDelegate> delegate;
    // What detectFacesInPhoto returned: the number of faces, 0 when the kit fails before any face,
    // or -1 when the host supplies no image.
    int64_t count = 0;
    std::string out;
    // Valid only if the pass wrote a list: at(0) throws when nothing was written, and a null
    // entry, as written for a photo without an image, must not be dereferenced. Tests of such
    // photos read `written` directly.
    const FaceRecognitionInfoList& faces() const { return *delegate->written.at(0); }
};

// Runs one photo with `script` and `options`; `setUp` adjusts the delegate first.
Pass runPhoto(facekit::FakeScript script, uint64_t options, const std::function<void(frmtest::RecordingDelegate&)>& setUp = {},
    fnd::Ref<cg::Image> image = photoImage())
{
    // The script is state shared by all tests, so each run replaces it. It is set before the
    // manager exists so that scripted failures of creation calls, such as OKAO_CreateDetection,
    // hold from the start.
    facekit::setFakeScript(std::move(script));
    Pass pass;
    pass.manager = FaceRecognitionManager::createWithKit(facekit::fakeKit());
    pass.delegate = std::make_unique<frmtest::RecordingDelegate>(*pass.manager);
    pass.delegate->images[kPhoto] = image;
    // The default is an empty std::function, which would throw if called. The hook runs after the
    // image is stored, so it can also take the image away again.
    if (setUp)
        setUp(*pass.delegate);
    void* userInfo = nullptr;
    // Some kit failures are reported on the console only. The capture is closed right after the
    // pass, because GoogleTest permits one stdout capture at a time and the next run opens its
    // own.
    testing::internal::CaptureStdout();
    pass.count = pass.manager->detectFacesInPhoto(kPhoto, &userInfo, options, pass.delegate.get(), nullptr);
    pass.out = testing::internal::GetCapturedStdout();
    return pass;
}

facekit::FakeScript facesScript(std::vector<facekit::FakeFace> faces)
{
    facekit::FakeScript script;
    script.faces = std::move(faces);
    return script;
}

// Stops at the first location that differs from the default point, so a face whose points all lie
// exactly at the origin counts as having none.
bool hasPoints(const FaceRecognitionInfo& face)
{
    for (int i = 0; i < FaceRecognitionInfo::kFeatureCount; ++i)
        if (face.faceFeatureLocations()[i] != cg::Point {})
            return true;
    return false;
}

} // namespace

// No faces is a success, not an error: the delegate gets one log call with a null face and only
// the image size as text, then an empty list. A null list would mean that there was no image.
TEST(FaceDetection, PhotoWithoutFaces)
{
    Pass pass = runPhoto({}, 0x1);
    EXPECT_EQ(pass.count, 0);
    ASSERT_EQ(pass.delegate->count("log"), 1u);
    for (const auto& call : pass.delegate->calls)
        if (call.name == "log") {
            EXPECT_EQ(call.face, nullptr);
            EXPECT_EQ(call.debug, " {400x300}");
        }
    ASSERT_EQ(pass.delegate->written.size(), 1u);
    ASSERT_TRUE(pass.delegate->written[0]);
    EXPECT_TRUE(pass.delegate->written[0]->empty());
}

TEST(FaceDetection, OptionsZeroAcceptsFacesWithPointsOnly)
{
    // The transform is applied to unit coordinates, so scaling by the photo's size turns 0.25 back
    // into 0.25 × 400 = 100 and lets the corners be compared with the script.
    Pass pass = runPhoto(facesScript({ uprightFace(), uprightFace(200, 100) }), 0,
        [](frmtest::RecordingDelegate& d) { d.transform = { 400, 0, 0, 300, 0, 0 }; }); // back to pixels
    ASSERT_EQ(pass.count, 2);
    const auto& faces = pass.faces();
    ASSERT_EQ(faces.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const auto& face = *faces[k];
        EXPECT_EQ(face.faceIndex(), k);
        EXPECT_EQ(face.faceFlags(), 0u);
        EXPECT_FALSE(face.isRejected());
        // Set on both records, since the photo holds two faces; a lone face leaves it false in the
        // full analysis test.
        EXPECT_TRUE(face.isMultifaceImage());
        EXPECT_DOUBLE_EQ(face.faceConfidence(), 0.9);
        EXPECT_EQ(face.detectionImageWidth(), 400);
        EXPECT_EQ(face.detectionImageHeight(), 300);
        EXPECT_EQ(face.faceDirectionAngle(), 0);
        EXPECT_FALSE(face.faceData());
        EXPECT_FALSE(face.faceThumbnailImage());
        EXPECT_FALSE(face.faceThumbnailImageData());
        EXPECT_FALSE(face.faceHistogram64Data());
        EXPECT_EQ(face.faceSharpness(), 0);
        EXPECT_EQ(face.imageDate(), 0);
        EXPECT_EQ(face.imageExposureValue(), 0);
        // With options 0 the host is never asked to validate, so the faces count as accepted
        // without its consent.
        EXPECT_EQ(pass.delegate->count("validate"), 0u);
    }
    const auto& first = *faces[0];
    EXPECT_NEAR(first.faceTopLeft().x, 100, 1e-9);
    EXPECT_NEAR(first.faceBottomRight().y, 140, 1e-9);
    // Point 10 was scripted at x = 100 + 5 × 10 and y = 60 + 10.
    EXPECT_NEAR(first.faceFeatureLocations()[10].x, 150, 1e-9);
    EXPECT_NEAR(first.faceFeatureLocations()[10].y, 70, 1e-9);
    EXPECT_DOUBLE_EQ(first.faceFeatureConfidences()[3], 0.3);
    // The unit rectangle ignores the delegate's transform: 100/400, 60/300, 80/400 and 80/300,
    // although the corners above came back in pixels.
    const cg::Rect& unit = first.faceUnitRect();
    EXPECT_NEAR(unit.origin.x, 0.25, 1e-12);
    EXPECT_NEAR(unit.origin.y, 0.2, 1e-12);
    EXPECT_NEAR(unit.size.width, 0.2, 1e-12);
    EXPECT_NEAR(unit.size.height, 80.0 / 300, 1e-12);
    EXPECT_EQ(pass.delegate->count("log"), 2u);
    std::string lastLog;
    for (const auto& call : pass.delegate->calls)
        if (call.name == "log")
            lastLog = call.debug;
    // The last log belongs to the second face, at (200,100): 200/400 = 0.50 and 100/300 = 0.33.
    // The bracketed range matches the smallest and largest face size given to the kit, as the next
    // test reads them from its record.
    EXPECT_EQ(lastLog, " {400x300, tile=79x80 [20..1536] @ {0.50,0.33,0.20x0.27}}");
}

TEST(FaceDetection, KitSettingsFollowTheOptions)
{
    // Option 0x10 changes the angle setting alone, while 0x20 also raises the image limit from
    // 2048 to 8192. The largest face stays at three quarters of that limit: 1536 or 6144.
    const struct {
        uint64_t options;
        double maxDimension;
        int angle, maxFace;
    } cases[] = { { 0, 2048, 0, 1536 }, { 0x1, 2048, 0, 1536 }, { 0x10, 2048, 1, 1536 }, { 0x20, 8192, 1, 6144 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Pass pass = runPhoto(facesScript({ uprightFace() }), c.options, {}, photoImage(1000, 800));
        ASSERT_EQ(pass.delegate->maxDimensions.size(), 1u);
        EXPECT_EQ(pass.delegate->maxDimensions[0], c.maxDimension);
        // The record describes the latest run, so it has to be read before another runPhoto call.
        auto record = facekit::fakeRecord();
        EXPECT_EQ(record.angle, c.angle);
        EXPECT_EQ(record.maxFaceSize, c.maxFace);
        EXPECT_EQ(record.minFaceSize, 32); // 0.04 × 800
        EXPECT_EQ(record.direction, 15);
        EXPECT_EQ(record.threshold, 500);
        EXPECT_EQ(record.pose, 3);
        EXPECT_EQ(record.ptMode, 0);
    }
    // The default photo's shorter side is 300, and 0.04 × 300 = 12 would be under the floor.
    Pass small = runPhoto(facesScript({ uprightFace() }), 0);
    EXPECT_EQ(facekit::fakeRecord().minFaceSize, 20); // never below 20
}

// Position decides here: the same upside-down face is flagged and left without points or data when
// an upright face precedes it, yet gets the full analysis when it comes first.
TEST(FaceDetection, UpsideDownFaceAfterAnUprightOne)
{
    Pass pass = runPhoto(facesScript({ uprightFace(), upsideDownFace() }), 0x1);
    ASSERT_EQ(pass.faces().size(), 2u);
    const auto& turned = *pass.faces()[1];
    // The absolute value accepts either sign, as 180 and -180 are the same half turn.
    EXPECT_NEAR(std::fabs(turned.faceDirectionAngle()), 180, 1e-9);
    EXPECT_EQ(turned.faceFlags(), 2u);
    EXPECT_TRUE(turned.isRejected());
    EXPECT_FALSE(hasPoints(turned));
    EXPECT_FALSE(turned.faceData());
    EXPECT_EQ(pass.delegate->calls.back().name, "write");
    bool logged = false;
    // Log calls are matched by record address, so the upright face's log cannot satisfy the check.
    for (const auto& call : pass.delegate->calls)
        if (call.name == "log" && call.face == &turned)
            logged = call.debug.find(" {up side down}") != std::string::npos;
    EXPECT_TRUE(logged);

    // An upside-down face that comes first is analysed normally.
    Pass first = runPhoto(facesScript({ upsideDownFace(), uprightFace() }), 0x1);
    const auto& face = *first.faces()[0];
    EXPECT_EQ(face.faceFlags(), 0u);
    EXPECT_FALSE(face.isRejected());
    EXPECT_TRUE(hasPoints(face));
    EXPECT_TRUE(face.faceThumbnailImage());
}

TEST(FaceDetection, ThumbnailAndSharpnessCropAreTurnedAgainstTheAngle)
{
    // The expected turn is a multiple of 90 with the opposite sign of the angle: 170 gives -180,
    // -170 gives 180, and 30 is too small to cause a turn. The corners are whole pixels, so the
    // angles are only close: (150,170) to (147,153) is about 169.99, which is why the check allows
    // 0.2.
    const struct {
        OKAO_POINT tl, bl;
        double angle, turn;
    } cases[] = {
        { { 160, 100 }, { 100, 100 }, 90, -90 },
        { { 100, 100 }, { 160, 100 }, -90, 90 },
        { { 150, 170 }, { 147, 153 }, 170, -180 },
        { { 140, 170 }, { 143, 153 }, -170, 180 },
        { { 150, 110 }, { 127, 150 }, 30, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        Pass pass = runPhoto(facesScript({ fakeFace(c.tl, c.bl) }), 0x1);
        ASSERT_EQ(pass.faces().size(), 1u);
        const auto& face = *pass.faces()[0];
        EXPECT_NEAR(face.faceDirectionAngle(), c.angle, 0.2);
        ASSERT_TRUE(face.faceThumbnailImage());
        EXPECT_EQ(face.faceThumbnailImage()->width(), 240u);
        EXPECT_EQ(face.faceThumbnailImage()->height(), 240u);

        auto image = photoImage();
        // Rebuilds the crop from the record alone: the padded unit rectangle is scaled by 400 ×
        // 300, brought to whole pixels and cut to its shorter side from the same origin. The
        // square matches the 240 × 240 thumbnail without stretching.
        const cg::Rect p = face.facePaddedUnitRect();
        const cg::Rect r = cg::rectIntegral({ { p.origin.x * 400, p.origin.y * 300 }, { p.size.width * 400, p.size.height * 300 } });
        const double side = std::min(r.size.width, r.size.height);
        // Runs the crop through the manager's own scaler with a chosen turn, so the thumbnail can
        // be compared byte for byte instead of by eye.
        auto expected = [&](double turn) {
            fnd::Ref<fnd::Data> pixels;
            pass.manager->makeCGImageOfMaxDimension(240, true, turn, true, 1, false, image.get(), { r.origin, { side, side } },
                nullptr, nullptr, &pixels);
            return pixels->vector();
        };
        EXPECT_EQ(face.faceThumbnailImageData()->vector(), expected(c.turn));
        // Proves that the equality above means something: the unturned crop must differ. With a
        // turn of 0 both sides would be the same crop and the check would fail.
        if (c.turn != 0) {
            EXPECT_NE(face.faceThumbnailImageData()->vector(), expected(0));
        }

        // Sharpness is measured on the unpadded face rectangle, not cut to a square, but with the
        // same turn as the thumbnail.
        const cg::Rect u = face.faceUnitRect();
        const cg::Rect s = cg::rectIntegral({ { u.origin.x * 400, u.origin.y * 300 }, { u.size.width * 400, u.size.height * 300 } });
        fnd::Ref<fnd::Data> crop;
        auto cropImage = pass.manager->makeCGImageOfMaxDimension(240, false, c.turn, false, 0, false, image.get(), s,
            nullptr, nullptr, &crop);
        // Its width and height are read next, so a failed crop has to end the test here.
        ASSERT_TRUE(cropImage);
        EXPECT_DOUBLE_EQ(face.faceSharpness(),
            frm::detail::calculateSharpnessFromGrayBitmap(crop->bytes(), cropImage->width(), cropImage->height()));
    }
}

TEST(FaceDetection, FullAnalysisFillsTheRecord)
{
    auto setUp = [](frmtest::RecordingDelegate& d) {
        d.aperture = 4;
        d.shutter = 1.0 / 125;
        d.iso = 100;
        d.date = fnd::Date(123456.5);
    };
    Pass one = runPhoto(facesScript({ uprightFace() }), 0x1, setUp);
    ASSERT_EQ(one.count, 1);
    const auto& face = *one.faces()[0];
    EXPECT_EQ(face.faceFlags(), 0u);
    EXPECT_FALSE(face.isRejected());
    EXPECT_FALSE(face.isMultifaceImage());
    ASSERT_TRUE(face.faceData());
    EXPECT_EQ(face.faceData()->vector(), std::vector<uint8_t>({ 1, 2, 3, 4 }));
    // Aperture 4 and 1/125 s give log2(16 × 125) = log2(2000), about 10.97; ISO 100 adds nothing.
    EXPECT_NEAR(face.imageExposureValue(), std::log2(2000.0), 1e-9);
    EXPECT_EQ(face.imageDate(), 123456.5);
    EXPECT_GT(face.faceSharpness(), 0);
    EXPECT_LE(face.faceSharpness(), 1);
    ASSERT_TRUE(face.faceThumbnailImageData());
    ASSERT_EQ(face.faceThumbnailImageData()->length(), 240u * 240u * 4u);
    // The first byte of each four is alpha. ASSERT stops at the first bad pixel instead of
    // printing up to 57600 failures.
    for (size_t i = 0; i < 240 * 240; ++i) // still A, R, G, B: alpha bytes keep 255
        ASSERT_EQ(face.faceThumbnailImageData()->bytes()[4 * i], 255) << i;
    // A second photoImage() has the same pixels as the one analysed, so its histogram must match
    // exactly.
    auto whole = frm::detail::calculateNormalizedHistogram64FromCGImage(*one.manager, photoImage().get());
    ASSERT_TRUE(face.faceHistogram64Data());
    EXPECT_EQ(face.faceHistogram64Data()->vector(), whole->vector()); // one face: the whole photo
    EXPECT_EQ(one.delegate->count("validate"), 1u);

    Pass two = runPhoto(facesScript({ uprightFace(), uprightFace(250, 150) }), 0x1, setUp);
    const auto& second = *two.faces()[1];
    auto ofThumbnail = frm::detail::calculateNormalizedHistogram64FromARGBBitmap(second.faceThumbnailImageData()->bytes(), 240, 240);
    EXPECT_EQ(second.faceHistogram64Data()->vector(), ofThumbnail->vector()); // several faces: the thumbnail
}

// The host's refusal sets only the rejected mark. Flags stay 0, which tells it apart from a kit
// failure (1) and the upside-down rule (2), and the thumbnail already made is kept.
TEST(FaceDetection, FaceTheHostRejectsIsStillWritten)
{
    Pass pass = runPhoto(facesScript({ uprightFace() }), 0x1, [](frmtest::RecordingDelegate& d) { d.validate = false; });
    ASSERT_EQ(pass.faces().size(), 1u);
    EXPECT_TRUE(pass.faces()[0]->isRejected());
    EXPECT_EQ(pass.faces()[0]->faceFlags(), 0u);
    EXPECT_TRUE(pass.faces()[0]->faceThumbnailImage());
}

// The hook empties the image map after runPhoto filled it. The pass then stops before asking for
// the date, but still pairs the image request with one release and writes a null list, so the host
// sees an answer for the photo.
TEST(FaceDetection, HostWithoutAnImage)
{
    Pass pass = runPhoto(facesScript({ uprightFace() }), 0x1, [](frmtest::RecordingDelegate& d) { d.images.clear(); });
    EXPECT_EQ(pass.count, -1);
    EXPECT_EQ(pass.delegate->count("getDate"), 0u);
    ASSERT_EQ(pass.delegate->count("releaseCGImage"), 1u);
    for (const auto& call : pass.delegate->calls)
        if (call.name == "releaseCGImage") {
            EXPECT_EQ(call.face, nullptr);
        }
    ASSERT_EQ(pass.delegate->written.size(), 1u);
    EXPECT_FALSE(pass.delegate->written[0]);
}

// Fails one kit call at a time while the first of two faces is processed. The face must stay in
// the list with flag 1, rejected and without a thumbnail, and the second must still get its
// record.
TEST(FaceDetection, FailureWithinAFaceMarksOnlyThatFace)
{
    const struct {
        const char* operation;
        const char* message; // empty: no console line, the debug text carries it
        bool perFace;
    } cases[] = {
        { "OKAO_GetDtCorner", "OKAO_GetDtCorner(#0) failed with -3", true },
        { "OKAO_SetPtPosition", "OKAO_SetPtPosition(#0) failed with -3", true },
        { "OKAO_Pointer", "OKAO_Pointer(#0) failed with -3", true },
        { "OKAO_GetPtPoint", "OKAO_GetPtPoint(#0) failed with -3", true },
        { "OKAO_SetFaceData", "", true },
        { "OKAO_GetFaceDataSize", ") failed with -3", false },
        { "OKAO_GetFaceData", ",#0) failed with -3", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        auto failing = uprightFace();
        facekit::FakeScript script;
        // A failure stored in the face hits that face alone; one stored in the script is tied to
        // no face. The face is copied into the script below, so its failure has to be entered
        // first.
        if (c.perFace)
            failing.failures[c.operation] = OKAO_ERR_PARAM;
        else
            script.failures[c.operation] = OKAO_ERR_PARAM;
        script.faces = { failing, uprightFace(250, 150) };
        Pass pass = runPhoto(script, 0x1);
        ASSERT_EQ(pass.faces().size(), 2u);
        const auto& face = *pass.faces()[0];
        EXPECT_EQ(face.faceFlags(), 1u);
        EXPECT_TRUE(face.isRejected());
        EXPECT_FALSE(face.faceThumbnailImage());
        // Counts the first face's log calls. Only the OKAO_SetFaceData case expects one; for the
        // others the text checks inside the loop must never run.
        size_t logsOfFirst = 0;
        for (const auto& call : pass.delegate->calls)
            if (call.name == "log" && call.face == &face) {
                ++logsOfFirst;
                EXPECT_NE(call.debug.find(" {OKAO_SetFaceData("), std::string::npos);
                EXPECT_NE(call.debug.find("400x300) failed with -3}"), std::string::npos) << call.debug;
            }
        // An empty message selects the case reported through the log text. In the other messages,
        // #0 is the index of the failing face.
        if (*c.message) {
            EXPECT_EQ(logsOfFirst, 0u);
            EXPECT_NE(pass.out.find(std::string("Face\t\tDetecting\t3\t") + c.operation), std::string::npos) << pass.out;
            EXPECT_NE(pass.out.find(c.message), std::string::npos) << pass.out;
        } else
            EXPECT_EQ(logsOfFirst, 1u);
        // A script-wide failure may reach the second face too, so that face is checked only when
        // the failure belongs to the first.
        if (c.perFace) {
            EXPECT_EQ(pass.faces()[1]->faceFlags(), 0u); // the next face is unaffected
            EXPECT_FALSE(pass.faces()[1]->isRejected());
        }
    }
}

// These calls precede the work on single faces, so no record can be made even though the script
// holds a face. The result is 0 with an empty list, not the -1 and null list of a missing image,
// and the image is still released once.
TEST(FaceDetection, FailureBeforeTheFacesGivesNoRecords)
{
    const struct {
        const char* operation;
        const char* message;
    } cases[] = {
        { "OKAO_SetDtFaceSizeRange", "OKAO_SetDtFaceSizeRange() failed with -3" },
        { "OKAO_SetDtThreshold", "OKAO_SetDtThreshold() failed with -3" },
        { "OKAO_SetPtMode", "OKAO_SetPtMode() failed with -3" },
        { "OKAO_Detection", ",400x300) failed with -3" },
        { "OKAO_GetDtFaceCount", "OKAO_GetDtFaceCount() failed with -3" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        auto script = facesScript({ uprightFace() });
        script.failures[c.operation] = OKAO_ERR_PARAM;
        Pass pass = runPhoto(script, 0x1);
        EXPECT_EQ(pass.count, 0);
        ASSERT_TRUE(pass.delegate->written.at(0));
        EXPECT_TRUE(pass.delegate->written[0]->empty());
        EXPECT_EQ(pass.delegate->count("releaseCGImage"), 1u);
        EXPECT_NE(pass.out.find(c.message), std::string::npos) << pass.out;
    }
}

// The creation error shows up later: the first kit call that needs the handle reports -7, and the
// pass ends with 0 faces as for the failures above.
TEST(FaceDetection, MissingKitHandlesFailWithACode)
{
    facekit::FakeScript script = facesScript({ uprightFace() });
    script.failures["OKAO_CreateDetection"] = OKAO_ERR_MEMORY;
    Pass pass = runPhoto(script, 0x1);
    EXPECT_EQ(pass.count, 0);
    EXPECT_NE(pass.out.find("OKAO_SetDtFaceSizeRange() failed with -7"), std::string::npos) << pass.out;
}

TEST(FaceDetection, NonFiniteTransformGivesNonFiniteCorners)
{
    Pass pass = runPhoto(facesScript({ uprightFace() }), 0x1,
        [](frmtest::RecordingDelegate& d) { d.transform = { NAN, 0, 0, INFINITY, 0, 0 }; });
    ASSERT_EQ(pass.faces().size(), 1u);
    // NaN never compares equal, not even to itself, so isnan is the only usable check.
    EXPECT_TRUE(std::isnan(pass.faces()[0]->faceTopLeft().x));
    EXPECT_EQ(pass.faces()[0]->faceDirectionAngle(), 0); // measured in the grey image
}

// Uses detectFacesInPhotos directly, since runPhoto covers a single photo. The list mixes a photo
// with a face, an empty index, a photo without an image and one beyond the abort, so each count
// below separates these paths.
TEST(FaceDetection, PassFollowsTheDelegateContract)
{
    facekit::setFakeScript(facesScript({ uprightFace() }));
    auto manager = FaceRecognitionManager::createWithKit(facekit::fakeKit());
    frmtest::RecordingDelegate delegate(*manager);
    void* p1 = reinterpret_cast<void*>(0x1);
    void* p2 = reinterpret_cast<void*>(0x2);
    void* p3 = reinterpret_cast<void*>(0x3);
    delegate.photos = { p1, nullptr, p2, p3 };
    delegate.images[p1] = photoImage();
    delegate.images[p3] = photoImage(); // never reached: the host aborts after index 2
    delegate.abortAfter = 2;
    testing::internal::CaptureStdout();
    manager->detectFacesInPhotos(nullptr, 0x1, &delegate, nullptr);
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(delegate.calls.front().name, "didStart");
    EXPECT_EQ(delegate.calls.back().name, "didEnd");
    EXPECT_EQ(delegate.count("photoAtIndex"), 3u);
    // The empty index is reported as processed too, so progress covers indexes 0, 1 and 2.
    EXPECT_EQ(delegate.count("processed"), 3u);
    EXPECT_EQ(delegate.count("releasePhoto"), 2u); // p1 and p2, not the skipped index
    EXPECT_EQ(delegate.count("getCGImage"), 2u);
    EXPECT_EQ(delegate.count("releaseCGImage"), 2u); // also for p2's null image
    EXPECT_EQ(delegate.count("write"), 2u);
    // Only p1 has both an image and a face to ask about.
    EXPECT_EQ(delegate.count("validate"), 1u);
    const std::set<std::string> locked { "getDate", "transform", "validate", "log" };
    for (const auto& call : delegate.calls) {
        SCOPED_TRACE(call.name);
        // Checks both directions: the four named callbacks must run with the lock held, and every
        // other one without it. A callback moved across the lock fails here under its own name.
        EXPECT_EQ(call.lockHeld, locked.count(call.name) == 1);
        if (call.name == "releasePhoto" || call.name == "releaseCGImage" || call.name == "write") {
            EXPECT_NE(call.photo, p3);
        }
    }
}
