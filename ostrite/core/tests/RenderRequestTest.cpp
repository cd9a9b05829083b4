// Render requests: fields, retaining setters, the copy and the text form.

#include "ostrite/core/requests/DGImageRenderRequest.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// An adjustment description as the render pipeline's would answer: a text of
// its own and a copy.
class RenderTestDescription final : public fnd::Object {
public:
    // The text identifies the object: a copy adds a suffix to it, so a test can tell a copied
    // description from a shared one.
    explicit RenderTestDescription(std::string text) : text_(std::move(text)) { }
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override
    {
        // The prefix goes in front of the text, which lets the nesting test see the indentation
        // handed down to it.
        return prefix.appending(fnd::String(text_));
    }
    fnd::Ref<fnd::Object> copy() const override { return fnd::make<RenderTestDescription>(text_ + " (copy)"); }

private:
    std::string text_;
};

// Keys start at the origin with rotation 0 and no colour space; sizes tell them apart, and the
// quality comes back as the request's scaleQuality.
fnd::Ref<DGImageKey> renderTestKey(uint64_t w, uint64_t h, int32_t quality = 0)
{
    return DGImageKey::createWithExtent(DGMakeRect(0, 0, w, h), 0, kDGFormatRGBA16, nullptr, quality);
}

} // namespace

TEST(DGImageRenderRequest, CreationAndRetainingSetters)
{
    auto request = DGImageRenderRequest::createWithKey(renderTestKey(300, 200, 2));
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->isRenderRequest());
    EXPECT_TRUE(request->isTier3Request());
    EXPECT_FALSE(request->isAccelerated());
    EXPECT_EQ(request->scaleQuality(), 2);
    // Without a key no request is made, and the caller gets null.
    EXPECT_FALSE(DGImageRenderRequest::createWithKey(nullptr));

    auto master = DGImageRequest::createWithKey(renderTestKey(3000, 2000));
    auto description = fnd::make<RenderTestDescription>("stack");
    auto raw = fnd::Dictionary::create({ { fnd::Value(fnd::String("version")), fnd::Value(2) } });
    // Taken before the setter runs, so the checks measure the change in references and do not
    // depend on how many creation leaves.
    const int32_t masterRefs = master->retainCount();
    request->setMasterImageRequest(master.get());
    request->setRenderDescription(description.get());
    request->setRawDictionary(raw.get());
    EXPECT_EQ(master->retainCount(), masterRefs + 1);
    EXPECT_EQ(request->masterImageRequest(), master.get());
    EXPECT_EQ(request->renderDescription(), description.get());
    EXPECT_EQ(request->rawDictionary(), raw.get());
    // Setting null releases the old master, which brings the count back to where it began; a
    // setter that kept its reference would leave it one higher.
    request->setMasterImageRequest(nullptr);
    EXPECT_EQ(master->retainCount(), masterRefs);

    request->setIsAborted(true);
    EXPECT_TRUE(request->isAborted());
}

// The copy has its own master request, description and RAW settings, and
// starts with no region, no master size and no acceleration.
TEST(DGImageRenderRequest, CopyClearsTheRenderState)
{
    auto request = DGImageRenderRequest::createWithKey(renderTestKey(300, 200));
    auto master = DGImageRequest::createWithKey(renderTestKey(3000, 2000));
    request->setMasterImageRequest(master.get());
    // The temporary reference ends with this statement, so the description lives on only because
    // the setter retains it.
    request->setRenderDescription(fnd::make<RenderTestDescription>("stack").get());
    request->setRawDictionary(fnd::Dictionary::create({ { fnd::Value(fnd::String("wx")), fnd::Value(0.31) } }).get());
    request->setMasterROI(DGMakeRect(10, 20, 30, 40));
    request->setMasterImageSize({ 3000, 2000 });
    request->setAccelerated(true);

    auto copy = fnd::dynamicRefCast<DGImageRenderRequest>(request->copyRequest());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isRenderRequest());
    ASSERT_TRUE(copy->masterImageRequest());
    // A different object with an equal key: the master request is copied too, so changing the
    // copy's master does not reach the original's.
    EXPECT_NE(copy->masterImageRequest(), master.get());
    EXPECT_TRUE(copy->masterImageRequest()->key()->isEqual(*master->key()));
    ASSERT_TRUE(copy->renderDescription());
    // The suffix proves that the description's own copy method was used.
    EXPECT_EQ(copy->renderDescription()->descriptionWithPrefix(""), "stack (copy)");
    ASSERT_TRUE(copy->rawDictionary());
    // Compares the contents only; the check would also pass if both requests held one dictionary.
    EXPECT_TRUE(copy->rawDictionary()->isEqualToDictionary(*request->rawDictionary()));
    // The region set above was 30 x 40 at (10, 20). Both its size and its origin are reset, so the
    // copy does not inherit a stale part of the master.
    EXPECT_TRUE(DGRectIsEmpty(copy->masterROI()));
    EXPECT_EQ(copy->masterROI().origin.x, 0);
    EXPECT_EQ(copy->masterImageSize().width, 0u);
    EXPECT_FALSE(copy->isAccelerated());
    // The original keeps its state.
    EXPECT_EQ(request->masterROI().size.width, 30u);
    EXPECT_TRUE(request->isAccelerated());

    // A description that does not copy is shared by the copy.
    auto plain = DGImageRenderRequest::createWithKey(renderTestKey(10, 10));
    // A bare object serves as a description without a copy method of its own, and the pointer
    // comparison below shows that it is kept and not lost.
    auto shared = fnd::make<fnd::Object>();
    plain->setRenderDescription(shared.get());
    auto plainCopy = fnd::dynamicRefCast<DGImageRenderRequest>(plain->copyRequest());
    ASSERT_TRUE(plainCopy);
    EXPECT_EQ(plainCopy->renderDescription(), shared.get());
    // A request without a master copies to one without a master.
    EXPECT_FALSE(plainCopy->masterImageRequest());
}

// Each level of the text adds one tab to the prefix it was given. With ">" the headings start with
// ">" and one tab, and the nested description and master request with ">" and two.
TEST(DGImageRenderRequest, TextNestsDescriptionAndMaster)
{
    auto request = DGImageRenderRequest::createWithKey(renderTestKey(300, 200));
    request->setRenderDescription(fnd::make<RenderTestDescription>("stack text").get());
    request->setMasterImageRequest(DGImageRequest::createWithKey(renderTestKey(3000, 2000)).get());
    const std::string text(request->descriptionWithPrefix(">").utf8());
    // The two adjacent literals join into one string: the caller's prefix, then the opening of the
    // text with the object's address.
    EXPECT_EQ(text.rfind(">" "<DGImageRenderRequest:0x", 0), 0u) << text;
    EXPECT_NE(text.find("\n>\tRender Description:\n>\t\tstack text\n>\tMaster Image Request:\n>\t\t"),
        std::string::npos)
        << text;
    // The last character is the closing bracket, so the nested master request does not leave the
    // outer text open.
    EXPECT_EQ(text.back(), '>');
}
