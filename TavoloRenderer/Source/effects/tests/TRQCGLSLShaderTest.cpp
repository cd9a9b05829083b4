// The shader patches: the request each writes, tone combination, a new image
// object over the same content (the incoming image never changes), the same
// output while nothing changes, no input.

#include "TavoloRenderer/Source/effects/shaders/TRQCGLSLShader.hpp"

#include "cg/Color.hpp"
#include "ci/Image.hpp"
#include "qc/Context.hpp"

#include <gtest/gtest.h>

namespace {

using fnd::String;
using fnd::Value;

// A colour image has no bounds of its own in Core Image, so it is cropped to 4 by 4 to give the
// tests a finite size. With a tone, the image already carries a shader request holding just an id,
// as if an earlier shader patch had written it.
fnd::Ref<qc::Image> picture(const char* tone = nullptr)
{
    auto image = qc::Image::withCIImage(ci::Image::imageWithColor(1, 0, 0, 1))->createCroppedImage({ { 0, 0 }, { 4, 4 } });
    if (tone)
        image->setMetadata(Value(fnd::Dictionary::create({ { Value(String("id")), Value(String(tone)) } })), "shader", true);
    return image;
}

fnd::Ref<fnd::Dictionary> requestOf(const fnd::Ref<qc::Image>& image)
{
    return image ? image->metadataForKey("shader").as<fnd::Dictionary>() : nullptr;
}

// A missing request reads as an empty id, so a comparison fails cleanly instead of following a
// null pointer.
std::string idOf(const fnd::Ref<fnd::Dictionary>& request)
{
    return request ? request->objectForKey(Value(String("id"))).stringValue().str() : std::string();
}

// Unlike idOf, this does not check for null, so the request must exist.
double numberOf(const fnd::Ref<fnd::Dictionary>& request, const char* key)
{
    return request->objectForKey(Value(String(key))).doubleValue();
}

// One context serves all runs of a test and the time is 0 in each, so between two runs only the
// ports can differ. That is what makes the checks for the same or a new output object meaningful.
struct Executor {
    fnd::Ref<qc::Context> context = qc::Context::create();
    fnd::Ref<qc::Image> operator()(qc::Patch& patch, const fnd::Ref<qc::Image>& input)
    {
        patch.portForKey("inputImage")->setImageValue(input);
        EXPECT_TRUE(patch.execute(*context, 0, {}));
        return patch.portForKey("outputImage")->imageValue();
    }
};

} // namespace

TEST(TRQCGLSLShader, ARequestOnANewImageOverTheSameContent)
{
    Executor run;
    auto softframe = TRQCGLSLShaderSoftframe::createWithIdentifier();
    ASSERT_TRUE(softframe);
    softframe->portForKey("inputRadius")->setDoubleValue(0.1);
    auto plain = picture();
    auto out = run(*softframe, plain);
    ASSERT_TRUE(out);
    EXPECT_NE(out.get(), plain.get()); // the incoming image, shared upstream, is left alone
    EXPECT_FALSE(plain->metadataForKey("shader"));
    EXPECT_EQ(out->bounds().size.width, 4);
    auto request = requestOf(out);
    ASSERT_TRUE(request);
    EXPECT_EQ(idOf(request), "Softframe");
    EXPECT_DOUBLE_EQ(numberOf(request, "radius"), 0.1);
    EXPECT_EQ(request->objectForKey(Value(String("texture"))).integerValue(), 0);
    // The three entries are the id, the radius and the texture; the count catches any stray key.
    EXPECT_EQ(request->count(), 3u);

    // Unchanged: the same output object; a changed port: a new one.
    EXPECT_EQ(run(*softframe, plain).get(), out.get());
    softframe->portForKey("inputRadius")->setDoubleValue(0.2);
    auto changed = run(*softframe, plain);
    EXPECT_NE(changed.get(), out.get());
    EXPECT_DOUBLE_EQ(numberOf(requestOf(changed), "radius"), 0.2);

    // The patch has already produced images by now, so this also shows that an earlier output is
    // not left on the port once the input goes away.
    EXPECT_FALSE(run(*softframe, nullptr)); // no input, no output
}

TEST(TRQCGLSLShader, TonesJoinTheSoftSpriteAndExposureProgramsOnly)
{
    Executor run;
    auto sepia = picture("Sepia");
    auto softsprite = TRQCGLSLShaderSoftsprite::createWithIdentifier();
    softsprite->portForKey("inputRadius")->setDoubleValue(0.25);
    auto request = requestOf(run(*softsprite, sepia));
    ASSERT_TRUE(request);
    // The tone's id is appended to the patch's own: Softsprite and Sepia give SoftspriteSepia.
    EXPECT_EQ(idOf(request), "SoftspriteSepia");
    EXPECT_DOUBLE_EQ(numberOf(request, "radius"), 0.25);
    EXPECT_EQ(request->objectForKey(Value(String("mask"))).integerValue(), 1);
    EXPECT_EQ(request->count(), 4u);
    EXPECT_EQ(idOf(requestOf(sepia)), "Sepia"); // the input keeps its own request

    auto exposure = TRQCGLSLShaderExposureBrightnessSoftframe::createWithIdentifier();
    exposure->portForKey("inputExposure")->setDoubleValue(1);
    EXPECT_EQ(idOf(requestOf(run(*exposure, picture("Antique")))), "ExposureBrightnessSoftframeAntique");
    // Softframe is a request id but not a tone, so nothing is appended, whereas Antique above is
    // joined on.
    EXPECT_EQ(idOf(requestOf(run(*exposure, picture("Softframe")))), "ExposureBrightnessSoftframe");

    auto saturation = TRQCGLSLShaderSaturation::createWithIdentifier();
    saturation->portForKey("inputSaturation")->setDoubleValue(0.5);
    // The same sepia picture is used again, which works only because the run through the soft
    // sprite left its request alone.
    request = requestOf(run(*saturation, sepia));
    EXPECT_EQ(idOf(request), "Saturation"); // the tone is lost
    EXPECT_DOUBLE_EQ(numberOf(request, "saturation"), 0.5);
}

TEST(TRQCGLSLShader, FadeToColorCarriesAColourObject)
{
    Executor run;
    auto fade = TRQCGLSLShaderFadeToColor::createWithIdentifier();
    fade->portForKey("inputColor")->setColorValue(1, 0, 0, 1);
    fade->portForKey("inputLevel")->setDoubleValue(0.75);
    auto out = run(*fade, picture());
    auto request = requestOf(out);
    ASSERT_TRUE(request);
    EXPECT_EQ(idOf(request), "FadeToColor");
    // The request holds a colour object rather than four numbers, so it is fetched by type. The
    // component count is asserted before the components are indexed.
    auto color = request->objectForKey(Value(String("color"))).as<cg::Color>();
    ASSERT_TRUE(color);
    ASSERT_EQ(color->numberOfComponents(), 4u);
    EXPECT_EQ(color->components()[0], 1);
    EXPECT_EQ(color->components()[1], 0);
    EXPECT_DOUBLE_EQ(numberOf(request, "level"), 0.75);
    // The second picture has the same pixels and the ports are unchanged, so a new output shows
    // that the reuse depends on the image object, not on its content. The first output is still
    // held here, so its address cannot be taken by the new one.
    EXPECT_NE(run(*fade, picture()).get(), out.get()); // another input, another output
}
