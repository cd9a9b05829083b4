// System information: the keys and value kinds of each dictionary on this
// machine, and the readers behind them on fixed inputs.

#include "corwick/threads/XTSystemInfo.hpp"
#include "corwick/threads/detail/SystemFacts.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

/// "" or two lower-case hexadecimal digits per byte, joined by ":".
bool isHardwareAddress(const std::string& s)
{
    // Empty text means no address. It needs its own test, as the length rule below would refuse
    // it.
    if (s.empty())
        return true;
    // n bytes take 3n - 1 characters, which leaves remainder 2: "0a" has 2 and "00:1a:2b" has 8.
    if (s.size() % 3 != 2)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // The condition is true for a wrong character: positions 2, 5, 8 and so on must hold a
        // colon, the others a digit or a letter from a to f.
        if (i % 3 == 2 ? c != ':' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

fnd::Value get(const fnd::Ref<fnd::Dictionary>& d, std::string_view key) { return d->objectForKey(fnd::Value(key)); }

TEST(XTSystemInfo, OperatingSystemAndNetworkCarryTheUnameFields)
{
    auto info = XTSystemInfo::create();
    // The expected texts come from uname at run time, so the test suits whatever machine it runs
    // on. Version is the release field and Description the version field, which are easily
    // swapped.
    utsname names {};
    ASSERT_EQ(uname(&names), 0);
    auto os = info->operatingSystem();
    EXPECT_EQ(get(os, kXTIOSName).asString().str(), names.sysname);
    EXPECT_EQ(get(os, kXTIOSVersion).asString().str(), names.release);
    EXPECT_EQ(get(os, kXTIOSDescription).asString().str(), names.version);

    auto net = info->network();
    EXPECT_EQ(get(net, kXTINetworkNodeName).asString().str(), names.nodename);
    // Despite the key's name, the value checked here is a hardware address in colon-separated
    // hexadecimal, not an IP address.
    const fnd::Value address = get(net, kXTINetworkBuiltInIPAddress);
    ASSERT_TRUE(address.isString()); // always set, empty when there is none
    EXPECT_TRUE(isHardwareAddress(address.asString().str())) << address.asString().str();
}

TEST(XTSystemInfo, MemoryAndProcessorValuesHaveTheirKinds)
{
    auto info = XTSystemInfo::create();
    auto memory = info->memory();
    const fnd::Value physical = get(memory, kXTIPhysicalMemorySize);
    ASSERT_TRUE(physical.isUnsigned());
    // Both factors are widened before multiplying, so the product cannot be cut to 32 bits:
    // 4194304 pages of 4096 bytes are 17179869184 bytes.
    EXPECT_EQ(physical.unsignedIntegerValue(),
        static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
    const fnd::Value user = get(memory, kXTIUserMemorySize);
    ASSERT_TRUE(user.isUnsigned());
    // Without this check a reader that failed and gave 0 would still pass the upper bound below.
    EXPECT_GT(user.unsignedIntegerValue(), 0u);
    EXPECT_LE(user.unsignedIntegerValue(), physical.unsignedIntegerValue());

    auto cpu = info->cpu();
    const fnd::Value logical = get(cpu, kXTIEnabledLogicalCPUs);
    ASSERT_TRUE(logical.isInteger());
    // Processor counts are signed values while memory sizes are unsigned; the kind is part of what
    // is tested, not just the number.
    EXPECT_FALSE(logical.isUnsigned());
    EXPECT_EQ(logical.intValue(), sysconf(_SC_NPROCESSORS_ONLN));
    // The configured count also includes processors that are offline, so it can exceed the enabled
    // count above.
    EXPECT_EQ(get(cpu, kXTIMaxLogicalCPUs).intValue(), sysconf(_SC_NPROCESSORS_CONF));
    const int32_t cores = get(cpu, kXTIEnabledPhysicalCPUs).intValue();
    EXPECT_GE(cores, 1);
    // Hardware threads share a core, so there can be fewer cores than logical processors but not
    // more.
    EXPECT_LE(cores, logical.intValue());
    // The frequency may be absent, so its kind is checked only when the key is there.
    if (cpu->containsKey(fnd::Value(kXTICPUFrequency))) {
        EXPECT_TRUE(get(cpu, kXTICPUFrequency).isUnsigned());
    }

    auto arch = info->architecture();
    utsname names {};
    ASSERT_EQ(uname(&names), 0);
    // The expected name goes through the same translation, so a machine reporting aarch64 must
    // give arm64.
    EXPECT_EQ(get(arch, kXTICompiledArchitecture).asString().str(), xtsys::architectureName(names.machine));
}

TEST(XTSystemInfo, ReadsOSReleaseMeminfoAndCPUInfo)
{
    // The input mixes a comment, double-quoted, bare and single-quoted values, an escaped quote
    // and a line without "=". Quotes around a value are dropped, but those inside it stay.
    auto release = xtsys::parseOSRelease("# comment\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
                                         "BUILD_ID=rolling\nPRETTY='a \"b\"'\nESC=\"x\\\"y\"\nbroken line\n");
    EXPECT_EQ(release["NAME"], "Debian GNU/Linux");
    EXPECT_EQ(release["VERSION_ID"], "12");
    EXPECT_EQ(release["BUILD_ID"], "rolling");
    EXPECT_EQ(release["PRETTY"], "a \"b\"");
    EXPECT_EQ(release["ESC"], "x\"y");
    // count() is used because indexing with a missing key would insert it.
    EXPECT_EQ(release.count("broken line"), 0u);

    const char* meminfo = "MemTotal:       16309248 kB\nMemFree:  1 kB\nMemAvailable:   9000000 kB\nHugePages_Total: 0\n"
                          "Huge: 99999999999999999999 kB\n";
    // Values in kB are scaled by 1024, so 16309248 kB becomes 16700669952 bytes.
    EXPECT_EQ(xtsys::meminfoBytes(meminfo, "MemTotal"), 16309248ull * 1024);
    EXPECT_EQ(xtsys::meminfoBytes(meminfo, "MemAvailable"), 9000000ull * 1024);
    // A line that says 0 gives 0, which is distinct from the nullopt of a field that is not found.
    EXPECT_EQ(xtsys::meminfoBytes(meminfo, "HugePages_Total"), 0u);
    // "Mem" begins three of the names but equals none of them; the whole name before the colon has
    // to match.
    EXPECT_EQ(xtsys::meminfoBytes(meminfo, "Mem"), std::nullopt);
    EXPECT_EQ(xtsys::meminfoBytes(meminfo, "Huge"), std::nullopt); // overflow is refused, not wrapped

    // Two packages of two cores, each with two hardware threads.
    std::string cpuinfo;
    // This makes 2 x 2 x 2 = 8 records but only four different pairs of physical id and core id.
    // Core ids 0 and 1 occur in both packages, so counting them alone would give 2, and counting
    // records would give 8.
    for (int p = 0; p < 2; ++p)
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < 2; ++t)
                cpuinfo += "processor\t: x\nmodel name\t: Test CPU @ 3.00GHz\nphysical id\t: " + std::to_string(p)
                    + "\ncore id\t\t: " + std::to_string(c) + "\ncpu cores\t: 2\n\n";
    auto records = xtsys::parseCPUInfo(cpuinfo);
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[0]["model name"], "Test CPU @ 3.00GHz");
    EXPECT_EQ(xtsys::physicalCoreCount(records), 4);
    // Without package and core ids there is no basis for a count, so the result is nullopt rather
    // than a guess.
    EXPECT_EQ(xtsys::physicalCoreCount(xtsys::parseCPUInfo("processor : 0\nBogoMIPS : 50\n")), std::nullopt);
}

/// A fabricated getifaddrs list.
struct FakeInterfaces {
    // One node of the list. A name may appear in several entries, as getifaddrs gives a node per
    // address; packet chooses between a link-level and an IP entry.
    struct Entry {
        std::string name;
        unsigned flags;
        bool packet;
        std::vector<uint8_t> address;
    };
    explicit FakeInterfaces(std::vector<Entry> entries) : entries_(std::move(entries))
    {
        // Both vectors get their final size before the loop, because the nodes store pointers into
        // them and growing them later would leave those pointers dangling.
        nodes_.resize(entries_.size());
        addresses_.resize(entries_.size());
        for (size_t i = 0; i < entries_.size(); ++i) {
            ifaddrs& node = nodes_[i];
            std::memset(&node, 0, sizeof node);
            node.ifa_name = entries_[i].name.data();
            node.ifa_flags = entries_[i].flags;
            // A sockaddr_ll is used for both kinds. In an AF_INET entry the bytes do not lie where
            // a sockaddr_in keeps its address, so only the family is meaningful there.
            sockaddr_ll& address = addresses_[i];
            std::memset(&address, 0, sizeof address);
            address.sll_family = entries_[i].packet ? AF_PACKET : AF_INET;
            address.sll_halen = static_cast<unsigned char>(entries_[i].address.size());
            // memcpy must not be given a null pointer even for zero bytes, and an empty vector's
            // data() may be null. sll_addr holds 8 bytes, so an entry's address must not be
            // longer.
            if (!entries_[i].address.empty())
                std::memcpy(address.sll_addr, entries_[i].address.data(), entries_[i].address.size());
            node.ifa_addr = reinterpret_cast<sockaddr*>(&address);
            node.ifa_next = i + 1 < entries_.size() ? &nodes_[i + 1] : nullptr;
        }
    }
    // The list belongs to this object and is valid only while it lives. With no entries it is
    // null, as getifaddrs gives for an empty list.
    const ifaddrs* list() const { return nodes_.empty() ? nullptr : &nodes_[0]; }

private:
    // The nodes point at the names in entries_ and at addresses_, so none of the three vectors may
    // change after construction. A copied object's nodes would still point into the original.
    std::vector<Entry> entries_;
    std::vector<ifaddrs> nodes_;
    std::vector<sockaddr_ll> addresses_;
};

TEST(XTSystemInfo, LinkLevelAddressOfTheBuiltInInterface)
{
    const std::vector<uint8_t> mac { 0x00, 0x1a, 0x2B, 0xc3, 0x04, 0xff };
    FakeInterfaces noLink({
        { "lo", IFF_LOOPBACK, true, {} },
        { "en0", 0, false, { 1, 2, 3, 4 } }, // an IP address entry only
    });
    // en0 is chosen by its name even though it has no link-level entry; the address is then empty
    // rather than built from the IP bytes.
    EXPECT_EQ(xtsys::builtInInterfaceName(noLink.list()), "en0");
    EXPECT_EQ(xtsys::linkLevelAddress(noLink.list(), "en0"), "");

    FakeInterfaces typical({
        { "lo", IFF_LOOPBACK, true, { 0, 0, 0, 0, 0, 0 } },
        { "docker0", 0, true, {} }, // no address bytes
        { "eth0", 0, true, mac },
        { "eth0", 0, false, { 10, 0, 0, 1 } },
        { "wlan0", 0, true, { 0xaa, 0xbb } },
    });
    // lo is passed over although it has six bytes, and docker0 because it has none. That leaves
    // eth0, which comes before wlan0. The byte 0x2B must come out in lower case.
    EXPECT_EQ(xtsys::builtInInterfaceName(typical.list()), "eth0");
    EXPECT_EQ(xtsys::linkLevelAddress(typical.list(), "eth0"), "00:1a:2b:c3:04:ff");

    FakeInterfaces withEn0({ { "eth0", 0, true, mac }, { "en0", 0, true, { 0x0a } } });
    // en0 wins over eth0 although it is listed second, so the name outranks the order.
    EXPECT_EQ(xtsys::builtInInterfaceName(withEn0.list()), "en0");
    EXPECT_EQ(xtsys::linkLevelAddress(withEn0.list(), "en0"), "0a");
    EXPECT_EQ(xtsys::builtInInterfaceName(nullptr), "");
    EXPECT_TRUE(isHardwareAddress("00:1a:2b"));
    // Five characters is a valid length, so it is the capital A that gets this refused.
    EXPECT_FALSE(isHardwareAddress("00:1A"));
}

TEST(XTSystemInfo, ArchitectureNames)
{
    // Some machine names are mapped to another name, such as i686 to i386 and armv7l to arm, while
    // x86_64 and riscv64 come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        { "x86_64", "x86_64" }, { "aarch64", "arm64" }, { "i686", "i386" }, { "armv7l", "arm" }, { "riscv64", "riscv64" },
    };
    for (const auto& [machine, name] : cases)
        EXPECT_EQ(xtsys::architectureName(machine), name) << machine;
}

} // namespace
