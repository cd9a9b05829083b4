// The cksum CRC's three forms agree: the sliced and the folding form against
// the byte-at-a-time table, on every short length at every alignment, on a
// running CRC that does not start from 0, and on megabytes fed in uneven
// pieces.

#include "common/checksum/CksumCrc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using CksumUpdateForm = uint32_t (*)(uint32_t, const void*, size_t) noexcept;

struct CksumForm {
    const char* name;
    CksumUpdateForm update;
};

std::vector<CksumForm> fastCksumForms()
{
    std::vector<CksumForm> forms { { "sliced", &lumcommon::cksumUpdateSliced }, { "dispatched", &lumcommon::cksumUpdate } };
    if (lumcommon::cksumFoldedAvailable())
        forms.push_back({ "folded", &lumcommon::cksumUpdateFolded });
    return forms;
}

std::vector<uint8_t> randomCksumBytes(size_t length, uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

} // namespace

TEST(CksumCrcForms, EveryShortLengthAtEveryAlignment)
{
    const auto bytes = randomCksumBytes(300 + 64, 0x38);
    for (const auto& form : fastCksumForms()) {
        for (size_t offset = 0; offset < 17; ++offset) {
            for (size_t length = 0; length <= 300; ++length) {
                const uint8_t* start = bytes.data() + offset;
                ASSERT_EQ(form.update(0, start, length), lumcommon::cksumUpdateReference(0, start, length))
                    << form.name << " offset " << offset << " length " << length;
                // A running CRC from earlier data enters the first bytes.
                const uint32_t running = 0x9e3779b9u * uint32_t(length + 1);
                ASSERT_EQ(form.update(running, start, length), lumcommon::cksumUpdateReference(running, start, length))
                    << form.name << " offset " << offset << " length " << length << " running";
            }
        }
    }
}

TEST(CksumCrcForms, MegabytesInUnevenPieces)
{
    const auto bytes = randomCksumBytes(5 * 1024 * 1024 + 13, 0x104);
    const uint32_t expected = lumcommon::cksumCrcReference(bytes.data(), bytes.size());
    for (const auto& form : fastCksumForms()) {
        EXPECT_EQ(lumcommon::cksumFinish(form.update(0, bytes.data(), bytes.size()), bytes.size()), expected) << form.name;
        uint32_t crc = 0;
        size_t done = 0;
        for (size_t piece = 1; done < bytes.size(); piece = piece * 5 / 2 + 7) {
            const size_t n = std::min(piece % 300007, bytes.size() - done);
            crc = form.update(crc, bytes.data() + done, n);
            done += n;
        }
        EXPECT_EQ(lumcommon::cksumFinish(crc, bytes.size()), expected) << form.name;
    }
}

TEST(CksumCrcForms, KnownValues)
{
    EXPECT_EQ(lumcommon::cksumCrc("123456789", 9), 930766865u);
    EXPECT_EQ(lumcommon::cksumCrc("", 0), 4294967295u);
    // 256 bytes 0..255: long enough for the folding form's main loop.
    std::vector<uint8_t> ramp(256);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = uint8_t(i);
    EXPECT_EQ(lumcommon::cksumCrc(ramp.data(), ramp.size()), lumcommon::cksumCrcReference(ramp.data(), ramp.size()));
}
