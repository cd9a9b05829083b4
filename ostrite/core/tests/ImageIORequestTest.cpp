// ImageIO requests over files written by the image library: subsample
// factors and keys, the options dictionary, decoding and its errors, the lazy
// source, copies, thumbnail requests and the class-side questions.

#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGImageIOThumbnailRequest.hpp"

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/io/DGImageIOHelpers.hpp"
#include "ostrite/core/keys/DGFileKey.hpp"
#include "ostrite/core/tests/fixtures/DNGWriter.hpp"
#include "testing/LogCapture.hpp"

#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Gives each test its own temporary folder and the helpers that put files and keys for them there.
// The helpers build paths from folder_, so they work only after SetUp has run.
class IORequestFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ioRequestXXXXXX";
        // mkdtemp fills in the X characters inside pattern, so the real folder name is known only
        // after this call and is stored on the next line. A failure here stops the test before any
        // file is written.
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // An RGB8 image with a pattern, written by the image library as `type`.
    fnd::Ref<XTFile> write(const std::string& name, size_t w, size_t h, std::string_view type)
    {
        std::vector<uint8_t> pixels(w * h * 3);
        // A slow ramp that climbs about 2.3 per byte and wraps at 256: index 110 gives 4070 >> 4 =
        // 254, and index 111 gives 256, stored as 0.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t((i * 37) >> 4);
        auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
        auto image = cg::Image::create(w, h, 8, 24, w * 3, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0,
            provider, nullptr, false, cg::kCGRenderingIntentDefault);
        const std::string path = (folder_ / name).string();
        auto destination = iio::ImageDestination::createWithURL(path, type, 1);
        EXPECT_TRUE(destination);
        destination->addImage(image);
        // The file is complete on disk only after finalize, so the XTFile for it is made
        // afterwards.
        EXPECT_TRUE(destination->finalize());
        return XTFile::fileWithPath(fnd::String(path));
    }
    fnd::Ref<XTFile> writeBytes(const std::string& name, std::string_view bytes)
    {
        const std::string path = (folder_ / name).string();
        // The stream is a temporary that closes at the end of this statement, so the file is fully
        // written before it is handed out. Binary mode keeps the line ends as given.
        std::ofstream(path, std::ios::binary) << bytes;
        return XTFile::fileWithPath(fnd::String(path));
    }
    // Nothing is ever written under this name, and the folder is new for each test, so the file is
    // certain to be absent.
    fnd::Ref<XTFile> missing() { return XTFile::fileWithPath(fnd::String((folder_ / "missing.jpg").string())); }

    // ARGB8 is the default format, and it asks for the padding byte first. Tests that need another
    // layout have to name their format.
    static fnd::Ref<DGFileKey> key(const XTFile* file, DGSize_st size, int format = kDGFormatARGB8)
    {
        return DGFileKey::createWithFile(file, size, format, 1, 0, nullptr);
    }

    std::filesystem::path folder_;
};

// No dictionary and no such key both give an empty Value, which is false in a condition. Checks on
// the Value itself therefore ask whether the option is present, while checks on boolValue ask what
// it says.
fnd::Value ioRequestOption(fnd::Dictionary* options, std::string_view name)
{
    return options ? options->objectForKey(fnd::Value(fnd::String(name))) : fnd::Value();
}


} // namespace

TEST(DGImageIORequestMaths, SubsampleForSize)
{
    // The factor is the largest of 1, 2, 4 and so on that still leaves the image at least as large
    // as wanted. For 1001 of 4000, a factor of 4 would give only 1000, so 2 is used and the image
    // comes out as 2000 x 1500. An empty edge on either side gives factor 1 and the file's own
    // size.
    const struct {
        DGSize_st file, wanted;
        uint32_t factor;
        DGSize_st produced;
    } cases[] = {
        { { 4000, 3000 }, { 1000, 750 }, 4, { 1000, 750 } },
        { { 4000, 3000 }, { 1001, 750 }, 2, { 2000, 1500 } },
        { { 6000, 4000 }, { 1500, 1000 }, 4, { 1500, 1000 } },
        { { 4000, 3000 }, { 4000, 3000 }, 1, { 4000, 3000 } },
        { { 4000, 3000 }, { 5000, 100 }, 1, { 4000, 3000 } }, // wanted longer than the file
        { { 4000, 3000 }, { 0, 750 }, 1, { 4000, 3000 } },
        { { 0, 0 }, { 10, 10 }, 1, { 0, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(NSStringFromDGSize(c.wanted).utf8());
        // The function overwrites the size it is given with the size the factor produces, so each
        // case works on a copy.
        DGSize_st wanted = c.wanted;
        EXPECT_EQ(DGImageIORequest::subSampleForSize(&wanted, c.file), c.factor);
        EXPECT_EQ(wanted.width, c.produced.width);
        EXPECT_EQ(wanted.height, c.produced.height);
    }
    // 3001 / 4 is 750.25, and the fraction is dropped.
    DGSize_st quarter = DGImageIORequest::sizeForSubsample(4, { 4000, 3001 });
    EXPECT_EQ(quarter.width, 1000u);
    EXPECT_EQ(quarter.height, 750u);
    // Factor 0 gives an empty size instead of a division by zero.
    EXPECT_EQ(DGImageIORequest::sizeForSubsample(0, { 4000, 3000 }).width, 0u);
    // One empty edge empties the whole size: the height is 0 here although 3000 / 2 would be 1500.
    EXPECT_EQ(DGImageIORequest::sizeForSubsample(2, { 0, 3000 }).height, 0u);

    DGSize_st out {};
    // Both 4 and 8 bring the long edge of 4000 between 256 and 1024, and the larger factor is
    // taken. 16 would give 250, below the lower edge.
    EXPECT_EQ(DGImageIORequest::subSampleBetweenSizeEdge(256, 1024, &out, { 4000, 3000 }), 8u);
    EXPECT_EQ(out.width, 500u);
    EXPECT_EQ(out.height, 375u);
    // Cleared so that the 500 x 375 from the call before cannot be mistaken for a result of the
    // next one.
    out = {};
    // The factor is still 8 although no size is delivered, so a caller has to look at the size,
    // not at the factor, to learn whether the range was met.
    EXPECT_EQ(DGImageIORequest::subSampleBetweenSizeEdge(256, 400, &out, { 4000, 3000 }), 8u);
    EXPECT_EQ(out.width, 0u); // 500 lies outside the edges: untouched
    // Without a place for the size the search is not made and the factor is 1, as it is for a file
    // with an empty edge.
    EXPECT_EQ(DGImageIORequest::subSampleBetweenSizeEdge(256, 400, nullptr, { 4000, 3000 }), 1u);
    EXPECT_EQ(DGImageIORequest::subSampleBetweenSizeEdge(256, 400, &out, { 0, 3000 }), 1u);
}

TEST(DGImageIORequestMaths, TypeNamesAndPlainFunctions)
{
    // Codes 5 to 7 share the name of the general image type, so a name cannot be turned back into
    // its code.
    const char* names[] = { "Unknown", "RAW", "JPEG", "TIFF", "PDF", "Image", "Image", "Image" };
    for (int64_t code = 0; code < 8; ++code)
        EXPECT_STREQ(DGImageSourceTypeName(code), names[code]) << code;
    EXPECT_STREQ(DGImageSourceTypeName(-1), "Unknown");
    EXPECT_TRUE(DGShouldUseJpegOptimization());
    EXPECT_EQ(DGDescribeCGImageSourceRef(nullptr), "NULL Image Source");
    const fnd::Dictionary* defaults = DGImageIORequest::defaultImageSourceOptions();
    ASSERT_TRUE(defaults);
    // The defaults are one shared dictionary, the same object on each call, so callers must not
    // change it.
    EXPECT_EQ(defaults, DGImageIORequest::defaultImageSourceOptions());
    EXPECT_EQ(defaults->count(), 1u);
    // The cast only satisfies the helper's parameter type; the dictionary is just read.
    EXPECT_FALSE(ioRequestOption(const_cast<fnd::Dictionary*>(defaults), iio::kCGImageSourceShouldCache).boolValue());
    EXPECT_EQ(DGImageIORequest::defaultImageIOMethodVersion(), "2");
    // The default is shared by the whole process. It is set back to "2" below because later tests
    // in the same run count on that value.
    DGImageIORequest::setDefaultImageIOMethodVersion("1");
    EXPECT_EQ(DGImageIORequest::defaultImageIOMethodVersion(), "1");
    DGImageIORequest::setDefaultImageIOMethodVersion("2");
    // This form takes a key and a size but no separate file, and for this key it gives no request,
    // so the result has to be checked before use.
    EXPECT_FALSE(DGImageIORequest::createWithKey(DGFileKey::createWithFile(
        XTFile::fileWithPath(fnd::String("/x.jpg")).get(), kDGFormatARGB8, 0, nullptr), DGSize_st { 10, 10 }));
}

// Subsample 0 picks the factor from the key's size; the file is decoded at
// that factor and the key follows the decoded size when it differs.
TEST_F(IORequestFiles, FactorFromTheKeyAndKeyFromTheDecode)
{
    auto exact = write("exact.jpg", 600, 400, iio::kUTTypeJPEG);
    // 600 / 150 is exactly 4, so the decoded image has the key's size and the key does not need to
    // change.
    auto request = DGImageIORequest::createWithKey(key(exact.get(), { 150, 100 }), exact.get());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->subSampleFactor(), 4u);
    EXPECT_EQ(request->size().width, 150u);
    EXPECT_EQ(request->size().height, 100u);
    // imageSize and originalMasterSize describe the file, while size describes the key, so the two
    // differ by the factor.
    EXPECT_EQ(request->imageSize().width, 600u);
    EXPECT_EQ(request->originalMasterSize().height, 400u);
    EXPECT_TRUE(request->canTile());
    EXPECT_TRUE(request->isTier3Request());
    EXPECT_TRUE(request->extendRAW());
    cg::Image* image = request->CGImage(); // the source closed after creation opens again
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 150u);
    EXPECT_EQ(ioRequestOption(request->imageSourceOptions(), iio::kCGImageSourceSubsampleFactor).integerValue(), 4);
    EXPECT_TRUE(ioRequestOption(request->imageSourceOptions(), iio::kCGImageSourceShouldPreferRGB32).boolValue());
    // An ARGB8 page decodes with the padding byte first, in its own layout.
    EXPECT_TRUE(ioRequestOption(request->imageSourceOptions(), iio::kCGImageSourceShouldPreferRGB32SkipFirst).boolValue());
    EXPECT_EQ(image->alphaInfo(), 2u); // premultiplied first: the pad byte read as opaque alpha
    auto rgba = DGImageIORequest::createWithKey(key(exact.get(), { 150, 100 }, kDGFormatRGBA8), exact.get());
    ASSERT_TRUE(rgba);
    // The option is absent for RGBA8, not set to false. The padding byte then comes last, and the
    // alpha follows it there: 1 is premultiplied last.
    EXPECT_FALSE(ioRequestOption(rgba->imageSourceOptions(), iio::kCGImageSourceShouldPreferRGB32SkipFirst));
    ASSERT_TRUE(rgba->CGImage());
    EXPECT_EQ(rgba->CGImage()->alphaInfo(), 1u);
    EXPECT_FALSE(ioRequestOption(request->imageSourceOptions(), iio::kCGImageSourceShouldCache).boolValue());
    EXPECT_FALSE(request->hasError());

    // A key of 140 x 90 also gets factor 4, but the file decodes to 150 x 100 then.
    auto other = DGImageIORequest::createWithKey(key(exact.get(), { 140, 90 }), exact.get());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->subSampleFactor(), 4u);
    cg::Image* otherImage = other->CGImage();
    ASSERT_TRUE(otherImage);
    EXPECT_EQ(otherImage->width(), 150u);
    // The size is read after CGImage, because it is the decode that corrects the key. The format
    // of the key stays as it was asked for.
    EXPECT_EQ(other->size().width, 150u);
    EXPECT_EQ(other->size().height, 100u);
    EXPECT_EQ(other->imageKey()->resolution().width, 150u);
    EXPECT_EQ(other->format(), kDGFormatARGB8);

    // Subsample 1 with a smaller key: the key becomes the file's full size.
    auto full = DGImageIORequest::createWithKey(key(exact.get(), { 150, 100 }), exact.get(), DGZeroSize, 1,
        std::nullopt, nullptr, nullptr);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->subSampleFactor(), 1u);
    EXPECT_EQ(full->size().width, 600u);
    EXPECT_EQ(full->size().height, 400u);
}

// A JPEG decoded with its pad byte reads it as opaque alpha; a TIFF of the
// same layout is left as the library decodes it. Pixels equal a direct decode.
TEST_F(IORequestFiles, JPEGPadByteBecomesAlphaTIFFUnchanged)
{
    auto jpeg = write("pad.jpg", 40, 30, iio::kUTTypeJPEG);
    auto request = DGImageIORequest::createWithKey(key(jpeg.get(), { 40, 30 }, kDGFormatRGBA8), jpeg.get());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->imageSourceType(), kDGImageSourceTypeJPEG);
    cg::Image* image = request->CGImage();
    ASSERT_TRUE(image);
    // A second decode of the same file straight through the image library serves as the reference.
    auto direct = iio::ImageSource::createWithURL(jpeg->path().utf8());
    auto decoded = direct->createImageAtIndex(0, fnd::Value(fnd::Dictionary::create(
        { { fnd::Value(fnd::String(iio::kCGImageSourceShouldPreferRGB32)), fnd::Value(true) } })));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->alphaInfo(), 5u); // skip last
    EXPECT_EQ(image->alphaInfo(), 1u);   // premultiplied last
    // The mask removes the alpha bits, the only part of the layout that may differ. The byte order
    // and the other flags have to match the direct decode.
    EXPECT_EQ(image->bitmapInfo() & ~uint32_t(0x1F), decoded->bitmapInfo() & ~uint32_t(0x1F));
    std::vector<uint8_t> got(image->bytesPerRow() * 30), want(decoded->bytesPerRow() * 30);
    // The copy returns the number of bytes written. Comparing it with the buffer's size makes sure
    // that the later comparison does not run over bytes never filled.
    ASSERT_EQ(DGCopyCGImageToBuffer(image, got.data(), image->bytesPerRow()), got.size());
    ASSERT_EQ(DGCopyCGImageToBuffer(decoded.get(), want.data(), decoded->bytesPerRow()), want.size());
    EXPECT_EQ(got, want);
    // Byte 3 is the padding of the first RGBA pixel. It has to be 0xFF, because it is now read as
    // alpha and any other value would make the pixel partly transparent.
    EXPECT_EQ(got[3], 0xFF);
    // The request hands out the image's own provider and not one of its own making.
    EXPECT_EQ(request->CGDataProvider(), image->dataProvider().get());
    auto session = request->CGAccessSession();
    ASSERT_TRUE(session);
    uint8_t first[4];
    EXPECT_EQ(session->getBytes(first, 4), 4u);
    EXPECT_EQ(std::memcmp(first, got.data(), 4), 0);

    // An ARGB8 key: the pad byte first, as opaque alpha ahead of the same colour bytes.
    auto argb = DGImageIORequest::createWithKey(key(jpeg.get(), { 40, 30 }), jpeg.get());
    ASSERT_TRUE(argb);
    cg::Image* leading = argb->CGImage();
    ASSERT_TRUE(leading);
    EXPECT_EQ(leading->alphaInfo(), 2u); // premultiplied first
    std::vector<uint8_t> lead(leading->bytesPerRow() * 30);
    ASSERT_EQ(DGCopyCGImageToBuffer(leading, lead.data(), leading->bytesPerRow()), lead.size());
    // Equal sizes over the same 30 rows mean equal row lengths, which lets one index address the
    // same pixel in both buffers.
    ASSERT_EQ(lead.size(), got.size());
    // Each step is one pixel of four bytes: the leading one starts with 0xFF followed by its
    // colours, the other has its colours first. So lead[i + 1] to lead[i + 3] match got[i] to
    // got[i + 2].
    for (size_t i = 0; i < got.size(); i += 4) {
        ASSERT_EQ(lead[i], 0xFF) << i;
        ASSERT_EQ(std::memcmp(&lead[i + 1], &got[i], 3), 0) << i;
    }

    auto tiff = write("pad.tif", 40, 30, iio::kUTTypeTIFF);
    auto tiffRequest = DGImageIORequest::createWithKey(key(tiff.get(), { 40, 30 }), tiff.get());
    ASSERT_TRUE(tiffRequest);
    // A TIFF file gets the general image type here, not the TIFF one, so the treatment of the
    // padding byte for JPEG does not apply to it.
    EXPECT_EQ(tiffRequest->imageSourceType(), kDGImageSourceTypeImage);
    cg::Image* tiffImage = tiffRequest->CGImage();
    ASSERT_TRUE(tiffImage);
    // Decoded with the request's own options, so that any difference in the layout could only come
    // from what the request does after the decode.
    auto tiffDirect = iio::ImageSource::createWithURL(tiff->path().utf8())->createImageAtIndex(0,
        fnd::Value::retain(tiffRequest->imageSourceOptions()));
    ASSERT_TRUE(tiffDirect);
    EXPECT_EQ(tiffImage->bitmapInfo(), tiffDirect->bitmapInfo());
}

// Options follow the source type; a change of extendRAW rebuilds them.
TEST_F(IORequestFiles, OptionsByTypeAndExtendRAWRebuild)
{
    auto jpeg = write("raw.jpg", 32, 32, iio::kUTTypeJPEG);
    auto reconstruction = fnd::Dictionary::create({ { fnd::Value(fnd::String(iio::kCGImageSourceSharpenEnabled)), fnd::Value(true) } });
    // The factor, the method version and the reconstruction options are given outright, so each
    // can be looked for in the dictionaries below.
    auto request = DGImageIORequest::createWithKey(key(jpeg.get(), { 32, 32 }), jpeg.get(), { 32, 32 }, 1,
        fnd::String("1"), reconstruction.get(), nullptr);
    ASSERT_TRUE(request);
    request->setImageSourceType(kDGImageSourceTypeRAW); // treated as a RAW file from here
    request->setExtendRAW(true);
    request->closeImageSource();
    EXPECT_TRUE(request->isRAW());
    fnd::Dictionary* options = request->imageSourceOptions();
    EXPECT_TRUE(ioRequestOption(options, iio::kCGImageSourceShouldExtendRaw).boolValue());
    fnd::Ref<fnd::Dictionary> passed = ioRequestOption(options, iio::kCGImageSourceRawReconstructionOptions).asDictionary();
    ASSERT_TRUE(passed);
    EXPECT_TRUE(passed->isEqualToDictionary(*reconstruction));
    fnd::Value version = ioRequestOption(options, iio::kCGImageSourceShouldUseMethodVersion);
    // Version "1" reaches the options as a number, though the request was given a string.
    EXPECT_FALSE(version.isString());
    EXPECT_EQ(version.integerValue(), 1);
    // The request for 32-bit pixels belongs to the other types and is left out for RAW, whatever
    // the key's format.
    EXPECT_FALSE(ioRequestOption(options, iio::kCGImageSourceShouldPreferRGB32));
    EXPECT_EQ(request->imageSourceOptions(), options); // kept while extendRAW stays

    // Changing this value makes the next call build new options. The extended range and the
    // reconstruction options go together, while the method version and the factor stay.
    request->setExtendRAW(false);
    // The pointer taken earlier belongs to the dictionary that has now been replaced, so it is not
    // used again from here on.
    fnd::Dictionary* rebuilt = request->imageSourceOptions();
    ASSERT_TRUE(rebuilt);
    EXPECT_FALSE(ioRequestOption(rebuilt, iio::kCGImageSourceShouldExtendRaw));
    EXPECT_FALSE(ioRequestOption(rebuilt, iio::kCGImageSourceRawReconstructionOptions));
    EXPECT_EQ(ioRequestOption(rebuilt, iio::kCGImageSourceShouldUseMethodVersion).integerValue(), 1);
    EXPECT_EQ(ioRequestOption(rebuilt, iio::kCGImageSourceSubsampleFactor).integerValue(), 1);
    fnd::Ref<fnd::Dictionary> withoutExtend = request->imagePropertiesWithoutExtendRAW();
    EXPECT_TRUE(withoutExtend);

    // setImageSourceOptions keeps a copy and does not touch the extendRAW mark.
    auto custom = fnd::Dictionary::create({ { fnd::Value(fnd::String("custom")), fnd::Value(7) } });
    // The custom options stay in place because extendRAW has not changed since the last build; a
    // change of it would be the signal to build them anew.
    request->setImageSourceOptions(custom.get());
    EXPECT_NE(request->imageSourceOptions(), custom.get());
    EXPECT_EQ(ioRequestOption(request->imageSourceOptions(), "custom").integerValue(), 7);

    request->setImageSourceType(kDGImageSourceTypeRGB32);
    // This builds a new dictionary from the current type and leaves aside the custom one just
    // installed, which is why it can show the effect of the new type.
    fnd::Ref<fnd::Dictionary> rgb32 = request->newImageOptions();
    EXPECT_TRUE(ioRequestOption(rgb32.get(), iio::kCGImageSourceShouldPreferRGB32).boolValue());
    request->setImageSourceType(kDGImageSourceTypeJPEG);
    // Properties without the extended range exist only for RAW. The same call gave a dictionary
    // while the type was RAW and gives null once it is JPEG.
    EXPECT_FALSE(request->imagePropertiesWithoutExtendRAW());

    // A three-component format asks for no 32-bit pixels.
    auto rgbRequest = DGImageIORequest::createWithKey(key(jpeg.get(), { 32, 32 }, kDGFormatRGB8), jpeg.get());
    ASSERT_TRUE(rgbRequest);
    EXPECT_FALSE(ioRequestOption(rgbRequest->imageSourceOptions(), iio::kCGImageSourceShouldPreferRGB32));
}

// PDF sources are recognised but not rasterised: the options carry the DPI
// and the factor, and image creation fails with the engine's error, the log
// naming the step, the file and the image library's own reason.
TEST_F(IORequestFiles, PDFOptionsAndImageCreationError)
{
    // Just enough of a PDF for the image library to recognise the type; it has no page that could
    // be drawn.
    auto pdf = writeBytes("page.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
    auto request = DGImageIORequest::createWithKey(key(pdf.get(), { 100, 100 }), pdf.get(), { 100, 100 }, 1,
        std::nullopt, nullptr, nullptr);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->imageSourceType(), kDGImageSourceTypePDF);
    fnd::Dictionary* options = request->imageSourceOptions();
    EXPECT_EQ(ioRequestOption(options, iio::kCGImageSourceRasterizationDPI).integerValue(), 150);
    EXPECT_EQ(ioRequestOption(options, iio::kCGImageSourceSubsampleFactor).integerValue(), 1);
    EXPECT_FALSE(ioRequestOption(options, iio::kCGImageSourceShouldPreferRGB32));
    // Recognising the type and building the options is no error. The request fails only when the
    // image itself is asked for.
    EXPECT_FALSE(request->hasError());
    // Created just before the call that fails, so that it catches the messages of that call.
    lumtest::LogCapture log;
    EXPECT_FALSE(request->CGImage());
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->errorCode(), kDGErrorCreatingCGImageCode);
    // The error also marks the request as aborted, so both have to be looked at together.
    EXPECT_TRUE(request->isAborted());
    // The message ends in a colon and a space, after which the image library's reason follows. The
    // count of 1 also makes sure that the failure is not logged twice.
    EXPECT_EQ(log.count("decoding the image of " + pdf->path().str() + " failed: "), 1u);
    EXPECT_EQ(log.count("PDF pages are not rasterised"), 1u);
}

TEST_F(IORequestFiles, MissingFileKeepsZeroSizeAndRecordsTheError)
{
    auto file = missing();
    // A request is made even though the file does not exist. The failure shows later, when the
    // source or the image is asked for.
    auto request = DGImageIORequest::createWithKey(key(file.get(), { 64, 48 }), file.get());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->originalMasterSize().width, 0u);
    EXPECT_EQ(request->size().width, 64u); // the key stays as asked
    EXPECT_FALSE(request->CGImageSource());
    EXPECT_FALSE(request->CGImage());
    // The provider and the session come from the image, so without one they are null as well and
    // callers have to check them.
    EXPECT_FALSE(request->CGDataProvider());
    EXPECT_FALSE(request->CGAccessSession());
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->errorCode(), 0x3011000Du);
    // With no source to ask, the type falls back to the general one and not to Unknown.
    EXPECT_EQ(request->imageSourceType(), kDGImageSourceTypeImage);
    EXPECT_FALSE(request->imageProperties());
    // The class-side questions report a file they cannot read through their result: the nil format
    // and no colour space.
    EXPECT_EQ(DGImageIORequest::formatForFile(file.get()), kDGFormatNil);
    EXPECT_FALSE(DGImageIORequest::colorSpaceForFile(file.get(), kDGFormatARGB8));
    // A null file is different from a missing one: no request is made at all.
    EXPECT_FALSE(DGImageIORequest::createWithKey(key(file.get(), { 64, 48 }), nullptr));
}

// Properties survive a close; the copy carries the request's facts but not
// its source; the text names the path and the type.
TEST_F(IORequestFiles, CloseReopenCopyAndText)
{
    auto png = write("photo.png", 48, 32, iio::kUTTypePNG);
    auto request = DGImageIORequest::createWithKey(key(png.get(), { 48, 32 }), png.get(), DGZeroSize, 0,
        fnd::String("2"), nullptr, DGColorSpace::newsRGBColorSpace().get());
    ASSERT_TRUE(request);
    fnd::Dictionary* properties = request->imageProperties();
    ASSERT_TRUE(properties);
    EXPECT_EQ(ioRequestOption(properties, iio::kCGImagePropertyPixelWidth).integerValue(), 48);
    ASSERT_TRUE(request->CGImage());
    request->closeImageSource();
    // The same pointer comes back after the close, so the properties are kept by the request and
    // do not depend on an open source.
    EXPECT_EQ(request->imageProperties(), properties);
    // Asking for the image opens the source again, which the next line confirms.
    ASSERT_TRUE(request->CGImage());
    EXPECT_TRUE(request->CGImageSource());

    // copyRequest returns a more general type, so the cast also checks that the copy is of the
    // same class.
    auto copy = fnd::dynamicRefCast<DGImageIORequest>(request->copyRequest());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), request.get());
    EXPECT_EQ(copy->path(), request->path());
    // The copy has a file object of its own for the same path, while the colour space further down
    // is shared.
    EXPECT_NE(copy->file(), request->file());
    ASSERT_TRUE(copy->methodVersion());
    EXPECT_EQ(*copy->methodVersion(), "2");
    EXPECT_EQ(copy->imageSourceType(), request->imageSourceType());
    EXPECT_EQ(copy->subSampleFactor(), request->subSampleFactor());
    EXPECT_EQ(copy->originalMasterSize().width, 48u);
    EXPECT_EQ(copy->fileColorSpace(), request->fileColorSpace());
    ASSERT_TRUE(copy->imageProperties());
    EXPECT_TRUE(copy->imageProperties()->isEqualToDictionary(*properties));
    // Equal in content but a separate dictionary, so the copy does not depend on the original's.
    EXPECT_NE(copy->imageProperties(), properties);
    EXPECT_TRUE(copy->canTile());

    // Read while the source is open, because the text looked for below includes the source's
    // address, type and status.
    const std::string text(request->description().utf8());
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(text.rfind("<DGImageIORequest:0x", 0), 0u) << text;
    EXPECT_NE(text.find(" Path:" + std::string(png->path().utf8())), std::string::npos);
    EXPECT_NE(text.find("\tImage Type: Image\n"), std::string::npos);
    EXPECT_NE(text.find("\tImage Size: "), std::string::npos);
    EXPECT_NE(text.find("<CGImageSourceRef: 0x"), std::string::npos);
    EXPECT_NE(text.find("Type: public.png, status:0 image status:0 properties: "), std::string::npos);
    EXPECT_EQ(text.back(), '>');
}

// A DNG is a RAW source: the request reads it with the extended range and the
// method version, and without the extended range for its size.
TEST_F(IORequestFiles, DNGIsReadAsRAW)
{
    auto dng = writeBytes("camera.dng", dgtest::linearDNG(64, 48));
    auto source = iio::ImageSource::createWithURL(dng->path().utf8());
    ASSERT_TRUE(source);
    // Checks the ground for the rest of the test: if the library does not take the file for RAW,
    // the test stops here and prints the type it found.
    ASSERT_TRUE(DGImageSourceIsRaw(source.get())) << source->type();
    auto request = DGImageIORequest::createWithKey(key(dng.get(), { 64, 48 }, kDGFormatRGBA16), dng.get(),
        DGZeroSize, 0, fnd::String("2"), nullptr, nullptr);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->imageSize().width, 64u);
    EXPECT_EQ(request->imageSize().height, 48u);
    // With no size and factor 0 given, the request worked the factor out itself: the key is as
    // large as the file, so it is 1.
    EXPECT_EQ(request->subSampleFactor(), 1u);
    EXPECT_TRUE(request->isRAW());
    EXPECT_EQ(request->imageSourceType(), kDGImageSourceTypeRAW);
    fnd::Dictionary* options = request->imageSourceOptions();
    EXPECT_TRUE(ioRequestOption(options, iio::kCGImageSourceShouldExtendRaw).boolValue());
    // Unlike version "1", which is passed as a number, "2" stays a string in the options.
    EXPECT_EQ(ioRequestOption(options, iio::kCGImageSourceShouldUseMethodVersion).asString(), "2");
    EXPECT_FALSE(ioRequestOption(options, iio::kCGImageSourceShouldPreferRGB32));
    cg::Image* image = request->CGImage();
    ASSERT_TRUE(image);
    // The 16 bits fit the RGBA16 key, so the RAW data is not brought down to 8 bits on the way.
    EXPECT_EQ(image->bitsPerComponent(), 16u);
    EXPECT_EQ(image->width(), 64u);
    EXPECT_TRUE(request->imagePropertiesWithoutExtendRAW());
    EXPECT_FALSE(request->hasError());
}

TEST_F(IORequestFiles, ClassSideFormatAndColourSpace)
{
    auto jpeg = write("class.jpg", 20, 10, iio::kUTTypeJPEG);
    EXPECT_EQ(DGImageIORequest::formatForFile(jpeg.get()), kDGFormatRGBA8); // RGBX read as opaque RGBA
    // The class-side call opens the file for itself, so no request is needed to learn the colour
    // space.
    auto space = DGImageIORequest::colorSpaceForFile(jpeg.get(), kDGFormatRGB8);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->componentCount(), 3u);
}

TEST_F(IORequestFiles, ThumbnailRequests)
{
    auto jpeg = write("thumb.jpg", 400, 200, iio::kUTTypeJPEG);
    // The key is half the size of the 400 x 200 file, a case in which a plain request would choose
    // factor 2.
    auto fileKey = key(jpeg.get(), { 200, 100 });
    auto source = iio::ImageSource::createWithURL(jpeg->path().utf8());
    auto request = DGImageIOThumbnailRequest::createWithFileKey(fileKey.get(), source);
    ASSERT_TRUE(request);
    // A source given by the caller is used as it is, not opened a second time.
    EXPECT_EQ(request->CGImageSource(), source.get());
    EXPECT_FALSE(request->useEmbeddedJPEG() || request->embeddedJPEGOnly() || request->keepJPEGCompressed()
        || request->allowSmallerSize());
    // A thumbnail request starts with the extended range and tiling off, where a plain one has
    // both on.
    EXPECT_FALSE(request->extendRAW());
    EXPECT_FALSE(request->canTile());
    EXPECT_TRUE(request->isUserInteractionTask());
    EXPECT_FALSE(request->isRAW());
    // The factor stays 1 because a thumbnail is made smaller through its maximum pixel size, and
    // the options accordingly carry no factor.
    EXPECT_EQ(request->subSampleFactor(), 1u);
    EXPECT_EQ(request->size().width, 200u); // the key's size is the image size: no re-key
    // The limit is the longer edge of the key, here the larger of 200 and 100.
    EXPECT_EQ(request->thumbnailMaxPixelSize(), 200u);

    fnd::Dictionary* options = request->imageSourceOptions();
    EXPECT_EQ(ioRequestOption(options, iio::kCGImageSourceThumbnailMaxPixelSize).integerValue(), 200);
    EXPECT_FALSE(ioRequestOption(options, iio::kCGImageSourceSubsampleFactor));
    EXPECT_FALSE(ioRequestOption(options, iio::kCGImageSourceCreateThumbnailFromImageIfAbsent));

    request->setUseEmbeddedJPEG(true);
    request->setKeepJPEGCompressed(true);
    // The flags have changed since the options were last read, so the test builds new ones instead
    // of asking for those the request holds.
    fnd::Ref<fnd::Dictionary> embedded = request->newImageOptions();
    fnd::Value ifAbsent = ioRequestOption(embedded.get(), iio::kCGImageSourceCreateThumbnailFromImageIfAbsent);
    // Presence is checked before the value, since a missing option would read as false too.
    // Present and false tells the image library not to make a thumbnail from the full image when
    // the file has none embedded.
    ASSERT_TRUE(ifAbsent);
    EXPECT_FALSE(ifAbsent.boolValue());
    EXPECT_EQ(ioRequestOption(embedded.get(), iio::kCGImageSourceRawPropertiesHint).asString(), "ImportOnly");

    request->setAllowSmallerSize(true);
    // Three of the four flags are on and embeddedJPEGOnly is off, so a copy that mixed that flag
    // up with another would be noticed.
    auto copy = fnd::dynamicRefCast<DGImageIOThumbnailRequest>(request->copyRequest());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->useEmbeddedJPEG());
    EXPECT_FALSE(copy->embeddedJPEGOnly());
    EXPECT_TRUE(copy->keepJPEGCompressed());
    EXPECT_TRUE(copy->allowSmallerSize());
    EXPECT_FALSE(copy->extendRAW());

    const std::string text(request->description().utf8());
    // The thumbnail's own flags come first and the plain request's text follows inside, so a
    // change to that text's opening breaks this check as well.
    EXPECT_EQ(text.rfind("<DGImageIOThumbnailRequest: Use Embedded JPEG: YES Embedded JPEG Only: NO Keep JPEG "
                         "Compressed: YES Allow Smaller Size: YES\n\t<DGImageIORequest:",
                  0),
        0u)
        << text;
    // Without a key there is neither a file nor a size to work from, and no request is made.
    EXPECT_FALSE(DGImageIOThumbnailRequest::createWithFileKey(nullptr));
}
