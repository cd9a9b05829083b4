#pragma once
// The principal-class contract of core-services plug-ins. It sits with the
// base objects because classes of several folders adopt it (the probes of
// the threads folder, the plug-ins' principal classes) while the loader reads
// it. A class adopts XTLoadable by deriving from it and listing the protocol
// name "XTLoadable" in its class record (ClassBuilder::protocol); the loader
// makes the instance with the class's plain factory, calls start and never
// stop. A class that lists "XTHasLoadableProxy" instead gives its instance
// through a named factory "loadableProxy" (signature
// fnd::Ref<fnd::Object>()), and the object it answers must adopt XTLoadable.
// Threads: start runs on the hub thread, or on the main thread when the
// bundle asks for it.

#include "fnd/Object.hpp"

#include <cstdint>
#include <string_view>

inline constexpr std::string_view kXTLoadableProtocol = "XTLoadable";
inline constexpr std::string_view kXTHasLoadableProxyProtocol = "XTHasLoadableProxy";
/// The named factory of an XTHasLoadableProxy class.
inline constexpr std::string_view kXTLoadableProxyFactory = "loadableProxy";

class XTLoadable {
public:
    /// A result code (0x10010000 on success).
    virtual uint32_t start() = 0;
    virtual uint32_t stop() = 0;

protected:
    ~XTLoadable() = default;
};
