#pragma once
// XTSystemInfo: facts about the machine gathered into dictionaries: the
// operating system, memory, processors, architecture and model, and the
// network node. Each call reads its sources afresh and answers a new mutable
// dictionary; a key is present only when its source could be read, except
// the uname keys and the built-in address, which are always set.
// On Linux the sources are /etc/os-release, uname, sysconf, /proc/meminfo,
// /proc/cpuinfo, the cpufreq and DMI (or device-tree) files of /sys and
// /proc, and getifaddrs (AF_PACKET) for the link-level address.
// Ownership: the caller owns each dictionary.
// Threads: keeps no state; any thread may call it.

#include "corwick/base/XTObject.hpp"
#include "fnd/Dictionary.hpp"

#include <string_view>

inline constexpr std::string_view kXTIMacOSXProductBuildVersion = "XTIMacOSXProductBuildVersion";
inline constexpr std::string_view kXTIMacOSXVersion = "XTIMacOSXVersion";
inline constexpr std::string_view kXTIOSName = "XTIOSName";
inline constexpr std::string_view kXTIOSVersion = "XTIOSVersion";
inline constexpr std::string_view kXTIOSDescription = "XTIOSDescription";
inline constexpr std::string_view kXTIPhysicalMemorySize = "XTIPhysicalMemorySize";
inline constexpr std::string_view kXTIUserMemorySize = "XTIUserMemorySize";
inline constexpr std::string_view kXTIMaxPhysicalCPUs = "XTIMaxPhysicalCPUs";
inline constexpr std::string_view kXTIEnabledPhysicalCPUs = "XTIEnabledPhysicalCPUs";
inline constexpr std::string_view kXTINumCoresPerPackage = "XTINumCoresPerPackage";
inline constexpr std::string_view kXTIMaxLogicalCPUs = "XTIMaxLogicalCPUs";
inline constexpr std::string_view kXTIEnabledLogicalCPUs = "XTIEnabledLogicalCPUs";
inline constexpr std::string_view kXTICPUFrequency = "XTICPUFrequency";
inline constexpr std::string_view kXTICPUDescription = "XTICPUDescription";
inline constexpr std::string_view kXTICompiledArchitecture = "XTICompiledArchitecture";
inline constexpr std::string_view kXTIHardwareModel = "XTIHardwareModel";
inline constexpr std::string_view kXTINetworkNodeName = "XTINetworkNodeName";
inline constexpr std::string_view kXTINetworkBuiltInIPAddress = "XTINetworkBuiltInIPAddress";

class XTSystemInfo : public XTObject {
    FND_CLASS(XTSystemInfo, XTObject)
    static fnd::Ref<XTSystemInfo> create();

    /// "XTIMacOSXVersion" (os-release VERSION_ID), "XTIMacOSXProductBuildVersion"
    /// (os-release BUILD_ID), and from uname "XTIOSName", "XTIOSVersion"
    /// (release) and "XTIOSDescription" (version text).
    fnd::Ref<fnd::Dictionary> operatingSystem() const;
    /// "XTIPhysicalMemorySize" (bytes of RAM) and "XTIUserMemorySize" (bytes
    /// available to programs, MemAvailable), unsigned 64-bit numbers.
    fnd::Ref<fnd::Dictionary> memory() const;
    /// Processor counts (32-bit integers), "XTICPUFrequency" (Hz, unsigned
    /// 64-bit: the highest frequency the kernel reports) and "XTICPUDescription"
    /// (the processor's model name).
    fnd::Ref<fnd::Dictionary> cpu() const;
    /// "XTICompiledArchitecture" (the machine's architecture name, e.g.
    /// "x86_64", "arm64") and "XTIHardwareModel" (the product name).
    fnd::Ref<fnd::Dictionary> architecture() const;
    /// "XTINetworkNodeName" (uname node name) and "XTINetworkBuiltInIPAddress":
    /// the link-level (hardware) address of the built-in interface as
    /// lower-case hexadecimal bytes joined by ":", empty when there is none.
    /// The built-in interface is "en0" when the machine has one, else the
    /// first interface that is not a loopback and has a link-level address.
    fnd::Ref<fnd::Dictionary> network() const;

protected:
    XTSystemInfo() = default;
    ~XTSystemInfo() override = default;
};
