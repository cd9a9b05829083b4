#pragma once
// The value a port and its proxies share.
// Threads: confined, as the ports.

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "qc/Port.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace qc::detail {

struct PortValue {
    double number = 0;
    uint32_t index = 0;
    bool boolean = false;
    std::string string;
    Color color;
    fnd::Ref<fnd::Object> object; // image or structure
    bool operator==(const PortValue&) const = default;
};

struct PortStorage {
    int refs = 1;
    PortValue value;
    PortValue defaultValue;
    double min = -std::numeric_limits<double>::infinity();
    double max = std::numeric_limits<double>::infinity();
    uint32_t maxIndex = std::numeric_limits<uint32_t>::max();
    uint64_t changes = 0;
};

} // namespace qc::detail
