// The primary Ethernet address, from the route table and sysfs.

#include "pressmark/keychain/ISEthernetAddress.hpp"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

namespace pressmark {

namespace {

// Finds one six-byte hardware address for the computer by reading text files of the kernel. The
// route table names the preferred interface; when that gives no usable address, the interfaces in
// the folder are tried in name order. Each candidate passes the same tests of name, hardware type
// and address form, and a failed test moves the search on instead of ending it. A replaceable
// source function, the one piece of shared state, can take the place of the whole search.
constexpr int kEthernetHardwareType = 1; // ARPHRD_ETHER
constexpr unsigned kRouteFlagUp = 0x1; // RTF_UP
constexpr size_t kMaxInterfaceNameLength = 15; // IFNAMSIZ - 1

std::mutex gEthernetSourceMutex;
EthernetAddressSource gEthernetSource;

// The name becomes one component of a path below the interface folder, so a slash or a dot entry,
// which would lead to another folder, is refused. This also drops the "." and ".." that readdir
// returns.
bool isPlainInterfaceName(std::string_view name)
{
    return !name.empty() && name.size() <= kMaxInterfaceNameLength && name != "." && name != ".."
        && name.find('/') == std::string_view::npos;
}

/// The first line of a small sysfs file, without its line break; empty when unreadable.
std::string readFirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (in)
        std::getline(in, line);
    return line;
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// "02:4c:00:0a:05:ff" -> six bytes; nil for any other form or all zeros.
std::optional<EthernetAddress> parseHardwareAddress(std::string_view text)
{
    // Six pairs of digits and five colons make 17 characters. The exact length keeps every index
    // in the loop in range: the last one read is 5 * 3 + 1 = 16.
    if (text.size() != 17)
        return std::nullopt;
    EthernetAddress address {};
    bool anyNonZero = false;
    for (size_t i = 0; i < address.size(); ++i) {
        int high = hexDigitValue(text[i * 3]);
        int low = hexDigitValue(text[i * 3 + 1]);
        // The last pair has no colon after it; i < 5 must come before the character test, which
        // would otherwise read index 17, past the end.
        if (high < 0 || low < 0 || (i < 5 && text[i * 3 + 2] != ':'))
            return std::nullopt;
        // "4c" gives 4 * 16 + 12 = 76.
        address[i] = uint8_t(high * 16 + low);
        anyNonZero = anyNonZero || address[i] != 0;
    }
    if (!anyNonZero)
        return std::nullopt;
    return address;
}

/// The interface's Ethernet address when it is an Ethernet interface with one.
std::optional<EthernetAddress> ethernetAddressOfInterface(const std::string& folder, const std::string& name)
{
    if (!isPlainInterfaceName(name))
        return std::nullopt;
    std::string base = folder + "/" + name;
    std::string type = readFirstLine(base + "/type");
    if (type.empty() || std::strtol(type.c_str(), nullptr, 10) != kEthernetHardwareType)
        return std::nullopt;
    return parseHardwareAddress(readFirstLine(base + "/address"));
}

/// The interface of the up default route with the lowest metric; empty when none.
std::string defaultRouteInterface(const std::string& routeTablePath)
{
    std::ifstream in(routeTablePath);
    std::string line;
    if (!in || !std::getline(in, line)) // header line
        return std::string();
    std::string best;
    long bestMetric = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
            continue;
        // The flags column is hexadecimal without a prefix, so base 16 is given: "0003" has the up
        // bit set, "0002" does not.
        unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
        if (destination != "00000000" || mask != "00000000" || !(flagBits & kRouteFlagUp))
            continue;
        long metricValue = std::strtol(metric.c_str(), nullptr, 10);
        // The first matching route is taken whatever its metric, so bestMetric's starting 0 is
        // never compared. The strict comparison keeps the earlier route on a tie: metrics 100, 50,
        // 50 choose the second line.
        if (best.empty() || metricValue < bestMetric) {
            best = name;
            bestMetric = metricValue;
        }
    }
    return best;
}

std::vector<std::string> interfaceNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (isPlainInterfaceName(name))
                names.push_back(std::move(name));
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting makes the fallback choose the same interface on each call
    // while the set of interfaces stays the same.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::optional<EthernetAddress> readPrimaryEthernetAddress(const std::string& sysClassNetFolder,
    const std::string& routeTablePath)
{
    std::string routed = defaultRouteInterface(routeTablePath);
    // The default route may belong to an interface that is not Ethernet, such as a tunnel; its
    // type test then fails and the search by name follows.
    if (!routed.empty())
        if (auto address = ethernetAddressOfInterface(sysClassNetFolder, routed))
            return address;
    // Loopbacks have hardware type 772, so the type test leaves them out.
    for (const std::string& name : interfaceNames(sysClassNetFolder))
        if (auto address = ethernetAddressOfInterface(sysClassNetFolder, name))
            return address;
    return std::nullopt;
}

std::optional<EthernetAddress> primaryEthernetAddress()
{
    EthernetAddressSource source;
    {
        std::lock_guard lock(gEthernetSourceMutex);
        // The function is copied under the lock and called after its release, so a source may
        // itself call setPrimaryEthernetAddressSource without locking the mutex twice.
        source = gEthernetSource;
    }
    return source ? source() : readPrimaryEthernetAddress();
}

void setPrimaryEthernetAddressSource(EthernetAddressSource source)
{
    std::lock_guard lock(gEthernetSourceMutex);
    gEthernetSource = std::move(source);
}

} // namespace pressmark
