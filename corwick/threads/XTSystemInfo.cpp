// XTSystemInfo and its Linux readers (detail/SystemFacts.hpp).

#include "corwick/threads/XTSystemInfo.hpp"

#include "corwick/threads/detail/SystemFacts.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>

// Gathers facts about the machine from uname, sysconf, getifaddrs and system files, and returns
// them as dictionaries. The xtsys functions work only on the text or address list they are given,
// the file helpers after them do the reading, and the XTSystemInfo methods join the two. Each
// dictionary is built afresh on every call and nothing is cached, so two calls can differ. Most
// facts that can't be read are left out, while some strings are stored empty instead.
FND_DEFINE_CLASS(XTSystemInfo)

namespace xtsys {

namespace {

// The result is a view into s, so it is valid only while the text behind s lives.
std::string_view trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Splits without copying, so the views die with the text. A final newline adds no empty line, but
// blank lines inside are kept, since parseCPUInfo needs them: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            if (start < text.size())
                out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string unquote(std::string_view value)
{
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return std::string(value.substr(1, value.size() - 2));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string out;
        value = value.substr(1, value.size() - 2);
        for (size_t i = 0; i < value.size(); ++i) {
            // Drops the backslash and keeps the character after it, so a\"b becomes a"b. A
            // backslash at the very end has nothing to escape and is kept.
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            out += value[i];
        }
        return out;
    }
    return std::string(value);
}

} // namespace

// Skips blank lines, comments and lines without a key before the first '='. A key given twice
// keeps its last value. For example, VERSION_ID="22.04" yields 22.04.
std::map<std::string, std::string> parseOSRelease(std::string_view text)
{
    std::map<std::string, std::string> out;
    for (auto line : lines(text)) {
        line = trim(line);
        if (line.empty() || line.front() == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0)
            continue;
        out[std::string(trim(line.substr(0, eq)))] = unquote(trim(line.substr(eq + 1)));
    }
    return out;
}

std::vector<CPURecord> parseCPUInfo(std::string_view text)
{
    std::vector<CPURecord> records;
    CPURecord current;
    for (auto line : lines(text)) {
        if (trim(line).empty()) {
            // A blank line closes a record; several in a row must not add empty ones.
            if (!current.empty())
                records.push_back(std::move(current));
            current.clear();
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        current[std::string(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
    }
    if (!current.empty())
        records.push_back(std::move(current));
    return records;
}

// Counts distinct pairs of package and core, since core ids repeat from package to package and the
// threads of one core share a pair. Two packages with cores 0 and 1 and two threads per core make
// 8 records but 4 pairs. Without any pair the result is nullopt rather than 0, so that cpu() can
// fall back.
std::optional<int32_t> physicalCoreCount(const std::vector<CPURecord>& records)
{
    std::set<std::pair<std::string, std::string>> cores;
    for (const auto& record : records) {
        const auto package = record.find("physical id");
        const auto core = record.find("core id");
        if (package == record.end() || core == record.end())
            continue;
        cores.emplace(package->second, core->second);
    }
    if (cores.empty())
        return std::nullopt;
    return static_cast<int32_t>(cores.size());
}

// Only the first line whose name equals key counts; a bad number or unknown unit there gives
// nullopt. "MemTotal: 16384 kB" yields 16384 * 1024 = 16777216, and a number without a unit is
// taken as it stands.
std::optional<uint64_t> meminfoBytes(std::string_view text, std::string_view key)
{
    for (auto line : lines(text)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || trim(line.substr(0, colon)) != key)
            continue;
        auto rest = trim(line.substr(colon + 1));
        uint64_t value = 0;
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
            const uint64_t digit = static_cast<uint64_t>(rest[digits] - '0');
            // Tested before multiplying, because unsigned overflow wraps silently. After
            // 1844674407370955161 a digit 5 just reaches UINT64_MAX and passes, while a 6 is
            // refused.
            if (value > (UINT64_MAX - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
            ++digits;
        }
        if (digits == 0)
            return std::nullopt;
        const auto unit = trim(rest.substr(digits));
        if (unit == "kB") {
            if (value > UINT64_MAX / 1024)
                return std::nullopt;
            value *= 1024;
        } else if (!unit.empty()) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

namespace {

// getifaddrs may list an entry without an address, so null is tested before the family. The cast
// holds only for AF_PACKET entries, which carry a sockaddr_ll.
const sockaddr_ll* packetAddress(const ifaddrs* entry)
{
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET)
        return nullptr;
    return reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
}

// sll_halen can exceed the 8 bytes of sll_addr, as with 20-byte InfiniBand addresses, so the cap
// keeps reads within the array.
size_t addressLength(const sockaddr_ll* address)
{
    return std::min<size_t>(address->sll_halen, sizeof(address->sll_addr));
}

} // namespace

// An interface can appear once per address family, so its entries without a packet address are
// passed over. Bytes 0x0a and 0x1b come out as "0a:1b"; with no match the result is empty.
std::string linkLevelAddress(const ifaddrs* list, std::string_view interfaceName)
{
    std::string out;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || interfaceName != entry->ifa_name)
            continue;
        const sockaddr_ll* address = packetAddress(entry);
        if (!address)
            continue;
        const size_t length = addressLength(address);
        for (size_t i = 0; i < length; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02x", address->sll_addr[i]);
            if (!out.empty())
                out += ':';
            out += byte;
        }
    }
    return out;
}

// An interface called en0 wins wherever it stands in the list, with its flags and address
// unchecked. Otherwise the first non-loopback entry with a non-empty link-level address is taken,
// and the result is empty when there is none.
std::string builtInInterfaceName(const ifaddrs* list)
{
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
        if (entry->ifa_name && std::string_view(entry->ifa_name) == "en0")
            return "en0";
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        if (const sockaddr_ll* address = packetAddress(entry); address && addressLength(address) > 0)
            return entry->ifa_name;
    }
    return {};
}

// Exact names are tried first. After them a name starting with "armv", such as armv7l, becomes
// "arm", and an unlisted one, such as riscv64, passes unchanged.
std::string architectureName(std::string_view machine)
{
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        { "x86_64", "x86_64" },
        { "amd64", "x86_64" },
        { "i386", "i386" },
        { "i486", "i386" },
        { "i586", "i386" },
        { "i686", "i386" },
        { "aarch64", "arm64" },
        { "arm64", "arm64" },
        { "ppc64", "ppc64" },
        { "ppc", "ppc" },
    };
    for (const auto& [name, arch] : kNames)
        if (machine == name)
            return std::string(arch);
    if (machine.starts_with("armv"))
        return "arm";
    return std::string(machine);
}

} // namespace xtsys

namespace {

std::optional<std::string> readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return text.str();
}

/// The first line of a small text file (DMI and sysfs values), trimmed of
/// trailing white space and NULs (device-tree strings end in one).
std::optional<std::string> readFirstLine(const char* path)
{
    // Without a newline, find gives npos and substr takes the whole text. A line that trims to
    // nothing counts as absent, which lets architecture() try its next source.
    auto text = readFile(path);
    if (!text)
        return std::nullopt;
    auto line = text->substr(0, text->find('\n'));
    while (!line.empty() && (line.back() == '\0' || line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
        line.pop_back();
    if (line.empty())
        return std::nullopt;
    return line;
}

std::optional<uint64_t> parseUnsigned(std::string_view text)
{
    uint64_t value = 0;
    if (text.empty())
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

void setString(fnd::Dictionary& dict, std::string_view key, const std::string& value)
{
    dict.setObject(fnd::Value(fnd::String(value)), fnd::Value(key));
}

} // namespace

fnd::Ref<XTSystemInfo> XTSystemInfo::create() { return fnd::Ref<XTSystemInfo>::adopt(new XTSystemInfo()); }

fnd::Ref<fnd::Dictionary> XTSystemInfo::operatingSystem() const
{
    auto dict = fnd::Dictionary::createMutable();
    std::optional<std::string> release = readFile("/etc/os-release");
    if (!release)
        release = readFile("/usr/lib/os-release");
    if (release) {
        const auto fields = xtsys::parseOSRelease(*release);
        if (auto it = fields.find("BUILD_ID"); it != fields.end())
            setString(*dict, kXTIMacOSXProductBuildVersion, it->second);
        if (auto it = fields.find("VERSION_ID"); it != fields.end())
            setString(*dict, kXTIMacOSXVersion, it->second);
    }
    utsname names {};
    const bool haveNames = uname(&names) == 0;
    setString(*dict, kXTIOSName, haveNames ? names.sysname : "");
    setString(*dict, kXTIOSVersion, haveNames ? names.release : "");
    setString(*dict, kXTIOSDescription, haveNames ? names.version : "");
    return dict;
}

fnd::Ref<fnd::Dictionary> XTSystemInfo::memory() const
{
    auto dict = fnd::Dictionary::createMutable();
    // sysconf returns -1 when it can't tell, so both values must be positive before they are cast
    // to unsigned and multiplied.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const auto meminfo = readFile("/proc/meminfo");
    std::optional<uint64_t> physical;
    if (pages > 0 && pageSize > 0)
        physical = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    else if (meminfo)
        physical = xtsys::meminfoBytes(*meminfo, "MemTotal");
    if (physical)
        dict->setObject(fnd::Value(*physical), fnd::Value(kXTIPhysicalMemorySize));
    if (meminfo)
        if (auto user = xtsys::meminfoBytes(*meminfo, "MemAvailable"))
            dict->setObject(fnd::Value(*user), fnd::Value(kXTIUserMemorySize));
    return dict;
}

fnd::Ref<fnd::Dictionary> XTSystemInfo::cpu() const
{
    auto dict = fnd::Dictionary::createMutable();
    // Leaves the key out for zero or less, which covers the -1 of a failed sysconf.
    const auto setCount = [&](std::string_view key, long value) {
        if (value > 0)
            dict->setObject(fnd::Value(static_cast<int32_t>(value)), fnd::Value(key));
    };
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);

    std::vector<xtsys::CPURecord> records;
    if (auto text = readFile("/proc/cpuinfo"))
        records = xtsys::parseCPUInfo(*text);
    // /proc/cpuinfo lists the online processors; without core ids (most
    // non-x86 kernels) every logical processor counts as a core.
    const auto cores = xtsys::physicalCoreCount(records);
    setCount(kXTIMaxPhysicalCPUs, cores ? *cores : configured);
    setCount(kXTIEnabledPhysicalCPUs, cores ? *cores : online);
    if (!records.empty())
        if (auto it = records.front().find("cpu cores"); it != records.front().end())
            if (auto n = parseUnsigned(it->second); n && *n <= INT32_MAX)
                setCount(kXTINumCoresPerPackage, static_cast<long>(*n));
    setCount(kXTIMaxLogicalCPUs, configured);
    setCount(kXTIEnabledLogicalCPUs, online);

    std::optional<uint64_t> hertz;
    // sysfs gives kHz, so 3600000 becomes 3600000000 Hz; the bound keeps the product from
    // wrapping.
    if (auto khz = readFirstLine("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"))
        if (auto n = parseUnsigned(*khz); n && *n <= UINT64_MAX / 1000)
            hertz = *n * 1000;
    if (!hertz && !records.empty())
        if (auto it = records.front().find("cpu MHz"); it != records.front().end()) {
            // Text without a number leaves end at its start. The limits also reject NaN and keep
            // the product below 1e15, well within uint64_t. Adding 0.5 rounds to the nearest
            // hertz, so 2400.000 gives 2400000000.
            char* end = nullptr;
            const double mhz = std::strtod(it->second.c_str(), &end);
            if (end != it->second.c_str() && mhz > 0 && mhz < 1e9)
                hertz = static_cast<uint64_t>(mhz * 1e6 + 0.5);
        }
    if (hertz)
        dict->setObject(fnd::Value(*hertz), fnd::Value(kXTICPUFrequency));
    if (!records.empty())
        if (auto it = records.front().find("model name"); it != records.front().end() && !it->second.empty())
            setString(*dict, kXTICPUDescription, it->second);
    return dict;
}

fnd::Ref<fnd::Dictionary> XTSystemInfo::architecture() const
{
    auto dict = fnd::Dictionary::createMutable();
    utsname names {};
    if (uname(&names) == 0)
        setString(*dict, kXTICompiledArchitecture, xtsys::architectureName(names.machine));
    // The DMI name comes first; the device tree serves machines without one. The key is left out
    // when neither can be read.
    std::optional<std::string> model = readFirstLine("/sys/devices/virtual/dmi/id/product_name");
    if (!model)
        model = readFirstLine("/proc/device-tree/model");
    if (model)
        setString(*dict, kXTIHardwareModel, *model);
    return dict;
}

fnd::Ref<fnd::Dictionary> XTSystemInfo::network() const
{
    auto dict = fnd::Dictionary::createMutable();
    utsname names {};
    setString(*dict, kXTINetworkNodeName, uname(&names) == 0 ? names.nodename : "");
    std::string address;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        // Both lookups return strings of their own, so nothing points into the list once it is
        // freed.
        const std::string interface = xtsys::builtInInterfaceName(list);
        if (!interface.empty())
            address = xtsys::linkLevelAddress(list, interface);
        freeifaddrs(list);
    }
    // The stored text is the link-level address in hex. The key is set even when getifaddrs fails
    // or no interface qualifies, and its value is then empty.
    setString(*dict, kXTINetworkBuiltInIPAddress, address);
    return dict;
}
