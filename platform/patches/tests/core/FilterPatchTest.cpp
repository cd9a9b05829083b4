// Image-filter patches made from the Core Image filter registry, images over
// Core Image images, and the registry's answers for every kind of name.

#include "platform/patches/tests/core/TestPatches.hpp"

#include "cg/ColorSpace.hpp"
#include "ci/Context.hpp"
#include "ci/Image.hpp"
#include "fnd/Data.hpp"
#include "qc/Composition.hpp"
#include "qc/Context.hpp"
#include "qc/Image.hpp"
#include "qc/ImageManager.hpp"
#include "qc/PatchManager.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/Scheduler.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

fnd::Ref<qc::Patch> makeFilterPatch(std::string_view name)
{
    qctest::registerTestPatches();
    return qc::PatchManager::shared().createPatchWithName(name);
}

// A w × h opaque sRGB BGRA8 image whose pixel (x, y from the lower left) is
// B = 10 x, G = 10 y, R = 200.
fnd::Ref<qc::Image> gradientImage(int w, int h)
{
    auto buffer = qc::PixelBuffer::create(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), w, h,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = buffer->row(row) + x * 4;
            p[0] = uint8_t(10 * x), p[1] = uint8_t(10 * (h - 1 - row)), p[2] = 200, p[3] = 255;
        }
    return qc::Image::withPixelBuffer(buffer);
}

// The BGRA8 pixel (x, y from the lower left) of an image's whole content.
std::vector<int> pixelAt(const qc::Image& image, int x, int y)
{
    auto buffer = image.createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), {}, nullptr);
    if (!buffer)
        return {};
    const uint8_t* p = buffer->row(buffer->height() - 1 - y) + x * 4;
    return { p[0], p[1], p[2], p[3] };
}

TEST(ImageFilterPatch, RegistryAnswersForEveryKindOfName)
{
    qctest::registerTestPatches();
    struct Case {
        const char* name;
        bool known;
    };
    const Case cases[] = {
        { "TestPass", true }, // registered by the tests
        { "QCClear", true }, // built-in
        { "QCImageCrop", true },
        { "QCImageFilter:CIColorMonochrome", true },
        { "QCImageFilter:CIGaussianBlur", true },
        { "QCImageFilter:CIColorMonochrome", true }, // the record made on the first ask
        { "QCImageFilter:NoSuchFilter", false },
        { "QCImageFilter:", false },
        { "QCImageFilter", false },
        { "qcimagefilter:CIColorMonochrome", false },
        { "CIColorMonochrome", false }, // a filter name is not a patch name
        { "NoSuchPatch", false },
        { "", false },
    };
    auto& manager = qc::PatchManager::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto patch = manager.createPatchWithName(c.name);
        fnd::Value attributes = manager.patchAttributesWithName(c.name);
        EXPECT_EQ(bool(patch), c.known);
        EXPECT_EQ(bool(attributes), c.known);
        if (patch) {
            EXPECT_EQ(patch->className(), c.name);
            EXPECT_EQ(attributes.asDictionary()->objectForKey("name").asString().str(), c.name);
        }
    }
    auto filter = manager.createPatchWithName("QCImageFilter:CIColorMonochrome");
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->executionMode(), qc::ExecutionMode::Processor);
    EXPECT_FALSE(filter->allowsSubpatches());
    EXPECT_EQ(filter->portForKey("_enable"), nullptr);
}

TEST(ImageFilterPatch, PortsFollowTheFiltersInputKeys)
{
    struct PortCase {
        const char* patch;
        const char* key;
        qc::PortType type;
        double number; // the default of number ports
    };
    const PortCase cases[] = {
        { "QCImageFilter:CIColorMonochrome", "inputImage", qc::PortType::Image, 0 },
        { "QCImageFilter:CIColorMonochrome", "inputIntensity", qc::PortType::Number, 1 },
        { "QCImageFilter:CIColorMonochrome", "inputColor", qc::PortType::Color, 0 },
        // Component count from the rectangle type.
        { "QCImageFilter:CICrop", "inputRectangle_X", qc::PortType::Number, ci::kRectInfinite.origin.x },
        { "QCImageFilter:CICrop", "inputRectangle_W", qc::PortType::Number, ci::kRectInfinite.size.height },
        // Untyped vectors: the count of their default, (1, 0, 0, 0) here.
        { "QCImageFilter:CIColorMatrix", "inputRVector_X", qc::PortType::Number, 1 },
        { "QCImageFilter:CIColorMatrix", "inputRVector_W", qc::PortType::Number, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.patch) + " " + c.key);
        auto patch = makeFilterPatch(c.patch);
        ASSERT_TRUE(patch);
        qc::Port* port = patch->portForKey(c.key);
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(port->isInput());
        EXPECT_EQ(port->portType(), c.type);
        if (c.type == qc::PortType::Number) {
            EXPECT_EQ(port->doubleValue(), c.number);
        }
        qc::Port* output = patch->portForKey("outputImage");
        ASSERT_NE(output, nullptr);
        EXPECT_FALSE(output->isInput());
        EXPECT_EQ(output->portType(), qc::PortType::Image);
    }
    auto monochrome = makeFilterPatch("QCImageFilter:CIColorMonochrome");
    EXPECT_EQ(monochrome->portForKey("inputColor")->colorValue(), (qc::Color { 0.6f, 0.45f, 0.3f, 1 }));
    // A vector is only its component ports; an affine transform has no port kind.
    auto crop = makeFilterPatch("QCImageFilter:CICrop");
    EXPECT_EQ(crop->portForKey("inputRectangle"), nullptr);
    auto clamp = makeFilterPatch("QCImageFilter:CIAffineClamp");
    ASSERT_TRUE(clamp);
    EXPECT_EQ(clamp->portForKey("inputTransform"), nullptr);
    EXPECT_NE(clamp->portForKey("inputImage"), nullptr);
}

// A filter chain as the renderer builds it: the image into a filter, the
// filter's output cut back by "QCImageCrop" to the image's size.
struct FilterChain {
    fnd::Ref<qc::Patch> root = makeFilterPatch("QCPatch");
    fnd::Ref<qc::Patch> filter;
    fnd::Ref<qc::Patch> crop = makeFilterPatch("QCImageCrop");
    fnd::Ref<qc::Context> context = qc::Context::create();

    explicit FilterChain(std::string_view filterName) : filter(makeFilterPatch(filterName))
    {
        root->addSubpatch(filter, "filter");
        root->addSubpatch(crop, "crop");
        root->createConnection(filter->portForKey("outputImage"), crop->portForKey("inputImage"), "toCrop");
        root->createProxyPort(filter->portForKey("inputImage"), "inputImage");
        root->createProxyPort(crop->portForKey("outputImage"), "outputImage");
    }
};

TEST(ImageFilterPatch, RunsAFilterByNameAndForwardsMetadata)
{
    FilterChain chain("QCImageFilter:CICrop");
    auto image = gradientImage(4, 3);
    image->setMetadata(fnd::Value(true), "shader", true);
    image->setMetadata(fnd::Value(7.0), "timeStamp", false);
    chain.root->portForKey("inputImage")->setImageValue(image);
    // CICrop to (1, 1, 2, 2): the filter's image starts at 1, 1.
    const double rect[] = { 1, 1, 2, 2 };
    for (int i = 0; i < 4; ++i)
        chain.filter->portForKey(std::string("inputRectangle_") + "XYZW"[i])->setDoubleValue(rect[i]);
    chain.crop->portForKey("inputRectangle_Z")->setDoubleValue(4);
    chain.crop->portForKey("inputRectangle_W")->setDoubleValue(3);
    qc::Scheduler scheduler(chain.context, chain.root);
    ASSERT_TRUE(scheduler.runPass(0));

    auto filtered = chain.filter->portForKey("outputImage")->imageValue();
    ASSERT_TRUE(filtered);
    EXPECT_TRUE(filtered->ciImage());
    EXPECT_EQ(filtered->bounds(), (fnd::Rect { { 1, 1 }, { 2, 2 } }));
    EXPECT_TRUE(filtered->metadataForKey("shader").boolValue());
    EXPECT_FALSE(filtered->metadataForKey("timeStamp"));
    // Pixels keep their place: the content's lower left is pixel (1, 1).
    EXPECT_EQ(pixelAt(*filtered, 0, 0), (std::vector<int> { 10, 10, 200, 255 }));
    EXPECT_EQ(pixelAt(*filtered, 1, 1), (std::vector<int> { 20, 20, 200, 255 }));
    // The crop in the image's own coordinates keeps what lies inside the
    // original rectangle, and the forwarded metadata.
    auto out = chain.root->portForKey("outputImage")->imageValue();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->bounds(), filtered->bounds());
    EXPECT_TRUE(out->metadataForKey("shader").boolValue());

    // A changed input reruns the filter; an empty rectangle gives no image.
    chain.filter->portForKey("inputRectangle_Z")->setDoubleValue(0);
    ASSERT_TRUE(scheduler.runPass(1));
    EXPECT_FALSE(chain.filter->portForKey("outputImage")->imageValue());
    // No input image: no output image.
    chain.filter->portForKey("inputRectangle_Z")->setDoubleValue(2);
    chain.root->portForKey("inputImage")->setImageValue(nullptr);
    ASSERT_TRUE(scheduler.runPass(2));
    EXPECT_FALSE(chain.root->portForKey("outputImage")->imageValue());
}

TEST(ImageFilterPatch, ColourAndVectorPortsReachTheFilter)
{
    // CIColorMatrix with R and B swapped; the bias adds 0.2 to green.
    auto patch = makeFilterPatch("QCImageFilter:CIColorMatrix");
    ASSERT_TRUE(patch);
    auto set = [&](const char* vector, double x, double y, double z, double w) {
        const double v[] = { x, y, z, w };
        for (int i = 0; i < 4; ++i)
            patch->portForKey(std::string(vector) + "_" + "XYZW"[i])->setDoubleValue(v[i]);
    };
    set("inputRVector", 0, 0, 1, 0);
    set("inputBVector", 1, 0, 0, 0);
    set("inputBiasVector", 0, 0.2, 0, 0);
    auto root = makeFilterPatch("QCPatch");
    root->addSubpatch(patch, "matrix");
    root->createProxyPort(patch->portForKey("outputImage"), "matrixImage"); // pulls the processor
    auto buffer = qc::PixelBuffer::create(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), 1, 1,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
    const uint8_t pixel[4] = { 255, 0, 0, 255 }; // opaque blue
    std::memcpy(buffer->row(0), pixel, 4);
    patch->portForKey("inputImage")->setImageValue(qc::Image::withPixelBuffer(buffer));
    qc::Scheduler scheduler(qc::Context::create(), root);
    ASSERT_TRUE(scheduler.runPass(0));
    auto out = patch->portForKey("outputImage")->imageValue();
    ASSERT_TRUE(out);
    auto p = pixelAt(*out, 0, 0);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_LE(p[0], 1); // blue moved to red
    EXPECT_GE(p[2], 254);
    EXPECT_GT(p[1], 20); // the bias lifted green
    EXPECT_EQ(p[3], 255);

    // A colour port: monochrome at full intensity with a pure red tint.
    auto mono = makeFilterPatch("QCImageFilter:CIColorMonochrome");
    root->addSubpatch(mono, "mono");
    root->createProxyPort(mono->portForKey("outputImage"), "monoImage");
    mono->portForKey("inputColor")->setColorValue(1, 0, 0, 1);
    mono->portForKey("inputImage")->setImageValue(gradientImage(1, 1));
    ASSERT_TRUE(scheduler.runPass(1));
    auto tinted = mono->portForKey("outputImage")->imageValue();
    ASSERT_TRUE(tinted);
    auto t = pixelAt(*tinted, 0, 0);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_GT(t[2], 0);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 0);
}

TEST(ImageFilterPatch, FilterPatchRoundTripsThroughAComposition)
{
    auto root = makeFilterPatch("QCPatch");
    auto filter = makeFilterPatch("QCImageFilter:CICrop");
    root->addSubpatch(filter, "crop");
    filter->portForKey("inputRectangle_Z")->setDoubleValue(12);
    auto data = qc::Composition::fromPatch(*root)->data();
    fnd::Ref<fnd::Error> error;
    auto composition = qc::Composition::fromData(data->bytes(), data->length(), &error);
    ASSERT_TRUE(composition);
    bool complete = false;
    auto loaded = composition->createPatch({}, &complete);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(complete);
    auto* node = loaded->nodeForKey("crop");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->className(), "QCImageFilter:CICrop");
    EXPECT_EQ(node->portForKey("inputRectangle_Z")->doubleValue(), 12);
}

TEST(CoreImageImages, InfiniteImagesShowNothingUntilCropped)
{
    auto constant = ci::Image::imageWithColor(1, 0, 0, 1);
    auto image = qc::Image::withCIImage(constant);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelsWide(), 0);
    EXPECT_FALSE(image->createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), {}, nullptr));
    EXPECT_EQ(image->createCIImage().get(), constant.get());
    auto manager = qc::ImageManager::create();
    EXPECT_EQ(manager->createCIImage(*image).get(), constant.get());
    auto cropped = image->createCroppedImage({ { 0, 0 }, { 3, 2 } });
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->bounds(), (fnd::Rect { { 0, 0 }, { 3, 2 } }));
    EXPECT_EQ(pixelAt(*cropped, 2, 1), (std::vector<int> { 0, 0, 255, 255 }));

    EXPECT_FALSE(qc::Image::withCIImage(nullptr));
    EXPECT_FALSE(qc::Image::withCIImage(constant->imageByCroppingToRect({ { 5, 5 }, { 0, 0 } })));
}

TEST(CoreImageImages, ContentRoundTripsThroughCoreImage)
{
    auto image = gradientImage(5, 4);
    auto manager = qc::ImageManager::create();
    auto ciImage = manager->createCIImage(*image);
    ASSERT_TRUE(ciImage);
    EXPECT_EQ(ciImage->extent(), (cg::Rect { { 0, 0 }, { 5, 4 } }));
    // Back through a qc image over it: the same pixels.
    auto again = qc::Image::withCIImage(ciImage);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bounds(), image->bounds());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(pixelAt(*again, x, y), pixelAt(*image, x, y)) << x << "," << y;
    // Scaled and cropped images go through their source's content.
    auto scaled = again->createScaledImage(2, 2);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->pixelsWide(), 10);
    auto half = again->createCroppedImage({ { 1, 1 }, { 2, 2 } });
    ASSERT_TRUE(half);
    EXPECT_EQ(pixelAt(*half, 0, 0), pixelAt(*image, 1, 1));
    EXPECT_FALSE(again->createCroppedImage({ { 9, 9 }, { 2, 2 } }));
}

} // namespace
