#pragma once
// Readers behind XTSystemInfo, apart so that their parsing can be checked on
// fixed inputs: "key=value" files (os-release), "key : value" records
// (/proc/cpuinfo), "Key: n kB" lines (/proc/meminfo) and the link-level
// address of an interface in a getifaddrs list.
// Threads: pure functions over their arguments.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ifaddrs;

namespace xtsys {

/// os-release: KEY=value lines; values may be quoted ("..." or '...') with
/// backslash escapes inside double quotes; comments and blank lines skipped.
std::map<std::string, std::string> parseOSRelease(std::string_view text);

/// One processor record of /proc/cpuinfo: its "key : value" pairs.
using CPURecord = std::map<std::string, std::string>;
/// The records of /proc/cpuinfo, separated by blank lines.
std::vector<CPURecord> parseCPUInfo(std::string_view text);
/// Distinct ("physical id", "core id") pairs; nullopt when the records lack them.
std::optional<int32_t> physicalCoreCount(const std::vector<CPURecord>& records);

/// The value of a "Key:   n kB" line of /proc/meminfo, in bytes.
std::optional<uint64_t> meminfoBytes(std::string_view text, std::string_view key);

/// The link-level address of the named interface in the list: every
/// AF_PACKET entry of that name with a non-zero address length adds its
/// bytes ("%02x", ":" between bytes). Empty when there is none.
std::string linkLevelAddress(const ifaddrs* list, std::string_view interfaceName);
/// "en0" when the list has an interface of that name, else the first
/// non-loopback interface with a non-empty link-level address; "" when none.
std::string builtInInterfaceName(const ifaddrs* list);

/// The architecture name of a uname machine string ("x86_64", "aarch64" ->
/// "arm64", "i686" -> "i386", ...); the machine string itself otherwise.
std::string architectureName(std::string_view machine);

} // namespace xtsys
