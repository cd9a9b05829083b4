// Keychain records: the primary Ethernet address, the account record's text
// form bound to it, and the item's save, fetch and removal.

#include "pressmark/bundle/ISBundle.hpp"
#include "pressmark/keychain/ISEthernetAddress.hpp"
#include "pressmark/keychain/ISKeychainEntry.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"
#include "pressmark/tests/keychain/KeychainTestSupport.hpp"

#include "fnd/Exception.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace fnd;

namespace {

/// A fake sysfs network folder and route table.
class FakeNetworkFolder {
public:
    void addInterface(const std::string& name, int type, const std::string& address)
    {
        pmtest::writeFile(folder_.file("net/" + name + "/type"), std::to_string(type) + "\n");
        pmtest::writeFile(folder_.file("net/" + name + "/address"), address + "\n");
    }
    // Rewrites the whole file under the column header, so a second call leaves none of the earlier
    // routes behind. The columns of routeLine must keep this header's order.
    void setRoutes(const std::string& lines)
    {
        pmtest::writeFile(folder_.file("route"),
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" + lines);
    }
    // Reads both files afresh, so a test can change interfaces or routes between two calls.
    std::optional<pressmark::EthernetAddress> read() const
    {
        return pressmark::readPrimaryEthernetAddress(folder_.file("net"), folder_.file("route"));
    }

private:
    pmtest::TempFolder folder_;
};

// Destination 00000000 marks a default route. Flags are hexadecimal bits, 1 for up and 2 for
// gateway, so "0003" is a usable gateway route and "0002" is one that is down.
std::string routeLine(const std::string& iface, const std::string& destination, const std::string& flags,
    int metric)
{
    return iface + "\t" + destination + "\t0100A8C0\t" + flags + "\t0\t0\t" + std::to_string(metric)
        + "\t00000000\t0\t0\t0\n";
}

// The holder owns the entry and the result only refers to it, which lets a test fill and use an
// entry in one expression. The reference holds until the holder is reassigned or goes out of
// scope.
ISKeychainEntry& filledEntry(Ref<ISKeychainEntry>& holder, int32_t personId, const char* token)
{
    holder = ISKeychainEntry::create();
    holder->setPersonId(personId);
    holder->setToken(String(token));
    return *holder;
}

} // namespace

TEST(ISEthernetAddress, DefaultRouteInterfaceElseFirstEthernetInterface)
{
    FakeNetworkFolder net;
    net.addInterface("lo", 772, "00:00:00:00:00:00");
    net.addInterface("eth0", 1, "02:4c:00:0a:05:ff");
    net.addInterface("wlan0", 1, "aa:bb:cc:dd:ee:01");
    net.addInterface("tun0", 65534, "");

    // The up default route with the lowest metric names the interface.
    net.setRoutes(routeLine("eth0", "00000000", "0003", 600) + routeLine("wlan0", "00000000", "0003", 100)
        + routeLine("eth0", "0000A8C0", "0001", 0));
    // The third route has metric 0, lower than wlan0's 100, but its destination is not 00000000.
    // It is no default route and must not win.
    EXPECT_EQ(net.read(), (pressmark::EthernetAddress { 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x01 }));

    // A default route through an interface without a hardware address, or one
    // that is down, falls back to the first Ethernet interface by name.
    net.setRoutes(routeLine("tun0", "00000000", "0003", 0) + routeLine("wlan0", "00000000", "0002", 0));
    // wlan0 has an address but its route lacks the up bit, and tun0 has no address. By name eth0
    // then comes before wlan0.
    EXPECT_EQ(net.read(), pmtest::kTestEthernetAddress);
}

TEST(ISEthernetAddress, NoEthernetInterfaceGivesNil)
{
    FakeNetworkFolder net;
    net.setRoutes("");
    // No interface has been added yet and the route table holds just its header.
    EXPECT_FALSE(net.read());
    net.addInterface("lo", 772, "00:00:00:00:00:00");
    net.addInterface("eth0", 1, "00:00:00:00:00:00"); // no address assigned
    net.addInterface("eth1", 1, "02:4c:00:0a:05"); // malformed
    net.addInterface("eth2", 1, "zz:4c:00:0a:05:ff");
    EXPECT_FALSE(net.read());
    // Paths that do not exist give nil as well, not an exception.
    EXPECT_FALSE(pressmark::readPrimaryEthernetAddress("/nonexistent/net", "/nonexistent/route"));
}

TEST(ISKeychainEntry, TextFormCarriesTheAddressAndReadsBack)
{
    pmtest::ScopedEthernetAddress address(pmtest::kTestEthernetAddress);
    // Each byte is written in lowercase hex without padding, so 02 becomes "2" and 00 becomes "0".
    // The six bytes give eight characters here, and other addresses can give a different length.
    EXPECT_EQ(ISKeychainModel::macAddress(), String("24c0a5ff"));

    Ref<ISKeychainEntry> entry;
    EXPECT_EQ(filledEntry(entry, 42, "t0k3n").encodeToString(), "42+t0k3n24c0a5ff");

    Ref<ISKeychainEntry> read = ISKeychainEntry::create();
    ASSERT_TRUE(read->decodeFromString("42+t0k3n24c0a5ff"));
    EXPECT_EQ(read->personId(), 42);
    EXPECT_EQ(read->token(), String("t0k3n"));

    // Only a trailing address text is taken off, not an earlier occurrence.
    ASSERT_TRUE(read->decodeFromString("7+ab24c0a5ffcd24c0a5ff"));
    // The text after the plus sign is "ab24c0a5ffcd24c0a5ff". Dropping the last eight characters
    // leaves the first occurrence inside the token.
    EXPECT_EQ(read->token(), String("ab24c0a5ffcd"));
    // A record of another computer keeps that computer's address in its token.
    ASSERT_TRUE(read->decodeFromString("7+abcd11223344"));
    EXPECT_EQ(read->token(), String("abcd11223344"));
}

TEST(ISKeychainEntry, WithoutAnEthernetInterfaceTheTextHasNoAddress)
{
    pmtest::ScopedEthernetAddress none(std::nullopt);
    EXPECT_FALSE(ISKeychainModel::macAddress());
    Ref<ISKeychainEntry> entry;
    // The minus sign belongs to the person id, and with no address the text ends at the token.
    EXPECT_EQ(filledEntry(entry, -3, "tok").encodeToString(), "-3+tok");
    Ref<ISKeychainEntry> read = ISKeychainEntry::create();
    ASSERT_TRUE(read->decodeFromString("-3+tok"));
    EXPECT_EQ(read->personId(), -3);
    EXPECT_EQ(read->token(), String("tok"));
}

TEST(ISKeychainEntry, MalformedTextsFailAndChangeNothing)
{
    pmtest::ScopedEthernetAddress address(pmtest::kTestEthernetAddress);
    const char* const cases[] = {
        "42+tok+24c0a5ff", // two "+"
        "42tok24c0a5ff", // none
        "", "+tok", "x42+tok", "42 +tok", "99999999999+tok", // person id not a 32-bit decimal
    };
    Ref<ISKeychainEntry> entry;
    // One entry serves all the cases, so a decode that stored the person id before rejecting the
    // rest would show up as a changed value.
    filledEntry(entry, 1, "kept");
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(entry->decodeFromString(text));
        EXPECT_EQ(entry->personId(), 1);
        EXPECT_EQ(entry->token(), String("kept"));
    }
}

TEST(ISKeychainEntry, TextsThatCouldNotBeReadBackAreNotMade)
{
    pmtest::ScopedEthernetAddress address(pmtest::kTestEthernetAddress);
    Ref<ISKeychainEntry> entry = ISKeychainEntry::create();
    EXPECT_EQ(entry->encodeToString(), "");
    EXPECT_TRUE(entry->authDictionary()->isEmpty());
    entry->setPersonId(5);
    EXPECT_EQ(entry->encodeToString(), ""); // no token
    entry->setToken(String("a+b"));
    // A plus sign in the token would give the text two separators, which decoding rejects, so
    // encoding answers with an empty text instead.
    EXPECT_EQ(entry->encodeToString(), "");
    // Saving relies on the text form, and an empty one makes it fail.
    EXPECT_FALSE(entry->saveToKeychain());

    entry->setToken(String("ab"));
    Ref<Dictionary> auth = entry->authDictionary();
    EXPECT_EQ(auth->objectForKey("personId").intValue(), 5);
    EXPECT_EQ(auth->objectForKey("token").asString(), "ab");
}

TEST(ISKeychainModel, SaveReplacesFetchReadsAndRemoveOfMissingSucceeds)
{
    pmtest::ScopedEthernetAddress address(pmtest::kTestEthernetAddress);
    Ref<ISKeychainEntry> first;
    filledEntry(first, 42, "first");
    // Clears what an earlier run may have left, so that the next removal and the fetch really meet
    // a missing item.
    ASSERT_TRUE(first->removeFromKeychain());
    EXPECT_TRUE(first->removeFromKeychain()); // nothing there: still YES
    EXPECT_FALSE(ISKeychainEntry::modelFetchedFromKeychain());

    size_t before = pmtest::keychainItemCount();
    ASSERT_TRUE(first->saveToKeychain());
    Ref<ISKeychainEntry> second;
    // The literal is split after \xA9 because a hex escape takes in every hex digit that follows,
    // and the "c" of "cond" is one.
    ASSERT_TRUE(filledEntry(second, 43, "s\xC3\xA9""cond").saveToKeychain());
    EXPECT_EQ(pmtest::keychainItemCount(), before + 1);
    EXPECT_EQ(pmtest::storedKeychainText("RezIrazuvav", "RuzOravu"), "43+s\xC3\xA9""cond24c0a5ff");

    Ref<ISKeychainEntry> fetched = ISKeychainEntry::modelFetchedFromKeychain();
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->personId(), 43);
    EXPECT_EQ(fetched->token(), String("s\xC3\xA9""cond"));
    // The model's fetch returns the stored text as it is, address included, while the entry
    // fetched above has it taken off the token.
    EXPECT_EQ(ISKeychainModel::fetchDataFromKeychainForServiceName("RezIrazuvav", "RuzOravu"),
        String("43+s\xC3\xA9""cond24c0a5ff"));

    // The second entry can remove the item because both entries share one service and account
    // name.
    EXPECT_TRUE(second->removeFromKeychain());
    EXPECT_FALSE(pmtest::storedKeychainText("RezIrazuvav", "RuzOravu"));
}

TEST(ISKeychainModel, OversizeTextsAreRefusedNotCut)
{
    // Without an address nothing is appended to the token, so the byte counts below are exact.
    pmtest::ScopedEthernetAddress none(std::nullopt);
    Ref<ISKeychainEntry> entry = ISKeychainEntry::createWithServiceName("RezIrazuvavSizeTest");
    entry->setPersonId(1);
    entry->setToken(String(std::string(253, 'a'))); // "1+" and 253 bytes: 255
    ASSERT_TRUE(entry->saveToKeychain());
    EXPECT_EQ(pmtest::storedKeychainText("RezIrazuvavSizeTest", "RuzOravu")->size(), 255u);

    // 256 bytes, the last character two bytes wide: refused, the old item stays.
    entry->setToken(String(std::string(252, 'b') + "\xC3\xA9"));
    // Two bytes for "1+", 252 for the letters and two for the last character make 256 bytes but
    // only 255 characters. The limit therefore counts bytes, and 255 is the longest text accepted.
    EXPECT_FALSE(entry->saveToKeychain());
    EXPECT_EQ(pmtest::storedKeychainText("RezIrazuvavSizeTest", "RuzOravu"), "1+" + std::string(253, 'a'));

    // Stored data that is too long or not UTF-8 is no record.
    for (const std::string& stored : { "1+" + std::string(300, 'c'), std::string("1+tok\xFF") }) {
        // Writes the raw item directly, since saving an entry would refuse a text this long.
        pmtest::putKeychainText("RezIrazuvavSizeTest", "RuzOravu", stored);
        EXPECT_FALSE(ISKeychainModel::fetchDataFromKeychainForServiceName("RezIrazuvavSizeTest", "RuzOravu"));
    }
    EXPECT_TRUE(entry->removeFromKeychain());
}

TEST(ISKeychainModel, BaseRaisesForTheTextFormAndDescribesOnlyTheItem)
{
    Ref<ISKeychainModel> base = ISKeychainModel::create("Svc", "Acct");
    // The exception is caught by hand because its name and reason are checked, which EXPECT_THROW
    // alone does not allow.
    try {
        base->encodeToString();
        FAIL() << "no exception";
    } catch (const Exception& exception) {
        EXPECT_EQ(exception.name(), String(RezIrazuvavExceptionName));
        EXPECT_EQ(exception.reason(), "Class ISKeychainModel does not override method encodeToString");
    }
    EXPECT_THROW(base->decodeFromString("1+a"), Exception);
    // Sizes from 0 up to 256 are raised to a floor of 256.
    EXPECT_EQ(safe_memory_size(0), 256u);
    EXPECT_EQ(safe_memory_size(1), 256u);
    EXPECT_EQ(safe_memory_size(256), 256u);

    Ref<ISKeychainEntry> entry;
    String description = filledEntry(entry, 42, "secrettoken").description();
    EXPECT_TRUE(description.contains("RezIrazuvav"));
    EXPECT_TRUE(description.contains("RuzOravu"));
    // The description names the item but must not reveal the token, as descriptions tend to end up
    // in logs.
    EXPECT_FALSE(description.contains("secrettoken"));
}
