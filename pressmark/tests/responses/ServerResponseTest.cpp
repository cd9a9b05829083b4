// Response packages: the choice between the current and the legacy form, the
// legacy payload under "data", method lookup and the dictionary written back.

#include "pressmark/responses/ISServerResponse.hpp"

#include "fnd/PropertyList.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace fnd;

namespace {

// Reports the text if it doesn't parse to a dictionary, but still returns the null result. In the
// brace form of property lists used here, unquoted values such as 1 or success are read as
// strings.
Ref<Dictionary> responseTestPlist(const char* text)
{
    Ref<Dictionary> dictionary = plist::read(text, std::strlen(text)).asDictionary();
    EXPECT_TRUE(dictionary) << text;
    return dictionary;
}

} // namespace

// Without a protocolVersion key the package takes the legacy form. The whole dictionary then
// becomes one response: success = false turns into the status "failure", the customer message
// moves to the response itself, and what remains, here orderId, goes under "data".
TEST(ISServerResponsePackage, LegacyFailureWithoutProtocolVersion)
{
    Ref<Dictionary> dictionary = Dictionary::create({ { "success", false }, { "customerMessage", "Try later" },
        { "orderId", 17 } });
    Ref<ISServerResponsePackage> package = ISServerResponsePackage::responsePackageWithDictionary(dictionary.get());
    ASSERT_TRUE(package);
    ASSERT_TRUE(package->isKindOfClass(ISVantrellServerResponsePackage::staticClass()));
    EXPECT_FALSE(package->statusIsSuccess());
    ASSERT_EQ(package->responses()->count(), 1u);
    // The legacy form carries no method names, so the single response answers for whatever method
    // is asked.
    Ref<ISServerResponse> response = package->responseForMethod("anything");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status().asString(), "failure");
    EXPECT_FALSE(response->statusIsSuccess());
    EXPECT_EQ(response->customerMessage().asString(), "Try later");

    Ref<Dictionary> data = response->responseValueForKey("data").asDictionary();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->objectForKey("orderId").intValue(), 17);
    // These keys describe the outcome and must not turn up again in the payload. The title wasn't
    // in the input either, so no empty entry may be made for it.
    for (const char* removed : { "success", "customerMessage", "customerMessageTitle" })
        EXPECT_FALSE(data->containsKey(removed)) << removed;

    Ref<Dictionary> written = package->dictionaryRepresentation();
    EXPECT_FALSE(written->objectForKey("success").boolValue());
    EXPECT_TRUE(written->objectForKey("response").asDictionary());
}

// The protocolVersion key selects the current form. Four entries go in and three responses come
// out, since the plain string is dropped without failing the package.
TEST(ISServerResponsePackage, CurrentFormWithFirstMatchingMethod)
{
    Ref<Dictionary> dictionary = responseTestPlist(R"({
        success = 1; protocolVersion = 2; status = success;
        responses = (
            { method = getPrice; status = success; price = "1.00"; },
            { method = getPrice; status = failure; },
            "not a dictionary",
            { method = submit; status = success; }
        );
    })");
    Ref<ISServerResponsePackage> package = ISServerResponsePackage::responsePackageWithDictionary(dictionary.get());
    ASSERT_TRUE(package->isKindOfClass(ISConcreteServerResponsePackage::staticClass()));
    EXPECT_TRUE(package->statusIsSuccess());
    EXPECT_EQ(package->responses()->count(), 3u);
    // Two entries carry this method. The success status and the price show that the first one was
    // returned, as the second has a failure status and no price.
    Ref<ISServerResponse> price = package->responseForMethod("getPrice");
    ASSERT_TRUE(price);
    EXPECT_TRUE(price->statusIsSuccess());
    EXPECT_EQ(price->responseValueForKey("price").asString(), "1.00");
    // In contrast to the legacy form, an unknown method gives null here.
    EXPECT_FALSE(package->responseForMethod("cancel"));

    // Written back without a language: no "language" key, never a null.
    Ref<Dictionary> written = package->dictionaryRepresentation();
    EXPECT_FALSE(written->containsKey("language"));
    EXPECT_EQ(written->objectForKey("responses").asArray()->count(), 3u);
    // A property list can't hold a null value, so a null left in for the missing language would
    // make this check fail.
    EXPECT_TRUE(plist::isValid(Value(written), plist::Format::XML));
}

// Badly typed input still gives a usable package: it reports no success, finds no response and can
// be written back. In the second row the word success is there, but inside an array, and so
// doesn't count as a status.
TEST(ISServerResponsePackage, WrongKindsAreSkippedNotTrusted)
{
    struct Case {
        const char* label;
        const char* text;
    } cases[] = {
        { "responses is text", "{ protocolVersion = 2; responses = abc; }" },
        { "status is an array", "{ protocolVersion = 2; status = (success); }" },
        { "empty", "{ }" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ref<ISServerResponsePackage> package
            = ISServerResponsePackage::responsePackageWithDictionary(responseTestPlist(c.text).get());
        ASSERT_TRUE(package);
        EXPECT_FALSE(package->statusIsSuccess());
        EXPECT_FALSE(package->responseForMethod("x"));
        EXPECT_TRUE(package->dictionaryRepresentation());
    }
    // Even a null dictionary gives a package object, one that reports no success.
    Ref<ISServerResponsePackage> none = ISServerResponsePackage::responsePackageWithDictionary(nullptr);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->statusIsSuccess());

    Ref<ISServerResponse> response = ISServerResponse::response();
    response->setResponseValue("success", "status");
    EXPECT_TRUE(response->statusIsSuccess());
    // Setting a null value removes the key and does not store a null under it.
    response->setResponseValue(Value(), "status");
    EXPECT_FALSE(response->responseValues()->containsKey("status"));
}

// Null and an empty dictionary both give null, not an empty result. In the mixed input "b" holds a
// number and is skipped, so one object remains, under its original key "a".
TEST(ISDataBearingObject, ClassHelpersMakeOneObjectPerDictionary)
{
    EXPECT_FALSE(ISDataBearingObject::objectsWithDictionaries<ISServerResponse>(nullptr));
    EXPECT_FALSE(ISDataBearingObject::objectsWithDictionary<ISServerResponse>(Dictionary::create().get()));
    Ref<Dictionary> byName = Dictionary::create({ { "a", Dictionary::create({ { "method", "m" } }) }, { "b", 3 } });
    Ref<Dictionary> objects = ISDataBearingObject::objectsWithDictionary<ISServerResponse>(byName.get());
    ASSERT_TRUE(objects);
    EXPECT_EQ(objects->count(), 1u);
    EXPECT_EQ(objects->objectForKey("a").as<ISServerResponse>()->method().asString(), "m");
}
