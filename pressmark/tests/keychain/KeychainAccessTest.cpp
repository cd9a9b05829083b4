// The commerce account keychain: one item per service and environment,
// replaced on save, and removal that reports whether an item was there.

#include "pressmark/keychain/PSKeychainAccess.hpp"
#include "pressmark/tests/keychain/KeychainTestSupport.hpp"

#include <gtest/gtest.h>

using namespace fnd;

namespace {

// Tests the shared keychain access object against the default keychain, so items outlive a test
// unless they are deleted. The fixture deletes both service names used here before and after each
// test, and fixes the Ethernet address that ends up in the stored text. Tests save entries through
// the access object, then check them by looking them up again or by reading the raw item data. A
// new test that saves under another service or environment must add the joined name to the
// cleanup.
class PSKeychainAccessTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        // The second name is the service and environment joined without a separator, which is how
        // a save with "Development" files its item.
        for (const char* service : { "RezIrazuvav", "RezIrazuvavDevelopment" })
            if (auto store = ISKeychainModel::defaultKeychain())
                store->deleteGenericPassword(service, "RuzOravu");
    }
    // The returned reference is a temporary that lives to the end of the full expression, so
    // dereferencing it inside a save call is fine.
    static Ref<ISKeychainEntry> entry(int32_t personId, const char* token)
    {
        Ref<ISKeychainEntry> made = ISKeychainEntry::create();
        made->setPersonId(personId);
        made->setToken(String(token));
        return made;
    }

    pmtest::ScopedEthernetAddress address_ { pmtest::kTestEthernetAddress };
    PSKeychainAccess& access_ = PSKeychainAccess::sharedInstance();
};

} // namespace

TEST_F(PSKeychainAccessTest, SavingTwiceLeavesOneItemWithTheSecondText)
{
    // The keychain may hold unrelated items, so the test compares counts before and after instead
    // of expecting exactly one.
    size_t before = pmtest::keychainItemCount();
    ASSERT_TRUE(access_.saveKeychainEntry(*entry(1, "one"), "RezIrazuvav", "Development"));
    ASSERT_TRUE(access_.saveKeychainEntry(*entry(2, "two"), "RezIrazuvav", "Development"));
    EXPECT_EQ(pmtest::keychainItemCount(), before + 1);
    // The text is the person id 2, a plus sign, the token "two" and the address bytes in hex
    // without leading zeros: 2, 4c, 0, a, 5, ff.
    EXPECT_EQ(pmtest::storedKeychainText("RezIrazuvavDevelopment", "RuzOravu"), "2+two24c0a5ff");

    Ref<ISKeychainEntry> found = access_.findKeychainEntryForService("RezIrazuvav", "Development");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->serviceName(), "RezIrazuvavDevelopment");
    EXPECT_EQ(found->accountName(), "RuzOravu");
    EXPECT_EQ(found->personId(), 2);
    EXPECT_EQ(found->token(), String("two"));
}

TEST_F(PSKeychainAccessTest, EnvironmentsNameSeparateItemsAndEmptyIsNone)
{
    ASSERT_TRUE(access_.saveKeychainEntry(*entry(10, "production"), "RezIrazuvav"));
    ASSERT_TRUE(access_.saveKeychainEntry(*entry(20, "development"), "RezIrazuvav", "Development"));

    Ref<ISKeychainEntry> viaEmpty = access_.findKeychainEntryForService("RezIrazuvav", "");
    ASSERT_TRUE(viaEmpty);
    EXPECT_EQ(viaEmpty->personId(), 10);
    EXPECT_EQ(access_.findKeychainEntryForService("RezIrazuvav", "Development")->personId(), 20);

    // An empty environment addresses the same item as no environment, so this replaces person 10
    // with 11.
    ASSERT_TRUE(access_.saveKeychainEntry(*entry(11, "again"), "RezIrazuvav", ""));
    EXPECT_EQ(access_.findKeychainEntryForService("RezIrazuvav")->personId(), 11);

    EXPECT_TRUE(access_.removeKeychainEntryForService("RezIrazuvav", ""));
    EXPECT_FALSE(access_.findKeychainEntryForService("RezIrazuvav"));
    EXPECT_EQ(access_.findKeychainEntryForService("RezIrazuvav", "Development")->personId(), 20);
}

TEST_F(PSKeychainAccessTest, RemovingAMissingItemAnswersNo)
{
    EXPECT_FALSE(access_.removeKeychainEntryForService("RezIrazuvav"));
    ASSERT_TRUE(access_.saveKeychainEntry(*entry(1, "x"), "RezIrazuvav"));
    EXPECT_TRUE(access_.removeKeychainEntryForService("RezIrazuvav"));
    EXPECT_FALSE(access_.removeKeychainEntryForService("RezIrazuvav"));
    EXPECT_FALSE(access_.findKeychainEntryForService("RezIrazuvav"));
}

TEST_F(PSKeychainAccessTest, OversizeOrEmptyTextsAreNotStored)
{
    ASSERT_TRUE(access_.saveKeychainEntry(*entry(1, "old"), "RezIrazuvav"));
    // 300 characters of text form: refused, not cut; the old item stays.
    EXPECT_FALSE(access_.saveKeychainEntry(*entry(1, std::string(290, 'z').c_str()), "RezIrazuvav"));
    // An entry with neither person id nor token has an empty text form, and that is refused like
    // the oversize one.
    EXPECT_FALSE(access_.saveKeychainEntry(*ISKeychainEntry::create(), "RezIrazuvav"));
    EXPECT_EQ(pmtest::storedKeychainText("RezIrazuvav", "RuzOravu"), "1+old24c0a5ff");
}

TEST_F(PSKeychainAccessTest, StoredDataThatDoesNotDecodeGivesAnEntryWithoutValues)
{
    const std::string stored[] = { "no plus sign", "1+a+b", "1+tok\xFF", "1+" + std::string(300, 'c') };
    for (const std::string& text : stored) {
        SCOPED_TRACE(text.substr(0, 20));
        pmtest::putKeychainText("RezIrazuvav", "RuzOravu", text);
        Ref<ISKeychainEntry> found = access_.findKeychainEntryForService("RezIrazuvav");
        // An item that exists but cannot be decoded still yields an entry, unlike a missing item,
        // which yields nil.
        ASSERT_TRUE(found);
        EXPECT_FALSE(found->personId());
        EXPECT_FALSE(found->token());
        EXPECT_TRUE(found->authDictionary()->isEmpty());
    }
}
