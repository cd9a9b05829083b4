// Structural checks of ICC profile bytes.

#include "IccCheck.hpp"

namespace cg::icc {

namespace {

// Validates the header and tag table of an ICC profile in an order where each check makes the next
// read possible: length first, then declared size, signature and spaces, then tag count and
// finally each tag's extent. The first failure ends the check through this helper, which stores
// the text only if the caller passed a string.
bool iccCheckFail(std::string* reason, const char* text)
{
    if (reason)
        *reason = text;
    return false;
}

} // namespace

size_t componentsOfDataSpace(uint32_t dataSpace) noexcept
{
    switch (dataSpace) {
    case sig("GRAY"): return 1;
    case sig("RGB "): return 3;
    case sig("Lab "): return 3;
    case sig("CMYK"): return 4;
    default: return 0;
    }
}

std::optional<HeaderInfo> checkProfile(const uint8_t* bytes, size_t length, std::string* reason) noexcept
{
    // 132 bytes are the 128-byte header and the 4-byte tag count, so the fixed-offset reads below
    // stay inside the data.
    if (!bytes || length < 132) {
        iccCheckFail(reason, "ICC data is shorter than a profile header");
        return std::nullopt;
    }
    HeaderInfo info;
    info.size = readBE32(bytes);
    // From here on the declared size is the limit, not length; it is the smaller or equal one.
    if (info.size < 132 || info.size > length) {
        iccCheckFail(reason, "ICC profile size does not match the data");
        return std::nullopt;
    }
    if (info.size > kMaxProfileSize) {
        iccCheckFail(reason, "ICC profile is too large");
        return std::nullopt;
    }
    if (readBE32(bytes + 36) != sig("acsp")) {
        iccCheckFail(reason, "ICC data lacks the profile signature");
        return std::nullopt;
    }
    info.deviceClass = readBE32(bytes + 12);
    info.dataSpace = readBE32(bytes + 16);
    info.pcs = readBE32(bytes + 20);
    info.version = readBE32(bytes + 8);
    if (info.pcs != sig("XYZ ") && info.pcs != sig("Lab ")) {
        iccCheckFail(reason, "ICC profile has an unknown connection space");
        return std::nullopt;
    }
    info.tagCount = readBE32(bytes + 128);
    // Computed in 64 bits, as a count near 2^32 times 12 would wrap in 32. Ten tags end at 132 +
    // 120 = 252.
    const uint64_t tableEnd = 132 + uint64_t(info.tagCount) * 12;
    if (info.tagCount == 0 || info.tagCount > kMaxTagCount || tableEnd > info.size) {
        iccCheckFail(reason, "ICC profile has an impossible tag count");
        return std::nullopt;
    }
    for (uint32_t i = 0; i < info.tagCount; ++i) {
        const uint8_t* entry = bytes + 132 + size_t(i) * 12;
        const uint64_t offset = readBE32(entry + 4);
        const uint64_t size = readBE32(entry + 8);
        // Both values were widened, so an offset of 0xFFFFFFF0 plus a size of 0x20 exceeds the
        // limit instead of wrapping to 0x10.
        if (offset < 128 || size < 4 || offset + size > info.size) {
            iccCheckFail(reason, "ICC profile has a tag outside the data");
            return std::nullopt;
        }
    }
    return info;
}

} // namespace cg::icc
